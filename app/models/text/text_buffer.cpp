#include "app/models/text/text_buffer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "app/models/text/utf16.h"

namespace tarvel::models {

namespace {

using api::Eol;

// The most frequent ending other than none; LF when there is none. On a tie
// the earlier of LF, CRLF, CR wins.
template <class EolAt>
Eol defaultEolOf(std::int64_t count, EolAt eolAt) {
  std::array<std::int64_t, 4> counts{};
  for (std::int64_t i = 0; i < count; ++i) ++counts[static_cast<std::size_t>(eolAt(i))];
  Eol best = Eol::lf;
  std::int64_t bestCount = 0;
  for (const Eol kind : {Eol::lf, Eol::crLf, Eol::cr}) {
    if (counts[static_cast<std::size_t>(kind)] > bestCount) {
      best = kind;
      bestCount = counts[static_cast<std::size_t>(kind)];
    }
  }
  return best;
}

// Builds the chunks of a new buffer, repairing ill-formed lines.
class Loader {
 public:
  explicit Loader(std::shared_ptr<internal::SpareBytes> spare)
      : builder_(internal::kChunkLines, internal::kChunkBytes, std::move(spare)) {}
  void add(std::string_view piece, Eol eol) {
    if (const auto utf16 = validUTF16Length(piece)) {
      builder_.add(piece, *utf16, eol);
      maxLine_ = std::max(maxLine_, static_cast<std::int64_t>(piece.size()));
    } else {
      const std::string repaired = repairedUTF8(piece);
      builder_.add(repaired, utf16Count(repaired), eol);
      maxLine_ = std::max(maxLine_, static_cast<std::int64_t>(repaired.size()));
    }
  }
  std::shared_ptr<internal::LineTree> finish() { return internal::makeTree(builder_.finish()); }
  std::int64_t maxLine() const noexcept { return maxLine_; }

 private:
  internal::ChunkBuilder builder_;
  std::int64_t maxLine_ = 0;
};

bool hasBreakBytes(std::string_view s) noexcept {
  return std::memchr(s.data(), '\n', s.size()) != nullptr ||
         std::memchr(s.data(), '\r', s.size()) != nullptr;
}

// A slice the buffer can take as it is: one segment more than breaks, every
// segment well-formed and free of breaks.
bool isClean(const TextSlice& slice) noexcept {
  if (slice.segments.size() != slice.breaks.size() + 1) return false;
  for (const std::string& segment : slice.segments)
    if (hasBreakBytes(segment) || !isValidUTF8(segment)) return false;
  return true;
}

// The slice made clean: segments split at their own breaks (which get
// `eol`), ill-formed bytes repaired, breaks missing between segments taken
// as `eol` and breaks beyond the segments dropped.
TextSlice cleaned(const TextSlice& slice, Eol eol) {
  TextSlice out;
  for (std::size_t i = 0; i < slice.segments.size(); ++i) {
    if (i > 0) {
      out.breaks.push_back(i - 1 < slice.breaks.size() ? slice.breaks[i - 1] : eol);
      out.segments.emplace_back();
    }
    TextSlice piece = TextSlice::fromText(slice.segments[i], eol);
    out.segments.back() += piece.segments[0];
    for (std::size_t k = 1; k < piece.segments.size(); ++k) {
      out.breaks.push_back(piece.breaks[k - 1]);
      out.segments.push_back(std::move(piece.segments[k]));
    }
  }
  return out;
}

}  // namespace

std::string_view eolString(Eol eol) noexcept {
  switch (eol) {
    case Eol::lf:
      return "\n";
    case Eol::crLf:
      return "\r\n";
    case Eol::cr:
      return "\r";
    case Eol::none:
      break;
  }
  return "";
}

// ---------------------------------------------------------------------------
// TextSlice

TextSlice TextSlice::fromText(std::string_view text, Eol eol) {
  const bool valid = isValidUTF8(text);
  auto segment = [&](std::string_view piece) {
    return valid ? std::string(piece) : repairedUTF8(piece);
  };
  TextSlice out;
  std::vector<std::string>& segments = out.segments;
  std::vector<Eol>& breaks = out.breaks;
  segments.clear();
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\n' && c != '\r') continue;
    segments.push_back(segment(text.substr(start, i - start)));
    breaks.push_back(eol);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  segments.push_back(segment(text.substr(start)));
  return out;
}

WholeContent TextSlice::whole(TextSlice split) {
  WholeContent out{std::move(split), Eol::none};
  std::vector<std::string>& segments = out.slice.segments;
  std::vector<Eol>& breaks = out.slice.breaks;
  if (segments.size() >= 2 && segments.back().empty() && breaks.size() + 1 == segments.size()) {
    segments.pop_back();
    out.finalEol = breaks.back();
    breaks.pop_back();
  }
  return out;
}

WholeContent TextSlice::wholeContent(std::string_view text, Eol eol) {
  return whole(fromText(text, eol));
}

namespace {

// The segments joined with their breaks, then `final`'s text; written once
// into a string of the right size, as a copy may be of megabytes.
std::string joined(const TextSlice& slice, Eol final) {
  std::size_t size = eolString(final).size();
  for (const std::string& segment : slice.segments) size += segment.size();
  for (const Eol eol : slice.breaks) size += eolString(eol).size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < slice.segments.size(); ++i) {
    out += slice.segments[i];
    if (i < slice.breaks.size()) out += eolString(slice.breaks[i]);
  }
  out += eolString(final);
  return out;
}

}  // namespace

