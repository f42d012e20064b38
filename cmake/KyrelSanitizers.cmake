# -DKYREL_SANITIZE=thread|address|undefined, or a comma-separated list of them
# ("address,undefined"), instruments every target, JUCE included: a ThreadSanitizer build only
# sees the synchronisation it has compiled, and AddressSanitizer only the allocations.
# -DKYREL_FUZZ=ON (clang only) adds libFuzzer's coverage instrumentation to everything and builds
# the fuzz targets in fuzz/; combined with KYREL_SANITIZE=address,undefined the same tree also
# builds the sanitized unit tests, so CI compiles JUCE once for both.
if(KYREL_SANITIZE)
    string(REPLACE "," ";" _kyrel_sanitizers "${KYREL_SANITIZE}")
    set(_kyrel_san_flags -fsanitize=${KYREL_SANITIZE} -g)
    foreach(_kyrel_san IN LISTS _kyrel_sanitizers)
        if(_kyrel_san STREQUAL "address")
            list(APPEND _kyrel_san_flags -fno-omit-frame-pointer)
        elseif(_kyrel_san STREQUAL "undefined")
            list(APPEND _kyrel_san_flags -fno-sanitize-recover=undefined)
        elseif(NOT _kyrel_san STREQUAL "thread")
            message(FATAL_ERROR "KYREL_SANITIZE takes thread, address or undefined (comma-separated), not '${KYREL_SANITIZE}'")
        endif()
    endforeach()
    if("thread" IN_LIST _kyrel_sanitizers AND "address" IN_LIST _kyrel_sanitizers)
        message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot share a build")
    endif()
    add_compile_options(${_kyrel_san_flags})
    add_link_options(${_kyrel_san_flags})
    message(STATUS "Kyrel EQ: building with ${_kyrel_san_flags}")
endif()

if(KYREL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "KYREL_FUZZ needs clang (libFuzzer), e.g. -DCMAKE_CXX_COMPILER=clang++-14")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
    message(STATUS "Kyrel EQ: building with libFuzzer coverage and the fuzz targets")
endif()
