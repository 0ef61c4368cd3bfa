/*
 * Turns file bytes into UTF-8 text and back, and resolves encoding labels to enum values. Decoding
 * goes through decode_impl, which settles the encoding in a fixed order and hands the bytes to
 * as_utf8, decode_as or decode_as_reusing; the last can convert inside the caller's buffer.
 * utf8_mark_if_utf8 and is_binary repeat parts of that order, so a change to one has to be carried
 * over to the others. Encoding runs the other way and decodes its own output before returning it,
 * except for UTF-8, which is copied. The only state kept between calls is two lookup tables, each
 * built on first use and then read only.
 */
#include "engine/text/encoding.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <unicode/uchar.h>

#include "engine/text/internal/encoding_codecs.h"
#include "engine/text/internal/encoding_detect.h"
#include "engine/text/internal/encoding_tables.h"

namespace tarvel_core::text::encoding {

namespace {

using E = Encoding;

// Indexed by the numeric value of Encoding, so the order here must match the enumerators exactly.
// The array size catches a surplus entry at compile time, but a missing one would silently leave
// an empty name at the end, and two swapped ones would go unnoticed.
constexpr std::array<std::string_view, kEncodingCount> kCanonicalNames = {
    "UTF-8",        "IBM866",       "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",
    "ISO-8859-5",   "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",   "ISO-8859-8-I",
    "ISO-8859-10",  "ISO-8859-13",  "ISO-8859-14",  "ISO-8859-15",  "ISO-8859-16",
    "KOI8-R",       "KOI8-U",       "macintosh",    "windows-874",  "windows-1250",
    "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255",
    "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic", "GBK",
    "gb18030",      "Big5",         "EUC-JP",       "ISO-2022-JP",  "Shift_JIS",
    "EUC-KR",       "replacement",  "UTF-16BE",     "UTF-16LE",     "x-user-defined",
};

// Ties one spelling to its encoding. The label has to be lower case, because lookup lowers the
// caller's name and then compares for exact equality.
struct Label {
  std::string_view label;
  Encoding encoding;
};

// Every label of the Encoding Standard, lower case.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", E::Utf8}, {"unicode11utf8", E::Utf8}, {"unicode20utf8", E::Utf8},
    {"utf-8", E::Utf8}, {"utf8", E::Utf8}, {"x-unicode20utf8", E::Utf8},

    {"866", E::Ibm866}, {"cp866", E::Ibm866}, {"csibm866", E::Ibm866}, {"ibm866", E::Ibm866},

    {"csisolatin2", E::Iso8859_2}, {"iso-8859-2", E::Iso8859_2}, {"iso-ir-101", E::Iso8859_2},
    {"iso8859-2", E::Iso8859_2}, {"iso88592", E::Iso8859_2}, {"iso_8859-2", E::Iso8859_2},
    {"iso_8859-2:1987", E::Iso8859_2}, {"l2", E::Iso8859_2}, {"latin2", E::Iso8859_2},

    {"csisolatin3", E::Iso8859_3}, {"iso-8859-3", E::Iso8859_3}, {"iso-ir-109", E::Iso8859_3},
    {"iso8859-3", E::Iso8859_3}, {"iso88593", E::Iso8859_3}, {"iso_8859-3", E::Iso8859_3},
    {"iso_8859-3:1988", E::Iso8859_3}, {"l3", E::Iso8859_3}, {"latin3", E::Iso8859_3},

    {"csisolatin4", E::Iso8859_4}, {"iso-8859-4", E::Iso8859_4}, {"iso-ir-110", E::Iso8859_4},
    {"iso8859-4", E::Iso8859_4}, {"iso88594", E::Iso8859_4}, {"iso_8859-4", E::Iso8859_4},
    {"iso_8859-4:1988", E::Iso8859_4}, {"l4", E::Iso8859_4}, {"latin4", E::Iso8859_4},