std::string TextSlice::text() const { return joined(*this, Eol::none); }

std::string WholeContent::text() const { return joined(slice, finalEol); }

// ---------------------------------------------------------------------------
// TextBuffer

TextBuffer::TextBuffer() {
  Loader loader(spare_);
  loader.add("", Eol::none);
  tree_ = loader.finish();
}

TextBuffer::TextBuffer(const std::vector<std::string>& lines, const std::vector<Eol>& eols,
                       std::string encoding, bool hasBom)
    : encoding_(std::move(encoding)), hasBom_(hasBom) {
  Loader loader(spare_);
  const auto n = static_cast<std::int64_t>(lines.size());
  const auto m = static_cast<std::int64_t>(eols.size());
  defaultEol_ = defaultEolOf(std::min(n, m), [&](std::int64_t i) {
    return api::eol_from_byte(static_cast<std::uint8_t>(eols[static_cast<std::size_t>(i)]));
  });
  if (n == 0) {
    loader.add("", Eol::none);
  }
  for (std::int64_t i = 0; i < n; ++i) {
    // Unequal lengths are the caller's fault; pad as a load does rather than
    // lose a line.
    const Eol eol = i < m ? api::eol_from_byte(static_cast<std::uint8_t>(eols[static_cast<std::size_t>(i)]))
                    : i == n - 1 ? Eol::none
                                 : defaultEol_;
    loader.add(lines[static_cast<std::size_t>(i)], eol);
  }
  tree_ = loader.finish();
  maxLineUTF8_ = loader.maxLine();
}

TextBuffer::TextBuffer(const api::LoadedText& loaded)
    : encoding_(loaded.encoding), hasBom_(loaded.hasBom) {
  const std::string_view text = loaded.text.view();
  const std::span<const std::uint8_t> endings = loaded.eols.span();
  const auto n = static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  const auto m = static_cast<std::int64_t>(endings.size());
  defaultEol_ = defaultEolOf(std::min(n, m), [&](std::int64_t i) {
    return api::eol_from_byte(endings[static_cast<std::size_t>(i)]);
  });
  if (n != m) mismatch_ = EolCountMismatch{n, m};

  Loader loader(spare_);
  std::size_t start = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const void* hit =
        start < text.size() ? std::memchr(text.data() + start, '\n', text.size() - start) : nullptr;
    const std::size_t end =
        hit == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    // A missing ending is the default one, so that the line is still saved
    // as a line of its own; the last line has none.
    const Eol eol = i < m ? api::eol_from_byte(endings[static_cast<std::size_t>(i)])
                    : i == n - 1 ? Eol::none
                                 : defaultEol_;
    loader.add(text.substr(start, end - start), eol);
    start = end + 1;
  }
  tree_ = loader.finish();
  maxLineUTF8_ = loader.maxLine();
}

std::int64_t TextBuffer::countedLineCount() const noexcept {
  const std::int64_t count = lineCount();
  const std::int64_t last = count - 1;
  return eol(last) == Eol::none && lengthOfLine(last) == 0 ? last : count;
}

std::string_view TextBuffer::line(std::int64_t line) const noexcept {
  const std::size_t c = tree_->chunkOf(line);
  return tree_->chunks[c]->line(static_cast<std::size_t>(line - tree_->starts[c]));
}

