# Compiles every layer probe in one build, going on past the ones that fail (the forbidden
# includes must fail); the output goes to LOG for check_probe.cmake.
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
# Going on past failures: "-k 0" for Ninja, "-k" for make.
if(EXISTS ${BUILD_DIR}/build.ninja)
  set(keep_going -k 0)
else()
  set(keep_going -k)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target layer_probes --parallel ${cores} -- ${keep_going}
  OUTPUT_FILE ${LOG} ERROR_FILE ${LOG}.err)
file(READ ${LOG}.err errors)
file(APPEND ${LOG} "${errors}")
