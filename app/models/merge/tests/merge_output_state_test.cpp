#include "app/models/merge/merge_output_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>

#include "app/models/merge/merge_output_builder.h"
#include "app/models/merge/tests/merge_printers.h"

namespace tarvel::models {
namespace {

using api::Eol;
using api::MergeRegion;
using api::RegionKind;
using Region = ConflictTracker::Region;
using Res = MergeResolution;
namespace B = MergeOutputBuilder;

// The editable output as a text view keeps it: every replacement registers
// its inverse with the undo manager, and a user edit or a resolution
// command is one undo group (opened before anything changes, as the view's
// undo registration does).
class OutputView {
 public:
  OutputView(std::u16string text, ConflictTracker tracker)
      : undo_(std::make_shared<UndoManager>()),
        text_(std::move(text)),
        state_(std::make_unique<MergeOutputState>(std::move(tracker), undo_)) {}

  UndoManager& undo() { return *undo_; }
  MergeOutputState& state() { return *state_; }
  const std::u16string& text() const { return text_; }
  const ConflictTracker& tracker() const { return state_->tracker(); }
  // Lets the undo manager outlive the state. After this, state() and tracker() would dereference
  // null and must not be called.
  void dropState() { state_.reset(); }

  // The user replaces `range` by `s`; returns the conflicts it resolved.
  std::vector<std::int64_t> type(IndexRange range, std::u16string s) {
    const bool atLineStart =
        range.lower == 0 || text_[static_cast<std::size_t>(range.lower - 1)] == u'\n';
    // The group has to open before the text and the tracker change, because the snapshot
    // registered at that moment must hold the tracker as it was before the edit.
    undo_->beginUndoGrouping();
    replace(range, s);
    // The report names the replaced range in offsets of the old text, together with the new
    // length, although the text has already changed.
    auto resolved = state_->textDidChange(range, static_cast<std::int64_t>(s.size()), atLineStart);
    undo_->endUndoGrouping();
    return resolved;
  }

  // A resolution command on region `index`.
  void take(std::int64_t index, Res resolution, const std::vector<MergeRegion>& regions,
            const MergeSources& sources) {
    // Range, preceded and atEnd describe the text before the replacement; afterwards its size is
    // different and atEnd would come out wrong.
    const IndexRange range = tracker().regions()[static_cast<std::size_t>(index)].range;
    const bool preceded =
        range.lower == 0 || text_[static_cast<std::size_t>(range.lower - 1)] == u'\n';
    const bool atEnd = range.upper == static_cast<std::int64_t>(text_.size());
    const std::u16string s =
        B::text(resolution, regions[static_cast<std::size_t>(index)], sources, preceded, atEnd);
    undo_->beginUndoGrouping();
    replace(range, s);
    // Reported through resolve and not textDidChange, so the region records the chosen resolution.
    // A typed change would mark it as manual.
    state_->resolve(index, static_cast<std::int64_t>(s.size()), resolution);
    undo_->endUndoGrouping();
  }

 private:
  void replace(IndexRange range, const std::u16string& s) {
    const auto lower = static_cast<std::size_t>(range.lower);
    std::u16string old = text_.substr(lower, static_cast<std::size_t>(range.count()));
    text_.replace(lower, static_cast<std::size_t>(range.count()), s);
    // Where the new text lies, and so what the inverse has to replace. Putting L1 and L2 with
    // their breaks over 3 to 6 gives 3 to 9, and the undo puts the old three units back over 3 to
    // 9.
    const IndexRange now{range.lower, range.lower + static_cast<std::int64_t>(s.size())};
    // The handler copies the range and the old text, as the arguments are gone by the time it
    // runs. It also keeps this, so the view must stay at one address while the manager can call
    // it. Run during an undo, the nested replace registers its own inverse, which becomes the
    // redo.
    undo_->registerUndo(this, [this, now, old] {
      // Undo and redo change the text through the same path, and the view
      // reports it; the state must ignore such reports.
      replace(now, old);
      if (state_) {
        EXPECT_TRUE(
            state_->textDidChange(now, static_cast<std::int64_t>(old.size()), false).empty());
      }
    });
  }

