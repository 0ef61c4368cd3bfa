/*
 * Sorts the folder engine's item messages into issue kinds and keeps two process-wide Trash
 * settings together with the trasher that obeys them. A message is cut into head and detail, and
 * the head is looked up in a fixed table. The setters store into locked settings,
 * `trash_overrides` copies both out, and an `FfiTrasher` built from that copy is unaffected by
 * later changes. For each path the trasher tries the pattern first and hands the path to the
 * system trasher only when the pattern does not apply.
 */
#include "engine-interface/api/folder_sync.h"

#include <mutex>
#include <string_view>
#include <utility>

#include "engine-interface/api/internal/call.h"
#include "engine-interface/api/internal/folder_sync.h"
#include "engine/error.h"

namespace tarvel::api {

namespace actions = tarvel_core::folder::actions;

namespace {

// A row of the lookup table. Heads are compared whole, so the order of rows does not matter while
// no head appears twice.
struct Head {
  std::string_view head;
  IssueKind kind;
};

// The heads of the folder engine's item messages and what each means.
constexpr Head kHeads[] = {
    {"source changed since the preview", IssueKind::sourceChanged},
    {"source changed during the copy", IssueKind::sourceChanged},
    {"target changed since the preview", IssueKind::targetChanged},
    {"target already exists", IssueKind::targetExists},
    {"depends on a step that did not run", IssueKind::dependencyNotRun},
    {"the parent folder does not exist", IssueKind::noParent},
    {"the target is inside the source folder", IssueKind::insideSource},
    {"the target link points into the source folder", IssueKind::insideSource},
    {"the target is the source file", IssueKind::insideSource},
    {"the target link points outside the target folder", IssueKind::outsideTarget},
    {"the Trash is not available here", IssueKind::trashUnavailable},
    {"not deleted", IssueKind::notDeleted},
    {"cannot copy", IssueKind::copyFailed},
    {"cannot replace the target", IssueKind::copyFailed},
    {"cannot create the link", IssueKind::copyFailed},
    {"cannot copy a folder as a file", IssueKind::copyFailed},
    {"cannot create the folder", IssueKind::mkdirFailed},
    {"cannot move to the Trash", IssueKind::trashFailed},
    {"cannot delete", IssueKind::deleteFailed},
    {"cannot rename", IssueKind::renameFailed},
    {"invalid name", IssueKind::renameFailed},
    {"cannot change the time", IssueKind::touchFailed},
    {"cannot read the source", IssueKind::readFailed},
    {"cannot read the target", IssueKind::readFailed},
    {"cannot read the source link", IssueKind::readFailed},
    {"cannot read the source folder", IssueKind::readFailed},
    {"cannot read the folder", IssueKind::readFailed},
    {"cannot resolve the target", IssueKind::readFailed},
    {"cannot resolve the target link", IssueKind::readFailed},
    {"target is read-only", IssueKind::targetReadOnly},
};

// One process-wide setting behind its own lock.
class Setting {
 public:
  void set(const std::optional<std::string>& value) {
    std::optional<std::string> next;
    // An empty text is stored as no value, so readers only have to test for presence. The copy is
    // made before locking, which leaves just a move under the lock.
    if (value && !value->empty()) next = *value;
    std::lock_guard lock(mutex_);
    value_ = std::move(next);
  }
  std::optional<std::string> get() {
    std::lock_guard lock(mutex_);
    // Returns a copy, because a reference would be read after the lock is released.
    return value_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> value_;  // guarded by mutex_
};

Setting& trash_dir() {
  // A function-local static is built on the first call, and the language makes that safe across
  // threads.
  static Setting setting;
  return setting;
}

Setting& trash_unsupported() {
  static Setting setting;
  return setting;
}

}  // namespace

ActionIssue actionIssue(std::uint32_t id, const std::string& relPath, const std::string& message) {
  return internal::guarded("actionIssue", [&] {
    ActionIssue issue{id, relPath, message, IssueKind::other, std::nullopt};
    const std::size_t colon = message.find(": ");
    // The head is a view into `message`. Calling `substr` on the string itself would make a
    // temporary and leave the view dangling.
    const std::string_view head = colon == std::string::npos
                                      ? std::string_view(message)
                                      : std::string_view(message).substr(0, colon);
    for (const Head& h : kHeads) {
      // Equality, not a prefix test: "cannot read the source" is also the beginning of "cannot
      // read the source link".
      if (h.head != head) continue;
      issue.kind = h.kind;
      // "cannot copy: disk full: /x" gives the detail "disk full: /x", as only the first separator
      // counts. "cannot copy: " gives an empty detail, while "cannot copy" gives none.
      if (colon != std::string::npos) issue.detail = message.substr(colon + 2);
      break;
    }
    return issue;
  });
}

void setTestTrashDir(const std::optional<std::string>& path) {
  internal::guarded("setTestTrashDir", [&] { trash_dir().set(path); });
}

void setTestTrashUnsupported(const std::optional<std::string>& pattern) {
  internal::guarded("setTestTrashUnsupported", [&] { trash_unsupported().set(pattern); });
}

namespace internal {

bool wildcard_match(std::string_view pattern, std::string_view text) noexcept {
  // Greedy with one resumption point: on a mismatch the last "*" takes one
  // byte more. Earlier stars never need to be revisited, because the last
  // one can absorb whatever they would have.
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = kNone;
  std::size_t resume = 0;
  while (t < text.size()) {
    // The star is tested before the literal match; otherwise a "*" in the text would use up the
    // pattern's star as an ordinary byte.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != kNone) {
      // With "*ab" against "aab", "b" fails at index 1, so the star takes the first "a" and
      // matching restarts at index 1 and succeeds.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Leftover stars match nothing, but any other leftover means the text was too short: "a?" does
  // not match "a".
  return p == pattern.size();
}

TrashOverrides trash_overrides() { return {trash_dir().get(), trash_unsupported().get()}; }

FfiTrasher::FfiTrasher(TrashOverrides overrides)
    : unsupported_(std::move(overrides.unsupported)), system_(std::move(overrides.dir)) {}

actions::TrashOutcome FfiTrasher::trash(const std::string& path) {
  // Lossy conversion changes only invalid UTF-8, so equality serves as the validity test. Without
  // a pattern the conversion is not run.
  if (unsupported_ && tarvel_core::to_utf8_lossy(path) == path &&
      wildcard_match(*unsupported_, path)) {
    return actions::TrashOutcome::unsupported(std::string(kSimulatedUnsupported));
  }
  return system_.trash(path);
}

}  // namespace internal
}  // namespace tarvel::api
