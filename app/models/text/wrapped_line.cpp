#include "app/models/text/wrapped_line.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "app/models/text/utf16.h"
#include "engine-interface/api/functions.h"

namespace tarvel::models {

namespace {

std::uint32_t u32(std::int64_t value) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, UINT32_MAX));
}

// Whether a tab follows a byte offset, the text scanned at most once over.
// Offsets are in `text`; when it is not the whole rest of the line one may
// follow past its end.
class TabFinder {
 public:
  TabFinder(std::string_view text, bool none, bool toTheEnd = true)
      : text_(text), noneFrom_(none ? 0 : std::string_view::npos), toTheEnd_(toTheEnd) {}
  bool after(std::size_t at) {
    if (next_ != std::string_view::npos && next_ >= at) return true;
    if (at >= noneFrom_) return false;
    next_ = text_.find('\t', at);
    if (next_ == std::string_view::npos && toTheEnd_) noneFrom_ = at;
    return next_ != std::string_view::npos || !toTheEnd_;
  }

 private:
  std::string_view text_;
  std::size_t next_ = std::string_view::npos;
  std::size_t noneFrom_ = std::string_view::npos;
  bool toTheEnd_ = true;
};

}  // namespace

WrappedLine::WrappedLine(std::int64_t columns, int tabWidth)
    : columns_(std::max<std::int64_t>(columns, 1)), tabWidth_(std::max(tabWidth, 1)) {}

api::WrapRow WrappedLine::row(std::size_t i) const noexcept {
  return {static_cast<std::uint64_t>(bytes_[i]), static_cast<std::uint64_t>(units_[i]),
          static_cast<std::uint64_t>(columnsAt_[i])};
}

namespace {

// Appends the row starts of `text` after `from` to the three lists; false
// when `shouldStop` (asked every few thousand rows) answered true. `read`
// gets how far the walk read.
bool collectRows(std::string_view text, std::int64_t columns, int tabWidth, api::WrapRow from,
                 const std::function<bool()>& shouldStop, std::vector<std::int64_t>& units,
                 std::vector<std::int64_t>& bytes, std::vector<std::int64_t>& columnsAt,
                 api::WrapRow& read) {
  bool stopped = false;
  std::size_t count = 0;
  read = api::wrapTextRows(text, u32(columns), u32(tabWidth), from, [&](const api::WrapRow& row) {
    units.push_back(static_cast<std::int64_t>(row.unit));
    bytes.push_back(static_cast<std::int64_t>(row.byte));
    columnsAt.push_back(static_cast<std::int64_t>(row.column));
    if (shouldStop && ++count % 4096 == 0 && shouldStop()) {
      stopped = true;
      return false;
    }
    return true;
  });
  return !stopped;
}

}  // namespace

std::optional<WrappedLine::Rest> WrappedLine::walkRest(std::string_view text, std::int64_t columns,
                                                       int tabWidth, api::WrapRow from,
                                                       const std::function<bool()>& shouldStop) {
  std::optional<Rest> out{std::in_place};
  out->from = from;
  api::WrapRow read;
  if (!collectRows(text, std::max<std::int64_t>(columns, 1), std::max(tabWidth, 1), from,
                   shouldStop, out->units, out->bytes, out->columns, read)) {
    return std::nullopt;
  }
  return out;
}

std::optional<WrappedLine> WrappedLine::measure(std::string_view text, std::int64_t columns,
                                                int tabWidth,
                                                const std::function<bool()>& shouldStop) {
  WrappedLine out(columns, tabWidth);
  api::WrapRow read;
  if (!collectRows(text, out.columns_, out.tabWidth_, {}, shouldStop, out.units_, out.bytes_,
                   out.columnsAt_, read)) {
    return std::nullopt;
  }
  out.exact_ = out.units_.size();
  out.byteLength_ = static_cast<std::int64_t>(text.size());
  out.tabFree_ = text.find('\t') == std::string_view::npos;
  out.walked_ = static_cast<std::int64_t>(read.unit);
  return out;
}

WrappedLine WrappedLine::joined(std::string_view text, const WrappedLine* head, std::int64_t from,
                                const WrappedLine* tail, std::int64_t to, std::int64_t end,
                                std::int64_t columns, int tabWidth, Reach reach) {
  WrappedLine out(columns, tabWidth);
  const auto fits = [&out](const WrappedLine* line) {
    return line != nullptr && line->columns_ == out.columns_ && line->tabWidth_ == out.tabWidth_;
  };
  rewrap(text, fits(head) ? head : nullptr, from, fits(tail) ? tail : nullptr, to, end, out, reach);
  return out;
}

