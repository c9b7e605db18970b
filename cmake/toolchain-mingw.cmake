# Cross build of Windows binaries with MinGW-w64 (POSIX threads).
# LUMIVALE_ARCH: i686 (the shipped 32-bit deliverables, default) or x86_64 (test builds on
# machines that cannot execute 32-bit code).
if(NOT LUMIVALE_ARCH)
  set(LUMIVALE_ARCH i686)
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${LUMIVALE_ARCH})
set(triple ${LUMIVALE_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER   ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER  ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
