# The teachers' tools as single files, in teacher-tools/ of the build folder:
# tovix-check, and tovix-pack carrying what it packs (the package's program,
# Tcl's and Tk's script libraries and the CJK face, see tools/packed_inputs.h),
# so that they run on a machine where nothing is built or installed.
#
#   build for older Linux (scripts/build-compat.sh): teacher-tools/tovix-pack
#     and tovix-check, glibc 2.28 and later; the packer carries this build's
#     tovix-static and writes the Linux package.
#   Windows (scripts/build-windows.sh), when told where a Linux tovix-pack
#     and the older-Linux tovix-static are (-DTOVIX_LINUX_PACK=...
#     -DTOVIX_LINUX_PROGRAM=...): teacher-tools/tovix-pack.exe, carrying
#     tovix.exe and that tovix-static (it writes the Windows package, the
#     Linux one or both), and tovix-check.exe.
#
# The libraries and the face are the ones the build's tovix-pack packs by
# default, so a package from the single file is the one the build's
# tovix-pack writes.
set(TOVIX_TEACHER_TOOLS ${CMAKE_BINARY_DIR}/teacher-tools)
if(TOVIX_COMPAT_DEPS AND NOT CMAKE_CROSSCOMPILING AND TARGET tovix-static)
  add_custom_command(
    OUTPUT ${TOVIX_TEACHER_TOOLS}/tovix-pack ${TOVIX_TEACHER_TOOLS}/tovix-check
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TOVIX_TEACHER_TOOLS}
    COMMAND $<TARGET_FILE:tovix-pack> --make-packer $<TARGET_FILE:tovix-pack>
            --program $<TARGET_FILE:tovix-static> ${TOVIX_TEACHER_TOOLS}/tovix-pack
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tovix-check> ${TOVIX_TEACHER_TOOLS}/tovix-check
    DEPENDS tovix-pack tovix-static tovix-check
    COMMENT "Writing the single-file tovix-pack and tovix-check in teacher-tools/"
    VERBATIM)
  add_custom_target(teacher-tools ALL
                    DEPENDS ${TOVIX_TEACHER_TOOLS}/tovix-pack ${TOVIX_TEACHER_TOOLS}/tovix-check)
elseif(WIN32 AND TOVIX_LINUX_PACK AND TOVIX_LINUX_PROGRAM)
  add_custom_command(
    OUTPUT ${TOVIX_TEACHER_TOOLS}/tovix-pack.exe ${TOVIX_TEACHER_TOOLS}/tovix-check.exe
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TOVIX_TEACHER_TOOLS}
    COMMAND ${TOVIX_LINUX_PACK} --make-packer $<TARGET_FILE:tovix-pack>
            --program $<TARGET_FILE:tovix> --program ${TOVIX_LINUX_PROGRAM}
            ${TOVIX_TEACHER_TOOLS}/tovix-pack.exe
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tovix-check>
            ${TOVIX_TEACHER_TOOLS}/tovix-check.exe
    DEPENDS tovix-pack tovix tovix-check ${TOVIX_LINUX_PACK} ${TOVIX_LINUX_PROGRAM}
    COMMENT "Writing the single-file tovix-pack.exe and tovix-check.exe in teacher-tools/"
    VERBATIM)
  add_custom_target(teacher-tools ALL DEPENDS ${TOVIX_TEACHER_TOOLS}/tovix-pack.exe
                                              ${TOVIX_TEACHER_TOOLS}/tovix-check.exe)
endif()
