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
