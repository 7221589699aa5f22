# sopora_windows_resources(<target> DESCRIPTION <text> ICON <.ico file>)
# Gives a Windows executable what Explorer and Windows read from the file itself: version information from the
# project version, its icon and a manifest (rights of the invoker, Windows 10/11, per-monitor DPI awareness v2).
# Does nothing on other systems.
function(sopora_windows_resources target)
    if(NOT WIN32)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "DESCRIPTION;ICON" "")
    get_target_property(_output_name ${target} OUTPUT_NAME)
    if(NOT _output_name)
        set(_output_name ${target})
    endif()
    set(SOPORA_RC_FILE_NAME "${_output_name}.exe")
    set(SOPORA_RC_INTERNAL_NAME "${_output_name}")
    set(SOPORA_RC_DESCRIPTION "${ARG_DESCRIPTION}")
    set(SOPORA_RC_COMPANY "${PROJECT_NAME}")
    string(REPLACE " " "" _assembly "${PROJECT_NAME}.${_output_name}")
    set(SOPORA_RC_ASSEMBLY "${_assembly}")
    # The build's date unless SOURCE_DATE_EPOCH pins it.
    string(TIMESTAMP SOPORA_RC_YEAR "%Y" UTC)
    get_filename_component(SOPORA_RC_ICON "${ARG_ICON}" ABSOLUTE)

    set(_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources")
    set(SOPORA_RC_MANIFEST "${_dir}/${_output_name}.exe.manifest")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/app.manifest.in" "${SOPORA_RC_MANIFEST}" @ONLY)
    configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/version.rc.in" "${_dir}/${target}.rc" @ONLY)
    target_sources(${target} PRIVATE "${_dir}/${target}.rc")
    # windres does not see the files the script names: a changed icon or manifest rebuilds it all the same.
    set_source_files_properties("${_dir}/${target}.rc" PROPERTIES
        OBJECT_DEPENDS "${SOPORA_RC_ICON};${SOPORA_RC_MANIFEST}")
endfunction()
