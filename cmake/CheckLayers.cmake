# Refuses includes that go up a stack of layers. Run as a script:
#   cmake -DROOT=<folder> -DLAYERS="top;...;bottom" [-DSTAMP=<file>] -P cmake/CheckLayers.cmake
# Each layer is a folder below ROOT; its files may include their own folder and the folders listed after it,
# never one listed before it. Includes are matched by their first path part ("bloc/server/server_bloc.hpp" is in
# the layer "bloc"). Prints every offending line and fails when there is one.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED ROOT OR NOT DEFINED LAYERS)
    message(FATAL_ERROR "usage: cmake -DROOT=<folder> -DLAYERS=\"top;...;bottom\" -P CheckLayers.cmake")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/SourceLineCheck.cmake)

set(_violations "")
set(_above "")
foreach(_layer IN LISTS LAYERS)
    if(_above)
        list(JOIN _above "|" _names)
        sopora_matching_lines(_found FOLDER "${ROOT}/${_layer}" RELATIVE
                              REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${_names})/")
        foreach(_entry IN LISTS _found)
            string(REGEX REPLACE "^.*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" _target "${_entry}")
            list(APPEND _violations "${_layer}/${_entry} (layer ${_layer} may not include ${_target})")
        endforeach()
    endif()
    list(APPEND _above "${_layer}")
endforeach()
sopora_end_check("Includes that go up a layer" ${_violations})
