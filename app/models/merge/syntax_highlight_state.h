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
// Copy: a plain value (the buffers are shared, immutable storage).
// Thread-safety: none; the owner keeps it on one thread and installs the
// results of background jobs there.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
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

class SyntaxHighlightState {
 public:
  static constexpr std::size_t kMaxEdits = 4096;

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
  std::vector<SyntaxToken> tokens(std::int64_t line) const;
  // Drops the data and the pending edits; data of the current version is
  // still accepted, of any earlier one refused.
  void invalidate() noexcept;
  // Back to the initial state, for a text replaced as a whole.
  void reset() noexcept { *this = SyntaxHighlightState(); }

 private:
  std::uint64_t version_ = 0;
  std::optional<Snapshot> snapshot_;
  std::deque<Edit> edits_;
  std::uint64_t floor_ = 0;
};

}  // namespace tarvel::models
