# Run after core_tests links (cmake -P): writes the CTest file that runs
# each of its suites as one test. A process a case cost more than most
# cases do themselves: the binary's start, and each suite's own peers
# (registrars, servers) started again for every case.
#   -DTEST_EXECUTABLE=<core_tests> -DWORKING_DIRECTORY=<dir> -DOUTPUT=<file>
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}" OUTPUT_VARIABLE listing ERROR_VARIABLE errors
  RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${TEST_EXECUTABLE} failed (${result}): ${errors}")
endif()
# A parameter shown beside a case may hold a semicolon, which would split
# CMake's list of lines; suite names never do.
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  # Suites start their line and end their name with a dot; cases are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${TEST_EXECUTABLE} listed no tests")
endif()
set(content "set(core_tests_TESTS \"\")\n")
foreach(suite IN LISTS suites)
  string(APPEND content
    "add_test([==[${suite}]==] \"${TEST_EXECUTABLE}\" [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY \"${WORKING_DIRECTORY}\" TIMEOUT 600)\n"
    "list(APPEND core_tests_TESTS [==[${suite}]==])\n")
endforeach()
file(WRITE "${OUTPUT}" "${content}")
