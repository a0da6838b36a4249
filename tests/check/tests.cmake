# tovix-check's findings on planted and random knowledge folders, its summary
# against tovix-query --stats, and its command line. Linux builds only: the
# folders hold FIFOs and symbolic links.
if(WIN32)
  return()
endif()
if(TARGET tovix-check)
  add_test(NAME check_tool
           COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/check_tool.py
                   --check $<TARGET_FILE:tovix-check> --query $<TARGET_FILE:tovix-query>)
endif()
