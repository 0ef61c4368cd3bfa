#include "engine/folder/trash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/folder/fingerprint.h"
#include "engine/folder/tests/actions_fixture.h"
#include "engine/folder/tests/mount_fixture.h"

namespace tarvel_core::folder::actions {
namespace {

using ::testing::ElementsAre;
using testing::exists;
using ::testing::HasSubstr;
using testing::read_file;
using testing::TempTree;

// No test of this program may reach the real user's Trash: every one runs
// with XDG_DATA_HOME and HOME inside a temporary folder.
class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<TempTree>();
    home_->dir("home");
    ::setenv("HOME", home_->path("home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", home_->path("home/.local/share").c_str(), 1);
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<TempTree> home_;
};
const auto* const kPrivateHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);

// Points the home trash into `t` for one test.
struct DataHome {
  explicit DataHome(const TempTree& t) : old(std::getenv("XDG_DATA_HOME")) {
    ::setenv("XDG_DATA_HOME", t.path("data").c_str(), 1);
  }
  ~DataHome() { ::setenv("XDG_DATA_HOME", old.c_str(), 1); }
  std::string old;
};

// Decodes the %XX escapes of a "Path=" value.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

struct TrashInfo {
  std::string path;  // decoded
  std::string date;
};

// Reads a ".trashinfo" file as the freedesktop.org Trash format lays it out: the group
// header, then Path= and DeletionDate=.
std::optional<TrashInfo> read_info(const std::string& file) {
  const std::string text = read_file(file);
  const std::string_view head = "[Trash Info]\nPath=";
  if (!text.starts_with(head)) return std::nullopt;
  const std::size_t end = text.find('\n', head.size());
  if (end == std::string::npos) return std::nullopt;
  const std::string value = text.substr(head.size(), end - head.size());
  for (const char c : value) {
    if (!std::isalnum(static_cast<unsigned char>(c)) &&
        std::string_view("%/._~-").find(c) == std::string_view::npos) {
      return std::nullopt;
    }
  }
  const std::string rest = text.substr(end + 1);
  const std::string_view key = "DeletionDate=";
  // YYYY-MM-DDThh:mm:ss in local time, then the end of the file.
  const std::string_view shape = "dddd-dd-ddTdd:dd:dd\n";
  if (!rest.starts_with(key) || rest.size() != key.size() + shape.size()) return std::nullopt;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = rest[key.size() + i];
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i])
      return std::nullopt;
  }
  return TrashInfo{percent_decode(value), rest.substr(key.size(), 19)};
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

