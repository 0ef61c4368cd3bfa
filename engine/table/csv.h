// Delimited text: the parser, the delimiter detection and the header-row
// detection. The parser's only options are the delimiter byte and the sample
// limit; the double quote is the only quoting character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel_core::table::csv {

// The records of one parsed text, kept compact: the contents of every field
// one after another in one buffer, described by 32-bit offsets, rather than
// one string per field, so that millions of cells stay small and can be read
// by many threads at once. Offsets are bytes of `text`; the parsed text must
// be shorter than 4 GiB (the file read limit keeps decoded texts well below).
//
// Every record has at least one field; records may differ in length.
struct Records {
  // All field contents one after another, quoting removed.
  std::string text;
  // End offset in `text` of each field; field k starts where field k - 1 ends
  // (field 0 at 0).
  std::vector<std::uint32_t> field_ends;
  // A leading 0, then per record the number of fields stored so far: record r
  // owns fields [record_bounds[r], record_bounds[r + 1]).
  std::vector<std::uint32_t> record_bounds{0};
  // Per record, the 0-based physical line of the text on which it begins
  // (empty lines and line breaks inside quoted fields counted).
  std::vector<std::uint32_t> lines;

  std::size_t size() const noexcept { return lines.size(); }
  bool empty() const noexcept { return lines.empty(); }

  // The number of fields of record `r` (which must exist).
  std::uint32_t field_count(std::size_t r) const noexcept {
    return record_bounds[r + 1] - record_bounds[r];
  }

  // The text of field `c` of record `r` (which must exist); the empty text for
  // a column at or beyond the record's end.
  std::string_view field(std::size_t r, std::size_t c) const noexcept {
    if (c >= field_count(r)) return {};
    const std::size_t b = record_bounds[r] + c;
    const std::uint32_t start = b == 0 ? 0 : field_ends[b - 1];
    return std::string_view(text).substr(start, field_ends[b] - start);
  }

  friend bool operator==(const Records&, const Records&) = default;
};

// Delimiter and header detection look at no more than this many records.
inline constexpr std::size_t kSampleRecords = 200;
// Header detection lets no more than this many columns vote.
inline constexpr std::size_t kSampleColumns = 64;

// Parses `text` with `delimiter`. With `sample` set, stops once
// kSampleRecords records exist.
//
// Special bytes are the delimiter, the double quote, LF and CR. A field that
// starts with a double quote has a quoted part up to the next lone double
// quote, in which "" stands for one quote and delimiters and line breaks (kept
// as written: LF, CR LF or CR) are ordinary; whatever follows the closing quote
// up to the next delimiter or line break belongs to the field too. A double
// quote anywhere else is an ordinary byte. An unterminated quoted part takes
// the rest of the text. Empty lines make no record; a final line break makes
// no empty record; a trailing delimiter makes a trailing empty field. Never
// fails.
Records parse(std::string_view text, char delimiter, bool sample);

// The delimiter among comma, TAB, semicolon and vertical bar (TAB first when
// `tab_first`) that puts the largest share of the sampled records into its
// most common number of fields (at least 2); the earlier candidate on equal
// shares, and the first candidate when none gives two fields.
char sniff_delimiter(std::string_view text, bool tab_first);

// Whether record 0 reads as a header row: each of its first kSampleColumns
// columns votes by how its field stands out from the fields below it (a word
// above numbers, a different length above fields of one length); a tie is
// settled by record 0 alone (no empty and no repeated field). False for fewer
// than two records.
bool sniff_header(const Records& records);

}  // namespace tarvel_core::table::csv
