# The build for 64-bit ARM Linux (cmake/linux-arm64.cmake): what its programs
# need of the system, and, told where the x86-64 tools are, its tovix-query
# against the x86-64 one and its package packed and started, under qemu.
# tests/CMakeLists.txt takes it in there; the other builds' tests/ take in
# every tests.cmake: not theirs.
if(NOT (TOVIX_COMPAT_DEPS AND CMAKE_CROSSCOMPILING))
  return()
endif()

# Each program needs glibc 2.28 at most, no libstdc++ or libgcc_s, and no
# shared library but those of the x86-64 package (with aarch64's loader).
set(tovix_arm64_allowed libX11.so.6 libXft.so.2 libXss.so.1 libfontconfig.so.1 libfreetype.so.6
    libm.so.6 libc.so.6 libpthread.so.0 libdl.so.2 ld-linux-aarch64.so.1)
set(tovix_arm64_programs $<TARGET_FILE:tovix-query> $<TARGET_FILE:tovix-check> $<TARGET_FILE:tovix>)
if(TARGET tovix-static)
  list(PREPEND tovix_arm64_programs $<TARGET_FILE:tovix-static>)
endif()
add_test(NAME arm64_program_needs
         COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/compat/program_needs.py --objdump ${CMAKE_OBJDUMP}
                 --max-glibc 2.28 --allow ${tovix_arm64_allowed} -- ${tovix_arm64_programs})

# The aarch64 tovix-query under qemu prints byte for byte what the x86-64 one
# prints, over the example folder and seeded random folders (--first,
# --seed N, --json-input, --stats, the command line).
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " tovix_arm64_emulator)
if(TOVIX_LINUX_QUERY)
  add_test(NAME arm64_query_differential
           COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/windows/query_differential.py
                   --linux ${TOVIX_LINUX_QUERY} --windows $<TARGET_FILE:tovix-query>
                   --run-with ${tovix_arm64_emulator})
endif()

# The ARM64 package, packed by the x86-64 tovix-pack from this build's
# tovix-static, started under qemu on a private Xvfb from an empty folder: its
# window answers typed questions as the x86-64 tovix-query does, it leaves
# nothing behind, and a cut package fails cleanly; the plain tovix, started in
# a folder holding 知识库, answers the same questions.
if(TARGET tovix-static AND TOVIX_LINUX_PACK AND TOVIX_LINUX_QUERY)
  add_test(NAME arm64_package
           COMMAND xvfb-run -a -s "-screen 0 1280x1024x24"
                   python3 ${CMAKE_CURRENT_LIST_DIR}/package_arm64.py --pack ${TOVIX_LINUX_PACK}
                   --program $<TARGET_FILE:tovix-static> --query ${TOVIX_LINUX_QUERY}
                   --emulator ${tovix_arm64_emulator} --window $<TARGET_FILE:tovix>)
endif()
