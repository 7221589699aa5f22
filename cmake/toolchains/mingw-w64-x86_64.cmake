# Cross-compiles for 64-bit Windows with Debian's mingw-w64 compiler, posix-threads flavour (the win32 flavour
# has no std::thread, std::mutex or std::shared_mutex). Sopora Server links the compiler's runtime statically
# and runs alone; the desktop app shares it with the Qt DLLs and ships the runtime DLLs beside itself.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_sopora_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_sopora_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_sopora_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_sopora_mingw}-windres)
set(CMAKE_AR ${_sopora_mingw}-gcc-ar-posix CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${_sopora_mingw}-gcc-ranlib-posix CACHE FILEPATH "ranlib")

# Windows 10 and later: the Winsock and console functions the server uses all exist there.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
# Release programs ship without their symbol tables.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Asio and nlohmann-json are header-only and the same on every platform, but they live in /usr/include next to
# glibc's headers, which must never reach the Windows compiler. A folder holding links to just those two is
# searched instead.
set(_sopora_host_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${_sopora_host_headers}/include" "${_sopora_host_headers}/share/cmake")
foreach(_entry include/asio include/asio.hpp include/nlohmann share/cmake/nlohmann_json)
    if(EXISTS "/usr/${_entry}" AND NOT EXISTS "${_sopora_host_headers}/${_entry}")
        file(CREATE_LINK "/usr/${_entry}" "${_sopora_host_headers}/${_entry}" SYMBOLIC)
    endif()
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${_sopora_mingw} "${_sopora_host_headers}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
