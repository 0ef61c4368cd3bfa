#include <cassert>

#include "engine/linediff/src/indent.h"
#include "linediff/postprocess.h"

namespace linediff {
namespace {

// One pass over one side. `hunk.after` is the range on this side,
// `hunk.before` the aligned range on the other side.
class Pass {
 public:
  Pass(std::span<const Token> tokens, std::span<std::uint8_t> flags, std::span<std::uint8_t> other)
      : tokens_(tokens), flags_(flags), other_(other) {}

  void run(IndentHeuristic* heuristic) {
    for (;;) {
      if (!hunk_.next_hunk(other_, flags_)) return;
      std::uint32_t earliest_end = 0;
      bool is_modification = false;
      for (;;) {
        while (slide_up()) {
        }
        earliest_end = hunk_.after.end;
        is_modification = !hunk_.before.empty();
        const std::uint32_t len = hunk_.after.len();
        // Sliding down may swallow the next hunk; then it may slide up further.
        while (slide_down()) {
          is_modification |= !hunk_.before.empty();
        }
        if (len == hunk_.after.len()) break;
      }
      if (hunk_.after.end == earliest_end) continue;
      if (is_modification) {
        // Line the block up with the change on the other side, so the two
        // read as one modification rather than a removal and an insertion.
        while (hunk_.before.empty()) {
          [[maybe_unused]] const bool moved = slide_up();
          assert(moved);
        }
      } else if (heuristic) {
        const std::uint32_t best =
            detail::best_slider_end(tokens_, hunk_.after.start, hunk_.after.end, earliest_end, *heuristic);
        while (hunk_.after.end > best) {
          [[maybe_unused]] const bool moved = slide_up();
          assert(moved);
        }
      }
    }
  }

 private:
  bool slide_up() {
    Range& a = hunk_.after;
    if (a.start == 0 || tokens_[a.start - 1] != tokens_[a.end - 1]) return false;
    flags_[a.start - 1] = 1;
    flags_[a.end - 1] = 0;
    a.end -= 1;
    a.start = Hunk::find_hunk_start(flags_, a.start - 1);
    Range& b = hunk_.before;
    assert(b.start > 0);  // the token above has its unchanged partner above b
    b.end = b.start - 1;
    b.start = Hunk::find_hunk_start(other_, b.end);
    return true;
  }

  bool slide_down() {
    Range& a = hunk_.after;
    if (a.end >= tokens_.size() || tokens_[a.start] != tokens_[a.end]) return false;
    flags_[a.start] = 0;
    flags_[a.end] = 1;
    a.start += 1;
    a.end = Hunk::find_hunk_end(flags_, a.end);
    Range& b = hunk_.before;
    b.start = b.end + 1;
    b.end = Hunk::find_hunk_end(other_, b.start);
    return true;
  }

  std::span<const Token> tokens_;
  std::span<std::uint8_t> flags_;
  std::span<std::uint8_t> other_;
  Hunk hunk_;
};

}  // namespace

void Postprocessor::run(std::span<const Token> tokens, std::span<std::uint8_t> flags,
                        std::span<std::uint8_t> other, IndentHeuristic* heuristic) {
  Pass(tokens, flags, other).run(heuristic);
}

void postprocess(Diff& diff, std::span<const Token> before, std::span<const Token> after,
                 IndentHeuristic* heuristic) {
  Postprocessor::run(after, diff.added, diff.removed, heuristic);
  Postprocessor::run(before, diff.removed, diff.added, heuristic);
}

}  // namespace linediff