WrappedLine WrappedLine::edited(std::int64_t bytes, const Reader& read, std::int64_t from,
                                std::int64_t to, std::int64_t end, Reach reach) const {
  WrappedLine out(columns_, tabWidth_);
  rewrap({}, this, from, this, to, end, out, reach, std::nullopt, &read, bytes);
  return out;
}

void WrappedLine::joinInPlace(std::string_view text, std::int64_t from, const WrappedLine* tail,
                              std::int64_t to, std::int64_t end, Reach reach) {
  const bool fits =
      tail != nullptr && tail != this && tail->columns_ == columns_ && tail->tabWidth_ == tabWidth_;
  rewrap(text, this, from, fits ? tail : nullptr, to, end, *this, reach);
}

void WrappedLine::replace(std::string_view text, std::int64_t from, std::int64_t to,
                          std::int64_t end, Reach reach) {
  rewrap(text, this, from, this, to, end, *this, reach);
}

namespace {

// The length of the common start of two texts, on a character boundary of
// both; compared a block at a time.
std::size_t commonStart(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  constexpr std::size_t kBlock = 4096;
  std::size_t i = 0;
  while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock) == 0) i += kBlock;
  while (i < n && a[i] == b[i]) ++i;
  const auto inside = [](std::string_view t, std::size_t at) {
    return at < t.size() && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80;
  };
  while (i > 0 && (inside(a, i) || inside(b, i))) --i;
  return i;
}

// The length of the common end of two texts after their first `skip`
// bytes, starting on a character boundary.
std::size_t commonEnd(std::string_view a, std::string_view b, std::size_t skip) {
  const std::size_t n = std::min(a.size(), b.size()) - std::min(skip, std::min(a.size(), b.size()));
  constexpr std::size_t kBlock = 4096;
  std::size_t k = 0;
  while (k + kBlock <= n && std::memcmp(a.data() + a.size() - k - kBlock,
                                        b.data() + b.size() - k - kBlock, kBlock) == 0) {
    k += kBlock;
  }
  while (k < n && a[a.size() - k - 1] == b[b.size() - k - 1]) ++k;
  while (k > 0 && (static_cast<unsigned char>(a[a.size() - k]) & 0xC0) == 0x80) --k;
  return k;
}

}  // namespace

bool WrappedLine::rebase(std::string_view before, std::int64_t beforeUnits, std::string_view after,
                         std::int64_t afterUnits, Reach reach) {
  walked_ = 0;
  const std::size_t start = commonStart(before, after);
  const std::size_t tailLength = commonEnd(before, after, start);
  if (start == before.size() && start == after.size()) return true;
  // UTF-16 offsets from the rows before each place: a row or so to count.
  const auto unitsAt = [&](std::size_t byte) {
    const auto k = static_cast<std::size_t>(
        std::upper_bound(bytes_.begin(), bytes_.end(), static_cast<std::int64_t>(byte)) -
        bytes_.begin() - 1);
    const auto b = static_cast<std::size_t>(std::min<std::int64_t>(
        bytes_[k], static_cast<std::int64_t>(std::min(byte, before.size()))));
    return units_[k] + utf16Count(before.substr(b, byte - b));
  };
  const std::int64_t from = unitsAt(start);
  const std::int64_t to = unitsAt(before.size() - tailLength);
  const std::int64_t end = to + (afterUnits - beforeUnits);
  if (std::max(to, end) - from > reach.catchUp) return false;
  rewrap(after, this, from, this, to, end, *this, reach,
         static_cast<std::int64_t>(after.size() - tailLength));
  return true;
}

api::WrapRow WrappedLine::resumePoint() const noexcept { return row(exact_ - 1); }

