cmake_minimum_required(VERSION 3.25)
# Writes OUTPUT: one CTest test per suite of the GoogleTest program TEST_EXECUTABLE, each running
# that suite's tests in one process, and one per test for the suites in SPLIT_SUITES (a list split
# by commas), whose tests mostly wait and may wait side by side. The entries in CROWD_ENTRIES start
# thousands of processes and take the lock `process_crowd`. Run after every link of the program.
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${status}):\n${listing}")
endif()

string(REPLACE "," ";" split_suites "${SPLIT_SUITES}")
string(REPLACE "," ";" crowd_entries "${CROWD_ENTRIES}")
# Each entry: the CTest name and its GoogleTest filter.
set(entries "")
set(suite "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)")
    # Read before the next match clears it.
    set(test_name "${CMAKE_MATCH_1}")
    if(test_name MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_")
      continue()
    endif()
    if(suite IN_LIST split_suites)
      list(APPEND entries "${suite}.${test_name}")
    elseif(NOT suite IN_LIST entries)
      list(APPEND entries "${suite}")
    endif()
  endif()
endforeach()

set(script "")
foreach(entry IN LISTS entries)
  if(entry MATCHES "\\.")
    set(filter "${entry}")
  else()
    set(filter "${entry}.*")
  endif()
  string(APPEND script
    "add_test([==[${entry}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${entry}]==] PROPERTIES TIMEOUT ${TIMEOUT} SKIP_RETURN_CODE 77)\n")
  if(entry IN_LIST crowd_entries)
    string(APPEND script "set_tests_properties([==[${entry}]==] PROPERTIES RESOURCE_LOCK process_crowd)\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${script}")
