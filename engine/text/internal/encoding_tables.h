// The mapping tables behind the legacy encodings: the standard's indexes
// (pointer -> code point) for the multi-byte families and the upper halves of
// the single-byte encodings. Each is read from an ICU converter once per
// process and then corrected by a short list of patches where ICU's mapping
// differs from the standard's (see encoding_patches.inc).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/text/encoding.h"

namespace tarvel_core::text::encoding::internal {

// A pointer with no code point.
inline constexpr char32_t kUnmapped = 0xFFFFFFFF;

// `count` consecutive entries from `pointer` on map to `first`, `first` + 1,
// ...; when `first` is kUnmapped they map to nothing.
struct IndexPatch {
  std::uint32_t pointer;
  std::uint32_t count;
  char32_t first;
};

enum class Index : std::uint8_t {
  Gb18030,      // two-byte gb18030/GBK, pointer = (lead - 0x81) * 190 + trail offset
  Gb18030Four,  // four-byte gb18030 below U+10000, pointer 0 .. 39419
  Big5,         // pointer = (lead - 0x81) * 157 + trail offset
  Jis0208,      // the Shift_JIS pointer space; EUC-JP and ISO-2022-JP use its first 8836
  Jis0212,      // EUC-JP after 0x8F
  EucKr,        // pointer = (lead - 0x81) * 190 + trail - 0x41
};
inline constexpr int kIndexCount = 6;

// Number of pointers of an index.
std::uint32_t index_size(Index index);

// The bytes whose decoding gives the entry at `pointer` (used to read ICU's
// tables, and by tests).
std::vector<unsigned char> index_bytes(Index index, std::uint32_t pointer);

// ICU's mapping, before corrections (for the tool that derives the patches).
std::vector<char32_t> icu_index(Index index);
std::array<char32_t, 128> icu_single_byte(Encoding encoding);

// The corrections applied on top of ICU's mapping.
std::span<const IndexPatch> index_patches(Index index);
std::span<const IndexPatch> single_byte_patches(Encoding encoding);

// A corrected index.
class IndexTable {
 public:
  explicit IndexTable(std::vector<char32_t> code_points) : code_points_(std::move(code_points)) {}

  char32_t at(std::uint32_t pointer) const {
    return pointer < code_points_.size() ? code_points_[pointer] : kUnmapped;
  }
  std::uint32_t size() const { return static_cast<std::uint32_t>(code_points_.size()); }

 private:
  std::vector<char32_t> code_points_;
};

// Built on first use; thread-safe.
const IndexTable& index_table(Index index);

// The encoders' choices of pointer.
enum class Encoder : std::uint8_t {
  Gb18030,      // first pointer of the two-byte index
  Gb18030Four,  // first four-byte pointer below U+10000
  Big5,         // from lead A1 on; the last pointer for six duplicated characters
  ShiftJis,     // first pointer outside 8272 .. 8835 (NEC's copy of the IBM rows)
  Jis0208,      // first pointer below 8836, the part EUC-JP and ISO-2022-JP can write
  EucKr,        // first pointer
};
inline constexpr int kEncoderCount = 6;

// The pointer each code point encodes to, in the way one encoder chooses it
// among an index's pointers: a direct table for the BMP, so encoding costs one
// load per character.
class ReverseIndex;
const ReverseIndex& reverse_index(Encoder which);

class ReverseIndex {
 public:
  ReverseIndex() : bmp_(0x10000, kNone) {}

  std::optional<std::uint32_t> find(char32_t cp) const {
    if (cp < 0x10000) {
      const std::uint16_t p = bmp_[cp];
      return p == kNone ? std::nullopt : std::optional<std::uint32_t>(p);
    }
    auto it = std::lower_bound(astral_.begin(), astral_.end(), std::pair<char32_t, std::uint32_t>{cp, 0});
    if (it == astral_.end() || it->first != cp) return std::nullopt;
    return it->second;
  }

 private:
  friend const ReverseIndex& reverse_index(Encoder which);
  static constexpr std::uint16_t kNone = 0xFFFF;  // every index has fewer pointers
  std::vector<std::uint16_t> bmp_;
  std::vector<std::pair<char32_t, std::uint32_t>> astral_;  // sorted
};

// Built on first use; thread-safe.
const ReverseIndex& reverse_index(Encoder which);

// The upper half (bytes 80 to FF) of a single-byte encoding.
struct SingleByteTable {
  std::array<char32_t, 128> upper{};
  // Each upper byte's UTF-8 form: length (0 when unmapped), then the bytes.
  std::array<std::array<char, 4>, 128> utf8{};
  // Whether encoding the byte's character gives the byte back.
  std::array<bool, 128> reversible{};
  // Code points >= 0x80 with the first byte that has each, sorted.
  std::vector<std::pair<char32_t, std::uint8_t>> reverse;

  std::optional<std::uint8_t> byte_of(char32_t cp) const;
};

bool is_single_byte(Encoding encoding);

// Built on first use; thread-safe. Only for single-byte encodings.
const SingleByteTable& single_byte_table(Encoding encoding);

}  // namespace tarvel_core::text::encoding::internal
