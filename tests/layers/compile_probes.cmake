# Compiles every layer probe in one build, going on past the ones that fail (the forbidden
# includes must fail); the output goes to LOG for check_probe.cmake.
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target layer_probes --parallel ${cores} -- -k
  OUTPUT_FILE ${LOG} ERROR_FILE ${LOG}.err)
file(READ ${LOG}.err errors)
file(APPEND ${LOG} "${errors}")
