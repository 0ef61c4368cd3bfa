/*
 * Recognises the null device by spelling alone and prepares names and messages for one-line
 * printing.
 */
#include "cli/paths.h"

#include <array>

#include "engine/shown_name.h"

namespace trv {

bool is_null_device(std::string_view path) {
  if (!path.starts_with('/')) return false;
  constexpr std::array<std::string_view, 2> kWanted = {"dev", "null"};
  std::size_t matched = 0;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") {
      // "/dev//null/" matches both names and passes, while "/dev/../dev/null" stops at ".."
      // because it is compared like an ordinary name; a third component fails too.
      if (matched == kWanted.size() || part != kWanted[matched]) return false;
      ++matched;
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return matched == kWanted.size();
}

std::string shown_name(std::string_view bytes) { return tarvel_core::shown_name(bytes); }

std::string one_line(std::string_view text) {
  return tarvel_core::shown_name(text, {.escapeLiterals = false});
}

}  // namespace trv
