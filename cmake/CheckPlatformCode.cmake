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

set(_violations "")
foreach(_root IN LISTS ROOTS)
    get_filename_component(_root "${_root}" ABSOLUTE)
    file(GLOB_RECURSE _files LIST_DIRECTORIES false "${_root}/*.cpp" "${_root}/*.hpp" "${_root}/*.h")
    foreach(_file IN LISTS _files)
        file(RELATIVE_PATH _relative "${_root}" "${_file}")
        if(_relative MATCHES "(^|/)(platform|tests|tools)/")
            continue()
        endif()
        file(STRINGS "${_file}" _lines REGEX "${_os_test}")
        foreach(_line IN LISTS _lines)
            string(STRIP "${_line}" _line)
            list(APPEND _violations "${_file}: ${_line} (an OS test belongs in a platform/ folder)")
        endforeach()
    endforeach()
endforeach()

foreach(_folder IN LISTS GUI_FREE)
    get_filename_component(_folder "${_folder}" ABSOLUTE)
    file(GLOB_RECURSE _files LIST_DIRECTORIES false "${_folder}/*.cpp" "${_folder}/*.hpp")
    foreach(_file IN LISTS _files)
        file(STRINGS "${_file}" _lines REGEX "${_gui_include}")
        foreach(_line IN LISTS _lines)
            string(STRIP "${_line}" _line)
            list(APPEND _violations "${_file}: ${_line} (the GUI belongs in presentation/ or app/)")
        endforeach()
    endforeach()
endforeach()

if(_violations)
    list(JOIN _violations "\n  " _text)
    message(FATAL_ERROR "Code outside its place:\n  ${_text}")
endif()
if(DEFINED STAMP)
    file(TOUCH "${STAMP}")
endif()
