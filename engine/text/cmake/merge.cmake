tarvel_library(tarvel_text_merge
  SOURCES merge.cpp internal/merge_intern.cpp internal/merge_walk.cpp
  DEPS tarvel_text_lines
  PRIVATE_DEPS tarvel_linediff TBB::tbb PkgConfig::DIFF_XXHASH)
target_link_libraries(tarvel_text INTERFACE tarvel_text_merge)
tarvel_test(tarvel_text_merge_test SOURCES tests/merge_test.cpp DEPS tarvel_text_merge TBB::tbb)
