# tovix-static: the program linked for the one-file package that tovix-pack
# writes. Tcl/Tk, ICU, GMP, MPFR, abseil, zstd and zlib are linked from
# Debian's static archives, and so are libstdc++ and libgcc; what stays
# dynamic is what every Linux desktop has: glibc, the X11 client libraries,
# fontconfig and freetype. ICU's 30 MB data library is left out for an empty
# one (src/app/static_link/icu_data_stub.cc): the program uses only data
# built into ICU's common library, which tests/app/icu_without_data_check.cc
# makes sure of. Release builds only: the sanitizer runtimes cannot be linked
# this way.
#
# In the build for older systems (cmake/linux-compat.cmake) the same program
# is linked against the static builds in its sysroot, and ICU's stub data is
# left out the same way.
#
# tovix-pack finds the data it packs with the program at these places on the
# machine it is built on (each can be overridden on its command line).
find_path(TOVIX_TCL_SCRIPTS init.tcl PATHS /usr/share/tcltk/tcl8.6 NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
find_path(TOVIX_TK_SCRIPTS tk.tcl PATHS /usr/share/tcltk/tk8.6 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_file(TOVIX_CARRIED_FONT NotoSerifCJK-Regular.ttc PATHS /usr/share/fonts/opentype/noto NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
target_compile_definitions(tovix-pack PRIVATE
  TOVIX_TCL_SCRIPTS="${TOVIX_TCL_SCRIPTS}"
  TOVIX_TK_SCRIPTS="${TOVIX_TK_SCRIPTS}"
  TOVIX_CARRIED_FONT="${TOVIX_CARRIED_FONT}")

if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT TOVIX_SANITIZE AND NOT TOVIX_TSAN)
  if(TOVIX_COMPAT_DEPS)
    set(libdir ${CMAKE_SYSROOT}/usr/local/lib)
    set(libdirs ${libdir} ${CMAKE_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
    set(static_names tk8.6 tcl8.6 icuuc mpfr gmp zstd z)
  else()
    set(libdir /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
    set(libdirs ${libdir})
    set(static_names tk8.6 tcl8.6 icui18n icuuc mpfr gmp zstd z)
  endif()
  set(static_archives)
  foreach(name ${static_names})
    find_library(TOVIX_STATIC_${name} NAMES lib${name}.a PATHS ${libdirs} NO_DEFAULT_PATH
                 NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    list(APPEND static_archives ${TOVIX_STATIC_${name}})
  endforeach()
  # Abseil is many archives that call each other: all of them, in one group.
  file(GLOB absl_archives ${libdir}/libabsl_*.a)
  # The dynamic rest, as Tk's static link flags name it (tkConfig.sh TK_LIBS).
  pkg_check_modules(TOVIX_X REQUIRED x11 xext xscrnsaver xft fontconfig freetype2)

  set(our_archives tovix_app tovix_package tovix_engine tovix_knowledge tovix_decimal tovix_text tovix_base tovix_platform tovix_platform_fonts)
  set(our_files)
  foreach(t ${our_archives})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND our_files $<TARGET_FILE:${t}>)
    endif()
  endforeach()
  # Links `target` (made of `sources`) the way the package's program is.
  function(tovix_link_static target)
    add_executable(${target} ${ARGN} ${CMAKE_SOURCE_DIR}/src/app/static_link/icu_data_stub.cc)
    add_dependencies(${target} ${our_archives})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${TCLTK_INCLUDE_DIRS})
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    target_link_libraries(${target} PRIVATE
      -Wl,--start-group ${our_files} ${static_archives} ${absl_archives} -Wl,--end-group
      ${TOVIX_X_LIBRARIES} Threads::Threads ${CMAKE_DL_LIBS} m)
  endfunction()
  tovix_link_static(tovix-static src/app/main.cc)
  # Symbols stripped: the package is downloaded whole.
  target_link_options(tovix-static PRIVATE -s)
  target_compile_definitions(tovix-pack PRIVATE TOVIX_HAS_STATIC_PROGRAM=1)
  add_dependencies(tovix-pack tovix-static)
endif()
