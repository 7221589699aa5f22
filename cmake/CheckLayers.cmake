# Refuses includes that go up a stack of layers. Run as a script:
#   cmake -DROOT=<folder> -DLAYERS="top;...;bottom" [-DSTAMP=<file>] -P cmake/CheckLayers.cmake
# Each layer is a folder below ROOT; its files may include their own folder and the folders listed after it,
# never one listed before it. Includes are matched by their first path part ("bloc/server/server_bloc.hpp" is in
# the layer "bloc"). Prints every offending line and fails when there is one.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED ROOT OR NOT DEFINED LAYERS)
    message(FATAL_ERROR "usage: cmake -DROOT=<folder> -DLAYERS=\"top;...;bottom\" -P CheckLayers.cmake")
endif()

get_filename_component(ROOT "${ROOT}" ABSOLUTE)
set(_violations "")
set(_above "")
foreach(_layer IN LISTS LAYERS)
    file(GLOB_RECURSE _files LIST_DIRECTORIES false "${ROOT}/${_layer}/*.cpp" "${ROOT}/${_layer}/*.hpp")
    foreach(_file IN LISTS _files)
        file(STRINGS "${_file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
        foreach(_line IN LISTS _includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" _target "${_line}")
            if(_target IN_LIST _above)
                file(RELATIVE_PATH _shown "${ROOT}" "${_file}")
                string(STRIP "${_line}" _line)
                list(APPEND _violations "${_shown}: ${_line} (layer ${_layer} may not include ${_target})")
            endif()
        endforeach()
    endforeach()
    list(APPEND _above "${_layer}")
endforeach()

if(_violations)
    list(JOIN _violations "\n  " _text)
    message(FATAL_ERROR "Includes that go up a layer:\n  ${_text}")
endif()
if(DEFINED STAMP)
    file(TOUCH "${STAMP}")
endif()
