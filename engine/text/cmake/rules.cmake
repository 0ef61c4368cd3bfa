# Line masks (comment ranges per line) and the comparison rules with their
# line normaliser.
tarvel_library(tarvel_text_masks SOURCES masks.cpp)
tarvel_library(tarvel_text_rules SOURCES rules.cpp
  DEPS tarvel_error tarvel_text_masks
  PRIVATE_DEPS PkgConfig::RE2 ICU::uc ICU::data)
target_link_libraries(tarvel_text INTERFACE tarvel_text_masks tarvel_text_rules)

tarvel_test(tarvel_text_masks_test SOURCES tests/masks_test.cpp DEPS tarvel_text_masks)
tarvel_test(tarvel_text_rules_test SOURCES tests/rules_test.cpp
  DEPS tarvel_text_rules PkgConfig::RE2 ICU::uc ICU::data)
