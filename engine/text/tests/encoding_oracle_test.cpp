// The encodings checked against outside oracles: the WHATWG index tables and
// label list (from the pinned text-encoding npm package that the setup script
// unpacks) and glibc's iconv for sample texts; plus round trips.
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <iconv.h>
#include <unicode/uchar.h>

#include <gtest/gtest.h>

#include "engine/text/encoding.h"
#include "engine/text/internal/encoding_codecs.h"
#include "engine/text/internal/encoding_index_reader.h"
#include "engine/text/internal/encoding_tables.h"

namespace tarvel_core::text::encoding {
namespace {

using internal::Index;
using internal::WhatwgIndexFile;

// Checks the decoders pointer by pointer and the encoders character by character against tables
// read from disk, then against iconv, and last against themselves. The decoder tests turn each
// pointer into bytes and hand them to decode_as; the encoder tests invert the same tables, compute
// the expected bytes by arithmetic and compare them with what encode returns. The table file is
// opened once, on first use, under the directory in TARVEL_SOURCE_DIR, or under the current
// directory when that is unset. The later tests share two lists built once, the sample texts and
// the assigned characters, and need no table from disk.
std::string oracle_dir() {
  const char* root = std::getenv("TARVEL_SOURCE_DIR");
  return std::string(root ? root : ".") + "/third_party/cache/text-encoding/lib/";
}

// Opened on the first call and kept until the process ends, so callers can hold the reference
// freely.
const WhatwgIndexFile& indexes() {
  static const std::optional<WhatwgIndexFile> file =
      WhatwgIndexFile::open(oracle_dir() + "encoding-indexes.js");
  if (!file) {
    ADD_FAILURE() << "missing " << oracle_dir() << "encoding-indexes.js: run scripts/setup.sh";
    // There is no object to return a reference to, so the whole test program stops here, not just
    // the current test. The failure above is reported first, which leaves the path and the remedy
    // in the output.
    std::abort();
  }
  return *file;
}

std::string utf8(char32_t cp) {
  std::string s;
  internal::append_utf8(s, cp);
  return s;
}

// Bytes are read as unsigned char because, where char is signed, E3 would be widened to FFFFFFE3
// and cut to FFF by the buffer. Two digits and the terminating zero fit in the four chars.
std::string hex(std::string_view s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    out += buf;
  }
  return out;
}

std::string to_bytes(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

// ---------------------------------------------------------------- labels

TEST(EncodingOracle, EveryLabelOfTheStandard) {
  std::ifstream in(oracle_dir() + "encoding.js");
  ASSERT_TRUE(in) << "missing " << oracle_dir() << "encoding.js: run scripts/setup.sh";
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string src = ss.str();
  // Entries read: "labels": [ "a", "b" ], "name": "X"
  std::size_t pos = 0, labels_seen = 0;
  std::map<std::string, int> names;
  // The script is searched as text, not parsed, so this depends on the exact spacing of the key.
  // The key and its bracket are 11 characters long, which is the offset added below to step inside
  // the list.
  while ((pos = src.find("\"labels\": [", pos)) != std::string::npos) {
    const std::size_t close = src.find(']', pos);
    std::vector<std::string> labels;
    // Here q stands on an opening quote and e on the closing one. The loop ends when the next
    // quote lies past the bracket, which is the one that opens the name key.
    for (std::size_t q = src.find('"', pos + 11); q < close; q = src.find('"', q + 1)) {
      const std::size_t e = src.find('"', q + 1);
      labels.push_back(src.substr(q + 1, e - q - 1));
      // Moves to the closing quote, so the loop's next search starts after it; otherwise that
      // quote would be taken for the opening of another label.
      q = e;
    }
    // The name follows its label list, so the search starts at the bracket. The 9 is the length of
    // the key with the quote that opens its value.
    const std::size_t n = src.find("\"name\": \"", close) + 9;
    const std::string name = src.substr(n, src.find('"', n) - n);
    ++names[name];
    for (const std::string& label : labels) {
      ++labels_seen;
      auto found = lookup(label);
      ASSERT_TRUE(found.has_value()) << label;
      EXPECT_EQ(canonical_name(*found), name) << label;
    }
    pos = close;
  }
  // Guards against a search that matched little or nothing, in which case the loop above would
  // pass without checking anything.
  EXPECT_GT(labels_seen, 200u);
  // Equal counts together with the lookup of each of our names below show that the two sets are
  // the same: none is missing here and none is extra.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kEncodingCount));
  for (Encoding e : all_encodings()) EXPECT_EQ(names.count(std::string(canonical_name(e))), 1u);
}

// ---------------------------------------------------------------- decoders

// Decodes the bytes of every pointer of an index with `encoding` and compares
// with the index: a mapped pointer gives exactly its code point, an unmapped
// one is lossy.
void check_decoder(Encoding encoding, Index index, const std::vector<long>& expected,
                   std::uint32_t pointers, std::string prefix = {},
                   std::vector<unsigned char> (*bytes_of)(Index, std::uint32_t) = internal::index_bytes,
                   long (*override_of)(std::uint32_t, long) = nullptr) {
  int failures = 0;
  // Stops after 20 failures, so one shifted table does not flood the output with thousands of
  // reports.
  for (std::uint32_t p = 0; p < pointers && failures < 20; ++p) {
    // A table may be shorter than the range of pointers tested; pointers past its end count as
    // unmapped, like the entries of -1.
    long want = p < expected.size() ? expected[p] : -1;
    // The override sees the table's value and may replace it: a code point is expected exactly, -1
    // expects a lossy result, and -2 skips the pointer.
    if (override_of) want = override_of(p, want);
    if (want == -2) continue;
    // The prefix is repeated for each pointer because every decode_as call gets its bytes on their
    // own, without any shift or escape from the call before.
    const std::string bytes = prefix + to_bytes(bytes_of(index, p));
    const DecodedText d = decode_as(bytes, encoding, false);
    if (want >= 0) {
      if (d.text != utf8(static_cast<char32_t>(want)) || d.lossy) {
        ++failures;
        ADD_FAILURE() << canonical_name(encoding) << " pointer " << p << " bytes " << hex(bytes)
                      << " gives " << hex(d.text) << ", index has U+" << std::hex << want;
      }
    } else if (!d.lossy) {
      ++failures;
      ADD_FAILURE() << canonical_name(encoding) << " pointer " << p << " bytes " << hex(bytes)
                    << " gives " << hex(d.text) << ", index has no code point";
    }
  }
}

TEST(EncodingOracle, Gb18030AndGbkDecodeAsTheIndex) {
  const auto two = indexes().numbers("gb18030");
  const auto ranges = indexes().numbers("gb18030-ranges");
  ASSERT_FALSE(two.empty());
  ASSERT_FALSE(ranges.empty());
  // 39420 four-byte pointers run from 81 30 81 30 up to 84 31 A4 39: 3 * 12600 + 1 * 1260 + 35 *
  // 10 + 9 = 39419, the last one.
  std::vector<long> four(39420);
  for (std::size_t p = 0; p < four.size(); ++p) {
    // The ranges table lists only the starts of runs, so it is expanded to one entry for each
    // pointer, the form check_decoder takes.
    four[p] = WhatwgIndexFile::gb18030_range_code_point(ranges, static_cast<long>(p));
  }
  // Both names must decode alike, four-byte forms included, so the same tables serve for both.
  for (Encoding e : {Encoding::Gb18030, Encoding::Gbk}) {
    check_decoder(e, Index::Gb18030, two, internal::index_size(Index::Gb18030));
    check_decoder(e, Index::Gb18030Four, four, 39420);
    // Beyond the BMP the four-byte form is arithmetic.
    EXPECT_EQ(decode_as("\x90\x30\x81\x30", e, false).text, utf8(0x10000));
    // The pointer is 98 * 12600 + 2 * 1260 + 25 * 10 + 5 = 1237575. Less 189000, the pointer of
    // U+10000, that leaves 0xFFFFF, which gives U+10FFFF. The next pointer, ending in 36, is past
    // Unicode and must be lossy.
    EXPECT_EQ(decode_as("\xE3\x32\x9A\x35", e, false).text, utf8(0x10FFFF));
    EXPECT_TRUE(decode_as("\xE3\x32\x9A\x36", e, false).lossy);
    // This is pointer 39420, the first one after the table checked above, in the gap before
    // 189000.
    EXPECT_TRUE(decode_as("\x84\x31\xA5\x30", e, false).lossy);
  }
}

TEST(EncodingOracle, Big5DecodesAsTheIndex) {
  const auto big5 = indexes().numbers("big5");
  ASSERT_FALSE(big5.empty());
  // Four pointers decode to two code points each and are checked elsewhere.
  check_decoder(Encoding::Big5, Index::Big5, big5, internal::index_size(Index::Big5), {},
                internal::index_bytes, [](std::uint32_t p, long want) -> long {
                  // These are bytes 88 62, 88 64, 88 A3 and 88 A5. For example, 1133 = 7 * 157 +
                  // 34 gives lead 81 + 7 = 88 and trail 40 + 22 = 62 in hex. A table entry holds
                  // one number and cannot express a pair, so they are skipped.
                  return p == 1133 || p == 1135 || p == 1164 || p == 1166 ? -2 : want;
                });
}

TEST(EncodingOracle, JapaneseDecodersAsTheIndexes) {
  const auto jis0208 = indexes().numbers("jis0208");
  const auto jis0212 = indexes().numbers("jis0212");
  ASSERT_FALSE(jis0208.empty());
  ASSERT_FALSE(jis0212.empty());
  // Shift_JIS maps pointers 8836 to 10715 to the private use area itself.
  check_decoder(Encoding::ShiftJis, Index::Jis0208, jis0208, internal::index_size(Index::Jis0208),
                {}, internal::index_bytes, [](std::uint32_t p, long want) -> long {
                  // Pointer 8836 is 47 * 188, bytes F0 40, and gives U+E000; pointer 10715 gives
                  // U+E757. Outside this run the table decides.
                  return p >= 8836 && p <= 10715 ? 0xE000 + p - 8836 : want;
                });
  // Row and column of a 94 by 94 grid, each offset by A1: pointer 0 is A1 A1 and pointer 8835 is
  // FE FE. Larger pointers have no EUC-JP bytes, so the calls below stop at 94 * 94.
  const auto euc_bytes = [](Index, std::uint32_t p) {
    return std::vector<unsigned char>{static_cast<unsigned char>(p / 94 + 0xA1),
                                      static_cast<unsigned char>(p % 94 + 0xA1)};
  };
  check_decoder(Encoding::EucJp, Index::Jis0208, jis0208, 94 * 94, {}, euc_bytes);
  // The byte 8F announces a character of JIS X 0212; without it the same two bytes would be looked
  // up in JIS X 0208.
  check_decoder(Encoding::EucJp, Index::Jis0212, jis0212, 94 * 94, "\x8F", euc_bytes);
  // The same grid in seven bits, 21 to 7E. The escape sequence passed as the prefix below switches
  // the decoder from ASCII to these pairs.
  const auto iso_bytes = [](Index, std::uint32_t p) {
    return std::vector<unsigned char>{static_cast<unsigned char>(p / 94 + 0x21),
                                      static_cast<unsigned char>(p % 94 + 0x21)};
  };
  check_decoder(Encoding::Iso2022Jp, Index::Jis0208, jis0208, 94 * 94, "\x1B$B", iso_bytes);
  // The 63 half-width katakana lie outside the two-byte tables: A1 is U+FF61 and DF is U+FF9F.
  // Shift_JIS gives each a single byte, and EUC-JP puts 8E before the same byte.
  for (int b = 0xA1; b <= 0xDF; ++b) {
    const char32_t katakana = 0xFF61 + static_cast<char32_t>(b - 0xA1);
    EXPECT_EQ(decode_as(std::string(1, static_cast<char>(b)), Encoding::ShiftJis, false).text,
              utf8(katakana));
    EXPECT_EQ(decode_as(std::string("\x8E") + static_cast<char>(b), Encoding::EucJp, false).text,
              utf8(katakana));
  }
}

TEST(EncodingOracle, EucKrDecodesAsTheIndex) {
  const auto euc_kr = indexes().numbers("euc-kr");
  ASSERT_FALSE(euc_kr.empty());
  check_decoder(Encoding::EucKr, Index::EucKr, euc_kr, internal::index_size(Index::EucKr));
}

// Pairs an encoding with the name under which its table is looked up. ISO-8859-8 and ISO-8859-8-I
// share one table. A row added to the list below is covered by both the decoder test and the
// encoder test.
struct SingleByte {
  Encoding encoding;
  const char* index;
};

constexpr SingleByte kSingleByte[] = {
    {Encoding::Ibm866, "ibm866"},          {Encoding::Iso8859_2, "iso-8859-2"},
    {Encoding::Iso8859_3, "iso-8859-3"},   {Encoding::Iso8859_4, "iso-8859-4"},
    {Encoding::Iso8859_5, "iso-8859-5"},   {Encoding::Iso8859_6, "iso-8859-6"},
    {Encoding::Iso8859_7, "iso-8859-7"},   {Encoding::Iso8859_8, "iso-8859-8"},
    {Encoding::Iso8859_8I, "iso-8859-8"},  {Encoding::Iso8859_10, "iso-8859-10"},
    {Encoding::Iso8859_13, "iso-8859-13"}, {Encoding::Iso8859_14, "iso-8859-14"},
    {Encoding::Iso8859_15, "iso-8859-15"}, {Encoding::Iso8859_16, "iso-8859-16"},
    {Encoding::Koi8R, "koi8-r"},           {Encoding::Koi8U, "koi8-u"},
    {Encoding::Macintosh, "macintosh"},    {Encoding::Windows874, "windows-874"},
    {Encoding::Windows1250, "windows-1250"}, {Encoding::Windows1251, "windows-1251"},
    {Encoding::Windows1252, "windows-1252"}, {Encoding::Windows1253, "windows-1253"},
    {Encoding::Windows1254, "windows-1254"}, {Encoding::Windows1255, "windows-1255"},
    {Encoding::Windows1256, "windows-1256"}, {Encoding::Windows1257, "windows-1257"},
    {Encoding::Windows1258, "windows-1258"}, {Encoding::XMacCyrillic, "x-mac-cyrillic"},
};

TEST(EncodingOracle, SingleByteEncodingsAsTheIndexes) {
  for (const SingleByte& s : kSingleByte) {
    SCOPED_TRACE(s.index);
    const auto index = indexes().numbers(s.index);
    // A table covers bytes 80 to FF only. The size has to be asserted before the loop, which
    // indexes it with the byte less 0x80.
    ASSERT_EQ(index.size(), 128u);
    for (int b = 0; b < 256; ++b) {
      const long want = b < 0x80 ? b : index[static_cast<std::size_t>(b - 0x80)];
      const DecodedText d = decode_as(std::string(1, static_cast<char>(b)), s.encoding, false);
      if (want < 0) {
        EXPECT_TRUE(d.lossy) << "byte " << b;
      } else {
        EXPECT_EQ(d.text, utf8(static_cast<char32_t>(want))) << "byte " << b;
        EXPECT_FALSE(d.lossy) << "byte " << b;
      }
    }
  }
}

// ---------------------------------------------------------------- encoders

// The first pointer of each code point in an index, as the standard's
// encoders choose it; `skip` leaves pointers out.
std::map<long, long> first_pointers(const std::vector<long>& index, bool (*skip)(long) = nullptr) {
  // Maps code point to pointer, the inverse of the table.
  std::map<long, long> out;
  for (std::size_t p = 0; p < index.size(); ++p) {
    if (index[p] < 0 || (skip && skip(static_cast<long>(p)))) continue;
    // emplace leaves an existing entry alone, and the pointers come in rising order, so the lowest
    // pointer of a duplicated character stays.
    out.emplace(index[p], static_cast<long>(p));
  }
  return out;
}

// Encodes every BMP code point (and the supplementary ones listed) with
// `encoding` and compares with `expected`, which gives the standard's bytes or
// none for an unmappable character.
void check_encoder(Encoding encoding, const std::function<std::optional<std::string>(long)>& expected,
                   const std::vector<long>& extra = {}) {
  std::vector<long> cps;
  for (long cp = 0; cp <= 0xFFFF; ++cp) {
    // Surrogates are not characters and have no valid UTF-8 form, so they cannot be passed to
    // encode.
    if (cp < 0xD800 || cp > 0xDFFF) cps.push_back(cp);
  }
  cps.insert(cps.end(), extra.begin(), extra.end());
  int failures = 0;
  for (long cp : cps) {
    if (failures >= 20) break;
    const auto want = expected(cp);
    const auto got = encode(utf8(static_cast<char32_t>(cp)), encoding, false);
    // Differs when just one side refuses the character, or when both give bytes and the bytes are
    // not equal.
    if (want.has_value() != got.has_value() || (want && *want != *got)) {
      ++failures;
      ADD_FAILURE() << canonical_name(encoding) << " U+" << std::hex << cp << ": expected "
                    << (want ? hex(*want) : "unmappable") << ", got "
                    << (got ? hex(*got) : "unmappable");
    }
  }
}

std::string two_bytes(long a, long b) {
  return std::string{static_cast<char>(a), static_cast<char>(b)};
}

TEST(EncodingOracle, SingleByteEncodersAsTheIndexes) {
  for (const SingleByte& s : kSingleByte) {
    const auto pointers = first_pointers(indexes().numbers(s.index));
    check_encoder(s.encoding, [&](long cp) -> std::optional<std::string> {
      if (cp < 0x80) return std::string(1, static_cast<char>(cp));
      auto it = pointers.find(cp);
      if (it == pointers.end()) return std::nullopt;
      // Pointer 0 is byte 80, so KOI8-U's U+045E at pointer 2E hex becomes AE.
      return std::string(1, static_cast<char>(0x80 + it->second));
    });
  }
}

TEST(EncodingOracle, ChineseEncodersAsTheIndexes) {
  const auto gb = first_pointers(indexes().numbers("gb18030"));
  const auto ranges = indexes().numbers("gb18030-ranges");
  // Works out the expected bytes for both encodings. The order of the steps matters: the special
  // cases come before the two-byte table, and the four-byte form is reached only by gb18030 and
  // only for characters the table lacks.
  const auto gb_bytes = [&](long cp, bool gbk) -> std::optional<std::string> {
    if (cp < 0x80) return std::string(1, static_cast<char>(cp));
    // The standard's encoder refuses this one private use character in both encodings, so it must
    // not fall through to the four-byte arithmetic.
    if (cp == 0xE5E5) return std::nullopt;
    // This must come before the table lookup, which has the euro sign too, at A2 E3, and would win
    // otherwise.
    if (gbk && cp == 0x20AC) return std::string("\x80");
    if (auto it = gb.find(cp); it != gb.end()) {
      // Each lead byte has 190 trails, 40 to FE without 7F; adding one more from 3F on steps over
      // that gap. Pointer 6555 = 34 * 190 + 95 gives A3 A0.
      const long trail = it->second % 190;
      return two_bytes(it->second / 190 + 0x81, trail + (trail < 0x3F ? 0x40 : 0x41));
    }
    if (gbk) return std::nullopt;
    long pointer;
    // One character with a pointer of its own outside the range arithmetic; 7457 becomes bytes 81
    // 35 F4 37.
    if (cp == 0xE7C7) {
      pointer = 7457;
    } else if (cp >= 0x10000) {
      pointer = 189000 + cp - 0x10000;
    } else {
      long offset = 0, base = 0;
      // The table is a flat list of pairs, a pointer and then the code point it starts at, in
      // rising order. The loop ends holding the last pair that starts at or below cp, and cp's
      // distance from that start is added to the pair's pointer. U+0080 gives pointer 0.
      for (std::size_t i = 0; i + 1 < ranges.size() && ranges[i + 1] <= cp; i += 2) {
        offset = ranges[i];
        base = ranges[i + 1];
      }
      pointer = offset + cp - base;
    }
    // Splits the pointer into digits of base 126, 10, 126 and 10, the reverse of the decoding sum.
    // For U+10FFFF, 1237575 gives 98, 2, 25 and 5, so E3 32 9A 35.
    return std::string{static_cast<char>(pointer / 12600 + 0x81),
                       static_cast<char>(pointer / 1260 % 10 + 0x30),
                       static_cast<char>(pointer / 10 % 126 + 0x81),
                       static_cast<char>(pointer % 10 + 0x30)};
  };
  // check_encoder covers the BMP by itself; these add both ends of the range above it, an emoji
  // and a CJK ideograph.
  const std::vector<long> supplementary = {0x10000, 0x1F600, 0x20000, 0x10FFFF};
  check_encoder(Encoding::Gb18030, [&](long cp) { return gb_bytes(cp, false); }, supplementary);
  check_encoder(Encoding::Gbk, [&](long cp) { return gb_bytes(cp, true); }, supplementary);

  const auto big5_index = indexes().numbers("big5");
  std::map<long, long> first, last;
  std::vector<long> big5_supplementary;
  // Starts at lead byte A1. The standard's encoder leaves out the pointers below 5024, so a
  // character found only there is decoded but must be refused here.
  for (std::size_t p = (0xA1 - 0x81) * 157; p < big5_index.size(); ++p) {
    const long cp = big5_index[p];
    if (cp < 0) continue;
    // Both choices are recorded in one pass: emplace keeps the lowest pointer and the assignment
    // below ends with the highest.
    first.emplace(cp, static_cast<long>(p));
    last[cp] = static_cast<long>(p);
    if (cp > 0xFFFF) big5_supplementary.push_back(cp);
  }
  // An emoji, which Big5 lacks, so that a refusal above the BMP is tested as well.
  big5_supplementary.push_back(0x1F600);
  check_encoder(
      Encoding::Big5,
      [&](long cp) -> std::optional<std::string> {
        if (cp < 0x80) return std::string(1, static_cast<char>(cp));
        // For these six characters the standard takes the highest pointer. U+2550 has 18991 = 120
        // * 157 + 151, which gives F9 F9.
        const bool use_last = cp == 0x2550 || cp == 0x255E || cp == 0x2561 || cp == 0x256A ||
                              cp == 0x5341 || cp == 0x5345;
        const auto& map = use_last ? last : first;
        auto it = map.find(cp);
        if (it == map.end()) return std::nullopt;
        // The 157 trails are 40 to 7E and then A1 to FE, so 3E hex gives 7E and 3F hex gives A1.
        const long trail = it->second % 157;
        return two_bytes(it->second / 157 + 0x81, trail + (trail < 0x3F ? 0x40 : 0x62));
      },
      big5_supplementary);
}

TEST(EncodingOracle, JapaneseAndKoreanEncodersAsTheIndexes) {
  const auto jis0208 = indexes().numbers("jis0208");
  // Leaves out lead bytes ED to EF, which repeat characters found at other pointers; a character
  // that occurs again later in the table then gets the later pointer. EUC-JP, below, uses the map
  // without this exclusion.
  const auto sjis = first_pointers(jis0208, [](long p) { return p >= 8272 && p <= 8835; });
  const auto jis = first_pointers(jis0208);
  // The standard's encoders write the yen sign and the overline as the ASCII
  // bytes 5C and 7E, and the minus sign as the full-width hyphen-minus; those
  // bytes read back as other characters, so these three are refused.
  const auto look_alike = [](long cp) { return cp == 0xA5 || cp == 0x203E || cp == 0x2212; };
  check_encoder(Encoding::ShiftJis, [&](long cp) -> std::optional<std::string> {
    // Shift_JIS writes U+0080 as the byte 80, hence the bound one higher than in EUC-JP and
    // EUC-KR.
    if (cp <= 0x80) return std::string(1, static_cast<char>(cp));
    if (look_alike(cp)) return std::nullopt;
    if (cp >= 0xFF61 && cp <= 0xFF9F) return std::string(1, static_cast<char>(cp - 0xFF61 + 0xA1));
    auto it = sjis.find(cp);
    if (it == sjis.end()) return std::nullopt;
    // Each lead byte has 188 trails. Leads run from 81 to 9F and go on at E0, leaving the bytes
    // between to the half-width katakana, and the trail skips 7F. U+FF0D at pointer 60 gives 81
    // 7C.
    const long lead = it->second / 188, trail = it->second % 188;
    return two_bytes(lead + (lead < 0x1F ? 0x81 : 0xC1), trail + (trail < 0x3F ? 0x40 : 0x41));
  });
  check_encoder(Encoding::EucJp, [&](long cp) -> std::optional<std::string> {
    if (cp < 0x80) return std::string(1, static_cast<char>(cp));
    if (look_alike(cp)) return std::nullopt;
    if (cp >= 0xFF61 && cp <= 0xFF9F) return two_bytes(0x8E, cp - 0xFF61 + 0xA1);
    auto it = jis.find(cp);
    if (it == jis.end()) return std::nullopt;
    return two_bytes(it->second / 94 + 0xA1, it->second % 94 + 0xA1);
  });
  const auto kr = first_pointers(indexes().numbers("euc-kr"));
  check_encoder(Encoding::EucKr, [&](long cp) -> std::optional<std::string> {
    if (cp < 0x80) return std::string(1, static_cast<char>(cp));
    auto it = kr.find(cp);
    if (it == kr.end()) return std::nullopt;
    // Trails run from 41 without a gap here. Pointer 13776 = 72 * 190 + 96 gives C9 A1.
    return two_bytes(it->second / 190 + 0x81, it->second % 190 + 0x41);
  });
}

// ---------------------------------------------------------------- where ICU differs

// Places where ICU's own tables disagree with the standard: each row shows
// ICU's table differs and that ours follows the standard.
TEST(EncodingOracle, WhereIcuDiffersTheStandardWins) {
  // A row names one place twice: index and pointer for comparing the tables, encoding and bytes
  // for decoding it. The two must be kept in step by hand.
  struct Case {
    const char* what;
    Index index;
    std::uint32_t pointer;
    Encoding encoding;
    std::string bytes;
    std::string expected;  // empty: an error
  } cases[] = {
      {"gb18030 A3A0 is the ideographic space", Index::Gb18030, 6555, Encoding::Gb18030, "\xA3\xA0",
       utf8(0x3000)},
      {"Big5 8840 is a CJK stroke, not private use", Index::Big5, 1099, Encoding::Big5, "\x88\x40",
       utf8(0x31C0)},
      {"Big5 87A4 is a late CJK ideograph", Index::Big5, 1008, Encoding::Big5, "\x87\xA4", utf8(0x9F97)},
      {"Big5 8140 (user-defined) is an error", Index::Big5, 0, Encoding::Big5, "\x81\x40", ""},
      {"Big5 8862 is E with circumflex and macron", Index::Big5, 1133, Encoding::Big5, "\x88\x62",
       utf8(0xCA) + utf8(0x304)},
      {"EUC-KR C9A1 (user-defined) is an error", Index::EucKr, 13776, Encoding::EucKr, "\xC9\xA1", ""},
      {"EUC-JP 8FF3A1 (IBM extension) is an error", Index::Jis0212, 7708, Encoding::EucJp,
       "\x8F\xF3\xA1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto icu = internal::icu_index(c.index);
    const char32_t ours = internal::index_table(c.index).at(c.pointer);
    // Fails once an ICU release agrees with our table at this pointer, which shows that the row no
    // longer records a difference.
    EXPECT_NE(icu[c.pointer], ours);
    const DecodedText d = decode_as(c.bytes, c.encoding, false);
    if (c.expected.empty()) {
      EXPECT_TRUE(d.lossy);
    } else {
      EXPECT_EQ(d.text, c.expected);
      EXPECT_FALSE(d.lossy);
    }
  }

  // Single-byte tables: KOI8-U's Ukrainian letters, windows-1255's 0xCA,
  // windows-874's and windows-1253's holes, and Latin-10, which ICU lacks.
  EXPECT_NE(internal::icu_single_byte(Encoding::Koi8U)[0xAE - 0x80], 0x45Eu);
  EXPECT_EQ(decode_as("\xAE", Encoding::Koi8U, false).text, utf8(0x45E));
  EXPECT_EQ(decode_as("\xCA", Encoding::Windows1255, false).text, utf8(0x5BA));
  EXPECT_TRUE(decode_as("\xDB", Encoding::Windows874, false).lossy);
  EXPECT_TRUE(decode_as("\xAA", Encoding::Windows1253, false).lossy);
  EXPECT_EQ(decode_as("\xA4", Encoding::Iso8859_16, false).text, utf8(0x20AC));

  // windows-1252's five holes are C1 controls both ways.
  for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
    const std::string byte(1, static_cast<char>(b));
    // Compares the whole result, so the members not given here must have kept their defaults as
    // well as the text being right.
    EXPECT_EQ(decode_as(byte, Encoding::Windows1252, false), (DecodedText{utf8(static_cast<char32_t>(b)),
                                                                           Encoding::Windows1252}));
    EXPECT_EQ(*encode(utf8(static_cast<char32_t>(b)), Encoding::Windows1252, false), byte);
  }
  EXPECT_EQ(decode_as("\x80\x9F", Encoding::Windows1252, false).text, utf8(0x20AC) + utf8(0x178));

  // GBK decodes as gb18030, four-byte forms and all, but encodes without them.
  EXPECT_EQ(decode_as("\x81\x30\x81\x30", Encoding::Gbk, false).text, utf8(0x80));
  EXPECT_EQ(decode_as("\x80", Encoding::Gbk, false).text, utf8(0x20AC));
  EXPECT_EQ(*encode(utf8(0x20AC), Encoding::Gbk, false), "\x80");
  // The euro sign has different bytes in the two encodings: one byte in GBK, two from the table in
  // gb18030.
  EXPECT_EQ(*encode(utf8(0x20AC), Encoding::Gb18030, false), "\xA2\xE3");

  // Shift_JIS is Windows' code page 932: 5C and 7E are ASCII.
  EXPECT_EQ(decode_as("\x5C\x7E\x81\x5F", Encoding::ShiftJis, false).text, "\\~" + utf8(0xFF3C));
  EXPECT_EQ(*encode("\\~" + utf8(0xFF0D), Encoding::ShiftJis, false), "\x5C\x7E\x81\x7C");
  EXPECT_EQ(decode_as("\xF0\x40", Encoding::ShiftJis, false).text, utf8(0xE000));
  // Big5 takes the last of two pointers for these.
  EXPECT_EQ(*encode(utf8(0x2550), Encoding::Big5, false), "\xF9\xF9");
}

// ---------------------------------------------------------------- iconv and round trips

struct Offered {
  Encoding encoding;
  const char* iconv_name;  // glibc's name for the same mapping
  // In UTF-8. Each character must exist in the encoding, since the tests require encode and iconv
  // to accept the whole sample.
  std::string sample;
};

const std::vector<Offered>& offered() {
  static const std::vector<Offered> all = {
      {Encoding::Utf8, "UTF-8", "Grüße, 世界! Ελληνικά — 😀 𝄞\r\n"},
      {Encoding::Utf16Le, "UTF-16LE", "Grüße, 世界! Ελληνικά — 😀 𝄞\n"},
      {Encoding::Utf16Be, "UTF-16BE", "Grüße, 世界! Ελληνικά — 😀 𝄞\n"},
      {Encoding::Gbk, "GBK", "中华人民共和国，简体中文测试：比较文件与文件夹。\n"},
      {Encoding::Gb18030, "GB18030", "中华人民共和国，简体中文。€ ÅåŸ 😀 ㄅ ᠠ\n"},
      {Encoding::Big5, "BIG5", "繁體中文測試，這是一個比較工具。臺灣\n"},
      {Encoding::ShiftJis, "CP932", "日本語のテキストです。ｶﾀｶﾅとひらがな、漢字。①②Ⅲ\n"},
      {Encoding::EucJp, "EUC-JP", "日本語のテキストです。ｶﾀｶﾅとひらがな、漢字。\n"},
      {Encoding::EucKr, "EUC-KR", "한국어 텍스트입니다. 비교 도구를 시험합니다.\n"},
      {Encoding::Windows1252, "CP1252", "Café naïve façade — “quotes” € ‰ Ÿ œ\n"},
      {Encoding::Iso8859_2, "ISO-8859-2", "Zażółć gęślą jaźń. Příliš žluťoučký kůň.\n"},
      {Encoding::Windows1251, "CP1251", "Съешь же ещё этих мягких французских булок — №\n"},
      {Encoding::Koi8R, "KOI8-R", "Съешь же ещё этих мягких французских булок, да выпей чаю.\n"},
  };
  return all;
}

// Gives nothing when iconv does not know a name or cannot convert the input. No closing shift
// sequence is requested, which suits the encodings listed above, as none of them keeps a shift
// state.
std::optional<std::string> iconv_convert(const char* to, const char* from, const std::string& in) {
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Four bytes out for each byte in, plus a little. If that were too small iconv would fail, and
  // the result would be nothing, not a shortened text.
  std::string out(in.size() * 4 + 16, '\0');
  // iconv takes a pointer to non-const for its input, though it does not write through it.
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  const std::size_t r = ::iconv(cd, &src, &src_left, &dst, &dst_left);
  ::iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) return std::nullopt;
  // dst_left counts the unused bytes at the end, so this cuts the buffer to what was written.
  out.resize(out.size() - dst_left);
  return out;
}

TEST(EncodingOracle, SampleTextsAgreeWithIconv) {
  ASSERT_EQ(offered().size(), 13u);
  for (const Offered& o : offered()) {
    SCOPED_TRACE(canonical_name(o.encoding));
    const auto theirs = iconv_convert(o.iconv_name, "UTF-8", o.sample);
    ASSERT_TRUE(theirs.has_value()) << "iconv cannot convert the sample to " << o.iconv_name;
    const auto ours = encode(o.sample, o.encoding, false);
    ASSERT_TRUE(ours.has_value());
    // Compared as hex so that a failure prints readable bytes.
    EXPECT_EQ(hex(*ours), hex(*theirs));
    const DecodedText d = decode_as(*theirs, o.encoding, false);
    EXPECT_EQ(d.text, o.sample);
    EXPECT_FALSE(d.lossy);
    EXPECT_FALSE(d.irreversible);
    // The cross-check in the other direction: iconv must read our bytes. A failed conversion is an
    // empty optional and so is unequal to the sample.
    EXPECT_EQ(iconv_convert("UTF-8", o.iconv_name, *ours), o.sample);
  }
}

// Every character an offered encoding can represent survives encoding and
// decoding, and the bytes survive decoding and encoding again.
TEST(EncodingOracle, OfferedEncodingsRoundTrip) {
  for (const Offered& o : offered()) {
    SCOPED_TRACE(canonical_name(o.encoding));
    std::string text;
    for (char32_t cp = 1; cp <= 0xFFFF; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      const std::string c = utf8(cp);
      // Encoding a character alone tells whether the encoding has it. The text thus collects the
      // full BMP repertoire above U+0000, and encoding it as a whole below must succeed too.
      if (encode(c, o.encoding, false)) text += c;
    }
    for (char32_t cp : {0x10000, 0x1F600, 0x2A6D6, 0x10FFFF}) {
      if (encode(utf8(cp), o.encoding, false)) text += utf8(cp);
    }
    const auto bytes = encode(text, o.encoding, false);
    ASSERT_TRUE(bytes.has_value());
    const DecodedText d = decode_as(*bytes, o.encoding, false);
    EXPECT_FALSE(d.lossy);
    EXPECT_FALSE(d.irreversible);
    // A plain boolean, since EXPECT_EQ would print both texts, which can hold tens of thousands of
    // characters.
    EXPECT_TRUE(d.text == text) << "decoding the encoded repertoire changed it";
    EXPECT_GT(text.size(), 100u);
    // With a mark, for the encodings that have one, through decode().
    const auto marked = encode(o.sample, o.encoding, true);
    ASSERT_TRUE(marked.has_value());
    const auto back = decode(*marked, o.encoding);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->text, o.sample);
  }
}

