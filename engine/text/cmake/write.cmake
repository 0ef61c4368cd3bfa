# Safe file writing (temporary file, exclusive or one-step move into place)
# and byte-wise file comparison.
tarvel_library(tarvel_text_write SOURCES write.cpp DEPS tarvel_error tarvel_text_stamp)
target_link_libraries(tarvel_text INTERFACE tarvel_text_write)
tarvel_test(tarvel_text_write_test SOURCES tests/write_test.cpp DEPS tarvel_text_write)
