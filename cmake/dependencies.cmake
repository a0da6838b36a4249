# The libraries Tovix links, as imported targets with the same names on every
# platform: PkgConfig::ICU, PkgConfig::GMP, PkgConfig::MPFR,
# PkgConfig::FONTCONFIG (Linux only), PkgConfig::TCLTK, PkgConfig::ZSTD, the
# absl:: targets and nlohmann_json::nlohmann_json; Threads::Threads, and
# GoogleTest for find_package(GTest).

# Windows, cross-built with cmake/mingw-w64.cmake: the static builds that
# scripts/windows-deps.sh made, in the prefix it printed.
if(WIN32)
  set(TOVIX_WINDOWS_DEPS "${TOVIX_WINDOWS_DEPS}" CACHE PATH
      "The prefix of the static Windows libraries, as scripts/windows-deps.sh prints it")
  if(NOT EXISTS "${TOVIX_WINDOWS_DEPS}/BUILDINFO")
    message(FATAL_ERROR "TOVIX_WINDOWS_DEPS='${TOVIX_WINDOWS_DEPS}' is not a complete prefix made "
                        "by scripts/windows-deps.sh: give -DTOVIX_WINDOWS_DEPS=$(scripts/windows-deps.sh)")
  endif()
  set(tovix_deps_lib ${TOVIX_WINDOWS_DEPS}/lib)
  set(tovix_deps_include ${TOVIX_WINDOWS_DEPS}/include)

  # MinGW's pthread library (winpthread), linked statically like the rest.
  find_package(Threads REQUIRED)

  # One static archive of the prefix, as a target of its own, with the
  # libraries it calls: CMake then puts those after it on the link line,
  # whatever order a program names its libraries in.
  function(tovix_windows_archive target file)
    if(NOT EXISTS ${tovix_deps_lib}/${file})
      message(FATAL_ERROR "${tovix_deps_lib}/${file} is missing")
    endif()
    add_library(${target} STATIC IMPORTED)
    set_target_properties(${target} PROPERTIES
      IMPORTED_LOCATION ${tovix_deps_lib}/${file}
      INTERFACE_INCLUDE_DIRECTORIES ${tovix_deps_include}
      INTERFACE_LINK_LIBRARIES "${ARGN}")
  endfunction()

  # ICU's common library, static (its headers then declare nothing as
  # imported from a DLL). Its 30 MB data library is left out, as in the
  # packaged Linux program, which uses only what the common library holds
  # built in: ICU's own empty stub data follows it on every link (an object
  # that defines the data entry point itself, like the package program's
  # src/app/static_link/icu_data_stub.cc, takes its place).
  tovix_windows_archive(tovix_windows::icudt libsicudt.a)
  tovix_windows_archive(tovix_windows::icuuc libsicuuc.a tovix_windows::icudt)
  add_library(PkgConfig::ICU INTERFACE IMPORTED)
  if(EXISTS ${tovix_deps_lib}/libsicui18n.a)
    tovix_windows_archive(tovix_windows::icui18n libsicui18n.a)
    target_link_libraries(PkgConfig::ICU INTERFACE tovix_windows::icui18n)
  endif()
  target_link_libraries(PkgConfig::ICU INTERFACE tovix_windows::icuuc)
  target_compile_definitions(PkgConfig::ICU INTERFACE U_STATIC_IMPLEMENTATION)

  # GMP, with its C++ classes' library (the little of mpz_class that is not
  # inline: stream input and output).
  tovix_windows_archive(tovix_windows::gmp libgmp.a)
  tovix_windows_archive(tovix_windows::gmpxx libgmpxx.a tovix_windows::gmp)
  add_library(PkgConfig::GMP INTERFACE IMPORTED)
  target_link_libraries(PkgConfig::GMP INTERFACE tovix_windows::gmpxx)

  tovix_windows_archive(tovix_windows::mpfr libmpfr.a tovix_windows::gmp)
  add_library(PkgConfig::MPFR INTERFACE IMPORTED)
  target_link_libraries(PkgConfig::MPFR INTERFACE tovix_windows::mpfr)

  # Tcl and Tk, static (STATIC_BUILD: nothing imported from a DLL), with
  # their stub libraries, MinGW's zlib under Tcl, and the Windows libraries
  # they call. A program that shows Tk windows also needs Tk's resources
  # compiled in: tovix_add_tk_resources(target).
  find_library(TOVIX_MINGW_ZLIB NAMES libz.a REQUIRED)
  tovix_windows_archive(tovix_windows::tclstub libtclstub86.a)
  tovix_windows_archive(tovix_windows::tcl libtcl86.a tovix_windows::tclstub ${TOVIX_MINGW_ZLIB}
    netapi32 kernel32 user32 advapi32 userenv ws2_32)
  tovix_windows_archive(tovix_windows::tkstub libtkstub86.a)
  tovix_windows_archive(tovix_windows::tk libtk86.a tovix_windows::tkstub tovix_windows::tcl
    netapi32 userenv ws2_32 gdi32 comdlg32 imm32 comctl32 shell32 uuid ole32 oleaut32
    advapi32 user32 kernel32)
  add_library(PkgConfig::TCLTK INTERFACE IMPORTED)
  target_link_libraries(PkgConfig::TCLTK INTERFACE tovix_windows::tk)
  target_compile_definitions(PkgConfig::TCLTK INTERFACE STATIC_BUILD)
  set(TOVIX_TK_RESOURCES ${TOVIX_WINDOWS_DEPS}/share/tk8.6/rc)
  enable_language(RC)
  # Compiles Tk's cursors, bitmaps and icon into `target`, as a static Tk
  # looks for them in its own program. With OWN_ICON Tk's icon is left out:
  # the target's own resources then hold an icon named "tk", which Tk gives
  # its windows.
  function(tovix_add_tk_resources target)
    cmake_parse_arguments(TK "OWN_ICON" "" "" ${ARGN})
    target_sources(${target} PRIVATE ${TOVIX_TK_RESOURCES}/tk_base.rc)
    set_source_files_properties(${TOVIX_TK_RESOURCES}/tk_base.rc PROPERTIES
      COMPILE_DEFINITIONS STATIC_BUILD
      INCLUDE_DIRECTORIES ${TOVIX_TK_RESOURCES})
    if(TK_OWN_ICON)
      target_compile_definitions(${target} PRIVATE $<$<COMPILE_LANGUAGE:RC>:BASE_NO_TK_ICON>)
    endif()
  endfunction()

  # zstd, with multi-threaded compression.
  tovix_windows_archive(tovix_windows::zstd libzstd.a)
  add_library(PkgConfig::ZSTD INTERFACE IMPORTED)
  target_link_libraries(PkgConfig::ZSTD INTERFACE tovix_windows::zstd)

  # Abseil's own CMake package: its targets name their Windows libraries.
  find_package(absl REQUIRED CONFIG PATHS ${TOVIX_WINDOWS_DEPS} NO_DEFAULT_PATH
               NO_CMAKE_FIND_ROOT_PATH)

  # Header-only; the prefix holds a copy of Debian's headers, so the Linux
  # /usr/include never comes onto the MinGW include path.
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${tovix_deps_include})

  # find_package(GTest) (tests/) takes GoogleTest's own CMake package from
  # the prefix: GTest::gtest, GTest::gtest_main, GTest::gmock.
  set(GTest_DIR ${tovix_deps_lib}/cmake/GTest)
  return()