    {"csisolatincyrillic", E::Iso8859_5}, {"cyrillic", E::Iso8859_5}, {"iso-8859-5", E::Iso8859_5},
    {"iso-ir-144", E::Iso8859_5}, {"iso8859-5", E::Iso8859_5}, {"iso88595", E::Iso8859_5},
    {"iso_8859-5", E::Iso8859_5}, {"iso_8859-5:1988", E::Iso8859_5},

    {"arabic", E::Iso8859_6}, {"asmo-708", E::Iso8859_6}, {"csiso88596e", E::Iso8859_6},
    {"csiso88596i", E::Iso8859_6}, {"csisolatinarabic", E::Iso8859_6}, {"ecma-114", E::Iso8859_6},
    {"iso-8859-6", E::Iso8859_6}, {"iso-8859-6-e", E::Iso8859_6}, {"iso-8859-6-i", E::Iso8859_6},
    {"iso-ir-127", E::Iso8859_6}, {"iso8859-6", E::Iso8859_6}, {"iso88596", E::Iso8859_6},
    {"iso_8859-6", E::Iso8859_6}, {"iso_8859-6:1987", E::Iso8859_6},

    {"csisolatingreek", E::Iso8859_7}, {"ecma-118", E::Iso8859_7}, {"elot_928", E::Iso8859_7},
    {"greek", E::Iso8859_7}, {"greek8", E::Iso8859_7}, {"iso-8859-7", E::Iso8859_7},
    {"iso-ir-126", E::Iso8859_7}, {"iso8859-7", E::Iso8859_7}, {"iso88597", E::Iso8859_7},
    {"iso_8859-7", E::Iso8859_7}, {"iso_8859-7:1987", E::Iso8859_7}, {"sun_eu_greek", E::Iso8859_7},

    {"csiso88598e", E::Iso8859_8}, {"csisolatinhebrew", E::Iso8859_8}, {"hebrew", E::Iso8859_8},
    {"iso-8859-8", E::Iso8859_8}, {"iso-8859-8-e", E::Iso8859_8}, {"iso-ir-138", E::Iso8859_8},
    {"iso8859-8", E::Iso8859_8}, {"iso88598", E::Iso8859_8}, {"iso_8859-8", E::Iso8859_8},
    {"iso_8859-8:1988", E::Iso8859_8}, {"visual", E::Iso8859_8},

    {"csiso88598i", E::Iso8859_8I}, {"iso-8859-8-i", E::Iso8859_8I}, {"logical", E::Iso8859_8I},

    {"csisolatin6", E::Iso8859_10}, {"iso-8859-10", E::Iso8859_10}, {"iso-ir-157", E::Iso8859_10},
    {"iso8859-10", E::Iso8859_10}, {"iso885910", E::Iso8859_10}, {"l6", E::Iso8859_10},
    {"latin6", E::Iso8859_10},

    {"iso-8859-13", E::Iso8859_13}, {"iso8859-13", E::Iso8859_13}, {"iso885913", E::Iso8859_13},

    {"iso-8859-14", E::Iso8859_14}, {"iso8859-14", E::Iso8859_14}, {"iso885914", E::Iso8859_14},

    {"csisolatin9", E::Iso8859_15}, {"iso-8859-15", E::Iso8859_15}, {"iso8859-15", E::Iso8859_15},
    {"iso885915", E::Iso8859_15}, {"iso_8859-15", E::Iso8859_15}, {"l9", E::Iso8859_15},

    {"iso-8859-16", E::Iso8859_16},

    {"cskoi8r", E::Koi8R}, {"koi", E::Koi8R}, {"koi8", E::Koi8R}, {"koi8-r", E::Koi8R},
    {"koi8_r", E::Koi8R},

    {"koi8-ru", E::Koi8U}, {"koi8-u", E::Koi8U},

    {"csmacintosh", E::Macintosh}, {"mac", E::Macintosh}, {"macintosh", E::Macintosh},
    {"x-mac-roman", E::Macintosh},

