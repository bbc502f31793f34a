# SPDX-License-Identifier: MIT
# Run by ctest after the tests (CTestCustom.cmake in the build directory):
# prints why tests skipped, from the lines the test harness wrote in LOG,
# since ctest shows a test's output only when it fails.
#   cmake -DLOG=FILE -P cmake/skipped-tests.cmake
if(NOT EXISTS "${LOG}")
  return()
endif()
file(STRINGS "${LOG}" lines)
if(NOT lines)
  return()
endif()
list(SORT lines)
list(LENGTH lines count)
if(count EQUAL 1)
  set(text "Why 1 test skipped:\n")
else()
  set(text "Why ${count} tests skipped:\n")
endif()
foreach(line IN LISTS lines)
  string(APPEND text "  ${line}\n")
endforeach()
message(NOTICE "${text}")
