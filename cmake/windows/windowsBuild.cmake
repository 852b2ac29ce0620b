# What the Windows build (the windows-x86 and windows-x64 presets, MinGW-w64) adds to the
# project's settings; the top-level CMakeLists.txt includes it for WIN32 only.

# The engine's DLLs are named as the engine names them: rxKernel.dll, not librxKernel.dll.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")

# The C++ runtime is shared by every program and DLL: exceptions, strings and streams cross
# them (a plug-in's exception reaches the host), which needs one runtime, one unwinder and one
# heap for all of them (on 32-bit x86 libgcc's DWARF unwinder must be one for the process).
# Its DLLs lie beside the programs, where Windows looks first, and are installed there,
# stripped: the compiler's copies carry their debug sections (libstdc++-6.dll 21 MB of them),
# which a package has no use for.
if(NOT CMAKE_STRIP)
  message(FATAL_ERROR "no strip program of the MinGW-w64 binutils was found (CMAKE_STRIP)")
endif()
set(ACTTOWER_MINGW_RUNTIME "")
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
    set(stripped ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dll})
    file(MAKE_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${stripped} ${path} RESULT_VARIABLE strip_result)
    if(NOT strip_result EQUAL 0)
      message(FATAL_ERROR "cannot strip ${path} into ${stripped} with ${CMAKE_STRIP}")
    endif()
    list(APPEND ACTTOWER_MINGW_RUNTIME "${stripped}")
  endif()
endforeach()
install(FILES ${ACTTOWER_MINGW_RUNTIME} DESTINATION ${CMAKE_INSTALL_BINDIR})

# The toolchain files, beside the package's CMake files: a plug-in or an engine built against
# the installed package uses the compilers and the Wine runner the package was built with
# (docs/windows.md, "A plug-in against the installed package").
install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake ${PROJECT_SOURCE_DIR}/cmake/mingw-x86_64.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/actTower)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/mingwToolchain.cmake DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/actTower/windows)
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/wineRun.sh DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/actTower/windows)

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

# The version resource of every DLL and program of the package (cmake/actTowerPrograms.cmake):
# the package's version, and the SDK version in its comment, as the Linux libraries carry them
# in their names. One for DLLs and one for programs, each compiled once.
if(NOT CMAKE_RC_COMPILER)
  find_program(CMAKE_RC_COMPILER NAMES windres REQUIRED)
endif()
foreach(kind IN ITEMS DLL APP)
  if(kind STREQUAL "DLL")
    set(file_type 0x2)  # VFT_DLL
  else()
    set(file_type 0x1)  # VFT_APP
  endif()
  set(rc ${PROJECT_BINARY_DIR}/version${kind}.rc)
  file(WRITE ${rc} "1 VERSIONINFO
FILEVERSION ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0
PRODUCTVERSION ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0
FILEFLAGSMASK 0x3F
FILEFLAGS 0x0
FILEOS 0x40004
FILETYPE ${file_type}
FILESUBTYPE 0x0
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"040904B0\"
    BEGIN
      VALUE \"FileDescription\", \"actTower ${PROJECT_VERSION}\"
      VALUE \"FileVersion\", \"${PROJECT_VERSION}\"
      VALUE \"ProductName\", \"actTower\"
      VALUE \"ProductVersion\", \"${PROJECT_VERSION}\"
      VALUE \"Comments\", \"SDK version ${ACTTOWER_SDK_VERSION}\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x409, 1200
  END
END
")
  set(ACTTOWER_VERSION_RESOURCE_${kind} ${PROJECT_BINARY_DIR}/version${kind}.o)
  execute_process(COMMAND ${CMAKE_RC_COMPILER} ${rc} -O coff -o ${ACTTOWER_VERSION_RESOURCE_${kind}}
    RESULT_VARIABLE version_result)
  if(NOT version_result EQUAL 0)
    message(FATAL_ERROR "cannot compile the version resource ${rc} with ${CMAKE_RC_COMPILER}")
  endif()
endforeach()
function(actTower_version_resource target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(resource ${ACTTOWER_VERSION_RESOURCE_APP})
  elseif(type MATCHES "^(SHARED_LIBRARY|MODULE_LIBRARY)$")
    set(resource ${ACTTOWER_VERSION_RESOURCE_DLL})
  else()
    return()
  endif()
  target_link_options(${target} PRIVATE ${resource})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${resource})
endfunction()