    {"dos-874", E::Windows874}, {"iso-8859-11", E::Windows874}, {"iso8859-11", E::Windows874},
    {"iso885911", E::Windows874}, {"tis-620", E::Windows874}, {"windows-874", E::Windows874},

    {"cp1250", E::Windows1250}, {"windows-1250", E::Windows1250}, {"x-cp1250", E::Windows1250},
    {"cp1251", E::Windows1251}, {"windows-1251", E::Windows1251}, {"x-cp1251", E::Windows1251},

    {"ansi_x3.4-1968", E::Windows1252}, {"ascii", E::Windows1252}, {"cp1252", E::Windows1252},
    {"cp819", E::Windows1252}, {"csisolatin1", E::Windows1252}, {"ibm819", E::Windows1252},
    {"iso-8859-1", E::Windows1252}, {"iso-ir-100", E::Windows1252}, {"iso8859-1", E::Windows1252},
    {"iso88591", E::Windows1252}, {"iso_8859-1", E::Windows1252},
    {"iso_8859-1:1987", E::Windows1252}, {"l1", E::Windows1252}, {"latin1", E::Windows1252},
    {"us-ascii", E::Windows1252}, {"windows-1252", E::Windows1252}, {"x-cp1252", E::Windows1252},

    {"cp1253", E::Windows1253}, {"windows-1253", E::Windows1253}, {"x-cp1253", E::Windows1253},

    {"cp1254", E::Windows1254}, {"csisolatin5", E::Windows1254}, {"iso-8859-9", E::Windows1254},
    {"iso-ir-148", E::Windows1254}, {"iso8859-9", E::Windows1254}, {"iso88599", E::Windows1254},
    {"iso_8859-9", E::Windows1254}, {"iso_8859-9:1989", E::Windows1254}, {"l5", E::Windows1254},
    {"latin5", E::Windows1254}, {"windows-1254", E::Windows1254}, {"x-cp1254", E::Windows1254},

    {"cp1255", E::Windows1255}, {"windows-1255", E::Windows1255}, {"x-cp1255", E::Windows1255},
    {"cp1256", E::Windows1256}, {"windows-1256", E::Windows1256}, {"x-cp1256", E::Windows1256},
    {"cp1257", E::Windows1257}, {"windows-1257", E::Windows1257}, {"x-cp1257", E::Windows1257},
    {"cp1258", E::Windows1258}, {"windows-1258", E::Windows1258}, {"x-cp1258", E::Windows1258},

    {"x-mac-cyrillic", E::XMacCyrillic}, {"x-mac-ukrainian", E::XMacCyrillic},

    {"chinese", E::Gbk}, {"csgb2312", E::Gbk}, {"csiso58gb231280", E::Gbk}, {"gb2312", E::Gbk},
    {"gb_2312", E::Gbk}, {"gb_2312-80", E::Gbk}, {"gbk", E::Gbk}, {"iso-ir-58", E::Gbk},
    {"x-gbk", E::Gbk},

    {"gb18030", E::Gb18030},

    {"big5", E::Big5}, {"big5-hkscs", E::Big5}, {"cn-big5", E::Big5}, {"csbig5", E::Big5},
    {"x-x-big5", E::Big5},

    {"cseucpkdfmtjapanese", E::EucJp}, {"euc-jp", E::EucJp}, {"x-euc-jp", E::EucJp},

    {"csiso2022jp", E::Iso2022Jp}, {"iso-2022-jp", E::Iso2022Jp},

    {"csshiftjis", E::ShiftJis}, {"ms932", E::ShiftJis}, {"ms_kanji", E::ShiftJis},
    {"shift-jis", E::ShiftJis}, {"shift_jis", E::ShiftJis}, {"sjis", E::ShiftJis},
    {"windows-31j", E::ShiftJis}, {"x-sjis", E::ShiftJis},

