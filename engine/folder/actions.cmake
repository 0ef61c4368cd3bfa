# Plans, their execution, the file-operation primitives and the Trash: a
# library of their own, which the command-line tool never links (it only
# scans and compares). The refresh after execution reads the tree again and
# lives beside them for the same reason.
tarvel_library(tarvel_folder_refresh
  SOURCES reread.cpp refresh.cpp
  DEPS tarvel_folder)

tarvel_library(tarvel_folder_actions
  SOURCES sync.cpp fsops.cpp trash.cpp actions.cpp
  DEPS tarvel_folder tarvel_progress
  PRIVATE_DEPS fmt::fmt Threads::Threads)

tarvel_test(tarvel_folder_sync_test SOURCES tests/sync_test.cpp DEPS tarvel_folder_actions)
tarvel_test(tarvel_folder_fsops_test SOURCES tests/fsops_test.cpp DEPS tarvel_folder_actions fmt::fmt)
tarvel_test(tarvel_folder_execute_test SOURCES tests/execute_test.cpp
  DEPS tarvel_folder_actions tarvel_folder_refresh)
tarvel_test(tarvel_folder_trash_test SOURCES tests/trash_test.cpp DEPS tarvel_folder_actions)
tarvel_test(tarvel_folder_refresh_test SOURCES tests/refresh_test.cpp
  DEPS tarvel_folder_refresh tarvel_folder_actions)
tarvel_test(tarvel_folder_names_test SOURCES tests/names_test.cpp
  DEPS tarvel_folder_actions tarvel_folder_refresh)
tarvel_test(tarvel_folder_random_sync_test SOURCES tests/random_sync_test.cpp
  DEPS tarvel_folder_actions tarvel_folder_refresh)