// ---------------------------------------------------------------- what a save writes

// Every assigned character below U+10000 but the line feed, and some above:
// the first and the last planes' first characters, an emoji, CJK extension
// B, a tag and private use. In UTF-8.
const std::vector<std::string>& assigned_characters() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (char32_t cp = 0; cp <= 0xFFFF; ++cp) {
      // The line feed is left out because the test below uses it to separate the characters.
      if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == '\n') continue;
      // Which characters count as assigned depends on the Unicode version of the ICU library in
      // use. Private use characters count; noncharacters such as U+FFFF do not.
      if (u_isdefined(static_cast<UChar32>(cp))) out.push_back(utf8(cp));
    }
    for (char32_t cp : {0x10000, 0x1F600, 0x20000, 0x2A6D6, 0x2F800, 0xE0041, 0xF0000, 0x10FFFD}) {
      out.push_back(utf8(cp));
    }
    return out;
  }();
  return all;
}

// The views point into the caller's text, which must outlive them. An empty line inside the text
// is kept, while a final line feed adds none after it: "a", two line feeds and "b" give three
// lines, the middle one empty.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t nl; (nl = text.find('\n')) != std::string_view::npos;
       text.remove_prefix(nl + 1)) {
    lines.push_back(text.substr(0, nl));
  }
  if (!text.empty()) lines.push_back(text);
  return lines;
}

