# What the two MinGW-w64 toolchain files share; they set ACTTOWER_MINGW_TRIPLE,
# CMAKE_SYSTEM_PROCESSOR and ACTTOWER_WINEARCH first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${ACTTOWER_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ACTTOWER_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ACTTOWER_MINGW_TRIPLE}-windres)

# Libraries, headers and packages of the target come from the MinGW sysroot and from the
# prefixes a project names in CMAKE_PREFIX_PATH (an installed actTower for Windows, as on
# Linux), never from the build machine's own; programs that run during the build from the
# build machine. A prefix that is itself a root is searched as it is, not below the sysroot.
set(CMAKE_FIND_ROOT_PATH /usr/${ACTTOWER_MINGW_TRIPLE})
string(REPLACE ":" ";" ACTTOWER_ENV_PREFIXES "$ENV{CMAKE_PREFIX_PATH}")
foreach(ACTTOWER_PREFIX IN LISTS CMAKE_PREFIX_PATH ACTTOWER_ENV_PREFIXES)
  if(ACTTOWER_PREFIX)
    cmake_path(ABSOLUTE_PATH ACTTOWER_PREFIX NORMALIZE)
    list(APPEND CMAKE_FIND_ROOT_PATH ${ACTTOWER_PREFIX})
  endif()
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program of the build runs under Wine, in a Wine prefix of the build folder's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wineRun.sh ${ACTTOWER_WINEARCH} ${CMAKE_BINARY_DIR}/wine)
