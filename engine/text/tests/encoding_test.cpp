/*
 * Checks how names turn into encodings, how bytes turn into UTF-8 text with its flags, how text
 * turns back into bytes, and how the encoding of unmarked bytes is found. Much of it is table
 * driven: a row holds input and expected result, a loop runs the rows, and the failure message
 * names the row or its bytes. Decoding with a forced encoding skips the guessing, while decoding
 * without one brings marks, the binary test, UTF-16 sniffing and detection together, so those
 * steps are also tested by themselves. The small builders at the top make inputs with NUL bytes
 * and expected results. No state passes from one test to another.
 */
#include "engine/text/encoding.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/text/internal/encoding_detect.h"
#include "engine/text/internal/encoding_tables.h"

namespace tarvel_core::text::encoding {

// GoogleTest finds this overload through the namespace of its argument. It has to stay outside the
// unnamed namespace below, because argument-dependent lookup does not look through the
// using-directive that an unnamed namespace implies.
void PrintTo(Encoding e, std::ostream* os) { *os << canonical_name(e); }

// Prints the text and all the flags, so that a failed comparison of two results shows which flag
// differs even when the texts are equal. The text is quoted to keep its end apart from the fields
// that follow.
void PrintTo(const DecodedText& d, std::ostream* os) {
  *os << "{" << quote_text(d.text) << ", " << canonical_name(d.encoding) << ", bom " << d.hasBom
      << ", lossy " << d.lossy << ", irreversible " << d.irreversible << "}";
}

namespace {

// Takes ints so that values such as 0xFF can be listed without a narrowing error. The string grows
// byte by byte, so a 0 in the list is kept, where a string literal converted through a pointer
// would end at it.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// ASCII text as BOM-less UTF-16 of `units` code units.
std::string utf16_ascii(std::size_t units, bool big_endian) {
  std::string s;
  // Each unit adds two bytes, one of them zero: 7 units make 14 bytes and 8 make 16, the two sides
  // of the sniffing threshold. The letters start again after z, so longer texts stay plain ASCII.
  for (std::size_t i = 0; i < units; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    if (big_endian) s.push_back('\0');
    s.push_back(c);
    if (!big_endian) s.push_back('\0');
  }
  return s;
}

// Builds an expected result. The flags default to false in the order mark, lossy, irreversible, so
// a row that names a later flag has to spell out the ones before it.
DecodedText text(std::string t, Encoding e, bool bom = false, bool lossy = false,
                 bool irreversible = false) {
  return DecodedText{std::move(t), e, bom, lossy, irreversible};
}

// ---------------------------------------------------------------- lookup

TEST(EncodingLookup, CanonicalNamesLookUpToThemselves) {
  for (Encoding e : all_encodings()) {
    auto found = lookup(canonical_name(e));
    ASSERT_TRUE(found.has_value()) << canonical_name(e);
    EXPECT_EQ(*found, e);
  }
  // Ties the list to the enum's count. Without this, an encoding left out of all_encodings() would
  // simply not be visited by the loop above.
  EXPECT_EQ(all_encodings().size(), static_cast<std::size_t>(kEncodingCount));
}

TEST(EncodingLookup, OfferedEncodingsKeepTheirNames) {
  // The short list users choose from, with the standard's spelling.
  const char* offered[] = {"UTF-8",   "UTF-16LE",    "UTF-16BE",     "GBK",
                           "gb18030", "Big5",        "Shift_JIS",    "EUC-JP",
                           "EUC-KR",  "windows-1252", "ISO-8859-2",  "windows-1251",
                           "KOI8-R"};
  for (const char* name : offered) {
    auto found = lookup(name);
    ASSERT_TRUE(found.has_value()) << name;
    // Lookup folds case but the name that comes back must not: "gb18030" has to return in lower
    // case and "GBK" in upper case.
    EXPECT_EQ(canonical_name(*found), name);
  }
}

TEST(EncodingLookup, LabelsTrimmedAndCaseFolded) {
  struct Case {
    // The names carry their surrounding white space on purpose, both ASCII and Unicode, since
    // trimming is part of what lookup has to do before it compares.
    std::string name;
    Encoding expected;
  } cases[] = {
      {"utf8", Encoding::Utf8},
      {"  Latin1\t\n", Encoding::Windows1252},  // Latin-1 is read as windows-1252
      {"US-ASCII", Encoding::Windows1252},
      {"\xC2\xA0" "sjis\xE3\x80\x80", Encoding::ShiftJis},  // NBSP and ideographic space
      {"\f\rGB2312\v", Encoding::Gbk},
      {"x-user-defined", Encoding::XUserDefined},
      {"ISO-2022-KR", Encoding::Replacement},
      {"utf-16", Encoding::Utf16Le},
      {"UNICODEFFFE", Encoding::Utf16Be},
      {"big5-hkscs", Encoding::Big5},
      {"TIS-620", Encoding::Windows874},
  };
  for (const Case& c : cases) {
    auto found = lookup(c.name);
    ASSERT_TRUE(found.has_value()) << c.name;
    EXPECT_EQ(*found, c.expected) << c.name;
  }
}

TEST(EncodingLookup, UnknownNamesKeepTheirSpelling) {
  const std::string names[] = {" bogus ", "", "utf-7", "utf 8", "\xC4\xB0SO-8859-2",  // dotted I
                               std::string("utf-8\0x", 7), "UTF-8;", "\xFF"};
  for (const std::string& name : names) {
    auto found = lookup(name);
    ASSERT_FALSE(found.has_value()) << quote_text(name);
    EXPECT_EQ(found.error().kind, ErrorCase::UnknownEncoding);
    // The error carries the name as it was given, before trimming or folding, so a message can
    // show what the caller wrote.
    EXPECT_EQ(found.error().name, name);
  }
  // Of the two spaces after the colon one belongs to the message and one to the name.
  EXPECT_EQ(lookup(" bogus ").error().to_string(), "unknown encoding:  bogus ");
}

// ---------------------------------------------------------------- decode

struct DecodeCase {
  const char* name;
  std::string bytes;
  // When none, decode() looks for marks, tests for binary content and detects the encoding. When
  // set, the given encoding is used as it is.
  std::optional<Encoding> forced;
  std::optional<DecodedText> expected;  // none: binary
};

TEST(EncodingDecode, Table) {
  // Named after their length in bytes, not in units: 7 units are 14 bytes and 8 units are 16.
  const std::string a14 = utf16_ascii(7, false);
  const std::string a16 = utf16_ascii(8, false);
  // Rows with the same bytes show what forcing changes. EF BB BF is removed as a mark when UTF-8
  // is found or forced, but forced windows-1252 reads it as three characters. FF FE read as
  // big-endian is the unit FFFE, which becomes EF BF BE and is not lossy, as U+FFFE is a valid
  // scalar value and not U+FFFD.
  const DecodeCase cases[] = {
      {"empty is UTF-8 text", "", {}, text("", Encoding::Utf8)},
      {"plain UTF-8", "h\xC3\xA9llo\n", {}, text("h\xC3\xA9llo\n", Encoding::Utf8)},
      {"UTF-8 mark removed", "\xEF\xBB\xBFhi", {}, text("hi", Encoding::Utf8, true)},
      {"UTF-8 mark before invalid bytes is lossy text", "\xEF\xBB\xBF" "a\xFF" "b",
       {}, text("a\xEF\xBF\xBD" "b", Encoding::Utf8, true, true)},
      {"UTF-8 mark alone", "\xEF\xBB\xBF", {}, text("", Encoding::Utf8, true)},
      {"two bytes of the UTF-8 mark are no mark", "\xEF\xBB", {},
       text("\xC3\xAF\xC2\xBB", Encoding::Windows1252)},
      {"UTF-16LE mark", bytes({0xFF, 0xFE, 'h', 0, 'i', 0}), {}, text("hi", Encoding::Utf16Le, true)},
      {"UTF-16BE mark", bytes({0xFE, 0xFF, 0, 'h', 0xD8, 0x3D, 0xDE, 0x00}), {},
       text("h\xF0\x9F\x98\x80", Encoding::Utf16Be, true)},
      {"UTF-16LE mark with an odd byte is lossy", bytes({0xFF, 0xFE, 'h', 0, 'i'}), {},
       text("h\xEF\xBF\xBD", Encoding::Utf16Le, true, true)},
      {"14 bytes of BOM-less UTF-16 are binary", a14, {}, std::nullopt},
      {"16 bytes of BOM-less UTF-16 are text", a16, {}, text("abcdefgh", Encoding::Utf16Le)},
      {"BOM-less UTF-16BE", utf16_ascii(8, true), {}, text("abcdefgh", Encoding::Utf16Be)},
      {"NUL is binary", std::string("abc\0def", 7), {}, std::nullopt},
      // Forced encodings.
      {"forced windows-1252 keeps a UTF-8 mark as characters", "\xEF\xBB\xBFx", Encoding::Windows1252,
       text("\xC3\xAF\xC2\xBB\xC2\xBFx", Encoding::Windows1252)},
      {"forced UTF-8 removes its mark", "\xEF\xBB\xBFx", Encoding::Utf8, text("x", Encoding::Utf8, true)},
      {"forced UTF-8 keeps a UTF-16 mark as content", bytes({0xFF, 0xFE, 'x'}), Encoding::Utf8,
       text("\xEF\xBF\xBD\xEF\xBF\xBDx", Encoding::Utf8, false, true)},
      {"forced UTF-16LE removes its mark", bytes({0xFF, 0xFE, 'x', 0}), Encoding::Utf16Le,
       text("x", Encoding::Utf16Le, true)},
      {"forced UTF-16BE keeps a little-endian mark", bytes({0xFF, 0xFE, 0, 'x'}), Encoding::Utf16Be,
       text("\xEF\xBF\xBEx", Encoding::Utf16Be)},
      {"forced encodings make no binary test", std::string("a\0b", 3), Encoding::Windows1252,
       text(std::string("a\0b", 3), Encoding::Windows1252)},
      {"forced Shift_JIS", "\x82\xA0", Encoding::ShiftJis, text("\xE3\x81\x82", Encoding::ShiftJis)},
      {"forced replacement turns content into one U+FFFD", "abc", Encoding::Replacement,
       text("\xEF\xBF\xBD", Encoding::Replacement, false, true)},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares optionals, so a row that expects binary content fails if any text comes back, and
    // the other way round.
    EXPECT_EQ(decode(c.bytes, c.forced), c.expected);
    // The buffer-reusing form gives the same result.
    std::string copy = c.bytes;
    // decode_owned() takes over the buffer it is given, so it gets a copy and the row's bytes stay
    // whole for the comparison and the trace.
    EXPECT_EQ(decode_owned(std::move(copy), c.forced), c.expected);
  }
}

TEST(EncodingDecode, ControlByteShareDecidesBinary) {
  // One control byte in ten is still text; one more makes it binary.
  std::string text_bytes(100, 'a');
  // Puts control bytes at 0, 10, and so on up to 90: ten of a hundred, exactly the share still
  // accepted.
  for (int i = 0; i < 10; ++i) text_bytes[static_cast<std::size_t>(i * 10)] = '\x01';
  EXPECT_TRUE(decode(text_bytes, std::nullopt).has_value());
  EXPECT_FALSE(is_binary(text_bytes));
  // Index 5 is not among the multiples of ten, so this adds an eleventh control byte instead of
  // replacing one. It also shows that 7F counts as a control byte.
  text_bytes[5] = '\x7F';
  EXPECT_FALSE(decode(text_bytes, std::nullopt).has_value());
  EXPECT_TRUE(is_binary(text_bytes));

  // Tab, line feed, form feed, carriage return and escape do not count.
  std::string allowed(100, 'a');
  // Fills every even index, half of the string. If even one of the five characters were counted,
  // it would make up 10 of the 100 bytes, and two of them would already pass the limit.
  for (int i = 0; i < 50; ++i) allowed[static_cast<std::size_t>(i * 2)] = "\t\n\f\r\x1B"[i % 5];
  EXPECT_FALSE(is_binary(allowed));
}

TEST(EncodingDecode, OnlyTheFirst64KiBAreTestedForBinary) {
  // The NUL appended next lands at index kProbeSize, the first byte that is not looked at.
  std::string late_nul(kProbeSize, 'a');
  late_nul += std::string("\0tail", 5);
  auto d = decode(late_nul, std::nullopt);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->encoding, Encoding::Utf8);
  EXPECT_EQ(d->text.size(), late_nul.size());
  EXPECT_FALSE(is_binary(late_nul));

