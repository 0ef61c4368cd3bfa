/*
 * Puts the engine's text, syntax and report functions behind plain API calls, holding no state
 * between them. Each public function runs its body inside `guarded`, and most convert arguments,
 * make one engine call and convert the result or error back. `saveJoined` does the most work of
 * its own: it checks the text and line-ending codes, rebuilds the original endings, encodes the
 * result and only then writes it.
 */
#include "engine-interface/api/functions.h"

#include <fmt/format.h>

#include "engine-interface/api/convert.h"
#include "engine-interface/api/internal/call.h"
#include "engine/report/html.h"
#include "engine/syntax/interface.h"
#include "engine/syntax/languages.h"
#include "engine/text/encoding.h"
#include "engine/text/file.h"
#include "engine/text/wrap.h"
#include "engine/text/write.h"

namespace tarvel::api {

namespace text = tarvel_core::text;
using internal::guarded;

namespace {

// The highest code `ending` knows. `saveJoined` refuses larger ones first, so the default branch
// there is reached only by code 0, a line with no terminator.
constexpr std::uint8_t kMaxEolCode = 3;

// Where `bytes` stop being UTF-8: the index up to which they are valid and,
// unless the text merely ends inside a sequence, the length of the bad
// sequence (its maximal invalid beginning, 1 to 3 bytes).
struct Utf8Fault {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;
};

// Walks from lead byte to lead byte. The lead fixes the sequence length and the range of the
// second byte; later bytes may be 0x80 to 0xBF. For "a" followed by E2 82 the answer is index 1
// with no length, since the text ends inside the sequence; for "a", E2, 28 it is index 1 with
// length 1.
std::optional<Utf8Fault> utf8_fault(std::string_view bytes) {
  // `char` may be signed, which would make bytes from 0x80 up negative and break the range tests.
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = at(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 3;
      // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would
      // encode a surrogate.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 4;
      // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
      // U+10FFFF, the last code point.
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // Lands here for stray continuation bytes, for C0 and C1, which could only begin overlong
      // forms, and for F5 and above.
      return Utf8Fault{i, 1};
    }
    for (std::size_t k = 1; k < need; ++k) {
      // Must come before the read below, which would otherwise run past the end.
      if (i + k >= bytes.size()) return Utf8Fault{i, std::nullopt};
      const unsigned char t = at(i + k);
      // The offending byte is not counted, as it may begin a new character: E2 82 41 gives length
      // 2.
      if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return Utf8Fault{i, k};
    }
    i += need;
  }
  return std::nullopt;
}

std::string describe(const Utf8Fault& fault) {
  if (fault.error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *fault.error_len,
                       fault.valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", fault.valid_up_to);
}

std::string_view ending(std::uint8_t code) {
  switch (code) {
    case 1:
      return "\n";
    case 2:
      return "\r\n";
    case 3:
      return "\r";
    default:
      return {};
  }
}

}  // namespace

Result<FileStamp> fileStamp(const std::string& path) {
  return guarded("fileStamp", [&]() -> Result<FileStamp> {
    auto stamp = text::stamp(path);
    if (!stamp) return std::unexpected(from_core(stamp.error()));
    return from_core(*stamp);
  });
}

Result<bool> fileIsBinary(const std::string& path) {
  return guarded("fileIsBinary", [&] { return from_core(text::file::is_binary_file(path)); });
}

// `joined` separates lines with "\n" alone, and `eols` holds one code per line, the last line
// included. For "a\nb\n" with codes 2, 1, 0 there are three lines, the last one empty, and the
// restored text is "a\r\nb\n". Every failure before `write_atomic` returns without having written
// anything.
Result<FileStamp> saveJoined(const std::string& path, std::string_view joined,
                             std::span<const std::uint8_t> eols, const std::string& encoding,
                             bool hasBom, const std::optional<FileStamp>& expectedStamp,
                             WriteMode mode) {
  return guarded("saveJoined", [&]() -> Result<FileStamp> {
    if (const auto fault = utf8_fault(joined)) {
      return fail(EngineError::InvalidArgument{"text is not UTF-8: " + describe(*fault)});
    }
    // One more than the number of newlines, so empty text is still one line and needs one code.
    std::size_t lines = 1;
    for (const char c : joined) lines += c == '\n' ? 1 : 0;
    // Checked before the count, so a bad code is reported as such even when the number of codes is
    // wrong too.
    for (const std::uint8_t code : eols) {
      if (code > kMaxEolCode) return fail(EngineError::InvalidArgument{"bad line-ending byte"});
    }
    if (lines != eols.size()) return fail(EngineError::Mismatch{lines, eols.size()});
    auto target_encoding = text::encoding::lookup(encoding);
    if (!target_encoding) return std::unexpected(from_core(target_encoding.error()));

    std::string restored;
    // An upper bound: no ending is longer than two bytes.
    restored.reserve(joined.size() + 2 * lines);
    std::size_t line = 0;
    std::size_t from = 0;
    // Runs one step past the end so that the last line, which has no "\n" after it, is also
    // closed. The bounds test comes first and keeps that step from reading `joined`. The earlier
    // count check keeps `eols[line++]` in range.
    for (std::size_t i = 0; i <= joined.size(); ++i) {
      if (i < joined.size() && joined[i] != '\n') continue;
      restored.append(joined.substr(from, i - from));
      restored.append(ending(eols[line++]));
      from = i + 1;
    }

    auto bytes = text::encoding::encode(restored, *target_encoding, hasBom);
    if (!bytes) return std::unexpected(from_core(bytes.error()));
    const text::WriteMode core_mode = to_core(mode);
    // A free name is written as given (see write_atomic).
    auto target = core_mode == text::WriteMode::createOnly ? tarvel_core::Result<std::string>(path)
                                                           : text::resolve_symlink(path);
    // Except in createOnly mode, the path written to is the resolved one, not `path` itself.
    if (!target) return std::unexpected(from_core(target.error()));
    // Without an expected stamp, `write_atomic` is handed none to compare with.
    std::optional<text::FileStamp> expected;
    if (expectedStamp) expected = to_core(*expectedStamp);
    auto written = text::write_atomic(*target, *bytes, expected, core_mode);
    if (!written) return std::unexpected(from_core(written.error()));
    return from_core(*written);
  });
}

Result<bool> compareFiles(const std::string& left, const std::string& right) {
  return guarded("compareFiles", [&] { return from_core(text::files_equal(left, right)); });
}

std::vector<std::string> textEncodings() {
  return guarded("textEncodings", [] {
    return std::vector<std::string>{
        "UTF-8",  "UTF-16LE", "UTF-16BE",     "GBK",        "gb18030",      "Big5",  "Shift_JIS",
        "EUC-JP", "EUC-KR",   "windows-1252", "ISO-8859-2", "windows-1251", "KOI8-R"};
  });
}

std::optional<std::string> detectSyntax(std::string_view fileName, std::string_view head) {
  return guarded("detectSyntax", [&]() -> std::optional<std::string> {
    const auto* language = tarvel_core::syntax::languages::detect(fileName, head);
    if (language == nullptr) return std::nullopt;
    return std::string(language->id);
  });
}

// Stops the build if the API's limit and the engine's drift apart.
static_assert(kMaxHighlightBytes == tarvel_core::syntax::MAX_HIGHLIGHT_BYTES);

std::optional<SyntaxHighlights> highlightText(std::string_view language, std::string_view text,
                                              bool unicodeLineBreaks,
                                              std::shared_ptr<CancelToken> cancel) {
  return guarded("highlightText", [&]() -> std::optional<SyntaxHighlights> {
    // A null `cancel` is allowed and passes no flag. Otherwise the `cancel` parameter keeps the
    // token, and so the flag's address, alive for the whole call.
    auto packed = tarvel_ffi::syntax::highlight_text(language, text, unicodeLineBreaks,
                                                     cancel ? &cancel->flag() : nullptr);
    if (!packed) return std::nullopt;
    // The buffers are moved out, so `packed` must not be read after this.
    return SyntaxHighlights{packed->version, Bytes(std::move(packed->lineStarts)),
                            Bytes(std::move(packed->tokens))};
  });
}

std::string commentsAsTextWords(std::optional<CommentsAsText> left,
                                std::optional<CommentsAsText> right, bool chinese) {
  return guarded("commentsAsTextWords", [&] {
    return tarvel_core::report::comments_as_text(to_core(left), to_core(right), chinese);
  });
}

std::vector<SyntaxLanguage> syntaxLanguages() {
  return guarded("syntaxLanguages", [] {
    std::vector<SyntaxLanguage> out;
    for (auto& language : tarvel_ffi::syntax::syntax_languages()) {
      out.push_back(SyntaxLanguage{std::move(language.id), std::move(language.name)});
    }
    return out;
  });
}

std::vector<std::uint32_t> wrapTextBreaks(std::string_view text, std::uint32_t columns,
                                          std::uint32_t tabWidth) {
  return guarded("wrapTextBreaks",
                 [&] { return tarvel_core::text::wrap::breaks(text, columns, tabWidth); });
}

// Positions cross in both directions as byte, unit and column, and the callback's answer goes back
// to `walk_rows` unchanged. `onRow` must hold a callable, since calling an empty `std::function`
// throws.
WrapRow wrapTextRows(std::string_view text, std::uint32_t columns, std::uint32_t tabWidth,
                     WrapRow from, const std::function<bool(const WrapRow&)>& onRow) {
  namespace wrap = tarvel_core::text::wrap;
  return guarded("wrapTextRows", [&] {
    const wrap::RowStart read =
        wrap::walk_rows(text, columns, tabWidth, {from.byte, from.unit, from.column},
                        [&onRow](const wrap::RowStart& row) {
                          return onRow(WrapRow{row.byte, row.unit, row.column});
                        });
    return WrapRow{read.byte, read.unit, read.column};
  });
}

}  // namespace tarvel::api
