# The Windows build's programs run from bin/ exactly as they will from the user's folder: the Qt DLLs and plugins
# they load and the compiler's runtime DLLs are copied beside them (the tests' extras too: Qt6Test and the
# offscreen platform). `cmake --install <build> --prefix <folder>` then makes the deployable folder:
#
#   <folder>/sopora_desktop.exe, <folder>/Sopora Server.exe
#   <folder>/Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll, Qt6Network.dll, qt.conf
#   <folder>/libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll
#   <folder>/platforms/qwindows.dll, styles/qwindowsvistastyle.dll, tls/qschannelbackend.dll, imageformats/qico.dll
#
# Included by apps/DesktopApp, where the Qt targets are known.

set(_bin "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")

# What the shipped programs load: the window and tray (windows platform, Vista style, the .ico of the tray
# icon) and HTTPS for the update check (Windows' own TLS).
set(_shipped_libraries Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network)
set(_shipped_plugins
    "platforms|Qt6::QWindowsIntegrationPlugin"
    "styles|Qt6::QWindowsVistaStylePlugin"
    "tls|Qt6::QSchannelBackendPlugin"
    "imageformats|Qt6::QICOPlugin")
# What only the tests load.
set(_test_libraries)
set(_test_plugins)
if(SOPORA_BUILD_TESTS)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    set(_test_libraries Qt6::Test)
    set(_test_plugins "platforms|Qt6::QOffscreenIntegrationPlugin")
endif()

# The compiler's runtime, as the compiler itself finds it. libstdc++ carries its full symbol table (over 20 MB);
# the copy beside the programs is stripped.
set(_runtime)
foreach(_dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${_dll}
                    OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${_dll} is")
    endif()
    list(APPEND _runtime "${_path}")
endforeach()

set(_copies)
set(_shipped_files)
foreach(_path IN LISTS _runtime)
    get_filename_component(_name "${_path}" NAME)
    add_custom_command(
        OUTPUT "${_bin}/${_name}"
        COMMAND "${CMAKE_STRIP}" --strip-unneeded -o "${_bin}/${_name}" "${_path}"
        DEPENDS "${_path}"
        COMMENT "Copying ${_name} (stripped) beside the programs"
        VERBATIM)
    list(APPEND _copies "${_bin}/${_name}")
    list(APPEND _shipped_files "${_bin}/${_name}")
endforeach()

# The file behind an imported Qt target: its release build, or the only one there is.
function(_sopora_imported_file out target)
    get_target_property(_file ${target} IMPORTED_LOCATION_RELEASE)
    if(NOT _file)
        get_target_property(_file ${target} IMPORTED_LOCATION)
    endif()
    set(${out} "${_file}" PARENT_SCOPE)
endfunction()

foreach(_library IN LISTS _shipped_libraries _test_libraries)
    _sopora_imported_file(_path ${_library})
    get_filename_component(_name "${_path}" NAME)
    add_custom_command(
        OUTPUT "${_bin}/${_name}"
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${_path}" "${_bin}/${_name}"
        DEPENDS "${_path}"
        VERBATIM)
    list(APPEND _copies "${_bin}/${_name}")
    if(_library IN_LIST _shipped_libraries)
        list(APPEND _shipped_files "${_bin}/${_name}")
    endif()
endforeach()

foreach(_entry IN LISTS _shipped_plugins _test_plugins)
    string(REPLACE "|" ";" _entry "${_entry}")
    list(GET _entry 0 _folder)
    list(GET _entry 1 _plugin)
    _sopora_imported_file(_path ${_plugin})
    get_filename_component(_name "${_path}" NAME)
    add_custom_command(
        OUTPUT "${_bin}/${_folder}/${_name}"
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${_path}" "${_bin}/${_folder}/${_name}"
        DEPENDS "${_path}"
        VERBATIM)
    list(APPEND _copies "${_bin}/${_folder}/${_name}")
    if("${_folder}|${_plugin}" IN_LIST _shipped_plugins)
        install(FILES "${_bin}/${_folder}/${_name}" DESTINATION "${_folder}")
    endif()
endforeach()

# Qt looks for its plugins beside the program and nowhere else: without this file it would also look in a
# "plugins" folder next to the program's folder.
file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/qt.conf" CONTENT "[Paths]\nPrefix = .\nPlugins = .\n")
add_custom_command(
    OUTPUT "${_bin}/qt.conf"
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${CMAKE_CURRENT_BINARY_DIR}/qt.conf" "${_bin}/qt.conf"
    DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/qt.conf"
    VERBATIM)
list(APPEND _copies "${_bin}/qt.conf")
list(APPEND _shipped_files "${_bin}/qt.conf")

add_custom_target(sopora_windows_runtime DEPENDS ${_copies})
add_dependencies(sopora_desktop sopora_windows_runtime)

install(TARGETS sopora_desktop sopora_server RUNTIME DESTINATION .)
install(FILES ${_shipped_files} DESTINATION .)
