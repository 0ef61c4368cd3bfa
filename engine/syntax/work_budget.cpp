#include "engine/syntax/work_budget.h"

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
  const std::uint64_t kib = source_bytes / 1024 + (source_bytes % 1024 != 0 ? 1 : 0);
  parse_report_limit_ = saturating_add(limits_.parse_reports_floor,
                                       saturating_mul(kib, limits_.parse_reports_per_kib));
  started_ = now_();
}

void WorkBudget::parse_started() { parse_started_ = now_(); }

void WorkBudget::parse_ended() { parsing_ += now_() - parse_started_; }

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
