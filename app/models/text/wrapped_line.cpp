#include "app/models/text/wrapped_line.h"

#include <algorithm>
#include <string_view>

#include "app/models/text/utf16.h"
#include "engine-interface/api/functions.h"

namespace tarvel::models {

namespace {

std::uint32_t u32(std::int64_t value) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, UINT32_MAX));
}

// Whether a tab follows a byte offset, the text scanned at most once over.
class TabFinder {
 public:
  TabFinder(std::string_view text, bool none)
      : text_(text), noneFrom_(none ? 0 : std::string_view::npos) {}
  bool after(std::size_t at) {
    if (next_ != std::string_view::npos && next_ >= at) return true;
    if (at >= noneFrom_) return false;
    next_ = text_.find('\t', at);
    if (next_ == std::string_view::npos) noneFrom_ = at;
    return next_ != std::string_view::npos;
  }

 private:
  std::string_view text_;
  std::size_t next_ = std::string_view::npos;
  std::size_t noneFrom_ = std::string_view::npos;
};

}  // namespace

WrappedLine::WrappedLine(std::int64_t columns, int tabWidth)
    : columns_(std::max<std::int64_t>(columns, 1)), tabWidth_(std::max(tabWidth, 1)) {}

std::optional<WrappedLine> WrappedLine::measure(std::string_view text, std::int64_t columns,
                                                int tabWidth,
                                                const std::function<bool()>& shouldStop) {
  WrappedLine out(columns, tabWidth);
  bool stopped = false;
  api::wrapTextRows(text, u32(out.columns_), u32(out.tabWidth_), {}, [&](const api::WrapRow& row) {
    out.units_.push_back(static_cast<std::int64_t>(row.unit));
    out.bytes_.push_back(static_cast<std::int64_t>(row.byte));
    out.columnsAt_.push_back(static_cast<std::int64_t>(row.column));
    if (shouldStop && out.units_.size() % 4096 == 0 && shouldStop()) {
      stopped = true;
      return false;
    }
    return true;
  });
  if (stopped) return std::nullopt;
  out.byteLength_ = static_cast<std::int64_t>(text.size());
  out.tabFree_ = text.find('\t') == std::string_view::npos;
  return out;
}

WrappedLine WrappedLine::joined(std::string_view text, const WrappedLine* head, std::int64_t from,
                                const WrappedLine* tail, std::int64_t to, std::int64_t end,
                                std::int64_t columns, int tabWidth) {
  WrappedLine out(columns, tabWidth);
  const auto fits = [&out](const WrappedLine* line) {
    return line != nullptr && line->columns_ == out.columns_ && line->tabWidth_ == out.tabWidth_;
  };
  rewrap(text, fits(head) ? head : nullptr, from, fits(tail) ? tail : nullptr, to, end, out);
  return out;
}

void WrappedLine::replace(std::string_view text, std::int64_t from, std::int64_t to,
                          std::int64_t end) {
  rewrap(text, this, from, this, to, end, *this);
}