Eol TextBuffer::eol(std::int64_t line) const noexcept {
  const std::size_t c = tree_->chunkOf(line);
  return tree_->chunks[c]->eols[static_cast<std::size_t>(line - tree_->starts[c])];
}

std::int64_t TextBuffer::lengthOfLine(std::int64_t line) const noexcept {
  const std::size_t c = tree_->chunkOf(line);
  return tree_->chunks[c]->utf16[static_cast<std::size_t>(line - tree_->starts[c])];
}

std::shared_ptr<const void> TextBuffer::lineOwner(std::int64_t line) const noexcept {
  return tree_->chunks[tree_->chunkOf(line)];
}

void TextBuffer::refreshMaxLineIfStale() {
  if (!maxLineIsStale_) return;
  std::int64_t longest = 0;
  for (const auto& chunk : tree_->chunks)
    for (std::size_t i = 0; i < chunk->size(); ++i)
      longest = std::max(longest, static_cast<std::int64_t>(chunk->ends[i] - chunk->begin(i)));
  maxLineUTF8_ = longest;
  maxLineIsStale_ = false;
}

TextPosition TextBuffer::endPosition() const noexcept {
  const std::int64_t last = lineCount() - 1;
  return {last, lengthOfLine(last)};
}

TextPosition TextBuffer::clamp(TextPosition position) const noexcept {
  const std::int64_t line = std::clamp<std::int64_t>(position.line, 0, lineCount() - 1);
  return {line, std::clamp<std::int64_t>(position.column, 0, lengthOfLine(line))};
}

TextBuffer::Cut TextBuffer::cut(std::int64_t line, std::string_view text, std::int64_t utf16,
                                std::int64_t column) const noexcept {
  column = std::clamp<std::int64_t>(column, 0, utf16);
  // ASCII: as many bytes as units.
  if (static_cast<std::int64_t>(text.size()) == utf16) return {static_cast<std::size_t>(column), column};
  Cut from{0, 0};
  std::int64_t distance = column;
  if (utf16 - column < distance) {
    from = {text.size(), utf16};
    distance = utf16 - column;
  }
  for (const KnownCut& known : knownCuts_) {
    if (known.version == version_ && known.line == line &&
        std::abs(known.at.column - column) < distance) {
      from = known.at;
      distance = std::abs(known.at.column - column);
    }
  }
  // The places a line of megabytes knows on either side of the column.
  const std::vector<UTF8Place>& places = tree_->chunks[tree_->chunkOf(line)]->places;
  const auto after = std::upper_bound(
      places.begin(), places.end(), column,
      [](std::int64_t c, const UTF8Place& p) { return c < p.column; });
  for (const auto it : {after, after - (after != places.begin() ? 1 : 0)}) {
    if (it != places.end() && std::abs(it->column - column) < distance) {
      from = {it->offset, it->column};
      distance = std::abs(it->column - column);
    }
  }
  if (distance == 0) return from;
  const UTF8Place near = skipTowards(text, {from.offset, from.column}, column);
  std::size_t i = near.offset;
  std::int64_t units = near.column;
  const std::size_t n = text.size();
  if (units < column) {
    while (units < column && i < n) {
      const auto b = static_cast<unsigned char>(text[i]);
      const std::int64_t width = b >= 0xF0 ? 2 : 1;
      if (units + width > column) break;  // the column is inside this character
      units += width;
      i = std::min(n, i + (b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4));
    }
  } else {
    // Back a character at a time until at or before the column.
    while (units > column && i > 0) {
      std::size_t j = i - 1;
      while (j > 0 && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) --j;
      units -= static_cast<unsigned char>(text[j]) >= 0xF0 ? 2 : 1;
      i = j;
    }
  }
  const Cut found{i, units};
  bytesWalked_ += static_cast<std::int64_t>(i > from.offset ? i - from.offset : from.offset - i);
  rememberCut(line, found);
  return found;
}

void TextBuffer::rememberCut(std::int64_t line, Cut at) const noexcept {
  knownCuts_[nextKnownCut_] = {version_, line, at};
  nextKnownCut_ = (nextKnownCut_ + 1) % knownCuts_.size();
}

