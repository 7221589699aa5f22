# The Qt 6 (and QCoro) for Windows that the desktop app is cross-built against. One setting names it:
#
#   SOPORA_QT_MINGW  either an archive whose top folder is such a Qt (qt6-mingw.tar.xz, unpacked here into the
#                    build tree at configure time and again whenever the archive changes), or the prefix of one
#                    already unpacked or built (a folder holding lib/cmake/Qt6).
#
# The default is the archive that the project's shared toolchains folder carries beside the source tree. Qt's
# host tools (moc, rcc, uic) come from the Linux Qt of the same version: QT_HOST_PATH, set by the preset.
set(SOPORA_QT_MINGW "${PROJECT_SOURCE_DIR}/../shared/toolchains/qt6-mingw/qt6-mingw.tar.xz"
    CACHE FILEPATH "Qt 6.4+ for x86_64-w64-mingw32: a .tar.xz archive of it, or its unpacked prefix")

get_filename_component(_sopora_qt_source "${SOPORA_QT_MINGW}" ABSOLUTE)
if(IS_DIRECTORY "${_sopora_qt_source}")
    set(SOPORA_QT_MINGW_PREFIX "${_sopora_qt_source}")
elseif(EXISTS "${_sopora_qt_source}")
    set(_sopora_qt_unpacked "${CMAKE_BINARY_DIR}/qt6-mingw-unpacked")
    file(SHA256 "${_sopora_qt_source}" _sopora_qt_hash)
    set(_sopora_qt_stamp "${_sopora_qt_unpacked}/.unpacked-from")
    set(_sopora_qt_stamped "")
    if(EXISTS "${_sopora_qt_stamp}")
        file(READ "${_sopora_qt_stamp}" _sopora_qt_stamped)
    endif()
    if(NOT _sopora_qt_stamped STREQUAL _sopora_qt_hash)
        message(STATUS "Unpacking ${_sopora_qt_source}")
        file(REMOVE_RECURSE "${_sopora_qt_unpacked}")
        file(ARCHIVE_EXTRACT INPUT "${_sopora_qt_source}" DESTINATION "${_sopora_qt_unpacked}")
        file(WRITE "${_sopora_qt_stamp}" "${_sopora_qt_hash}")
    endif()
    # The archive holds one top folder (qt6-mingw/); whatever its name, it is the prefix.
    file(GLOB _sopora_qt_config LIST_DIRECTORIES false "${_sopora_qt_unpacked}/*/lib/cmake/Qt6/Qt6Config.cmake")
    list(LENGTH _sopora_qt_config _sopora_qt_found)
    if(NOT _sopora_qt_found EQUAL 1)
        message(FATAL_ERROR "${_sopora_qt_source} holds no single Qt 6 prefix (a top folder with lib/cmake/Qt6)")
    endif()
    get_filename_component(SOPORA_QT_MINGW_PREFIX "${_sopora_qt_config}/../../../.." ABSOLUTE)
else()
    message(FATAL_ERROR
        "No Qt for Windows at SOPORA_QT_MINGW=${SOPORA_QT_MINGW}. Point it at qt6-mingw.tar.xz (the shared "
        "toolchains folder beside the source tree) or at the prefix of your own Qt 6.4+ for mingw-w64 (see README).")
endif()

if(NOT EXISTS "${SOPORA_QT_MINGW_PREFIX}/lib/cmake/Qt6/Qt6Config.cmake")
    message(FATAL_ERROR "${SOPORA_QT_MINGW_PREFIX} is not a Qt 6 prefix: lib/cmake/Qt6 is missing")
endif()
message(STATUS "Qt for Windows: ${SOPORA_QT_MINGW_PREFIX}")

# The toolchain searches only the mingw sysroot; the Qt prefix joins it, so the host's Linux Qt is never found.
list(APPEND CMAKE_FIND_ROOT_PATH "${SOPORA_QT_MINGW_PREFIX}")
list(APPEND CMAKE_PREFIX_PATH "${SOPORA_QT_MINGW_PREFIX}")
