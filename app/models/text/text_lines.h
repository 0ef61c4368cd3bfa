// The lines of a text document as an immutable, shared value: UTF-8 lines
// without their break characters, one line ending per line, and each line's
// length in UTF-16 code units. A `TextBuffer` edits a document through this
// storage and hands out copies of it as snapshots: taking one costs a
// reference count whatever the document's size, and it never changes, so
// background work (find, count, save) can read it on any thread while the
// buffer goes on being edited.
//
// Copy: cheap (shares the storage). Thread-safety: any number of threads may
// read one value and its copies at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/text/internal/line_chunks.h"
#include "engine-interface/api/records.h"

namespace tarvel::models {

class TextBuffer;

class TextLines {
 public:
  // No lines at all.
  TextLines();
  // The given lines, each repaired to well-formed UTF-8; endings `none`
  // where `eols` is shorter. Lines must not hold CR or LF.
  explicit TextLines(std::span<const std::string> lines, std::span<const api::Eol> eols = {});

  std::int64_t count() const noexcept { return tree_->lineCount(); }
  bool empty() const noexcept { return count() == 0; }

  // Lines must be valid (0 to count - 1). Each lookup is a binary search over
  // the chunks; use a Cursor to walk many lines.
  std::string_view line(std::int64_t i) const noexcept;
  api::Eol eol(std::int64_t i) const noexcept;
  std::int64_t utf16Length(std::int64_t i) const noexcept;

  // The lines joined by single LF bytes, none after the last; and the endings
  // as one byte each (0 none, 1 LF, 2 CRLF, 3 CR). The form in which a
  // document is saved and handed to the engine.
  std::string joinedUTF8() const;
  std::vector<std::uint8_t> eolBytes() const;

  // Whether two values share their storage (a snapshot and its source do
  // until the source is edited).
  bool sharesStorageWith(const TextLines& other) const noexcept { return tree_ == other.tree_; }

  // Line access that remembers the chunk it is in, so that walking lines in
  // either direction costs no search per line.
  class Cursor {
   public:
    explicit Cursor(const TextLines& lines) noexcept : tree_(lines.tree_.get()) {}
    std::string_view line(std::int64_t i) noexcept {
      seek(i);
      return chunk_->line(static_cast<std::size_t>(i - first_));
    }
    std::int64_t utf16Length(std::int64_t i) noexcept {
      seek(i);
      return chunk_->utf16[static_cast<std::size_t>(i - first_)];
    }
    api::Eol eol(std::int64_t i) noexcept {
      seek(i);
      return chunk_->eols[static_cast<std::size_t>(i - first_)];
    }

   private:
    void seek(std::int64_t i) noexcept {
      if (chunk_ != nullptr && i >= first_ && i < end_) return;
      const std::size_t c = tree_->chunkOf(i);
      chunk_ = tree_->chunks[c].get();
      first_ = tree_->starts[c];
      end_ = tree_->starts[c + 1];
    }
    const internal::LineTree* tree_;
    const internal::LineChunk* chunk_ = nullptr;
    std::int64_t first_ = 0;
    std::int64_t end_ = 0;
  };

 private:
  friend class TextBuffer;
  explicit TextLines(std::shared_ptr<const internal::LineTree> tree) : tree_(std::move(tree)) {}
  std::shared_ptr<const internal::LineTree> tree_;
};

}  // namespace tarvel::models