  // Members are built in this order, and the state is constructed from the manager, so the manager
  // has to be declared first.
  std::shared_ptr<UndoManager> undo_;
  std::u16string text_;
  std::unique_ptr<MergeOutputState> state_;
};

// "ab\n" | conflict "cd\n" | "ef\n", and an empty unresolved conflict at 9.
ConflictTracker threeRegions() {
  return ConflictTracker({{RegionKind::unchanged, {0, 3}, {}},
                          {RegionKind::conflict, {3, 6}, {}},
                          {RegionKind::unchanged, {6, 9}, {}},
                          {RegionKind::conflict, {9, 9}, {}}});
}

TEST(MergeOutputStateTest, TypingStaysInItsRegionUntilTheCaretMoves) {
  const auto start = [] {
    return std::make_unique<OutputView>(u"ab\ncd\nef\n",
                                        ConflictTracker({{RegionKind::unchanged, {0, 3}, {}},
                                                         {RegionKind::conflict, {3, 3}, {}},
                                                         {RegionKind::unchanged, {3, 9}, {}}}));
  };
  // x goes into the empty conflict; the break and y follow it there, though
  // y is typed at the start of a line, where text would otherwise go to the
  // region beginning there.
  auto view = start();
  // Typing into an unresolved conflict resolves it, so its index is returned once. The edits that
  // follow return nothing because the region is manual by then.
  EXPECT_EQ(view->type({3, 3}, u"x"), std::vector<std::int64_t>{1});
  view->state().selectionDidChange({4, 4});
  EXPECT_EQ(view->type({4, 4}, u"\n"), std::vector<std::int64_t>{});
  EXPECT_EQ(view->type({5, 5}, u"y"), std::vector<std::int64_t>{});
  EXPECT_EQ(view->tracker().regions()[1], (Region{RegionKind::conflict, {3, 6}, Res::manual}));
  // Three units went in before this region, so its range moves from 3 to 9 to 6 to 12 with its
  // length unchanged.
  EXPECT_EQ(view->tracker().regions()[2].range, (IndexRange{6, 12}));
  // The continuation holds the region and the offset just behind the last typed text.
  EXPECT_EQ(view->state().continuation(), (MergeOutputState::Continuation{1, 6}));

  // A click elsewhere and back before y: the target is chosen afresh, and
  // at a line start that is the region beginning there.
  view = start();
  view->type({3, 3}, u"x");
  view->type({4, 4}, u"\n");
  view->state().selectionDidChange({0, 0});
  EXPECT_EQ(view->state().continuation(), std::nullopt);
  // Coming back to the old offset doesn't revive the continuation; once dropped, it is set again
  // only by another edit.
  view->state().selectionDidChange({5, 5});
  view->type({5, 5}, u"y");
  // The conflict keeps x and its break, 3 to 5, and y becomes the first unit of the following
  // region.
  EXPECT_EQ(view->tracker().regions()[1].range, (IndexRange{3, 5}));
  EXPECT_EQ(view->tracker().regions()[2].range, (IndexRange{5, 12}));
  EXPECT_EQ(view->state().continuation(), (MergeOutputState::Continuation{2, 6}));
}

TEST(MergeOutputStateTest, SelectionChangesAndResolveEndTheContinuation) {
  OutputView view(u"ab\ncd\nef\n", threeRegions());
  view.type({1, 1}, u"q");
  ASSERT_EQ(view.state().continuation(), (MergeOutputState::Continuation{0, 2}));
  view.state().selectionDidChange({2, 2});
  EXPECT_TRUE(view.state().continuation()) << "an empty caret at the continuation keeps it";
  // The selection begins exactly at the continuation, so its length alone has to end it.
  view.state().selectionDidChange({2, 3});
  EXPECT_FALSE(view.state().continuation()) << "selecting text there ends it";
  view.type({1, 1}, u"r");
  ASSERT_TRUE(view.state().continuation());
  view.state().endContinuation();
  EXPECT_FALSE(view.state().continuation());
  view.type({1, 1}, u"s");
  // Length 3 is what the conflict already has, so the call can be made directly without the text
  // falling out of step.
  view.state().resolve(1, 3, Res::left);
  EXPECT_FALSE(view.state().continuation());
  // An edit without a target ends it too.
  view.type({1, 1}, u"t");
  ASSERT_TRUE(view.state().continuation());
  // An insertion of length 0 changes nothing, so there is no region for it to go to.
  view.state().textDidChange({4, 4}, 0, false);
  EXPECT_FALSE(view.state().continuation());
}

TEST(MergeOutputStateTest, UndoAndRedoOfAResolution) {
  const MergeSources sources{
      TextBuffer({"ab", "L1", "L2", "ef"}, {Eol::lf, Eol::lf, Eol::lf, Eol::none}, "UTF-8", false),
      TextBuffer({"ab", "cd", "ef"}, {Eol::lf, Eol::lf, Eol::none}, "UTF-8", false),
      TextBuffer({"ab", "R1", "ef"}, {Eol::lf, Eol::lf, Eol::none}, "UTF-8", false),
  };
  const std::vector<MergeRegion> regions{{RegionKind::unchanged, 0, 1, 0, 1, 0, 1},
                                         {RegionKind::conflict, 1, 1, 1, 2, 1, 1},
                                         {RegionKind::unchanged, 2, 1, 3, 1, 2, 1}};
  auto [text, tracker] = B::initial(regions, sources);
  ASSERT_EQ(text, u"ab\ncd\nef");
  OutputView view(text, tracker);
  view.take(1, Res::left, regions, sources);
  EXPECT_EQ(view.text(), u"ab\nL1\nL2\nef");
  const ConflictTracker resolved = view.tracker();
  // L1 and L2 with their breaks take 6 units from offset 3. The last region keeps its two units
  // and moves behind them.
  EXPECT_EQ(resolved.regions()[1], (Region{RegionKind::conflict, {3, 9}, Res::left}));
  EXPECT_EQ(resolved.regions()[2].range, (IndexRange{9, 11}));

  ASSERT_TRUE(view.undo().undo());
  EXPECT_EQ(view.text(), u"ab\ncd\nef");
  // The whole tracker is compared, so the resolution has to be cleared again as well as the ranges
  // put back.
  EXPECT_EQ(view.tracker(), tracker);
  ASSERT_TRUE(view.undo().redo());
  EXPECT_EQ(view.text(), u"ab\nL1\nL2\nef");
  EXPECT_EQ(view.tracker(), resolved);
}

TEST(MergeOutputStateTest, TwoEditsUndoneAndRedoneOneAtATime) {
  OutputView view(u"ab\ncd\nef\n", threeRegions());
  const ConflictTracker t0 = view.tracker();
  // XYZ replaces the d, which stretches the conflict to 3 to 8 and moves the last lines to 8 to
  // 11.
  EXPECT_EQ(view.type({4, 5}, u"XYZ"), std::vector<std::int64_t>{1});
  const ConflictTracker t1 = view.tracker();
  // Offset 9 now lies between e and f, so the second edit falls in another region than the first
  // and the two snapshots differ in different places.
  view.type({9, 9}, u"w");
  const ConflictTracker t2 = view.tracker();
  EXPECT_NE(t1, t2);
  // Only the newest snapshot holds a full copy; the older was reduced to a
  // patch, which must still bring back t0 exactly.
  ASSERT_TRUE(view.undo().undo());
  EXPECT_EQ(view.tracker(), t1);
  ASSERT_TRUE(view.undo().undo());
  EXPECT_EQ(view.tracker(), t0);
  EXPECT_EQ(view.text(), u"ab\ncd\nef\n");
  ASSERT_TRUE(view.undo().redo());
  EXPECT_EQ(view.tracker(), t1);
  ASSERT_TRUE(view.undo().redo());
  EXPECT_EQ(view.tracker(), t2);
  EXPECT_FALSE(view.state().continuation()) << "restores end the continuation";
}

TEST(MergeOutputStateTest, OneSnapshotPerTopLevelGroup) {
  OutputView view(u"ab\ncd\nef\n", threeRegions());
  UndoManager& undo = view.undo();
  undo.beginUndoGrouping();
  // The snapshot is registered as the group opens, before there is an edit.
  EXPECT_EQ(undo.undoActionCount(&view.state()), 1u);
  undo.beginUndoGrouping();
  EXPECT_EQ(undo.groupingLevel(), 2);
  EXPECT_EQ(undo.undoActionCount(&view.state()), 1u) << "a nested group takes none";
  // This opens a third level inside the other two and must not add a snapshot either.
  view.type({0, 0}, u"n");
  undo.endUndoGrouping();
  undo.endUndoGrouping();
  EXPECT_EQ(undo.undoActionCount(&view.state()), 1u);
  // One undo takes back the outer group with everything nested in it, so a single snapshot is
  // enough.
  ASSERT_TRUE(undo.undo());
  EXPECT_EQ(view.tracker(), threeRegions());
}

TEST(MergeOutputStateTest, ReconcilePassesTheLengthOn) {
  OutputView view(u"ab\ncd\nef\n", threeRegions());
  // The tracker already covers 9 units, so nothing is corrected. With 5 it is cut to the new
  // length and the call reports the change; the view's text plays no part.
  EXPECT_FALSE(view.state().reconcile(9));
  EXPECT_TRUE(view.state().reconcile(5));
  EXPECT_EQ(view.tracker().length(), 5);
}

TEST(MergeOutputStateTest, UndoAfterTheStateWentAway) {
  OutputView view(u"ab\ncd\nef\n", threeRegions());
  view.type({0, 0}, u"n");
  view.dropState();
  // The text handlers belong to the view and still work. The snapshot action that the state left
  // in the manager must not touch the destroyed state.
  ASSERT_TRUE(view.undo().undo());
  EXPECT_EQ(view.text(), u"ab\ncd\nef\n");
  // Opening a group is when a state takes its snapshot, so this has to pass quietly once the state
  // is gone.
  view.undo().beginUndoGrouping();
  view.undo().endUndoGrouping();
}

TEST(MergeOutputStateDeathTest, UseFromAnotherThreadStops) {
  // This style runs the test binary anew for the death check, which suits a statement that starts
  // a thread; a bare fork may go wrong if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The state belongs to the thread that created it, here the child's main thread, so the call
  // from the second one must end the process with this message.
  EXPECT_DEATH(
      {
        auto undo = std::make_shared<UndoManager>();
        MergeOutputState state(threeRegions(), undo);
        std::thread([&] { state.textDidChange({0, 0}, 1, true); }).join();
      },
      "off its owning thread");
}

// Random takes, typed edits, undo and redo over a merge of random inputs:
// every undo and redo brings back the text and the tracker of that point
// in the history, step by step.
TEST(MergeOutputStateTest, RandomHistoryUndoesAndRedoesStepByStep) {
  std::mt19937 rng(99);
  const auto pick = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  };
  const Res kTakes[] = {Res::left, Res::right, Res::leftThenRight, Res::rightThenLeft, Res::base};
  for (int trial = 0; trial < 60; ++trial) {
    // Hand-laid regions over short inputs: some conflicts, some not.
    std::vector<MergeRegion> regions;
    std::vector<std::string> left, base, right;
    // Appends n lines named by tag and index, such as l0 and l1, and returns the index of the
    // first as the region's start. Within a column no two lines are equal, so text taken from a
    // wrong line shows up.
    const auto add = [](std::vector<std::string>& lines, std::int64_t n, char tag) {
      const auto start = static_cast<std::uint32_t>(lines.size());
      for (std::int64_t i = 0; i < n; ++i)
        lines.push_back(std::string(1, tag) + std::to_string(lines.size()));
      return start;
    };
    for (std::int64_t r = pick(1, 6); r > 0; --r) {
      MergeRegion m;
      m.kind = pick(0, 2) == 0 ? RegionKind::unchanged : RegionKind::conflict;
      // An unchanged region needs equal lengths in the three columns. A conflict draws each length
      // on its own and may be empty in some columns or in all of them.
      const std::int64_t same = pick(1, 2);
      const std::int64_t ln = m.kind == RegionKind::unchanged ? same : pick(0, 2);
      const std::int64_t bn = m.kind == RegionKind::unchanged ? same : pick(0, 2);
      const std::int64_t rn = m.kind == RegionKind::unchanged ? same : pick(0, 2);
      m.leftStart = add(left, ln, 'l');
      m.baseStart = add(base, bn, 'b');
      m.rightStart = add(right, rn, 'r');
      m.leftLen = static_cast<std::uint32_t>(ln);
      m.baseLen = static_cast<std::uint32_t>(bn);
      m.rightLen = static_cast<std::uint32_t>(rn);
      regions.push_back(m);
    }
    const auto doc = [&](std::vector<std::string> lines) {
      // A document has at least one line, so a column that got none receives an empty line that no
      // region covers.
      if (lines.empty()) lines.emplace_back();
      std::vector<Eol> eols(lines.size(), Eol::crLf);
      if (pick(0, 1) == 0) eols.back() = Eol::none;
      return TextBuffer(lines, eols, "UTF-8", false);
    };
    const MergeSources sources{doc(left), doc(base), doc(right)};
    auto [text, tracker] = B::initial(regions, sources);
    OutputView view(text, tracker);

    struct Point {
      std::u16string text;
      ConflictTracker tracker;
    };
    // The recorded states form a line of points, with at marking the current one. Undo and redo
    // move the mark and leave the points alone.
    std::vector<Point> history{{view.text(), view.tracker()}};
    std::size_t at = 0;
    const auto conflicts = view.tracker().conflictIndices();
    for (int step = 0; step < 40; ++step) {
      const auto op = pick(0, 9);
      // Ops 0 and 1 undo and 2 redoes. Where that isn't possible they fall through to a take, or
      // to typing if there are no conflicts.
      if (op <= 1 && at > 0) {
        ASSERT_TRUE(view.undo().undo());
        --at;
      } else if (op == 2 && at + 1 < history.size()) {
        ASSERT_TRUE(view.undo().redo());
        ++at;
      } else if (op <= 5 && !conflicts.empty()) {
        const auto i = conflicts[static_cast<std::size_t>(
            pick(0, static_cast<std::int64_t>(conflicts.size()) - 1))];
        view.take(i, kTakes[pick(0, 4)], regions, sources);
        // A new edit discards what could be redone. At point 2 of 5 the mark becomes 3, the resize
        // keeps points 0 to 2, and the push stores the new state at index 3.
        history.resize(++at);
        history.push_back({view.text(), view.tracker()});
      } else {
        const auto length = static_cast<std::int64_t>(view.text().size());
        const std::int64_t a = pick(0, length);
        const std::int64_t b = pick(0, 1) == 0 ? a : pick(a, length);
        static const std::u16string kTyped[] = {u"", u"x", u"\n", u"yz\n", u"\n\n"};
        // Entry 0 is the empty string. It serves as a deletion when a range is selected and is
        // left out for a bare caret, where it would change nothing.
        const std::u16string& s = kTyped[pick(a == b ? 1 : 0, 4)];
        // In one edit of three the caret is reported first, which drops a continuation at another
        // offset. The others arrive with the old continuation still set.
        if (pick(0, 2) == 0) view.state().selectionDidChange({a, a});
        view.type({a, b}, s);
        history.resize(++at);
        history.push_back({view.text(), view.tracker()});
      }
      ASSERT_EQ(view.text(), history[at].text) << "trial " << trial << " step " << step;
      ASSERT_EQ(view.tracker(), history[at].tracker) << "trial " << trial << " step " << step;
      // Checked at each step because the next one reads ranges from the tracker and uses them as
      // offsets into the text.
      ASSERT_EQ(view.tracker().length(), static_cast<std::int64_t>(view.text().size()));
    }
    // Undo everything, then redo everything.
    while (at > 0) {
      ASSERT_TRUE(view.undo().undo());
      --at;
      ASSERT_EQ(view.text(), history[at].text);
      ASSERT_EQ(view.tracker(), history[at].tracker);
    }
    // At point 0 the manager must be empty too; a left-over group would mean that some edit had
    // made more than one undo step.
    EXPECT_FALSE(view.undo().canUndo());
    // Redoing runs the snapshots forwards again, so each must have stored the later tracker while
    // it was being undone.
    while (at + 1 < history.size()) {
      ASSERT_TRUE(view.undo().redo());
      ++at;
      ASSERT_EQ(view.text(), history[at].text);
      ASSERT_EQ(view.tracker(), history[at].tracker);
    }
  }
}

}  // namespace
}  // namespace tarvel::models