TextSlice TextBuffer::slice(TextRange range) const {
  const TextPosition a = clamp(range.lower);
  const TextPosition b = clamp(range.upper);
  if (!(a < b)) return TextSlice();
  TextLines::Cursor cursor(peek());
  const std::string_view first = cursor.line(a.line);
  const std::size_t from = cut(a.line, first, cursor.utf16Length(a.line), a.column).offset;
  if (a.line == b.line) {
    const std::size_t to = cut(a.line, first, cursor.utf16Length(a.line), b.column).offset;
    return TextSlice(std::vector<std::string>{std::string(first.substr(from, to > from ? to - from : 0))},
                     std::vector<Eol>{});
  }
  TextSlice out;
  out.segments.clear();
  out.segments.emplace_back(first.substr(from));
  out.breaks.push_back(cursor.eol(a.line));
  for (std::int64_t l = a.line + 1; l < b.line; ++l) {
    out.segments.emplace_back(cursor.line(l));
    out.breaks.push_back(cursor.eol(l));
  }
  const std::string_view last = cursor.line(b.line);
  out.segments.emplace_back(last.substr(0, cut(b.line, last, cursor.utf16Length(b.line), b.column).offset));
  return out;
}

std::string TextBuffer::copiedText(TextRange range) const {
  const TextPosition end = endPosition();
  const bool whole = clamp(range.lower) == TextPosition{} && TextPosition{} < clamp(range.upper) &&
                     !(clamp(range.upper) < end);
  return WholeContent{slice(range), whole ? eol(end.line) : Eol::none}.text();
}

bool TextBuffer::spansAtLeast(TextRange range, std::int64_t bytes) const noexcept {
  const TextPosition a = clamp(range.lower);
  const TextPosition b = clamp(range.upper);
  if (bytes <= 0) return true;
  if (b < a) return false;
  if (b.line - a.line >= bytes) return true;
  TextLines::Cursor cursor(peek());
  std::int64_t sum = 0;
  for (std::int64_t l = a.line; l <= b.line; ++l) {
    sum += static_cast<std::int64_t>(cursor.line(l).size() + eolString(cursor.eol(l)).size());
    if (sum >= bytes) return true;
  }
  return false;
}

TextBuffer::TextBuffer(const TextBuffer& other)
    : tree_(other.tree_),
      encoding_(other.encoding_),
      hasBom_(other.hasBom_),
      defaultEol_(other.defaultEol_),
      version_(other.version_),
      maxLineUTF8_(other.maxLineUTF8_),
      maxLineIsStale_(other.maxLineIsStale_),
      mismatch_(other.mismatch_) {
  other.treeShared_ = true;
  treeShared_ = true;
}

TextBuffer& TextBuffer::operator=(const TextBuffer& other) {
  if (this != &other) {
    TextBuffer copy(other);
    *this = std::move(copy);
  }
  return *this;
}

internal::LineTree& TextBuffer::mutableTree() {
  // A snapshot or another buffer may hold the tree: edit a copy of the chunk
  // list (the chunks themselves are never changed in place).
  if (treeShared_) {
    tree_ = std::make_shared<internal::LineTree>(*tree_);
    treeShared_ = false;
  }
  return *tree_;
}

