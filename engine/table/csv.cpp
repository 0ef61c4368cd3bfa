#include "engine/table/csv.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "engine/table/internal/unicode.h"
#include "engine/table/numeric.h"

namespace tarvel_core::table::csv {

namespace {

constexpr char kQuote = '"';
constexpr char kLf = '\n';
constexpr char kCr = '\r';

// Which bytes end a run of ordinary field bytes: one table for unquoted
// fields (delimiter, LF, CR) and one for quoted parts (quote, LF, CR).
struct StopTables {
  std::array<bool, 256> plain{};
  std::array<bool, 256> quoted{};

  explicit StopTables(char delimiter) {
    plain[static_cast<unsigned char>(delimiter)] = true;
    plain[static_cast<unsigned char>(kLf)] = true;
    plain[static_cast<unsigned char>(kCr)] = true;
    quoted[static_cast<unsigned char>(kQuote)] = true;
    quoted[static_cast<unsigned char>(kLf)] = true;
    quoted[static_cast<unsigned char>(kCr)] = true;
  }
};

inline const char* scan(const char* p, const char* end, const std::array<bool, 256>& stop) {
  while (p != end && !stop[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// The parser proper, writing through a sink so that the same walk fills
// `Records`, or only counts fields for delimiter detection.
//
// Sink: begin_record(line), append(ptr, len), put(byte), end_field(),
// end_record(), records().
template <class Sink>
void walk(std::string_view text, char delimiter, std::size_t max_records, Sink& sink) {
  const StopTables stops(delimiter);
  const char* p = text.data();
  const char* const end = p + text.size();
  std::uint32_t line = 0;

  while (sink.records() < max_records && p != end) {
    if (*p == kLf || *p == kCr) {
      // An empty line: no record.
      if (*p == kCr && p + 1 != end && p[1] == kLf) ++p;
      ++p;
      ++line;
      continue;
    }
    sink.begin_record(line);
    for (;;) {
      if (p != end && *p == kQuote) {
        ++p;
        bool closed = false;
        while (!closed) {
          const char* stop = scan(p, end, stops.quoted);
          sink.append(p, static_cast<std::size_t>(stop - p));
          p = stop;
          if (p == end) break;
          if (*p == kQuote) {
            if (p + 1 != end && p[1] == kQuote) {
              sink.put(kQuote);
              p += 2;
            } else {
              ++p;
              closed = true;
            }
          } else if (*p == kLf) {
            sink.put(kLf);
            ++p;
            ++line;
          } else {  // CR, alone or before LF: kept as written
            sink.put(kCr);
            ++p;
            if (p != end && *p == kLf) {
              sink.put(kLf);
              ++p;
            }
            ++line;
          }
        }
        if (!closed) {
          // Unterminated: the rest of the text was this field's.
          sink.end_field();
          sink.end_record();
          return;
        }
      }
      const char* stop = scan(p, end, stops.plain);
      sink.append(p, static_cast<std::size_t>(stop - p));
      p = stop;
      sink.end_field();
      if (p == end) break;
      if (*p == delimiter) {
        // Also at the very end of the text: one more, empty, field follows.
        ++p;
        continue;
      }
      if (*p == kCr && p + 1 != end && p[1] == kLf) ++p;
      ++p;
      ++line;
      break;
    }
    sink.end_record();
  }
}

// Fills Records whose text buffer was sized for the whole input: the parsed
// text is never longer than the input (quotes are only removed, line breaks
// kept as written), so bytes are written without bounds checks.
class FillSink {
 public:
  FillSink(Records& records, char* buffer) : records_(records), base_(buffer), out_(buffer) {}

  void begin_record(std::uint32_t line) { records_.lines.push_back(line); }
  void append(const char* p, std::size_t n) {
    if (n != 0) std::memcpy(out_, p, n);
    out_ += n;
  }
  void put(char c) { *out_++ = c; }
  void end_field() { records_.field_ends.push_back(static_cast<std::uint32_t>(out_ - base_)); }
  void end_record() {
    records_.record_bounds.push_back(static_cast<std::uint32_t>(records_.field_ends.size()));
  }
  std::size_t records() const { return records_.lines.size(); }
  std::size_t written() const { return static_cast<std::size_t>(out_ - base_); }

 private:
  Records& records_;
  char* base_;
  char* out_;
};

// Fills Records by appending: for samples, whose text is a small part of a
// possibly large input.
class AppendSink {
 public:
  explicit AppendSink(Records& records) : records_(records) {}

  void begin_record(std::uint32_t line) { records_.lines.push_back(line); }
  void append(const char* p, std::size_t n) { records_.text.append(p, n); }
  void put(char c) { records_.text.push_back(c); }
  void end_field() {
    records_.field_ends.push_back(static_cast<std::uint32_t>(records_.text.size()));
  }
  void end_record() {
    records_.record_bounds.push_back(static_cast<std::uint32_t>(records_.field_ends.size()));
  }
  std::size_t records() const { return records_.lines.size(); }

 private:
  Records& records_;
};

// Counts the fields of each record and keeps nothing else.
class CountSink {
 public:
  void begin_record(std::uint32_t) { fields_ = 0; }
  void append(const char*, std::size_t) {}
  void put(char) {}
  void end_field() { ++fields_; }
  void end_record() { counts_.push_back(fields_); }
  std::size_t records() const { return counts_.size(); }
  std::vector<std::uint32_t>& counts() { return counts_; }

 private:
  std::uint32_t fields_ = 0;
  std::vector<std::uint32_t> counts_;
};

// The share of sampled records that have the most common number of fields,
// or nothing when there is no record or that number is below 2. Among equally
// common numbers the larger one is the mode.
std::optional<double> delimiter_score(std::string_view text, char delimiter) {
  CountSink sink;
  walk(text, delimiter, kSampleRecords, sink);
  auto& counts = sink.counts();
  if (counts.empty()) return std::nullopt;
  const std::size_t sampled = counts.size();
  std::sort(counts.begin(), counts.end());
  std::uint32_t mode = 0;
  std::size_t mode_records = 0;
  for (std::size_t i = 0; i < counts.size();) {
    std::size_t j = i;
    while (j < counts.size() && counts[j] == counts[i]) ++j;
    // Ascending order: >= lets the larger number win a tie.
    if (j - i >= mode_records) {
      mode = counts[i];
      mode_records = j - i;
    }
    i = j;
  }
  if (mode < 2) return std::nullopt;
  return static_cast<double>(mode_records) / static_cast<double>(sampled);
}

}  // namespace

Records parse(std::string_view text, char delimiter, bool sample) {
  Records records;
  if (sample) {
    AppendSink sink(records);
    walk(text, delimiter, kSampleRecords, sink);
    return records;
  }
  // Room for every field and record up front: growing arrays of millions of
  // offsets copies them again and again and leaves up to half of them
  // unused. Delimiters and line breaks bound both counts (quoted ones only
  // loosen the bound; CR LF counts once).
  std::size_t lf = 0;
  std::size_t cr = 0;
  std::size_t delimiters = 0;
  for (const char c : text) {
    lf += c == kLf;
    cr += c == kCr;
    delimiters += c == delimiter;
  }
  const std::size_t breaks = std::max(lf, cr);
  records.field_ends.reserve(delimiters + breaks + 1);
  records.record_bounds.reserve(breaks + 2);
  records.lines.reserve(breaks + 1);
  records.text.resize_and_overwrite(text.size(), [&](char* buffer, std::size_t) {
    FillSink sink(records, buffer);
    walk(text, delimiter, static_cast<std::size_t>(-1), sink);
    return sink.written();
  });
  return records;
}

char sniff_delimiter(std::string_view text, bool tab_first) {
  const std::array<char, 4> order =
      tab_first ? std::array<char, 4>{'\t', ',', ';', '|'} : std::array<char, 4>{',', '\t', ';', '|'};
  std::optional<char> best;
  double best_score = 0;
  for (const char candidate : order) {
    const auto score = delimiter_score(text, candidate);
    if (!score) continue;
    if (!best || *score > best_score) {
      best = candidate;
      best_score = *score;
    }
  }
  return best.value_or(order[0]);
}

bool sniff_header(const Records& records) {
  if (records.size() < 2) return false;
  const std::size_t sampled = std::min(records.size(), kSampleRecords);
  const std::size_t columns = std::min<std::size_t>(records.field_count(0), kSampleColumns);

  long score = 0;
  for (std::size_t c = 0; c < columns; ++c) {
    const std::string_view head = records.field(0, c);
    bool any = false;
    bool all_numeric = true;
    bool same_length = true;
    std::size_t length = 0;
    for (std::size_t r = 1; r < sampled; ++r) {
      if (records.field_count(r) <= c) continue;
      const std::string_view value = records.field(r, c);
      if (all_numeric && !parse_numeric(value)) all_numeric = false;
      if (same_length) {
        const std::size_t n = internal::char_count(value);
        if (any && n != length) same_length = false;
        length = n;
      }
      any = true;
      if (!all_numeric && !same_length) break;
    }
    if (!any) continue;
    if (all_numeric) {
      score += parse_numeric(head) ? -1 : 1;
    } else if (same_length) {
      score += internal::char_count(head) == length ? -1 : 1;
    }
  }
  if (score != 0) return score > 0;

  // A tie: record 0 alone decides, over all its fields. They are sorted by
  // their column numbers (4 bytes a field, however wide the record).
  const std::uint32_t n = records.field_count(0);
  std::vector<std::uint32_t> order;
  order.reserve(n);
  for (std::uint32_t c = 0; c < n; ++c) {
    if (internal::trim_white_space(records.field(0, c)).empty()) return false;
    order.push_back(c);
  }
  const auto field = [&](std::uint32_t c) { return records.field(0, c); };
  std::ranges::sort(order, {}, field);
  return std::ranges::adjacent_find(order, {}, field) == order.end();
}

}  // namespace tarvel_core::table::csv
