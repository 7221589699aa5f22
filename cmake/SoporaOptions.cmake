# Project-wide compiler settings: warnings for our own targets and optional sanitizers.

option(SOPORA_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
set(SOPORA_SANITIZERS "" CACHE STRING "Semicolon-separated sanitizers, e.g. address;undefined or thread")

# Applied to every target the project defines (not to third-party code).
function(sopora_target_defaults target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /utf-8)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
        if(SOPORA_WARNINGS_AS_ERRORS)
            target_compile_options(${target} PRIVATE -Werror)
        endif()
    endif()
endfunction()

if(SOPORA_SANITIZERS AND NOT MSVC)
    list(JOIN SOPORA_SANITIZERS "," _sopora_san)
    add_compile_options(-fsanitize=${_sopora_san} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${_sopora_san})
endif()