EditRecord TextBuffer::replace(TextRange range, const TextSlice& given) {
  TextSlice repaired;
  const TextSlice* slice = &given;
  if (!isClean(given)) {
    repaired = cleaned(given, defaultEol_);
    slice = &repaired;
  }

  // 1. Clamp each end on its own (and keep characters whole).
  const auto snapped = [this](TextPosition p) {
    p = clamp(p);
    p.column = cut(p.line, line(p.line), lengthOfLine(p.line), p.column).column;
    return p;
  };
  TextPosition a = snapped(range.lower);
  TextPosition b = snapped(range.upper);
  if (b < a) std::swap(a, b);

  // 2. What goes away.
  TextSlice removed = this->slice({a, b});

  // 3. What stays around it. Every measure comes from the lengths the
  // buffer keeps, so a key in a long line reads no more of it than the
  // bytes up to the caret (none for ASCII).
  TextLines::Cursor cursor(peek());
  const std::string_view startLine = cursor.line(a.line);
  const std::string_view endLine = cursor.line(b.line);
  const std::size_t prefixBytes = cut(a.line, startLine, cursor.utf16Length(a.line), a.column).offset;
  const std::string_view prefix = startLine.substr(0, prefixBytes);
  const std::string_view suffix =
      endLine.substr(cut(b.line, endLine, cursor.utf16Length(b.line), b.column).offset);
  const std::int64_t suffixUTF16 = cursor.utf16Length(b.line) - b.column;
  const Eol endEol = cursor.eol(b.line);

  // 4. and 5. The new lines and their endings; the last inserted line keeps
  // the ending the old end line had. A line of megabytes is a stretch of
  // the shared bytes the old lines are in where it can be one without a
  // copy (see LineBytes): Return, its undo, a join of the two halves and
  // keys at either end of the line copy nothing. Other new lines are built
  // once at their full size and handed to the tree; a new line of
  // megabytes shares the longest stretch it takes of an old one rather than
  // copying it (lines pasted into the middle, and their undo).
  const std::size_t k = slice->segments.size();
  // The first and the last new line, when the edit's ends join them to
  // what stays of the old lines.
  std::array<std::string, 2> texts;
  std::vector<std::int64_t> lengths(k);
  for (std::size_t i = 0; i < k; ++i) lengths[i] = utf16Count(slice->segments[i]);
  const std::int64_t endColumn = lengths[k - 1] + (k == 1 ? a.column : 0);
  lengths[0] += a.column;
  lengths[k - 1] += suffixUTF16;
  // A buffer moved from has none.
  if (spare_ == nullptr) spare_ = std::make_shared<internal::SpareBytes>();
  const auto sharedOf = [this](std::int64_t l) {
    const internal::LineChunk& chunk = *tree_->chunks[tree_->chunkOf(l)];
    return std::pair(chunk.shared, chunk.at);
  };
  const auto [headBytes, headAt] = sharedOf(a.line);
  const auto [tailBytes, tailLineAt] = sharedOf(b.line);
  // The places a new line of megabytes knows: the old lines' before the
  // edit and after it (moved with the text), and where the inserted text
  // ends.
  const auto placesAlong = [&](std::size_t i, std::size_t headSize, std::size_t segmentSize) {
    std::vector<UTF8Place> places;
    if (i == 0 && headBytes != nullptr) {
      for (const UTF8Place& p : tree_->chunks[tree_->chunkOf(a.line)]->places) {
        if (p.offset > headSize) break;
        places.push_back(p);
      }
    }
    if (i + 1 == k && !suffix.empty()) {
      const UTF8Place base{headSize + segmentSize,
                           lengths[i] - suffixUTF16};
      if (base.offset > 0 && (places.empty() || places.back().offset < base.offset)) {
        places.push_back(base);
      }
      if (tailBytes != nullptr) {
        const std::size_t tailStart = endLine.size() - suffix.size();
        for (const UTF8Place& p : tree_->chunks[tree_->chunkOf(b.line)]->places) {
          if (p.offset <= tailStart) continue;
          places.push_back({p.offset - tailStart + base.offset, p.column - b.column + base.column});
        }
      }
    }
    return places;
  };
  const std::size_t tailAt = tailLineAt + (endLine.size() - suffix.size());
  // New line i as a stretch of shared bytes, when it is one without copying
  // it; a stretch of a small part of the bytes is copied rather than keep
  // them all.
  const auto share = [&](std::size_t i, std::size_t size)
      -> std::optional<std::pair<std::shared_ptr<internal::LineBytes>, std::size_t>> {
    const std::string_view segment = slice->segments[i];
    const bool head = i == 0 && !prefix.empty();
    const bool tail = i + 1 == k && !suffix.empty();
    const auto worth = [size](const std::shared_ptr<internal::LineBytes>& bytes) {
      return bytes != nullptr && size >= bytes->capacity() / 8;
    };
    if (head && tail) {
      if (segment.empty() && headBytes == tailBytes && worth(headBytes) &&
          headAt + prefix.size() == tailAt) {
        return std::pair(headBytes, headAt);
      }
    } else if (head) {
      if (worth(headBytes) &&
          (segment.empty() || headBytes->writeAfter(headAt + prefix.size(), segment))) {
        return std::pair(headBytes, headAt);
      }
    } else if (tail) {
      if (worth(tailBytes) && (segment.empty() || tailBytes->writeBefore(tailAt, segment))) {
        return std::pair(tailBytes, tailAt - segment.size());
      }
    }
    return std::nullopt;
  };
  std::vector<internal::NewLine> newLines(k);
  bool longLine = false;
  std::int64_t longestNew = 0;
  for (std::size_t i = 0; i < k; ++i) {
    const std::string_view head = i == 0 ? prefix : std::string_view();
    const std::string_view tail = i + 1 == k ? suffix : std::string_view();
    const std::string_view segment = slice->segments[i];
    const std::size_t size = head.size() + segment.size() + tail.size();
    internal::NewLine& out = newLines[i];
    out.utf16 = lengths[i];
    out.eol = i + 1 < k ? slice->breaks[i] : endEol;
    if (size >= internal::SpareBytes::kMinimum) {
      longLine = true;
      if (auto shared = share(i, size)) {
        out.shared = std::move(shared->first);
        out.at = shared->second;
      } else {
        const std::array<internal::LinePiece, 3> pieces{
            internal::LinePiece{head, headBytes.get()}, internal::LinePiece{segment},
            internal::LinePiece{tail, tailBytes.get()}};
        out.shared = internal::LineBytes::make(pieces, spare_);
        out.at = out.shared->start();
        bytesCopied_ += static_cast<std::int64_t>(out.shared->copied());
      }
      out.text = {out.shared->data() + out.at, size};
      out.places = placesAlong(i, head.size(), segment.size());
    } else if (head.empty() && tail.empty()) {
      // A whole line of the slice (every line of a paste but its first and
      // last) is copied once, into its chunk, from where it is.
      out.text = segment;
    } else {
      std::string& text = texts[i == 0 ? 0 : 1];
      text.reserve(size);
      text.append(head);
      text.append(segment);
      text.append(tail);
      out.text = text;
      out.owned = &text;
    }
    longestNew = std::max(longestNew, static_cast<std::int64_t>(size));
  }

  // 6. Only the lines going away and the lines coming in are measured.
  if (!maxLineIsStale_) {
    for (std::int64_t l = a.line; l <= b.line; ++l) {
      if (static_cast<std::int64_t>(cursor.line(l).size()) >= maxLineUTF8_) {
        maxLineIsStale_ = true;
        break;
      }
    }
  }
  maxLineUTF8_ = std::max(maxLineUTF8_, longestNew);

  // 7. Swap the run of lines.
  internal::replaceLines(mutableTree(), a.line, b.line - a.line + 1, newLines, spare_);
  // An edit of other lines: nothing kept is needed for now (nor what the
  // swap let go).
  if (!longLine) spare_->clear();
  ++version_;
  // The next key goes where this one ended: its place in the new line is
  // known without reading the line.
  rememberCut(a.line, {prefix.size(), a.column});
  rememberCut(a.line + static_cast<std::int64_t>(k) - 1,
              {(k == 1 ? prefix.size() : 0) + slice->segments[k - 1].size(), endColumn});

  // 8.
  return EditRecord{{a, {a.line + static_cast<std::int64_t>(k) - 1, endColumn}}, std::move(removed)};
}