// Each encoding over every character: written only when its bytes read back
// as that character, refused otherwise. The encoder's own bytes for each
// character (before anything checks them) are read back in one batch, one
// character a line; the characters they hold are then saved as one text,
// and each one they do not hold is saved on its own. The characters it has
// no bytes for at all are saved in small groups.
TEST(EncodingOracle, ACharacterIsWrittenOnlyWhereItReadsBackAsItself) {
  const std::vector<std::string>& characters = assigned_characters();
  ASSERT_GT(characters.size(), 50'000u);
  for (const Encoding e : all_encodings()) {
    SCOPED_TRACE(canonical_name(e));
    // The line feed in the encoding's own bytes, two of them in UTF-16. It is empty where the
    // encoding cannot write one.
    const std::string line_break = encode("\n", e, false).value_or("");
    // These point into the static list of characters, so they stay valid without copying the
    // strings.
    std::vector<const std::string*> with_bytes, without_bytes;
    std::string bytes, raw;
    for (const std::string& c : characters) {
      raw.clear();
      // The bytes go to a scratch string first and join the batch only on success, so nothing left
      // by a refused character can disturb the lines.
      if (internal::encode_into(c, e, raw)) {
        with_bytes.push_back(&c);
        bytes += raw;
        bytes += line_break;
      } else {
        without_bytes.push_back(&c);
      }
    }
    const DecodedText back = decode_as(bytes, e, false);
    EXPECT_FALSE(back.lossy);
    const auto lines = lines_of(back.text);
    // Line i is matched with character i below, so one line too many or too few would shift every
    // later comparison.
    ASSERT_EQ(lines.size(), with_bytes.size());

    std::string holds;
    std::vector<const std::string*> look_alikes;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == *with_bytes[i]) {
        holds += *with_bytes[i];
        holds += '\n';
      } else {
        look_alikes.push_back(with_bytes[i]);
      }
    }
    if (e != Encoding::Replacement) {
      // The 127 ASCII characters other than the line feed, each followed by one, make 254 bytes,
      // so an encoding has to hold more than ASCII to pass.
      EXPECT_GE(holds.size(), 256u);
    }
    // Where no character was held the text is empty, and encode must still return a value for it.
    const auto written = encode(holds, e, false);
    ASSERT_TRUE(written.has_value()) << "characters whose bytes read back are refused";
    EXPECT_TRUE(decode_as(*written, e, false).text == holds);

    // Shared by both loops below, so at most 20 failures are printed for each encoding, though the
    // loops run on to the end.
    int failures = 0;
    for (const std::string* c : look_alikes) {
      const auto got = encode(*c, e, false);
      if (got && ++failures <= 20) {
        ADD_FAILURE() << hex(*c) << " is written as " << hex(*got) << ", which reads back as "
                      << hex(decode_as(*got, e, false).text);
      }
    }
    constexpr std::size_t kGroup = 32;
    for (std::size_t i = 0; i < without_bytes.size(); i += kGroup) {
      std::string group;
      // The last group may be shorter: 70 characters make groups of 32, 32 and 6.
      for (std::size_t k = i; k < std::min(i + kGroup, without_bytes.size()); ++k) {
        group += *without_bytes[k];
      }
      if (encode(group, e, false) && ++failures <= 20) {
        ADD_FAILURE() << hex(group) << " has no bytes but is written";
      }
    }
  }
}

