/*
 * Builds the chunked line storage from plain strings and flattens it back into the saved form,
 * text and ending bytes apart, while single-line lookups go through a throwaway `Cursor`.
 */
#include "app/models/text/text_lines.h"

#include "app/models/text/utf16.h"

namespace tarvel::models {

namespace {

// One empty tree for every default-made value, so `tree_` can be read without a null check and two
// such values report shared storage.
const std::shared_ptr<const internal::LineTree>& noLines() {
  static const std::shared_ptr<const internal::LineTree> tree =
      std::make_shared<const internal::LineTree>();
  return tree;
}

}  // namespace

TextLines::TextLines() : tree_(noLines()) {}

TextLines::TextLines(std::span<const std::string> lines, std::span<const api::Eol> eols) {
  internal::ChunkBuilder builder;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const api::Eol eol = i < eols.size() ? eols[i] : api::Eol::none;
    // The length is stored beside the line, so a repaired line must be counted again from its
    // repaired bytes.
    if (const auto utf16 = validUTF16Length(lines[i])) {
      builder.add(lines[i], *utf16, eol);
    } else {
      const std::string repaired = repairedUTF8(lines[i]);
      builder.add(repaired, utf16Count(repaired), eol);
    }
  }
  tree_ = internal::makeTree(builder.finish());
}

std::string_view TextLines::line(std::int64_t i) const noexcept { return Cursor(*this).line(i); }

api::Eol TextLines::eol(std::int64_t i) const noexcept { return Cursor(*this).eol(i); }

std::int64_t TextLines::utf16Length(std::int64_t i) const noexcept {
  return Cursor(*this).utf16Length(i);
}

std::string TextLines::joinedUTF8() const {
  std::size_t bytes = 0;
  // One byte per line for its LF, one more than needed.
  for (const auto& chunk : tree_->chunks) bytes += chunk->bytes() + chunk->size();
  std::string out;
  out.reserve(bytes);
  // A flag rather than `i == 0`, since `i` restarts in each chunk; "a", "" gives "a\n", while no
  // lines and one empty line both give "".
  bool firstLine = true;
  for (const auto& chunk : tree_->chunks) {
    for (std::size_t i = 0; i < chunk->size(); ++i) {
      if (!firstLine) out.push_back('\n');
      firstLine = false;
      out.append(chunk->line(i));
    }
  }
  return out;
}

std::vector<std::uint8_t> TextLines::eolBytes() const {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(count()));
  for (const auto& chunk : tree_->chunks)
    for (const api::Eol eol : chunk->eols) out.push_back(static_cast<std::uint8_t>(eol));
  return out;
}

}  // namespace tarvel::models