bool TextBuffer::adoptEdit(TextBuffer&& edited, std::int64_t baseVersion) {
  if (version_ != baseVersion || edited.version_ <= baseVersion || edited.tree_ == nullptr) {
    return false;
  }
  tree_ = std::move(edited.tree_);
  treeShared_ = edited.treeShared_;
  version_ = edited.version_;
  maxLineUTF8_ = edited.maxLineUTF8_;
  maxLineIsStale_ = edited.maxLineIsStale_;
  knownCuts_ = edited.knownCuts_;
  nextKnownCut_ = edited.nextKnownCut_;
  bytesWalked_ += edited.bytesWalked_;
  bytesCopied_ += edited.bytesCopied_;
  // Its long new lines give their bytes back to the copy's spare bytes.
  spare_ = std::move(edited.spare_);
  return true;
}

EditRecord TextBuffer::replace(TextRange range, std::string_view text) {
  return replace(range, TextSlice::fromText(text, defaultEol_));
}

std::size_t TextBuffer::keptBytes() const {
  if (spare_ == nullptr) return 0;
  const auto kept = spare_->capacities();
  return kept[0] + kept[1];
}

Eol TextBuffer::setEol(Eol eol, std::int64_t line) {
  const Eol previous = this->eol(line);
  if (previous != eol) internal::setEol(mutableTree(), line, eol);
  ++version_;
  return previous;
}

std::int64_t TextBuffer::advanceVersion(std::int64_t atLeast) noexcept {
  if (atLeast <= version_) return 0;
  const std::int64_t grown = atLeast - version_;
  version_ = atLeast;
  return grown;
}

}  // namespace tarvel::models
