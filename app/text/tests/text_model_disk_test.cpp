// The text model's look at its files on disk, over real files: what a check
// reports for changed, kept, flagged and deleted files, that null-device
// sides are left alone, that a check across a save reports nothing, and
// that a result follows its document across a swap.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/text/tests/support.h"
#include "app/text/text_compare_model.h"
#include "engine-interface/api/functions.h"

namespace tarvel::text {
namespace {

using api::Side;
using testing::openNow;
using testing::Pending;
using testing::TempDir;
using Model = TextCompareModel;
using Change = Model::DiskChange;
using Changes = std::map<Side, Change>;

Changes checkNow(Model& model, std::set<models::Uuid> flagged = {}) {
  Pending<Changes> check(model.checkDisk(std::move(flagged)));
  return check.wait();
}

void rewrite(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class TextModelDiskTest : public ::testing::Test {
 protected:
  std::shared_ptr<Model> open(const std::string& left, const std::string& right) {
    auto opened = openNow(left, right, {});
    EXPECT_TRUE(opened) << opened.error().errorDescription();
    return opened ? *opened : nullptr;
  }
  TempDir dir_;
};

TEST_F(TextModelDiskTest, ChangedKeptFlaggedAndDeletedFiles) {
  const std::string left = dir_.file("l.txt", "a\n");
  const std::string right = dir_.file("r.txt", "b\n");
  auto model = open(left, right);
  ASSERT_TRUE(model);
  EXPECT_TRUE(checkNow(*model).empty());

  rewrite(right, "b changed\n");
  const api::FileStamp now = *api::fileStamp(right);
  Changes changes = checkNow(*model);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes.at(Side::right), (Change{Change::Kind::modified, now, {}}));

  // Kept over its own text: quiet until the file changes again.
  model->keepStamp(Side::right, now);
  EXPECT_TRUE(checkNow(*model).empty());
  // Flagged: reported whenever it can be read, with the stamp on disk.
  changes = checkNow(*model, {model->document(Side::left).identity});
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes.at(Side::left),
            (Change{Change::Kind::modified, model->document(Side::left).stamp, {}}));

  std::filesystem::remove(left);
  changes = checkNow(*model);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes.at(Side::left).kind, Change::Kind::deleted);
}

TEST_F(TextModelDiskTest, NullDeviceSidesAreLeftAlone) {
  auto model = open(dir_.file("l.txt", "a\n"), "/dev/null");
  ASSERT_TRUE(model);
  EXPECT_TRUE(checkNow(*model, {model->document(Side::right).identity}).empty());
}

TEST_F(TextModelDiskTest, AcrossASaveNothingIsReported) {
  const std::string left = dir_.file("l.txt", "a\n");
  auto model = open(left, dir_.file("r.txt", "b\n"));
  ASSERT_TRUE(model);
  model->replace({{0, 0}, {0, 0}}, models::TextSlice({"x"}, {}), Side::left);
  rewrite(dir_.path("r.txt"), "changed\n");

  // While a save runs.
  {
    Pending<Model::SaveOutcome> save(model->save(Side::left, true));
    EXPECT_TRUE(checkNow(*model).empty());
    ASSERT_TRUE(save.wait().has_value());
  }
  // A save that starts while the files are probed.
  {
    Pending<Changes> check(model->checkDisk({}));
    // The probe can be back before the save begins (a quick pool finishes it
    // inside the call); then it was no probe across a save.
    const bool probing = !check.done();
    Pending<Model::SaveOutcome> save(model->save(Side::left, true));
    if (probing) {
      EXPECT_TRUE(check.wait().empty());
    } else {
      check.wait();
    }
    ASSERT_TRUE(save.wait().has_value());
  }
  // Afterwards the right side's change is there, the saved left is not.
  const Changes changes = checkNow(*model);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes.contains(Side::right));
}

TEST_F(TextModelDiskTest, AResultFollowsItsDocumentAcrossASwap) {
  const std::string left = dir_.file("l.txt", "a\n");
  auto model = open(left, dir_.file("r.txt", "b\n"));
  ASSERT_TRUE(model);
  rewrite(left, "a changed\n");
  const models::Uuid identity = model->document(Side::left).identity;
  Pending<Changes> check(model->checkDisk({}));
  // A probe back before the swap (a quick pool finishes it inside the call)
  // names the side as it was then.
  const bool probing = !check.done();
  ASSERT_TRUE(model->swapSides());
  const Changes changes = check.wait();
  ASSERT_EQ(changes.size(), 1u);
  ASSERT_TRUE(changes.contains(probing ? Side::right : Side::left));
  EXPECT_EQ(model->document(Side::right).identity, identity);
  EXPECT_EQ(model->sideWithIdentity(identity), Side::right);
}

}  // namespace
}  // namespace tarvel::text