// The characters the Japanese encodings write as a look-alike's bytes make
// the whole text refused, however they are placed; the look-alikes
// themselves are written.
TEST(EncodingOracle, LookAlikeBytesRefuseTheText) {
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\n";  // 日本語
  struct Case {
    Encoding encoding;
    std::string text;
    // False means that encode must refuse the whole text, even though most of its characters could
    // be written.
    bool written;
  } cases[] = {
      {Encoding::ShiftJis, utf8(0xA5) + utf8(0x203E) + utf8(0x2212) + japanese, false},
      {Encoding::ShiftJis, japanese + utf8(0x2212), false},
      {Encoding::ShiftJis, "\\~" + utf8(0xFF0D) + japanese, true},
      {Encoding::EucJp, utf8(0xA5) + japanese, false},
      {Encoding::EucJp, japanese + utf8(0x203E), false},
      {Encoding::EucJp, "\\~" + utf8(0xFF0D) + japanese, true},
      {Encoding::Iso2022Jp, japanese + utf8(0x2212), false},
      {Encoding::Iso2022Jp, utf8(0xFF76) + japanese, false},  // half-width KA, written full-width
      {Encoding::Iso2022Jp, utf8(0xA5) + utf8(0x203E) + japanese, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(canonical_name(c.encoding)) + " " + hex(c.text));
    const auto bytes = encode(c.text, c.encoding, false);
    // An assertion, because the branch below reads either the bytes or the error according to what
    // was returned.
    ASSERT_EQ(bytes.has_value(), c.written);
    if (bytes) {
      EXPECT_EQ(decode_as(*bytes, c.encoding, false).text, c.text);
    } else {
      EXPECT_EQ(bytes.error().kind, ErrorCase::Unmappable);
      // The error must name the encoding that refused the text, in its canonical spelling.
      EXPECT_EQ(bytes.error().name, canonical_name(c.encoding));
    }
  }
}

}  // namespace
}  // namespace tarvel_core::text::encoding
