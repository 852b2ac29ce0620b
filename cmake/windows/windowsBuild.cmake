# What the Windows build (the windows-x86 and windows-x64 presets, MinGW-w64) adds to the
# project's settings; the top-level CMakeLists.txt includes it for WIN32 only.

# The engine's DLLs are named as the engine names them: rxKernel.dll, not librxKernel.dll.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")

# The C++ runtime is shared: exceptions, strings and streams cross the DLLs (a plug-in's
# exception reaches the host), which needs one runtime, one unwinder and one heap for all of
# them. Its DLLs lie beside the programs, where Windows looks first, and are installed there.
set(ACTTOWER_MINGW_RUNTIME "")
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
    list(APPEND ACTTOWER_MINGW_RUNTIME "${path}")
  endif()
endforeach()
file(COPY ${ACTTOWER_MINGW_RUNTIME} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
install(FILES ${ACTTOWER_MINGW_RUNTIME} DESTINATION ${CMAKE_INSTALL_BINDIR})

# Header-only libraries of the build machine's Debian packages (the glTF loader, its JSON
# parser) for a cross build: the MinGW compiler searches only its own sysroot, and the whole
# of /usr/include would bring the build machine's C library along. Just these headers are
# made visible. A native build (MSYS2) finds them on its compiler's own include path.
set(ACTTOWER_HOST_HEADERS "")
if(CMAKE_CROSSCOMPILING)
  set(ACTTOWER_HOST_HEADERS ${PROJECT_BINARY_DIR}/hostHeaders)
  file(MAKE_DIRECTORY ${ACTTOWER_HOST_HEADERS})
  foreach(header tiny_gltf.h nlohmann)
    if(NOT EXISTS /usr/include/${header})
      message(FATAL_ERROR "/usr/include/${header} not found (Debian libtinygltf-dev, nlohmann-json3-dev)")
    endif()
    file(CREATE_LINK /usr/include/${header} ${ACTTOWER_HOST_HEADERS}/${header} SYMBOLIC)
  endforeach()
endif()

# The C library's printf of MinGW, which knows C99's formats (%zu, %lld), in place of the
# system's; Windows 10 and later; <windows.h> without its min and max macros.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 _WIN32_WINNT=0x0A00 NOMINMAX)
