// The work one highlighting pass may do, in proportion to its text, and
// whether its caller still wants the result.
//
// Every limit counts work the tree-sitter runtime does, never time: the
// same text gets the same answer however busy the machine is (preemption,
// page faults and a core shared with other work change the time a pass
// takes, not what it does). Three measures, each summed over all layers of
// the pass (injected languages parse and query parts of the text again) and
// allowed in proportion to the text, plus a floor:
//
// - Parse operations. The runtime reports progress about once per hundred
//   of them; `parse_reports_per_kib` reports per KiB of the text.
// - Bytes the runtime allocates while it parses. On some shapes (a string
//   among a million unclosed braces) error recovery makes every operation
//   build a node over everything skipped before it, so the operations stay
//   few while their work grows with the square of the text; the nodes they
//   build grow alike, and so do the bytes allocated for them.
// - The walk of the queries over each parsed tree, counted on the tree
//   before the queries run: a query cursor, on every node it enters, walks
//   up the chain of hidden nodes above it to the nearest visible one, and
//   looks through the node's later siblings for a named one. Under the
//   error node that recovery from unclosed brackets builds, every bracket
//   looks through all the brackets after it, so that walk grows with the
//   square of the depth while the query's own steps grow with the depth.
//   The query's steps (reported about once per hundred) are counted too.
//
// A spent budget or a set cancellation flag stops the pass, which then gives
// no result at all. One budget serves one pass, on one thread.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/folder/progress.h"

namespace tarvel_core::syntax {

// The limits of a WorkBudget (below): each measure may take `per_kib` per
// KiB of the text (the last KiB begun counts whole) plus `floor`.
struct WorkLimits {
  std::uint64_t parse_reports_per_kib;
  std::uint64_t parse_reports_floor;
  std::uint64_t parse_bytes_per_kib = UINT64_MAX;
  std::uint64_t parse_bytes_floor = UINT64_MAX;
  std::uint64_t walk_per_kib = UINT64_MAX;
  std::uint64_t walk_floor = UINT64_MAX;
  std::uint64_t query_reports_per_kib = UINT64_MAX;
  std::uint64_t query_reports_floor = UINT64_MAX;
};

class WorkBudget {
 public:
  using CancelToken = folder::progress::CancelToken;
  using Limits = WorkLimits;

  // Real sources parse at 1 to 60 reports per KiB, allocate 5 to 300 KiB
  // while parsing a KiB of text, walk 100 to 16,000 steps and query 1 to 20
  // reports per KiB (the most for Markdown, whose inline layers are many).
  // The limits leave room of ten times and more; the floors cover small
  // texts, whose layers each cost a little to set up.
  static constexpr Limits kDefaultLimits{512,       1024,      4u << 20, 64u << 20,
                                         256'000,   4'000'000, 512,      1024};
  // No limit; only the cancellation flag stops the pass.
  static constexpr Limits kNoLimits{UINT64_MAX, UINT64_MAX};

  enum class Stop : std::uint8_t {
    None,
    Cancelled,  // the caller's flag was set
    Spent,      // the work grew out of proportion to the text
  };

  explicit WorkBudget(const CancelToken* cancel = nullptr, Limits limits = kDefaultLimits)
      : cancel_(cancel), limits_(limits) {}
  WorkBudget(const WorkBudget&) = delete;
  WorkBudget& operator=(const WorkBudget&) = delete;

  // The pass over a text of `source_bytes` starts now.
  void begin(std::uint64_t source_bytes);

  // One parse: the bytes the runtime allocates on this thread between its
  // start and its end count against the allocation limit.
  void parse_started();
  void parse_ended();
  // False when the pass must stop.
  bool parse_report();
  bool query_report();
  // Whether the caller's flag is set (the pass stops then); for loops of
  // the pass's own that run between the runtime's reports.
  bool cancelled();
  const CancelToken* cancel() const { return cancel_; }

  // The walk a tree's queries will take may still be this long.
  std::uint64_t walk_left() const;
  // Counts a tree's walk; false (and spent) when it goes over the limit.
  bool walk(std::uint64_t steps);

  // Called at each of the runtime's reports, before the budget looks at
  // them (tests set the cancellation flag from it at a chosen report).
  void on_report(std::function<void()> hook) { on_report_ = std::move(hook); }

  // Why the pass was stopped; None while it may go on.
  Stop stop() const { return stop_; }
  std::uint64_t parse_reports() const { return parse_reports_; }
  std::uint64_t query_reports() const { return query_reports_; }
  // Bytes the parses of the pass allocated so far (the running one's too).
  std::uint64_t parse_bytes() const;
  std::uint64_t walk_steps() const { return walk_steps_; }

  // Bytes the tree-sitter runtime has allocated on the calling thread since
  // it started; only differences of it mean anything.
  static std::uint64_t runtime_allocated();

 private:
  const CancelToken* cancel_;
  Limits limits_;
  std::function<void()> on_report_;
  Stop stop_ = Stop::None;
  std::uint64_t parse_report_limit_ = UINT64_MAX;
  std::uint64_t parse_bytes_limit_ = UINT64_MAX;
  std::uint64_t walk_limit_ = UINT64_MAX;
  std::uint64_t query_report_limit_ = UINT64_MAX;
  std::uint64_t parse_reports_ = 0;
  std::uint64_t query_reports_ = 0;
  std::uint64_t walk_steps_ = 0;
  std::uint64_t parse_bytes_ = 0;  // of the parses that ended
  bool parsing_ = false;
  std::uint64_t parse_allocated_at_ = 0;  // the thread's count at the parse's start
};

}  // namespace tarvel_core::syntax