    {"cseuckr", E::EucKr}, {"csksc56011987", E::EucKr}, {"euc-kr", E::EucKr},
    {"iso-ir-149", E::EucKr}, {"korean", E::EucKr}, {"ks_c_5601-1987", E::EucKr},
    {"ks_c_5601-1989", E::EucKr}, {"ksc5601", E::EucKr}, {"ksc_5601", E::EucKr},
    {"windows-949", E::EucKr},

    {"csiso2022kr", E::Replacement}, {"hz-gb-2312", E::Replacement}, {"iso-2022-cn", E::Replacement},
    {"iso-2022-cn-ext", E::Replacement}, {"iso-2022-kr", E::Replacement},
    {"replacement", E::Replacement},

    {"unicodefffe", E::Utf16Be}, {"utf-16be", E::Utf16Be},

    {"csunicode", E::Utf16Le}, {"iso-10646-ucs-2", E::Utf16Le}, {"ucs-2", E::Utf16Le},
    {"unicode", E::Utf16Le}, {"unicodefeff", E::Utf16Le}, {"utf-16", E::Utf16Le},
    {"utf-16le", E::Utf16Le},

    {"x-user-defined", E::XUserDefined},
};

// kLabels is grouped by encoding, not sorted, while the binary search in lookup needs ascending
// order. The copy is sorted once, on first use; initialization of a local static is thread-safe.
// The sort is not stable, so a label listed twice with different encodings would resolve
// unpredictably.
const std::vector<Label>& sorted_labels() {
  static const std::vector<Label> sorted = [] {
    std::vector<Label> v(std::begin(kLabels), std::end(kLabels));
    std::sort(v.begin(), v.end(), [](const Label& a, const Label& b) { return a.label < b.label; });
    return v;
  }();
  return sorted;
}

// The name without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view name) {
  // Read as unsigned, so that bytes from 0x80 up do not become negative when they are combined
  // into code points.
  const auto* begin = reinterpret_cast<const unsigned char*>(name.data());
  const auto* end = begin + name.size();
  const unsigned char* first = begin;
  const unsigned char* last = begin;  // end of the last character that is not white space
  bool seen = false;
  // Goes through whole code points, since Unicode white space such as U+3000 takes several bytes
  // in UTF-8. For "  utf-8 " first stops at 2 and last ends at 7, which gives the five bytes of
  // "utf-8".
  for (const unsigned char* p = begin; p < end;) {
    char32_t cp;
    const std::size_t len = internal::next_code_point(p, end, cp);
    if (!u_isUWhiteSpace(static_cast<UChar32>(cp))) {
      if (!seen) first = p;
      seen = true;
      // Moves on with each character that is not white space, so inner spaces stay in the result
      // and only the trailing run is cut.
      last = p + len;
    }
    p += len;
  }
  // Empty or all-white input gives an empty view; no label is empty, so lookup reports it as
  // unknown.
  if (!seen) return {};
  return name.substr(static_cast<std::size_t>(first - begin), static_cast<std::size_t>(last - first));
}