bool have(const char* tool) {
  return run(std::string("command -v ") + tool + " 2>/dev/null").find(tool) != std::string::npos;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

TEST(HomeTrash, ItemIsListedAndRestoredByOtherTools) {
  TempTree t;
  DataHome data(t);
  const std::string item = t.file("work/a b%c.txt", "contents");
  EXPECT_EQ(SystemTrasher().trash(item).kind, TrashOutcome::Kind::trashed);
  EXPECT_FALSE(exists(item));
  const std::string trash = t.path("data/Trash");
  EXPECT_EQ(read_file(trash + "/files/a b%c.txt"), "contents");
  const auto info = read_info(trash + "/info/a b%c.txt.trashinfo");
  ASSERT_TRUE(info.has_value()) << read_file(trash + "/info/a b%c.txt.trashinfo");
  EXPECT_EQ(info->path, item);
  EXPECT_THAT(read_file(trash + "/info/a b%c.txt.trashinfo"),
              HasSubstr("Path=" + t.path("work/a%20b%25c.txt")));
  struct stat st {};
  ASSERT_EQ(::stat(trash.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  if (!have("trash-list") || !have("trash-restore")) GTEST_SKIP() << "trash-cli is not installed";
  const std::string env = "XDG_DATA_HOME=" + shell_quote(t.path("data")) + " ";
  const std::string listed = run(env + "trash-list 2>&1");
  EXPECT_THAT(listed,
              HasSubstr(info->date.substr(0, 10) + " " + info->date.substr(11) + " " + item));
  run("cd " + shell_quote(t.path("work")) + " && echo 0 | " + env +
      "trash-restore >/dev/null 2>&1");
  EXPECT_EQ(read_file(item), "contents");
  EXPECT_FALSE(exists(trash + "/info/a b%c.txt.trashinfo"));
}

TEST(HomeTrash, NamesThatClashOrAreNotText) {
  TempTree t;
  DataHome data(t);
  const std::string a = t.file("one/same", "1");
  const std::string b = t.file("two/same", "2");
  const std::string odd = t.file("two/\xff\xfe odd", "3");
  t.dir("folder/inner");
  t.link("folder/out", t.path("one"));
  for (const std::string& p : {a, b, odd, t.path("folder")}) {
    EXPECT_EQ(SystemTrasher().trash(p).kind, TrashOutcome::Kind::trashed) << p;
  }
  const std::string trash = t.path("data/Trash");
  EXPECT_EQ(read_file(trash + "/files/same"), "1");
  EXPECT_EQ(read_file(trash + "/files/same.2"), "2");
  EXPECT_EQ(read_info(trash + "/info/same.2.trashinfo")->path, b);
  const auto odd_info = read_info(trash + "/info/\xff\xfe odd.trashinfo");
  ASSERT_TRUE(odd_info.has_value());
  EXPECT_EQ(odd_info->path, odd);
  EXPECT_THAT(read_file(trash + "/info/\xff\xfe odd.trashinfo"), HasSubstr("%FF%FE%20odd"));
  // A folder goes whole; the link inside it is moved, not followed.
  EXPECT_TRUE(std::filesystem::is_symlink(trash + "/files/folder/out"));
  EXPECT_FALSE(exists(t.path("one/same")));  // trashed before, not by the folder
  EXPECT_TRUE(exists(t.path("one")));
}

TEST(VolumeTrash, TopFolderTrashes) {
  TempTree t;
  const uid_t uid = ::getuid();
  TrashPlaces places;
  places.homeTrash = t.path("home-trash");
  places.uid = uid;
  places.topdir = t.root();
  const std::string own = t.path(".Trash-" + std::to_string(uid));
  const std::string shared = t.path(".Trash");

  // No shared folder: the user's own, with paths relative to the top.
  const auto first = move_to_trash(t.file("d/a", "a"), places);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  EXPECT_EQ(*first, own + "/files/a");
  EXPECT_EQ(read_info(own + "/info/a.trashinfo")->path, "d/a");
  EXPECT_FALSE(exists(places.homeTrash));

  // A shared folder without the sticky bit, or a link to one, is not used.
  t.dir(".Trash");
  ::chmod(shared.c_str(), 0777);
  EXPECT_EQ(move_to_trash(t.file("d/b", "b"), places).value_or(""), own + "/files/b");
  std::filesystem::rename(shared, t.path("real-shared"));
  ::chmod(t.path("real-shared").c_str(), 01777);
  t.link(".Trash", t.path("real-shared"));
  EXPECT_EQ(move_to_trash(t.file("d/c", "c"), places).value_or(""), own + "/files/c");
  EXPECT_FALSE(exists(t.path("real-shared/" + std::to_string(uid))));

  // With the sticky bit: the user's folder inside it.
  std::filesystem::remove(shared);
  t.dir(".Trash");
  ::chmod(shared.c_str(), 01777);
  const auto in_shared = move_to_trash(t.file("d/e", "e"), places);
  EXPECT_EQ(in_shared.value_or(""), shared + "/" + std::to_string(uid) + "/files/e");
  EXPECT_EQ(read_info(shared + "/" + std::to_string(uid) + "/info/e.trashinfo")->path, "d/e");
}

TEST(VolumeTrash, NoUsableFolderMeansUnavailable) {
  TempTree t;
  TrashPlaces places;
  places.homeTrash = t.path("home-trash");
  places.uid = ::getuid();
  places.topdir = t.root();
  t.file(".Trash-" + std::to_string(places.uid), "a file where the folder should be");
  const std::string item = t.file("d/a", "a");
  const auto r = move_to_trash(item, places);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().unavailable);
  EXPECT_TRUE(says_unavailable(r.error().text));
  EXPECT_EQ(read_file(item), "a");

  // A folder now, but with a file as its "info": "files", made by the
  // attempt, is gone again; what was there stays.
  const std::string own = t.path(".Trash-" + std::to_string(places.uid));
  std::filesystem::remove(own);
  t.file(".Trash-" + std::to_string(places.uid) + "/info", "a file where a folder should be");
  const auto again = move_to_trash(item, places);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().unavailable);
  EXPECT_FALSE(exists(own + "/files"));
  EXPECT_TRUE(exists(own + "/info"));
  EXPECT_EQ(read_file(item), "a");
}

TEST(VolumeTrash, UnprivilegedUser) {
  TempTree t;
  t.file("locked/item", "i");  // in a folder the user cannot write
  t.file("free/item", "f");
  t.dir("top");
  testing::open_to_all(t.root());
  ::chmod(t.path("locked").c_str(), 0755);
  ::chmod(t.path("top").c_str(), 0755);
  const std::string out = testing::as_unprivileged([&] {
    std::string seen;
    // Home trash on the same volume, item not movable: a failure, not
    // unavailability.
    ::setenv("XDG_DATA_HOME", t.path("nobody-data").c_str(), 1);
    const TrashOutcome locked = SystemTrasher().trash(t.path("locked/item"));
    seen +=
        locked.kind == TrashOutcome::Kind::failed ? locked.error.io_description() : "not failed";
    seen += "|";
    // Another volume whose top folder the user cannot write: unavailable.
    TrashPlaces places;
    places.homeTrash = t.path("nobody-data/Trash");
    places.uid = ::getuid();
    places.topdir = t.path("top");
    const auto r = move_to_trash(t.path("free/item"), places);
    seen += r ? "moved" : (r.error().unavailable ? "unavailable" : "failed");
    return seen;
  });
  EXPECT_EQ(out, EngineError::io({}, EACCES).io_description() + "|unavailable");
  EXPECT_TRUE(exists(t.path("locked/item")));
  EXPECT_TRUE(exists(t.path("free/item")));
}

TEST(VolumeTrash, ErrorClasses) {
  const std::pair<int, TrashErrorClass> cases[] = {
      {EACCES, TrashErrorClass::noTrash},  {EPERM, TrashErrorClass::noTrash},
      {EXDEV, TrashErrorClass::noTrash},   {ENOTDIR, TrashErrorClass::noTrash},
      {ELOOP, TrashErrorClass::noTrash},   {EOPNOTSUPP, TrashErrorClass::noTrash},
      {ENOSPC, TrashErrorClass::failed},   {EDQUOT, TrashErrorClass::failed},
      {EROFS, TrashErrorClass::failed},    {EIO, TrashErrorClass::failed},
      {EMFILE, TrashErrorClass::failed},   {ENOENT, TrashErrorClass::other},
      {EINVAL, TrashErrorClass::other},    {ENAMETOOLONG, TrashErrorClass::other},
      {0, TrashErrorClass::other},
  };
  for (const auto& [err, expected] : cases) {
    EXPECT_EQ(classify_trash_error(err), expected) << std::strerror(err);
  }
}

// A volume of its own whose Trash lives at its top: full, or read-only, the
// Trash is there but the step fails with the reason; never a question about
// deleting for good, and no empty Trash folder left behind.
TEST(VolumeTrash, FullOrReadOnlyVolumeFailsWithTheReason) {
  TempTree t;
  t.dir("vol");
  testing::TmpfsMount mount(t.path("vol"), 256 * 1024);
  TARVEL_SKIP_UNLESS_MOUNTED(mount);
  const std::string own = t.path("vol/.Trash-" + std::to_string(::getuid()));
  // The name holds a word that, in a service's error text, means no Trash.
  const std::string item = t.file("vol/d/not supported.txt", "contents");
  ASSERT_TRUE(testing::fill_volume(t.path("vol/filler")));

  const TrashOutcome full = SystemTrasher().trash(item);
  ASSERT_EQ(full.kind, TrashOutcome::Kind::failed);
  EXPECT_EQ(full.error.os_code, ENOSPC);
  EXPECT_FALSE(exists(own)) << "an empty Trash folder was left behind";
  EXPECT_EQ(read_file(item), "contents");

  sync::PlanItem step;
  step.kind = sync::ActionKind::trash;
  step.targetPath = item;
  step.reason = sync::ActionReason::mirror;
  SystemTrasher system;
  const StepResult result = trash_item(step, system, false);
  EXPECT_EQ(result.kind, StepResult::Kind::failed);
  EXPECT_EQ(result.message,
            "cannot move to the Trash: " + EngineError::io({}, ENOSPC).io_description());

  // With room again, the same item goes to the volume's Trash.
  std::filesystem::remove(t.path("vol/filler"));
  ASSERT_EQ(SystemTrasher().trash(item).kind, TrashOutcome::Kind::trashed);
  EXPECT_EQ(read_file(own + "/files/not supported.txt"), "contents");
  std::filesystem::remove_all(own);

  const std::string second = t.file("vol/d/b", "b");
  ASSERT_TRUE(mount.remount_read_only());
  const TrashOutcome read_only = SystemTrasher().trash(second);
  ASSERT_EQ(read_only.kind, TrashOutcome::Kind::failed);
  EXPECT_EQ(read_only.error.os_code, EROFS);
  EXPECT_EQ(read_file(second), "b");
}

TEST(SystemTrasher, MissingItemsAndRedirects) {
  TempTree t;
  const TrashOutcome gone = SystemTrasher().trash(t.path("nothing"));
  ASSERT_EQ(gone.kind, TrashOutcome::Kind::failed);
  EXPECT_EQ(gone.error.io_description(), "the item no longer exists");
  sync::PlanItem item;
  item.kind = sync::ActionKind::trash;
  item.targetPath = t.path("nothing");
  SystemTrasher system;
  EXPECT_EQ(trash_item(item, system, false),
            StepResult::failed("cannot move to the Trash: the item no longer exists"));

  // A redirect folder numbers names that are taken.
  t.file("bin/a.txt", "1");
  t.file("bin/a.txt 2", "2");
  const std::string a = t.file("a.txt", "3");
  SystemTrasher redirect(t.path("bin"));
  EXPECT_EQ(redirect.trash(a).kind, TrashOutcome::Kind::trashed);
  EXPECT_EQ(read_file(t.path("bin/a.txt 3")), "3");
  EXPECT_EQ(move_into_dir(t.path("bin"), t.file("b", "b")).value_or(""), t.path("bin/b"));

  // A redirect that is not a folder.
  const std::string not_dir = t.file("plain", "p");
  SystemTrasher bad(not_dir);
  item.targetPath = t.file("c", "c");
  EXPECT_EQ(trash_item(item, bad, false),
            StepResult::failed("cannot move to the Trash: TARVEL_TEST_TRASH_DIR is not a folder: " +
                               not_dir));
  EXPECT_TRUE(exists(t.path("c")));
}

TEST(SystemTrasher, UnavailabilityMarkers) {
  struct Case {
    const char* text;
    bool unavailable;
  };
  const Case cases[] = {
      {"Trashing is NOT SUPPORTED on this mount", true},
      {"unsupported file system", true},
      {"the volume doesn\u2019t support a trash", true},
      {"this share doesn't support it", true},
      {"it does not support trashing", true},
      {"\u6b64\u5377\u4e0d\u652f\u6301\u5e9f\u7eb8\u7bd3", true},
      {"No Trash on this device", true},
      {"permission denied", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(says_unavailable(c.text), c.unavailable) << c.text;
  EXPECT_FALSE(on_network_volume("/"));
  EXPECT_EQ(percent_encode_path("/a b/\xc3\xa9~_-.x%"), "/a%20b/%C3%A9~_-.x%25");
}

// A Trasher that answers with a fixed outcome, doing `before` first.
struct FixedTrasher : Trasher {
  TrashOutcome answer;
  std::function<void()> before;
  TrashOutcome trash(const std::string&) override {
    if (before) before();
    return answer;
  }
};

TEST(TrashItem, FingerprintAndPermanentDelete) {
  TempTree t;
  t.file("d/a", "a");
  sync::PlanItem item;
  item.kind = sync::ActionKind::trash;
  item.targetPath = t.path("d");
  item.fingerprint = folder_fingerprint(t.path("d")).value();
  FixedTrasher unavailable;
  unavailable.answer = TrashOutcome::unsupported("no trash here");

  EXPECT_EQ(trash_item(item, unavailable, false), StepResult::needs_permanent_delete());
  EXPECT_TRUE(exists(t.path("d/a")));

  // Changed contents: the source of a move, or the target of a mirror or a
  // permanent delete.
  t.file("d/new", "n");
  EXPECT_EQ(trash_item(item, unavailable, false),
            StepResult::skipped("source changed since the preview"));
  EXPECT_EQ(trash_item(item, unavailable, true),
            StepResult::skipped("target changed since the preview"));
  item.reason = sync::ActionReason::mirror;
  EXPECT_EQ(trash_item(item, unavailable, false),
            StepResult::skipped("target changed since the preview"));
  std::filesystem::remove(t.path("d/new"));

  // Vanished between the Trash's answer and the delete: nothing to do, and
  // not in the Trash either.
  unavailable.before = [&] { std::filesystem::remove_all(t.path("d")); };
  EXPECT_EQ(trash_item(item, unavailable, true), StepResult::deleted_for_good());
  unavailable.before = nullptr;

  // A failure of the Trash is reported with its description.
  t.file("f", "f");
  item.targetPath = t.path("f");
  item.fingerprint.reset();
  FixedTrasher failing;
  failing.answer = TrashOutcome::failed(EngineError::io(t.path("f"), EACCES));
  EXPECT_EQ(trash_item(item, failing, true),
            StepResult::failed("cannot move to the Trash: " +
                               EngineError::io({}, EACCES).io_description()));
  EXPECT_EQ(trash_item(item, unavailable, true), StepResult::deleted_for_good());
  EXPECT_FALSE(exists(t.path("f")));
}

}  // namespace
}  // namespace tarvel_core::folder::actions
