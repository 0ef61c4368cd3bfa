/*
 * Turns two decoded sources into a pair of tables. Each side gets a delimiter, both texts are
 * parsed in parallel, one header choice is made for the pair, and the records are then moved into
 * their tables. Last, fields that lost bytes in decoding get a digest of those bytes, looked up by
 * a second parse of the raw file.
 */
#include "engine/table/table.h"

#include <algorithm>
#include <utility>

#include <oneapi/tbb/parallel_invoke.h>

namespace tarvel_core::table {

Table make_table(csv::Records records, char delimiter, bool has_header) {
  Table table;
  std::uint32_t columns = 0;
  // Records may differ in length, so the widest sets the column count. This and the empty check
  // below must come before the records are moved away.
  for (std::size_t r = 0; r < records.size(); ++r) columns = std::max(columns, records.field_count(r));
  table.columns = columns;
  table.delimiter = delimiter;
  table.has_header = has_header && !records.empty();
  table.records = std::move(records);
  return table;
}

std::vector<LossyField> find_lossy_fields(const TableSource& source, const csv::Records& records,
                                          char delimiter) {
  std::vector<LossyField> out;
  if (!source.lossy) return out;
  const auto holds_replacement = [&](std::size_t r, std::uint32_t c) {
    return records.field(r, c).find(text::kReplacementCharacter) != std::string_view::npos;
  };
  using text::encoding::Encoding;
  const Encoding e = source.encoding;
  const bool bytewise = e != Encoding::Utf16Le && e != Encoding::Utf16Be &&
                        e != Encoding::Iso2022Jp && e != Encoding::Replacement;
  csv::Records raw;
  if (bytewise) raw = csv::parse(source.raw, delimiter, false);
  // Equal bounds and lines mean that field (r, c) is the same field in both parses, so its raw
  // bytes can stand for it.
  const bool matched = bytewise && raw.record_bounds == records.record_bounds &&
                       raw.lines == records.lines;
  const text::LossyLines::Digest whole =
      matched ? text::LossyLines::Digest{} : text::bytes_digest(source.raw);
  for (std::size_t r = 0; r < records.size(); ++r) {
    for (std::uint32_t c = 0; c < records.field_count(r); ++c) {
      if (!holds_replacement(r, c)) continue;
      // The flat index: after a first record of 3 fields, field 1 of record 1 is 3 + 1 = 4. The
      // loops visit fields in ascending order, which the binary search in field_digest needs.
      out.push_back({records.record_bounds[r] + c,
                     matched ? text::bytes_digest(raw.field(r, c)) : whole});
    }
  }
  return out;
}

TablePair parse_pair(const TableSource& left, const TableSource& right, const TableFormat& format) {
  char left_delimiter = ',';
  char right_delimiter = ',';
  if (format.delimiter && *format.delimiter < 0x80) {
    left_delimiter = right_delimiter = static_cast<char>(*format.delimiter);
  } else {
    left_delimiter = csv::sniff_delimiter(left.text, left.tab_first);
    right_delimiter = csv::sniff_delimiter(right.text, right.tab_first);
  }

  // The two sides are independent; parsing them at once halves the wait on
  // large files.
  csv::Records left_records;
  csv::Records right_records;
  tbb::parallel_invoke([&] { left_records = csv::parse(left.text, left_delimiter, false); },
                       [&] { right_records = csv::parse(right.text, right_delimiter, false); });

  bool has_header = false;
  if (format.has_header) {
    has_header = *format.has_header;
  } else {
    has_header = csv::sniff_header(left_records) || csv::sniff_header(right_records);
  }
  TablePair pair{make_table(std::move(left_records), left_delimiter, has_header),
                 make_table(std::move(right_records), right_delimiter, has_header)};
  // Runs on the records inside the pair, since the local ones have been moved from.
  pair.left.lossy_fields = find_lossy_fields(left, pair.left.records, left_delimiter);
  pair.right.lossy_fields = find_lossy_fields(right, pair.right.records, right_delimiter);
  return pair;
}

}  // namespace tarvel_core::table
