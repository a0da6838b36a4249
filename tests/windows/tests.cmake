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

# Nothing but Windows' own DLLs is imported (the programs are linked statically).
if(WIN32)
  add_test(NAME windows_imports
           COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/imports.py ${CMAKE_OBJDUMP}
                   $<TARGET_FILE:tovix-query> $<TARGET_FILE:tovix-check>)
endif()

# The one-file tovix.exe packed by the Linux tovix-pack, run under Wine on a
# private display: answers from its packed knowledge, leaves nothing in its
# temporary folder, and a cut package fails cleanly. Registered when the
# build is told where the Linux tovix-pack is (scripts/test.sh does:
# -DTOVIX_LINUX_PACK=...).
if(WIN32 AND TARGET tovix AND TOVIX_LINUX_PACK)
  add_test(NAME package_program
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-gui-run.sh ${CMAKE_BINARY_DIR}/wine-gui -- python3
                   ${CMAKE_CURRENT_LIST_DIR}/package_program.py --pack ${TOVIX_LINUX_PACK}
                   --program $<TARGET_FILE:tovix> --wine wine)
  set_tests_properties(package_program PROPERTIES RESOURCE_LOCK wine_gui)
endif()
