#include "opener.h"

#include <gio/gio.h>
#include <unistd.h>

namespace tarvel::extension {

bool openCompareLink(const std::string& link, const std::string& folder) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(link.c_str(), nullptr, &error)) return true;
  g_clear_error(&error);
  // No handler took it: start the application with the link.
  std::string program = "TarvelCompare";
  if (!folder.empty()) {
    const std::string beside = folder + "/TarvelCompare";
    if (::access(beside.c_str(), X_OK) == 0) program = beside;
  }
  gchar* argv[] = {const_cast<gchar*>(program.c_str()), const_cast<gchar*>(link.c_str()), nullptr};
  const gboolean started =
      g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error);
  g_clear_error(&error);
  return started != FALSE;
}

}  // namespace tarvel::extension
