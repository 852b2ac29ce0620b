# The target `programs`: every program, shared library and plug-in module of the project, without
# the tests, benchmarks and fuzz targets. It is what `make demo`, `make view` and
# `make install` build (scripts/build.sh), so that every command the README and the guides
# give after them finds what it runs, and `cmake --install` finds what it installs.
# Gathered from the component folders, so that a new program joins it by being added.
function(actTower_collect_programs dir out)
  set(found "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    if(NOT sub MATCHES "^${PROJECT_SOURCE_DIR}/(tests|bench|fuzz)(/|$)")
      actTower_collect_programs(${sub} more)
      list(APPEND found ${more})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

actTower_collect_programs(${PROJECT_SOURCE_DIR} actTower_programs)
add_custom_target(programs)
add_dependencies(programs ${actTower_programs})

# Every shared library carries the package's version and, as its SOVERSION, the SDK version
# (lib<name>.so.2 for SDK version 2): a library whose records or virtual tables change gets a
# new name, and a program built against the old one keeps finding it. On Windows every DLL
# and program carries the same version in its version resource (cmake/windows/windowsBuild.cmake).
foreach(target IN LISTS actTower_programs)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${ACTTOWER_SDK_VERSION})
  endif()
  if(COMMAND actTower_version_resource)
    actTower_version_resource(${target})
  endif()
endforeach()
