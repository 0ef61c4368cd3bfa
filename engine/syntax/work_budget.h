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
// - Parsing may also take `parse_time_per_kib` of the thread's processor
//   time per KiB the parses have got through, plus a floor. On some shapes
//   (a string among a million unclosed braces) error recovery makes every
//   operation cost in proportion to what came before, so counting
//   operations bounds nothing; measured against the parse's own progress,
//   such a parse stops soon after it leaves a linear pace, while its reports
//   are still close together. Processor time, not the wall clock, so a
//   loaded machine does not stop parses that merely wait for a core. The
//   allowance must leave room for slow but linear text; so that such a
//   parse does not run on to the end of it, a parse whose pace over the
//   last stretch of its time fell far below its pace before, and is slow in
//   itself, is stopped too.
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

// The limits of a WorkBudget (below).
struct WorkLimits {
  using Duration = std::chrono::steady_clock::duration;
  std::uint64_t parse_reports_per_kib;
  std::uint64_t parse_reports_floor;
  std::uint64_t time_per_parse_time;
  Duration time_floor;
  // Processor time of the parses; max() for no limit.
  Duration parse_time_per_kib = Duration::max();
  Duration parse_time_floor = Duration::max();
  // The pace of the parses over each `pace_window` of processor time, once
  // they got through `pace_after_bytes`: slower than `pace_ratio` times
  // their pace before and than `slow_per_kib` stops them. max() for none.
  Duration pace_window = Duration::max();
  std::uint64_t pace_ratio = 0;
  std::uint64_t pace_after_bytes = 0;
  Duration slow_per_kib = Duration::max();
};

class WorkBudget {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  using CancelToken = folder::progress::CancelToken;

  using Limits = WorkLimits;
  // Normal sources parse at 1 to 40 reports per KiB (the most for Markdown's
  // inline grammar over text that is not Markdown). Beyond a few dozen KiB
  // they spend at most about as long on the rest of the pass as on parsing;
  // smaller ones, whose layers of injected languages each cost a little to
  // set up, up to five times as long, which the floor covers. The first
  // parse in a process is several times slower than later ones (its memory
  // is new), which gives the first run more room.
  // Normal sources parse at well under 1 ms of processor time per KiB in an
  // optimised build (about 0.4 ms for C headers); a build without
  // optimisation, runtime included, parses 15 times slower, and error
  // recovery up to 100 times.
#if defined(__OPTIMIZE__)
  static constexpr std::int64_t kParseTimeScale = 1;
  static constexpr std::int64_t kParseFloorScale = 1;
#else
  static constexpr std::int64_t kParseTimeScale = 16;
  static constexpr std::int64_t kParseFloorScale = 4;
#endif
  static constexpr Limits kDefaultLimits{512,
                                         1024,
                                         4,
                                         std::chrono::milliseconds(100),
                                         std::chrono::milliseconds(8 * kParseTimeScale),
                                         std::chrono::milliseconds(250 * kParseFloorScale),
                                         std::chrono::milliseconds(50 * kParseFloorScale),
                                         32,
                                         64 * 1024,
                                         std::chrono::milliseconds(4 * kParseTimeScale)};
  // No limit; only the cancellation flag stops the pass.
  static constexpr Limits kNoLimits{UINT64_MAX, UINT64_MAX, UINT64_MAX, Clock::duration::max()};

  enum class Stop : std::uint8_t {
    None,
    Cancelled,  // the caller's flag was set
    Spent,      // the work grew out of proportion to the text
  };

  explicit WorkBudget(const CancelToken* cancel = nullptr, Limits limits = kDefaultLimits,
                      Now now = &Clock::now, Now cpu_now = &thread_cpu_now)
      : cancel_(cancel), limits_(limits), now_(std::move(now)), cpu_now_(std::move(cpu_now)) {}
  WorkBudget(const WorkBudget&) = delete;
  WorkBudget& operator=(const WorkBudget&) = delete;

  // The pass over a text of `source_bytes` starts now.
  void begin(std::uint64_t source_bytes);

  // One parse, of a text or of ranges from byte `first_byte` to `end_byte`:
  // reports between its start and its end count against the parse limit,
  // and its duration raises the time allowance. At its end byte a parse
  // finishes its tree, work that gets through no bytes, which the pace
  // check leaves to the time allowance.
  void parse_started(std::uint64_t first_byte = 0, std::uint64_t end_byte = UINT64_MAX);
  void parse_ended();
  // False when the pass must stop. `at_byte`: where the parse has got to.
  bool parse_report();
  bool parse_report(std::uint64_t at_byte);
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
  // The processor time the parses of the pass took, and the bytes they got
  // through.
  Clock::duration parse_cpu_time() const { return parse_cpu_; }
  std::uint64_t parsed_bytes() const { return parsed_bytes_; }

  // The calling thread's processor time, as a point of the steady clock's
  // type.
  static Clock::time_point thread_cpu_now();

 private:
  bool time_spent();
  bool parse_time_spent(std::uint64_t at_byte);
  bool pace_fell(Clock::duration spent, std::uint64_t bytes);
  bool cancelled();

  const CancelToken* cancel_;
  Limits limits_;
  Now now_;
  Now cpu_now_;
  Stop stop_ = Stop::None;
  std::uint64_t parse_report_limit_ = UINT64_MAX;
  std::uint64_t parse_reports_ = 0;
  std::uint64_t query_reports_ = 0;
  Clock::time_point started_{};
  Clock::time_point parse_started_{};
  Clock::time_point paused_{};
  Clock::duration parsing_{};    // total time of the parses so far
  Clock::duration uncharged_{};  // total time paused
  // Processor time and progress of the parses.
  Clock::time_point parse_cpu_started_{};
  Clock::duration parse_cpu_{};    // of the parses that ended
  std::uint64_t parse_first_byte_ = 0;
  std::uint64_t parse_end_byte_ = UINT64_MAX;
  std::uint64_t parse_reached_ = 0;  // furthest byte of the running parse
  std::uint64_t parsed_bytes_ = 0;   // got through by the parses that ended
  // Where the current stretch of the pace check began: processor time and
  // bytes of the parses so far.
  Clock::duration pace_spent_{};
  std::uint64_t pace_bytes_ = 0;
};

}  // namespace tarvel_core::syntax
