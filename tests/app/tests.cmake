# The window tests under AddressSanitizer: leaks made by Tk's font cache and by
# fontconfig's configuration load are suppressed (see lsan_suppressions.txt);
# every other leak, our own fontconfig calls included, is still reported. Full
# stacks are needed to tell the two apart.
if(TARGET tovix_app_tests)
  set_tests_properties(app PROPERTIES ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan_suppressions.txt:print_suppressions=0;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0")
endif()

# The package tests pack a small fixture folder with tovix-pack around the
# program a user gets: tovix-static in Release builds; elsewhere (sanitizers)
# the dynamically linked tovix, whose package code is the same.
if(TARGET tovix_app_tests)
  pkg_check_modules(TOVIX_TEST_X11 REQUIRED IMPORTED_TARGET x11)
  if(TARGET tovix-static)
    set(packed_program tovix-static)
  else()
    set(packed_program tovix)
  endif()
  target_compile_definitions(tovix_app_tests PRIVATE
    TOVIX_PACK_BIN="$<TARGET_FILE:tovix-pack>"
    TOVIX_PACKED_PROGRAM="$<TARGET_FILE:${packed_program}>")
  target_link_libraries(tovix_app_tests PRIVATE tovix_package PkgConfig::TOVIX_TEST_X11)
  add_dependencies(tovix_app_tests tovix-pack ${packed_program})
endif()

# The package's program is linked without ICU's data library: this check,
# linked the same way, shows that normalisation never reads ICU data.
if(TARGET tovix-static)
  tovix_link_static(icu_without_data_check ${CMAKE_CURRENT_LIST_DIR}/static/icu_without_data_check.cc)
  add_test(NAME icu_without_data COMMAND icu_without_data_check)
endif()
