# Cross build for 32-bit x86 Windows with Debian's MinGW-w64 compilers (package
# g++-mingw-w64-i686), the posix thread model for std::thread and std::mutex. Programs and
# tests run under Wine (windows/wineRun.sh).
set(ACTTOWER_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ACTTOWER_WINEARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/windows/mingwToolchain.cmake)
