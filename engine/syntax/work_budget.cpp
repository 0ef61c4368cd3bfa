#include "engine/syntax/work_budget.h"

#include <ctime>

namespace tarvel_core::syntax {

namespace {

// a + b, or UINT64_MAX when that does not fit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// a * b, or UINT64_MAX when that does not fit.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

}  // namespace

void WorkBudget::begin(std::uint64_t source_bytes) {
  stop_ = Stop::None;
  parse_reports_ = 0;
  query_reports_ = 0;
  parsing_ = {};
  uncharged_ = {};
  parse_cpu_ = {};
  parsed_bytes_ = 0;
  pace_spent_ = {};
  pace_bytes_ = 0;
  const std::uint64_t kib = source_bytes / 1024 + (source_bytes % 1024 != 0 ? 1 : 0);
  parse_report_limit_ = saturating_add(limits_.parse_reports_floor,
                                       saturating_mul(kib, limits_.parse_reports_per_kib));
  started_ = now_();
}

void WorkBudget::parse_started(std::uint64_t first_byte, std::uint64_t end_byte) {
  parse_started_ = now_();
  parse_first_byte_ = first_byte;
  parse_end_byte_ = end_byte;
  parse_reached_ = first_byte;
  if (limits_.parse_time_floor != Clock::duration::max()) parse_cpu_started_ = cpu_now_();
}

void WorkBudget::parse_ended() {
  parsing_ += now_() - parse_started_;
  parsed_bytes_ += parse_reached_ - parse_first_byte_;
  if (limits_.parse_time_floor != Clock::duration::max()) {
    parse_cpu_ += cpu_now_() - parse_cpu_started_;
  }
}

WorkBudget::Clock::time_point WorkBudget::thread_cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

bool WorkBudget::cancelled() {
  if (cancel_ != nullptr && cancel_->is_cancelled()) stop_ = Stop::Cancelled;
  return stop_ != Stop::None;
}

bool WorkBudget::parse_report() {
  ++parse_reports_;
  if (cancelled()) return false;
  if (parse_reports_ > parse_report_limit_) {
    stop_ = Stop::Spent;
    return false;
  }
  return true;
}

bool WorkBudget::parse_report(std::uint64_t at_byte) {
  if (!parse_report()) return false;
  if (at_byte > parse_reached_) parse_reached_ = at_byte;
  if (parse_time_spent(parse_reached_)) {
    stop_ = Stop::Spent;
    return false;
  }
  return true;
}

bool WorkBudget::parse_time_spent(std::uint64_t at_byte) {
  if (limits_.parse_time_floor == Clock::duration::max()) return false;
  using Rep = std::uint64_t;
  const std::uint64_t bytes = parsed_bytes_ + (at_byte - parse_first_byte_);
  const std::uint64_t kib = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
  const Rep allowed =
      saturating_add(static_cast<Rep>(limits_.parse_time_floor.count()),
                     saturating_mul(kib, static_cast<Rep>(limits_.parse_time_per_kib.count())));
  const auto spent = parse_cpu_ + (cpu_now_() - parse_cpu_started_);
  if (spent.count() > 0 && static_cast<Rep>(spent.count()) > allowed) return true;
  return at_byte < parse_end_byte_ && pace_fell(spent, bytes);
}

bool WorkBudget::pace_fell(Clock::duration spent, std::uint64_t bytes) {
  if (limits_.pace_window == Clock::duration::max() || spent - pace_spent_ < limits_.pace_window) {
    return false;
  }
  using Rep = std::uint64_t;
  // The stretch's time per byte against the time per byte before it, and
  // against the slow pace, multiplied out.
  const Rep stretch = static_cast<Rep>((spent - pace_spent_).count());
  const Rep before = static_cast<Rep>(pace_spent_.count());
  const std::uint64_t stretch_bytes = bytes - pace_bytes_;
  const bool fell =
      pace_bytes_ >= limits_.pace_after_bytes && before > 0 &&
      saturating_mul(stretch, pace_bytes_) >
          saturating_mul(saturating_mul(limits_.pace_ratio, before), stretch_bytes) &&
      saturating_mul(stretch, 1024) >
          saturating_mul(static_cast<Rep>(limits_.slow_per_kib.count()), stretch_bytes);
  pace_spent_ = spent;
  pace_bytes_ = bytes;
  return fell;
}

bool WorkBudget::query_report() {
  ++query_reports_;
  if (cancelled()) return false;
  if (time_spent()) {
    stop_ = Stop::Spent;
    return false;
  }
  return true;
}

bool WorkBudget::time_spent() {
  if (limits_.time_floor == Clock::duration::max()) return false;
  using Rep = std::uint64_t;
  const Rep floor = static_cast<Rep>(limits_.time_floor.count());
  const Rep parsing = static_cast<Rep>(parsing_.count());
  const Rep allowed = saturating_add(floor, saturating_mul(parsing, limits_.time_per_parse_time));
  const auto charged = charged_time();
  return charged.count() > 0 && static_cast<Rep>(charged.count()) > allowed;
}

void WorkBudget::pause() { paused_ = now_(); }

void WorkBudget::resume() { uncharged_ += now_() - paused_; }

}  // namespace tarvel_core::syntax
