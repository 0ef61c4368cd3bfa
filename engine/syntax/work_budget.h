// The work one highlighting pass may do, in proportion to its text, and
// whether its caller still wants the result.
//
// The tree-sitter runtime reports progress about once per hundred parse
// operations and once per hundred query steps; at each report the pass asks
// its budget whether to go on. Two limits:
//
// - Parsing, over all layers of the pass (injected languages parse parts of
//   the text again), may take `parse_reports_per_kib` reports per KiB of the
//   text, plus a floor. The runtime counts operations, so this limit is
//   deterministic; an operation costs a bounded amount of time.
// - The rest of the pass (queries, and turning their captures into tokens)
//   may take `time_per_parse_time` times as long as its parses took, plus a
//   floor. Query steps are not of equal cost: over the deep chain
//   of hidden nodes that error recovery builds for unclosed brackets, every
//   step walks that chain, so a query over 100,000 open brackets takes
//   quadratic time. Measuring against the parse of the same text, on the same
//   machine at the same load, keeps the limit in proportion to the text
//   without a fixed speed (a build with sanitizers is slower at both).
//   Time spent building the configuration of an injected language is not
//   charged.
//
// A spent budget or a set cancellation flag stops the pass, which then gives
// no result at all. One budget serves one pass, on one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "engine/folder/progress.h"

namespace tarvel_core::syntax {

class WorkBudget {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  using CancelToken = folder::progress::CancelToken;

  struct Limits {
    std::uint64_t parse_reports_per_kib;
    std::uint64_t parse_reports_floor;
    std::uint64_t time_per_parse_time;
    Clock::duration time_floor;
  };
  // Normal sources parse at 1 to 40 reports per KiB (the most for Markdown's
  // inline grammar over text that is not Markdown). Beyond a few dozen KiB
  // they spend at most about as long on the rest of the pass as on parsing;
  // smaller ones, whose layers of injected languages each cost a little to
  // set up, up to five times as long, which the floor covers. The first
  // parse in a process is several times slower than later ones (its memory
  // is new), which gives the first run more room.
  static constexpr Limits kDefaultLimits{512, 1024, 4, std::chrono::milliseconds(100)};
  // No limit; only the cancellation flag stops the pass.
  static constexpr Limits kNoLimits{UINT64_MAX, UINT64_MAX, UINT64_MAX, Clock::duration::max()};

  enum class Stop : std::uint8_t {
    None,
    Cancelled,  // the caller's flag was set
    Spent,      // the work grew out of proportion to the text
  };

  explicit WorkBudget(const CancelToken* cancel = nullptr, Limits limits = kDefaultLimits,
                      Now now = &Clock::now)
      : cancel_(cancel), limits_(limits), now_(std::move(now)) {}
  WorkBudget(const WorkBudget&) = delete;
  WorkBudget& operator=(const WorkBudget&) = delete;

  // The pass over a text of `source_bytes` starts now.
  void begin(std::uint64_t source_bytes);

  // One parse: reports between its start and its end count against the
  // parse limit, and its duration raises the time allowance.
  void parse_started();
  void parse_ended();
  // False when the pass must stop.
  bool parse_report();
  bool query_report();

  // Time between these two is not charged to the pass.
  void pause();
  void resume();

  // Why the pass was stopped; None while it may go on.
  Stop stop() const { return stop_; }
  std::uint64_t parse_reports() const { return parse_reports_; }
  std::uint64_t query_reports() const { return query_reports_; }
  // The time the parses of the pass took, and the time the rest of the pass
  // has taken so far.
  Clock::duration parse_time() const { return parsing_; }
  Clock::duration charged_time() { return now_() - started_ - uncharged_ - parsing_; }

 private:
  bool time_spent();
  bool cancelled();

  const CancelToken* cancel_;
  Limits limits_;
  Now now_;
  Stop stop_ = Stop::None;
  std::uint64_t parse_report_limit_ = UINT64_MAX;
  std::uint64_t parse_reports_ = 0;
  std::uint64_t query_reports_ = 0;
  Clock::time_point started_{};
  Clock::time_point parse_started_{};
  Clock::time_point paused_{};
  Clock::duration parsing_{};    // total time of the parses so far
  Clock::duration uncharged_{};  // total time paused
};

}  // namespace tarvel_core::syntax