  std::string early_nul = late_nul;
  // Index kProbeSize - 1 is the last byte inside the probe. Together with the NUL right behind it,
  // this pins the boundary from both sides.
  early_nul[kProbeSize - 1] = '\0';
  EXPECT_FALSE(decode(early_nul, std::nullopt).has_value());
}

TEST(EncodingDecode, MarksAreNeverBinary) {
  // A hundred NULs are binary when they stand alone, as checked below, so the marks put in front
  // of them are what changes the answer.
  const std::string zeros(100, '\0');
  EXPECT_FALSE(is_binary("\xEF\xBB\xBF" + zeros));
  EXPECT_FALSE(is_binary("\xFF\xFE" + zeros));
  EXPECT_FALSE(is_binary("\xFE\xFF" + zeros));
  EXPECT_TRUE(is_binary(zeros));
  EXPECT_FALSE(is_binary(""));
  EXPECT_FALSE(is_binary(utf16_ascii(100, false)));
}

TEST(EncodingDecode, FlagsOfDecodeAs) {
  // Reversible legacy text.
  EXPECT_EQ(decode_as("\x82\xA0", Encoding::ShiftJis, false), text("\xE3\x81\x82", Encoding::ShiftJis));
  // NEC row 13 repeats U+2252, which encodes as 81 E0: decoding is fine but
  // saving would change the bytes.
  EXPECT_EQ(decode_as("\x87\x90", Encoding::ShiftJis, false),
            text("\xE2\x89\x92", Encoding::ShiftJis, false, false, true));
  // GBK encodes the euro sign as 80 again, gb18030 as A2 E3.
  EXPECT_FALSE(decode_as("\x80", Encoding::Gbk, false).irreversible);
  // Byte 80 gives the euro sign in both encodings. Only the way back differs, so the flag depends
  // on encoding the text again and comparing it with the original bytes.
  EXPECT_TRUE(decode_as("\x80", Encoding::Gb18030, false).irreversible);
  // A lossy decoding is never marked irreversible.
  EXPECT_EQ(decode_as("\x82", Encoding::ShiftJis, false),
            text("\xEF\xBF\xBD", Encoding::ShiftJis, false, true, false));
  // UTF encodings are never irreversible, even with a redundant escape.
  EXPECT_FALSE(decode_as(bytes({0xD8, 0x3D, 0xDE, 0x00}), Encoding::Utf16Be, false).irreversible);
  // Escapes that change nothing are dropped when encoding again.
  EXPECT_TRUE(decode_as("\x1B(Babc", Encoding::Iso2022Jp, false).irreversible);
  // Here the escapes do switch: ESC $ B enters the two-byte set, 24 22 is one kana, and ESC ( B
  // returns to ASCII before the b. Encoding the text needs the same escapes, so the bytes come
  // back unchanged.
  EXPECT_FALSE(decode_as("a\x1B$B$\"\x1B(Bb", Encoding::Iso2022Jp, false).irreversible);
  // A single-byte encoding where two bytes share a character.
  EXPECT_FALSE(decode_as("\xE9", Encoding::Windows1252, false).irreversible);
  // The flag is only recorded.
  EXPECT_TRUE(decode_as("x", Encoding::Windows1252, true).hasBom);
}

// The standard's decoders, where a malformed sequence is one U+FFFD and an
// ASCII byte that cannot continue a sequence is kept.
TEST(EncodingDecode, MalformedSequences) {
  struct Case {
    Encoding encoding;
    // Some literals are split because a hex escape takes every hex digit that follows: "\x8E" "A"
    // is two bytes, while the unsplit form would read the A as part of the escape.
    std::string bytes;
    std::string expected;
  } cases[] = {
      {Encoding::ShiftJis, "\x81" " ", "\xEF\xBF\xBD" " "},
      {Encoding::ShiftJis, "\x81" "a", "\xE2\x88\xA5"},  // 61 is a trail byte
      {Encoding::ShiftJis, "\x81", "\xEF\xBF\xBD"},
      {Encoding::ShiftJis, "\xA0", "\xEF\xBF\xBD"},
      {Encoding::Big5, "\xA1" " ", "\xEF\xBF\xBD" " "},
      {Encoding::EucKr, "\x81" "\x20", "\xEF\xBF\xBD "},
      {Encoding::EucJp, "\x8E" "A", "\xEF\xBF\xBD" "A"},
      {Encoding::EucJp, "\x8F\xA1" "A", "\xEF\xBF\xBD" "A"},
      {Encoding::Gb18030, "\x81\x30" "A", "\xEF\xBF\xBD" "0A"},
      // The third byte is read again, as the lead of 81 41.
      {Encoding::Gb18030, "\x81\x30\x81" "A", "\xEF\xBF\xBD" "0\xE4\xB8\x84"},
      {Encoding::Gb18030, "\x81\x30", "\xEF\xBF\xBD"},
      {Encoding::Gb18030, "\xFF", "\xEF\xBF\xBD"},
      {Encoding::Gb18030, "\x84\x31\xA5\x30", "\xEF\xBF\xBD"},  // past U+FFFF, below U+10000's pointer
      {Encoding::Utf16Le, bytes({0x3D, 0xD8, 'a', 0}), "\xEF\xBF\xBD" "a"},
      {Encoding::Utf16Le, bytes({0x00, 0xDC, 'a', 0}), "\xEF\xBF\xBD" "a"},
      {Encoding::Utf8, "\xE2\x82" "a\xF0\x9F", "\xEF\xBF\xBD" "a\xEF\xBF\xBD"},
      {Encoding::Utf8, "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {Encoding::Iso2022Jp, "\x1B$B" "\x24\x22" "\x1B", "\xE3\x81\x82\xEF\xBF\xBD"},
      {Encoding::Iso2022Jp, "\x1B(J\x5C\x7E", "\xC2\xA5\xE2\x80\xBE"},
      {Encoding::Iso2022Jp, "\x1B(I\x31", "\xEF\xBD\xB1"},
      {Encoding::Iso2022Jp, "\x1B(B\x1B(Ba", "\xEF\xBF\xBD" "a"},  // two escapes in a row
      {Encoding::Iso2022Jp, "\x1B(Z", "\xEF\xBF\xBD(Z"},
      {Encoding::XUserDefined, "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},
      {Encoding::Windows874, "\xDB", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    const DecodedText d = decode_as(c.bytes, c.encoding, false);
    EXPECT_EQ(d.text, c.expected) << canonical_name(c.encoding) << " " << quote_text(c.bytes);
    // The expected flag is derived from the expected text. This holds because no row's input
    // encodes a genuine U+FFFD; such a row would contain the character without being lossy.
    EXPECT_EQ(d.lossy, c.expected.find("\xEF\xBF\xBD") != std::string::npos)
        << canonical_name(c.encoding) << " " << quote_text(c.bytes);
  }
}

// ---------------------------------------------------------------- encode

TEST(EncodingEncode, MarksAndUtf16) {
  // U+1F600 lies above U+FFFF and needs a surrogate pair: less 0x10000 it is F600, whose upper ten
  // bits 3D give D83D and whose lower ten bits 200 give DE00. Little-endian order writes that as
  // 3D D8 00 DE.
  EXPECT_EQ(*encode("a\xF0\x9F\x98\x80", Encoding::Utf16Le, true),
            bytes({0xFF, 0xFE, 'a', 0, 0x3D, 0xD8, 0x00, 0xDE}));
  EXPECT_EQ(*encode("a\xF0\x9F\x98\x80", Encoding::Utf16Be, true),
            bytes({0xFE, 0xFF, 0, 'a', 0xD8, 0x3D, 0xDE, 0x00}));
  EXPECT_EQ(*encode("a", Encoding::Utf16Be, false), bytes({0, 'a'}));
  EXPECT_EQ(*encode("a", Encoding::Utf8, true), "\xEF\xBB\xBF" "a");
  EXPECT_EQ(*encode("a", Encoding::Utf8, false), "a");
  // Only UTF-8 and UTF-16 have marks: the flag is ignored elsewhere.
  EXPECT_EQ(*encode("\xE3\x81\x82", Encoding::ShiftJis, true), "\x82\xA0");
  EXPECT_EQ(*encode("x", Encoding::Windows1252, true), "x");
  EXPECT_EQ(*encode("", Encoding::Gbk, true), "");
}

TEST(EncodingEncode, UnmappableFailsAsAWhole) {
  // Two rows begin with characters that can be encoded, "ok " and U+4E00, so they show that one
  // bad character later on yields an error and not the part already encoded.
  struct Case {
    std::string text;
    Encoding encoding;
  } cases[] = {
      {"ok \xF0\x9F\x98\x80", Encoding::Windows1252},
      {"\xD0\x96", Encoding::Iso8859_2},  // Cyrillic Zhe
      {"\xF0\x9F\x98\x80", Encoding::Gbk},  // four bytes in gb18030 only
      {"\xEE\x97\xA5", Encoding::Gb18030},  // U+E5E5 has no bytes
      {"\xEA\xB0\x80", Encoding::ShiftJis},  // Hangul
      {"\xE4\xB8\x80\xEA\xB0\x80", Encoding::EucJp},
      {"a", Encoding::Replacement},
      {"\x1B", Encoding::Iso2022Jp},
      {"\xC3\xA9", Encoding::XUserDefined},
  };
  for (const Case& c : cases) {
    auto r = encode(c.text, c.encoding, false);
    ASSERT_FALSE(r.has_value()) << canonical_name(c.encoding);
    EXPECT_EQ(r.error().kind, ErrorCase::Unmappable);
    EXPECT_EQ(r.error().name, canonical_name(c.encoding));
  }
  EXPECT_EQ(encode("\xF0\x9F\x98\x80", Encoding::Windows1252, false).error().to_string(),
            "text contains characters not representable in windows-1252");
}

TEST(EncodingEncode, InvalidUtf8IsReplacementCharacter) {
  // UTF-8 output keeps the text's bytes; others see U+FFFD.
  EXPECT_EQ(*encode("a\xFF", Encoding::Utf8, false), "a\xFF");
  EXPECT_EQ(*encode("a\xFF", Encoding::Utf16Le, false), bytes({'a', 0, 0xFD, 0xFF}));
  EXPECT_EQ(encode("a\xFF", Encoding::Windows1252, false).error().kind, ErrorCase::Unmappable);
  // U+FFFD has a four-byte form in gb18030, so the invalid byte is written as that character. In
  // windows-1252 it has none, and the call above fails.
  EXPECT_EQ(*encode("a\xFF", Encoding::Gb18030, false), "a\x84\x31\xA4\x37");
}

// ---------------------------------------------------------------- sniffing

TEST(EncodingSniff, BomlessUtf16Thresholds) {
  EXPECT_EQ(sniff_bomless_utf16(utf16_ascii(8, false)), Encoding::Utf16Le);
  EXPECT_EQ(sniff_bomless_utf16(utf16_ascii(8, true)), Encoding::Utf16Be);
  EXPECT_EQ(sniff_bomless_utf16(utf16_ascii(7, false)), std::nullopt);  // 14 bytes
  EXPECT_EQ(sniff_bomless_utf16(utf16_ascii(8, false) + "x"), Encoding::Utf16Le);  // odd byte ignored
  // Enough bytes but no zeros among them, so length alone does not make a text UTF-16.
  EXPECT_EQ(sniff_bomless_utf16(std::string(64, 'a')), std::nullopt);

  // 40 % of units with a zero high byte is enough; 35 % is not.
  const auto mixed = [](int ascii, int cjk) {
    std::string s;
    for (int i = 0; i < ascii; ++i) s += bytes({'a', 0});
    for (int i = 0; i < cjk; ++i) s += bytes({0x2D, 0x4E});  // U+4E2D
    return s;
  };
  EXPECT_EQ(sniff_bomless_utf16(mixed(40, 60)), Encoding::Utf16Le);
  EXPECT_EQ(sniff_bomless_utf16(mixed(35, 65)), std::nullopt);

  // More than 5 % of units with a zero low byte: not little-endian.
  std::string zero_low = mixed(60, 34);
  // Brings the total to 60 + 34 + 6 = 100 units, so six percent have a zero low byte. The 60 with
  // a zero high byte are well past the 40 needed, which leaves the zero low bytes as the reason
  // for refusal.
  for (int i = 0; i < 6; ++i) zero_low += bytes({0, 0x4E});
  EXPECT_EQ(sniff_bomless_utf16(zero_low), std::nullopt);

  // Fewer than 90 % of the zero-high units plain text.
  std::string controls;
  // Three of the twenty units are the control character U+0001, so 17 of 20, or 85 %, are plain
  // text. All twenty have a zero high byte and pass the first threshold.
  for (int i = 0; i < 20; ++i) controls += i < 3 ? bytes({0x01, 0}) : bytes({'a', 0});
  EXPECT_EQ(sniff_bomless_utf16(controls), std::nullopt);

  // A lone surrogate makes the candidate fail its decoding.
  EXPECT_EQ(sniff_bomless_utf16(utf16_ascii(10, false) + bytes({0x00, 0xDC})), std::nullopt);
}

TEST(EncodingSniff, Gb18030FourByteSequences) {
  // The scan has to go character by character from the start. In 81 81 30 81 30 a plain byte
  // search would find 81 30 81 30 at offset 1, but the first two bytes already form a character,
  // which leaves 30 as ASCII and a cut-off 81 30.
  struct Case {
    std::string bytes;
    bool expected;
  } cases[] = {
      {"\x81\x30\x81\x30", true},
      {"abc\x95\x32\x82\x36", true},
      {"\x81\x30\x81", false},
      {"\x81\x30\x30\x30", false},
      {"\xB0\xA1\xB0\xA1", false},                // two two-byte characters
      {"\x81\x81\x30\x81\x30", false},            // 81 81 is a character; 30 is ASCII
      {"\x81\x31\x81\x81\x30\x81\x30", false},
      {"\x30\x81\x30\x81\x30", true},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_gb18030_four_byte(c.bytes), c.expected) << quote_text(c.bytes);
  }
}

// ---------------------------------------------------------------- detection

// Repeats `utf8` until at least `size` bytes once encoded.
std::string sample_in(Encoding e, std::string_view utf8, std::size_t size = 2000) {
  // `size` is measured on the UTF-8 text before it is encoded, so Cyrillic comes out shorter in a
  // single-byte encoding. Whole copies are added, so no character is cut. `utf8` must not be
  // empty, or the loop would not end, and all of it must exist in `e`, because the result is
  // dereferenced unchecked.
  std::string text;
  while (text.size() < size) text += utf8;
  return *encode(text, e, false);
}

TEST(EncodingDetect, LegacyTextIsDetected) {
  const std::string chinese =
      "\xE4\xBB\x8A\xE5\xA4\xA9\xE5\xA4\xA9\xE6\xB0\x94\xE5\xBE\x88\xE5\xA5\xBD\xEF\xBC\x8C"
      "\xE6\x88\x91\xE4\xBB\xAC\xE5\x8E\xBB\xE5\x85\xAC\xE5\x9B\xAD\xE6\x95\xA3\xE6\xAD\xA5"
      "\xE5\x90\xA7\xE3\x80\x82\xE8\xBF\x99\xE6\x98\xAF\xE4\xB8\x80\xE4\xB8\xAA\xE7\xAE\x80"
      "\xE5\x8D\x95\xE7\x9A\x84\xE4\xBE\x8B\xE5\xAD\x90\xE3\x80\x82\n";
  const std::string japanese =
      "\xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF\xE3\x81\x84\xE3\x81\x84\xE5\xA4\xA9\xE6\xB0\x97"
      "\xE3\x81\xA7\xE3\x81\x99\xE3\x81\xAD\xE3\x80\x82\xE3\x81\x93\xE3\x82\x8C\xE3\x81\xAF"
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x81\xA7"
      "\xE3\x81\x99\xE3\x80\x82\n";
  // Used for both windows-1251 and KOI8-R. Either one can decode the other's bytes without an
  // error, so validity cannot tell them apart; only how plausible the resulting letters are can.
  const std::string russian =
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBA\xD0\xB0\xD0\xBA "
      "\xD0\xB4\xD0\xB5\xD0\xBB\xD0\xB0? \xD0\xAD\xD1\x82\xD0\xBE \xD0\xBF\xD1\x80\xD0\xBE"
      "\xD1\x81\xD1\x82\xD0\xBE\xD0\xB9 \xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82 \xD0\xBD"
      "\xD0\xB0 \xD1\x80\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xBE\xD0\xBC \xD1\x8F\xD0\xB7"
      "\xD1\x8B\xD0\xBA\xD0\xB5.\n";
  struct Case {
    Encoding encoding;
    std::string text;
  } cases[] = {
      {Encoding::Gbk, chinese},
      {Encoding::ShiftJis, japanese},
      {Encoding::EucJp, japanese},
      {Encoding::Windows1251, russian},
      {Encoding::Koi8R, russian},
  };
  for (const Case& c : cases) {
    const std::string encoded = sample_in(c.encoding, c.text);
    auto d = decode(encoded, std::nullopt);
    ASSERT_TRUE(d.has_value()) << canonical_name(c.encoding);
    EXPECT_EQ(d->encoding, c.encoding);
    EXPECT_FALSE(d->lossy);
    // The sample is the text repeated, so comparing its first copy is enough to show that the
    // characters, and not just the encoding's name, came out right.
    EXPECT_EQ(d->text.substr(0, c.text.size()), c.text);
  }
}

TEST(EncodingDecode, SingleByteDecodingInPlaceEqualsDecodingACopy) {
  // Loading decodes a legacy file in its own buffer, from the end backwards;
  // the result must be the ordinary decoding's, with or without spare room.
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  std::string mixed;
  for (int i = 0; i < 300; ++i) {
    // Runs of 0 to 22 letters separate the high bytes, so these fall at many different offsets and
    // distances from each other.
    mixed += std::string(static_cast<std::size_t>(i % 23), 'a' + static_cast<char>(i % 26));
    // 37 and 128 have no common factor, so 128 steps in a row reach each byte from 80 to FF once:
    // i = 1 gives A5 and i = 4 gives 94, as 148 % 128 is 20. The 300 rounds cover them all.
    mixed.push_back(static_cast<char>(0x80 + (i * 37) % 128));
  }
  const std::vector<std::string> inputs = {"", "plain ASCII, longer than a word", every_byte,
                                           mixed, "\xE9", std::string(17, '\xFF') + "x"};
  int single_byte = 0;
  for (const Encoding e : all_encodings()) {
    if (!internal::is_single_byte(e)) continue;
    ++single_byte;
    // Inside this loop `bytes` is the input and hides the helper function of that name.
    for (const std::string& bytes : inputs) {
      for (const bool spare : {false, true}) {
        // Made anew for each round, since decode_owned() takes the buffer away.
        std::string owned = bytes;
        // A single byte becomes at most three bytes of UTF-8 here, so three times the size holds
        // any result without growing the buffer. The rounds without the reserve cover the case
        // where room may have to be made first.
        if (spare) owned.reserve(bytes.size() * 3 + 8);
        const auto in_place = decode_owned(std::move(owned), e);
        const auto copied = decode(bytes, e);
        // Both must have a value even for the input that holds NUL and all the control bytes,
        // because a forced encoding makes no binary test.
        ASSERT_TRUE(in_place && copied);
        EXPECT_EQ(*in_place, *copied) << canonical_name(e) << " " << bytes.size();
      }
    }
  }
  // Keeps the test from passing without checking anything, which would happen if is_single_byte()
  // turned every encoding away.
  EXPECT_GT(single_byte, 20);
}

TEST(EncodingDetect, LargeTextsAreJudgedFromSpreadSlices) {
  const std::string russian =
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBA\xD0\xB0\xD0\xBA "
      "\xD0\xB4\xD0\xB5\xD0\xBB\xD0\xB0? \xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82.\n";
  for (const Encoding e : {Encoding::Windows1251, Encoding::Koi8R}) {
    const std::string small = sample_in(e, russian);
    // Confirms that the short sample is recognized at all, so a failure further down points to the
    // slicing and not to the text.
    ASSERT_EQ(detect(small), e);
    // Many megabytes of the same text: the sample gives the whole text's answer.
    std::string big;
    while (big.size() < 3 * internal::kDetectWholeBytes) big += small;
    EXPECT_EQ(detect(big), e) << canonical_name(e);
    // Plain ASCII lines with the legacy text only in a gap between two
    // slices: the lines around the first byte above 7F are judged as well.
    std::string sparse;
    const std::string ascii_line = "plain ASCII text of a log line, number 12345\n";
    while (sparse.size() < 12 * internal::kDetectWholeBytes) sparse += ascii_line;
    // The distance between the starts of two neighbouring slices, with the first at the start of
    // the text and the last ending at its end. With made-up sizes of 1200 bytes, a whole limit of
    // 100 and 5 slices, a slice has 20 bytes and the step is (1200 - 20) / 4 = 295.
    const std::size_t step = (sparse.size() - internal::kDetectWholeBytes / internal::kDetectSlices) /
                             (internal::kDetectSlices - 1);
    // Half a step lies between the first slice and the second. Going back to the last line feed
    // and one past it inserts the sample at the start of a line, so no ASCII line is split and
    // mixed with it.
    sparse.insert(sparse.rfind('\n', step / 2) + 1, small);
    EXPECT_EQ(detect(sparse), e) << canonical_name(e);
  }
}

TEST(EncodingDetect, ChineseWithAFourByteSequenceIsGb18030) {
  std::string text;
  while (text.size() < 2000) {
    text += "\xE4\xBB\x8A\xE5\xA4\xA9\xE5\xA4\xA9\xE6\xB0\x94\xE5\xBE\x88\xE5\xA5\xBD\xE3\x80\x82";
  }
  const std::string gbk = *encode(text, Encoding::Gbk, false);
  // U+00E5 has only a four-byte form.
  const std::string with_four = gbk + *encode("\xC3\xA5", Encoding::Gb18030, false);
  ASSERT_TRUE(has_gb18030_four_byte(with_four));
  // The same bytes without the tail stay GBK, which shows that the four-byte sequence alone makes
  // the difference.
  EXPECT_EQ(detect(gbk), Encoding::Gbk);
  auto d = decode(with_four, std::nullopt);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->encoding, Encoding::Gb18030);
  EXPECT_EQ(d->text, text + "\xC3\xA5");
}

TEST(EncodingDetect, DetectorNamesMapToTheStandard) {
  struct Case {
    const char* answer;
    // None means that the detector's answer is not to be used, either because it maps to no
    // encoding here or because it maps to the replacement one.
    std::optional<Encoding> expected;
  } cases[] = {
      {"GB18030", Encoding::Gbk},  // widened again only for four-byte sequences
      {"BIG5", Encoding::Big5},
      {"SHIFT_JIS", Encoding::ShiftJis},
      {"EUC-KR", Encoding::EucKr},
      {"UHC", Encoding::EucKr},
      {"UTF-8", Encoding::Utf8},
      {"WINDOWS-1252", Encoding::Windows1252},
      {"ISO-8859-1", Encoding::Windows1252},
      {"ISO-8859-9", Encoding::Windows1254},
      {"TIS-620", Encoding::Windows874},
      {"MAC-CYRILLIC", Encoding::XMacCyrillic},
      {"IBM866", Encoding::Ibm866},
      // Labels of the "replacement" stand-in would turn a file into one U+FFFD.
      {"HZ-GB-2312", std::nullopt},
      {"ISO-2022-KR", std::nullopt},
      {"ISO-2022-CN", std::nullopt},
      {"EUC-TW", std::nullopt},
      {"VISCII", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::encoding_of_answer(c.answer), c.expected) << c.answer;
  }
}

TEST(EncodingDetect, UndetectableBytesStillDecodeLosslessly) {
  // Whatever the detector makes of noise, the result is never the
  // "replacement" stand-in, and the windows-1252 fallback keeps every byte.
  const std::string noise = bytes({0x80, 0xFF, 0x81, 0xFE, 0x9F, 0xA0, 0xC0, 0xC1});
  auto d = decode(noise, std::nullopt);
  ASSERT_TRUE(d.has_value());
  EXPECT_NE(d->encoding, Encoding::Replacement);
  EXPECT_EQ(decode_as(noise, Encoding::Windows1252, false).lossy, false);
}

}  // namespace
}  // namespace tarvel_core::text::encoding
