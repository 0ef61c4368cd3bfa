// Prints what the table engine makes of a file: the delimiter, the header
// flag and every record's fields, as one JSON object. Used by the check
// against Python's csv module and for looking at odd files by hand.
//
//   tarvel-table-dump [--delimiter C] FILE
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/table/table.h"

int main(int argc, char** argv) {
  using namespace tarvel_core::table;
  TableFormat format;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--delimiter" && i + 1 < argc) {
      const std::string_view d = argv[++i];
      format.delimiter = d == "\\t" ? U'\t' : static_cast<char32_t>(static_cast<unsigned char>(d[0]));
    } else {
      path = arg;
    }
  }
  if (path.empty()) {
    std::fputs("usage: tarvel-table-dump [--delimiter C] FILE\n", stderr);
    return 2;
  }
  const auto source = load_source(path);
  if (!source) {
    std::fprintf(stderr, "tarvel-table-dump: %s\n", source.error().to_string().c_str());
    return 2;
  }
  const TablePair pair = parse_pair(*source, *source, format);
  const Table& t = pair.left;
  nlohmann::json records = nlohmann::json::array();
  for (std::size_t r = 0; r < t.records.size(); ++r) {
    nlohmann::json fields = nlohmann::json::array();
    for (std::uint32_t c = 0; c < t.records.field_count(r); ++c) {
      fields.push_back(std::string(t.records.field(r, c)));
    }
    records.push_back(std::move(fields));
  }
  nlohmann::json out = {
      {"delimiter", std::string(1, t.delimiter)},
      {"header", t.has_header},
      {"encoding", std::string(tarvel_core::text::encoding::canonical_name(source->encoding))},
      {"bom", source->has_bom},
      {"lines", t.records.lines},
      {"records", std::move(records)},
  };
  std::puts(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return 0;
}
