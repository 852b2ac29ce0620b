# actTower_link_plugin(<target> CLASSES <class>...)
#
# On Windows see below: the module is a DLL that imports the engine's DLLs.
#
# Makes the MODULE library <target> an actor plug-in the engine loads with dlopen: named
# <target>.so (no "lib" prefix), needing no engine library: its calls into the engine's
# console, tracker, model, shader and actor libraries stay undefined and are bound at load to
# what the process loading it provides (a host links the reference engine or its own). It
# exports only what an engine needs (the factory, the entry, GetSdkInfo and the members,
# virtual tables and type information of the SDK's classes and of the CLASSES named, which
# are the plug-in's own), and binds its own definitions to themselves (-Bsymbolic): a host or another module that exports the same
# names (DllMain above all) never stands in for them.
# The module is compiled as C++20 and position-independent, as its project may not say so;
# the SDK target carries the latter to the plug-in's other targets (its object libraries).
#
# Every plug-in links this way, the tower inside this build and any plug-in built against
# the installed package (find_package(actTower) brings this function along).
function(actTower_link_plugin target)
  cmake_parse_arguments(PARSE_ARGV 1 PLUGIN "" "" "CLASSES")
  if(NOT PLUGIN_CLASSES)
    message(FATAL_ERROR "actTower_link_plugin(${target}): name the plug-in's own classes after CLASSES")
  endif()
  if(WIN32)
    # A DLL: it imports the engine's services from the engine's DLLs through their import
    # libraries (Windows binds every import at load, by DLL name), the actor library's members
    # under the platform compiler's decorated names (actActorPlatform), and exports only what
    # kivSdkInfo.h marks, CreateObjClass and GetSdkInfo, under their plain names.
    set_target_properties(${target} PROPERTIES PREFIX "")
    target_compile_features(${target} PRIVATE cxx_std_20)
    target_link_libraries(${target} PRIVATE actTower::kivEngine actTower::mxmath actTower::rxKernel
      actTower::rxMemLeak actTower::rxModel actTower::rxsh actTower::actActorPlatform)
    actTower_static_runtime(${target})
    return()
  endif()
  set(PLUGIN_CLASS_LINES "")
  foreach(class IN LISTS PLUGIN_CLASSES)
    string(APPEND PLUGIN_CLASS_LINES "      ${class}::*;\n")
  endforeach()
  string(STRIP "${PLUGIN_CLASS_LINES}" PLUGIN_CLASS_LINES)
  set(PLUGIN_CLASS_LINES "      ${PLUGIN_CLASS_LINES}")
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/actTowerPlugin.map.in ${map} @ONLY)
  set_target_properties(${target} PROPERTIES PREFIX "" POSITION_INDEPENDENT_CODE ON)
  target_compile_features(${target} PRIVATE cxx_std_20)
  target_link_libraries(${target} PRIVATE actTower::kivEngine actTower::mxmath)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}" "LINKER:-Bsymbolic")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()

# actTower_static_runtime(<target>)
#
# On x64 Windows the DLL carries the part of MinGW's C++ runtime it uses (libstdc++, libgcc's
# unwinder, winpthread), linked statically, so that it imports only system DLLs and the
# engine's: an engine of the platform compiler's ABI ships no MinGW runtime beside the
# plug-ins. Exceptions still cross such DLLs (the system's unwinder walks every module) and are
# matched by type name, and every copy allocates from the one C runtime's heap. 32-bit x86
# keeps the shared runtime: there a DLL's own DWARF unwinder registers the DLL's frames with
# libgcc_s_dw2-1.dll whenever the process has loaded that, as this project's hosts have, and
# then finds none of them: the DLL could not even catch its own exceptions (docs/windows.md,
# "Which DLLs ship beside them").
function(actTower_static_runtime target)
  if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    # -static: the compiler's own libraries from their archives (winpthread too, which the
    # compiler names itself, after everything a project gives), and so any library named by
    # -l<name>; the engine's and the system's DLLs are still imported through their import
    # libraries. What the archives bring is the DLL's own, never exported with the rest of a
    # DLL that exports all its symbols.
    target_link_options(${target} PRIVATE -static "LINKER:--exclude-libs,ALL")
  endif()
endfunction()
