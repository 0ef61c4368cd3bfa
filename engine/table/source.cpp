/*
 * Reads one file under the size cap, decodes it to UTF-8 and notes what parsing needs later: the
 * stamp, the encoding, the byte-order mark and a hint, taken from the path alone, for delimiter
 * detection. A lossy decoding also keeps the raw bytes, so that fields whose replaced bytes differ
 * can be told apart.
 */
#include <utility>

#include "engine/table/table.h"
#include "engine/text/file.h"

namespace tarvel_core::table {

bool tab_first_for(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // With trailing slashes gone, "x/a.TSV/" is judged as "a.TSV" and gives true. A lone "/" stays
  // and leaves an empty name, which has no dot.
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (!text::encoding::is_valid_utf8(extension) || extension.size() != 3) return false;
  std::string lower(extension);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "tsv" || lower == "tab";
}

Result<TableSource> load_source(const std::string& path) {
  auto content = text::file::read_capped(path);
  if (!content) return std::unexpected(content.error());
  TableSource source;
  source.stamp = content->stamp;
  source.tab_first = tab_first_for(path);
  auto decoded = text::encoding::decode_owned(std::move(content->bytes), std::nullopt);
  if (!decoded) return std::unexpected(EngineError::not_text(path));
  source.text = std::move(decoded->text);
  source.encoding = decoded->encoding;
  source.has_bom = decoded->hasBom;
  if (decoded->lossy) {
    // A lossy decoding left the bytes as they were, the mark included.
    using text::encoding::Encoding;
    const bool utf16 = decoded->encoding == Encoding::Utf16Le || decoded->encoding == Encoding::Utf16Be;
    // A mark takes two bytes in UTF-16 and three in UTF-8.
    const std::size_t mark = !decoded->hasBom ? 0 : utf16 ? 2 : 3;
    source.lossy = true;
    source.raw = std::move(content->bytes);
    source.raw.erase(0, std::min(mark, source.raw.size()));
  }
  return source;
}

}  // namespace tarvel_core::table