bool starts_with(std::string_view bytes, std::string_view mark) {
  return bytes.size() >= mark.size() && bytes.substr(0, mark.size()) == mark;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

// The mark at the start of `bytes` and its encoding, if any.
std::optional<std::pair<Encoding, std::size_t>> bom_of(std::string_view bytes) {
  if (starts_with(bytes, kUtf8Bom)) return std::pair{Encoding::Utf8, kUtf8Bom.size()};
  if (starts_with(bytes, kUtf16LeBom)) return std::pair{Encoding::Utf16Le, kUtf16LeBom.size()};
  if (starts_with(bytes, kUtf16BeBom)) return std::pair{Encoding::Utf16Be, kUtf16BeBom.size()};
  return std::nullopt;
}

// The byte test alone: a NUL, or more than one control byte in ten.
bool looks_binary(std::string_view bytes) {
  // Only the probe is examined, so the cost stays bounded for large files, and a NUL beyond it
  // goes unnoticed.
  const std::size_t n = std::min(bytes.size(), kProbeSize);
  if (n == 0) return false;
  if (std::memchr(bytes.data(), 0, n) != nullptr) return true;
  std::size_t controls = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // Tab, line feed, form feed, carriage return and escape are not counted, as they occur in
    // text; ISO-2022-JP switches character sets with escape sequences. Bytes from 0x80 up are not
    // counted either, since legacy encodings use them for letters.
    if ((b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0C && b != 0x0D && b != 0x1B) || b == 0x7F) {
      ++controls;
    }
  }
  // Multiplying instead of dividing avoids rounding, and exactly a tenth still passes as text:
  // with 20 bytes, 2 controls give 20 > 20, false, and 3 give 30 > 20, true.
  return controls * 10 > n;
}

// decode_as uses this to leave out the reversibility test for the Unicode encodings.
bool is_utf_encoding(Encoding e) {
  return e == Encoding::Utf8 || e == Encoding::Utf16Le || e == Encoding::Utf16Be;
}

// Whether `bytes`, written for `text`, read back as that text. Some of the
// standard's encoders write a character they have no bytes for as those of
// a look-alike (the yen sign as a backslash, the minus sign as a full-width
// hyphen-minus); such bytes hold another character, so the text is refused
// rather than silently changed.
bool reads_back(std::string_view text, std::string_view bytes, Encoding encoding) {
  std::string back;
  back.reserve(text.size());
  // decode_into returns true when it had to replace something, so output that its own decoder
  // cannot read cleanly counts as a failure.
  if (internal::decode_into(bytes, encoding, back)) return false;
  if (internal::utf8_valid_prefix(text) == text.size()) return back == text;
  // Invalid UTF-8 was written as U+FFFD, as the UTF-8 encoder spells it.
  std::string replaced;
  internal::encode_into(text, Encoding::Utf8, replaced);
  return back == replaced;
}

}  // namespace

std::string_view canonical_name(Encoding encoding) {
  // The value is used as an index without a range check, so it must be a declared enumerator. The
  // view refers to a string literal and does not dangle.
  return kCanonicalNames[static_cast<std::size_t>(encoding)];
}

std::span<const Encoding> all_encodings() {
  // Casting 0 to kEncodingCount - 1 works because the enumerators have no explicit values and so
  // run without gaps from 0. The returned span points into this static array, which is why it
  // cannot be an ordinary local.
  static const std::array<Encoding, kEncodingCount> all = [] {
    std::array<Encoding, kEncodingCount> a{};
    for (int i = 0; i < kEncodingCount; ++i) a[static_cast<std::size_t>(i)] = static_cast<Encoding>(i);
    return a;
  }();
  return all;
}

Result<Encoding> lookup(std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  std::string key(trimmed);
  // Lowering by hand keeps the result independent of the locale and leaves non-ASCII letters
  // alone, so a look-alike such as the Kelvin sign does not match "k". " Latin1 " becomes "latin1"
  // and resolves to windows-1252.
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto& labels = sorted_labels();
  auto it = std::lower_bound(labels.begin(), labels.end(), key,
                             [](const Label& l, const std::string& k) { return l.label < k; });
  // lower_bound gives the first label not less than the key, which need not be equal to it:
  // "utf-9" lands on "utf8". Without the comparison an unknown name would get its neighbour's
  // encoding.
  if (it == labels.end() || it->label != key) {
    return std::unexpected(EngineError::unknown_encoding(std::string(name)));
  }
  return it->encoding;
}

