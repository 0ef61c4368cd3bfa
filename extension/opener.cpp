/*
 * Tries the desktop's link handler, then a direct spawn, and reports only that a launch began, not
 * how the comparison ended; a pair without a link goes straight to the spawn.
 */
#include "opener.h"

#include <gio/gio.h>
#include <unistd.h>

#include <vector>

namespace tarvel::extension {

namespace {

bool startApplication(const std::vector<std::string>& arguments, const std::string& folder) {
  std::string program = "TarvelCompare";
  if (!folder.empty()) {
    const std::string beside = folder + "/TarvelCompare";
    if (::access(beside.c_str(), X_OK) == 0) program = beside;
  }
  // These entries borrow the buffers of program and arguments, so program must have its final
  // value by now and both must outlive the spawn.
  std::vector<gchar*> argv{const_cast<gchar*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<gchar*>(argument.c_str()));
  argv.push_back(nullptr);
  GError* error = nullptr;
  // The search flag matters only for the bare name, since a program containing a slash runs as
  // that path. GLib reaps the child itself, so no pid is kept.
  const gboolean started = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                         nullptr, nullptr, &error);
  g_clear_error(&error);
  return started != FALSE;
}

}  // namespace

bool openCompareLink(const std::string& link, const std::string& folder) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(link.c_str(), nullptr, &error)) return true;
  g_clear_error(&error);
  // No handler took it: start the application with the link.
  return startApplication({link}, folder);
}

bool openComparison(const std::optional<std::string>& link, const shell::ComparePaths& pair,
                    const std::string& folder) {
  if (link) return openCompareLink(*link, folder);
  return startApplication({pair.left.path, pair.right.path}, folder);
}

}  // namespace tarvel::extension
