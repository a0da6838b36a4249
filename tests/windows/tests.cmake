# The Windows tovix-query.exe, under Wine, prints byte for byte what the Linux
# tovix-query prints, over the example folder and seeded random folders.
# Registered in the Windows build when it is told where the Linux tool is
# (scripts/test.sh does: -DTOVIX_LINUX_QUERY=...).
if(WIN32 AND TOVIX_LINUX_QUERY)
  add_test(NAME query_differential
           COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/query_differential.py
                   --linux ${TOVIX_LINUX_QUERY} --windows $<TARGET_FILE:tovix-query>
                   --wine ${CMAKE_CROSSCOMPILING_EMULATOR})
  # Alone: it runs many Wine programs at once itself.
  set_tests_properties(query_differential PROPERTIES RUN_SERIAL TRUE)
endif()

# Nothing but Windows 7's own DLLs is imported (the programs are linked
# statically), and no function Windows 7 lacks: they start there.
if(WIN32)
  add_test(NAME windows_imports
           COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/imports.py ${CMAKE_OBJDUMP}
                   $<TARGET_FILE:tovix-query> $<TARGET_FILE:tovix-check> $<TARGET_FILE:tovix>
                   $<TARGET_FILE:tovix-pack>)
endif()

# tovix.exe's resources: the GUI subsystem, the DPI-aware manifest, the icon
# (drawn from the desktop entry's SVG, the same as tovix-pack's when the Linux
# tovix-pack is given), the version information and Tk's cursors.
if(WIN32)
  set(resources_pack)
  if(TOVIX_LINUX_PACK)
    set(resources_pack --pack ${TOVIX_LINUX_PACK})
  endif()
  add_test(NAME windows_program_resources
           COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/program_resources.py
                   --objdump ${CMAKE_OBJDUMP} --program $<TARGET_FILE:tovix>
                   --svg ${CMAKE_SOURCE_DIR}/src/app/resources/tovix.svg
                   --version ${PROJECT_VERSION} ${resources_pack})
endif()

# tovix.exe started as a user starts it, under Wine on a private display
# (scripts/wine-gui-run.sh), questions typed into its window by send_keys.exe;
# the replies expected are the Linux tovix-query's. As a plain program in
# examples/ where 新宋体 is installed and, when the Linux tovix-pack is given
# too (-DTOVIX_LINUX_PACK=...), as a package on a Windows without Chinese
# faces, which shows the face it carries.
if(WIN32 AND TOVIX_BUILD_TESTS)
  add_executable(send_keys ${CMAKE_CURRENT_LIST_DIR}/send_keys.cc)
  # The package test reads the box of a package that cannot start with it.
  add_executable(read_box ${CMAKE_CURRENT_LIST_DIR}/read_box.cc)
  target_include_directories(read_box PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()
if(WIN32 AND TOVIX_BUILD_TESTS AND TOVIX_LINUX_QUERY)
  set(window_program
      python3 ${CMAKE_CURRENT_LIST_DIR}/window_program.py --program $<TARGET_FILE:tovix>
      --send-keys $<TARGET_FILE:send_keys> --linux-query ${TOVIX_LINUX_QUERY}
      --tcl-library ${TOVIX_WINDOWS_DEPS}/lib/tcl8.6 --tk-library ${TOVIX_WINDOWS_DEPS}/lib/tk8.6)
  set(gui_run ${CMAKE_SOURCE_DIR}/scripts/wine-gui-run.sh ${CMAKE_BINARY_DIR}/wine-gui)
  add_test(NAME window_program
           COMMAND ${gui_run} --song-face installed --x-frames -- ${window_program} --font 新宋体)
  set_tests_properties(window_program PROPERTIES RESOURCE_LOCK wine_gui)
  if(TOVIX_LINUX_PACK)
    add_test(NAME window_program_packed
             COMMAND ${gui_run} --song-face none --x-frames -- ${window_program}
                     --font "Noto Serif CJK SC"
                     --pack ${TOVIX_LINUX_PACK})
    set_tests_properties(window_program_packed PROPERTIES RESOURCE_LOCK wine_gui)
    # The same package with Wine reporting Windows 7: it opens its window,
    # answers and closes with status 0 there too.
    add_test(NAME window_program_packed_win7
             COMMAND ${gui_run} --song-face none --x-frames --windows win7 -- ${window_program}
                     --font "Noto Serif CJK SC"
                     --pack ${TOVIX_LINUX_PACK})
    set_tests_properties(window_program_packed_win7 PROPERTIES RESOURCE_LOCK wine_gui)
  endif()
endif()

# The one-file tovix.exe packed by the Linux tovix-pack, run under Wine on a
# private display: answers from its packed knowledge, leaves nothing in its
# temporary folder, and a package cut short or damaged shows the system's
# error box (read by read_box.exe) and fails cleanly. Registered when the
# build is told where the Linux tovix-pack is (scripts/test.sh does:
# -DTOVIX_LINUX_PACK=...).
if(WIN32 AND TARGET tovix AND TOVIX_LINUX_PACK)
  add_test(NAME package_program
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-gui-run.sh ${CMAKE_BINARY_DIR}/wine-gui -- python3
                   ${CMAKE_CURRENT_LIST_DIR}/package_program.py --pack ${TOVIX_LINUX_PACK}
                   --program $<TARGET_FILE:tovix> --read-box $<TARGET_FILE:read_box> --wine wine)
  set_tests_properties(package_program PROPERTIES RESOURCE_LOCK wine_gui)
  # The same with Wine reporting Windows 7.
  add_test(NAME package_program_win7
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-gui-run.sh ${CMAKE_BINARY_DIR}/wine-gui
                   --windows win7 -- python3 ${CMAKE_CURRENT_LIST_DIR}/package_program.py
                   --pack ${TOVIX_LINUX_PACK} --program $<TARGET_FILE:tovix>
                   --read-box $<TARGET_FILE:read_box> --wine wine)
  set_tests_properties(package_program_win7 PROPERTIES RESOURCE_LOCK wine_gui)
endif()

# The single-file tovix-pack.exe (cmake/teacher_tools.cmake) under Wine, as a
# teacher runs it: the Windows and the Linux package it writes are the Linux
# tovix-pack's, byte for byte, and the Linux one starts and answers here.
if(WIN32 AND TARGET teacher-tools AND TOVIX_LINUX_QUERY)
  add_test(NAME teacher_pack
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-gui-run.sh ${CMAKE_BINARY_DIR}/wine-gui -- python3
                   ${CMAKE_CURRENT_LIST_DIR}/teacher_pack.py
                   --packer ${TOVIX_TEACHER_TOOLS}/tovix-pack.exe --pack ${TOVIX_LINUX_PACK}
                   --windows-program $<TARGET_FILE:tovix> --linux-program ${TOVIX_LINUX_PROGRAM}
                   --query ${TOVIX_LINUX_QUERY} --wine wine)
  set_tests_properties(teacher_pack PROPERTIES RESOURCE_LOCK wine_gui)
endif()
