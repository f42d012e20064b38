# Builds the VST3 and LV2 wrappers from a patched copy of JUCE's plug-in client module.
#
# Debian's JUCE 7.0.5 is the only JUCE here, and some of its wrapper faults reach users (see
# cmake/juce-patches/README.md). At configure time the module is copied into the build tree,
# its line endings made plain, the patches in cmake/juce-patches/ applied in name order, and the
# VST3 and LV2 wrapper targets pointed at the patched files. The system JUCE is never changed.
# A patch that no longer applies stops the configure step.

function(kyrel_use_patched_juce_wrappers)
    find_program(KYREL_PATCH_PROGRAM patch REQUIRED)

    get_target_property(module_path juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    set(original "${module_path}/juce_audio_plugin_client")
    set(staging "${CMAKE_BINARY_DIR}/juce-patches/staging/juce_audio_plugin_client")
    set(patched "${CMAKE_BINARY_DIR}/juce-patches/juce_audio_plugin_client")

    file(GLOB patches CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/juce-patches/*.patch")
    list(SORT patches)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches})

    # Fresh staging copy with LF line endings (Debian ships CRLF sources).
    file(REMOVE_RECURSE "${staging}")
    file(GLOB_RECURSE module_files RELATIVE "${original}" "${original}/*")
    foreach(relative IN LISTS module_files)
        file(READ "${original}/${relative}" content)
        string(REPLACE "\r\n" "\n" content "${content}")
        file(WRITE "${staging}/${relative}" "${content}")
    endforeach()

    foreach(patch_file IN LISTS patches)
        execute_process(
            COMMAND "${KYREL_PATCH_PROGRAM}" -p1 --batch --forward --silent -i "${patch_file}"
            WORKING_DIRECTORY "${staging}"
            RESULT_VARIABLE result
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "JUCE wrapper patch ${patch_file} does not apply:\n${output}")
        endif()
    endforeach()

    # Patched files are copied into place (only when changed, so that a re-configure does not
    # rebuild the wrappers); the others are links to the system files. Headers are also reached
    # through the system module path, and the compiler must see them as the same files.
    foreach(relative IN LISTS module_files)
        file(READ "${original}/${relative}" before)
        string(REPLACE "\r\n" "\n" before "${before}")
        file(READ "${staging}/${relative}" after)
        set(target_file "${patched}/${relative}")
        if(before STREQUAL after)
            if(NOT IS_SYMLINK "${target_file}")
                file(REMOVE "${target_file}")
                get_filename_component(target_dir "${target_file}" DIRECTORY)
                file(MAKE_DIRECTORY "${target_dir}")
                file(CREATE_LINK "${original}/${relative}" "${target_file}" SYMBOLIC)
            endif()
        else()
            if(IS_SYMLINK "${target_file}")
                file(REMOVE "${target_file}")
            endif()
            configure_file("${staging}/${relative}" "${target_file}" COPYONLY)
        endif()
    endforeach()

    foreach(format VST3 LV2)
        set(target juce_audio_plugin_client_${format})
        get_target_property(sources ${target} INTERFACE_SOURCES)
        set(replaced "")
        foreach(source IN LISTS sources)
            string(FIND "${source}" "${original}/" at)
            if(at EQUAL 0)
                string(LENGTH "${original}/" prefix_length)
                string(SUBSTRING "${source}" ${prefix_length} -1 relative)
                set(source "${patched}/${relative}")
            endif()
            list(APPEND replaced "${source}")
        endforeach()
        set_property(TARGET ${target} PROPERTY INTERFACE_SOURCES "${replaced}")
    endforeach()
endfunction()
