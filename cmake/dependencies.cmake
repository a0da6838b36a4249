# The libraries Tovix links, as imported targets with the same names on every
# platform: PkgConfig::ICU, PkgConfig::GMP, PkgConfig::MPFR,
# PkgConfig::FONTCONFIG, PkgConfig::TCLTK, PkgConfig::ZSTD, the absl:: targets
# and nlohmann_json::nlohmann_json.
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
