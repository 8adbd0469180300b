# Registers a GoogleTest binary's tests with ctest, one test per suite (script mode, run after
# each link of the binary).
#
# A process per case, as gtest_discover_tests registers them, cost more than the cases: a fixture
# that lives for its suite (a private Xvfb, helper processes, a signalling server) was started
# again for every case, and the unit tier used twice the CPU it needed. The suites in FIRST are
# the long ones: they start first.
#
#   cmake -DEXECUTABLE=… -DOUTPUT=… -DWORKING_DIRECTORY=… -DLABEL=… -DTIMEOUT=…
#         -DFIRST=A|B -P register_suites.cmake
cmake_minimum_required(VERSION 3.25)
foreach(input EXECUTABLE OUTPUT WORKING_DIRECTORY LABEL TIMEOUT)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "register_suites.cmake: ${input} missing")
  endif()
endforeach()
string(REPLACE "|" ";" FIRST "${FIRST}")

execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result})")
endif()

# "Suite." at column 0 (a typed suite adds "  # TypeParam = …"); its cases below, indented by two
# (a parameterised case adds "  # GetParam() = …"). Other lines (gtest_main's greeting) are skipped.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(suite AND line MATCHES "^  ([^ ]+)")
    set(case "${CMAKE_MATCH_1}")
    if(suite MATCHES "(^|/)DISABLED_" OR case MATCHES "^DISABLED_")
      continue()
    endif()
    if(NOT suite IN_LIST suites)
      list(APPEND suites "${suite}")
      set(cases_${suite} "")
    endif()
    list(APPEND cases_${suite} "${case}")
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${EXECUTABLE} lists no test")
endif()

# ctest starts the tests of higher cost first (until it has timings of its own).
set(script "")
macro(register name filter cost)
  string(APPEND script
    "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==] --gtest_brief=1)\n"
    "set_tests_properties([==[${name}]==] PROPERTIES LABELS ${LABEL} TIMEOUT ${TIMEOUT} COST ${cost}"
    " WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==])\n")
endmacro()
foreach(suite IN LISTS suites)
  list(LENGTH cases_${suite} count)
  set(cost ${count})
  if(suite IN_LIST FIRST)
    set(cost 500)
  endif()
  register("${suite}" "${suite}.*" ${cost})
endforeach()
file(WRITE "${OUTPUT}" "${script}")
