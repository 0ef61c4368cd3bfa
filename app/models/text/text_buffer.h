// The editable text of one side of a comparison, and of each input and the
// output of a merge: lines without their break characters, one line ending
// per line, the file's encoding name and byte-order-mark flag, the ending
// given to newly typed breaks, a version that grows with every edit, and the
// UTF-8 length of the longest line. Text is UTF-8; positions are a 0-based
// line and a column in UTF-16 code units.
//
// Every edit goes through one replacement path, `replace`, which returns the
// `EditRecord` that undoes it. The lines live in shared copy-on-write
// storage (`TextLines`): copying a buffer or taking `lines()` costs a
// reference count, and an edit copies only the chunk of lines it touches.
//
// Copy: an independent value (storage shared until one copy changes).
// Thread-safety: none of its own; a buffer belongs to one thread, and other
// threads read snapshots taken with `lines()`.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/text/text_lines.h"
#include "engine-interface/api/records.h"

namespace tarvel::models {

// The text of an ending: "" for none, "\n", "\r\n", "\r".
std::string_view eolString(api::Eol eol) noexcept;

// A place in a buffer, ordered by line, then column.
struct TextPosition {
  std::int64_t line = 0;    // 0-based
  std::int64_t column = 0;  // UTF-16 code units from the line's start

  friend constexpr auto operator<=>(const TextPosition&, const TextPosition&) = default;
};

// The half-open range [lower, upper) of positions.
struct TextRange {
  TextPosition lower;
  TextPosition upper;

  friend constexpr bool operator==(const TextRange&, const TextRange&) = default;
};

struct WholeContent;

// A piece of text as line segments and the breaks between them: break i
// stands between segment i and segment i + 1, so there is always one segment
// more than breaks. The empty slice is one empty segment.
struct TextSlice {
  std::vector<std::string> segments{std::string()};  // UTF-8, no CR or LF
  std::vector<api::Eol> breaks;

  TextSlice() = default;
  // Taken as they are; the caller keeps one segment more than breaks.
  TextSlice(std::vector<std::string> segments, std::vector<api::Eol> breaks)
      : segments(std::move(segments)), breaks(std::move(breaks)) {}
  // Split at every LF, CR and CR LF pair, each break getting `eol` whatever
  // formed it; text that ends with a break ends with an empty segment.
  // Ill-formed UTF-8 becomes U+FFFD. (A named function rather than a
  // constructor: braced lists would pick the wrong one of the two.)
  static TextSlice fromText(std::string_view text, api::Eol eol);

  // A text split at its breaks that is to become a whole document: its
  // final break, when it ends with one, is not an empty last line but the
  // last line's ending. The one rule for a side replaced by the clipboard
  // and for the saved form of a merge output; `WholeContent::text` is its
  // inverse.
  static WholeContent whole(TextSlice split);
  // A string that is to become a whole buffer, split with `eol` for every
  // break and taken by `whole`.
  static WholeContent wholeContent(std::string_view text, api::Eol eol);

  // The segments joined, each break written as its ending's text.
  std::string text() const;
  bool isEmpty() const noexcept { return segments.size() == 1 && segments[0].empty(); }

  friend bool operator==(const TextSlice&, const TextSlice&) = default;
};

struct WholeContent {
  TextSlice slice;
  api::Eol finalEol = api::Eol::none;
  // The segments joined with their breaks, then the final ending: the text
  // that `TextSlice::whole` takes back to this content.
  std::string text() const;
  friend bool operator==(const WholeContent&, const WholeContent&) = default;
};

// What one replacement did: `range` is where the inserted text now lies,
// `removed` the text it replaced. Replacing `range` with `removed` undoes the
// edit and returns the record that redoes it.
struct EditRecord {
  TextRange range;
  TextSlice removed;

  friend bool operator==(const EditRecord&, const EditRecord&) = default;
};

// A loaded text whose line and ending counts differed. The buffer keeps every
// line (a save must not lose any) and reports the counts here.
struct EolCountMismatch {
  std::int64_t lines = 0;
  std::int64_t endings = 0;

