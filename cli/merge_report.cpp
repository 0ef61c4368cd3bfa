/*
 * Turns three text files into a printed three-way merge. Each file is loaded, keys are derived
 * from it for the comparison, and the report walks the resulting regions. Regions hold line
 * positions rather than text, so the report needs each file together with the keys made from that
 * same file. The report does not check memory itself, so the check has to come before it.
 */
#include "cli/merge_report.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <iterator>
#include <vector>

#include "cli/output.h"
#include "cli/paths.h"
#include "cli/text_report.h"
#include "engine/error.h"
#include "engine/memory.h"

namespace trv::merge_report {

namespace {

namespace text = tarvel_core::text;
using text::merge::RegionKind;

// Indexed by the numeric value of RegionKind, so the order must follow its enumerators.
constexpr std::array<std::string_view, 5> kRegionNames = {"unchanged", "left-change",
                                                          "right-change", "both-same", "conflict"};

void lines(Output& out, const text::file::TextFile& file, std::uint32_t start, std::uint32_t len) {
  // Each line gets a line feed whatever its own ending was; a length of zero prints nothing.
  for (std::uint32_t i = start; i < start + len; ++i) {
    out.write(file.lines[i]);
    out.put('\n');
  }
}

}  // namespace

std::expected<text::file::TextFile, std::string> load(const std::string& path) {
  // The stat comes first so that a folder gets its own message instead of reaching the loader; the
  // null device skips it.
  if (!is_null_device(path)) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      return std::unexpected(tarvel_core::EngineError::io(path, errno).to_string());
    }
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::string("folder merge is not supported"));
  }
  auto file = text::file::load_text(path);
  if (!file) return std::unexpected(file.error().to_string());
  if (file->isBinary) {
    return std::unexpected(shown_name(path) + ": binary files cannot be merged");
  }
  return std::move(*file);
}

text::merge::KeyList keys(const text::file::TextFile& file) {
  // Read from the loaded list itself; an empty file has no key at all.
  if (file.lines.empty()) return {};
  // eols.back() needs an entry, which is why the empty case returns first.
  return text::merge::KeyList::from_lines(file.lines, file.eols.back() != text::Eol::None,
                                          &file.lossyLines);
}

std::expected<void, std::string> fits(const text::file::TextFile& left,
                                      const text::file::TextFile& right,
                                      const text::file::TextFile& base,
                                      std::uint64_t memory_limit) {
  std::uint64_t needed = 0;
  // The three costs are summed before the limit is applied, so inputs that fit one by one can
  // still be refused together.
  for (const text::file::TextFile* file : {&left, &right, &base}) {
    needed += text::merge::input_memory(file->lines.size(), file->lines.byte_size());
  }
  auto room = tarvel_core::memory::fits(needed, memory_limit);
  if (!room) return std::unexpected(room.error().to_string());
  return {};
}

std::expected<std::uint8_t, std::string> report(const Input& left, const Input& right,
                                                const Input& base, int fd) {
  // The base goes second here but last in this function's parameters; all three share one type, so
  // a swap would compile.
  const text::merge::MergeResult merged = text::merge::merge(left.keys, base.keys, right.keys);

  Output out(fd);
  out.write(fmt::format("--- {}\n||| {}\n+++ {}\n", describe(left.path, left.file),
                        describe(base.path, base.file), describe(right.path, right.file)));
  std::string header;
  for (const text::merge::MergeRegion& region : merged.regions) {
    header.clear();
    // Starts count from zero and print from one: leftStart 4 with leftLen 2 gives L5,2. Widening
    // before the addition keeps the largest 32-bit start from wrapping to 0.
    fmt::format_to(std::back_inserter(header), "@@ {} L{},{} B{},{} R{},{} @@\n",
                   kRegionNames[static_cast<std::size_t>(region.kind)],
                   std::uint64_t{region.leftStart} + 1, region.leftLen,
                   std::uint64_t{region.baseStart} + 1, region.baseLen,
                   std::uint64_t{region.rightStart} + 1, region.rightLen);
    out.write(header);
    switch (region.kind) {
      case RegionKind::unchanged:
      case RegionKind::leftChange:
      case RegionKind::bothSame:
        lines(out, left.file, region.leftStart, region.leftLen);
        break;
      case RegionKind::rightChange:
        lines(out, right.file, region.rightStart, region.rightLen);
        break;
      case RegionKind::conflict:
        out.write("<<<<<<< LEFT\n");
        lines(out, left.file, region.leftStart, region.leftLen);
        out.write("||||||| BASE\n");
        lines(out, base.file, region.baseStart, region.baseLen);
        out.write("=======\n");
        lines(out, right.file, region.rightStart, region.rightLen);
        out.write(">>>>>>> RIGHT\n");
        break;
    }
    // After a failed write the summary below is dropped too, and flush returns false.
    if (out.error()) break;
  }
  out.write(fmt::format("# regions={} conflicts={} left_changes={} right_changes={} both_same={}\n",
                        merged.regions.size(), merged.conflicts, merged.leftChanges,
                        merged.rightChanges, merged.bothSame));
  if (!out.flush()) return std::unexpected(out.error_message());
  return merged.conflicts != 0 ? 1 : 0;
}

}  // namespace trv::merge_report
