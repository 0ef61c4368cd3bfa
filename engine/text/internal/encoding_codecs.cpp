/*
 * Converts text between UTF-8 and the legacy encodings, in both directions. decode_into picks a
 * decoder by encoding; the decoder appends UTF-8 to the caller's string and reports whether
 * anything had to be replaced by U+FFFD. encode_into does the reverse and reports false when it
 * meets a character the encoding cannot hold. The multi-byte codecs are small state machines that
 * turn byte pairs into pointers of the index tables and back, writing through a Cursor whose
 * string is only usable after finish. The single-byte codecs work from one table per encoding,
 * which also serves a reversibility test and an in-place decoder.
 */
#include "engine/text/internal/encoding_codecs.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/error.h"
#include "engine/utf8.h"
#include "engine/text/internal/encoding_tables.h"

namespace tarvel_core::text::encoding::internal {

namespace {

// Kept as a code point for next_cp; the decoders write the same character as its UTF-8 bytes EF BF
// BD.
constexpr char32_t kReplacementChar = 0xFFFD;

// Takes an int and tests the lower bound, so a negative end-of-input marker does not count as
// ASCII.
bool is_ascii(int b) { return b >= 0 && b < 0x80; }
// Both bounds are inclusive; a negative b falls outside every byte range.
bool in(int b, int lo, int hi) { return b >= lo && b <= hi; }

// Number of leading ASCII bytes of [p, end).
std::size_t ascii_run(const unsigned char* p, const unsigned char* end) {
  const unsigned char* start = p;
#if defined(__SSE2__)
  // Only whole blocks of 16 are loaded, so nothing past `end` is read; the byte loop below handles
  // the rest. The load accepts any alignment.
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(v);
    // The mask has one bit per byte, taken from the byte's top bit, lowest address first. A mask
    // of 0x0008 means the fourth byte is the first non-ASCII one, and counting trailing zeros adds
    // 3 to the run.
    if (mask != 0) return static_cast<std::size_t>(p - start) + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < end && *p < 0x80) ++p;
  return static_cast<std::size_t>(p - start);
}

using utf8::sequence;

// Output written through a cursor into a buffer sized beforehand for the
// worst case, then trimmed to what was written: no capacity check per byte.
class Cursor {
 public:
  // Text already in `out` is kept and writing starts behind it. The cursor holds a raw pointer
  // into the string, so nobody else may change the string between here and finish.
  Cursor(std::string& out, std::size_t most) : out_(out) {
    const std::size_t base = out.size();
    // Grows the string without filling the new bytes; until they are written their values are
    // indeterminate and must not be read.
    out.resize_and_overwrite(base + most, [](char*, std::size_t n) { return n; });
    p_ = out.data() + base;
  }
  // Nothing checks for room here or in append and put: the caller must keep the total within the
  // `most` given to the constructor.
  void push_back(char c) { *p_++ = c; }
  void append(const char* s, std::size_t n) {
    std::memcpy(p_, s, n);
    p_ += n;
  }
  // Writes one code point as one to four UTF-8 bytes, without testing that it is a valid one.
  // U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
  [[gnu::always_inline]] void put(char32_t cp) {
    if (cp < 0x80) {
      *p_++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *p_++ = static_cast<char>(0xC0 | (cp >> 6));
      *p_++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *p_++ = static_cast<char>(0xE0 | (cp >> 12));
      *p_++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *p_++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *p_++ = static_cast<char>(0xF0 | (cp >> 18));
      *p_++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *p_++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *p_++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // Cuts off the part of the buffer that was not written. It has to run on failure paths too, or
  // the string keeps its worst-case length with indeterminate bytes at the end.
  void finish() { out_.resize(static_cast<std::size_t>(p_ - out_.data())); }

 private:
  std::string& out_;
  char* p_;
};

// The code point at p (U+FFFD for an ill-formed subsequence) and its length.
[[gnu::always_inline]] inline std::size_t next_cp(const unsigned char* p, const unsigned char* end,
                                                  char32_t& cp) {
  // Reads p[0] at once, so the caller must make sure that p < end.
  if (p[0] < 0x80) {
    cp = p[0];
    return 1;
  }
  std::size_t consumed;
  const std::size_t len = sequence(p, end, consumed);
  // A length of zero marks an ill-formed sequence; `consumed` then says how many bytes the one
  // U+FFFD stands for, so the caller's loop moves on past them.
  if (len == 0) {
    cp = kReplacementChar;
    return consumed;
  }
  cp = utf8::code_point(p, len);
  return len;
}

// A decoder's output. No decoder writes more than three bytes per input byte
// (a character or U+FFFD for each byte it finally consumes), plus one U+FFFD
// at the end of the input.
class Sink {
 public:
  Sink(std::string& out, std::size_t input_size) : cursor_(out, 3 * input_size + 4) {}
  void put(char32_t cp) { cursor_.put(cp); }
  void byte(int b) { cursor_.push_back(static_cast<char>(b)); }
  // The flag is never cleared again, so a single replacement makes the whole decoding lossy.
  void error() {
    lossy_ = true;
    cursor_.append("\xEF\xBF\xBD", 3);
  }
  // Trims the output; true when the decoding was lossy.
  bool finish() {
    cursor_.finish();
    return lossy_;
  }

 private:
  Cursor cursor_;
  bool lossy_ = false;
};

// No encoder writes more than four bytes per input byte: gb18030 writes four
// for U+FFFD standing for one invalid byte, ISO-2022-JP an escape and a byte
// for one ASCII byte, plus a final escape.
std::size_t encoded_bound(std::size_t text_size) { return 4 * text_size + 8; }

// ---------------------------------------------------------------- UTF-8

bool decode_utf8(std::string_view bytes, std::string& out) {
  // Well-formed input is copied as it is; the slower replacing conversion runs only when the valid
  // prefix ends before the input does.
  if (utf8_valid_prefix(bytes) == bytes.size()) {
    out.append(bytes);
    return false;
  }
  out += to_utf8_lossy(bytes);
  return true;
}

// ---------------------------------------------------------------- UTF-16

bool decode_utf16(std::string_view bytes, bool big_endian, std::string& out) {
  Sink sink(out, bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // Holds a high surrogate that waits for its partner, or -1 when none is pending. Zero would not
  // do as clearly, since it is a unit value.
  int lead_surrogate = -1;
  std::size_t i = 0;
  // Runs over whole two-byte units; an odd last byte is left for the check after the loop.
  while (i + 1 < n) {
    const int unit = big_endian ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]);
    i += 2;
    if (lead_surrogate >= 0) {
      const int lead = lead_surrogate;
      lead_surrogate = -1;
      if (in(unit, 0xDC00, 0xDFFF)) {
        // Joins the pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        sink.put(0x10000 + ((static_cast<char32_t>(lead) - 0xD800) << 10) +
                 (static_cast<char32_t>(unit) - 0xDC00));
        continue;
      }
      sink.error();  // the unit is then read on its own
    }
    if (in(unit, 0xD800, 0xDBFF)) {
      lead_surrogate = unit;
    } else if (in(unit, 0xDC00, 0xDFFF)) {
      // A low surrogate with no high one before it.
      sink.error();
    } else {
      sink.put(static_cast<char32_t>(unit));
    }
  }
  // An odd last byte and a pending high surrogate together still give one U+FFFD, not two.
  if (i < n || lead_surrogate >= 0) sink.error();
  return sink.finish();
}

// Splits code points from U+10000 up into a surrogate pair. U+1F600 less 0x10000 is 0xF600, whose
// upper bits give D83D and lower ten bits DE00; in little-endian order the bytes are 3D D8 00 DE.
void encode_utf16(char32_t cp, bool big_endian, Cursor& out) {
  const auto unit = [&](char32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    if (big_endian) {
      out.push_back(hi);
      out.push_back(lo);
    } else {
      out.push_back(lo);
      out.push_back(hi);
    }
  };
  if (cp >= 0x10000) {
    cp -= 0x10000;
    unit(0xD800 + (cp >> 10));
    unit(0xDC00 + (cp & 0x3FF));
  } else {
    unit(cp);
  }
}

// ---------------------------------------------------------------- single-byte

bool decode_single_byte(std::string_view bytes, Encoding encoding, std::string& out) {
  const SingleByteTable& table = single_byte_table(encoding);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  bool lossy = false;
  // A guess that suits mostly ASCII text, not an upper bound: the appends below are checked and
  // may still grow the string.
  out.reserve(out.size() + bytes.size() + bytes.size() / 4);
  while (p < end) {
    // Alternates between copying a whole ASCII run and translating upper bytes one by one, so a
    // stretch of upper bytes does not pay for a run scan at each byte.
    const std::size_t run = ascii_run(p, end);
    out.append(reinterpret_cast<const char*>(p), run);
    p += run;
    while (p < end && *p >= 0x80) {
      // An entry holds its length in u[0] and the UTF-8 bytes from u[1] on; length 0 marks a byte
      // the encoding leaves unmapped.
      const auto& u = table.utf8[*p - 0x80];
      if (u[0] == 0) {
        out += "\xEF\xBF\xBD";
        lossy = true;
      } else {
        out.append(u.data() + 1, static_cast<std::size_t>(u[0]));
      }
      ++p;
    }
  }
  return lossy;
}

// ---------------------------------------------------------------- gb18030, GBK

bool decode_gb18030(std::string_view bytes, std::string& out) {
  // Serves GBK as well as gb18030, so four-byte sequences are accepted under either name.
  Sink sink(out, bytes.size());
  const IndexTable& two = index_table(Index::Gb18030);
  const IndexTable& four = index_table(Index::Gb18030Four);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // The bytes of an unfinished sequence, 0 meaning absent; real ones are at least 0x30. A later
  // one is set only while the earlier ones are, which is why the loop tests third, then second,
  // then first.
  int first = 0, second = 0, third = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int b = data[i];
    if (third != 0) {
      if (!in(b, 0x30, 0x39)) {
        // second, third and this byte are read again.
        first = second = third = 0;
        // The loop's ++i follows, so reading resumes at the second byte. Only the first byte is
        // used up by the U+FFFD, which also guarantees progress.
        i -= 3;
        sink.error();
        continue;
      }
      // The four bytes are digits of a mixed-radix number with radices 10, 126 and 10 below the
      // first. 90 30 81 30 gives 15 * 10 * 126 * 10 = 189000, the pointer of U+10000.
      const std::uint32_t pointer =
          ((static_cast<std::uint32_t>(first - 0x81) * 10 + (second - 0x30)) * 126 + (third - 0x81)) *
              10 +
          (b - 0x30);
      first = second = third = 0;
      char32_t cp = kUnmapped;
      // Low pointers go through the table; 189000 to 1237575 map straight onto U+10000 to
      // U+10FFFF. Anything else stays unmapped and becomes an error.
      if (pointer < four.size()) {
        cp = four.at(pointer);
      } else if (pointer >= 189000 && pointer <= 1237575) {
        cp = 0x10000 + pointer - 189000;
      }
      if (cp == kUnmapped) {
        sink.error();
      } else {
        sink.put(cp);
      }
      continue;
    }
    if (second != 0) {
      if (in(b, 0x81, 0xFE)) {
        third = b;
        continue;
      }
      // second and this byte are read again.
      first = second = 0;
      // With the loop's ++i this resumes at the second byte, which is an ASCII digit and so comes
      // out as itself.
      i -= 2;
      sink.error();
      continue;
    }
    if (first != 0) {
      if (in(b, 0x30, 0x39)) {
        second = b;
        continue;
      }
      const int lead = first;
      first = 0;
      if (in(b, 0x40, 0x7E) || in(b, 0x80, 0xFE)) {
        // Trail byte 0x7F is not used, so the offset grows by one behind it: 0x7E gives 62 and
        // 0x80 gives 63, which makes 190 trails without a hole.
        const int offset = b < 0x7F ? 0x40 : 0x41;
        const char32_t cp = two.at(static_cast<std::uint32_t>((lead - 0x81) * 190 + (b - offset)));
        if (cp != kUnmapped) {
          sink.put(cp);
          continue;
        }
      }
      // An ASCII byte after a bad lead is given back, so 81 20 yields U+FFFD and a space instead
      // of losing the space. A non-ASCII trail is used up together with its lead.
      if (is_ascii(b)) --i;
      sink.error();
      continue;
    }
    if (is_ascii(b)) {
      sink.byte(b);
    } else if (b == 0x80) {
      // A lone 0x80 is read as the euro sign, matching what the GBK encoder writes for it.
      sink.put(0x20AC);
    } else if (in(b, 0x81, 0xFE)) {
      first = b;
    } else {
      sink.error();
    }
  }
  // Input that ends inside a sequence gives one U+FFFD, however many bytes were pending.
  if (first != 0 || second != 0 || third != 0) sink.error();
  return sink.finish();
}

