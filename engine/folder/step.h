// The result of one plan item: what execution records against the item.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace tarvel_core::folder::actions {

struct StepResult {
  enum class Kind : std::uint8_t {
    done,                  // carried out; `bytes` of file contents copied
    skipped,               // the disk no longer matches the plan, or a dependency did not run
    failed,                // an error kept the item from being carried out
    needsPermanentDelete,  // the Trash is not available for it, and deleting was not allowed
    cancelled,             // a copy stopped because the cancel token was set
  };
  Kind kind = Kind::done;
  std::uint64_t bytes = 0;  // done only
  std::string message;      // skipped and failed only
  bool deleted = false;     // done only: removed for good, not moved to the Trash

  static StepResult done(std::uint64_t bytes = 0) { return {Kind::done, bytes, {}}; }
  static StepResult deleted_for_good() { return {Kind::done, 0, {}, true}; }
  static StepResult skipped(std::string message) { return {Kind::skipped, 0, std::move(message)}; }
  static StepResult failed(std::string message) { return {Kind::failed, 0, std::move(message)}; }
  static StepResult needs_permanent_delete() { return {Kind::needsPermanentDelete, 0, {}}; }
  static StepResult cancelled() { return {Kind::cancelled, 0, {}}; }

  friend bool operator==(const StepResult&, const StepResult&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const StepResult& r) {
  static constexpr const char* kNames[] = {"Done", "Skipped", "Failed", "NeedsPermanentDelete",
                                           "Cancelled"};
  os << kNames[static_cast<int>(r.kind)];
  if (r.kind == StepResult::Kind::done)
    os << "(" << r.bytes << (r.deleted ? ", deleted" : "") << ")";
  if (!r.message.empty()) os << "(\"" << r.message << "\")";
  return os;
}

}  // namespace tarvel_core::folder::actions
