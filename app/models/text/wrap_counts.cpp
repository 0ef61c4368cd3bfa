/*
 * Keeps soft-wrap counts in step with a changing text without measuring every line again.
 * measureWrapCounts packs counts into 8-byte records, WrapCounts unpacks them into two parallel
 * lists searched by bisection, and moveWrappedLines renumbers the kept rows of long lines by the
 * same arithmetic as WrapCounts::replace. WrapEditLog collects edits through note and replays them
 * in apply, on counts numbered as before the first noted edit: old entries move first, then the
 * touched ranges are measured in the final numbering.
 */
#include "app/models/text/wrap_counts.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "engine-interface/api/bytes.h"
#include "engine-interface/api/functions.h"

namespace tarvel::models {

namespace {

std::uint32_t readU32(const std::uint8_t* p) noexcept {
  // The low byte comes first whatever the host's byte order: 2C 01 00 00 reads as 300.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Calls f(line, count) for every record of a count of 2 or more.
template <class F>
void forEachRecord(std::span<const std::uint8_t> packed, F f) {
  for (std::size_t at = 0; at + 8 <= packed.size(); at += 8) {
    const std::uint32_t count = readU32(packed.data() + at + 4);
    if (count >= 2) f(std::int64_t{readU32(packed.data() + at)}, std::int64_t{count});
  }
}

}  // namespace

WrapCounts::WrapCounts(std::span<const std::uint8_t> packed) {
  // An upper bound, as some records may be skipped. Entries are appended in the order given, so
  // the binary searches below depend on ascending records.
  lines_.reserve(packed.size() / 8);
  counts_.reserve(packed.size() / 8);
  forEachRecord(packed, [this](std::int64_t line, std::int64_t count) {
    lines_.push_back(line);
    counts_.push_back(count);
  });
}

std::int64_t WrapCounts::countOfLine(std::int64_t line) const noexcept {
  const auto it = std::lower_bound(lines_.begin(), lines_.end(), line);
  if (it == lines_.end() || *it != line) return 1;
  return counts_[static_cast<std::size_t>(it - lines_.begin())];
}

void WrapCounts::setCount(std::int64_t count, std::int64_t line) {
  const auto it = std::lower_bound(lines_.begin(), lines_.end(), line);
  // Changing lines_ invalidates the iterator, so the index is taken first; counts_ has to change
  // at the same place.
  const auto i = it - lines_.begin();
  if (it != lines_.end() && *it == line) {
    if (count < 2) {
      lines_.erase(it);
      counts_.erase(counts_.begin() + i);
    } else {
      counts_[static_cast<std::size_t>(i)] = count;
    }
  } else if (count >= 2) {
    lines_.insert(it, line);
    counts_.insert(counts_.begin() + i, count);
  }
}

void WrapCounts::replace(std::int64_t start, std::int64_t removed, std::int64_t inserted,
                         std::span<const std::uint8_t> fresh) {
  const auto from = std::lower_bound(lines_.begin(), lines_.end(), start) - lines_.begin();
  const auto to = std::lower_bound(lines_.begin(), lines_.end(), start + removed) - lines_.begin();

  std::vector<std::int64_t> newLines;
  std::vector<std::int64_t> newCounts;
  forEachRecord(fresh, [&](std::int64_t line, std::int64_t count) {
    // A record outside the inserted lines could break the ascending order or duplicate an entry
    // that stays.
    if (line >= start && line < start + inserted) {
      newLines.push_back(line);
      newCounts.push_back(count);
    }
  });

  lines_.erase(lines_.begin() + from, lines_.begin() + to);
  counts_.erase(counts_.begin() + from, counts_.begin() + to);
  lines_.insert(lines_.begin() + from, newLines.begin(), newLines.end());
  counts_.insert(counts_.begin() + from, newCounts.begin(), newCounts.end());

  if (const std::int64_t shift = inserted - removed; shift != 0) {
    // The new entries already carry their final numbers, so the shift starts after them.
    for (auto it = lines_.begin() + from + static_cast<std::ptrdiff_t>(newLines.size());
         it != lines_.end(); ++it)
      *it += shift;
  }
}

void moveWrappedLines(WrappedLines& rows, std::int64_t start, std::int64_t removed,
                      std::int64_t inserted) {
  // Rows stay the same objects throughout, only their keys change; WrapEditLog::apply recognises
  // them by address.
  rows.erase(rows.lower_bound(start), rows.lower_bound(start + removed));
  const std::int64_t shift = inserted - removed;
  if (shift == 0) return;
  // Moved nodes wait in a map of their own, so a shifted key can neither collide with one not yet
  // moved nor be visited twice.
  WrappedLines after;
  for (auto it = rows.lower_bound(start + removed); it != rows.end();) {
    // The iterator steps on before the extraction invalidates it.
    auto node = rows.extract(it++);
    node.key() += shift;
    after.insert(std::move(node));
  }
  rows.merge(after);
}

std::optional<std::vector<std::uint8_t>> measureWrapCounts(const TextLines& lines,
                                                           std::int64_t start, std::int64_t count,
                                                           std::int64_t columns, int tabWidth,
                                                           const std::function<bool()>& shouldStop,
                                                           WrappedLines* kept) {
  constexpr std::int64_t u32Max = std::numeric_limits<std::uint32_t>::max();
  const std::int64_t first = std::clamp<std::int64_t>(start, 0, lines.count());
  const std::int64_t last =
      std::clamp<std::int64_t>(first + std::max<std::int64_t>(count, 0), first, lines.count());
  const auto cols = static_cast<std::uint32_t>(std::clamp<std::int64_t>(columns, 0, u32Max));
  const auto tab = static_cast<std::uint32_t>(std::max(tabWidth, 0));
  std::vector<std::uint8_t> out;
  TextLines::Cursor cursor(lines);
  for (std::int64_t i = first; i < last; ++i) {
    // Counted from the first line of the range, so even a one-line range asks once.
    if (shouldStop && (i - first) % 1024 == 0 && shouldStop()) return std::nullopt;
    const std::string_view text = cursor.line(i);
    if (kept != nullptr && static_cast<std::int64_t>(text.size()) >= WrappedLine::kKeptBytes) {
      std::shared_ptr<WrappedLine>& rows = (*kept)[i];
      // The limits of 1 match those WrappedLine puts on its own values; without them, 0 columns
      // would measure again on every call. An edit that keeps the byte length passes this test, so
      // rows of edited lines must be dropped or rebased beforehand, as WrapEditLog::apply does.
      if (!rows || rows->columns() != std::max<std::int64_t>(columns, 1) ||
          rows->tabWidth() != std::max(tabWidth, 1) ||
          rows->byteLength() != static_cast<std::int64_t>(text.size())) {
        auto measured = WrappedLine::measure(text, columns, tabWidth, shouldStop);
        if (!measured) {
          // The lookup above may have created an empty entry, which must not stay behind.
          kept->erase(i);
          return std::nullopt;
        }
        rows = std::make_shared<WrappedLine>(std::move(*measured));
      }
      if (rows->rowCount() < 2) continue;
      api::put_u32(out, static_cast<std::uint32_t>(std::min(i, u32Max)));
      api::put_u32(out, static_cast<std::uint32_t>(std::min(rows->rowCount(), u32Max)));
      continue;
    }
    // A TAB can take more columns than its one byte: with 4 columns and tab stops every 4, the
    // three bytes of a, TAB, b need 5.
    if (static_cast<std::int64_t>(text.size()) <= columns &&
        text.find('\t') == std::string_view::npos) {
      continue;
    }
    std::size_t breaks = 0;
    try {
      breaks = api::wrapTextBreaks(text, cols, tab).size();
    } catch (const std::exception&) {
      continue;  // one visual line rather than none
    }
    if (breaks == 0) continue;
    api::put_u32(out, static_cast<std::uint32_t>(std::min(i, u32Max)));
    // Two breaks make three visual lines.
    api::put_u32(out, static_cast<std::uint32_t>(std::min<std::size_t>(breaks + 1, u32Max)));
  }
  return out;
}

void WrapEditLog::note(std::int64_t start, std::int64_t removed, std::int64_t inserted) {
  start = std::max<std::int64_t>(start, 0);
  removed = std::max<std::int64_t>(removed, 0);
  inserted = std::max<std::int64_t>(inserted, 0);
  // The edit is stored in its own numbering for replay, while touched_ is rewritten below into the
  // numbering after this edit.
  edits_.push_back({start, removed, inserted});
  const std::int64_t shift = inserted - removed;
  const std::int64_t end = start + removed;
  std::vector<IndexRange> next;
  next.reserve(touched_.size() + 1);
  IndexRange brought{start, start + inserted};
  for (const IndexRange& r : touched_) {
    if (r.upper <= start) {
      next.push_back(r);
    } else if (r.lower >= end) {
      next.push_back({r.lower + shift, r.upper + shift});
    } else {
      // Meets the replaced lines: what survives of it joins the new lines.
      brought.lower = std::min(brought.lower, r.lower);
      // With [5, 8) touched, note(6, 1, 3) has end 7 and shift 2: the upper bound 8 becomes 10,
      // and the result is [5, 10).
      brought.upper = std::max(brought.upper, r.upper > end ? r.upper + shift : start + inserted);
    }
  }
  // A pure deletion that meets no touched range brings no lines to measure.
  if (brought.upper > brought.lower) {
    const auto at = std::lower_bound(
        next.begin(), next.end(), brought,
        [](const IndexRange& a, const IndexRange& b) { return a.lower < b.lower; });
    next.insert(at, brought);
  }
  // Adjacent ranges become one.
  touched_.clear();
  // Joining [2, 4) and [4, 6) into [2, 6) lets apply measure them in one call.
  for (const IndexRange& r : next) {
    if (!touched_.empty() && r.lower <= touched_.back().upper) {
      touched_.back().upper = std::max(touched_.back().upper, r.upper);
    } else {
      touched_.push_back(r);
    }
  }
}

void WrapEditLog::apply(
    WrapCounts& counts,
    const std::function<std::vector<std::uint8_t>(std::int64_t, std::int64_t)>& measure,
    WrappedLines* kept,
    const std::function<bool(std::int64_t, std::int64_t, WrappedLine&)>& rebase) const {
  // The line each kept row set was measured for, and the rows of lines
  // edited within themselves only, by their number now.
  std::map<const WrappedLine*, std::int64_t> measuredAt;
  WrappedLines carried;
  if (kept != nullptr && rebase) {
    for (const auto& [line, rows] : *kept) measuredAt[rows.get()] = line;
  }
  // Replayed in the order noted, as each edit is numbered in the text the previous ones left.
  for (const Edit& e : edits_) {
    counts.replace(e.start, e.removed, e.inserted, {});
    if (kept == nullptr) continue;
    if (rebase && e.removed == 1 && e.inserted == 1) {
      // Taken out before the move below would erase them. On a second edit of the same line
      // nothing is left to extract, and the carried rows stay.
      if (auto node = kept->extract(e.start)) carried.insert(std::move(node));
    } else {
      // Carried rows follow later edits too, and go when their line is replaced by anything but a
      // single line for itself.
      moveWrappedLines(carried, e.start, e.removed, e.inserted);
    }
    moveWrappedLines(*kept, e.start, e.removed, e.inserted);
  }
  if (kept != nullptr) {
    // An edit inside a line leaves the count of lines alone: its rows go too.
    for (const IndexRange& r : touched_)
      moveWrappedLines(*kept, r.lower, r.upper - r.lower, r.upper - r.lower);
    // Rebased rows return before measuring starts, so a measure that reads the same map can count
    // from them.
    for (auto& [line, rows] : carried) {
      const auto was = measuredAt.find(rows.get());
      if (was != measuredAt.end() && rebase(line, was->second, *rows)) (*kept)[line] = rows;
    }
  }
  for (const IndexRange& r : touched_) {
    const std::int64_t n = r.upper - r.lower;
    const std::vector<std::uint8_t> fresh = measure(r.lower, n);
    // Equal removed and inserted counts fill in the touched lines without moving any others.
    counts.replace(r.lower, n, n, fresh);
  }
}

}  // namespace tarvel::models
