# The window tests under AddressSanitizer: leaks made by Tk's font cache and by
# fontconfig's configuration load are suppressed (see lsan_suppressions.txt);
# every other leak, our own fontconfig calls included, is still reported. Full
# stacks are needed to tell the two apart.
if(TARGET tovix_app_tests AND NOT WIN32)
  set_tests_properties(app PROPERTIES ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan_suppressions.txt:print_suppressions=0;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0")
endif()

# The package tests pack a small fixture folder with tovix-pack around the
# program a user gets: tovix-static in Release builds; elsewhere (sanitizers)
# the dynamically linked tovix, whose package code is the same.
if(TARGET tovix_app_tests AND NOT WIN32)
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

# Windows: the same window tests, built for Windows and run under Wine, each
# run on a private Xvfb display with a Wine prefix and server of its own
# (scripts/wine-gui-run.sh), one run at a time. The package's tests
# (package_posix_test.cc) start the packed program the Linux way and stay on
# Linux.
if(TARGET tovix_app_tests AND WIN32)
  target_link_libraries(tovix_app_tests PRIVATE psapi)
  tovix_add_tk_resources(tovix_app_tests)
  # The face a package carries, for the test that registers it.
  find_file(TOVIX_TEST_SONG_FACE NotoSerifCJK-Regular.ttc PATHS /usr/share/fonts/opentype/noto
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  target_compile_definitions(tovix_app_tests PRIVATE TOVIX_TEST_SONG_FACE="Z:${TOVIX_TEST_SONG_FACE}")

  set(gui_run ${CMAKE_SOURCE_DIR}/scripts/wine-gui-run.sh ${CMAKE_BINARY_DIR}/wine-gui)
  # The suite itself (tests/CMakeLists.txt) runs as on a Windows with NSimSun.
  # These cases run as on a Windows without any face that covers Chinese: the
  # host's CJK fonts hidden from Wine, and no 新宋体.
  add_test(NAME app_carried_face COMMAND ${gui_run} --song-face none
           $<TARGET_FILE:tovix_app_tests> --gtest_filter=CarriedFace*)
  set_tests_properties(app app_carried_face PROPERTIES
    RESOURCE_LOCK wine_gui
    # Tcl's and Tk's script libraries from the prefix the libraries were
    # built into.
    ENVIRONMENT "TCL_LIBRARY=Z:${TOVIX_WINDOWS_DEPS}/lib/tcl8.6;TK_LIBRARY=Z:${TOVIX_WINDOWS_DEPS}/lib/tk8.6")
endif()
