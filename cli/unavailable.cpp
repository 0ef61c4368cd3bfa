// This build of the tool carries the text and merge reports only. The other
// roads refuse plainly, with exit code 2, rather than pretend to have
// compared anything.
#include "cli/reports.h"

namespace trv {

namespace {

Outcome unavailable(std::string_view what) {
  return std::unexpected(std::string(what) + " is not available in this build");
}

}  // namespace

Outcome gui::hand_off(const Cli&) {
  return unavailable("handing a comparison to Tarvel Compare (run without --report)");
}

Outcome table_report::run(const Cli&, const Choices&, int) {
  return unavailable("the table report (--table)");
}

Outcome image_report::report(const std::string&, const std::string&, std::uint8_t, int) {
  return unavailable("the image report (--image)");
}

Outcome hex_report::report(const std::string&, const std::string&, bool, int) {
  return unavailable("the byte report (--hex)");
}

Outcome folder_report::report(const Cli&, int) { return unavailable("the folder report"); }

}  // namespace trv
