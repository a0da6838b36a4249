# The window tests under AddressSanitizer: Tk's font cache inside fontconfig
# outlives each test's interpreter, so leaks allocated inside fontconfig are
# suppressed; every other leak is still reported.
if(TARGET tovix_app_tests)
  set_tests_properties(app PROPERTIES ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan_suppressions.txt:print_suppressions=0")
endif()