void WrappedLine::rewrap(std::string_view text, const WrappedLine* head, std::int64_t from,
                         const WrappedLine* tail, std::int64_t to, std::int64_t end,
                         WrappedLine& out) {
  const auto size = static_cast<std::int64_t>(text.size());
  // The walk starts two rows before the one the edit begins in: the break
  // that starts a row is decided at a cluster up to one row later, and a
  // cluster that ends where the edit begins may take in what the edit
  // brought.
  std::size_t kept = 1;  // rows of `head` kept as they are
  api::WrapRow start{};
  if (head != nullptr && from > 0) {
    const auto& units = head->units_;
    const auto j = static_cast<std::size_t>(std::upper_bound(units.begin(), units.end(), from - 1) -
                                            units.begin() - 1);
    const std::size_t r = j >= 2 ? j - 2 : 0;
    kept = r + 1;
    start = {static_cast<std::uint64_t>(std::min(head->bytes_[r], size)),
             static_cast<std::uint64_t>(head->units_[r]),
             static_cast<std::uint64_t>(head->columnsAt_[r])};
  }

  // Where the tail's text begins in the new text, and how far it moved.
  std::int64_t tailByte = 0;
  std::int64_t byteShift = 0;
  const std::int64_t unitShift = end - to;
  if (tail != nullptr) {
    const auto known = static_cast<std::size_t>(start.byte);
    tailByte = static_cast<std::int64_t>(
        known + utf8Offset(text.substr(known), end - static_cast<std::int64_t>(start.unit)));
    const std::int64_t oldTailByte = tail->byteLength_ - (size - tailByte);
    byteShift = tailByte - oldTailByte;
    if (oldTailByte < 0 || end < static_cast<std::int64_t>(start.unit)) tail = nullptr;
  }

  // The new text holds no tab when the lines it came from held none and
  // none lies where the walk starts up to where the tail begins (the edit's
  // own text, and a little before it).
  const auto newStart = static_cast<std::size_t>(start.byte);
  const std::size_t newEnd = tail != nullptr ? static_cast<std::size_t>(tailByte) : text.size();
  const bool tabFree = (head == nullptr || head->tabFree_) && (tail == nullptr || tail->tabFree_) &&
                       text.substr(newStart, newEnd - std::min(newStart, newEnd)).find('\t') ==
                           std::string_view::npos;

  std::vector<api::WrapRow> fresh;
  std::optional<std::size_t> match;
  std::int64_t columnShift = 0;
  TabFinder tabs(text, tabFree);
  api::wrapTextRows(
      text, u32(out.columns_), u32(out.tabWidth_), start, [&](const api::WrapRow& row) {
        fresh.push_back(row);
        const auto byte = static_cast<std::int64_t>(row.byte);
        if (tail == nullptr || byte < tailByte) return true;
        const auto& bytes = tail->bytes_;
        const auto at = std::lower_bound(bytes.begin(), bytes.end(), byte - byteShift);
        if (at == bytes.end() || *at != byte - byteShift) return true;
        const auto m = static_cast<std::size_t>(at - bytes.begin());
        if (tail->units_[m] + unitShift != static_cast<std::int64_t>(row.unit)) {
          return true;
        }
        // The same row start of the same text after it; tab
        // stops fall alike only when the column moved by whole
        // stops.
        const std::int64_t shift = static_cast<std::int64_t>(row.column) - tail->columnsAt_[m];
        if (shift % out.tabWidth_ != 0 && tabs.after(row.byte)) return true;
        match = m;
        columnShift = shift;
        return false;
      });

  const auto unit = [](const api::WrapRow& row) { return static_cast<std::int64_t>(row.unit); };
  const auto byte = [](const api::WrapRow& row) { return static_cast<std::int64_t>(row.byte); };
  const auto column = [](const api::WrapRow& row) { return static_cast<std::int64_t>(row.column); };
  if (&out == head && head == tail) {
    // Within one line: the rows the walk replaced give way to the new ones,
    // and those after them move.
    const std::size_t last = match ? *match + 1 : out.units_.size();
    const auto splice = [&](std::vector<std::int64_t>& values, auto field, std::int64_t shift) {
      const std::size_t old = last - kept;
      if (fresh.size() > old) {
        values.insert(values.begin() + static_cast<std::ptrdiff_t>(last), fresh.size() - old, 0);
      } else if (fresh.size() < old) {
        values.erase(values.begin() + static_cast<std::ptrdiff_t>(kept + fresh.size()),
                     values.begin() + static_cast<std::ptrdiff_t>(last));
      }
      for (std::size_t i = 0; i < fresh.size(); ++i) values[kept + i] = field(fresh[i]);
      if (match && shift != 0) {
        for (std::size_t k = kept + fresh.size(); k < values.size(); ++k) values[k] += shift;
      }
    };
    splice(out.units_, unit, unitShift);
    splice(out.bytes_, byte, byteShift);
    splice(out.columnsAt_, column, columnShift);
  } else {
    WrappedLine result(out.columns_, out.tabWidth_);
    const std::size_t tailFrom = match ? *match + 1 : 0;
    const std::size_t total = kept + fresh.size() + (match ? tail->units_.size() - tailFrom : 0);
    for (auto* values : {&result.units_, &result.bytes_, &result.columnsAt_}) {
      values->reserve(total);
    }
    for (std::size_t k = 1; k < kept; ++k) {
      result.units_.push_back(head->units_[k]);
      result.bytes_.push_back(head->bytes_[k]);
      result.columnsAt_.push_back(head->columnsAt_[k]);
    }
    for (const api::WrapRow& row : fresh) {
      result.units_.push_back(unit(row));
      result.bytes_.push_back(byte(row));
      result.columnsAt_.push_back(column(row));
    }
    if (match) {
      for (std::size_t k = tailFrom; k < tail->units_.size(); ++k) {
        result.units_.push_back(tail->units_[k] + unitShift);
        result.bytes_.push_back(tail->bytes_[k] + byteShift);
        result.columnsAt_.push_back(tail->columnsAt_[k] + columnShift);
      }
    }
    out = std::move(result);
  }
  out.byteLength_ = size;
  out.tabFree_ = tabFree;
}

}  // namespace tarvel::models
