tarvel_library(tarvel_text_wrap
  SOURCES wrap.cpp internal/wrap_width.cpp
  PRIVATE_DEPS ICU::uc ICU::data)
target_link_libraries(tarvel_text INTERFACE tarvel_text_wrap)
tarvel_test(tarvel_text_wrap_test SOURCES tests/wrap_test.cpp DEPS tarvel_text_wrap ICU::uc)
