#include "engine/table/table.h"

#include <algorithm>
#include <utility>

#include <oneapi/tbb/parallel_invoke.h>

namespace tarvel_core::table {

Table make_table(csv::Records records, char delimiter, bool has_header) {
  Table table;
  std::uint32_t columns = 0;
  for (std::size_t r = 0; r < records.size(); ++r) columns = std::max(columns, records.field_count(r));
  table.columns = columns;
  table.delimiter = delimiter;
  table.has_header = has_header && !records.empty();
  table.records = std::move(records);
  return table;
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
  return TablePair{make_table(std::move(left_records), left_delimiter, has_header),
                   make_table(std::move(right_records), right_delimiter, has_header)};
}

}  // namespace tarvel_core::table
