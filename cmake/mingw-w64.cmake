# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 toolchain
# (package g++-mingw-w64-x86-64). The posix threading variant is the default
# because GoogleTest needs std::mutex, which the win32 variant of this gcc lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BOOTKIV_MINGW_TRIPLE x86_64-w64-mingw32)
set(BOOTKIV_MINGW_THREADS posix CACHE STRING "Threading variant of the MinGW-w64 compilers: posix or win32")

set(CMAKE_C_COMPILER ${BOOTKIV_MINGW_TRIPLE}-gcc-${BOOTKIV_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${BOOTKIV_MINGW_TRIPLE}-g++-${BOOTKIV_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${BOOTKIV_MINGW_TRIPLE}-windres)

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${BOOTKIV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs that run without the toolchain's DLLs beside them (under wine too).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
