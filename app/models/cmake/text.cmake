# Text view models: the editable text buffer over shared chunked line
# storage, the row and display maps of a two-way comparison, row heights and
# wrap counts, the line index and change count, and text search.
tarvel_library(tarvel_models_text
  SOURCES
    change_count.cpp
    display_map.cpp
    find_count.cpp
    internal/line_chunks.cpp
    internal/unicode_fold.cpp
    line_index.cpp
    row_heights.cpp
    row_map.cpp
    text_buffer.cpp
    text_lines.cpp
    text_search.cpp
    utf16.cpp
    wrap_counts.cpp
  DEPS tarvel_api
  PRIVATE_DEPS ICU::uc ICU::data)
target_link_libraries(tarvel_models INTERFACE tarvel_models_text)

tarvel_test(tarvel_models_text_test
  SOURCES
    tests/display_map_test.cpp
    tests/find_count_test.cpp
    tests/line_index_test.cpp
    tests/row_heights_test.cpp
    tests/row_map_test.cpp
    tests/text_buffer_test.cpp
    tests/text_search_test.cpp
  DEPS tarvel_models_text)
