// The converted text of a line longer than a layout window, kept by a pane
// for one version of its text, and what is known of its columns.
//
// Converting a line of megabytes to a QString costs a pass over it, and the
// line cache compares a new key's text with the cached one's: a pane that
// converts such a line once per version and hands the same QString to the
// cache every time pays neither on a paint or a caret placement. An edit
// within the line is applied to that QString in place: the cache lets go of
// it first, so nothing shares its data and nothing copies it; the column
// checkpoints before the edit and, for a line without tabs, its cells in all
// carry over to the new version.
//
// Main thread only, like the cache it works with.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

namespace tarvel::views {

class LaidOutLine;
class LineCache;

struct LongLineText {
  QString text;
  // The layout last taken for the text, if any: its counted checkpoints
  // carry over an edit. Let go of whenever the cache's look changes.
  std::shared_ptr<const LaidOutLine> laid;
  // Cells in all of this version, when known; an edit carries them over
  // for a line without tabs only.
  std::optional<std::int64_t> cells;
  bool tabs = true;  // the line may hold a tab
};

// Replaces the units [from, to) of `line.text` by `inserted` in place,
// `cache` letting go of every key that shares the text first (left there,
// the edit would copy megabytes, and the old version would stay cached under
// a key never asked for again). Layouts of the new text taken from `cache`
// start from the checkpoints before the edit and the cells carried over.
// Offsets are clamped into the text.
void editLongLine(LongLineText& line, LineCache& cache, std::int64_t from, std::int64_t to,
                  QStringView inserted);

}  // namespace tarvel::views