namespace {

// UTF-8 content after a mark of `skip` bytes: when it is valid and the
// caller's buffer may be reused, the text takes that buffer over instead of
// copying it, which keeps loading a large UTF-8 file near memory speed.
DecodedText as_utf8(std::string_view bytes, std::size_t skip, bool has_bom, std::string* reuse) {
  const std::string_view rest = bytes.substr(skip);
  if (reuse != nullptr && is_valid_utf8(rest)) {
    DecodedText d;
    // Shifts the text down over the mark within the same buffer. From here on `bytes` and `rest`
    // no longer describe the original content, so neither is used again.
    reuse->erase(0, skip);
    d.text = std::move(*reuse);
    d.encoding = Encoding::Utf8;
    d.hasBom = has_bom;
    return d;
  }
  // Reached with no buffer to take or with malformed content. The caller's string is untouched and
  // still begins with its mark; load_text depends on that when it compares the raw bytes with the
  // text.
  return decode_as(rest, Encoding::Utf8, has_bom);
}

// decode_as without a second buffer, when the caller's may be reused and the
// encoding is a single-byte one (decoded in place). A lossy decoding takes a
// buffer of its own and leaves the caller's bytes as they are.
std::optional<DecodedText> decode_as_reusing(std::string_view bytes, Encoding encoding,
                                             std::string* reuse) {
  // Multi-byte encodings always go through decode_as, which needs the original bytes beside the
  // text to test whether they can be reproduced.
  if (reuse == nullptr || !internal::is_single_byte(encoding)) {
    return decode_as(bytes, encoding, false);
  }
  // Converts all of *reuse, not the view, so `bytes` has to cover the entire buffer with no mark
  // skipped. Both calls in decode_impl pass it whole.
  const internal::InPlaceDecoding r = internal::decode_single_byte_in_place(*reuse, encoding);
  if (r.lossy) return decode_as(bytes, encoding, false);
  DecodedText d;
  d.encoding = encoding;
  d.text = std::move(*reuse);
  d.irreversible = !r.reversible;
  return d;
}

std::optional<DecodedText> decode_impl(std::string_view bytes, std::optional<Encoding> forced,
                                       std::string* reuse) {
  if (forced) {
    const auto bom = bom_of(bytes);
    // A mark belonging to another encoding is treated as content: with windows-1252 forced, a
    // leading EF BB BF is decoded as three ordinary characters.
    const bool own_mark = bom && bom->first == *forced;
    if (*forced == Encoding::Utf8) return as_utf8(bytes, own_mark ? bom->second : 0, own_mark, reuse);
    if (own_mark) return decode_as(bytes.substr(bom->second), *forced, true);
    return decode_as_reusing(bytes, *forced, reuse);
  }
  // Marks come before the binary test because UTF-16 text normally contains NUL bytes and would
  // otherwise be rejected.
  if (const auto bom = bom_of(bytes)) {
    if (bom->first == Encoding::Utf8) return as_utf8(bytes, bom->second, true, reuse);
    return decode_as(bytes.substr(bom->second), bom->first, true);
  }
  // Must also precede looks_binary: ASCII text in UTF-16 has a NUL in each pair of bytes.
  if (const auto utf16 = sniff_bomless_utf16(bytes)) return decode_as(bytes, *utf16, false);
  if (looks_binary(bytes)) return std::nullopt;
  // Pure ASCII is valid UTF-8 and ends here, so the detector only sees input holding some
  // malformed UTF-8 sequence.
  if (is_valid_utf8(bytes)) return as_utf8(bytes, 0, false, reuse);
  // detect finishes before the call begins, so it reads the bytes before any in-place conversion
  // changes them.
  return decode_as_reusing(bytes, detect(bytes), reuse);
}

}  // namespace

std::optional<DecodedText> decode(std::string_view bytes, std::optional<Encoding> forced) {
  return decode_impl(bytes, forced, nullptr);
}

std::optional<DecodedText> decode_owned(std::string&& bytes, std::optional<Encoding> forced) {
  // The string is passed both as the view and as the buffer. Binding an rvalue reference moves
  // nothing by itself, so the caller's string keeps its content on each path that does not take it
  // over, including binary input and lossy decoding.
  return decode_impl(bytes, forced, &bytes);
}

