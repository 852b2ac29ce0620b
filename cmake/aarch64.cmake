# Cross build for 64-bit ARM Linux with Debian's aarch64 GCC (package g++-aarch64-linux-gnu).
# The target's libraries are Debian's own arm64 packages, installed beside the build machine's
# (multiarch, scripts/deps.sh); GoogleTest is built from its sources (cmake/i386). Programs and
# tests run under the user-mode emulator, which finds the target's loader and libraries in the
# multiarch folders.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Headers and libraries of the target: its multiarch folders, and the header-only libraries
# of /usr/include (the glTF loader, its JSON parser), which serve every architecture. Programs
# that run during the build come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# -cpu max: every extension the emulator knows (AdvSIMD and FP among them).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-cpu;max)
