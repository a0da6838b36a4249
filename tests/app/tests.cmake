# The window tests under AddressSanitizer: leaks made by Tk's font cache and by
# fontconfig's configuration load are suppressed (see lsan_suppressions.txt);
# every other leak, our own fontconfig calls included, is still reported. Full
# stacks are needed to tell the two apart.
if(TARGET tovix_app_tests)
  set_tests_properties(app PROPERTIES ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan_suppressions.txt:print_suppressions=0;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0")
endif()
