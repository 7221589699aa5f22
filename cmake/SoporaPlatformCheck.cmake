# Every build first runs cmake/CheckPlatformCode.cmake over the product's code: no OS test outside a platform/
# folder, no GUI include below the desktop's presentation layer. `make check-layers` runs the same check.
set(SOPORA_PLATFORM_CHECK_ROOTS apps/DesktopApp apps/server keystal protocol wake)
set(SOPORA_GUI_FREE_FOLDERS
    apps/DesktopApp/models apps/DesktopApp/platform apps/DesktopApp/core apps/DesktopApp/services apps/DesktopApp/bloc)

set(_globs "")
foreach(_root IN LISTS SOPORA_PLATFORM_CHECK_ROOTS)
    list(APPEND _globs "${PROJECT_SOURCE_DIR}/${_root}/*.cpp" "${PROJECT_SOURCE_DIR}/${_root}/*.hpp"
         "${PROJECT_SOURCE_DIR}/${_root}/*.h")
endforeach()
file(GLOB_RECURSE _checked_sources CONFIGURE_DEPENDS ${_globs})
list(TRANSFORM SOPORA_PLATFORM_CHECK_ROOTS PREPEND "${PROJECT_SOURCE_DIR}/" OUTPUT_VARIABLE _roots)
list(TRANSFORM SOPORA_GUI_FREE_FOLDERS PREPEND "${PROJECT_SOURCE_DIR}/" OUTPUT_VARIABLE _gui_free)
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/platform_code.checked
    COMMAND ${CMAKE_COMMAND} "-DROOTS=${_roots}" "-DGUI_FREE=${_gui_free}"
            -DSTAMP=${CMAKE_BINARY_DIR}/platform_code.checked -P ${PROJECT_SOURCE_DIR}/cmake/CheckPlatformCode.cmake
    DEPENDS ${_checked_sources} ${PROJECT_SOURCE_DIR}/cmake/CheckPlatformCode.cmake
            ${PROJECT_SOURCE_DIR}/cmake/SourceLineCheck.cmake
    COMMENT "Checking that OS tests stay in platform/ folders and the GUI above the desktop's lower layers"
    VERBATIM)
add_custom_target(sopora_platform_code_check ALL DEPENDS ${CMAKE_BINARY_DIR}/platform_code.checked)
