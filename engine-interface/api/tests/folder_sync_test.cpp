/*
 * Checks three parts of the folder sync API: turning an engine message into an issue kind with an
 * optional detail, matching paths against wildcard patterns, and moving items to the trash through
 * an adapter. The first two are pure functions tested by tables. The trash settings are kept
 * between calls, so their tests share a fixture that clears them. The adapter test hands its
 * settings straight to the constructor and does not go through the stored ones.
 */
#include "engine-interface/api/folder_sync.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine-interface/api/internal/folder_sync.h"
#include "engine-interface/api/tests/test_util.h"

namespace tarvel::api {
namespace {

using internal::wildcard_match;
using tarvel_core::folder::actions::TrashOutcome;

// The text before the first ": " picks the kind and the text after it becomes the detail. The head
// must be a known one in full: "something else: with detail" yields kind other and drops the
// detail as well.
TEST(ActionIssue, HeadsDetailsAndKinds) {
  struct Case {
    std::string message;
    IssueKind kind;
    // An absent detail and an empty one differ: "cannot copy" gives nullopt, while "cannot copy: "
    // gives an empty string because the separator was there.
    std::optional<std::string> detail;
  };
  const Case cases[] = {
      {"cannot copy: Permission denied (os error 13)", IssueKind::copyFailed,
       "Permission denied (os error 13)"},
      {"cannot copy", IssueKind::copyFailed, std::nullopt},
      {"Cannot copy: x", IssueKind::other, std::nullopt},  // letter case counts
      {"cannot copy:x", IssueKind::other, std::nullopt},   // ": " needs the space
      {"something else: with detail", IssueKind::other, std::nullopt},
      {"", IssueKind::other, std::nullopt},
      // Only the first ": " splits.
      {"target already exists: /a: b", IssueKind::targetExists, "/a: b"},
      {"cannot copy: ", IssueKind::copyFailed, ""},
      {"source changed since the preview", IssueKind::sourceChanged, std::nullopt},
      {"source changed during the copy", IssueKind::sourceChanged, std::nullopt},
      {"target changed since the preview", IssueKind::targetChanged, std::nullopt},
      {"depends on a step that did not run", IssueKind::dependencyNotRun, std::nullopt},
      {"the parent folder does not exist", IssueKind::noParent, std::nullopt},
      {"the target is inside the source folder", IssueKind::insideSource, std::nullopt},
      {"the target link points into the source folder", IssueKind::insideSource, std::nullopt},
      {"the target is the source file", IssueKind::insideSource, std::nullopt},
      {"the target link points outside the target folder", IssueKind::outsideTarget, std::nullopt},
      {"the Trash is not available here", IssueKind::trashUnavailable, std::nullopt},
      {"not deleted: busy", IssueKind::notDeleted, "busy"},
      {"cannot replace the target: x", IssueKind::copyFailed, "x"},
      {"cannot create the link: x", IssueKind::copyFailed, "x"},
      {"cannot copy a folder as a file", IssueKind::copyFailed, std::nullopt},
      {"cannot create the folder: x", IssueKind::mkdirFailed, "x"},
      {"cannot move to the Trash: x", IssueKind::trashFailed, "x"},
      {"cannot delete: x", IssueKind::deleteFailed, "x"},
      {"cannot rename: x", IssueKind::renameFailed, "x"},
      {"invalid name: \"a/b\"", IssueKind::renameFailed, "\"a/b\""},
      {"cannot change the time: x", IssueKind::touchFailed, "x"},
      {"cannot read the source: x", IssueKind::readFailed, "x"},
      {"cannot read the target: x", IssueKind::readFailed, "x"},
      {"cannot read the source link: x", IssueKind::readFailed, "x"},
      {"cannot read the source folder: x", IssueKind::readFailed, "x"},
      {"cannot read the folder: x", IssueKind::readFailed, "x"},
      {"cannot resolve the target: x", IssueKind::readFailed, "x"},
      {"cannot resolve the target link: x", IssueKind::readFailed, "x"},
      {"target is read-only", IssueKind::targetReadOnly, std::nullopt},
  };
  for (const Case& k : cases) {
    const ActionIssue issue = actionIssue(7, "dir/file", k.message);
    // Comparing the whole struct also proves that the number, the path and the full message pass
    // through unchanged, even for kind other.
    EXPECT_EQ(issue, (ActionIssue{7, "dir/file", k.message, k.kind, k.detail})) << k.message;
  }
}

// A pattern has to cover the whole text. A star takes any run of bytes, including none and
// including slashes, and a question mark takes exactly one byte. For "a*b*c" on "abxbc" the first
// star can take nothing and the second "xb"; "acb" fails because no c follows the b.
TEST(WildcardMatch, BytewiseWholeText) {
  struct Case {
    std::string pattern;
    std::string text;
    bool matches;
  };
  const Case cases[] = {
      {"*", "", true},
      {"*", "/any/path/at all", true},
      {"", "", true},
      {"", "a", false},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"?", "\xC3\xA9", false},  // one byte, not one character
      {"??", "\xC3\xA9", true},
      {"*.log", "/x/y.log", true},
      {"*.log", "/x/y.log.txt", false},
      {"*.LOG", "/x/y.log", false},
      {"a*b*c", "a-b-c", true},
      {"a*b*c", "abxbc", true},
      {"a*b*c", "acb", false},
      {"*/sub/*", "/r/sub/f", true},
      {"*/sub/*", "/r/subway/f", false},
      {"**x", "yx", true},
      {"*a", "*xa", true},  // a star in the text is an ordinary byte
      {"x*", "x", true},
      {"*?", "", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(wildcard_match(k.pattern, k.text), k.matches)
        << '"' << k.pattern << "\" against \"" << k.text << '"';
  }
}

TEST(WildcardMatch, ManyStarsStayQuick) {
  // A backtracking matcher would take exponential time here.
  const std::string pattern = std::string(40, '*') + "b";
  const std::string text(5000, 'a');
  // No byte of the text is b, so a match has to be ruled out for every way of sharing 5000 bytes
  // among 40 stars. The next check appends a b, which shows that the matcher does not simply give
  // up on long input.
  EXPECT_FALSE(wildcard_match(pattern, text));
  EXPECT_TRUE(wildcard_match(pattern, text + "b"));
}

// The settings are written by free functions and outlive the test that set them. Clearing them in
// TearDown, which also runs after a failed assertion, keeps later tests from seeing a redirected
// or refusing trash.
class TrashSettings : public ::testing::Test {
 protected:
  void TearDown() override {
    setTestTrashDir(std::nullopt);
    setTestTrashUnsupported(std::nullopt);
  }
};

TEST_F(TrashSettings, SetAndClear) {
  // Holds only if nothing earlier in the process left a directory set.
  EXPECT_EQ(internal::trash_overrides().dir, std::nullopt);
  setTestTrashDir("/some/dir");
  setTestTrashUnsupported("*.x");
  EXPECT_EQ(internal::trash_overrides().dir, "/some/dir");
  EXPECT_EQ(internal::trash_overrides().unsupported, "*.x");
  setTestTrashDir("");  // an empty text clears too
  setTestTrashUnsupported(std::nullopt);
  EXPECT_EQ(internal::trash_overrides().dir, std::nullopt);
  EXPECT_EQ(internal::trash_overrides().unsupported, std::nullopt);
}

TEST_F(TrashSettings, AdapterRefusesMatchesAndRedirectsTheRest) {
  testing::TempDir dir;
  const std::string bin = dir.path("bin");
  std::filesystem::create_directories(bin);
  const std::string keep = dir.file("keep.log", "1");
  const std::string move = dir.file("move.txt", "2");

  // The pattern is tested against the full path, and since a star crosses slashes "*.log" covers
  // keep.log in any folder. Here move.txt does not match, so it goes to bin.
  internal::FfiTrasher trasher({bin, "*.log"});
  const TrashOutcome refused = trasher.trash(keep);
  EXPECT_EQ(refused.kind, TrashOutcome::Kind::unsupported);
  EXPECT_EQ(refused.message, "simulated by set_test_trash_unsupported");
  // A refusal has to come before the item is touched, so the file must still be in place.
  EXPECT_TRUE(std::filesystem::exists(keep));

  EXPECT_EQ(trasher.trash(move).kind, TrashOutcome::Kind::trashed);
  EXPECT_FALSE(std::filesystem::exists(move));
  EXPECT_EQ(testing::read_file(bin + "/move.txt"), "2");

  // A path that is not UTF-8 never matches, even the pattern "*".
  const std::string odd = dir.file("odd\xff.log", "3");
  // With "*" each valid UTF-8 path is refused, as plain.log shows below. The byte 0xFF cannot
  // occur in UTF-8, so the odd name skips the pattern and is moved.
  internal::FfiTrasher every({bin, "*"});
  EXPECT_EQ(every.trash(odd).kind, TrashOutcome::Kind::trashed);
  EXPECT_EQ(testing::read_file(bin + "/odd\xff.log"), "3");
  EXPECT_EQ(every.trash(dir.file("plain.log", "4")).kind, TrashOutcome::Kind::unsupported);

  // An item that is gone fails; it is not refused.
  EXPECT_EQ(trasher.trash(dir.path("gone.txt")).kind, TrashOutcome::Kind::failed);
}

}  // namespace
}  // namespace tarvel::api
