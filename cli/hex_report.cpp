// The headless byte comparison: the differing 16-byte rows of two files as a
// hex dump, grouped in sections of consecutive differing rows, each row with
// its left and right bytes and a line of markers under them.
#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <string_view>

#include "cli/output.h"
#include "cli/paths.h"
#include "cli/reports.h"
#include "engine/error.h"
#include "engine/hex/hex.h"
#include "engine/text/file.h"

namespace trv::hex_report {

namespace {

namespace hex = tarvel_core::hex;
using tarvel_core::to_utf8_lossy;

constexpr char kDigits[] = "0123456789abcdef";

// By cell kind, in the order of `HexRunKind`.
constexpr std::array<std::string_view, 4> kMarkers = {"  ", "^^", "--", "++"};

std::expected<std::string, std::string> load_side(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return std::unexpected(to_utf8_lossy(path) + ": --hex compares two files, not folders");
  }
  auto content = tarvel_core::text::file::read_capped(path);
  if (!content) return std::unexpected(content.error().to_string());
  return std::move(content->bytes);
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
// holds no byte of that side.
void write_side(Output& out, const hex::HexRow& row, std::string_view bytes, Side side) {
  std::optional<std::uint64_t> first;
  for (const hex::HexCell& cell : row) {
    if ((first = offset_of(cell, side))) break;
  }
  if (!first) return;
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
    const auto byte = static_cast<unsigned char>(bytes[*offset]);
    line.push_back(kDigits[byte >> 4]);
    line.push_back(kDigits[byte & 0xF]);
    text.push_back(byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.');
  }
  line.append("  |").append(text).append("|\n");
  out.write(line);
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

}  // namespace

Outcome report(const std::string& left, const std::string& right, bool aligned, int fd) {
  auto left_bytes = load_side(left);
  if (!left_bytes) return std::unexpected(left_bytes.error());
  auto right_bytes = load_side(right);
  if (!right_bytes) return std::unexpected(right_bytes.error());
  const hex::HexComparison comparison = hex::compare(*left_bytes, *right_bytes, aligned);

  Output out(fd);
  out.write(fmt::format("--- {} ({} bytes, {})\n+++ {} ({} bytes)\n", shown_name(left),
                        left_bytes->size(), aligned ? "aligned" : "by offset", shown_name(right),
                        right_bytes->size()));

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
      write_side(out, cells, *left_bytes, Side::left);
      write_side(out, cells, *right_bytes, Side::right);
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
