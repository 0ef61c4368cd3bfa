#include "app/merge/merge_output_text.h"

#include <algorithm>
#include <atomic>

#include "app/models/merge/undo_manager.h"

namespace tarvel::merge {
namespace {

bool isBreak(char16_t unit) noexcept { return unit == u'\n' || unit == 0x2028 || unit == 0x2029; }

}  // namespace

std::int64_t utf8Length(std::u16string_view units) noexcept {
  std::int64_t bytes = 0;
  // Blocks of ASCII (most of a minified file) are counted at once, in a loop
  // the compiler vectorises; other blocks unit by unit.
  constexpr std::size_t kBlock = 32;
  std::size_t slowUntil = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    while (i >= slowUntil && units.size() - i >= kBlock) {
      char16_t any = 0;
      for (std::size_t j = i; j < i + kBlock; ++j) any |= units[j];
      if (any >= 0x80) {
        slowUntil = i + kBlock;
        break;
      }
      bytes += kBlock;
      i += kBlock;
    }
    if (i >= units.size()) break;
    const char16_t u = units[i];
    if (u < 0x80) {
      bytes += 1;
    } else if (u < 0x800) {
      bytes += 2;
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
               units[i + 1] <= 0xDFFF) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;  // the rest of the BMP, and U+FFFD for a lone surrogate
    }
  }
  return bytes;
}

