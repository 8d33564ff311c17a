# Run after a test program is linked: writes the names of its test suites to
# OUT_FILE, a group of them a line. CTest runs each group as one entry (see
# CMakeLists.txt).
#   cmake -D TEST_EXECUTABLE=... -D OUT_FILE=... [-D GROUP_TESTS=n] [-D ALONE_SUITES=a,b] -P ListSuites.cmake
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...) in script mode
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result
                TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()
# Parameter values printed after a test's name may hold list separators.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "[" "(" listing "${listing}")
string(REPLACE "]" ")" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
# With GROUP_TESTS above 0, suites go to CTest in groups, one process a group:
# consecutive suites of up to GROUP_TESTS tests together (a suite with more
# stays alone); otherwise a suite a line. A process
# start costs little in the normal build but most of a second under the
# sanitizers (shadow memory, relocations, the leak check at the end) and on
# an Xvfb of its own for the display programs. Each line of OUT_FILE is one
# group: its suites' names joined by commas.
set(kv_group_tests 0)
if(DEFINED GROUP_TESTS)
  set(kv_group_tests ${GROUP_TESTS})
endif()
# ALONE_SUITES names suites (commas between) that always get a line of their
# own, however few tests they hold.
set(kv_alone "")
if(DEFINED ALONE_SUITES)
  string(REPLACE "," ";" kv_alone "${ALONE_SUITES}")
endif()
set(suites "")
set(group "")
set(group_tests 0)
set(suite "")
set(suite_tests 0)
macro(kv_close_suite)
  if(NOT suite STREQUAL "" AND NOT suite MATCHES "^DISABLED_" AND suite IN_LIST kv_alone)
    string(APPEND suites "${suite}\n")
  elseif(NOT suite STREQUAL "" AND NOT suite MATCHES "^DISABLED_")
    math(EXPR kv_sum "${group_tests} + ${suite_tests}")
    if(NOT group STREQUAL "" AND kv_sum GREATER kv_group_tests)
      string(APPEND suites "${group}\n")
      set(group "")
      set(group_tests 0)
    endif()
    if(group STREQUAL "")
      set(group "${suite}")
    else()
      string(APPEND group ",${suite}")
    endif()
    math(EXPR group_tests "${group_tests} + ${suite_tests}")
  endif()
endmacro()
foreach(line IN LISTS lines)
  # Suite lines start in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ...");
  # the tests under them are indented.
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( |$)")
    set(next "${CMAKE_MATCH_1}")
    kv_close_suite()
    set(suite "${next}")
    set(suite_tests 0)
  elseif(line MATCHES "^  [A-Za-z_]" AND NOT line MATCHES "^  DISABLED_")
    math(EXPR suite_tests "${suite_tests} + 1")
  endif()
endforeach()
kv_close_suite()
if(NOT group STREQUAL "")
  string(APPEND suites "${group}\n")
endif()
if(suites STREQUAL "")
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test suite:\n${listing}")
endif()
file(WRITE "${OUT_FILE}.new" "${suites}")
file(COPY_FILE "${OUT_FILE}.new" "${OUT_FILE}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT_FILE}.new")
