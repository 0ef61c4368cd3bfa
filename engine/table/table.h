// Table files: loading one file, and parsing two loaded files into tables
// with a delimiter and a header choice that are given or detected.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/table/csv.h"
#include "engine/table/numeric.h"
#include "engine/text/encoding.h"
#include "engine/text/lossy.h"
#include "engine/text/stamp.h"

namespace tarvel_core::table {

// One loaded table file.
struct TableSource {
  std::string text;  // decoded UTF-8, without a byte-order mark
  text::encoding::Encoding encoding = text::encoding::Encoding::Utf8;
  bool has_bom = false;
  // Decoding replaced bytes it could not read with U+FFFD; `raw` then keeps
  // the file's bytes (without the byte-order mark), which tell such cells
  // apart. Empty otherwise.
  bool lossy = false;
  std::string raw;
  // The file name's extension is "tsv" or "tab" (ASCII case ignored):
  // delimiter detection then tries TAB first.
  bool tab_first = false;
  text::FileStamp stamp;  // the file as read
};

// Reads (up to the engine's 512 MiB limit) and decodes one file. A file the
// decoder judges binary is NotText; a lossy decoding is accepted, its
// replacement characters staying in the text. Io and TooLarge come from the
// read unchanged.
Result<TableSource> load_source(const std::string& path);

// Whether `path` names a file whose extension asks for TAB first: the part of
// the last path component after its last dot, ASCII-lowercased, is "tsv" or
// "tab". A component whose only dot is its first character (".tsv") has no
// extension, nor has "." or ".."; an extension that is not UTF-8 counts as
// none.
bool tab_first_for(std::string_view path);

// How to parse a pair: an absent value is detected from the texts. A
// delimiter outside ASCII counts as absent.
struct TableFormat {
  std::optional<char32_t> delimiter;
  std::optional<bool> has_header;
};

// A field holding U+FFFD in a lossy decoding, with the digest of the bytes
// the file holds for it: two such fields decode alike whatever bytes stood
// there, and compare by these.
struct LossyField {
  std::uint32_t field = 0;  // its index among all fields of the records
  text::LossyLines::Digest digest{};
};

// One parsed side. Immutable once made; read by many threads at once.
struct Table {
  csv::Records records;    // all records, the header row included
  std::uint32_t columns = 0;  // the most fields of any record; 0 without records
  char delimiter = ',';       // the byte the text was parsed with
  bool has_header = false;    // record 0 is a header row; never without records
  // The fields of a lossy decoding that hold U+FFFD, in field order; empty
  // for a text decoded without loss.
  std::vector<LossyField> lossy_fields;

  // The digest of the bytes behind field `column` of record `r`, or null
  // where decoding replaced nothing there.
  const text::LossyLines::Digest* field_digest(std::size_t r, std::uint32_t column) const noexcept {
    if (lossy_fields.empty() || column >= records.field_count(r)) return nullptr;
    const std::uint32_t field = records.record_bounds[r] + column;
    const auto it = std::ranges::lower_bound(lossy_fields, field, {}, &LossyField::field);
    return it != lossy_fields.end() && it->field == field ? &it->digest : nullptr;
  }
  // The same for the cell of data row `row`, and for the header row.
  const text::LossyLines::Digest* cell_digest(std::uint32_t row, std::uint32_t column) const noexcept {
    return field_digest(has_header ? std::size_t{row} + 1 : row, column);
  }
  const text::LossyLines::Digest* header_digest(std::uint32_t column) const noexcept {
    return has_header ? field_digest(0, column) : nullptr;
  }

  // The number of data rows: the records after the header row.
  std::uint32_t data_rows() const noexcept {
    const auto n = static_cast<std::uint32_t>(records.size());
    return has_header ? n - 1 : n;
  }
  // The field of data row `row` (which must exist) in `column`; the empty
  // text beyond the end of its record.
  std::string_view cell(std::uint32_t row, std::uint32_t column) const noexcept {
    return records.field(has_header ? std::size_t{row} + 1 : row, column);
  }
  // The header row's field in `column` (the empty text beyond its end), or
  // nothing when the table has no header row.
  std::optional<std::string_view> header(std::uint32_t column) const noexcept {
    if (!has_header) return std::nullopt;
    return records.field(0, column);
  }
  // The name the header row gives `column`: its field there, or nothing
  // without a header row or beyond the end of the header record (a record
  // with more fields than the header makes columns the header does not
  // name).
  std::optional<std::string_view> header_name(std::uint32_t column) const noexcept {
    if (!has_header || column >= records.field_count(0)) return std::nullopt;
    return records.field(0, column);
  }
};

// Builds a table from parsed records: counts the columns and keeps the header
// flag only when there is a record.
Table make_table(csv::Records records, char delimiter, bool has_header);

// The fields of `records` (parsed from `source.text` with `delimiter`) that
// hold U+FFFD, each with the digest of its bytes in the file: found by
// parsing the file's bytes alike, which splits them where the text splits
// when the encoding writes the delimiter, quotes and line breaks as single
// ASCII bytes that no other character contains. Where that does not hold
// (UTF-16, stateful encodings, a split that comes out otherwise) each such
// field gets the digest of the whole file, so a difference anywhere shows.
// Nothing for a source decoded without loss.
std::vector<LossyField> find_lossy_fields(const TableSource& source, const csv::Records& records,
                                          char delimiter);

struct TablePair {
  Table left;
  Table right;
};

// Parses both sides. A given ASCII delimiter applies to both; otherwise each
// side's delimiter is detected from its own text, so the sides may differ.
// The header flag is the given one, else detection on the left records, and
// only when that says no, on the right ones; it applies to both sides. Never
// fails.
TablePair parse_pair(const TableSource& left, const TableSource& right, const TableFormat& format);

}  // namespace tarvel_core::table