// Follows the same order as decode_impl up to the UTF-8 check. A result of 0 differs from none: it
// means that there is no mark to remove and UTF-8 should be tried, not that the bytes are
// well-formed.
std::optional<std::size_t> utf8_mark_if_utf8(std::string_view bytes, std::optional<Encoding> forced) {
  const auto bom = bom_of(bytes);
  if (forced) {
    if (*forced != Encoding::Utf8) return std::nullopt;
    return bom && bom->first == Encoding::Utf8 ? bom->second : 0;
  }
  if (bom) {
    if (bom->first == Encoding::Utf8) return bom->second;
    return std::nullopt;
  }
  if (sniff_bomless_utf16(bytes) || looks_binary(bytes)) return std::nullopt;
  return 0;
}

DecodedText decode_as(std::string_view bytes, Encoding encoding, bool has_bom) {
  DecodedText d;
  d.encoding = encoding;
  d.hasBom = has_bom;
  // decode_into reports replacements as true. Both later tests are skipped then, so `irreversible`
  // stays false for lossy text and callers have to look at both flags.
  d.lossy = internal::decode_into(bytes, encoding, d.text);
  if (!d.lossy && !is_utf_encoding(encoding)) {
    if (internal::is_single_byte(encoding)) {
      // For single-byte encodings the answer comes from the bytes themselves, without building a
      // second copy.
      d.irreversible = !internal::single_byte_reversible(bytes, encoding);
    } else {
      // Multi-byte encodings can have several byte sequences for one character, as Shift_JIS does,
      // while the encoder writes just one of them. A clean decode therefore proves nothing about
      // saving, and the text is encoded again and compared byte for byte, at the cost of another
      // buffer.
      std::string again;
      const bool ok = internal::encode_into(d.text, encoding, again);
      d.irreversible = !ok || again != bytes;
    }
  }
  return d;
}

Result<std::string> encode(std::string_view text, Encoding encoding, bool with_bom) {
  std::string out;
  switch (encoding) {
    case Encoding::Utf8:
      // Room for the text and a three-byte mark, so neither append reallocates.
      out.reserve(text.size() + 3);
      if (with_bom) out += kUtf8Bom;
      out += text;
      return out;
    case Encoding::Utf16Le:
    case Encoding::Utf16Be:
      // Twice the UTF-8 length is an upper bound: ASCII grows from one byte to two, three-byte
      // characters shrink to two, and four-byte ones stay at four. The extra 2 is for the mark.
      out.reserve(text.size() * 2 + 2);
      if (with_bom) out += encoding == Encoding::Utf16Le ? kUtf16LeBom : kUtf16BeBom;
      internal::encode_into(text, encoding, out);
      // The mark is cut off before the comparison, because `text` has no character corresponding
      // to it.
      if (!reads_back(text, std::string_view(out).substr(with_bom ? 2 : 0), encoding)) {
        return std::unexpected(EngineError::unmappable(std::string(canonical_name(encoding))));
      }
      return out;
    default:
      // No other encoding has a mark of its own.
      if (!internal::encode_into(text, encoding, out) || !reads_back(text, out, encoding)) {
        // Either the encoder had no bytes for a character or reads_back found a changed one. The
        // partly filled `out` is dropped, so a caller never receives a truncated result.
        return std::unexpected(EngineError::unmappable(std::string(canonical_name(encoding))));
      }
      return out;
  }
}

bool is_binary(std::string_view bytes) {
  // The same exemptions as in decode_impl, so this is true exactly when decode without a forced
  // encoding returns none.
  if (bom_of(bytes) || sniff_bomless_utf16(bytes)) return false;
  return looks_binary(bytes);
}

