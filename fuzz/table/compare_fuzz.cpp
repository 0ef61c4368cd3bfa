// libFuzzer target for the road from two texts to a table comparison:
// parse_pair (with detection or a given delimiter and header flag), then
// compare with options picked by the input, checking that the result
// accounts for every data row of both sides exactly once, in order of
// positions, and that its counts agree with its blocks.
//
// Input: one byte of option bits, then the left text, a 0xFF byte, and the
// right text (0xFF never occurs in UTF-8).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/table/compare.h"
#include "engine/table/table.h"

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvel_core::table;
  if (size == 0) return 0;
  const std::uint8_t bits = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto split = rest.find('\xff');
  TableSource left;
  TableSource right;
  left.text = rest.substr(0, split);
  right.text = split == std::string_view::npos ? std::string() : std::string(rest.substr(split + 1));
  left.tab_first = (bits & 1) != 0;

  TableFormat format;
  if (bits & 2) format.delimiter = U';';
  if (bits & 4) format.has_header = (bits & 8) != 0;
  const TablePair pair = parse_pair(left, right, format);

  compare::TableOptions options;
  if (bits & 16) options.keyColumns = {{0, std::nullopt}, {std::nullopt, 1}};
  if (bits & 32) options.numericTolerance = 0.5;
  if (bits & 64) options.rules.ignoreCase = true;
  if (bits & 128) {
    options.ignoredColumns = {{1, std::nullopt}};
    options.rules.whitespace = tarvel_core::text::Whitespace::ignoreAmount;
  }
  const auto result = compare::compare(pair.left, pair.right, options);
  require(result.has_value(), "compare succeeds");

  std::uint64_t left_rows = 0;
  std::uint64_t right_rows = 0;
  for (const auto& b : result->blocks) {
    require(b.leftStart == left_rows && b.rightStart == right_rows, "blocks tile both sides");
    left_rows += b.leftLen;
    right_rows += b.rightLen;
  }
  require(left_rows == pair.left.data_rows(), "every left row once");
  require(right_rows == pair.right.data_rows(), "every right row once");
  if (result->keyed()) {
    require(result->left_order.size() == pair.left.data_rows(), "left order covers the rows");
    require(result->right_order.size() == pair.right.data_rows(), "right order covers the rows");
  }
  require(result->stats.totalRows >= result->stats.changedRows, "stats add up");
  require((result->changed_cells == 0) == (result->stats.changedRows == 0), "changed cells and rows");
  return 0;
}
