# Sessions and settings: the generic JSON value, the session records and the
# sessions file, the recent comparison list, and the settings store with the
# editor and appearance settings.
set(models_dir ${CMAKE_CURRENT_SOURCE_DIR})

# Value types shared by the stored forms.
tarvel_library(tarvel_models_json
  SOURCES
    ${models_dir}/canonical_text.cpp
    ${models_dir}/json_value.cpp
    ${models_dir}/session_time.cpp
    ${models_dir}/uuid.cpp
  DEPS fmt::fmt
  PRIVATE_DEPS nlohmann_json::nlohmann_json ICU::uc ICU::data)

tarvel_library(tarvel_models_settings
  SOURCES
    ${models_dir}/internal/json_file.cpp
    ${models_dir}/settings_store.cpp
    ${models_dir}/editor_settings.cpp
  DEPS tarvel_models_json
  PRIVATE_DEPS tarvel_text_write tarvel_shell_shared fmt::fmt)

tarvel_library(tarvel_models_sessions
  SOURCES
    ${models_dir}/session_options.cpp
    ${models_dir}/session_descriptor.cpp
    ${models_dir}/session_collection.cpp
    ${models_dir}/session_store.cpp
    ${models_dir}/recent_comparisons.cpp
    ${models_dir}/recent_comparisons_store.cpp
    ${models_dir}/session_texts.cpp
  DEPS tarvel_models_json tarvel_models_settings tarvel_models_text tarvel_api)

target_link_libraries(tarvel_models INTERFACE
  tarvel_models_json tarvel_models_settings tarvel_models_sessions)

tarvel_test(tarvel_models_json_test
  SOURCES ${models_dir}/tests/json_value_test.cpp
  DEPS tarvel_models_json)
tarvel_test(tarvel_models_settings_test
  SOURCES ${models_dir}/tests/settings_test.cpp
  DEPS tarvel_models_settings)
tarvel_test(tarvel_models_sessions_test
  SOURCES
    ${models_dir}/tests/session_options_test.cpp
    ${models_dir}/tests/session_descriptor_test.cpp
    ${models_dir}/tests/session_collection_test.cpp
    ${models_dir}/tests/session_store_test.cpp
    ${models_dir}/tests/recent_comparisons_test.cpp
    ${models_dir}/tests/session_texts_test.cpp
  DEPS tarvel_models_sessions)