// Tries the forms from shortest to longest: one byte, two bytes by `two`, then, for gb18030 only,
// four bytes. Returns false, having written nothing, when no form fits.
bool encode_gb18030(char32_t cp, bool gbk, const ReverseIndex& two, const ReverseIndex& four,
                    Cursor& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return true;
  }
  // Refused ahead of the lookups, so the result does not depend on what the tables hold for this
  // code point.
  if (cp == 0xE5E5) return false;
  // GBK has this one-byte form for the euro sign; gb18030 goes on to the tables.
  if (gbk && cp == 0x20AC) {
    out.push_back(static_cast<char>(0x80));
    return true;
  }
  if (auto p = two.find(cp)) {
    // Undoes the decoder's pointer: trail 62 becomes 0x7E and trail 63 becomes 0x80, stepping over
    // 0x7F.
    const std::uint32_t trail = *p % 190;
    out.push_back(static_cast<char>(*p / 190 + 0x81));
    out.push_back(static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41)));
    return true;
  }
  if (gbk) return false;
  std::uint32_t pointer;
  if (cp >= 0x10000) {
    // Code points above the basic plane need no table, as their pointers run on linearly from
    // 189000.
    pointer = 189000 + (cp - 0x10000);
  } else if (auto p4 = four.find(cp)) {
    pointer = *p4;
  } else {
    return false;
  }
  // Takes the pointer apart again; 12600 is 10 * 126 * 10 and 1260 is 126 * 10. For 189000 the
  // quotients are 15, 0, 0 and 0, so the bytes are 90 30 81 30.
  out.push_back(static_cast<char>(pointer / 12600 + 0x81));
  out.push_back(static_cast<char>(pointer / 1260 % 10 + 0x30));
  out.push_back(static_cast<char>(pointer / 10 % 126 + 0x81));
  out.push_back(static_cast<char>(pointer % 10 + 0x30));
  return true;
}