void WrappedLine::extend(std::string_view text, std::int64_t through, std::int64_t budget) {
  walked_ = 0;
  if (!pending_ || through < static_cast<std::int64_t>(exact_)) return;
  const std::size_t last = exact_ - 1;
  // How far the stand-ins put the row asked for (past them, the line's end).
  const std::size_t target = static_cast<std::size_t>(
      std::min<std::int64_t>(through, static_cast<std::int64_t>(units_.size()) - 1));
  const std::int64_t distance = target > last
                                    ? units_[target] - units_[last]
                                    : static_cast<std::int64_t>(text.size()) - bytes_[last];
  if (distance > budget) return;
  std::vector<api::WrapRow> fresh;
  bool reachedEnd = true;
  const api::WrapRow read =
      api::wrapTextRows(text, u32(columns_), u32(tabWidth_), row(last), [&](const api::WrapRow& r) {
        fresh.push_back(r);
        if (static_cast<std::int64_t>(last + fresh.size()) >= through) {
          reachedEnd = false;
          return false;
        }
        return true;
      });
  walked_ = static_cast<std::int64_t>(read.unit) - units_[last];
  // The stand-ins after the last walked row stay; those it passed go. Rows
  // cut at the width replace as many stand-ins as they are: then nothing
  // moves.
  std::size_t next = units_.size();
  if (!reachedEnd && !fresh.empty()) {
    next = static_cast<std::size_t>(
        std::upper_bound(units_.begin() + static_cast<std::ptrdiff_t>(last) + 1, units_.end(),
                         static_cast<std::int64_t>(fresh.back().unit)) -
        units_.begin());
  }
  const auto splice = [&](std::vector<std::int64_t>& values, auto field) {
    const std::size_t old = next - (last + 1);
    if (fresh.size() > old) {
      values.insert(values.begin() + static_cast<std::ptrdiff_t>(next), fresh.size() - old, 0);
    } else if (fresh.size() < old) {
      values.erase(values.begin() + static_cast<std::ptrdiff_t>(last + 1 + fresh.size()),
                   values.begin() + static_cast<std::ptrdiff_t>(next));
    }
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      values[last + 1 + i] = static_cast<std::int64_t>(field(fresh[i]));
    }
  };
  splice(units_, [](const api::WrapRow& r) { return r.unit; });
  splice(bytes_, [](const api::WrapRow& r) { return r.byte; });
  splice(columnsAt_, [](const api::WrapRow& r) { return r.column; });
  pending_ = !reachedEnd;
  exact_ = pending_ ? last + 1 + fresh.size() : units_.size();
}

bool WrappedLine::finish(Rest&& rest) {
  const auto at =
      std::lower_bound(units_.begin(), units_.begin() + static_cast<std::ptrdiff_t>(exact_),
                       static_cast<std::int64_t>(rest.from.unit));
  const auto s = static_cast<std::size_t>(at - units_.begin());
  if (s >= exact_ || row(s) != rest.from) return false;
  const auto put = [&](std::vector<std::int64_t>& values, std::vector<std::int64_t>& from) {
    values.resize(s + 1);
    values.insert(values.end(), from.begin(), from.end());
    from = {};
  };
  put(units_, rest.units);
  put(bytes_, rest.bytes);
  put(columnsAt_, rest.columns);
  pending_ = false;
  exact_ = units_.size();
  return true;
}

