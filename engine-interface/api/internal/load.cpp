#include "engine-interface/api/internal/load.h"

#include "engine-interface/api/convert.h"
#include "engine/memory.h"
#include "engine/text/encoding.h"
#include "engine/text/file.h"

namespace tarvel::api::internal {

namespace file = tarvel_core::text::file;
using tarvel_core::text::Eol;

Result<LoadedFile> load_for_session(const std::string& path,
                                    const std::optional<std::string>& forced_encoding) {
  std::optional<std::string_view> forced;
  if (forced_encoding) forced = *forced_encoding;
  auto loaded = file::load_text(path, forced);
  if (!loaded) return std::unexpected(from_core(loaded.error()));
  file::TextFile& text_file = *loaded;

  // A session holds a side as its text and a view of each line, and its
  // comparisons see the lines through a second array of views, beside the
  // line diff's own few bytes a line.
  const std::uint64_t needed =
      2 * std::uint64_t{text_file.lines.byte_size()} + kSideLineMemory * text_file.lines.size();
  if (auto room = tarvel_core::memory::fits(needed, tarvel_core::memory::comparison_limit());
      !room) {
    return std::unexpected(from_core(room.error()));
  }

  const std::size_t count = text_file.lines.size();
  std::size_t bytes = count == 0 ? 0 : count - 1;
  for (const std::string_view line : text_file.lines) bytes += line.size();
  std::string joined;
  joined.reserve(bytes);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) joined.push_back('\n');
    joined.append(text_file.lines[i]);
  }

  LoadedFile out;
  out.noLines = count == 0;
  out.eols = std::move(text_file.eols);
  if (!text_file.lossyLines.empty()) {
    out.lossy = std::make_shared<const tarvel_core::text::LossyLines>(
        std::move(text_file.lossyLines));
  }
  if (count == 0) out.eols.assign(1, Eol::None);
  std::vector<std::uint8_t> eol_bytes(out.eols.size());
  for (std::size_t i = 0; i < out.eols.size(); ++i) {
    eol_bytes[i] = static_cast<std::uint8_t>(out.eols[i]);
  }

  LoadedText& result = out.loaded;
  result.text = Bytes(std::move(joined));
  result.eols = Bytes(std::move(eol_bytes));
  result.encoding = std::string(tarvel_core::text::encoding::canonical_name(text_file.encoding));
  result.hasBom = text_file.hasBom;
  result.isBinary = text_file.isBinary;
  result.lossy = text_file.lossy;
  result.irreversible = text_file.irreversible;
  result.stamp = from_core(text_file.stamp);

  // Views into the shared joined text: each line and the LF after it.
  out.lines.reserve(out.eols.size());
  const std::string_view all = result.text.view();
  std::size_t at = 0;
  for (std::size_t i = 0; i < out.eols.size(); ++i) {
    const std::size_t len = count == 0 ? 0 : text_file.lines[i].size();
    out.lines.push_back(all.substr(at, len));
    at += len + 1;
  }
  return out;
}

}  // namespace tarvel::api::internal