std::int64_t utf8LengthWithin(std::u16string_view text, std::int64_t from,
                              std::int64_t to) noexcept {
  const auto n = static_cast<std::int64_t>(text.size());
  from = std::clamp<std::int64_t>(from, 0, n);
  to = std::clamp<std::int64_t>(to, from, n);
  const auto high = [&](std::int64_t i) {
    return text[std::size_t(i)] >= 0xD800 && text[std::size_t(i)] <= 0xDBFF;
  };
  const auto low = [&](std::int64_t i) {
    return text[std::size_t(i)] >= 0xDC00 && text[std::size_t(i)] <= 0xDFFF;
  };
  std::int64_t bytes = 0;
  for (std::int64_t i = from; i < to; ++i) {
    const char16_t u = text[static_cast<std::size_t>(i)];
    if (u < 0x80) {
      bytes += 1;
    } else if (u < 0x800) {
      bytes += 2;
    } else if (high(i)) {
      bytes += i + 1 < n && low(i + 1) ? 4 : 3;
    } else if (low(i)) {
      bytes += i > 0 && high(i - 1) ? 0 : 3;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

void normaliseLineBreaks(std::u16string& text) {
  if (text.find(u'\r') == std::u16string::npos) return;
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r') {
      out.push_back(text[i]);
    } else {
      out.push_back(u'\n');
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    }
  }
  text = std::move(out);
}

MergeOutputText::MergeOutputText(std::u16string text)
    : text_(std::make_shared<std::u16string>(std::move(text))),
      lines_(std::u16string_view(*text_)) {}

MergeOutputText::~MergeOutputText() = default;

void MergeOutputText::replaceText(models::IndexRange range, std::u16string_view units) {
  const auto lower = static_cast<std::size_t>(range.lower);
  const auto count = static_cast<std::size_t>(range.count());
  if (text_.use_count() > 1) {
    // A snapshot is still read elsewhere: it keeps the text it was given,
    // and the new text is made from it as it is to be (a cut of all of a
    // large text copies nothing).
    auto fresh = std::make_shared<std::u16string>();
    fresh->reserve(text_->size() - count + units.size());
    fresh->append(*text_, 0, lower);
    fresh->append(units);
    fresh->append(*text_, lower + count);
    text_ = std::move(fresh);
    return;
  }
  // The last other holder let go, perhaps on another thread: its reads
  // happen before the writes that follow.
  std::atomic_thread_fence(std::memory_order_acquire);
  text_->replace(lower, count, units);
}

std::int64_t MergeOutputText::numberedLineCount() const noexcept {
  const std::int64_t count = lines_.lineCount();
  if (count > 1 && !text_->empty() && text_->back() == u'\n') return count - 1;
  return count;
}

std::u16string_view MergeOutputText::line(std::int64_t line) const noexcept {
  if (line < 0 || line >= lines_.lineCount()) return {};
  const std::int64_t start = lines_.startOfLine(line);
  std::int64_t end = line + 1 < lines_.lineCount() ? lines_.startOfLine(line + 1) : length();
  if (end > start && isBreak((*text_)[static_cast<std::size_t>(end - 1)])) --end;
  return std::u16string_view(*text_).substr(static_cast<std::size_t>(start),
                                           static_cast<std::size_t>(end - start));
}

std::pair<std::int64_t, std::int64_t> MergeOutputText::lineAndColumn(
    std::int64_t offset) const noexcept {
  offset = std::clamp<std::int64_t>(offset, 0, length());
  const std::int64_t line = lines_.lineContaining(offset);
  return {line, offset - lines_.startOfLine(line)};
}

std::int64_t MergeOutputText::offset(std::int64_t line, std::int64_t column) const noexcept {
  line = std::clamp<std::int64_t>(line, 0, lines_.lineCount() - 1);
  const auto length = static_cast<std::int64_t>(this->line(line).size());
  return lines_.startOfLine(line) + std::clamp<std::int64_t>(column, 0, length);
}

bool MergeOutputText::isLineStart(std::int64_t offset) const noexcept {
  if (offset <= 0) return true;
  if (offset > length()) return false;
  return (*text_)[static_cast<std::size_t>(offset - 1)] == u'\n';
}

std::shared_ptr<MergeOutputText::Inverse> MergeOutputText::replace(models::IndexRange range,
                                                                   std::u16string_view units,
                                                                   models::UndoManager* undo) {
  range.lower = std::clamp<std::int64_t>(range.lower, 0, length());
  range.upper = std::clamp<std::int64_t>(range.upper, range.lower, length());
  if (range.isEmpty() && units.empty()) return nullptr;

  Edit edit;
  edit.replaced = range;
  edit.length = static_cast<std::int64_t>(units.size());
  edit.atLineStart = isLineStart(range.lower);
  edit.firstLine = lines_.lineContaining(range.lower);
  edit.oldLastLine = lines_.lineContaining(range.upper);

  // Within the line last measured, its length changes by the bytes of the
  // units replaced and of one unit on either side (a surrogate pair the
  // edit splits or joins).
  const std::int64_t around = std::max<std::int64_t>(range.lower - 1, 0);
  std::optional<std::int64_t> measuredBytes;
  if (measured_ && measured_->line == edit.firstLine && edit.oldLastLine == edit.firstLine &&
      std::ranges::none_of(units, isBreak)) {
    measuredBytes = measured_->utf8 - utf8LengthWithin(*text_, around, range.upper + 1);
  }

  std::u16string removed =
      text_->substr(static_cast<std::size_t>(range.lower), static_cast<std::size_t>(range.count()));
  replaceText(range, units);
  lines_.replace(range, units);
  edit.version = ++version_;
  const std::int64_t newEnd = range.lower + edit.length;
  edit.newLastLine = lines_.lineContaining(newEnd);
  if (measuredBytes) {
    *measuredBytes += utf8LengthWithin(*text_, around, newEnd + 1);
    measured_->utf8 = *measuredBytes;
    edit.longestLineUTF8 = *measuredBytes;
  } else {
    for (std::int64_t l = edit.firstLine; l <= edit.newLastLine; ++l) {
      edit.longestLineUTF8 = std::max(edit.longestLineUTF8, utf8Length(line(l)));
    }
    if (edit.firstLine == edit.newLastLine) {
      measured_ = MeasuredLine{edit.firstLine, edit.longestLineUTF8};
    } else if (measured_ && measured_->line > edit.oldLastLine) {
      measured_->line += edit.newLastLine - edit.oldLastLine;
    } else if (measured_ && measured_->line >= edit.firstLine) {
      measured_.reset();
    }
  }

  std::shared_ptr<Inverse> inverse;
  if (undo != nullptr) {
    inverse = std::make_shared<Inverse>(Inverse{{range.lower, newEnd}, std::move(removed)});
    undo->registerUndo(this,
                       [this, undo, inverse] { replace(inverse->at, inverse->removed, undo); });
  }
  if (onReplaced) onReplaced(edit);
  return inverse;
}

}  // namespace tarvel::merge
