# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the posix thread
# model, so that std::thread and std::mutex exist). The C and C++ runtimes and
# winpthread are linked statically: the .exe runs without any DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(GNSS_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${GNSS_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GNSS_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${GNSS_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${GNSS_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