// ---------------------------------------------------------------- Big5

// The double-byte scheme Big5 and EUC-KR share: lead bytes 0x81..0xFE, ASCII
// passed through, and an ASCII byte after a failed pair read again on its own.
// `pair(lead, trail, sink)` writes the pair's text and says whether it had any.
template <class Pair>
bool decode_double_byte(std::string_view bytes, std::string& out, const Pair& pair) {
  Sink sink(out, bytes.size());
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  int lead = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int b = data[i];
    if (lead != 0) {
      const int l = lead;
      // Cleared before the pair is tried, so the next byte starts afresh whether the pair succeeds
      // or fails.
      lead = 0;
      // `pair` must write nothing when it returns false, because the U+FFFD below then stands for
      // the pair.
      if (pair(l, b, sink)) continue;
      if (is_ascii(b)) --i;
      sink.error();
      continue;
    }
    if (is_ascii(b)) {
      sink.byte(b);
    } else if (in(b, 0x81, 0xFE)) {
      lead = b;
    } else {
      sink.error();
    }
  }
  // The input ended after a lead byte.
  if (lead != 0) sink.error();
  return sink.finish();
}

bool decode_big5(std::string_view bytes, std::string& out) {
  const IndexTable& index = index_table(Index::Big5);
  return decode_double_byte(bytes, out, [&index](int l, int b, Sink& sink) {
    // Two separate trail ranges, 63 and 94 bytes long, together make the 157 trails per lead.
    if (!in(b, 0x40, 0x7E) && !in(b, 0xA1, 0xFE)) return false;
    const int offset = b < 0x7F ? 0x40 : 0x62;
    // The second range continues where the first stops: 0x7E gives 62 and 0xA1 gives 63. Bytes 88
    // 62 give 7 * 157 + 34 = 1133, the first of the special pointers below.
    const std::uint32_t pointer = static_cast<std::uint32_t>((l - 0x81) * 157 + (b - offset));
    // Four pointers stand for a letter with a combining mark.
    switch (pointer) {
      case 1133: sink.put(0xCA); sink.put(0x304); return true;
      case 1135: sink.put(0xCA); sink.put(0x30C); return true;
      case 1164: sink.put(0xEA); sink.put(0x304); return true;
      case 1166: sink.put(0xEA); sink.put(0x30C); return true;
      default: break;
    }
    const char32_t cp = index.at(pointer);
    if (cp == kUnmapped) return false;
    sink.put(cp);
    return true;
  });
}

