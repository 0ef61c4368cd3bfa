// Character encodings of the WHATWG Encoding Standard: looking them up by
// label, decoding bytes to UTF-8 (with byte-order marks, binary and BOM-less
// UTF-16 tests and detection of legacy encodings), and encoding UTF-8 text
// back into bytes for saving.
//
// Mappings follow the standard's index tables; the bulk of each table is read
// from ICU's converters once per process and corrected where ICU differs.
// Every function is pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/error.h"

namespace tarvel_core::text::encoding {

// Every encoding of the standard, in the standard's order.
enum class Encoding : std::uint8_t {
  Utf8,
  Ibm866,
  Iso8859_2,
  Iso8859_3,
  Iso8859_4,
  Iso8859_5,
  Iso8859_6,
  Iso8859_7,
  Iso8859_8,
  Iso8859_8I,
  Iso8859_10,
  Iso8859_13,
  Iso8859_14,
  Iso8859_15,
  Iso8859_16,
  Koi8R,
  Koi8U,
  Macintosh,
  Windows874,
  Windows1250,
  Windows1251,
  Windows1252,
  Windows1253,
  Windows1254,
  Windows1255,
  Windows1256,
  Windows1257,
  Windows1258,
  XMacCyrillic,
  Gbk,
  Gb18030,
  Big5,
  EucJp,
  Iso2022Jp,
  ShiftJis,
  EucKr,
  Replacement,
  Utf16Be,
  Utf16Le,
  XUserDefined,
};

inline constexpr int kEncodingCount = 40;

// The standard's canonical name ("UTF-8", "gb18030", "Shift_JIS", ...): what
// callers show and store.
std::string_view canonical_name(Encoding encoding);

// All encodings in declaration order.
std::span<const Encoding> all_encodings();

// The encoding whose label `name` is, after removing leading and trailing
// Unicode white space; letter case is ignored for ASCII letters only.
// UnknownEncoding carries `name` exactly as given.
Result<Encoding> lookup(std::string_view name);

// The result of decoding a file's bytes.
struct DecodedText {
  std::string text;  // UTF-8
  Encoding encoding = Encoding::Utf8;
  bool hasBom = false;        // a byte-order mark was found and removed
  bool lossy = false;         // malformed input was replaced by U+FFFD
  bool irreversible = false;  // encoding `text` again would not give the same bytes

  friend bool operator==(const DecodedText&, const DecodedText&) = default;
};

// Binary tests and the BOM-less UTF-16 test never look further than this.
inline constexpr std::size_t kProbeSize = 65'536;

// Decodes a file's bytes. With `forced`, only that encoding's own mark is
// removed and no binary test is made. Without it: a byte-order mark, then
// BOM-less UTF-16, then the binary test (none is returned for binary bytes),
// then valid UTF-8, then the detector's guess.
std::optional<DecodedText> decode(std::string_view bytes, std::optional<Encoding> forced);
// The same, reusing the buffer of `bytes` for the text when the content is
// UTF-8 or decodes without loss in place (`bytes` is then left unspecified);
// after a lossy decoding `bytes` are as they were.
std::optional<DecodedText> decode_owned(std::string&& bytes, std::optional<Encoding> forced);

// What decode would do first with `bytes`: the length of the mark to remove
// (0 or 3) when they are to be read as UTF-8 should they be well-formed, none
// when a forced encoding, another mark, BOM-less UTF-16 or the binary test
// decides. Lets a loader check UTF-8 while doing its own pass over the text,
// and fall back on decode when the check fails.
std::optional<std::size_t> utf8_mark_if_utf8(std::string_view bytes, std::optional<Encoding> forced);

// Decodes `bytes` as they are with `encoding` (no mark handling; `has_bom` is
// only recorded) and works out the lossy and irreversible flags.
DecodedText decode_as(std::string_view bytes, Encoding encoding, bool has_bom);

// Encodes UTF-8 `text` for saving. UTF-8 (the text's bytes as they are) and
// UTF-16 write their mark when `with_bom` is set and never fail; other
// encodings never write a mark and fail as a whole with Unmappable (the
// canonical name) when a character has no bytes, or only bytes that read
// back as another character: whatever is returned decodes to `text` again.
// Outside UTF-8, invalid UTF-8 in `text` is taken as U+FFFD.
Result<std::string> encode(std::string_view text, Encoding encoding, bool with_bom);

// The binary test over the first kProbeSize bytes at most: false when the bytes
// start with a byte-order mark or look like BOM-less UTF-16; otherwise true
// when one is 00 or more than a tenth are control bytes.
bool is_binary(std::string_view bytes);

// UTF-16LE or UTF-16BE when the first kProbeSize bytes (at least 16) look like
// BOM-less UTF-16 text and decode without error.
std::optional<Encoding> sniff_bomless_utf16(std::string_view bytes);

// Whether the bytes hold a gb18030 four-byte sequence (lead, digit, lead, digit).
bool has_gb18030_four_byte(std::string_view bytes);

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The detector's guess for bytes that are neither marked nor valid UTF-8: a
// Chinese guess is GBK (gb18030 when a four-byte sequence is present); a guess
// the standard has no encoding for falls back to windows-1252, which decodes
// every byte and keeps the file's bytes on saving.
Encoding detect(std::string_view bytes);

}  // namespace tarvel_core::text::encoding
