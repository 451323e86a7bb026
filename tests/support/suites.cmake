# Included by CTest: registers one test per GoogleTest suite of a test program.
# Running a suite in one process instead of one process per test case keeps the
# Windows build's run under Wine short, where every process start is costly.
#
# Expects ORVA_SUITES_EXE, ORVA_SUITES_EMULATOR (a list, may be empty),
# ORVA_SUITES_PREFIX and ORVA_SUITES_TIMEOUT.

if(NOT EXISTS "${ORVA_SUITES_EXE}")
  add_test("${ORVA_SUITES_PREFIX}NOT_BUILT" "${ORVA_SUITES_EXE}")
  return()
endif()

execute_process(
  COMMAND ${ORVA_SUITES_EMULATOR} "${ORVA_SUITES_EXE}" --gtest_list_tests
  OUTPUT_VARIABLE _listing
  RESULT_VARIABLE _rc
  INPUT_FILE /dev/null
  TIMEOUT 120)
if(NOT _rc EQUAL 0)
  add_test("${ORVA_SUITES_PREFIX}LISTING_FAILED" "${ORVA_SUITES_EXE}" --gtest_list_tests)
  return()
endif()

# Only suite names matter; characters CMake's list splitting treats specially (the
# parameter values printed after test names hold them) are blanked first.
string(REGEX REPLACE "[][;\r\\]" " " _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")
foreach(_line IN LISTS _lines)
  # A suite line starts in the first column and ends with a dot, possibly followed by
  # a "# TypeParam = ..." comment; test case lines are indented.
  if(_line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(_suite "${CMAKE_MATCH_1}")
    set(_name "${ORVA_SUITES_PREFIX}${_suite}")
    add_test("${_name}" ${ORVA_SUITES_EMULATOR} "${ORVA_SUITES_EXE}" "--gtest_filter=${_suite}.*"
             --gtest_brief=1)
    set_tests_properties("${_name}" PROPERTIES TIMEOUT ${ORVA_SUITES_TIMEOUT}
                         WORKING_DIRECTORY "${ORVA_SUITES_WORKDIR}")
  endif()
endforeach()
