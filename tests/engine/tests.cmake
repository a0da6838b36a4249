# Arithmetic replies compared with Python's pure-Python decimal module on
# random expressions.
add_executable(tovix_arith_driver ${CMAKE_CURRENT_LIST_DIR}/arith_vs_python/driver.cc)
target_link_libraries(tovix_arith_driver PRIVATE tovix_engine)
add_test(NAME engine_arith_vs_python
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/arith_vs_python/compare.py
                 $<TARGET_FILE:tovix_arith_driver> 2000)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  # The Windows driver runs under Wine.
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
  set_tests_properties(engine_arith_vs_python PROPERTIES ENVIRONMENT "TOVIX_RUN_WITH=${emulator}")
endif()
