# Two-way line comparison: hunk alignment, inline spans and the driver with
# its block builder. The driver's two parallel passes run on the shared
# oneTBB pool.
tarvel_library(tarvel_text_align
  SOURCES align.cpp internal/align_chars.cpp internal/align_scan.cpp
  DEPS tarvel_text_rules tarvel_text_masks tarvel_text_lines
  PRIVATE_DEPS ICU::uc ICU::data)

tarvel_library(tarvel_text_inline
  SOURCES inline.cpp internal/inline_myers.cpp internal/inline_units.cpp
  DEPS tarvel_text_align tarvel_text_rules tarvel_text_masks tarvel_text_lines
  PRIVATE_DEPS ICU::uc ICU::data)

pkg_check_modules(DIFF_XXHASH REQUIRED IMPORTED_TARGET libxxhash)

tarvel_library(tarvel_text_diff
  SOURCES diff.cpp internal/diff_builder.cpp internal/diff_keys.cpp
  DEPS tarvel_error tarvel_text_rules tarvel_text_masks tarvel_text_lines tarvel_text_lossy
  PRIVATE_DEPS tarvel_text_align tarvel_text_inline tarvel_linediff TBB::tbb
    PkgConfig::DIFF_XXHASH)

target_link_libraries(tarvel_text INTERFACE tarvel_text_align tarvel_text_inline tarvel_text_diff)

tarvel_test(tarvel_text_inline_test SOURCES tests/inline_test.cpp tests/inline_units_test.cpp
  DEPS tarvel_text_inline)
tarvel_test(tarvel_text_align_test SOURCES tests/align_test.cpp tests/align_scan_test.cpp
  DEPS tarvel_text_align)
tarvel_test(tarvel_text_diff_test SOURCES tests/diff_test.cpp tests/diff_builder_test.cpp
  DEPS tarvel_text_diff tarvel_text_align tarvel_linediff TBB::tbb fmt::fmt)