endif()

# Older Linux systems, built with cmake/linux-compat.cmake: the static builds
# that scripts/linux-compat-deps.sh made in the sysroot's /usr/local; X11,
# Xft, Xss and fontconfig (shared) from the sysroot through pkg-config.
if(TOVIX_COMPAT_DEPS)
  set(TOVIX_COMPAT_DEPS "${TOVIX_COMPAT_DEPS}" CACHE PATH
      "The prefix of the older-Linux sysroot and libraries, as scripts/linux-compat-deps.sh prints it")
  if(NOT EXISTS "${TOVIX_COMPAT_DEPS}/BUILDINFO")
    message(FATAL_ERROR "TOVIX_COMPAT_DEPS='${TOVIX_COMPAT_DEPS}' is not a complete prefix made "
                        "by scripts/linux-compat-deps.sh: give -DTOVIX_COMPAT_DEPS=$(scripts/linux-compat-deps.sh)")
  endif()
  set(tovix_deps_lib ${CMAKE_SYSROOT}/usr/local/lib)
  set(tovix_deps_include ${CMAKE_SYSROOT}/usr/local/include)

  find_package(Threads REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  pkg_check_modules(TOVIX_COMPAT_X REQUIRED IMPORTED_TARGET x11 xscrnsaver xft fontconfig freetype2)
  find_library(TOVIX_COMPAT_ZLIB NAMES libz.a REQUIRED)

  # One static archive of the sysroot's /usr/local, as a target of its own,
  # with the libraries it calls (CMake puts those after it on every link).
  function(tovix_compat_archive target file)
    if(NOT EXISTS ${tovix_deps_lib}/${file})
      message(FATAL_ERROR "${tovix_deps_lib}/${file} is missing")
    endif()
    add_library(${target} STATIC IMPORTED)
    set_target_properties(${target} PROPERTIES
      IMPORTED_LOCATION ${tovix_deps_lib}/${file}
      INTERFACE_INCLUDE_DIRECTORIES ${tovix_deps_include}
      INTERFACE_LINK_LIBRARIES "${ARGN}")
  endfunction()

  # ICU's common library with ICU's own empty stub data: the programs use
  # only what the common library holds built in (the package's program
  # brings src/app/static_link/icu_data_stub.cc instead).
  tovix_compat_archive(tovix_compat::icudata libicudata.a)
  tovix_compat_archive(tovix_compat::icuuc libicuuc.a tovix_compat::icudata Threads::Threads
    ${CMAKE_DL_LIBS})
  add_library(PkgConfig::ICU INTERFACE IMPORTED)
  target_link_libraries(PkgConfig::ICU INTERFACE tovix_compat::icuuc)
  target_compile_definitions(PkgConfig::ICU INTERFACE U_STATIC_IMPLEMENTATION)

  tovix_compat_archive(tovix_compat::gmp libgmp.a)
  tovix_compat_archive(tovix_compat::gmpxx libgmpxx.a tovix_compat::gmp)
  add_library(PkgConfig::GMP INTERFACE IMPORTED)
  target_link_libraries(PkgConfig::GMP INTERFACE tovix_compat::gmpxx)
  tovix_compat_archive(tovix_compat::mpfr libmpfr.a tovix_compat::gmp)
  add_library(PkgConfig::MPFR INTERFACE IMPORTED)
  target_link_libraries(PkgConfig::MPFR INTERFACE tovix_compat::mpfr)

  # Tcl and Tk, static, with what Tk's static link names (tkConfig.sh TK_LIBS).
  tovix_compat_archive(tovix_compat::tcl libtcl8.6.a ${TOVIX_COMPAT_ZLIB} Threads::Threads
    ${CMAKE_DL_LIBS} m)
  tovix_compat_archive(tovix_compat::tk libtk8.6.a tovix_compat::tcl PkgConfig::TOVIX_COMPAT_X)
  add_library(PkgConfig::TCLTK INTERFACE IMPORTED)
  target_link_libraries(PkgConfig::TCLTK INTERFACE tovix_compat::tk)

  tovix_compat_archive(tovix_compat::zstd libzstd.a Threads::Threads)
  add_library(PkgConfig::ZSTD INTERFACE IMPORTED)
  target_link_libraries(PkgConfig::ZSTD INTERFACE tovix_compat::zstd)

  # Abseil's own CMake package, found in the sysroot.
  find_package(absl REQUIRED CONFIG)

  # Header-only: Debian 12's headers, copied into the sysroot.
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${tovix_deps_include})
  return()
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(GMP REQUIRED IMPORTED_TARGET gmp)
pkg_check_modules(MPFR REQUIRED IMPORTED_TARGET mpfr)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(TCLTK REQUIRED IMPORTED_TARGET tcl8.6 tk8.6)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
find_package(absl REQUIRED)
find_package(nlohmann_json REQUIRED)
