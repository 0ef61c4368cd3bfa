// The syntax colouring of one editable text, kept usable while the text
// changes. Highlighting runs in the background and hands back packed data
// for the text version at which the job started; meanwhile the user goes on
// editing. The state numbers the text's versions, remembers the line edits
// made since the installed data was computed, refuses data that is out of
// date, and answers the runs of a line of the current text by mapping the
// line back through the pending edits to the data's numbering. Lines that an
// edit inserted, or replaced by a different number of lines, have no runs
// until newer data arrives; lines edited without a change of line count keep
// their old runs.
//
// The engine's buffers are kept as delivered and decoded one line at a time,
// so installing a result costs nothing per token. At most `kMaxEdits` edits
// are remembered, which bounds both the memory and the cost of mapping a
// line; data older than the oldest remembered edit can no longer be mapped
// and is dropped or refused.
//
// A line's runs are decoded once per installed data and then handed out
// shared: a pane paints a line many times, and a line of megabytes may have
// thousands of runs. The state keeps the decoded runs of the lines asked for
// (a bounded number) until other data is installed or dropped.
//
// Copy: a plain value (the buffers and decoded runs are shared, immutable
// storage).
// Thread-safety: none, not even for the const questions (they fill the
// cache of decoded runs); the owner keeps it on one thread and installs the
// results of background jobs there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine-interface/api/bytes.h"

namespace tarvel::models {

// One coloured run of a line, in UTF-16 code units from the line's start.
struct SyntaxToken {
  std::int64_t start = 0;
  std::int64_t length = 0;
  std::uint8_t kind = 0;  // style index 0 to 15

  friend constexpr bool operator==(const SyntaxToken&, const SyntaxToken&) = default;
};

// The runs of one line, in text order, shared and immutable: copies refer
// to the same runs, so a paint hands them on instead of copying them, and a
// cache of laid-out lines can tell the same runs by their address. Compares
// by content.
class SyntaxRuns {
 public:
  SyntaxRuns() = default;
  explicit SyntaxRuns(std::vector<SyntaxToken> runs) {
    if (!runs.empty()) runs_ = std::make_shared<const std::vector<SyntaxToken>>(std::move(runs));
  }
  SyntaxRuns(std::initializer_list<SyntaxToken> runs)
      : SyntaxRuns(std::vector<SyntaxToken>(runs)) {}

  std::size_t size() const noexcept { return runs_ ? runs_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  const SyntaxToken* begin() const noexcept { return runs_ ? runs_->data() : nullptr; }
  const SyntaxToken* end() const noexcept { return begin() + size(); }
  const SyntaxToken& operator[](std::size_t i) const noexcept { return (*runs_)[i]; }
  // Whether both are the same runs (copies of one), which makes them equal
  // without reading them; two without runs are the same.
  bool sameAs(const SyntaxRuns& other) const noexcept { return begin() == other.begin(); }

  friend bool operator==(const SyntaxRuns& a, const SyntaxRuns& b) noexcept {
    return a.sameAs(b) || std::ranges::equal(a, b);
  }
  friend bool operator==(const SyntaxRuns& a, const std::vector<SyntaxToken>& b) noexcept {
    return std::ranges::equal(a, b);
  }

 private:
  std::shared_ptr<const std::vector<SyntaxToken>> runs_;  // none: no runs
};

class SyntaxHighlightState {
 public:
  static constexpr std::size_t kMaxEdits = 4096;
  // Lines whose decoded runs are kept, and runs they may hold together;
  // more empty the cache.
  static constexpr std::size_t kDecodedLines = 2048;
  static constexpr std::size_t kDecodedRunBudget = 1 << 20;

  // The installed data, as the engine delivered it:
  // - lineStarts: u32 little-endian; entry L is the index in `tokens` of line
  //   L's first run and entry L + 1 ends them.
  // - tokens: 8-byte entries of two u32 little-endian words: start, then
  //   (length << 4) | kind.
  struct Snapshot {
    std::uint64_t version = 0;  // the text version the data belongs to
    api::Bytes lineStarts;
    api::Bytes tokens;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };

  // A noted line edit: `removed` lines from `start` replaced by `inserted`.
  struct Edit {
    std::uint64_t version = 0;  // the text version the edit produced
    std::int64_t start = 0;
    std::int64_t removed = 0;
    std::int64_t inserted = 0;
    friend constexpr bool operator==(const Edit&, const Edit&) = default;
  };

  SyntaxHighlightState() = default;

  // The text version the state follows: 0 at first, +1 per noted edit.
  std::uint64_t version() const noexcept { return version_; }
  // The lowest version whose data can still be installed.
  std::uint64_t floor() const noexcept { return floor_; }
  bool hasSnapshot() const noexcept { return snapshot_.has_value(); }
  const std::optional<Snapshot>& snapshot() const noexcept { return snapshot_; }
  // Oldest first.
  const std::deque<Edit>& edits() const noexcept { return edits_; }
  // Data exists for exactly the current version.
  bool isCurrent() const noexcept { return snapshot_ && snapshot_->version == version_; }

  // After the text changed: `removed` old lines from `start` replaced by
  // `inserted` new ones.
  void noteEdit(std::int64_t start, std::int64_t removed, std::int64_t inserted);
  // Offers the result of a job started at text version `version`. Refused
  // when it is newer than the text (a job from before a reset), older than
  // the floor, or older than the installed data. Returns whether it was
  // installed.
  bool install(std::uint64_t version, api::Bytes lineStarts, api::Bytes tokens);
  // The runs of a line of the current text; empty without data for it.
  // Asked again while the same data is installed, a line gets the same runs
  // (`SyntaxRuns::sameAs`) unless the cache was emptied meanwhile.
  SyntaxRuns tokens(std::int64_t line) const;
  // Drops the data and the pending edits; data of the current version is
  // still accepted, of any earlier one refused.
  void invalidate() noexcept;
  // Back to the initial state, for a text replaced as a whole.
  void reset() noexcept { *this = SyntaxHighlightState(); }

 private:
  std::uint64_t version_ = 0;
  std::optional<Snapshot> snapshot_;
  // Runs decoded from `snapshot_`, by its line numbering.
  mutable std::unordered_map<std::int64_t, SyntaxRuns> decoded_;
  mutable std::size_t decodedRuns_ = 0;  // in `decoded_`
  std::deque<Edit> edits_;
  std::uint64_t floor_ = 0;
};

}  // namespace tarvel::models