bool encode_big5(char32_t cp, const ReverseIndex& index, Cursor& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return true;
  }
  // Pointers below lead byte A1 (the Hong Kong extensions) are decoded but
  // never produced; see Encoder::Big5.
  const auto p = index.find(cp);
  if (!p) return false;
  // Reverses the decoder's arithmetic: trail 62 is written as 0x7E, trail 63 as 0xA1.
  const std::uint32_t trail = *p % 157;
  out.push_back(static_cast<char>(*p / 157 + 0x81));
  out.push_back(static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x62)));
  return true;
}

// ---------------------------------------------------------------- Shift_JIS

bool decode_shift_jis(std::string_view bytes, std::string& out) {
  Sink sink(out, bytes.size());
  const IndexTable& index = index_table(Index::Jis0208);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  int lead = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int b = data[i];
    if (lead != 0) {
      const int l = lead;
      lead = 0;
      if (in(b, 0x40, 0x7E) || in(b, 0x80, 0xFC)) {
        const int offset = b < 0x7F ? 0x40 : 0x41;
        // Lead bytes come in two blocks with the half-width katakana between them. The second
        // offset closes that gap: 0x9F gives 30 and 0xE0 gives 31.
        const int lead_offset = l < 0xA0 ? 0x81 : 0xC1;
        const std::uint32_t pointer = static_cast<std::uint32_t>((l - lead_offset) * 188 + b - offset);
        // These pointers bypass the table and map linearly to U+E000 to U+E757. The first, 8836 =
        // 47 * 188, belongs to bytes F0 40.
        if (pointer >= 8836 && pointer <= 10715) {
          sink.put(0xE000 - 8836 + pointer);  // the user-defined area
          continue;
        }
        const char32_t cp = index.at(pointer);
        if (cp != kUnmapped) {
          sink.put(cp);
          continue;
        }
      }
      if (is_ascii(b)) --i;
      sink.error();
      continue;
    }
    // 0x80 decodes to U+0080, which takes two UTF-8 bytes; hence put and not byte, which would
    // write a bare 0x80.
    if (is_ascii(b) || b == 0x80) {
      sink.put(static_cast<char32_t>(b));
    } else if (in(b, 0xA1, 0xDF)) {
      // One-byte half-width katakana: A1 to DF become U+FF61 to U+FF9F.
      sink.put(0xFF61 - 0xA1 + static_cast<char32_t>(b));
    } else if (in(b, 0x81, 0x9F) || in(b, 0xE0, 0xFC)) {
      lead = b;
    } else {
      sink.error();
    }
  }
  if (lead != 0) sink.error();
  return sink.finish();
}

bool encode_shift_jis(char32_t cp, const ReverseIndex& index, Cursor& out) {
  // Includes 0x80, the counterpart of the decoder passing that byte through.
  if (cp <= 0x80) {
    out.push_back(static_cast<char>(cp));
    return true;
  }
  // The yen sign, and the overline below, share bytes with backslash and tilde. The decoder reads
  // 5C and 7E as ASCII, so these two characters do not come back from a round trip.
  if (cp == 0xA5) {
    out.push_back(0x5C);
    return true;
  }
  if (cp == 0x203E) {
    out.push_back(0x7E);
    return true;
  }
  if (cp >= 0xFF61 && cp <= 0xFF9F) {
    out.push_back(static_cast<char>(cp - 0xFF61 + 0xA1));
    return true;
  }
  // The minus sign is looked up as the full-width hyphen-minus, so it too decodes to a different
  // character from the one encoded.
  if (cp == 0x2212) cp = 0xFF0D;
  // Pointers 8272 to 8835 repeat characters found elsewhere and are never
  // produced; see Encoder::ShiftJis.
  const auto p = index.find(cp);
  if (!p) return false;
  const std::uint32_t lead = *p / 188;
  const std::uint32_t trail = *p % 188;
  // Leads below 31 go to 81 to 9F, the others from E0 up, leaving out the bytes of one-byte
  // katakana.
  out.push_back(static_cast<char>(lead + (lead < 0x1F ? 0x81 : 0xC1)));
  out.push_back(static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41)));
  return true;
}

// ---------------------------------------------------------------- EUC-JP

