# The MQTT link's libraries, as two targets the desktop's layers link:
#   sopora::mosquitto  libmosquitto (the MQTT client library, with TLS) and OpenSSL, whose context the link builds
#   sopora::keychain   QtKeychain: the Credential Manager on Windows, the Secret Service on Linux
# On Linux they are Debian's (libmosquitto-dev, libssl-dev, qtkeychain-qt6-dev); for Windows all three are static
# in the Qt for mingw prefix, so nothing more ships beside the programs.
if(TARGET sopora::mosquitto)
    return()
endif()

if(WIN32)
    set(OPENSSL_ROOT_DIR "${SOPORA_QT_MINGW_PREFIX}")
    set(OPENSSL_USE_STATIC_LIBS ON)
    find_package(OpenSSL REQUIRED)
    find_library(SOPORA_MOSQUITTO_LIBRARY libmosquitto_static.a PATHS "${SOPORA_QT_MINGW_PREFIX}/lib" NO_DEFAULT_PATH
                 REQUIRED)
    add_library(sopora_mosquitto INTERFACE)
    target_include_directories(sopora_mosquitto SYSTEM INTERFACE "${SOPORA_QT_MINGW_PREFIX}/include")
    target_compile_definitions(sopora_mosquitto INTERFACE LIBMOSQUITTO_STATIC)
    # The library before the OpenSSL it uses, and Windows' sockets and certificate API after both.
    target_link_libraries(sopora_mosquitto INTERFACE "${SOPORA_MOSQUITTO_LIBRARY}" OpenSSL::SSL OpenSSL::Crypto ws2_32
                                                     crypt32)
else()
    find_package(OpenSSL REQUIRED)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SOPORA_LIBMOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
    add_library(sopora_mosquitto INTERFACE)
    target_link_libraries(sopora_mosquitto INTERFACE PkgConfig::SOPORA_LIBMOSQUITTO OpenSSL::SSL OpenSSL::Crypto)
endif()
add_library(sopora::mosquitto ALIAS sopora_mosquitto)

find_package(Qt6Keychain REQUIRED)
add_library(sopora_keychain INTERFACE)
target_link_libraries(sopora_keychain INTERFACE qt6keychain)
add_library(sopora::keychain ALIAS sopora_keychain)
