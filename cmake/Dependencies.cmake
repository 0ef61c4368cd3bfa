# System libraries (Debian 12 packages installed by scripts/setup.sh).
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(TBB REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UCHARDET REQUIRED IMPORTED_TARGET uchardet)
if(TARVEL_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TARVEL_BENCH)
  find_package(benchmark REQUIRED)
endif()
# The application alone needs Qt 6 and QCoro; the engine and the command-line
# tool build without them, and app/ leaves itself out when they are missing.
find_package(Qt6 QUIET COMPONENTS Core Widgets Test DBus)
find_package(QCoro6 QUIET COMPONENTS Core)
