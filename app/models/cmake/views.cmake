# The display state a comparison window shares between its two side views.
set(views_models_dir ${CMAKE_CURRENT_SOURCE_DIR})

tarvel_library(tarvel_models_view_state
  SOURCES ${views_models_dir}/view_state.cpp
  DEPS tarvel_models_text)
target_link_libraries(tarvel_models INTERFACE tarvel_models_view_state)

tarvel_test(tarvel_models_view_state_test
  SOURCES ${views_models_dir}/tests/view_state_test.cpp
  DEPS tarvel_models_view_state)
