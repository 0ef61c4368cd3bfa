// The headless byte comparison: the differing 16-byte rows of two files as a
// hex dump, grouped in sections of consecutive differing rows, each row with
// its left and right bytes and a line of markers under them.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "cli/output.h"
#include "cli/paths.h"
#include "cli/reports.h"
#include "engine/error.h"
#include "engine/hex/hex.h"
#include "engine/hex/source.h"
#include "engine/hex/stream.h"

namespace trv::hex_report {

namespace {

namespace hex = tarvel_core::hex;

constexpr char kDigits[] = "0123456789abcdef";

// By cell kind, in the order of `HexRunKind`.
constexpr std::array<std::string_view, 4> kMarkers = {"  ", "^^", "--", "++"};

// The refusal of a folder given as one side.
std::optional<std::string> folder_refusal(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return shown_name(path) + ": --hex compares two files, not folders";
  }
  return std::nullopt;
}

// One side opened for the aligned comparison: held whole when small, else
// read where needed, as the application's window opens it. A FIFO is waited
// on until it has a writer, as any Unix tool reads it.
std::expected<hex::Source, std::string> open_side(const std::string& path,
                                                  std::uint64_t hold_limit) {
  if (auto refusal = folder_refusal(path)) return std::unexpected(std::move(*refusal));
  auto source = hex::Source::open(path, hold_limit, true);
  if (!source) return std::unexpected(source.error().to_string());
  return std::move(*source);
}

struct Sides {
  hex::Source left;
  hex::Source right;
};

// Both sides opened, the left first: its error is the one reported.
std::expected<Sides, std::string> open_sides(const std::string& left, const std::string& right,
                                             std::uint64_t hold_limit) {
  auto left_source = open_side(left, hold_limit);
  if (!left_source) return std::unexpected(left_source.error());
  auto right_source = open_side(right, hold_limit);
  if (!right_source) return std::unexpected(right_source.error());
  return Sides{std::move(*left_source), std::move(*right_source)};
}

enum class Side : std::uint8_t { left, right };

std::optional<std::uint64_t> offset_of(const hex::HexCell& cell, Side side) {
  return side == Side::left ? cell.left : cell.right;
}

// The first byte offset of `side` in rows [first, end), if any.
std::optional<std::uint64_t> section_start(const hex::HexComparison& comparison,
                                           std::uint64_t first, std::uint64_t end, Side side) {
  for (std::uint64_t r = first; r < end; ++r) {
    for (const hex::HexCell& cell : comparison.row(r)) {
      if (auto offset = offset_of(cell, side)) return offset;
    }
  }
  return std::nullopt;
}

std::string start_text(std::optional<std::uint64_t> offset) {
  return offset ? fmt::format("{:08x}", *offset) : std::string("-");
}

// "- 00000010  41 42 …  |AB…|" for one side of one row; nothing when the row
// holds no byte of that side. A row's cells of one side hold consecutive
// bytes of that side.
tarvel_core::Result<void> write_side(Output& out, const hex::HexRow& row,
                                     hex::BlockReader& side_bytes, Side side) {
  std::optional<std::uint64_t> first;
  std::size_t count = 0;
  for (const hex::HexCell& cell : row) {
    const std::optional<std::uint64_t> offset = offset_of(cell, side);
    if (offset && !first) first = offset;
    count += offset.has_value();
  }
  if (!first) return {};
  const auto bytes = side_bytes.at(*first, count);
  if (!bytes) return std::unexpected(bytes.error());
  std::string line = fmt::format("{} {:08x} ", side == Side::left ? '-' : '+', *first);
  std::string text;
  for (std::size_t pos = 0; pos < hex::kRowCells; ++pos) {
    line.append(pos == 8 ? "  " : " ");
    const std::optional<std::uint64_t> offset =
        pos < row.size() ? offset_of(row[pos], side) : std::nullopt;
    if (!offset) {
      line.append("  ");
      text.push_back(' ');
      continue;
    }
    const std::uint8_t byte = (*bytes)[*offset - *first];
    line.push_back(kDigits[byte >> 4]);
    line.push_back(kDigits[byte & 0xF]);
    text.push_back(byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.');
  }
  line.append("  |").append(text).append("|\n");
  out.write(line);
  return {};
}

// Ten blanks, then one marker per cell under its bytes (one column to the
// left of the digits), trailing blanks removed.
void write_markers(Output& out, const hex::HexRow& row) {
  std::string line(10, ' ');
  for (std::size_t pos = 0; pos < row.size(); ++pos) {
    line.append(pos == 8 ? "  " : " ");
    line.append(kMarkers[static_cast<std::size_t>(row[pos].kind)]);
  }
  while (line.size() > 10 && line.back() == ' ') line.pop_back();
  line.push_back('\n');
  out.write(line);
}

// The report by offset, written row by row as the comparison finds the
// differing rows: the same text as from the whole-file comparison, without
// holding either file or the rows. Each line is put together by hand: a
// large difference prints millions of them.
class OffsetListing {
 public:
  OffsetListing(Output& out, std::uint64_t left_size, std::uint64_t right_size)
      : out_(out), left_size_(left_size), right_size_(right_size) {}

  void section_head(std::uint64_t row) {
    char line[64];
    char* at = put(line, "@@ L");
    at = start(at, row, left_size_);
    at = put(at, " R");
    at = start(at, row, right_size_);
    at = put(at, " @@\n");
    out_.write(std::string_view(line, static_cast<std::size_t>(at - line)));
  }

  void row(const hex::OffsetRow& r) {
    side(r, '-', r.left, left_size_);
    side(r, '+', r.right, right_size_);
    markers(r);
  }

 private:
  static char* put(char* at, std::string_view text) {
    for (const char c : text) *at++ = c;
    return at;
  }
  static char* put_offset(char* at, std::uint64_t offset) {
    char digits[16];
    std::size_t n = 0;
    do {
      digits[n++] = kDigits[offset & 0xF];
      offset >>= 4;
    } while (offset != 0);
    for (std::size_t k = n; k < 8; ++k) *at++ = '0';
    while (n > 0) *at++ = digits[--n];
    return at;
  }
  // The first offset of a side in the section starting at `row`: its first
  // cell, unless the side ended before it.
  static char* start(char* at, std::uint64_t row, std::uint64_t size) {
    const std::uint64_t first = row * hex::kRowCells;
    return first < size ? put_offset(at, first) : put(at, "-");
  }

  void side(const hex::OffsetRow& r, char sign, const std::array<std::uint8_t, 16>& bytes,
            std::uint64_t size) {
    const std::uint64_t first = r.row * hex::kRowCells;
    if (first >= size) return;
    char line[128];
    char text[hex::kRowCells];
    char* at = line;
    *at++ = sign;
    *at++ = ' ';
    at = put_offset(at, first);
    *at++ = ' ';
    for (std::size_t pos = 0; pos < hex::kRowCells; ++pos) {
      at = put(at, pos == 8 ? "  " : " ");
      if (first + pos >= size) {
        at = put(at, "  ");
        text[pos] = ' ';
        continue;
      }
      const std::uint8_t byte = bytes[pos];
      *at++ = kDigits[byte >> 4];
      *at++ = kDigits[byte & 0xF];
      text[pos] = byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.';
    }
    at = put(at, "  |");
    at = put(at, std::string_view(text, hex::kRowCells));
    at = put(at, "|\n");
    out_.write(std::string_view(line, static_cast<std::size_t>(at - line)));
  }

  void markers(const hex::OffsetRow& r) {
    const std::uint64_t first = r.row * hex::kRowCells;
    const std::uint64_t total = std::max(left_size_, right_size_);
    const std::uint64_t common = std::min(left_size_, right_size_);
    const std::string_view one_sided =
        left_size_ > right_size_ ? kMarkers[static_cast<std::size_t>(hex::HexRunKind::leftOnly)]
                                 : kMarkers[static_cast<std::size_t>(hex::HexRunKind::rightOnly)];
    char line[128];
    char* at = put(line, "          ");
    const std::size_t cells = static_cast<std::size_t>(std::min<std::uint64_t>(hex::kRowCells, total - first));
    for (std::size_t pos = 0; pos < cells; ++pos) {
      at = put(at, pos == 8 ? "  " : " ");
      if (first + pos >= common) {
        at = put(at, one_sided);
      } else {
        at = put(at, kMarkers[static_cast<std::size_t>(r.left[pos] == r.right[pos]
                                                           ? hex::HexRunKind::equal
                                                           : hex::HexRunKind::changed)]);
      }
    }
    while (at > line + 10 && at[-1] == ' ') --at;
    *at++ = '\n';
    out_.write(std::string_view(line, static_cast<std::size_t>(at - line)));
  }

  Output& out_;
  std::uint64_t left_size_;
  std::uint64_t right_size_;
};

}  // namespace

Outcome report(const std::string& left, const std::string& right, bool aligned, int fd) {
  // By offset, a file larger than a block is read block by block rather than
  // held: the blocks stay in the cache while they are compared, where a file
  // read whole into memory first took as long again.
  if (!aligned) return offset_report(left, right, fd, hex::kStreamBlock);
  return aligned_report(left, right, fd, hex::kHoldLimit);
}

Outcome offset_report(const std::string& left, const std::string& right, int fd,
                      std::uint64_t hold_limit) {
  auto sides = open_sides(left, right, hold_limit);
  if (!sides) return std::unexpected(sides.error());
  const hex::Source* left_source = &sides->left;
  const hex::Source* right_source = &sides->right;
  const std::uint64_t left_size = left_source->size();
  const std::uint64_t right_size = right_source->size();

  Output out(fd);
  out.write(fmt::format("--- {} ({} bytes, by offset)\n+++ {} ({} bytes)\n", shown_name(left),
                        left_size, shown_name(right), right_size));
  // Each row is written as it is found: consecutive differing rows make one
  // section, and the summary that follows them takes the comparison's counts.
  OffsetListing listing(out, left_size, right_size);
  std::uint64_t sections = 0;
  std::optional<std::uint64_t> previous;
  const auto compared =
      hex::compare_by_offset(*left_source, *right_source, [&](const hex::OffsetRow& row) {
        if (!previous || row.row != *previous + 1) {
          ++sections;
          listing.section_head(row.row);
        }
        previous = row.row;
        listing.row(row);
        return !out.error();
      });
  // A file cut short since it was opened: its lost bytes are not printed as
  // zeros.
  if (!compared) return std::unexpected(compared.error().to_string());
  const hex::OffsetSummary& d = *compared;
  out.write(
      fmt::format("# sections={} rows={} changed_bytes={} left_only_bytes={} right_only_bytes={}\n",
                  sections, d.rowCount(), d.changedBytes, d.leftOnlyBytes(), d.rightOnlyBytes()));
  if (!out.flush()) return std::unexpected(out.error_message());
  return d.differ() ? 1 : 0;
}

Outcome aligned_report(const std::string& left, const std::string& right, int fd,
                       std::uint64_t hold_limit) {
  auto sides = open_sides(left, right, hold_limit);
  if (!sides) return std::unexpected(sides.error());
  const hex::Source* left_source = &sides->left;
  const hex::Source* right_source = &sides->right;
  // The comparison the window makes: large files are read where they differ.
  auto compared = hex::compare(*left_source, *right_source, true);
  if (!compared) return std::unexpected(compared.error().to_string());
  const hex::HexComparison& comparison = *compared;
  hex::BlockReader left_bytes(*left_source);
  hex::BlockReader right_bytes(*right_source);

  Output out(fd);
  out.write(fmt::format("--- {} ({} bytes, aligned)\n+++ {} ({} bytes)\n", shown_name(left),
                        left_source->size(), shown_name(right), right_source->size()));

  // Sections: maximal stretches of rows whose class is not same. Rows of one
  // class come as runs, and neighbouring runs of two differing classes belong
  // to one section.
  std::uint64_t sections = 0;
  std::uint64_t row = 0;
  const auto& classes = comparison.rowClasses();
  for (std::size_t i = 0; i < classes.size() && !out.error();) {
    if (classes[i].rowClass == hex::RowClass::same) {
      row += classes[i].rows;
      ++i;
      continue;
    }
    const std::uint64_t first = row;
    for (; i < classes.size() && classes[i].rowClass != hex::RowClass::same; ++i) {
      row += classes[i].rows;
    }
    ++sections;
    out.write(fmt::format("@@ L{} R{} @@\n",
                          start_text(section_start(comparison, first, row, Side::left)),
                          start_text(section_start(comparison, first, row, Side::right))));
    for (std::uint64_t r = first; r < row && !out.error(); ++r) {
      const hex::HexRow cells = comparison.row(r);
      // A file cut short since the comparison read it: its lost bytes are
      // not printed as zeros.
      if (auto written = write_side(out, cells, left_bytes, Side::left); !written) {
        return std::unexpected(written.error().to_string());
      }
      if (auto written = write_side(out, cells, right_bytes, Side::right); !written) {
        return std::unexpected(written.error().to_string());
      }
      write_markers(out, cells);
    }
  }
  out.write(
      fmt::format("# sections={} rows={} changed_bytes={} left_only_bytes={} right_only_bytes={}\n",
                  sections, comparison.rowCount(), comparison.changedBytes(),
                  comparison.leftOnlyBytes(), comparison.rightOnlyBytes()));
  if (!out.flush()) return std::unexpected(out.error_message());
  const bool differ =
      comparison.changedBytes() + comparison.leftOnlyBytes() + comparison.rightOnlyBytes() != 0;
  return differ ? 1 : 0;
}

}  // namespace trv::hex_report