std::optional<Encoding> sniff_bomless_utf16(std::string_view bytes) {
  // Fewer than eight pairs are too little for the proportions below to mean much.
  if (bytes.size() < 16) return std::nullopt;
  const std::size_t n = std::min(bytes.size(), kProbeSize);
  // Rounds down, so an odd last byte is ignored.
  const std::size_t pairs = n / 2;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto plain = [](unsigned char b) {
    return (b >= 0x20 && b <= 0x7E) || b == 0x09 || b == 0x0A || b == 0x0D;
  };
  // high = index of the byte that is zero for ASCII characters in that order.
  const auto test = [&](int high) {
    std::size_t zero_high = 0, zero_low = 0, text = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
      // With high = 1 the low byte comes first in each pair, as in UTF-16LE; with high = 0 the
      // roles are swapped.
      const unsigned char lo = p[2 * i + (1 - high)];
      const unsigned char hi = p[2 * i + high];
      if (hi == 0) {
        ++zero_high;
        if (plain(lo)) ++text;
      }
      if (lo == 0) ++zero_low;
    }
    // At least 40% of the pairs need a zero high byte, at most 5% may have a zero low byte, and
    // 90% of the zero-high pairs must be plain ASCII. "Hi there" in UTF-16LE is 8 pairs: 80 >= 32,
    // 0 <= 8 and 80 >= 72, so it passes. Below 20 pairs a single zero low byte is enough to
    // refuse.
    return zero_high * 10 >= pairs * 4 && zero_low * 20 <= pairs && text * 10 >= zero_high * 9;
  };
  std::optional<Encoding> candidate;
  // Both orders cannot pass at once, since each demands many zeros where the other allows almost
  // none; trying little-endian first gives it no preference.
  if (test(1)) {
    candidate = Encoding::Utf16Le;
  } else if (test(0)) {
    candidate = Encoding::Utf16Be;
  } else {
    return std::nullopt;
  }
  std::string scratch;
  // The proportions say nothing about surrogates, so the probed pairs must also decode without a
  // replacement; an unpaired surrogate rules the candidate out.
  if (internal::decode_into(bytes.substr(0, pairs * 2), *candidate, scratch)) return std::nullopt;
  return candidate;
}

bool has_gb18030_four_byte(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const auto lead = [](unsigned char b) { return b >= 0x81 && b <= 0xFE; };
  const auto digit = [](unsigned char b) { return b >= 0x30 && b <= 0x39; };
  std::size_t i = 0;
  while (i < n) {
    if (lead(p[i]) && i + 1 < n) {
      // A lead followed by a non-digit is taken as a two-byte character and skipped whole, because
      // its second byte may itself lie in the lead range. In 81 81 30 81 30, stepping bytewise
      // would wrongly find 81 30 81 30 at index 1; skipping to index 2 finds nothing.
      if (!digit(p[i + 1])) {
        i += 2;
        continue;
      }
      // The bound is tested first, so a sequence cut off by the end of the input is neither read
      // past nor counted.
      if (i + 3 < n && lead(p[i + 2]) && digit(p[i + 3])) return true;
    }
    // Plain bytes, a lead at the very end and an incomplete four-byte sequence advance by one, so
    // a sequence starting at the next byte can still be found.
    ++i;
  }
  return false;
}

bool is_valid_utf8(std::string_view bytes) {
  // A character cut off at the end shortens the valid prefix, so truncated input is not valid.
  return internal::utf8_valid_prefix(bytes) == bytes.size();
}

Encoding detect(std::string_view bytes) {
  const auto guess = internal::encoding_of_answer(internal::detector_answer(bytes));
  if (!guess) return Encoding::Windows1252;
  // The choice matters on saving: the standard's GBK encoder writes no four-byte sequences, so
  // text that came from them could not be written back as GBK.
  if (*guess == Encoding::Gbk && has_gb18030_four_byte(bytes)) return Encoding::Gb18030;
  return *guess;
}

}  // namespace tarvel_core::text::encoding