  friend constexpr bool operator==(const EolCountMismatch&, const EolCountMismatch&) = default;
};

class TextBuffer {
 public:
  // One empty line without an ending.
  TextBuffer();
  // `lines` and `eols` of equal length; no lines at all gives one empty line
  // ending `none`. Lines must not hold CR or LF; ill-formed UTF-8 becomes
  // U+FFFD.
  TextBuffer(const std::vector<std::string>& lines, const std::vector<api::Eol>& eols,
             std::string encoding, bool hasBom);
  // From the engine's loaded text: split at LF bytes, one ending byte per
  // line (codes above 3 read as none). When the counts differ every line is
  // kept: missing endings are the default ending, and none for the last
  // line; endings beyond the lines are dropped; `eolCountMismatch` says so.
  explicit TextBuffer(const api::LoadedText& loaded);

  // Copies share the lines until either is edited.
  TextBuffer(const TextBuffer& other);
  TextBuffer& operator=(const TextBuffer& other);
  TextBuffer(TextBuffer&&) noexcept = default;
  TextBuffer& operator=(TextBuffer&&) noexcept = default;

  std::int64_t lineCount() const noexcept { return tree_->lineCount(); }
  // The lines a comparison counts, as the engine splits the saved bytes:
  // every line but a last one that is empty and has no ending, which is
  // only the caret's place after a final break (or in an empty text).
  std::int64_t countedLineCount() const noexcept;
  // Line must be valid.
  std::string_view line(std::int64_t line) const noexcept;
  api::Eol eol(std::int64_t line) const noexcept;
  // UTF-16 length of a valid line.
  std::int64_t lengthOfLine(std::int64_t line) const noexcept;
  // What holds a valid line's bytes: kept by another holder, the view
  // `line()` gave stays valid whatever the buffer does afterwards (the bytes
  // are never changed in place), so the line can be shared, not copied.
  std::shared_ptr<const void> lineOwner(std::int64_t line) const noexcept;

  const std::string& encoding() const noexcept { return encoding_; }
  void setEncoding(std::string encoding) { encoding_ = std::move(encoding); }
  bool hasBom() const noexcept { return hasBom_; }
  void setHasBom(bool hasBom) noexcept { hasBom_ = hasBom; }
  // The ending of typed and pasted breaks; never none as computed here.
  api::Eol defaultEol() const noexcept { return defaultEol_; }
  void setDefaultEol(api::Eol eol) noexcept { defaultEol_ = eol; }
  // 0 for a new buffer; grows with every replacement and ending change.
  std::int64_t version() const noexcept { return version_; }
  // UTF-8 byte length of the longest line: exact unless stale, then an
  // upper bound (an edit removed a line that may have been the longest).
  std::int64_t maxLineUTF8() const noexcept { return maxLineUTF8_; }
  bool maxLineIsStale() const noexcept { return maxLineIsStale_; }
  void refreshMaxLineIfStale();
  const std::optional<EolCountMismatch>& eolCountMismatch() const noexcept { return mismatch_; }

  // A snapshot of the lines for work elsewhere: O(1), never changes.
  TextLines lines() const {
    treeShared_ = true;
    return TextLines(tree_);
  }

  // Reads lines in turn, each found from the last one's chunk: for a walk
  // over many lines while the buffer does not change (a snapshot would make
  // the next edit copy the list of chunks).
  TextLines::Cursor cursor() const noexcept { return TextLines::Cursor(peek()); }

  // Lines joined by single LF bytes (none after the last, whatever its
  // ending) and one ending byte per line: the saved form.
  std::string joinedUTF8() const { return peek().joinedUTF8(); }
  std::vector<std::uint8_t> eolBytes() const { return peek().eolBytes(); }

  // After the last character.
  TextPosition endPosition() const noexcept;
  // The line into 0 to the last line, then the column into 0 to its length.
  TextPosition clamp(TextPosition position) const noexcept;

  // The text of an ordered range of valid lines (columns past a line's end
  // read as its end); a reversed range gives the empty slice.
  TextSlice slice(TextRange range) const;
  std::string text(TextRange range) const { return slice(range).text(); }
  // What a copy of an ordered range puts on the clipboard: `text`, and when
  // the range is the whole buffer (and not empty), the last line's ending
  // after it, so that the text pasted over a whole side brings the same
  // ending back. Short of the start, the range leaves that ending to its
  // last line, as removing it does.
  std::string copiedText(TextRange range) const;
  // Whether the lines a range meets hold `bytes` UTF-8 bytes or more,
  // endings counted: what copying it costs, known from the lengths of at
  // most `bytes` lines.
  bool spansAtLeast(TextRange range, std::int64_t bytes) const noexcept;

