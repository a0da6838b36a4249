# The build for 64-bit ARM Linux (cmake/linux-arm64.cmake): what its programs
# need of the system, and, told where the x86-64 tools are, its tovix-query
# against the x86-64 one and its package packed and started, under qemu.
# Taken in by tests/CMakeLists.txt in that build only.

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
