# talvo_add_test(<target> LABEL <library> SOURCES <files...> [LIBS <targets...>] [ENVIRONMENT <k=v...>])
# One GoogleTest executable; each of its suites is a CTest test under the library's label.
if(TALVO_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
endif()

# CI's builds compile the sources of each test program's folder as one translation unit
# (talvo_join_sources): the headers they share (GoogleTest, the standard library, ours) are parsed,
# and their inline code compiled, once per program instead of once per file. Sources from other
# folders are compiled alone.
option(TALVO_UNITY_TESTS "Compile the sources of each test program's folder as one unit" OFF)

function(talvo_add_test target)
  if(NOT TALVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "talvo_add_test(${target}) needs a LABEL")
  endif()
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main talvo_warnings)
  target_compile_options(${target} PRIVATE ${TALVO_TEST_COMPILE_OPTIONS})
  # Every test is a process of its own: a program loads only the libraries it uses (OpenCV's image
  # codecs and what they load cost a sanitized process about a quarter of a second).
  target_link_options(${target} PRIVATE LINKER:--as-needed)
  if(TALVO_UNITY_TESTS)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL talvo_join_sources ${target} [[${CMAKE_CURRENT_SOURCE_DIR}]] 0)")
  endif()
  # The environment goes in through `env` as the test's launcher (gtest discovery and every test run
  # use it): a list in the ENVIRONMENT property would lose all but its first entry on the way through
  # gtest_discover_tests. Sanitizer defaults come first so that a test's own options win.
  set(environment)
  if(TALVO_SANITIZE)
    list(APPEND environment
      "ASAN_OPTIONS=detect_leaks=1:strict_init_order=1"
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  list(APPEND environment ${T_ENVIRONMENT})
  # A folder's own runner (the virtual display) comes after the environment and inherits it.
  if(environment)
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR env ${environment} ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  # One test per suite (cmake/TalvoTestSuites.cmake), listed when ctest starts.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
    "include([==[${PROJECT_SOURCE_DIR}/cmake/TalvoTestSuites.cmake]==])
talvo_register_test_suites([==[$<TARGET_FILE:${target}>]==] [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake]==]
  [==[${T_LABEL}]==] [==[${CMAKE_CURRENT_BINARY_DIR}]==] [==[$<JOIN:$<TARGET_PROPERTY:${target},CROSSCOMPILING_EMULATOR>,]==] [==[>]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