  // Replaces a range with a slice; see the source for the steps. Each end is
  // clamped, and a column inside a surrogate pair moves to that character's
  // start. Segments holding CR or LF are split there (with the default
  // ending), and ill-formed UTF-8 becomes U+FFFD, so the lines always stay
  // break-free, well-formed text.
  EditRecord replace(TextRange range, const TextSlice& slice);
  // The text split with the default ending for every break.
  EditRecord replace(TextRange range, std::string_view text);

  // Takes in the lines of `edited`, a copy of this buffer made at
  // `baseVersion` that one `replace` then changed on another thread, when
  // this buffer is still at that version: an edit of a whole side prepared
  // elsewhere costs here no more than a swap. False, and nothing changes,
  // otherwise. The encoding, byte-order mark, default ending and count
  // mismatch stay this buffer's.
  bool adoptEdit(TextBuffer&& edited, std::int64_t baseVersion);

  // Sets a valid line's ending and returns the previous one; the version
  // grows also when the ending does not change.
  api::Eol setEol(api::Eol eol, std::int64_t line);
  // Raises the version to `atLeast` when it is lower; returns the growth.
  std::int64_t advanceVersion(std::int64_t atLeast) noexcept;
  // Bytes kept for the next version of a long line (for tests).
  std::size_t keptBytes() const;
  // Bytes read so far to find where columns lie (for tests).
  std::int64_t bytesWalked() const noexcept { return bytesWalked_; }
  // Bytes of lines of megabytes that edits copied so far (for tests).
  std::int64_t bytesCopied() const noexcept { return bytesCopied_; }

 private:
  // The lines for reading inside the buffer, without handing them out.
  TextLines peek() const { return TextLines(tree_); }
  internal::LineTree& mutableTree();
  // Where a clamped column of a valid line lies in its bytes, and the column
  // that place starts (a column inside a surrogate pair moves to the start
  // of its character). Walked from the line's start, its end or a place of
  // the same line and version found before, whichever is nearest: a key
  // typed far into a long line of characters of several bytes reads only
  // around the caret, not the bytes up to it.
  struct Cut {
    std::size_t offset = 0;
    std::int64_t column = 0;
  };
  Cut cut(std::int64_t line, std::string_view text, std::int64_t utf16,
          std::int64_t column) const noexcept;
  void rememberCut(std::int64_t line, Cut at) const noexcept;

  std::shared_ptr<internal::LineTree> tree_;
  // Set once the tree has been handed out (a snapshot or a copy of the
  // buffer); the next edit then works on a copy of the chunk list instead of
  // changing the shared one. Known for certain, unlike a use count read
  // while another thread may be letting go of its snapshot.
  mutable bool treeShared_ = false;
  std::string encoding_;
  bool hasBom_ = false;
  api::Eol defaultEol_ = api::Eol::lf;
  std::int64_t version_ = 0;
  std::int64_t maxLineUTF8_ = 0;
  bool maxLineIsStale_ = false;
  std::optional<EolCountMismatch> mismatch_;
  // Places found in lines of this version (see cut), the oldest replaced.
  struct KnownCut {
    std::int64_t version = -1;
    std::int64_t line = 0;
    Cut at;
  };
  mutable std::array<KnownCut, 4> knownCuts_;
  mutable std::size_t nextKnownCut_ = 0;
  mutable std::int64_t bytesWalked_ = 0;
  std::int64_t bytesCopied_ = 0;
  // The bytes of the last version of a long line being typed into, once
  // nothing holds that version (see SpareBytes); each buffer its own.
  std::shared_ptr<internal::SpareBytes> spare_ = std::make_shared<internal::SpareBytes>();
};

}  // namespace tarvel::models

template <>
struct std::hash<tarvel::models::TextPosition> {
  std::size_t operator()(const tarvel::models::TextPosition& p) const noexcept {
    const std::size_t a = std::hash<std::int64_t>{}(p.line);
    const std::size_t b = std::hash<std::int64_t>{}(p.column);
    return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
  }
};