bool decode_euc_jp(std::string_view bytes, std::string& out) {
  Sink sink(out, bytes.size());
  const IndexTable& jis0208 = index_table(Index::Jis0208);
  const IndexTable& jis0212 = index_table(Index::Jis0212);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  int lead = 0;
  // Set by a valid byte after the 8F prefix and kept for the one pair it announces.
  bool use_jis0212 = false;
  for (std::size_t i = 0; i < n; ++i) {
    const int b = data[i];
    // 8E announces a single half-width katakana byte. 8E followed by anything else falls through
    // to the general pair code and ends as an error.
    if (lead == 0x8E && in(b, 0xA1, 0xDF)) {
      lead = 0;
      sink.put(0xFF61 - 0xA1 + static_cast<char32_t>(b));
      continue;
    }
    if (lead == 0x8F && in(b, 0xA1, 0xFE)) {
      use_jis0212 = true;
      // The second byte of a three-byte sequence takes the place of the prefix as lead. 8F A2 AF
      // thus ends as the pair A2 AF with pointer 1 * 94 + 14 = 108 in the jis0212 table.
      lead = b;
      continue;
    }
    if (lead != 0) {
      const int l = lead;
      lead = 0;
      char32_t cp = kUnmapped;
      // The lead is tested as well, since it may still be 8E or 8F; such a lead leaves cp
      // unmapped.
      if (in(l, 0xA1, 0xFE) && in(b, 0xA1, 0xFE)) {
        const auto pointer = static_cast<std::uint32_t>((l - 0xA1) * 94 + b - 0xA1);
        cp = use_jis0212 ? jis0212.at(pointer) : jis0208.at(pointer);
      }
      // Reset on success and failure alike, or the next ordinary pair would be looked up in the
      // wrong table.
      use_jis0212 = false;
      if (cp != kUnmapped) {
        sink.put(cp);
        continue;
      }
      if (is_ascii(b)) --i;
      sink.error();
      continue;
    }
    if (is_ascii(b)) {
      sink.byte(b);
    } else if (b == 0x8E || b == 0x8F || in(b, 0xA1, 0xFE)) {
      lead = b;
    } else {
      sink.error();
    }
  }
  if (lead != 0) sink.error();
  return sink.finish();
}

bool encode_euc_jp(char32_t cp, const ReverseIndex& index, Cursor& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return true;
  }
  if (cp == 0xA5) {
    out.push_back(0x5C);
    return true;
  }
  if (cp == 0x203E) {
    out.push_back(0x7E);
    return true;
  }
  if (cp >= 0xFF61 && cp <= 0xFF9F) {
    // Half-width katakana need the 8E prefix here: U+FF71 is written as 8E B1.
    out.push_back(static_cast<char>(0x8E));
    out.push_back(static_cast<char>(cp - 0xFF61 + 0xA1));
    return true;
  }
  if (cp == 0x2212) cp = 0xFF0D;
  // Only the index passed in is searched, and encode_with passes the Jis0208 one. The three-byte
  // form that the decoder accepts is therefore not written.
  const auto p = index.find(cp);
  if (!p) return false;
  out.push_back(static_cast<char>(*p / 94 + 0xA1));
  out.push_back(static_cast<char>(*p % 94 + 0xA1));
  return true;
}

// ---------------------------------------------------------------- ISO-2022-JP

bool decode_iso_2022_jp(std::string_view bytes, std::string& out) {
  enum class State { Ascii, Roman, Katakana, LeadByte, TrailByte, EscapeStart, Escape };
  Sink sink(out, bytes.size());
  const IndexTable& index = index_table(Index::Jis0208);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // `state` is where the machine is now; `output_state` is the character set the last valid escape
  // chose, to which a broken escape returns.
  State state = State::Ascii, output_state = State::Ascii;
  int lead = 0;
  // True from a valid escape until the next character or error, so that an escape directly after
  // another can be noticed.
  bool output_flag = false;
  // i == n stands for the end of the input, which some states read too.
  for (std::size_t i = 0; i <= n; ++i) {
    // At the end b is -1. The character-set states return there, and the others step i back and
    // change state, so the end is read again until such a state returns.
    const int b = i < n ? data[i] : -1;
    const bool eof = b < 0;
    switch (state) {
      case State::Ascii:
      case State::Roman:
        if (b == 0x1B) {
          state = State::EscapeStart;
        } else if (eof) {
          return sink.finish();
        } else if (b <= 0x7F && b != 0x0E && b != 0x0F) {
          output_flag = false;
          if (state == State::Roman && b == 0x5C) {
            sink.put(0xA5);
          } else if (state == State::Roman && b == 0x7E) {
            sink.put(0x203E);
          } else {
            sink.byte(b);
          }
        } else {
          output_flag = false;
          sink.error();
        }
        break;
      case State::Katakana:
        if (b == 0x1B) {
          state = State::EscapeStart;
        } else if (eof) {
          return sink.finish();
        } else if (in(b, 0x21, 0x5F)) {
          output_flag = false;
          sink.put(0xFF61 - 0x21 + static_cast<char32_t>(b));
        } else {
          output_flag = false;
          sink.error();
        }
        break;
      case State::LeadByte:
        if (b == 0x1B) {
          state = State::EscapeStart;
        } else if (eof) {
          return sink.finish();
        } else if (in(b, 0x21, 0x7E)) {
          output_flag = false;
          lead = b;
          state = State::TrailByte;
        } else {
          output_flag = false;
          sink.error();
        }
        break;
      case State::TrailByte:
        if (b == 0x1B) {
          state = State::EscapeStart;
          // An escape cuts a two-byte character in half: the lead is replaced, but the escape
          // itself is still honoured.
          sink.error();
        } else if (in(b, 0x21, 0x7E)) {
          state = State::LeadByte;
          // Both bytes run from 21 to 7E, 94 values each, so 30 21 gives 15 * 94 + 0 = 1410.
          const char32_t cp = index.at(static_cast<std::uint32_t>((lead - 0x21) * 94 + b - 0x21));
          if (cp == kUnmapped) {
            sink.error();
          } else {
            sink.put(cp);
          }
        } else {
          state = State::LeadByte;
          if (eof) --i;  // the end is read again in the lead-byte state
          sink.error();
        }
        break;
      case State::EscapeStart:
        if (b == 0x24 || b == 0x28) {
          lead = b;
          state = State::Escape;
        } else {
          // Only the escape byte becomes U+FFFD; the byte behind it is read again as text of the
          // last chosen set. At the end of the input this makes the end be read again.
          --i;
          output_flag = false;
          state = output_state;
          sink.error();
        }
        break;
      case State::Escape: {
        const int l = lead;
        lead = 0;
        bool known = true;
        State next = State::Ascii;
        if (l == 0x28 && b == 0x42) {
          next = State::Ascii;
        } else if (l == 0x28 && b == 0x4A) {
          next = State::Roman;
        } else if (l == 0x28 && b == 0x49) {
          next = State::Katakana;
        } else if (l == 0x24 && (b == 0x40 || b == 0x42)) {
          next = State::LeadByte;
        } else {
          known = false;
        }
        if (known) {
          state = output_state = next;
          // Read before it is set. ESC $ B ESC ( B gives one U+FFFD at the second escape, although
          // that escape still takes effect; the first escape of a text finds the flag false.
          const bool output = output_flag;
          output_flag = true;
          // Two escapes in a row with nothing between them are an error.
          if (output) sink.error();
        } else {
          // i goes back to the escape byte and the loop's ++i steps past it, so ESC ( Z in ASCII
          // decodes to U+FFFD followed by "(Z".
          i -= 2;  // the lead and this byte are read again
          output_flag = false;
          state = output_state;
          sink.error();
        }
        break;
      }
    }
  }
  return sink.finish();
}

