// The engine object behind one two-way text comparison: two editable sides
// (lines, line endings, syntax language, cached highlights) and the questions
// a comparison window asks about them.
//
// Shared through std::shared_ptr; every call takes a holder of its own, so a
// call that is running keeps the session alive. Any method may be called from
// any thread, also at the same time. Locks: per side one highlight gate and
// one side lock; a gate is always taken before a side lock, the left side
// lock before the right, and no lock is held during long work (reading,
// diffing, highlighting, wrap counting run on copies of the sides). A copy
// of a side shares the line texts, so it costs no text.
//
// Errors are values; an unexpected fault ends the call with InternalFailure
// and leaves the session usable with every side consistent (as many line
// endings as lines).
#pragma once

#include <cstdint>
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

class HtmlReport;

namespace internal {
struct TextSessionProbe;
class LineStore;
}

class TextSession : public std::enable_shared_from_this<TextSession> {
 public:
  // Both sides hold one empty line without a line ending, no language.
  static std::shared_ptr<TextSession> create();
  ~TextSession();
  TextSession(const TextSession&) = delete;
  TextSession& operator=(const TextSession&) = delete;

  // Reads and decodes the file into the side (also clearing its language and
  // highlights). Loader errors (Io, TooLarge, UnknownEncoding) leave the side
  // as it was.
  Result<LoadedText> load(Side side, const std::string& path,
                          const std::optional<std::string>& forcedEncoding);

  // The line diff of the two sides under `rules` (InvalidRegex for a pattern
  // that does not compile). The sides are copied one after the other; edits
  // made later do not affect the result. With `ignoreComments` the comment
  // masks come from the sides' highlights (when a side cannot be
  // highlighted, both sides' comments are compared as text, so the result
  // is the one without the rule); `cancel` stops their highlighting,
  // and the diff then ends with Cancelled.
  Result<DiffResult> diff(const TextRules& rules, std::shared_ptr<CancelToken> cancel = nullptr);

  // Replaces `remove` lines at `start` by `lines`, with one line-ending code
  // per line in `eols`. Checked in this order: Mismatch when the counts
  // differ; InvalidArgument "bad line-ending byte" for a code above 3;
  // InvalidArgument "replace_lines S..E out of bounds (N lines)" when the
  // range leaves the side. Raises the side's version, also for an empty edit.
  Result<void> replaceLines(Side side, std::uint32_t start, std::uint32_t remove,
                            std::span<const std::string> lines, std::span<const std::uint8_t> eols);

  // Bytes that lines handed to the session may point into, and what keeps
  // them alive; they must never change while `keep` is held.
  struct SharedBytes {
    std::shared_ptr<const void> keep;
    std::string_view bytes;
  };

  // As above, with the lines as views: a line lying inside one of `shared`
  // is kept by sharing that buffer instead of being copied (a key typed in a
  // line of megabytes copies none of it); any other line is copied.
  Result<void> replaceLines(Side side, std::uint32_t start, std::uint32_t remove,
                            std::span<const std::string_view> lines,
                            std::span<const std::uint8_t> eols,
                            std::span<const SharedBytes> shared);

  // A replacement of one side's lines built aside, to be swapped in later:
  // the new lines of a large edit are copied on the thread that prepares it,
  // and taking them in costs the side's lock only for a moment.
  class PreparedLines {
   public:
    PreparedLines();
    ~PreparedLines();
    PreparedLines(PreparedLines&&) noexcept;
    PreparedLines& operator=(PreparedLines&&) noexcept;

   private:
    friend class TextSession;
    std::size_t side_ = 0;
    std::uint32_t start_ = 0;
    std::uint32_t remove_ = 0;
    // The lines it was built from, and the lines it makes of them.
    std::shared_ptr<const internal::LineStore> base_;
    std::shared_ptr<const internal::LineStore> lines_;
    std::vector<std::uint8_t> eols_;
  };

  // What `replaceLines` with shared bytes would make of the side as it is
  // now, with the same checks and errors, leaving the side unchanged.
  Result<PreparedLines> prepareLines(Side side, std::uint32_t start, std::uint32_t remove,
                                     std::span<const std::string_view> lines,
                                     std::span<const std::uint8_t> eols,
                                     std::span<const SharedBytes> shared);

  // Takes a prepared replacement in and raises the side's version, when the
  // side still holds the lines it was prepared from: true. False, with
  // nothing changed, when the side was loaded, edited or exchanged since.
  // Endings set since are kept (they do not change the lines).
  Result<bool> commitLines(PreparedLines prepared);

  // Sets one line's ending: InvalidArgument "bad line-ending byte" for a code
  // above 3, "set_eol line L out of bounds (N lines)" for a line past the end.
  // Keeps the version and the cached highlights.
  Result<void> setEol(Side side, std::uint32_t line, std::uint8_t eol);

  // Sets the language by identifier; none, or an unknown identifier, clears
  // it. Changing the language drops the cached highlights.
  void setSyntax(Side side, const std::optional<std::string>& language);

  // The side's highlights, tagged with the edit version they describe; none
  // without a language, when the language cannot be highlighted, when the
  // text is over the size limit or its highlighting grows out of proportion
  // to its size, or once `cancel` is set (noticed within milliseconds). The
  // answer, highlights or none, is cached per side while its text and
  // language stay the same; a cancelled run is not.
  std::optional<SyntaxHighlights> highlight(Side side,
                                            std::shared_ptr<CancelToken> cancel = nullptr);

  // The side's text was written to its file as it stands: its lines no
  // longer stand for bytes that decoding replaced (lines of a lossy load
  // compare by those bytes too), and compare by their text alone.
  void textWritten(Side side);

  // Exchanges the two sides whole (lines, endings, versions, languages and
  // caches).
  void swapSides();

  // Soft-wrap break offsets (UTF-16 units) of one line; empty past the end.
  std::vector<std::uint32_t> wrapBreaks(Side side, std::uint32_t line, std::uint32_t columns,
                                        std::uint32_t tabWidth);

  // The lines of [start, start + count) (clipped to the side) that wrap to
  // two or more rows: 8 bytes each, u32 line, u32 row count, little-endian,
  // ascending. Lines not listed take one row.
  Bytes wrapCounts(Side side, std::uint32_t start, std::uint32_t count, std::uint32_t columns,
                   std::uint32_t tabWidth);

  // Prepares an HTML report of both sides as they are now (the left side
  // read first, each under its own lock; the lines are shared, not copied).
  // The rules are compiled only when the report is written.
  std::shared_ptr<HtmlReport> htmlReport(const TextRules& rules, const HtmlOptions& options);

 private:
  friend struct internal::TextSessionProbe;  // tests look at the cache
  TextSession();

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvel::api
