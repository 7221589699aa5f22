# What the source checks run as scripts share (CheckLayers.cmake, CheckPlatformCode.cmake): finding the lines of
# C++ files that break a rule, and ending the check with them.

# sopora_matching_lines(<out> FOLDER <folder> REGEX <regex> [SKIP <regex>] [RELATIVE])
# Sets <out> to "<file>: <line>" for every line, stripped, of the C++ files below <folder> that matches <regex>.
# SKIP: files whose path below <folder> matches it are not read. RELATIVE: files are named by that path rather
# than their full one.
function(sopora_matching_lines out)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "RELATIVE" "FOLDER;REGEX;SKIP" "")
    get_filename_component(folder "${ARG_FOLDER}" ABSOLUTE)
    file(GLOB_RECURSE files LIST_DIRECTORIES false "${folder}/*.cpp" "${folder}/*.hpp" "${folder}/*.h")
    set(found "")
    foreach(file IN LISTS files)
        file(RELATIVE_PATH relative "${folder}" "${file}")
        if(DEFINED ARG_SKIP AND relative MATCHES "${ARG_SKIP}")
            continue()
        endif()
        set(shown "${file}")
        if(ARG_RELATIVE)
            set(shown "${relative}")
        endif()
        file(STRINGS "${file}" lines REGEX "${ARG_REGEX}")
        foreach(line IN LISTS lines)
            string(STRIP "${line}" line)
            list(APPEND found "${shown}: ${line}")
        endforeach()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

# sopora_end_check(<heading> <violation>...)
# Fails with the heading and one violation a line when there is any; otherwise touches STAMP when it is set, so a
# build runs the check again only when its inputs change.
function(sopora_end_check heading)
    if(ARGN)
        list(JOIN ARGN "\n  " text)
        message(FATAL_ERROR "${heading}:\n  ${text}")
    endif()
    if(DEFINED STAMP)
        file(TOUCH "${STAMP}")
    endif()
endfunction()