// The full-width forms the encoder writes for half-width katakana U+FF61..FF9F.
constexpr std::array<char16_t, 63> kKatakana = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9,
    0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB,
    0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1,
    0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5,
    0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6, 0x30E8, 0x30E9,
    0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C};

bool encode_iso_2022_jp(std::string_view text, Cursor& out) {
  enum class State { Ascii, Roman, Jis0208 };
  const ReverseIndex& index = reverse_index(Encoder::Jis0208);
  State state = State::Ascii;
  const auto switch_to = [&](State s) {
    // Indexed by State, so the order must match the enum, and each entry must be three bytes long.
    static constexpr const char* kEscapes[] = {"\x1B(B", "\x1B(J", "\x1B$B"};
    out.append(kEscapes[static_cast<int>(s)], 3);
    state = s;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    char32_t cp;
    p += next_cp(p, end, cp);
    // Written as they are, these would be read back as errors or as the start of an escape.
    if (cp == 0x0E || cp == 0x0F || cp == 0x1B) return false;
    if (cp < 0x80) {
      // Roman differs from ASCII only at 5C and 7E, so other ASCII characters are written in the
      // Roman state without an escape.
      if (state == State::Jis0208 || (state == State::Roman && (cp == 0x5C || cp == 0x7E))) {
        switch_to(State::Ascii);
      }
      out.push_back(static_cast<char>(cp));
      continue;
    }
    if (cp == 0xA5 || cp == 0x203E) {
      // An "A" and a yen sign come out as 41, 1B 28 4A, 5C, and then 1B 28 42 from the final
      // switch.
      if (state != State::Roman) switch_to(State::Roman);
      out.push_back(cp == 0xA5 ? 0x5C : 0x7E);
      continue;
    }
    if (cp == 0x2212) cp = 0xFF0D;
    // Half-width katakana are widened, since the encoder has no state for them. U+FF71 reads entry
    // 16, U+30A2, so the width is lost on the way back.
    if (cp >= 0xFF61 && cp <= 0xFF9F) cp = kKatakana[cp - 0xFF61];
    const auto pointer = index.find(cp);
    if (!pointer) return false;
    if (state != State::Jis0208) switch_to(State::Jis0208);
    out.push_back(static_cast<char>(*pointer / 94 + 0x21));
    out.push_back(static_cast<char>(*pointer % 94 + 0x21));
  }
  // The output ends in the ASCII state, so whatever is appended after it is read correctly.
  if (state != State::Ascii) switch_to(State::Ascii);
  return true;
}

// ---------------------------------------------------------------- EUC-KR

bool decode_euc_kr(std::string_view bytes, std::string& out) {
  const IndexTable& index = index_table(Index::EucKr);
  return decode_double_byte(bytes, out, [&index](int l, int b, Sink& sink) {
    if (!in(b, 0x41, 0xFE)) return false;
    // All 190 trail values from 41 to FE count, without a gap. B0 A1 gives 47 * 190 + 96 = 9026;
    // trails with no character are left to the table to reject.
    const char32_t cp = index.at(static_cast<std::uint32_t>((l - 0x81) * 190 + (b - 0x41)));
    if (cp == kUnmapped) return false;
    sink.put(cp);
    return true;
  });
}

bool encode_euc_kr(char32_t cp, const ReverseIndex& index, Cursor& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return true;
  }
  const auto p = index.find(cp);
  if (!p) return false;
  out.push_back(static_cast<char>(*p / 190 + 0x81));
  out.push_back(static_cast<char>(*p % 190 + 0x41));
  return true;
}

