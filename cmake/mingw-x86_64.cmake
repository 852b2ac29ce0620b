# Cross build for 64-bit x86 Windows with Debian's MinGW-w64 compilers (package
# g++-mingw-w64-x86-64), the posix thread model for std::thread and std::mutex. Programs and
# tests run under Wine (windows/wineRun.sh).
set(ACTTOWER_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(ACTTOWER_WINEARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/windows/mingwToolchain.cmake)
