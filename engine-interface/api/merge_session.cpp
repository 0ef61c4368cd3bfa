/*
 * Keeps three immutable key lists and merges them on request. `load` builds a new list from a file
 * and swaps it into the slot of its input; `merge` takes a share of each list and computes on
 * those without holding a lock. Both go through `session_call`, which keeps the session alive
 * while the body runs. A fresh session can be merged before anything is loaded, since every slot
 * starts with a list.
 */
#include "engine-interface/api/merge_session.h"

#include <array>
#include <chrono>
#include <mutex>

#include "engine-interface/api/internal/call.h"
#include "engine-interface/api/internal/load.h"
#include "engine/text/merge.h"

namespace tarvel::api {

namespace merge_core = tarvel_core::text::merge;
using KeyListPtr = std::shared_ptr<const merge_core::KeyList>;

namespace {

KeyListPtr empty_input() {
  // One empty last line without a line ending.
  return std::make_shared<const merge_core::KeyList>(merge_core::KeyList::from_lines({}, false));
}

}  // namespace

struct MergeSession::Impl {
  struct Input {
    std::mutex lock;  // guards `keys`
    KeyListPtr keys = empty_input();
  };
  // Indexed by the number of the `MergeInput` case, so this order must match that enumeration.
  // `merge` relies on it too, with the literal indexes 0, 1 and 2.
  std::array<Input, 3> inputs;  // left, base, right

  // Only the pointer is copied under the lock. The list behind it is const, so the caller can read
  // it after the lock is released.
  KeyListPtr copy(std::size_t i) {
    std::lock_guard lock(inputs[i].lock);
    return inputs[i].keys;
  }
};

namespace {

template <class F>
decltype(auto) session_call(MergeSession& session, const char* operation, F&& body) {
  // Without this share, another thread could release the last holder in mid-call and destroy
  // `impl_` under the body. `shared_from_this` needs a session already owned by a `shared_ptr`,
  // which `create` provides.
  const std::shared_ptr<MergeSession> hold = session.shared_from_this();
  return internal::guarded(operation, std::forward<F>(body));
}

}  // namespace

MergeSession::MergeSession() : impl_(std::make_unique<Impl>()) {}
MergeSession::~MergeSession() = default;

std::shared_ptr<MergeSession> MergeSession::create() {
  return internal::guarded("MergeSession.init",
                           [] { return std::shared_ptr<MergeSession>(new MergeSession()); });
}

Result<LoadedText> MergeSession::load(MergeInput input, const std::string& path,
                                      const std::optional<std::string>& forcedEncoding) {
  constexpr const char* op = "MergeSession.load";
  return session_call(*this, op, [&]() -> Result<LoadedText> {
    // `input` becomes an array index below, so a value outside 0 to 2 must not get past this
    // point.
    internal::require_case(op, "input", "MergeInput", input);
    auto file = internal::load_for_session(path, forcedEncoding);
    // Returning before the slot is touched is what leaves the old list in place on a loader error.
    if (!file) return std::unexpected(std::move(file.error()));
    // The ending of the last line speaks for the whole file here; `back()` requires at least one
    // entry in `eols`.
    const bool terminated = file->eols.back() != tarvel_core::text::Eol::None;
    // An empty input merges as no lines, as the engine reads it: its stand-in
    // empty line would be a line of every conflict it meets.
    auto keys = std::make_shared<const merge_core::KeyList>(
        file->noLines ? merge_core::KeyList::from_keys({})
                      : merge_core::KeyList::from_lines(file->lines, terminated,
                                                        file->lossy.get()));
    Impl::Input& slot = impl_->inputs[static_cast<std::size_t>(input)];
    {
      std::lock_guard lock(slot.lock);
      // A merge that has already copied the old pointer carries on with the old list, which lives
      // until its last holder lets go.
      slot.keys = std::move(keys);
    }
    return std::move(file->loaded);
  });
}

MergeResult MergeSession::merge() {
  return session_call(*this, "MergeSession.merge", [&] {
    const auto start = std::chrono::steady_clock::now();
    // The locks are taken one after another, so a load that finishes between two copies is seen by
    // the later copy only.
    const KeyListPtr left = impl_->copy(0);
    const KeyListPtr base = impl_->copy(1);
    const KeyListPtr right = impl_->copy(2);
    const merge_core::MergeResult core = merge_core::merge(*left, *base, *right);
    MergeResult result;
    result.regions.reserve(core.regions.size());
    for (const merge_core::MergeRegion& r : core.regions) {
      // The cast carries the case number over unchanged, so both region enumerations must list
      // their cases in the same order.
      result.regions.push_back(MergeRegion{static_cast<RegionKind>(r.kind), r.baseStart, r.baseLen,
                                           r.leftStart, r.leftLen, r.rightStart, r.rightLen});
    }
    result.conflicts = core.conflicts;
    result.leftChanges = core.leftChanges;
    result.rightChanges = core.rightChanges;
    result.bothSame = core.bothSame;
    result.mergeMicros = internal::micros_since(start);
    return result;
  });
}

}  // namespace tarvel::api
