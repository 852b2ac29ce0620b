# What the two MinGW-w64 toolchain files share; they set ACTTOWER_MINGW_TRIPLE,
# CMAKE_SYSTEM_PROCESSOR and ACTTOWER_WINEARCH first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${ACTTOWER_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ACTTOWER_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ACTTOWER_MINGW_TRIPLE}-windres)

# Libraries and headers of the target come from the MinGW sysroot only; programs that run
# during the build from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ACTTOWER_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program of the build runs under Wine, in a Wine prefix of the build folder's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wineRun.sh ${ACTTOWER_WINEARCH} ${CMAKE_BINARY_DIR}/wine)
