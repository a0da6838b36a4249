# The build for older Linux systems (cmake/linux-compat.cmake): what its
# programs need of the system, and its package started on Debian 11. The
# other builds' tests/ take in every tests.cmake: not theirs.
if(NOT TOVIX_COMPAT_DEPS)
  return()
endif()

# Each program needs glibc 2.28 at most, no libstdc++ or libgcc_s, and no
# shared library but these.
set(tovix_compat_allowed libX11.so.6 libXft.so.2 libXss.so.1 libfontconfig.so.1 libfreetype.so.6
    libm.so.6 libc.so.6 libpthread.so.0 libdl.so.2 ld-linux-x86-64.so.2)
set(tovix_compat_programs $<TARGET_FILE:tovix-query> $<TARGET_FILE:tovix-check>
    $<TARGET_FILE:tovix-pack> $<TARGET_FILE:tovix>)
if(TARGET tovix-static)
  list(PREPEND tovix_compat_programs $<TARGET_FILE:tovix-static>)
endif()
# The single-file tovix-pack (its program is tovix-pack's, a payload after it).
if(TARGET teacher-tools)
  list(APPEND tovix_compat_programs ${TOVIX_TEACHER_TOOLS}/tovix-pack)
endif()
add_test(NAME compat_program_needs
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/program_needs.py --objdump ${CMAKE_OBJDUMP}
                 --max-glibc 2.28 --allow ${tovix_compat_allowed} -- ${tovix_compat_programs})

# The package, made with this build's program from examples/知识库, started in
# a Debian 11 root (made once per machine by scripts/debian11-root.sh) on a
# private Xvfb, its replies compared with a tovix-query of this machine's
# (the Debian 12 build's when given: -DTOVIX_LINUX_QUERY=...). Needs root.
if(TARGET tovix-static)
  # With the Debian 12 build's tovix-query and the tovix-check beside it,
  # this build's tovix-query and tovix-check are also run there, as single
  # files, and must print what those print here.
  set(tovix_compat_tools)
  if(TOVIX_LINUX_QUERY)
    set(tovix_compat_query ${TOVIX_LINUX_QUERY})
    get_filename_component(tovix_compat_linux_dir ${TOVIX_LINUX_QUERY} DIRECTORY)
    # The tovix-check run there is the teachers' single file when it is made.
    set(tovix_compat_check $<TARGET_FILE:tovix-check>)
    if(TARGET teacher-tools)
      set(tovix_compat_check ${TOVIX_TEACHER_TOOLS}/tovix-check)
    endif()
    set(tovix_compat_tools --check ${tovix_compat_linux_dir}/tovix-check
        --old-query $<TARGET_FILE:tovix-query> --old-check ${tovix_compat_check})
  else()
    set(tovix_compat_query $<TARGET_FILE:tovix-query>)
  endif()
  # The package it starts is the one the single-file tovix-pack writes there.
  if(TARGET teacher-tools)
    list(APPEND tovix_compat_tools --single-pack ${TOVIX_TEACHER_TOOLS}/tovix-pack)
  endif()
  add_test(NAME compat_old_system
           COMMAND xvfb-run -a -s "-screen 0 1280x1024x24"
                   python3 ${CMAKE_CURRENT_LIST_DIR}/old_system.py --pack $<TARGET_FILE:tovix-pack>
                   --program $<TARGET_FILE:tovix-static> --query ${tovix_compat_query}
                   ${tovix_compat_tools})
endif()
