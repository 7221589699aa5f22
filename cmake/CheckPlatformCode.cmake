# Refuses code that stands outside the place the house gives it. Run as a script:
#   cmake -DROOTS="<folder>;..." [-DGUI_FREE="<folder>;..."] [-DSTAMP=<file>] -P cmake/CheckPlatformCode.cmake
# - Under ROOTS (the product's code: both programs, keystal, protocol), every C++ file outside a folder named
#   platform, tests or tools: no preprocessor test of the operating system (Q_OS_*, _WIN32, __linux__, __APPLE__,
#   ...). An OS difference sits in a per-OS file under a platform/ folder, chosen by the build.
# - Under GUI_FREE (the desktop's layers below presentation/): no include of Qt's GUI modules by their folder
#   (<QtGui/...>, <QtWidgets/...>) and none of keystal's widgets part. Their targets link neither, so a plain
#   <QWidget> does not compile there; the folder form would still find the header.
# Prints every offending line and fails when there is one.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED ROOTS)
    message(FATAL_ERROR "usage: cmake -DROOTS=\"<folder>;...\" [-DGUI_FREE=\"<folder>;...\"] -P CheckPlatformCode.cmake")
endif()

set(_os_test "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif|elifdef|elifndef)[ \t(!].*(Q_OS_[A-Z0-9_]+|_WIN32|_WIN64|WIN32|__linux|__unix|__APPLE__|__MACH__|__MINGW32__|__MINGW64__|_MSC_VER|__CYGWIN__|__FreeBSD__|__ANDROID__)")
set(_gui_include "^[ \t]*#[ \t]*include[ \t]*[<\"](Qt(Gui|Widgets|Svg|SvgWidgets|PrintSupport|OpenGL|OpenGLWidgets|Quick|Qml)[/>\"]|keystal/(theme|widgets|wrappers)/)")

include(${CMAKE_CURRENT_LIST_DIR}/SourceLineCheck.cmake)

set(_violations "")
foreach(_root IN LISTS ROOTS)
    sopora_matching_lines(_found FOLDER "${_root}" REGEX "${_os_test}" SKIP "(^|/)(platform|tests|tools)/")
    list(TRANSFORM _found APPEND " (an OS test belongs in a platform/ folder)")
    list(APPEND _violations ${_found})
endforeach()
foreach(_folder IN LISTS GUI_FREE)
    sopora_matching_lines(_found FOLDER "${_folder}" REGEX "${_gui_include}")
    list(TRANSFORM _found APPEND " (the GUI belongs in presentation/ or app/)")
    list(APPEND _violations ${_found})
endforeach()
sopora_end_check("Code outside its place" ${_violations})
