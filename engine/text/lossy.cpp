#include "engine/text/lossy.h"

#include <algorithm>
#include <cstring>

#include <xxhash.h>

namespace tarvel_core::text {

namespace {

// Walks the lines of a buffer as split_lines ends them (LF, CR LF, CR; no
// empty line after a last break), reading it in code units of one byte, or
// of two in either byte order for UTF-16.
class LineWalk {
 public:
  LineWalk(std::string_view bytes, std::size_t width, bool big_endian)
      : bytes_(bytes), width_(width), big_endian_(big_endian) {}

  // The next line without its break; false past the last one.
  bool next(std::string_view& line) {
    const std::size_t n = bytes_.size();
    if (pos_ >= n) return false;
    const std::size_t start = pos_;
    for (std::size_t at = pos_; at + width_ <= n; at += width_) {
      const unsigned u = unit(at);
      if (u != '\n' && u != '\r') continue;
      line = bytes_.substr(start, at - start);
      pos_ = at + width_;
      if (u == '\r' && pos_ + width_ <= n && unit(pos_) == '\n') pos_ += width_;
      return true;
    }
    // The last line, an odd last byte of UTF-16 included.
    line = bytes_.substr(start);
    pos_ = n;
    return true;
  }

 private:
  unsigned unit(std::size_t at) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + at);
    if (width_ == 1) return p[0];
    return big_endian_ ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
  }

  std::string_view bytes_;
  std::size_t width_;
  bool big_endian_;
  std::size_t pos_ = 0;
};

}  // namespace

LossyLines::Digest bytes_digest(std::string_view bytes) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits(bytes.data(), bytes.size()));
  LossyLines::Digest digest;
  std::memcpy(digest.data(), canonical.digest, digest.size());
  return digest;
}

const LossyLines::Digest* LossyLines::find(std::uint32_t line) const {
  const auto it = std::ranges::lower_bound(entries_, line, {}, &Entry::line);
  return it != entries_.end() && it->line == line ? &it->digest : nullptr;
}

void LossyLines::replace(std::uint32_t start, std::uint32_t remove, std::uint32_t insert) {
  const auto first = std::ranges::lower_bound(entries_, start, {}, &Entry::line);
  const auto last =
      std::ranges::lower_bound(first, entries_.end(), start + remove, {}, &Entry::line);
  const auto rest = entries_.erase(first, last);
  for (auto it = rest; it != entries_.end(); ++it) it->line = it->line - remove + insert;
}

LossyLines find_lossy_lines(std::string_view bytes, encoding::Encoding encoding,
                            std::string_view text) {
  using encoding::Encoding;
  const bool utf16 = encoding == Encoding::Utf16Le || encoding == Encoding::Utf16Be;
  LineWalk decoded(text, 1, false);
  LineWalk raw(bytes, utf16 ? 2 : 1, encoding == Encoding::Utf16Be);
  // A stateful decoding may read a line feed as part of something else, and
  // the replacement encoding makes one character of everything.
  bool matched = encoding != Encoding::Iso2022Jp && encoding != Encoding::Replacement;
  std::vector<LossyLines::Entry> entries;
  std::string_view line;
  std::string_view raw_line;
  for (std::uint32_t i = 0; decoded.next(line); ++i) {
    matched = matched && raw.next(raw_line);
    if (line.find(kReplacementCharacter) == std::string_view::npos) continue;
    entries.push_back({i, matched ? bytes_digest(raw_line) : LossyLines::Digest{}});
  }
  if (matched && raw.next(raw_line)) matched = false;  // the bytes hold more lines
  if (!matched) {
    const LossyLines::Digest all = bytes_digest(bytes);
    for (LossyLines::Entry& entry : entries) entry.digest = all;
  }
  return LossyLines(std::move(entries));
}

}  // namespace tarvel_core::text
