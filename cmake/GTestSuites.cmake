# Read by CTest when it starts: registers one test per GoogleTest suite of a test program, so a
# program starts once a suite rather than once a test. A sanitizer test program costs about a
# second to start and to check for leaks at exit, which paid per test was half the test stage.
function(pavlune_add_gtest_suites program prefix)
  if(NOT EXISTS "${program}")
    add_test("${prefix}.NOT_BUILT" "${program}")
    return()
  endif()
  execute_process(COMMAND "${program}" --gtest_list_tests
    OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 120)
  if(NOT result EQUAL 0)
    # Shown as a failing test rather than a silently empty program.
    add_test("${prefix}.LIST_FAILED" "${program}" --gtest_list_tests)
    return()
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # Suites start in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ..."); their
    # tests are indented.
    if(line MATCHES "^([^ #][^ ]*)\\.")
      set(suite "${CMAKE_MATCH_1}")
      add_test("${prefix}.${suite}" "${program}" "--gtest_filter=${suite}.*" --gtest_brief=1)
    endif()
  endforeach()
endfunction()
