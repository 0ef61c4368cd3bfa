// The trash adapter that executions hand to the folder engine, and the
// matcher of the unsupported-item pattern.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/folder/trash.h"

namespace tarvel::api::internal {

// Whether `text` matches `pattern` as a whole, byte by byte: "*" matches any
// run of bytes (none and "/" included), "?" any one byte, every other byte
// itself (letter case counts). Linear in the text for each star, so no
// pattern can make it take exponential time.
bool wildcard_match(std::string_view pattern, std::string_view text) noexcept;

// The two test overrides as one execution sees them: copied once, when the
// execution starts.
struct TrashOverrides {
  std::optional<std::string> dir;
  std::optional<std::string> unsupported;
};
TrashOverrides trash_overrides();

// The message of an item refused through the unsupported pattern.
inline constexpr std::string_view kSimulatedUnsupported = "simulated by set_test_trash_unsupported";

// Refuses an item whose path matches the unsupported pattern; passes every
// other item to the system back-end, redirected into the override folder
// when one is set.
class FfiTrasher final : public tarvel_core::folder::actions::Trasher {
 public:
  explicit FfiTrasher(TrashOverrides overrides);
  tarvel_core::folder::actions::TrashOutcome trash(const std::string& path) override;

 private:
  std::optional<std::string> unsupported_;
  tarvel_core::folder::actions::SystemTrasher system_;
};

}  // namespace tarvel::api::internal
