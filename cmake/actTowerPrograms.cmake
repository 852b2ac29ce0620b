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
