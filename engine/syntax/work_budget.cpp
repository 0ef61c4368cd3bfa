#include "engine/syntax/work_budget.h"

#include <tree_sitter/api.h>

#include <cstdlib>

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

// The runtime's allocations, counted per thread: every parse runs on one
// thread, so the count's growth over a parse is what that parse allocated.
// A reallocation counts its new size (the bytes it may copy).
thread_local std::uint64_t t_allocated = 0;

// Failing like the runtime's own allocator, which its callers rely on.
void* checked(void* result, std::size_t size) {
  if (result == nullptr && size != 0) std::abort();
  return result;
}

void* counted_malloc(std::size_t size) {
  t_allocated += size;
  return checked(std::malloc(size), size);
}
void* counted_calloc(std::size_t count, std::size_t size) {
  t_allocated += count * size;
  return checked(std::calloc(count, size), count * size);
}
void* counted_realloc(void* buffer, std::size_t size) {
  t_allocated += size;
  return checked(std::realloc(buffer, size), size);
}

// Installed before main, before any parser or query exists; the functions
// use the C library's heap like the runtime's own defaults, so what was
// allocated either way may be freed either way.
const bool kCounting = [] {
  ts_set_allocator(&counted_malloc, &counted_calloc, &counted_realloc, &std::free);
  return true;
}();

std::uint64_t allowed(std::uint64_t kib, std::uint64_t per_kib, std::uint64_t floor) {
  return saturating_add(floor, saturating_mul(kib, per_kib));
}

}  // namespace

std::uint64_t WorkBudget::runtime_allocated() {
  (void)kCounting;
  return t_allocated;
}

void WorkBudget::begin(std::uint64_t source_bytes) {
  stop_ = Stop::None;
  parse_reports_ = 0;
  query_reports_ = 0;
  walk_steps_ = 0;
  parse_bytes_ = 0;
  parsing_ = false;
  const std::uint64_t kib = source_bytes / 1024 + (source_bytes % 1024 != 0 ? 1 : 0);
  parse_report_limit_ = allowed(kib, limits_.parse_reports_per_kib, limits_.parse_reports_floor);
  parse_bytes_limit_ = allowed(kib, limits_.parse_bytes_per_kib, limits_.parse_bytes_floor);
  walk_limit_ = allowed(kib, limits_.walk_per_kib, limits_.walk_floor);
  query_report_limit_ = allowed(kib, limits_.query_reports_per_kib, limits_.query_reports_floor);
}

void WorkBudget::parse_started() {
  parsing_ = true;
  parse_allocated_at_ = runtime_allocated();
}

void WorkBudget::parse_ended() {
  parse_bytes_ = parse_bytes();
  parsing_ = false;
}

std::uint64_t WorkBudget::parse_bytes() const {
  if (!parsing_) return parse_bytes_;
  return saturating_add(parse_bytes_, runtime_allocated() - parse_allocated_at_);
}

bool WorkBudget::cancelled() {
  if (stop_ == Stop::None && cancel_ != nullptr && cancel_->is_cancelled()) {
    stop_ = Stop::Cancelled;
  }
  return stop_ != Stop::None;
}

bool WorkBudget::parse_report() {
  ++parse_reports_;
  if (on_report_) on_report_();
  if (cancelled()) return false;
  if (parse_reports_ > parse_report_limit_ || parse_bytes() > parse_bytes_limit_) {
    stop_ = Stop::Spent;
    return false;
  }
  return true;
}

bool WorkBudget::query_report() {
  ++query_reports_;
  if (on_report_) on_report_();
  if (cancelled()) return false;
  if (query_reports_ > query_report_limit_) {
    stop_ = Stop::Spent;
    return false;
  }
  return true;
}

std::uint64_t WorkBudget::walk_left() const {
  return walk_limit_ > walk_steps_ ? walk_limit_ - walk_steps_ : 0;
}

bool WorkBudget::walk(std::uint64_t steps) {
  walk_steps_ = saturating_add(walk_steps_, steps);
  if (cancelled()) return false;
  if (walk_steps_ > walk_limit_) {
    stop_ = Stop::Spent;
    return false;
  }
  return true;
}

}  // namespace tarvel_core::syntax