void WrappedLine::rewrap(std::string_view whole, const WrappedLine* head, std::int64_t from,
                         const WrappedLine* tailGiven, std::int64_t to, std::int64_t end,
                         WrappedLine& out, Reach reach, std::optional<std::int64_t> knownTailByte,
                         const Reader* read, std::int64_t lineBytes) {
  const auto size = read != nullptr ? lineBytes : static_cast<std::int64_t>(whole.size());
  // The walk starts two rows before the one the edit begins in: the break
  // that starts a row is decided at a cluster up to one row later, and a
  // cluster that ends where the edit begins may take in what the edit
  // brought. A walk from a stand-in gives stand-ins: when the edit lies
  // among them, the walk starts from the last exact row if that is near
  // enough.
  std::size_t kept = 1;  // rows of `head` kept as they are
  api::WrapRow start{};
  bool exactWalk = true;
  if (head != nullptr && from > 0) {
    const auto& units = head->units_;
    const auto j = static_cast<std::size_t>(std::upper_bound(units.begin(), units.end(), from - 1) -
                                            units.begin() - 1);
    std::size_t r = j >= 2 ? j - 2 : 0;
    if (head->pending_ && r >= head->exact_) {
      const std::size_t last = head->exact_ - 1;
      if (from - units[last] <= reach.catchUp) {
        r = last;
      } else {
        exactWalk = false;
      }
    }
    kept = r + 1;
    start = {static_cast<std::uint64_t>(std::min(head->bytes_[r], size)),
             static_cast<std::uint64_t>(head->units_[r]),
             static_cast<std::uint64_t>(head->columnsAt_[r])};
  }

  // The line's bytes from `base` on: all of them, or a window from where
  // the walk starts, read again larger while the walk reads to its end.
  std::string window;
  std::string_view text = whole;
  std::int64_t base = 0;
  const std::int64_t ahead = std::max<std::int64_t>(reach.ahead, 1);
  std::int64_t span = 0;
  if (read != nullptr) {
    const std::int64_t rows = std::min<std::int64_t>(
        std::max(ahead, reach.through - static_cast<std::int64_t>(kept)), 256);
    span = std::max<std::int64_t>(end - static_cast<std::int64_t>(start.unit), 0) +
           (rows + 4) * 2 * out.columns_;
  }
  const WrappedLine* tail = tailGiven;
  std::int64_t tailByte = 0;
  std::int64_t byteShift = 0;
  const std::int64_t unitShift = end - to;
  bool tabFree = false;
  std::vector<api::WrapRow> fresh;
  std::optional<std::size_t> match;
  bool stoppedShort = false;
  std::int64_t columnShift = 0;
  api::WrapRow readTo;
  for (;;) {
    if (read != nullptr) {
      window = (*read)(static_cast<std::int64_t>(start.unit), span);
      text = window;
      base = static_cast<std::int64_t>(start.byte);
    }
    const bool toTheEnd = base + static_cast<std::int64_t>(text.size()) >= size;
    tail = tailGiven;
    // Where the tail's text begins in the new text, and how far it moved.
    if (tail != nullptr) {
      const auto known = static_cast<std::size_t>(start.byte - static_cast<std::uint64_t>(base));
      tailByte = knownTailByte
                     ? *knownTailByte
                     : base + static_cast<std::int64_t>(
                                  known + utf8Offset(text.substr(known),
                                                     end - static_cast<std::int64_t>(start.unit)));
      const std::int64_t oldTailByte = tail->byteLength_ - (size - tailByte);
      byteShift = tailByte - oldTailByte;
      if (oldTailByte < 0 || end < static_cast<std::int64_t>(start.unit)) tail = nullptr;
    }

    // The new text holds no tab when the lines it came from held none and
    // none lies where the walk starts up to where the tail begins (the
    // edit's own text, and a little before it).
    const auto newStart = static_cast<std::size_t>(static_cast<std::int64_t>(start.byte) - base);
    const std::size_t newEnd =
        tail != nullptr ? static_cast<std::size_t>(tailByte - base) : text.size();
    tabFree = (head == nullptr || head->tabFree_) && (tail == nullptr || tail->tabFree_) &&
              text.substr(newStart, newEnd - std::min(newStart, newEnd)).find('\t') ==
                  std::string_view::npos;

    // Without a tail there is nothing to stand in for the rest: the walk
    // goes to the end (the text an edit brought).
    fresh.clear();
    match.reset();
    stoppedShort = false;
    columnShift = 0;
    std::int64_t pastEdit = 0;
    TabFinder tabs(text, tabFree, toTheEnd);
    api::WrapRow local = start;
    local.byte -= static_cast<std::uint64_t>(base);
    readTo = api::wrapTextRows(
        text, u32(out.columns_), u32(out.tabWidth_), local, [&](api::WrapRow row) {
          const std::uint64_t inText = row.byte;
          row.byte += static_cast<std::uint64_t>(base);
          fresh.push_back(row);
          const auto byte = static_cast<std::int64_t>(row.byte);
          if (tail == nullptr || byte < tailByte) return true;
          const auto& bytes = tail->bytes_;
          const auto at = std::lower_bound(bytes.begin(), bytes.end(), byte - byteShift);
          if (at != bytes.end() && *at == byte - byteShift) {
            const auto m = static_cast<std::size_t>(at - bytes.begin());
            // The same row start of the same text after it; tab stops fall
            // alike only when the column moved by whole stops.
            const std::int64_t shift = static_cast<std::int64_t>(row.column) - tail->columnsAt_[m];
            if (tail->units_[m] + unitShift == static_cast<std::int64_t>(row.unit) &&
                (shift % out.tabWidth_ == 0 || !tabs.after(inText))) {
              match = m;
              columnShift = shift;
              return false;
            }
          }
          if (++pastEdit >= ahead &&
              static_cast<std::int64_t>(kept + fresh.size()) - 1 >= reach.through) {
            stoppedShort = true;
            return false;
          }
          return true;
        });
    // Rows decided before the window's end are the line's: the walk read no
    // further.
    if (toTheEnd || readTo.byte < text.size()) break;
    span = span > size / 2 ? size : span * 4;
  }
  readTo.byte += static_cast<std::uint64_t>(base);

  // The old rows that follow the walked ones, from `next` on, moved by the
  // edit: after a match, those after it; after a walk cut short, those past
  // its last row (standing in).
  std::size_t next = tail != nullptr ? tail->units_.size() : 0;
  if (match) {
    next = *match + 1;
  } else if (stoppedShort) {
    next = static_cast<std::size_t>(
        std::upper_bound(tail->units_.begin(), tail->units_.end(),
                         static_cast<std::int64_t>(fresh.back().unit) - unitShift) -
        tail->units_.begin());
  }
  // Exact rows and stand-ins after the edit.
  std::size_t exact = kept + fresh.size();
  bool pending = stoppedShort;
  if (match && tail->pending_) {
    pending = true;
    if (tail->exact_ > next) exact += tail->exact_ - next;
  }
  if (!exactWalk) {
    pending = true;
    exact = head->exact_;
  }

  const auto unit = [](const api::WrapRow& row) { return static_cast<std::int64_t>(row.unit); };
  const auto byte = [](const api::WrapRow& row) { return static_cast<std::int64_t>(row.byte); };
  const auto column = [](const api::WrapRow& row) { return static_cast<std::int64_t>(row.column); };
  const bool moved = match || stoppedShort;
  if (&out == head && head == tail) {
    // Within one line: the rows the walk replaced give way to the new ones,
    // and those after them move.
    const std::size_t last = moved ? next : out.units_.size();
    // The rows after the walk are moved and shifted in one pass: a line of
    // 100 MB has a million of them, and lines pasted at its start and
    // undone moved them all, then went over them again to shift them.
    const auto splice = [&](std::vector<std::int64_t>& values, auto field, std::int64_t shift) {
      const std::size_t old = last - kept;
      const std::size_t after = kept + fresh.size();  // where the moved rows begin
      const std::int64_t by = moved ? shift : 0;
      if (fresh.size() > old) {
        const std::size_t gap = fresh.size() - old;
        const std::size_t count = values.size() - last;
        values.resize(values.size() + gap);
        std::int64_t* v = values.data();
        for (std::size_t k = count; k-- > 0;) v[after + k] = v[last + k] + by;
      } else if (fresh.size() < old) {
        const std::size_t gap = old - fresh.size();
        std::int64_t* v = values.data();
        const std::size_t count = values.size() - last;
        for (std::size_t k = 0; k < count; ++k) v[after + k] = v[last + k] + by;
        values.resize(values.size() - gap);
      } else if (by != 0) {
        for (std::size_t k = after; k < values.size(); ++k) values[k] += by;
      }
      for (std::size_t i = 0; i < fresh.size(); ++i) values[kept + i] = field(fresh[i]);
    };
    splice(out.units_, unit, unitShift);
    splice(out.bytes_, byte, byteShift);
    splice(out.columnsAt_, column, columnShift);
  } else {
    // The head's first `kept` rows, then the walked ones, then the tail's
    // after the walk, moved. Built in place on the head when it is the
    // line being built: a line of 100 MB has a million rows, and a join onto
    // its end copied them all.
    const std::size_t tailFrom = moved ? next : 0;
    const auto build =
        [&](std::vector<std::int64_t>& values, const std::vector<std::int64_t>* headValues,
            const std::vector<std::int64_t>* tailValues, auto field, std::int64_t shift) {
          if (headValues != &values) {
            values.reserve(kept + fresh.size() + (moved ? tailValues->size() - tailFrom : 0));
            if (headValues != nullptr) {
              values.assign(headValues->begin(),
                            headValues->begin() + static_cast<std::ptrdiff_t>(kept));
            }
          }
          values.resize(kept);
          for (const api::WrapRow& row : fresh) values.push_back(field(row));
          if (moved) {
            const std::size_t at = values.size();
            values.insert(values.end(), tailValues->begin() + static_cast<std::ptrdiff_t>(tailFrom),
                          tailValues->end());
            for (std::size_t k = at; k < values.size(); ++k) values[k] += shift;
          }
        };
    WrappedLine result(out.columns_, out.tabWidth_);
    WrappedLine& built = &out == head ? out : result;
    build(built.units_, head ? &head->units_ : nullptr, tail ? &tail->units_ : nullptr, unit,
          unitShift);
    build(built.bytes_, head ? &head->bytes_ : nullptr, tail ? &tail->bytes_ : nullptr, byte,
          byteShift);
    build(built.columnsAt_, head ? &head->columnsAt_ : nullptr, tail ? &tail->columnsAt_ : nullptr,
          column, columnShift);
    if (&built != &out) out = std::move(result);
  }
  out.byteLength_ = size;
  out.tabFree_ = tabFree;
  out.pending_ = pending;
  out.exact_ = pending ? std::min(exact, out.units_.size()) : out.units_.size();
  out.walked_ = static_cast<std::int64_t>(readTo.unit - start.unit);
}

}  // namespace tarvel::models
