# Merge view models: the undo history shared by the merge and text windows,
# the three-column merge layout, the merge output with its conflict tracker
# and undo snapshots, line copying between the sides of a two-way
# comparison, and the syntax-highlight state of an editable text.
set(merge_models_dir ${CMAKE_CURRENT_SOURCE_DIR})

tarvel_library(tarvel_models_undo
  SOURCES ${merge_models_dir}/undo_manager.cpp)
target_link_libraries(tarvel_models INTERFACE tarvel_models_undo)

tarvel_library(tarvel_models_merge
  SOURCES
    ${merge_models_dir}/conflict_tracker.cpp
    ${merge_models_dir}/merge_layout.cpp
    ${merge_models_dir}/merge_output_builder.cpp
    ${merge_models_dir}/merge_output_state.cpp
  DEPS tarvel_api tarvel_models_text tarvel_models_undo
  PRIVATE_DEPS ICU::uc)
target_link_libraries(tarvel_models INTERFACE tarvel_models_merge)

tarvel_library(tarvel_models_line_copy
  SOURCES ${merge_models_dir}/line_copy.cpp
  DEPS tarvel_api tarvel_models_text)
target_link_libraries(tarvel_models INTERFACE tarvel_models_line_copy)

tarvel_library(tarvel_models_syntax_state
  SOURCES ${merge_models_dir}/syntax_highlight_state.cpp
  DEPS tarvel_api)
target_link_libraries(tarvel_models INTERFACE tarvel_models_syntax_state)

tarvel_test(tarvel_models_undo_test
  SOURCES ${merge_models_dir}/tests/undo_manager_test.cpp
  DEPS tarvel_models_undo)

# The builder's tests merge real inputs with the engine's three-way merge.
tarvel_test(tarvel_models_merge_test
  SOURCES
    ${merge_models_dir}/tests/conflict_tracker_test.cpp
    ${merge_models_dir}/tests/merge_layout_test.cpp
    ${merge_models_dir}/tests/merge_output_builder_test.cpp
    ${merge_models_dir}/tests/merge_output_state_test.cpp
  DEPS tarvel_models_merge tarvel_text_merge)

tarvel_test(tarvel_models_line_copy_test
  SOURCES ${merge_models_dir}/tests/line_copy_test.cpp
  DEPS tarvel_models_line_copy)

tarvel_test(tarvel_models_syntax_state_test
  SOURCES ${merge_models_dir}/tests/syntax_highlight_state_test.cpp
  DEPS tarvel_models_syntax_state)
