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

# Precompiled headers for the targets with many sources: the Qt, QCoro, GoogleTest and Asio headers that nearly
# every file of them includes are parsed once per target instead of once per file, which about halves the compile
# time of those files in a build from scratch (CI builds six trees so). Off by default when ccache is the compiler
# launcher: a precompiled header makes ccache miss, and a warm cache beats it.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set(_sopora_pch_default OFF)
else()
    set(_sopora_pch_default ON)
endif()
option(SOPORA_PCH "Precompile the common headers of the targets with many sources" ${_sopora_pch_default})

set(_sopora_pch_qt_core <QObject> <QString> <QStringList> <QByteArray> <QTimer> <QPointer> <QCoro/QCoroTask>
    <chrono> <functional> <memory> <optional> <vector>)
set(_sopora_pch_qt_widgets ${_sopora_pch_qt_core} <QWidget> <QLabel> <QVBoxLayout> <QHBoxLayout> <QPushButton>
    <QPainter>)
set(_sopora_pch_qt_tests ${_sopora_pch_qt_core} <gtest/gtest.h> <QTest> <QSignalSpy> <QTemporaryDir> <QFile> <QDir>)
set(_sopora_pch_asio_tests <gtest/gtest.h> <asio/io_context.hpp> <asio/ip/tcp.hpp> <asio/steady_timer.hpp>
    <asio/co_spawn.hpp> <asio/use_awaitable.hpp> <asio/detached.hpp> <chrono> <optional> <string> <thread> <vector>)

# sopora_precompile(<target> qt_core|qt_widgets|qt_tests|asio_tests): the headers of that set, precompiled for the
# target's files (all C++). Each header must be one the target may include: a layer below the desktop's presentation
# never gets the widgets' set.
function(sopora_precompile target set)
    if(SOPORA_PCH)
        target_precompile_headers(${target} PRIVATE ${_sopora_pch_${set}})
    endif()
endfunction()
