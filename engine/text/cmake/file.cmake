# Text file loading: line splitting, the encodings of the WHATWG Encoding
# Standard (ICU tables, uchardet detection) and whole-file reading.
tarvel_library(tarvel_text_lines SOURCES lines.cpp)

tarvel_library(tarvel_text_encoding
  SOURCES encoding.cpp internal/encoding_tables.cpp internal/encoding_codecs.cpp
          internal/encoding_detect.cpp
  DEPS tarvel_error
  PRIVATE_DEPS ICU::uc ICU::data PkgConfig::UCHARDET)

tarvel_library(tarvel_text_file SOURCES file.cpp
  DEPS tarvel_text_encoding tarvel_text_lines tarvel_text_lossy tarvel_text_stamp tarvel_error
  PRIVATE_DEPS Threads::Threads)

target_link_libraries(tarvel_text INTERFACE tarvel_text_lines tarvel_text_encoding tarvel_text_file)

# Prints what loading makes of each file given; built in every configuration.
add_executable(tarvel-inspect tools/inspect.cpp)
target_link_libraries(tarvel-inspect PRIVATE tarvel_options tarvel_text_file fmt::fmt)

# Derives the corrections of ICU's tables from the WHATWG index file; run by
# hand after an ICU upgrade, never part of the build.
add_executable(encoding-patches-gen EXCLUDE_FROM_ALL
  tools/encoding_patches_gen.cpp internal/encoding_tables.cpp)
target_link_libraries(encoding-patches-gen PRIVATE tarvel_options ICU::uc ICU::data)

tarvel_test(tarvel_text_lines_test SOURCES tests/lines_test.cpp DEPS tarvel_text_lines)
tarvel_test(tarvel_text_encoding_test
  SOURCES tests/encoding_test.cpp tests/encoding_oracle_test.cpp
  DEPS tarvel_text_encoding ICU::uc)
tarvel_test(tarvel_text_file_test SOURCES tests/file_test.cpp DEPS tarvel_text_file)
tarvel_test(tarvel_text_lines_scan_test SOURCES tests/lines_scan_test.cpp
  DEPS tarvel_text_lines tarvel_text_encoding)
