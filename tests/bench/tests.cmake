# The readiness benchmark's checks of tovix-query answers and folder sizes:
# built from bench/ here, since the test builds leave the benchmarks out.
if(WIN32)
  return()
endif()
add_executable(tovix_bench_tests ${CMAKE_CURRENT_LIST_DIR}/readiness_checks_test.cc
                                 ${CMAKE_SOURCE_DIR}/bench/readiness_checks.cc)
target_include_directories(tovix_bench_tests PRIVATE ${CMAKE_SOURCE_DIR}/bench
                                                     ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tovix_bench_tests PRIVATE nlohmann_json::nlohmann_json GTest::gtest
                      GTest::gtest_main)
add_test(NAME bench COMMAND tovix_bench_tests)
