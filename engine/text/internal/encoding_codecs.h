// The decoders and encoders of the standard's encodings, working on whole
// buffers. Decoders turn malformed input into U+FFFD exactly as the standard's
// algorithms do (a byte that cannot continue a sequence is read again on its
// own when it is ASCII); encoders stop at the first character they cannot
// represent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/text/encoding.h"

namespace tarvel_core::text::encoding::internal {

// Appends the decoding of `bytes` (no byte-order-mark handling) to `out`.
// Returns true when malformed input was replaced (the decoding is lossy).
bool decode_into(std::string_view bytes, Encoding encoding, std::string& out);

// Appends the bytes of UTF-8 `text` in `encoding` (no mark) to `out`; invalid
// UTF-8 counts as U+FFFD. Returns false, leaving `out` partly written, at the
// first character the encoding cannot represent.
bool encode_into(std::string_view text, Encoding encoding, std::string& out);

// Whether every byte of `bytes` that decoding with single-byte `encoding`
// maps encodes back to itself (checked without encoding the text again).
bool single_byte_reversible(std::string_view bytes, Encoding encoding);

// What decoding single-byte `encoding` in place made of a buffer.
struct InPlaceDecoding {
  bool lossy = false;       // a byte the encoding leaves unmapped: nothing was decoded
  bool reversible = true;   // every mapped byte encodes back to itself
};

// Decodes `text`, which holds bytes of single-byte `encoding`, into UTF-8 in
// the same buffer: the same text as decode_into, without a second buffer of
// the file's size. The buffer grows (within its capacity when it has room)
// and is filled from its end backwards, so no byte is overwritten before it
// is read. A byte the encoding leaves unmapped leaves `text` as it was, and
// the result lossy: the caller decodes it into a buffer of its own, since the
// bytes behind the replacements are still wanted then.
InPlaceDecoding decode_single_byte_in_place(std::string& text, Encoding encoding);

// Length of the valid UTF-8 prefix of `bytes`.
std::size_t utf8_valid_prefix(std::string_view bytes);

// The code point at `p` (U+FFFD for a maximal ill-formed subsequence) and the
// number of bytes it takes.
std::size_t next_code_point(const unsigned char* p, const unsigned char* end, char32_t& cp);

void append_utf8(std::string& out, char32_t cp);

}  // namespace tarvel_core::text::encoding::internal
