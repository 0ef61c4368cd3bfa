/*
 * Turns ICU's converters into lookup tables between legacy bytes and code points, built lazily and
 * then kept until the process ends. For a multi-byte index, each pointer is spelled out as bytes,
 * decoded through a strict converter, then overlaid with the patch lists. Reverse indexes are
 * built from the corrected forward tables, never from ICU directly, so both directions agree with
 * the patches. Single-byte encodings follow the same decode-then-patch path, but one table holds
 * both directions. Separate once flags guard each table, and reverse_index depends on index_table,
 * so a call the other way round would risk a deadlock.
 */
#include "engine/text/internal/encoding_tables.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>

namespace tarvel_core::text::encoding::internal {

namespace {

#include "engine/text/internal/encoding_patches.inc"

// The ICU converter whose table each index starts from. The Big5 table is
// ICU's HKSCS-2008 one, which is what the standard's Big5 index is built on;
// Shift_JIS is ICU's Windows code page 932.
const char* icu_converter_of(Index index) {
  switch (index) {
    case Index::Gb18030:
    // The two gb18030 indexes share a converter; index_bytes tells them apart by producing two
    // bytes for one and four for the other.
    case Index::Gb18030Four: return "gb18030";
    case Index::Big5: return "ibm-1375_P100-2008";
    case Index::Jis0208: return "ibm-943_P15A-2003";
    case Index::Jis0212: return "euc-jp-2007";
    case Index::EucKr: return "windows-949-2000";
  }
  return "";
}

// Exact ICU table names, so that no alias resolution can pick another table.
const char* icu_converter_of(Encoding encoding) {
  switch (encoding) {
    case Encoding::Ibm866: return "ibm-866_P100-1995";
    case Encoding::Iso8859_2: return "ibm-912_P100-1995";
    case Encoding::Iso8859_3: return "ibm-913_P100-2000";
    case Encoding::Iso8859_4: return "ibm-914_P100-1995";
    case Encoding::Iso8859_5: return "ibm-915_P100-1995";
    case Encoding::Iso8859_6: return "ibm-1089_P100-1995";
    case Encoding::Iso8859_7: return "ibm-9005_X110-2007";
    case Encoding::Iso8859_8:
    // Both names use one table because they differ in text direction handling, not in what a byte
    // maps to.
    case Encoding::Iso8859_8I: return "ibm-5012_P100-1999";
    case Encoding::Iso8859_10: return "iso-8859_10-1998";
    case Encoding::Iso8859_13: return "ibm-921_P100-1995";
    case Encoding::Iso8859_14: return "iso-8859_14-1998";
    case Encoding::Iso8859_15: return "ibm-923_P100-1998";
    // ICU has no Latin-10 table: start from Latin-1 and patch.
    case Encoding::Iso8859_16: return "ISO-8859-1";
    case Encoding::Koi8R: return "ibm-878_P100-1996";
    case Encoding::Koi8U: return "ibm-1168_P100-2002";
    case Encoding::Macintosh: return "macos-0_2-10.2";
    case Encoding::Windows874: return "windows-874-2000";
    case Encoding::Windows1250: return "ibm-5346_P100-1998";
    case Encoding::Windows1251: return "ibm-5347_P100-1998";
    case Encoding::Windows1252: return "ibm-5348_P100-1997";
    case Encoding::Windows1253: return "ibm-5349_P100-1998";
    case Encoding::Windows1254: return "ibm-5350_P100-1998";
    case Encoding::Windows1255: return "ibm-9447_P100-2002";
    case Encoding::Windows1256: return "ibm-9448_X100-2005";
    case Encoding::Windows1257: return "ibm-9449_P100-2002";
    case Encoding::Windows1258: return "ibm-5354_P100-1998";
    case Encoding::XMacCyrillic: return "macos-7_3-10.2";
    default: return nullptr;
  }
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Null when ICU lacks the table. The stop callback makes malformed or unassigned input an error;
// ICU's default would substitute U+FFFD, which icu_decode_one would take for a real mapping.
Converter open_strict(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter conv(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  return conv;
}

// The one code point `bytes` decode to, or kUnmapped when they are not one
// mapped character (an error, a fallback-only pair or a sequence of two).
char32_t icu_decode_one(UConverter* conv, const std::vector<unsigned char>& bytes) {
  // The converter is shared by thousands of calls, so state left by a failed sequence must not
  // leak into this one.
  ucnv_reset(conv);
  UChar out[8];
  UChar* target = out;
  const char* source = reinterpret_cast<const char*>(bytes.data());
  UErrorCode status = U_ZERO_ERROR;
  // Flushing marks the end of input, so a cut-off sequence is reported as an error instead of
  // waiting inside the converter for more bytes.
  ucnv_toUnicode(conv, &target, out + 8, &source, source + bytes.size(), nullptr, true, &status);
  if (U_FAILURE(status)) return kUnmapped;
  const int32_t n = static_cast<int32_t>(target - out);
  int32_t i = 0;
  UChar32 cp = 0;
  if (n == 0) return kUnmapped;
  // Reads one code point, joining a surrogate pair. A pair gives n = 2 and i = 2 and is accepted;
  // a letter followed by a combining mark gives n = 2 but i = 1 and is rejected.
  U16_NEXT(out, i, n, cp);
  return i == n ? static_cast<char32_t>(cp) : kUnmapped;
}

// Patches run in list order, so a later one wins where two overlap, and a run past the table's end
// is clipped. A patch {10, 3, 0x4E00} sets entries 10 to 12 to 4E00, 4E01 and 4E02.
template <std::size_t N>
void apply(std::span<char32_t> table, const std::array<IndexPatch, N>& patches) {
  for (const IndexPatch& p : patches) {
    for (std::uint32_t k = 0; k < p.count && p.pointer + k < table.size(); ++k) {
      // kUnmapped is stored as it is, since adding k to it would wrap round to 0 and up, which
      // look like real code points.
      table[p.pointer + k] = p.first == kUnmapped ? kUnmapped : p.first + k;
    }
  }
}

// Overwrites the whole slot: the length first, then up to three bytes, so `cp` must be below
// 0x10000. U+20AC becomes {3, E2, 82, AC}.
void append_utf8(std::array<char, 4>& out, char32_t cp) {
  if (cp < 0x80) {
    out = {1, static_cast<char>(cp), 0, 0};
  } else if (cp < 0x800) {
    out = {2, static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)), 0};
  } else {
    out = {3, static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
           static_cast<char>(0x80 | (cp & 0x3F))};
  }
}

}  // namespace

// Lead count times trail count, gaps included. The sizes must stay below 0xFFFF, because
// ReverseIndex stores pointers in 16 bits with that value as its empty mark.
std::uint32_t index_size(Index index) {
  switch (index) {
    case Index::Gb18030: return 126 * 190;
    case Index::Gb18030Four: return 39420;
    case Index::Big5: return 126 * 157;
    case Index::Jis0208: return 60 * 188;
    case Index::Jis0212: return 94 * 94;
    case Index::EucKr: return 126 * 190;
  }
  return 0;
}

// Inverts the pointer formulas by division and remainder. `p` must be below index_size(index); a
// larger one can give bytes outside the encoding's ranges.
std::vector<unsigned char> index_bytes(Index index, std::uint32_t p) {
  const auto b = [](std::uint32_t v) { return static_cast<unsigned char>(v); };
  switch (index) {
    case Index::Gb18030: {
      const std::uint32_t t = p % 190;
      // Trails skip 7F: offset 3E gives 7E and offset 3F gives 80.
      return {b(p / 190 + 0x81), b(t + (t < 0x3F ? 0x40 : 0x41))};
    }
    case Index::Gb18030Four:
      // Mixed radix with digits of 126, 10, 126 and 10 values, hence the weights 12600, 1260 and
      // 10. The last pointer, 39419, splits into 3, 1, 35, 9 and gives 84 31 A4 39.
      return {b(p / 12600 + 0x81), b(p / 1260 % 10 + 0x30), b(p / 10 % 126 + 0x81),
              b(p % 10 + 0x30)};
    case Index::Big5: {
      const std::uint32_t t = p % 157;
      // Trails come in two blocks, 40 to 7E and A1 to FE, so offset 3F jumps to A1.
      return {b(p / 157 + 0x81), b(t + (t < 0x3F ? 0x40 : 0x62))};
    }
    case Index::Jis0208: {
      const std::uint32_t lead = p / 188;
      const std::uint32_t t = p % 188;
      // Leads jump from 9F to E0, past the single-byte katakana: row 1E gives 9F and row 1F gives
      // E0. The trail skips 7F as in gb18030.
      return {b(lead + (lead < 0x1F ? 0x81 : 0xC1)), b(t + (t < 0x3F ? 0x40 : 0x41))};
    }
    case Index::Jis0212:
      return {0x8F, b(p / 94 + 0xA1), b(p % 94 + 0xA1)};
    case Index::EucKr:
      // Trails run from 41 to FE without a gap in the numbering; pairs the converter rejects
      // simply stay unmapped.
      return {b(p / 190 + 0x81), b(p % 190 + 0x41)};
  }
  return {};
}

// The result has full size even when the converter cannot be opened; its entries are then all
// kUnmapped, and patches can still be applied.
std::vector<char32_t> icu_index(Index index) {
  const std::uint32_t n = index_size(index);
  std::vector<char32_t> out(n, kUnmapped);
  Converter conv = open_strict(icu_converter_of(index));
  if (!conv) return out;
  for (std::uint32_t p = 0; p < n; ++p) out[p] = icu_decode_one(conv.get(), index_bytes(index, p));
  return out;
}

std::array<char32_t, 128> icu_single_byte(Encoding encoding) {
  std::array<char32_t, 128> out;
  out.fill(kUnmapped);
  const char* name = icu_converter_of(encoding);
  // The null test matters because ucnv_open takes a null name as a request for the platform's
  // default converter, whose table would then be read instead.
  Converter conv = name ? open_strict(name) : nullptr;
  if (!conv) return out;
  for (unsigned b = 0; b < 128; ++b) {
    out[b] = icu_decode_one(conv.get(), {static_cast<unsigned char>(0x80 + b)});
  }
  return out;
}

// index_table has its own switch over the same lists, so a new index must be added to both.
std::span<const IndexPatch> index_patches(Index index) {
  switch (index) {
    case Index::Gb18030: return kPatchesGb18030;
    case Index::Gb18030Four: return kPatchesGb18030Four;
    case Index::Big5: return kPatchesBig5;
    case Index::Jis0208: return kPatchesJis0208;
    case Index::Jis0212: return kPatchesJis0212;
    case Index::EucKr: return kPatchesEucKr;
  }
  return {};
}

std::span<const IndexPatch> single_byte_patches(Encoding encoding) {
  switch (encoding) {
    case Encoding::Ibm866: return kPatchesIbm866;
    case Encoding::Iso8859_2: return kPatchesIso8859_2;
    case Encoding::Iso8859_3: return kPatchesIso8859_3;
    case Encoding::Iso8859_4: return kPatchesIso8859_4;
    case Encoding::Iso8859_5: return kPatchesIso8859_5;
    case Encoding::Iso8859_6: return kPatchesIso8859_6;
    case Encoding::Iso8859_7: return kPatchesIso8859_7;
    case Encoding::Iso8859_8: return kPatchesIso8859_8;
    case Encoding::Iso8859_8I: return kPatchesIso8859_8I;
    case Encoding::Iso8859_10: return kPatchesIso8859_10;
    case Encoding::Iso8859_13: return kPatchesIso8859_13;
    case Encoding::Iso8859_14: return kPatchesIso8859_14;
    case Encoding::Iso8859_15: return kPatchesIso8859_15;
    case Encoding::Iso8859_16: return kPatchesIso8859_16;
    case Encoding::Koi8R: return kPatchesKoi8R;
    case Encoding::Koi8U: return kPatchesKoi8U;
    case Encoding::Macintosh: return kPatchesMacintosh;
    case Encoding::Windows874: return kPatchesWindows874;
    case Encoding::Windows1250: return kPatchesWindows1250;
    case Encoding::Windows1251: return kPatchesWindows1251;
    case Encoding::Windows1252: return kPatchesWindows1252;
    case Encoding::Windows1253: return kPatchesWindows1253;
    case Encoding::Windows1254: return kPatchesWindows1254;
    case Encoding::Windows1255: return kPatchesWindows1255;
    case Encoding::Windows1256: return kPatchesWindows1256;
    case Encoding::Windows1257: return kPatchesWindows1257;
    case Encoding::Windows1258: return kPatchesWindows1258;
    case Encoding::XMacCyrillic: return kPatchesXMacCyrillic;
    default: return {};
  }
}

// The returned reference stays valid until exit, as a finished table is not replaced. If building
// throws, call_once leaves the flag unset and the next call tries again.
const ReverseIndex& reverse_index(Encoder which) {
  static std::once_flag once[kEncoderCount];
  static std::unique_ptr<ReverseIndex> tables[kEncoderCount];
  const auto i = static_cast<std::size_t>(which);
  std::call_once(once[i], [&] {
    Index index = Index::Gb18030;
    std::uint32_t from = 0, to = UINT32_MAX;
    switch (which) {
      case Encoder::Gb18030: index = Index::Gb18030; break;
      case Encoder::Gb18030Four: index = Index::Gb18030Four; break;
      // Starts at pointer 32 * 157 = 5024, so characters found only under leads 81 to A0 have no
      // entry and cannot be encoded.
      case Encoder::Big5: index = Index::Big5; from = (0xA1 - 0x81) * 157; break;
      case Encoder::ShiftJis: index = Index::Jis0208; break;
      case Encoder::Jis0208: index = Index::Jis0208; to = 94 * 94; break;
      case Encoder::EucKr: index = Index::EucKr; break;
    }
    const IndexTable& table = index_table(index);
    auto r = std::make_unique<ReverseIndex>();
    const auto take_last = [&](char32_t cp) {
      return which == Encoder::Big5 && (cp == 0x2550 || cp == 0x255E || cp == 0x2561 ||
                                        cp == 0x256A || cp == 0x5341 || cp == 0x5345);
    };
    // Pointers are visited in ascending order, which is what makes "first seen" mean "lowest
    // pointer" below. The min also cuts the open-ended default of `to` down to the table.
    for (std::uint32_t p = from; p < std::min(to, table.size()); ++p) {
      // These are leads ED to EF (8272 / 188 = 44, and 44 + C1 = ED). Skipping them lets a
      // character that also occurs later take its later pointer.
      if (which == Encoder::ShiftJis && p >= 8272 && p <= 8835) continue;
      const char32_t cp = table.at(p);
      if (cp == kUnmapped) continue;
      if (cp < 0x10000) {
        if (r->bmp_[cp] == ReverseIndex::kNone || take_last(cp)) {
          r->bmp_[cp] = static_cast<std::uint16_t>(p);
        }
      } else {
        r->astral_.emplace_back(cp, p);
      }
    }
    // Keep the first pointer of each supplementary character.
    std::stable_sort(r->astral_.begin(), r->astral_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // unique keeps the front entry of each group. The stable sort compares code points only and so
    // leaves the lowest pointer there; an unstable sort could put another in front.
    r->astral_.erase(std::unique(r->astral_.begin(), r->astral_.end(),
                                 [](const auto& a, const auto& b) { return a.first == b.first; }),
                     r->astral_.end());
    tables[i] = std::move(r);
  });
  return *tables[i];
}

const IndexTable& index_table(Index index) {
  static std::once_flag once[kIndexCount];
  static std::unique_ptr<IndexTable> tables[kIndexCount];
  const auto i = static_cast<std::size_t>(index);
  std::call_once(once[i], [&] {
    // Patching happens in place through `view` and must be finished before the move below, since
    // IndexTable has no way to change an entry.
    std::vector<char32_t> cps = icu_index(index);
    std::span<char32_t> view(cps);
    switch (index) {
      case Index::Gb18030: apply(view, kPatchesGb18030); break;
      case Index::Gb18030Four: apply(view, kPatchesGb18030Four); break;
      case Index::Big5: apply(view, kPatchesBig5); break;
      case Index::Jis0208: apply(view, kPatchesJis0208); break;
      case Index::Jis0212: apply(view, kPatchesJis0212); break;
      case Index::EucKr: apply(view, kPatchesEucKr); break;
    }
    tables[i] = std::make_unique<IndexTable>(std::move(cps));
  });
  return *tables[i];
}

// Relies on the enum's order: the single-byte encodings must sit together from Ibm866 to
// XMacCyrillic, and anything inserted between them counts as one.
bool is_single_byte(Encoding encoding) {
  const auto e = static_cast<int>(encoding);
  return e >= static_cast<int>(Encoding::Ibm866) && e <= static_cast<int>(Encoding::XMacCyrillic);
}

std::optional<std::uint8_t> SingleByteTable::byte_of(char32_t cp) const {
  // Stored bytes are 80 or higher, so a key with byte 0 sorts before them and the search lands on
  // the lowest byte that has `cp`.
  auto it = std::lower_bound(reverse.begin(), reverse.end(), std::pair<char32_t, std::uint8_t>{cp, 0});
  if (it == reverse.end() || it->first != cp) return std::nullopt;
  return it->second;
}

// An encoding absent from both the converter and the patch switch gets a table with nothing
// mapped, not an error.
const SingleByteTable& single_byte_table(Encoding encoding) {
  static std::once_flag once[kEncodingCount];
  static std::unique_ptr<SingleByteTable> tables[kEncodingCount];
  const auto i = static_cast<std::size_t>(encoding);
  std::call_once(once[i], [&] {
    auto t = std::make_unique<SingleByteTable>();
    t->upper = icu_single_byte(encoding);
    std::span<const IndexPatch> patches = single_byte_patches(encoding);
    for (const IndexPatch& p : patches) {
      // Patch pointers count from byte 80, so pointer 0x24 corrects byte A4.
      for (std::uint32_t k = 0; k < p.count && p.pointer + k < 128; ++k) {
        t->upper[p.pointer + k] = p.first == kUnmapped ? kUnmapped : p.first + k;
      }
    }
    for (unsigned b = 0; b < 128; ++b) {
      // Skipped bytes keep their zeroed utf8 slot, whose length 0 marks them as unmapped.
      if (t->upper[b] == kUnmapped) continue;
      append_utf8(t->utf8[b], t->upper[b]);
      t->reverse.emplace_back(t->upper[b], static_cast<std::uint8_t>(0x80 + b));
    }
    // Orders by code point, then byte. byte_of searches by halves, so the loop below may call it
    // only after this.
    std::sort(t->reverse.begin(), t->reverse.end());
    for (unsigned b = 0; b < 128; ++b) {
      const auto first = t->upper[b] == kUnmapped ? std::nullopt : t->byte_of(t->upper[b]);
      // If bytes 85 and 89 share a character, byte_of gives 85 for both, so 85 is reversible and
      // 89 is not.
      t->reversible[b] = first && *first == 0x80 + b;
    }
    tables[i] = std::move(t);
  });
  return *tables[i];
}

}  // namespace tarvel_core::text::encoding::internal
