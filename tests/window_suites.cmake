# The browser suites and the desktop groups each drive a browser or the
# desktop window, a few processes at once, and draw on one of two pools that
# scripts/test gives CTest:
#  - "window", for the long ones, which start first of all and longest first,
#    so that the last of them to start are short;
#  - "late", for the short ones, which start after every other test: by
#    then the many short tests have ended, and their processors are free for
#    more windows than the "window" pool lets run beside the rest.
# Each entry is "test=seconds", the seconds being what the test takes on a
# busy 8-processor machine: only their order counts.
function(schedule_window_suites pool)
  foreach(entry IN LISTS ARGN)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 test)
    list(GET parts 1 seconds)
    if(pool STREQUAL "window")
      math(EXPR cost "1000 + ${seconds}")
    else()
      math(EXPR cost "${seconds} - 1000")
    endif()
    set_tests_properties(${test} PROPERTIES COST ${cost} RESOURCE_GROUPS ${pool}:1)
  endforeach()
endfunction()

# A suite added to the directory without a place in either list would run
# beside everything else with no pool to hold it back.
function(require_window_pools)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} RESOURCE_GROUPS groups)
    if(NOT groups)
      message(FATAL_ERROR "${test} drives a window but is in neither window pool (tests/window_suites.cmake)")
    endif()
  endforeach()
endfunction()