// ---------------------------------------------------------------- x-user-defined

bool decode_x_user_defined(std::string_view bytes, std::string& out) {
  // Enough for the worst case, as each upper byte becomes one of U+F780 to U+F7FF, three bytes in
  // UTF-8. Every byte has a character, so the result is never lossy.
  out.reserve(out.size() + bytes.size() * 3);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      append_utf8(out, 0xF780 + b - 0x80);
    }
  }
  return false;
}

// Encodes each code point of `text` with `one`, which returns false for a
// character it cannot represent.
template <class Fn>
bool encode_each(std::string_view text, Cursor& out, Fn one) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // ASCII runs are copied without asking `one`, which is right only for encodings where ASCII
    // bytes stand for themselves. UTF-16 and ISO-2022-JP therefore have loops of their own.
    const std::size_t run = ascii_run(p, end);
    if (run > 0) {
      out.append(reinterpret_cast<const char*>(p), run);
      p += run;
      continue;
    }
    char32_t cp;
    // Ill-formed UTF-8 reaches `one` as U+FFFD, so it makes the encoding fail if the target has no
    // such character.
    p += next_cp(p, end, cp);
    if (!one(cp)) return false;
  }
  return true;
}

bool encode_with(std::string_view text, Encoding encoding, Cursor& out) {
  switch (encoding) {
    case Encoding::Utf16Be:
    case Encoding::Utf16Le: {
      const bool be = encoding == Encoding::Utf16Be;
      const auto* p = reinterpret_cast<const unsigned char*>(text.data());
      const auto* end = p + text.size();
      while (p < end) {
        char32_t cp;
        p += next_cp(p, end, cp);
        encode_utf16(cp, be, out);
      }
      // Each code point has a UTF-16 form, so this branch cannot fail.
      return true;
    }
    case Encoding::Gbk:
    case Encoding::Gb18030: {
      const bool gbk = encoding == Encoding::Gbk;
      const ReverseIndex& two = reverse_index(Encoder::Gb18030);
      const ReverseIndex& four = reverse_index(Encoder::Gb18030Four);
      return encode_each(text, out,
                         [&](char32_t cp) { return encode_gb18030(cp, gbk, two, four, out); });
    }
    case Encoding::Big5:
      return encode_each(text, out, [&, &index = reverse_index(Encoder::Big5)](char32_t cp) {
        return encode_big5(cp, index, out);
      });
    case Encoding::EucJp:
      return encode_each(text, out, [&, &index = reverse_index(Encoder::Jis0208)](char32_t cp) {
        return encode_euc_jp(cp, index, out);
      });
    case Encoding::Iso2022Jp: return encode_iso_2022_jp(text, out);
    case Encoding::ShiftJis:
      return encode_each(text, out, [&, &index = reverse_index(Encoder::ShiftJis)](char32_t cp) {
        return encode_shift_jis(cp, index, out);
      });
    case Encoding::EucKr:
      return encode_each(text, out, [&, &index = reverse_index(Encoder::EucKr)](char32_t cp) {
        return encode_euc_kr(cp, index, out);
      });
    case Encoding::XUserDefined:
      return encode_each(text, out, [&](char32_t cp) {
        if (cp < 0xF780 || cp > 0xF7FF) return false;
        out.push_back(static_cast<char>(cp - 0xF780 + 0x80));
        return true;
      });
    case Encoding::Replacement:
      // Has no bytes for any character.
      return text.empty();
    // Encodings not named above are taken to be single-byte ones. UTF-8 must not get here;
    // encode_into deals with it first.
    default: {
      const SingleByteTable& table = single_byte_table(encoding);
      return encode_each(text, out, [&](char32_t cp) {
        const auto b = table.byte_of(cp);
        if (!b) return false;
        out.push_back(static_cast<char>(*b));
        return true;
      });
    }
  }
}

}  // namespace

