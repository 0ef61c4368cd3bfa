#include "engine/report/writer.h"

#include <charconv>
#include <utility>

namespace tarvel_core::report {

namespace {

// The entity of a special byte, or empty for a byte written as it is.
constexpr std::string_view entity_of(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return {};
  }
}

}  // namespace

Writer::Writer(Sink sink) : sink_(std::move(sink)) {}

void Writer::drain() {
  if (used_ == 0) return;
  if (!error_) {
    if (auto sent = sink_(std::string_view(buffer_.data(), used_)); !sent) {
      error_ = std::move(sent.error());
    }
  }
  used_ = 0;
}

void Writer::put_slow(std::string_view bytes) {
  if (error_) return;
  while (!bytes.empty()) {
    const std::size_t room = buffer_.size() - used_;
    const std::size_t n = bytes.size() < room ? bytes.size() : room;
    bytes.copy(buffer_.data() + used_, n);
    used_ += n;
    bytes.remove_prefix(n);
    if (used_ == buffer_.size()) drain();
    if (error_) return;
  }
}

Writer& Writer::operator<<(Escaped text) {
  std::string_view rest = text.text;
  std::size_t i = 0;
  // Whether the space at `i` of `rest` would collapse into the white space
  // before it or vanish at an end of the text.
  const auto collapses = [&](std::size_t i) {
    const std::size_t at = static_cast<std::size_t>(rest.data() - text.text.data()) + i;
    return at == 0 || at + 1 == text.text.size() || text.text[at - 1] == ' ';
  };
  while (i < rest.size()) {
    const std::string_view entity =
        text.keepSpaces && rest[i] == ' ' && collapses(i) ? "&nbsp;" : entity_of(rest[i]);
    if (entity.empty()) {
      ++i;
      continue;
    }
    *this << rest.substr(0, i) << entity;
    rest.remove_prefix(i + 1);
    i = 0;
  }
  return *this << rest;
}

Writer& Writer::operator<<(Decimal number) {
  char digits[20];
  const auto done = std::to_chars(digits, digits + sizeof digits, number.value);
  return *this << std::string_view(digits, static_cast<std::size_t>(done.ptr - digits));
}

Result<void> Writer::flush() {
  drain();
  return status();
}

Result<void> Writer::status() const {
  if (error_) return std::unexpected(*error_);
  return {};
}

}  // namespace tarvel_core::report
