# The lines of a lossy decoding with digests of the bytes behind them, which
# loading finds and the comparisons read.
pkg_check_modules(LOSSY_XXHASH REQUIRED IMPORTED_TARGET libxxhash)

tarvel_library(tarvel_text_lossy SOURCES lossy.cpp
  DEPS tarvel_text_encoding
  PRIVATE_DEPS PkgConfig::LOSSY_XXHASH)

target_link_libraries(tarvel_text INTERFACE tarvel_text_lossy)
