# Read by ctest before it runs (a folder's TEST_INCLUDE_FILES): registers one test per GoogleTest
# suite of a test program, each run as `<program> --gtest_filter=<suite>.*` in a process of its
# own. A suite's tests share their process, as GoogleTest runs them by default: its fixture is set
# up once (SetUpTestSuite) rather than once a test, and the program's start (loading the
# sanitizers' libraries, binding their symbols) is paid once a suite. The list is read from the
# program (--gtest_list_tests) and kept beside it until the program is built again.
#
#   talvo_register_test_suites(<program> <list file> <label> <working folder> [<runner>...])

function(talvo_register_test_suites program list label folder)
  set(runner_words "")
  foreach(word IN LISTS ARGN)
    if(NOT word STREQUAL "")
      list(APPEND runner_words "${word}")
    endif()
  endforeach()
  get_filename_component(name "${program}" NAME)
  if(NOT EXISTS "${program}")
    add_test("${name}_NOT_BUILT" "${name}_NOT_BUILT")
    return()
  endif()
  if(NOT EXISTS "${list}" OR "${program}" IS_NEWER_THAN "${list}")
    execute_process(COMMAND ${runner_words} "${program}" --gtest_list_tests
      WORKING_DIRECTORY "${folder}" TIMEOUT 60 RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "Listing the tests of ${program} failed (${result}):\n${output}${errors}")
    endif()
    # "Suite." (a typed suite adds "  # TypeParam = ...") starts a suite; its tests follow,
    # indented. Disabled suites and tests do not run.
    string(REPLACE ";" "\\;" output "${output}")
    string(REPLACE "\n" ";" lines "${output}")
    set(suites "")
    set(suite "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
        set(suite "${CMAKE_MATCH_1}")
        if(suite MATCHES "(^|/)DISABLED_")
          set(suite "")
        endif()
      elseif(suite AND line MATCHES "^  ([^ ]+)" AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
        list(APPEND suites "${suite}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES suites)
    set(runner "")
    foreach(word IN LISTS runner_words)
      string(APPEND runner " [==[${word}]==]")
    endforeach()
    set(script "")
    foreach(suite IN LISTS suites)
      string(APPEND script "add_test([==[${suite}]==]${runner} [==[${program}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${label}]==] WORKING_DIRECTORY [==[${folder}]==])\n")
    endforeach()
    file(WRITE "${list}" "${script}")
  endif()
  include("${list}")
endfunction()
