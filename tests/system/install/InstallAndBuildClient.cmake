# cmake -P script: install, configure + build the client and the example engine the package
# carries (share/actTower/examples/engineHost), run both; then build the example plug-in the
# package carries (share/actTower/examples/actBeacon) as an outside project and run it in the
# installed towerhost; last, uninstall (scripts/uninstall.sh) and find the prefix empty but
# for a file of the user's. Any failing step fails the test with that step's output.
function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
  message(STATUS "${what}: ok")
  set(step_output "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(client_dir ${CLIENT_DIR})
set(example_dir ${prefix}/${DATADIR}/actTower/examples/engineHost)

run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# What a user reads beside the package.
foreach(file IN ITEMS LICENSE README.md CHANGELOG.md docs/guide-engine.md docs/towerview.png)
  if(NOT EXISTS ${prefix}/${DATADIR}/doc/actTower/${file})
    message(FATAL_ERROR "the install holds no ${DATADIR}/doc/actTower/${file}")
  endif()
endforeach()

set(flags "${FLAGS}")
if(SANITIZE)
  string(APPEND flags " -fsanitize=${SANITIZE} -fno-omit-frame-pointer")
endif()
# Outside projects that hide their symbols by default, as many do, get the same package.
foreach(project IN ITEMS client example)
  run_step("configure ${project}" ${CMAKE_COMMAND} -S ${${project}_dir} -B ${WORK_DIR}/${project} -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_CXX_VISIBILITY_PRESET=hidden
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
  run_step("build ${project}" ${CMAKE_COMMAND} --build ${WORK_DIR}/${project})
endforeach()
run_step("run client" ${RUN} ${WORK_DIR}/client/actTowerClient)

# The math library's clients in C99, C++98, C++11 and C++17: the package asks for no standard.
run_step("configure the math clients" ${CMAKE_COMMAND} -S ${MATH_CLIENTS_DIR} -B ${WORK_DIR}/mathClients -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_CXX_FLAGS=${flags}"
  "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run_step("build the math clients" ${CMAKE_COMMAND} --build ${WORK_DIR}/mathClients)
foreach(client IN ITEMS mxmathClientC99 mxmathClientCxx98 mxmathClientCxx11 mxmathClientCxx17)
  run_step("run ${client}" ${RUN} ${WORK_DIR}/mathClients/${client})
endforeach()
run_step("run the example engine" ${RUN} ${WORK_DIR}/example/engineHost ${prefix}/${LIBDIR}/actTower.so
  ${prefix}/${DATADIR}/actTower/models)

# The example plug-in, from the installed copy of its folder: it builds against nothing
# but the installed package, and the installed host runs, saves and loads it. Its project
# hides symbols by default: the entry points are exported all the same.
set(beacon_build ${WORK_DIR}/actBeacon)
run_step("configure the example plug-in" ${CMAKE_COMMAND} -S ${prefix}/share/actTower/examples/actBeacon
  -B ${beacon_build} -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_CXX_VISIBILITY_PRESET=hidden
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_MODULE_LINKER_FLAGS=${flags}")
run_step("build the example plug-in" ${CMAKE_COMMAND} --build ${beacon_build})
run_step("run the example plug-in" ${RUN} ${prefix}/bin/towerhost --plugin ${beacon_build}/actBeacon.so
  --towers 2 --frames 20 --out ${WORK_DIR}/beacon-out)
if(NOT step_output MATCHES "part 0: Beacon" OR NOT step_output MATCHES "reloaded 2 new actors")
  message(FATAL_ERROR "the example plug-in did not run as a beacon:\n${step_output}")
endif()

# The short CMakeLists.txt of the actor guide (section 8), as it stands, builds the same
# plug-in: what it leaves out (C++20, position-independent code) the package brings.
file(READ ${ACTOR_GUIDE} guide)
string(FIND "${guide}" "## 8." section)
string(SUBSTRING "${guide}" ${section} -1 guide)
string(REGEX MATCH "```cmake\n([^`]*)```" block "${guide}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "no cmake block in section 8 of ${ACTOR_GUIDE}")
endif()
set(short_dir ${WORK_DIR}/guideShort)
file(COPY ${prefix}/share/actTower/examples/actBeacon/src ${prefix}/share/actTower/examples/actBeacon/include
  DESTINATION ${short_dir})
file(WRITE ${short_dir}/CMakeLists.txt "${CMAKE_MATCH_1}")
run_step("configure the guide's short plug-in project" ${CMAKE_COMMAND} -S ${short_dir} -B ${short_dir}/build
  -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_MODULE_LINKER_FLAGS=${flags}")
run_step("build the guide's short plug-in project" ${CMAKE_COMMAND} --build ${short_dir}/build)
run_step("run the guide's short plug-in" ${RUN} ${prefix}/bin/towerhost --plugin ${short_dir}/build/actBeacon.so
  --towers 1 --frames 5 --out ${WORK_DIR}/guide-out)

# Uninstalled, the prefix keeps only what the user put there.
file(WRITE ${prefix}/${DATADIR}/actTower/models/mine.gltf "{}")
run_step("uninstall" bash ${UNINSTALL} ${prefix})
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE ${prefix} ${prefix}/*)
set(kept ${DATADIR} ${DATADIR}/actTower ${DATADIR}/actTower/models ${DATADIR}/actTower/models/mine.gltf)
if(NOT left STREQUAL kept)
  message(FATAL_ERROR "after the uninstall the prefix holds '${left}', not '${kept}'")
endif()
