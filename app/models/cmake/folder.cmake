# Folder window models: the synchronisation preview, node references and
# plan progress, display helpers and path history; and the installer of the
# command-line tool's link.
set(models_dir ${CMAKE_CURRENT_SOURCE_DIR})

tarvel_library(tarvel_models_folder
  SOURCES
    ${models_dir}/folder_display.cpp
    ${models_dir}/node_ref.cpp
    ${models_dir}/path_history.cpp
    ${models_dir}/plan_progress.cpp
    ${models_dir}/sync_preview_model.cpp
  DEPS tarvel_api tarvel_models_json
  PRIVATE_DEPS fmt::fmt)

tarvel_library(tarvel_models_installer
  SOURCES ${models_dir}/command_line_tool_installer.cpp
  DEPS tarvel_models_json
  PRIVATE_DEPS fmt::fmt)

target_link_libraries(tarvel_models INTERFACE tarvel_models_folder tarvel_models_installer)

tarvel_test(tarvel_models_folder_test
  SOURCES
    ${models_dir}/tests/folder_display_test.cpp
    ${models_dir}/tests/node_ref_test.cpp
    ${models_dir}/tests/plan_progress_test.cpp
    ${models_dir}/tests/sync_preview_model_test.cpp
  DEPS tarvel_models_folder)
tarvel_test(tarvel_models_installer_test
  SOURCES ${models_dir}/tests/command_line_tool_installer_test.cpp
  DEPS tarvel_models_installer)

# Node references against real folders need the engine interface's folder
# comparison.
if(EXISTS ${CMAKE_SOURCE_DIR}/engine-interface/api/folder_comparison.h)
  tarvel_test(tarvel_models_folder_tree_test
    SOURCES ${models_dir}/tests/node_ref_folder_test.cpp
    DEPS tarvel_models_folder)
endif()