// Splits the bits as Cursor::put does, but grows the string as needed, for callers that have not
// reserved a worst case.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char s[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(s, 2);
  } else if (cp < 0x10000) {
    const char s[3] = {static_cast<char>(0xE0 | (cp >> 12)),
                       static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(s, 3);
  } else {
    const char s[4] = {static_cast<char>(0xF0 | (cp >> 18)),
                       static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                       static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(s, 4);
  }
}

std::size_t utf8_valid_prefix(std::string_view bytes) {
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* p = begin;
  const auto* end = begin + bytes.size();
  while (p < end) {
    p += ascii_run(p, end);
    while (p < end && *p >= 0x80) {
      std::size_t consumed;
      const std::size_t len = sequence(p, end, consumed);
      // The offset of the first ill-formed sequence; a result equal to the input's size means that
      // the whole text is well-formed.
      if (len == 0) return static_cast<std::size_t>(p - begin);
      p += len;
    }
  }
  return bytes.size();
}

// Gives next_cp to callers outside this namespace block, with the same requirement that p < end.
std::size_t next_code_point(const unsigned char* p, const unsigned char* end, char32_t& cp) {
  return next_cp(p, end, cp);
}


// Appends to `out` without clearing it, and returns true when the decoding was lossy.
bool decode_into(std::string_view bytes, Encoding encoding, std::string& out) {
  switch (encoding) {
    case Encoding::Utf8: return decode_utf8(bytes, out);
    case Encoding::Utf16Be: return decode_utf16(bytes, true, out);
    case Encoding::Utf16Le: return decode_utf16(bytes, false, out);
    case Encoding::Gbk:
    case Encoding::Gb18030: return decode_gb18030(bytes, out);
    case Encoding::Big5: return decode_big5(bytes, out);
    case Encoding::EucJp: return decode_euc_jp(bytes, out);
    case Encoding::Iso2022Jp: return decode_iso_2022_jp(bytes, out);
    case Encoding::ShiftJis: return decode_shift_jis(bytes, out);
    case Encoding::EucKr: return decode_euc_kr(bytes, out);
    case Encoding::XUserDefined: return decode_x_user_defined(bytes, out);
    case Encoding::Replacement:
      // Stands for encodings that are unsafe to decode: any content is one error.
      if (bytes.empty()) return false;
      out += "\xEF\xBF\xBD";
      return true;
    default: return decode_single_byte(bytes, encoding, out);
  }
}

bool encode_into(std::string_view text, Encoding encoding, std::string& out) {
  // UTF-8 to UTF-8 is still a repair: valid stretches are copied and each ill-formed sequence
  // becomes U+FFFD. It returns true even when something was replaced.
  if (encoding == Encoding::Utf8) {
    out.reserve(out.size() + text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
      const std::size_t valid =
          utf8_valid_prefix({reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)});
      out.append(reinterpret_cast<const char*>(p), valid);
      p += valid;
      // The valid prefix stopped short, so next_cp meets the ill-formed sequence here and yields
      // U+FFFD. That can be longer than the bytes it replaces, so the string may outgrow the
      // reservation.
      if (p < end) {
        char32_t cp;
        p += next_cp(p, end, cp);
        append_utf8(out, cp);
      }
    }
    return true;
  }
  Cursor cursor(out, encoded_bound(text.size()));
  const bool ok = encode_with(text, encoding, cursor);
  // Runs on failure as well. `out` then keeps what was encoded before the character that failed,
  // so a caller that gets false must discard it.
  cursor.finish();
  return ok;
}

bool single_byte_reversible(std::string_view bytes, Encoding encoding) {
  const SingleByteTable& table = single_byte_table(encoding);
  // ASCII maps to itself; most of a text is skipped eight bytes at a time.
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    // Tests the top bits of eight bytes together, whatever the byte order; the copy into `word`
    // avoids an unaligned read.
    if ((word & 0x8080808080808080ULL) == 0) continue;
    for (std::size_t k = i; k < i + 8; ++k) {
      const auto b = static_cast<unsigned char>(bytes[k]);
      if (b >= 0x80 && !table.reversible[b - 0x80]) return false;
    }
  }
  // The last seven bytes or fewer, which do not fill a word.
  for (; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x80 && !table.reversible[b - 0x80]) return false;
  }
  return true;
}

InPlaceDecoding decode_single_byte_in_place(std::string& text, Encoding encoding) {
  const SingleByteTable& table = single_byte_table(encoding);
  InPlaceDecoding result;
  // First the size of the UTF-8 text: every upper byte takes two or three
  // bytes. The first byte the encoding leaves unmapped ends the call: a
  // lossy text is left as it is.
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t extra = 0;
  for (const unsigned char* p = data; p < data + n;) {
    p += ascii_run(p, data + n);
    for (; p < data + n && *p >= 0x80; ++p) {
      const auto& u = table.utf8[*p - 0x80];
      if (u[0] == 0) {
        // Returns before the text is touched. `reversible` then reflects only the bytes in front
        // of the unmapped one.
        result.lossy = true;
        return result;
      }
      result.reversible = result.reversible && table.reversible[*p - 0x80];
      // Counts the growth alone: a byte that becomes three adds two.
      extra += static_cast<std::size_t>(u[0]) - 1;
    }
  }
  if (extra == 0) return result;  // plain ASCII: the text as it is
  const std::size_t m = n + extra;
  // The output of bytes [i, n) ends at m and starts at or after i, since no
  // byte shrinks: the bytes still to read are never overwritten.
  text.resize_and_overwrite(m, [&](char* buf, std::size_t) {
    // Works backwards with i behind the next byte to read and j at the start of the output written
    // so far. For 41 E9 42, where E9 takes two bytes, n is 3 and m is 4: 42 moves to index 3, E9
    // fills 1 and 2, and 41 stays at 0.
    std::size_t i = n;
    std::size_t j = m;
    while (i > 0) {
      // Copied out first, because a byte's own output may cover the place it was read from.
      const auto b = static_cast<unsigned char>(buf[i - 1]);
      if (b < 0x80) {
        // The ASCII run ending here moves as a whole.
        std::size_t k = i - 1;
        while (k >= 8) {
          std::uint64_t word;
          std::memcpy(&word, buf + k - 8, sizeof word);
          // An upper byte lies somewhere in these eight; the byte loop below finds exactly where
          // the run begins.
          if ((word & 0x8080808080808080ULL) != 0) break;
          k -= 8;
        }
        while (k > 0 && static_cast<unsigned char>(buf[k - 1]) < 0x80) --k;
        // Source and target may overlap when the shift is shorter than the run, so this has to be
        // memmove.
        std::memmove(buf + j - (i - k), buf + k, i - k);
        j -= i - k;
        i = k;
        continue;
      }
      const auto& u = table.utf8[b - 0x80];
      j -= static_cast<std::size_t>(u[0]);
      std::memcpy(buf + j, u.data() + 1, static_cast<std::size_t>(u[0]));
      --i;
    }
    return m;
  });
  return result;
}

}  // namespace tarvel_core::text::encoding::internal
