#include "engine/linediff/src/indent.h"

#include <algorithm>

namespace linediff {

namespace {
constexpr std::uint8_t kUnknown = 254;  // not measured yet (never a real result)
}

std::uint8_t IndentHeuristic::indent_of(Token t) {
  if (t >= cache_.size()) cache_.resize(std::size_t{t} + 1, kUnknown);
  std::uint8_t& v = cache_[t];
  if (v == kUnknown) v = detail::line_indent(text_of_(t));
  return v;
}

}  // namespace linediff

namespace linediff::detail {

std::uint8_t line_indent(std::string_view text) {
  std::uint32_t indent = 0;
  for (const char c : text) {
    if (c == ' ') {
      indent += 1;
    } else if (c == '\t') {
      indent = indent / 8 * 8 + 8;
    } else if (c == '\n' || c == '\f' || c == '\r') {
      continue;
    } else {
      return static_cast<std::uint8_t>(indent);
    }
    if (indent >= kMaxIndent) return kMaxIndent;
  }
  return kBlank;
}

Indents Indents::at_token(std::span<const Token> tokens, std::uint32_t split, IndentHeuristic& h) {
  const auto n = static_cast<std::uint32_t>(tokens.size());
  Indents m;
  m.indent = split < n ? h.indent_of(tokens[split]) : kBlank;

  // Above: the nearest non-blank line; 0 after 20 blank lines; blank when the
  // start is reached, with pre_blank the number of lines above.
  m.pre_blank = split;
  m.pre_indent = kBlank;
  for (std::uint32_t i = 0; i < split; ++i) {
    const std::uint8_t level = h.indent_of(tokens[split - 1 - i]);
    if (level != kBlank) {
      m.pre_blank = i;
      m.pre_indent = level;
      break;
    }
    if (i + 1 == kMaxBlanks) {
      m.pre_blank = kMaxBlanks;
      m.pre_indent = 0;
      break;
    }
  }

  // Below the split line, likewise. Reaching the end leaves post_blank at the
  // split position itself rather than the lines passed; the scores depend on
  // that value, so it is kept.
  m.post_indent = kBlank;
  m.post_blank = 0;
  if (split < n) {
    m.post_blank = split;
    for (std::uint32_t i = 0; split + 1 + i < n; ++i) {
      const std::uint8_t level = h.indent_of(tokens[split + 1 + i]);
      if (level != kBlank) {
        m.post_blank = i;
        m.post_indent = level;
        break;
      }
      if (i + 1 == kMaxBlanks) {
        m.post_blank = kMaxBlanks;
        m.post_indent = 0;
        break;
      }
    }
  }
  return m;
}

namespace {
constexpr std::int32_t kStartOfFilePenalty = 1;
constexpr std::int32_t kEndOfFilePenalty = 21;
constexpr std::int32_t kTotalBlankWeight = -30;
constexpr std::int32_t kPostBlankWeight = 6;
constexpr std::int32_t kRelativeIndentPenalty = -4;
constexpr std::int32_t kRelativeIndentWithBlankPenalty = 10;
constexpr std::int32_t kRelativeOutdentPenalty = 24;
constexpr std::int32_t kRelativeOutdentWithBlankPenalty = 17;
constexpr std::int32_t kRelativeDedentPenalty = 23;
constexpr std::int32_t kRelativeDedentWithBlankPenalty = 17;
constexpr std::int32_t kIndentWeight = 60;
// Long sliders are only tried near their lowest position; scoring every
// position of a huge block would cost quadratic time for no visible gain.
constexpr std::uint32_t kMaxSliding = 100;
}  // namespace

Indents::Score Indents::score(const Indents& m) {
  Score s;
  if (m.pre_indent == kBlank && m.pre_blank == 0) s.penalty += kStartOfFilePenalty;
  if (m.post_blank == 0 && m.post_indent == kBlank) s.penalty += kEndOfFilePenalty;
  const std::int64_t post_blank = m.indent == kBlank ? std::int64_t{m.post_blank} + 1 : 0;
  const std::int64_t total_blank = std::int64_t{m.pre_blank} + post_blank;
  s.penalty += static_cast<std::int32_t>(kPostBlankWeight * post_blank + kTotalBlankWeight * total_blank);
  const std::uint8_t indent = m.indent == kBlank ? m.post_indent : m.indent;
  if (m.pre_indent != kBlank && indent != kBlank && indent != m.pre_indent) {
    const bool any_blank = total_blank != 0;
    if (indent > m.pre_indent) {
      s.penalty += any_blank ? kRelativeIndentWithBlankPenalty : kRelativeIndentPenalty;
    } else if (m.post_indent > indent) {  // raw values: a blank line below counts as deeper
      s.penalty += any_blank ? kRelativeOutdentWithBlankPenalty : kRelativeOutdentPenalty;
    } else {
      s.penalty += any_blank ? kRelativeDedentWithBlankPenalty : kRelativeDedentPenalty;
    }
  }
  s.effective_indent = indent == kBlank ? -1 : indent;
  return s;
}

std::uint32_t best_slider_end(std::span<const Token> tokens, std::uint32_t start,
                              std::uint32_t end, std::uint32_t earliest_end, IndentHeuristic& h) {
  const std::int64_t g = std::int64_t{end} - start;
  std::int64_t lowest = std::max<std::int64_t>(earliest_end, std::int64_t{end} - g - 1);
  if (lowest + kMaxSliding < end) lowest = std::int64_t{end} - kMaxSliding;
  Indents::Score best;
  std::uint32_t best_end = end;
  bool have_best = false;
  for (std::int64_t c = lowest; c <= end; ++c) {
    const Indents::Score a = Indents::score(Indents::at_token(tokens, static_cast<std::uint32_t>(c - g), h));
    const Indents::Score b = Indents::score(Indents::at_token(tokens, static_cast<std::uint32_t>(c), h));
    const Indents::Score sc{a.effective_indent + b.effective_indent, a.penalty + b.penalty};
    const int cmp = (sc.effective_indent > best.effective_indent) - (sc.effective_indent < best.effective_indent);
    if (!have_best || kIndentWeight * cmp + (sc.penalty - best.penalty) <= 0) {
      best = sc;
      best_end = static_cast<std::uint32_t>(c);
      have_best = true;
    }
  }
  return best_end;
}

}  // namespace linediff::detail
