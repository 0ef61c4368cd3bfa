// libFuzzer target for the delimited-text parser, the delimiter and header
// detection and the numeric test. Besides memory errors (AddressSanitizer)
// it checks what must hold for any input:
// - the record layout is consistent and the parsed text is never longer than
//   the input;
// - a sample parse is the full parse cut after its first 200 records;
// - writing the records back with every field quoted and parsing that gives
//   the same fields (for delimiters that are not themselves special bytes);
// - the detected delimiter is one of the four candidates;
// - parse_numeric agrees with the C library's strtod on plain ASCII texts.
//
// The first input byte picks the delimiter and the TAB-first flag; the rest
// is the text. Built and run by run.sh.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/table/csv.h"
#include "engine/table/numeric.h"

namespace {

using tarvel_core::table::parse_numeric;
using namespace tarvel_core::table::csv;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

void check_layout(const Records& r, std::size_t input_size) {
  require(r.record_bounds.size() == r.lines.size() + 1, "one bound per record");
  require(r.record_bounds.front() == 0, "bounds start at 0");
  require(r.record_bounds.back() == r.field_ends.size(), "bounds end at the field count");
  for (std::size_t i = 0; i + 1 < r.record_bounds.size(); ++i) {
    require(r.record_bounds[i] < r.record_bounds[i + 1], "every record has a field");
    if (i > 0) require(r.lines[i - 1] < r.lines[i], "records start on later lines");
  }
  for (std::size_t i = 1; i < r.field_ends.size(); ++i) {
    require(r.field_ends[i - 1] <= r.field_ends[i], "field ends ascend");
  }
  require(r.field_ends.empty() ? r.text.empty() : r.field_ends.back() == r.text.size(),
          "fields cover the text");
  require(r.text.size() <= input_size, "parsed text not longer than the input");
}

bool same_fields(const Records& a, const Records& b, std::size_t records) {
  for (std::size_t r = 0; r < records; ++r) {
    if (a.field_count(r) != b.field_count(r)) return false;
    for (std::uint32_t c = 0; c < a.field_count(r); ++c) {
      if (a.field(r, c) != b.field(r, c)) return false;
    }
  }
  return true;
}

bool plain_number_text(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) {
      return false;
    }
  }
  return true;
}

void check_numeric(std::string_view s) {
  const auto got = parse_numeric(s);
  if (!plain_number_text(s)) return;
  // The C locale's strtod reads the same grammar on these characters; the
  // fuzzer runs in the C locale.
  const std::string copy(s);
  char* end = nullptr;
  errno = 0;
  const double want = std::strtod(copy.c_str(), &end);
  const bool whole = end == copy.c_str() + copy.size();
  const bool overflow = errno == ERANGE && std::isinf(want);
  const bool has_digit = copy.find_first_of("0123456789") != std::string::npos;
  require(got.has_value() == (whole && !overflow && has_digit), "numeric test agrees with strtod");
  if (got) {
    require(std::memcmp(&*got, &want, sizeof want) == 0, "numeric value agrees with strtod");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr char kDelimiters[8] = {',', '\t', ';', '|', '"', '\n', '\r', 'a'};
  const char delimiter = kDelimiters[data[0] & 7];
  const bool tab_first = (data[0] & 8) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Records full = parse(text, delimiter, false);
  check_layout(full, text.size());
  const Records sample = parse(text, delimiter, true);
  check_layout(sample, text.size());
  require(sample.size() == std::min(full.size(), kSampleRecords), "sample size");
  require(same_fields(sample, full, sample.size()), "sample is a prefix");

  if (delimiter != '"' && delimiter != '\n' && delimiter != '\r') {
    std::string written;
    for (std::size_t r = 0; r < full.size(); ++r) {
      for (std::uint32_t c = 0; c < full.field_count(r); ++c) {
        if (c > 0) written.push_back(delimiter);
        written.push_back('"');
        for (const char ch : full.field(r, c)) {
          if (ch == '"') written.push_back('"');
          written.push_back(ch);
        }
        written.push_back('"');
      }
      written.push_back('\n');
    }
    const Records again = parse(written, delimiter, false);
    require(again.size() == full.size() && same_fields(again, full, full.size()),
            "quoted round trip");
  }

  const char found = sniff_delimiter(text, tab_first);
  require(found == ',' || found == '\t' || found == ';' || found == '|', "candidate delimiter");
  (void)sniff_header(full);

  for (std::size_t r = 0; r < std::min<std::size_t>(full.size(), 50); ++r) {
    for (std::uint32_t c = 0; c < full.field_count(r); ++c) check_numeric(full.field(r, c));
  }
  check_numeric(text.substr(0, 40));
  return 0;
}
