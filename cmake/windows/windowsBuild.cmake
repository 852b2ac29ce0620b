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

# A program's narrow texts in UTF-8: the command line as main() gets it, and the names the C
# runtime and std::filesystem pass to the system (Windows 10 1903 and later, and Wine, honour
# the manifest's activeCodePage). The libraries take UTF-8 and call the system's UTF-16
# functions themselves, whatever a program's code page: the test programs keep the system's
# own, which shows it. The manifest is compiled once and linked into each program that
# calls actTower_utf8_program.
if(NOT CMAKE_RC_COMPILER)
  find_program(CMAKE_RC_COMPILER NAMES windres REQUIRED)
endif()
set(ACTTOWER_UTF8_MANIFEST ${PROJECT_BINARY_DIR}/utf8Manifest.o)
file(WRITE ${PROJECT_BINARY_DIR}/utf8Manifest.rc "1 24 \"${CMAKE_CURRENT_LIST_DIR}/utf8.manifest\"\n")
execute_process(COMMAND ${CMAKE_RC_COMPILER} ${PROJECT_BINARY_DIR}/utf8Manifest.rc -O coff -o ${ACTTOWER_UTF8_MANIFEST}
  RESULT_VARIABLE manifest_result)
if(NOT manifest_result EQUAL 0)
  message(FATAL_ERROR "cannot compile the programs' manifest with ${CMAKE_RC_COMPILER}")
endif()
function(actTower_utf8_program target)
  target_link_options(${target} PRIVATE ${ACTTOWER_UTF8_MANIFEST})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ACTTOWER_UTF8_MANIFEST})
endfunction()
