// The engine interface's free functions for the text side: a line diff of
// two in-memory line lists, file stamps and the binary test, the safe save of
// an edited text, byte comparison of two files, the offered encodings, and
// the syntax and soft-wrap services. None keeps state; all may be called from
// any thread at the same time. An unexpected fault ends the call with
// InternalFailure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine-interface/api/error.h"
#include "engine-interface/api/progress.h"
#include "engine-interface/api/records.h"

namespace tarvel::api {

// The line diff of two line lists (without line endings) under `rules`;
// `compareEol` and `ignoreComments` have no effect here. InvalidRegex for a
// pattern that does not compile, also when the lists are equal.
Result<DiffResult> diffLines(std::span<const std::string> left, std::span<const std::string> right,
                             const TextRules& rules);

// The stamp of the file at `path` (links followed); Io.
Result<FileStamp> fileStamp(const std::string& path);

// Whether the file's first 64 KiB count as binary; Io.
Result<bool> fileIsBinary(const std::string& path);

// Saves a document given as its lines joined by single LF bytes (`text`)
// with one line-ending code per line (`eols`). Checks, in this order: `text`
// is UTF-8 (InvalidArgument "text is not UTF-8: ..."); every code is 0 to 3
// (InvalidArgument "bad line-ending byte"); as many codes as lines (Mismatch);
// the encoding is known (UnknownEncoding). Then joins the lines with their
// endings, encodes (Unmappable), follows a symbolic link at `path` to its
// final target (Io), writes through a temporary file beside the target,
// refusing with ModifiedOnDisk when `expectedStamp` no longer matches, and
// returns the written file's new stamp. Nothing is written when a check
// fails. With `mode` createOnly the path is neither followed nor replaced:
// anything found at it, or put there before the new file is in place, is
// ModifiedOnDisk (`expectedStamp` is then not used).
Result<FileStamp> saveJoined(const std::string& path, std::string_view text,
                             std::span<const std::uint8_t> eols, const std::string& encoding,
                             bool hasBom, const std::optional<FileStamp>& expectedStamp,
                             WriteMode mode = WriteMode::createOrReplace);

// Whether the two files hold identical bytes (sizes first, then 1 MiB
// chunks); Io names the first file that cannot be opened or read, the left
// one first.
Result<bool> compareFiles(const std::string& left, const std::string& right);

// The 13 encodings offered for loading and saving, by their WHATWG names.
std::vector<std::string> textEncodings();

// The identifier of the language detected from a file name and the start of
// its text; none when no language fits.
std::optional<std::string> detectSyntax(std::string_view fileName, std::string_view head);

// The most bytes of text (each line's bytes and one for its end) that are
// highlighted, by `highlightText` and by a session; a longer text gets no
// highlights.
inline constexpr std::uint32_t kMaxHighlightBytes = 8'388'608;

// The highlights of a whole text in the language with that identifier
// (version 0); with `unicodeLineBreaks`, U+2028 and U+2029 end lines as LF
// does. None for an unknown identifier, a language that cannot be
// highlighted, a text over `kMaxHighlightBytes`, a text whose highlighting
// grows out of proportion to its size (deeply nested unclosed brackets), or
// once `cancel` is set, which a running call notices within a few
// milliseconds.
std::optional<SyntaxHighlights> highlightText(std::string_view language, std::string_view text,
                                              bool unicodeLineBreaks,
                                              std::shared_ptr<CancelToken> cancel = nullptr);

// The words the reports use to tell that the ignore-comments rule could not
// be applied to a side, with why: "comments compared as text: " (in Chinese
// "注释按普通文本比较：") and the reason, then "(left)", "(right)" or "(both
// sides)" in the chosen language. Empty when neither side has a reason.
std::string commentsAsTextWords(std::optional<CommentsAsText> left,
                                std::optional<CommentsAsText> right, bool chinese);

// The languages users can choose, in table order (26; the hidden
// inline-Markdown grammar is left out).
std::vector<SyntaxLanguage> syntaxLanguages();

// The soft-wrap break offsets (UTF-16 units) of one line of text.
std::vector<std::uint32_t> wrapTextBreaks(std::string_view text, std::uint32_t columns,
                                          std::uint32_t tabWidth);

// Where a soft-wrapped visual row begins: UTF-8 bytes and UTF-16 units from
// the start of its line, and the column there (counted from the line's
// start, as tab stops are).
struct WrapRow {
  std::uint64_t byte = 0;
  std::uint64_t unit = 0;
  std::uint64_t column = 0;
  friend bool operator==(const WrapRow&, const WrapRow&) = default;
};

// The soft-wrap rows of one line from `from`, a row start of that line as
// the wrap of the whole line places it ({} for the line's start): every
// later row start goes to `onRow`, in order, until it answers false or the
// line ends. The rows are those `wrapTextBreaks` gives, so a line edited
// after `from` needs walking only from there. Returns how far the walk read
// (the text's end, or a little past the row at which `onRow` stopped it)
// and the column there.
WrapRow wrapTextRows(std::string_view text, std::uint32_t columns, std::uint32_t tabWidth,
                     WrapRow from, const std::function<bool(const WrapRow&)>& onRow);

}  // namespace tarvel::api
