tarvel_test(tarvel_text_stamp_test SOURCES tests/stamp_test.cpp DEPS tarvel_text_stamp)
