# Warnings are errors on our own sources only. JUCE's module sources are compiled inside the
# same shared-code target, so -Werror is attached per file instead of per target.
function(kyrel_strict_sources)
    if(NOT KYREL_WARNINGS_AS_ERRORS)
        return()
    endif()
    foreach(src IN LISTS ARGN)
        if(src MATCHES "\\.cpp$")
            set_property(SOURCE "${src}" APPEND PROPERTY COMPILE_OPTIONS -Werror)
        endif()
    endforeach()
endfunction()
