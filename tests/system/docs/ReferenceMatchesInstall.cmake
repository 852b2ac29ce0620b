# cmake -P script: builds the API reference (scripts/docs.sh, which fails on Doxygen's
# warnings and on garbled declarations) into WORK_DIR/docs, installs the build into
# WORK_DIR/prefix, and fails unless the reference describes exactly the headers the package
# installs: include/actTower/ and the examples' include/ folders.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND bash ${SOURCE_DIR}/scripts/docs.sh ${WORK_DIR}/docs
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "scripts/docs.sh failed (${result}):\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the install failed (${result}):\n${output}")
endif()

file(GLOB installed RELATIVE ${WORK_DIR}/prefix ${WORK_DIR}/prefix/include/actTower/*.h
  ${WORK_DIR}/prefix/${DATADIR}/actTower/examples/*/include/*.h)
set(installed_names "")
foreach(path IN LISTS installed)
  get_filename_component(name ${path} NAME)
  list(APPEND installed_names ${name})
endforeach()
# Doxygen's XML has one <name>_8h.xml per header it read.
file(GLOB described RELATIVE ${WORK_DIR}/docs/xml ${WORK_DIR}/docs/xml/*_8h.xml)
set(described_names "")
foreach(file IN LISTS described)
  string(REGEX REPLACE "_8h\\.xml$" ".h" name ${file})
  string(REPLACE "__" "_" name ${name})
  list(APPEND described_names ${name})
endforeach()
list(SORT installed_names)
list(SORT described_names)
if(NOT installed_names STREQUAL described_names)
  set(missing ${installed_names})
  list(REMOVE_ITEM missing ${described_names})
  set(extra ${described_names})
  list(REMOVE_ITEM extra ${installed_names})
  message(FATAL_ERROR "the API reference describes other headers than the package installs (docs/Doxyfile, "
    "INPUT): installed but not described: '${missing}'; described but not installed: '${extra}'")
endif()
list(LENGTH installed_names count)
message(STATUS "the API reference describes the ${count} installed headers")
