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
# The Windows builds of Boost and Qt (scripts/windows/deps.sh prints their
# prefixes) count as part of the target: name them with -DBOOTKIV_WIN_BOOST=
# and -DBOOTKIV_WIN_QT= or in the environment variables of the same names.
set(CMAKE_FIND_ROOT_PATH /usr/${BOOTKIV_MINGW_TRIPLE})
foreach(dep BOOTKIV_WIN_BOOST BOOTKIV_WIN_QT)
  if(NOT ${dep} AND DEFINED ENV{${dep}})
    set(${dep} "$ENV{${dep}}" CACHE PATH "Prefix of a Windows build of a dependency")
  endif()
  if(${dep})
    list(APPEND CMAKE_FIND_ROOT_PATH ${${dep}})
  endif()
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The stand-alone projects (ferro/win32) link the C++ runtime into their
# programs, which then run under wine without the toolchain's DLLs beside them.
# The main project sets BOOTKIV_MINGW_SHARED_RUNTIME: its programs share Qt's
# runtime DLLs, so that Qt and our code use one C++ runtime.
if(NOT BOOTKIV_MINGW_SHARED_RUNTIME)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()
