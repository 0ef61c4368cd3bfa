// Stored folder options and presets (their JSON form, defaults, sorting,
// damaged elements kept), validation in a private temporary folder, and the
// rules editor with its form and sheet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/folder/folder_opener.h"
#include "app/folder/folder_rules_editor.h"
#include "app/folder/folder_rules_form.h"
#include "app/folder/folder_stored_options.h"
#include "app/folder/tests/folder_test_support.h"
#include "app/platform/notifier.h"
#include "app/platform/settings.h"
#include "app/platform/testing/window_test_support.h"
#include "app/shell/error_texts.h"
#include "engine-interface/api/folder_comparison.h"

namespace tarvel::folder {
namespace {

using models::JSONValue;
using testing::spinUntil;

// On bad JSON the failure prints the text, and an empty value is returned, so the test goes on
// without reading a result that is not there.
JSONValue parsed(std::string_view text) {
  auto value = models::parseJSON(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : JSONValue();
}

// The default options with just the criteria replaced, so a comparison that fails points at the
// text rules.
api::FolderOptions rulesOptions(api::TextRules rules) {
  api::FolderOptions options = api::defaultFolderOptions();
  options.criteria = api::Criteria::rules(std::move(rules));
  return options;
}

// Counts "comparisonDefaultsDidChange" while alive.
struct DidChangeCounter {
  int count = 0;
  // Declared after the count, so the tokens are destroyed before the number their callback adds
  // to.
  platform::NotificationTokens observers;
  // The callback holds this object's address, so a counter must stay where it was created.
  DidChangeCounter() {
    observers.observe(QString::fromLatin1(platform::names::comparisonDefaultsDidChange), nullptr,
                      [this](const platform::Notification&) { ++count; });
  }
};

// Keeps the order of loadAll, which is what the sorting tests compare.
std::vector<std::string> names(const std::vector<FolderPreset>& presets) {
  std::vector<std::string> out;
  for (const FolderPreset& preset : presets) out.push_back(preset.name);
  return out;
}

TEST(StoredFolderOptions, RoundTripsEveryCriteriaAndNormalisesUnusedFields) {
  api::TextRules rules;
  rules.ignoreCase = true;
  rules.whitespace = api::Whitespace::ignoreAmount;
  // The blanks at both ends belong to the expression and have to survive storage.
  rules.unimportantRegexes = {" v\\d+ "};
  rules.compareEol = true;
  api::FolderOptions content = api::defaultFolderOptions();
  content.criteria = api::Criteria::content();
  content.exclude = {"build/"};
  api::FolderOptions quick = api::defaultFolderOptions();
  quick.criteria = api::Criteria::quick(7, true);
  quick.include = {"*.c"};
  quick.showHidden = false;
  // One set of options for each kind of criteria: content, quick and rules.
  for (const api::FolderOptions& options : {content, quick, rulesOptions(rules)}) {
    // First the conversion alone, then the trip through JSON, so a failure tells which of the two
    // loses something.
    EXPECT_EQ(StoredFolderOptions(options).folderOptions(), options);
    const auto back = StoredFolderOptions::fromJSON(StoredFolderOptions(options).toJSON());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->folderOptions(), options);
  }
  // Content stores the quick and text-rule fields at their neutral values,
  // and no optional flags.
  EXPECT_EQ(StoredFolderOptions(content).toJSON(),
            parsed(R"({"exclude":["build/"],"include":[],"showHidden":true,
              "followDirSymlinks":false,"criteria":"content","toleranceSecs":2,
              "ignoreDstShift":false,"ignoreCase":false,"whitespace":"exact",
              "ignoreBlankLines":false,"unimportantRegexes":[]})"));
  const JSONValue withEol = StoredFolderOptions(rulesOptions(rules)).toJSON();
  EXPECT_EQ(*withEol.member("compareEol"), JSONValue::boolean(true));
  // An optional flag that is off is left out altogether: member() returns null for it, while
  // compareEol, which is on, is written as true.
  EXPECT_EQ(withEol.member("ignoreComments"), nullptr);
  // The stored names are not the enum names: ignoreAmount is written as "amount".
  EXPECT_EQ(*withEol.member("whitespace"), JSONValue::string("amount"));
}

TEST(StoredFolderOptions, ReadingIsStrictAboutRequiredMembersAndLenientAboutNames) {
  // The members that stay the same in all cases. Each case adds criteria, tolerance, ignoreCase
  // and whitespace, or leaves one out to see the reading fail.
  const std::string base =
      R"("exclude":[],"include":[],"showHidden":true,"followDirSymlinks":false,
      "ignoreDstShift":false,"ignoreBlankLines":false,"unimportantRegexes":[])";
  struct Case {
    std::string members;
    bool readable;
    // Empty for the unreadable cases; it is dereferenced only after a successful read.
    std::optional<api::Criteria> criteria;
  };
  // Rules with nothing switched on, which is what the unknown whitespace name "both" has to come
  // out as.
  api::TextRules exactRules;
  // Names are matched exactly: "Rules" with a capital is unknown and becomes quick, with its
  // tolerance of 3 kept. An extra member "x" does no harm, and a null compareEol counts as absent.
  // 4.0 is a whole number and reads as 4, but 1.5 does not. 4294967296 is one more than 32
  // unsigned bits can hold.
  const Case cases[] = {
      // Unknown criteria and whitespace names fall back.
      {R"("criteria":"Rules","toleranceSecs":3,"ignoreCase":true,"whitespace":"both")", true,
       api::Criteria::quick(3, false)},
      {R"("criteria":"rules","toleranceSecs":3,"ignoreCase":false,"whitespace":"both","x":1)", true,
       api::Criteria::rules(exactRules)},
      {R"("criteria":"quick","toleranceSecs":4.0,"ignoreCase":false,"whitespace":"exact",
          "compareEol":null)",
       true, api::Criteria::quick(4, false)},
      // Missing ignoreCase; tolerance out of range or fractional; wrong type.
      {R"("criteria":"quick","toleranceSecs":2,"whitespace":"exact")", false, std::nullopt},
      {R"("criteria":"quick","toleranceSecs":-1,"ignoreCase":false,"whitespace":"exact")", false,
       std::nullopt},
      {R"("criteria":"quick","toleranceSecs":4294967296,"ignoreCase":false,"whitespace":"exact")",
       false, std::nullopt},
      {R"("criteria":"quick","toleranceSecs":1.5,"ignoreCase":false,"whitespace":"exact")", false,
       std::nullopt},
      {R"("criteria":"quick","toleranceSecs":2,"ignoreCase":"no","whitespace":"exact")", false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    const auto read = StoredFolderOptions::fromJSON(parsed("{" + base + "," + c.members + "}"));
    // Must stop the test on a mismatch, since an unexpected read would otherwise go on to an empty
    // criteria.
    ASSERT_EQ(read.has_value(), c.readable) << c.members;
    if (read) {
      EXPECT_EQ(read->folderOptions().criteria, *c.criteria) << c.members;
    }
  }
}

TEST(StoredFolderOptions, DefaultsAreStoredOnlyWhenTheyDifferFromTheEngines) {
  models::MemorySettingsStore store;
  DidChangeCounter changes;
  api::FolderOptions mine = api::defaultFolderOptions();
  mine.criteria = api::Criteria::content();
  mine.exclude = {"build/"};
  StoredFolderOptions::saveDefault(mine, store);
  EXPECT_EQ(StoredFolderOptions::loadDefault(store), mine);
  EXPECT_TRUE(store.value(kDefaultFolderOptionsKey));
  // Saving options equal to the engine's removes the key, so no copy of the defaults stays in the
  // store.
  StoredFolderOptions::saveDefault(api::defaultFolderOptions(), store);
  EXPECT_FALSE(store.value(kDefaultFolderOptionsKey));
  // One notice for each save, also for the one that removed the key.
  EXPECT_EQ(changes.count, 2);
  // Damaged or unreadable values give the engine's defaults and stay put.
  for (const char* text : {R"({"criteria":"content"})", R"([1,2])"}) {
    store.setValue(kDefaultFolderOptionsKey, parsed(text));
    EXPECT_EQ(StoredFolderOptions::loadDefault(store), api::defaultFolderOptions());
    // Loading is read-only: the damaged value is still there afterwards, neither repaired nor
    // deleted.
    EXPECT_EQ(*store.value(kDefaultFolderOptionsKey), parsed(text));
  }
  // The text of JSON is read too.
  store.setValue(kDefaultFolderOptionsKey,
                 JSONValue::string(models::writeJSON(StoredFolderOptions(mine).toJSON())));
  // The options went in as a JSON string that itself contains JSON; the loader unpacks both
  // levels.
  EXPECT_EQ(StoredFolderOptions::loadDefault(store), mine);
}

TEST(StoredFolderOptions, NewFolderWindowsStartWithTheStoredDefaults) {
  // Calls without a store argument use the one installed for the whole process, so the test puts
  // in an empty one of its own.
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  api::FolderOptions mine = api::defaultFolderOptions();
  mine.criteria = api::Criteria::quick(9, true);
  mine.showHidden = false;
  StoredFolderOptions::saveDefault(mine);
  const shell::FolderWindowKind kind = folderWindowKind();
  // An unset callback would throw when called, so this has to hold first.
  ASSERT_TRUE(kind.storedDefaultOptions);
  EXPECT_EQ(kind.storedDefaultOptions(), mine);
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  // The same kind object, asked again after the store was exchanged, gives the engine's defaults:
  // the callback looks up the store at each call and keeps no earlier answer.
  EXPECT_EQ(kind.storedDefaultOptions(), api::defaultFolderOptions());
}

TEST(FolderPresets, SaveSortsByNameReplacesByNameAndRenameRefusesTakenNames) {
  models::MemorySettingsStore store;
  DidChangeCounter changes;
  api::FolderOptions first = api::defaultFolderOptions();
  api::FolderOptions second = api::defaultFolderOptions();
  second.criteria = api::Criteria::content();
  // Saved out of order on purpose. Numbers in names sort by value, so "preset 2" precedes "preset
  // 10", which plain character order would reverse.
  FolderPreset::save("preset 10", first, store);
  FolderPreset::save("Alpha", first, store);
  FolderPreset::save("preset 2", first, store);
  EXPECT_THAT(names(FolderPreset::loadAll(store)),
              ::testing::ElementsAre("Alpha", "preset 2", "preset 10"));
  // The name identifies a preset, so a second save under it overwrites the options and the list
  // stays at three.
  FolderPreset::save("Alpha", second, store);
  auto all = FolderPreset::loadAll(store);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].options.folderOptions(), second);

  // A name in use and a preset that does not exist are both refused, and the list is left as it
  // was.
  EXPECT_FALSE(FolderPreset::rename("Alpha", "preset 2", store));
  EXPECT_FALSE(FolderPreset::rename("missing", "x", store));
  EXPECT_THAT(names(FolderPreset::loadAll(store)),
              ::testing::ElementsAre("Alpha", "preset 2", "preset 10"));
  const int before = changes.count;
  // Its own name does not count as taken; the call succeeds and still sends one notice.
  EXPECT_TRUE(FolderPreset::rename("Alpha", "Alpha", store));
  EXPECT_EQ(changes.count, before + 1);
  // The new name decides the position: the first entry moves to the end.
  EXPECT_TRUE(FolderPreset::rename("Alpha", "zeta", store));
  EXPECT_THAT(names(FolderPreset::loadAll(store)),
              ::testing::ElementsAre("preset 2", "preset 10", "zeta"));

  FolderPreset::remove("preset 2", store);
  // Removing an unknown name changes nothing.
  FolderPreset::remove("nothing", store);
  EXPECT_THAT(names(FolderPreset::loadAll(store)), ::testing::ElementsAre("preset 10", "zeta"));
  FolderPreset::remove("preset 10", store);
  FolderPreset::remove("zeta", store);
  // The last removal leaves an empty list, not a missing key.
  EXPECT_EQ(*store.value(kFolderPresetsKey), JSONValue::array());
}

TEST(FolderPresets, OneDamagedElementCostsNothingElseAndIsWrittenBackUnchanged) {
  models::MemorySettingsStore store;
  const JSONValue good =
      FolderPreset{"good", StoredFolderOptions(api::defaultFolderOptions())}.toJSON();
  // A full copy of the good preset, so that the one missing member is the single cause of the
  // damage.
  JSONValue damaged = good;
  damaged.objectValue()->set("name", JSONValue::string("damaged"));
  // "whitespace" is one of the required members, so the options inside this preset can no longer
  // be read.
  damaged.objectValue()->find("options")->objectValue()->erase("whitespace");
  store.setValue(kFolderPresetsKey, JSONValue::array({damaged, good}));

  // The damaged element comes first in the stored list, yet the reader skips it and goes on to the
  // next.
  EXPECT_THAT(names(FolderPreset::loadAll(store)), ::testing::ElementsAre("good"));
  FolderPreset::save("another", api::defaultFolderOptions(), store);
  EXPECT_THAT(names(FolderPreset::loadAll(store)), ::testing::ElementsAre("another", "good"));
  // Save, remove and rename each write the list anew, so the damaged element has to pass through
  // all three.
  FolderPreset::remove("good", store);
  EXPECT_TRUE(FolderPreset::rename("another", "renamed", store));
  const JSONValue stored = *store.value(kFolderPresetsKey);
  ASSERT_NE(stored.arrayValue(), nullptr);
  ASSERT_EQ(stored.arrayValue()->size(), 2u);
  // Readable presets are written first and the damaged one after them, with its JSON exactly as it
  // was found.
  EXPECT_EQ(*stored.arrayValue()->at(0).member("name"), JSONValue::string("renamed"));
  EXPECT_EQ(stored.arrayValue()->at(1), damaged);

  // A stored value that is no list at all is kept aside, not lost.
  store.setValue(kFolderPresetsKey, JSONValue::string("not json"));
  // Loading gives an empty list here; it is the save below that moves the old value to the key for
  // unreadable presets before writing a new list.
  EXPECT_TRUE(FolderPreset::loadAll(store).empty());
  FolderPreset::save("fresh", api::defaultFolderOptions(), store);
  EXPECT_EQ(*store.value(kUnreadableFolderPresetsKey), JSONValue::string("not json"));
  EXPECT_THAT(names(FolderPreset::loadAll(store)), ::testing::ElementsAre("fresh"));
}

TEST(FolderOptionsValidation, UsesAFreshPrivateFolderAndRemovesIt) {
  namespace fs = std::filesystem;
  // A temporary folder of this test's own: other tests running at the same
  // time validate options too, and their folders come and go in /tmp.
  std::string own = (fs::temp_directory_path() / "tarvel-validate-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, which is why the string is not const, and creates
  // the folder for this user alone.
  ASSERT_NE(::mkdtemp(own.data()), nullptr);
  // Copied into a string, because the pointer from getenv may no longer be valid once setenv has
  // run.
  const std::optional<std::string> oldTmpdir =
      std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
  ::setenv("TMPDIR", own.c_str(), 1);
  // Puts TMPDIR back and deletes the folder even when an ASSERT leaves the test early. It refers
  // to strings declared before it, which therefore outlive it.
  struct Restore {
    const std::optional<std::string>& old;
    const std::string& own;
    ~Restore() {
      if (old) ::setenv("TMPDIR", old->c_str(), 1); else ::unsetenv("TMPDIR");
      // With an error code remove_all reports failure without throwing, which a destructor must
      // not do.
      std::error_code ignored;
      fs::remove_all(own, ignored);
    }
  } restore{oldTmpdir, own};
  // Checks that the new TMPDIR has taken effect before anything is counted or created under it.
  ASSERT_EQ(fs::temp_directory_path(), fs::path(own));
  // Counts entries directly inside the private folder. That folder's own name has the same prefix,
  // but it lies one level up and is not counted.
  const auto leftovers = [] {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
      if (entry.path().filename().string().starts_with("tarvel-validate-")) ++n;
    }
    return n;
  };
  // Taken before the planted folder exists, so that folder must be gone again before the final
  // comparison.
  const int before = leftovers();
  // A folder someone prepared under the old fixed name is not used.
  const fs::path planted =
      fs::temp_directory_path() / ("tarvel-validate-" + std::to_string(::getpid()));
  // Even "planted.txt" is made as a directory, so a validation that settled in this folder would
  // meet contents it had not created.
  fs::create_directories(planted / "a" / "planted.txt");
  EXPECT_TRUE(validateFolderOptions(api::defaultFolderOptions()));
  api::FolderOptions bad = api::defaultFolderOptions();
  // A glob whose range runs backwards, from z to a, which the engine cannot compile.
  bad.exclude = {"[z-a"};
  auto refused = validateFolderOptions(bad);
  // The error may be read only when there is no value, so a pattern that got through has to stop
  // the test here.
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<api::EngineError::InvalidPattern>());
  fs::remove_all(planted);
  // Covers both outcomes: neither the accepted options nor the refused ones leave a folder behind.
  EXPECT_EQ(leftovers(), before);
}

// --- Editor ------------------------------------------------------------------------

struct EditorHarness {
  // What the editor handed over on each successful apply, in order; an empty list means nothing
  // was applied.
  std::vector<api::FolderOptions> applied;
  int cancels = 0;
  // Declared last and so destroyed first, while the list and the counter its callbacks write to
  // still exist.
  std::unique_ptr<FolderRulesEditor> editor;
  // Both callbacks hold this object's address, so a harness must not be copied or moved.
  explicit EditorHarness(const api::FolderOptions& options,
                         api::FolderOptions defaults = api::defaultFolderOptions()) {
    editor = std::make_unique<FolderRulesEditor>(
        options, QStringLiteral("比较准则与过滤器"), std::move(defaults),
        [this](const api::FolderOptions& o) { applied.push_back(o); }, [this] { ++cancels; });
  }
};

TEST(FolderRulesEditor, FieldsSurviveKindSwitchesAndOptionsFollowTheKind) {
  api::FolderOptions content = api::defaultFolderOptions();
  content.criteria = api::Criteria::content();
  EditorHarness h(content);
  FolderRulesEditor& e = *h.editor;
  EXPECT_EQ(e.kind, FolderRulesEditor::Kind::content);
  e.set(&FolderRulesEditor::kind, FolderRulesEditor::Kind::quick);
  // The editor was opened with content criteria, yet the quick fields already hold usable values:
  // 2 seconds and no allowance for a clock shift.
  EXPECT_EQ(e.options().criteria, api::Criteria::quick(2, false));
  e.set(&FolderRulesEditor::kind, FolderRulesEditor::Kind::rules);
  EXPECT_EQ(e.options().criteria, api::Criteria::rules(api::TextRules{}));
  // Tolerances are clamped only in the options.
  e.set(&FolderRulesEditor::kind, FolderRulesEditor::Kind::quick);
  // The field takes what was typed, in 64 bits. Only options() brings it into range: -5 becomes 0,
  // and 5,000,000,000 becomes 4294967295, the largest unsigned 32-bit number.
  e.set(&FolderRulesEditor::toleranceSecs, std::int64_t(-5));
  EXPECT_EQ(e.options().criteria, api::Criteria::quick(0, false));
  e.set(&FolderRulesEditor::toleranceSecs, std::int64_t(5'000'000'000));
  EXPECT_EQ(e.options().criteria, api::Criteria::quick(4294967295u, false));
  // Glob lines are trimmed; regex lines are kept as typed.
  e.set(&FolderRulesEditor::excludeText, QStringLiteral("  .git/ \n\n node_modules/\r\n"));
  EXPECT_THAT(e.options().exclude, ::testing::ElementsAre(".git/", "node_modules/"));
  // Blanks, tabs and the Unicode line separator add up to no pattern at all, not to a list of
  // empty ones.
  e.set(&FolderRulesEditor::excludeText, QStringLiteral("  \n\u2028 \t\r\n"));
  EXPECT_TRUE(e.options().exclude.empty());
  e.set(&FolderRulesEditor::kind, FolderRulesEditor::Kind::rules);
  // Three lines give two expressions: " v\d " keeps the blanks at its ends, the line of blanks
  // alone is dropped, and "x" stays.
  e.set(&FolderRulesEditor::regexText, QStringLiteral(" v\\d \n   \nx"));
  const api::TextRules rules = std::get<api::Criteria::Rules>(e.options().criteria.value).rules;
  EXPECT_THAT(rules.unimportantRegexes, ::testing::ElementsAre(" v\\d ", "x"));

  e.restoreDefaultFilters();
  EXPECT_EQ(e.excludeText, QStringLiteral(".git/\nnode_modules/\n.DS_Store"));
  EXPECT_TRUE(e.includeText.isEmpty());
  // Restoring the filters touches the exclude and include texts and leaves the chosen criteria
  // alone.
  EXPECT_EQ(e.kind, FolderRulesEditor::Kind::rules);
}

TEST(FolderRulesEditor, ErrorMessagesCarryTheEnginesLastLine) {
  // Built by hand, so the wording is tested without running the engine. Of the two lines of detail
  // the last is shown, without its leading "error: " and the line break after it.
  const api::EngineError pattern{api::EngineError::InvalidPattern{
      "[z-a", "error parsing glob '[z-a':\nerror: invalid range; 'z' > 'a'\n"}};
  EXPECT_EQ(FolderRulesEditor::rulesErrorMessage(pattern),
            QStringLiteral("过滤规则“[z-a”无效。\ninvalid range; 'z' > 'a'"));
  // An error that is not about a pattern gets the shell's general message, followed by the
  // recovery hint on a line of its own if there is one.
  const api::EngineError notScanned{api::EngineError::NotScanned{}};
  EXPECT_EQ(FolderRulesEditor::rulesErrorMessage(notScanned),
            QString::fromStdString(shell::userMessage(notScanned)) +
                (shell::recoveryHint(notScanned)
                     ? QLatin1Char('\n') + QString::fromStdString(*shell::recoveryHint(notScanned))
                     : QString()));
}

TEST(FolderRulesEditor, ApplyValidatesOnceAndRefusesAnInvalidPatternWithTheEnginesMessage) {
  EditorHarness h(api::defaultFolderOptions());
  FolderRulesEditor& e = *h.editor;
  // Counts finished validations, and so shows whether the second call below started one.
  int ended = 0;
  QObject::connect(&e, &FolderRulesEditor::validationEnded, [&] { ++ended; });
  e.set(&FolderRulesEditor::excludeText, QStringLiteral("[z-a"));
  e.validateAndApply();
  e.validateAndApply();  // ignored while one runs
  // The result arrives through the event loop, so right after the call the editor is still busy.
  EXPECT_TRUE(e.validating());
  ASSERT_TRUE(spinUntil([&] { return ended > 0; }));
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(h.applied.empty());
  // Has to hold before the message is dereferenced.
  ASSERT_TRUE(e.error);
  EXPECT_TRUE(e.error->startsWith(QStringLiteral("过滤规则“[z-a”无效。\n")))
      << e.error->toStdString();
  EXPECT_FALSE(e.validating());

  // Edits while a validation runs do not change what is applied.
  e.set(&FolderRulesEditor::excludeText, QStringLiteral("build/"));
  e.validateAndApply();
  // The options were taken when validateAndApply was called, so "build/" is applied although the
  // field says "other/" by the time the answer comes.
  e.set(&FolderRulesEditor::excludeText, QStringLiteral("other/"));
  ASSERT_TRUE(spinUntil([&] { return ended > 1; }));
  ASSERT_EQ(h.applied.size(), 1u);
  EXPECT_THAT(h.applied[0].exclude, ::testing::ElementsAre("build/"));
  // The message from the failed attempt is gone after one that succeeds.
  EXPECT_FALSE(e.error);
}

TEST(FolderRulesEditor, AValidationThatEndsAfterCancelIsDropped) {
  EditorHarness h(api::defaultFolderOptions());
  FolderRulesEditor& e = *h.editor;
  // Atomic because the validator reads it on another thread while the test writes it.
  std::atomic<bool> release{false};
  // Stands in for the engine and holds the validation open until the test lets go, which fixes the
  // order: cancel first, result second. It has to run off the main thread, or the test would wait
  // for itself.
  e.setValidator([&](const api::FolderOptions&) -> client::Outcome<void> {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
  });
  bool ended = false;
  QObject::connect(&e, &FolderRulesEditor::validationEnded, [&] { ended = true; });
  e.validateAndApply();
  e.cancel();
  // The cancel callback comes at once, without waiting for the validation still running.
  EXPECT_EQ(h.cancels, 1);
  release = true;
  // The end is announced even though the result is dropped. By then the validator has returned and
  // no longer reads the local flag it captured by reference.
  ASSERT_TRUE(spinUntil([&] { return ended; }));
  EXPECT_TRUE(h.applied.empty());
  EXPECT_FALSE(e.validating());
}

TEST(FolderRulesEditor, PresetsSaveLoadAndDelete) {
  // The editor reads presets from the installed store, so an empty one has to be in place before
  // the editor is built.
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  EditorHarness h(api::defaultFolderOptions());
  FolderRulesEditor& e = *h.editor;
  EXPECT_TRUE(e.presets.empty());
  // A name of nothing but blanks counts as empty: saving is not offered, and calling it all the
  // same stores nothing.
  e.set(&FolderRulesEditor::newPresetName, QStringLiteral(" \t "));
  EXPECT_FALSE(e.canSavePreset());
  e.saveAsPreset();
  EXPECT_TRUE(FolderPreset::loadAll().empty());

  e.set(&FolderRulesEditor::kind, FolderRulesEditor::Kind::content);
  e.set(&FolderRulesEditor::excludeText, QStringLiteral("  a/ \n\n"));
  e.set(&FolderRulesEditor::newPresetName, QStringLiteral(" 网页 "));
  e.saveAsPreset();
  // The name is trimmed before it is stored, and the new preset becomes the selected one.
  EXPECT_EQ(e.selectedPreset(), QStringLiteral("网页"));
  EXPECT_TRUE(e.newPresetName.isEmpty());
  // Loaded back as saved: patterns trimmed.
  EXPECT_EQ(e.excludeText, QStringLiteral("a/"));
  ASSERT_EQ(e.presets.size(), 1u);

  e.setSelectedPreset(QString());
  // Puts the fields back to other values first, so that selecting the preset below has something
  // to change.
  e.load(api::defaultFolderOptions());
  e.error = QStringLiteral("old");
  // Selecting is more than a mark: it loads the preset's options into the fields and clears the
  // old error.
  e.setSelectedPreset(QStringLiteral("网页"));
  EXPECT_EQ(e.kind, FolderRulesEditor::Kind::content);
  EXPECT_FALSE(e.error);

  e.deletePreset();
  EXPECT_TRUE(e.presets.empty());
  EXPECT_TRUE(e.selectedPreset().isEmpty());
  EXPECT_EQ(e.kind, FolderRulesEditor::Kind::content);  // fields stay
  // Leaves an empty store behind, so tests that run later in this process do not see these
  // presets.
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
}

// --- Form and sheet -------------------------------------------------------------

TEST(FolderRulesForm, ControlsFollowTheEditorAndWriteItBack) {
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  EditorHarness h(api::defaultFolderOptions());
  // The form works on the harness's editor, which is declared earlier and so outlives it.
  FolderRulesView form(h.editor.get());
  // isVisible() is false for children of a window that is not shown, so the checks below need
  // this.
  form.show();
  EXPECT_EQ(form.width(), FolderRulesView::kWidth);
  EXPECT_TRUE(form.kindButton(FolderRulesEditor::Kind::quick)->isChecked());
  EXPECT_TRUE(form.detail(FolderRulesEditor::Kind::quick)->isVisible());
  EXPECT_FALSE(form.detail(FolderRulesEditor::Kind::rules)->isVisible());
  EXPECT_TRUE(
      form.hint()->text().endsWith(QStringLiteral("默认排除：.git/  node_modules/  .DS_Store")));
  EXPECT_EQ(form.excludeEditor()->toPlainText(), QStringLiteral(".git/\nnode_modules/\n.DS_Store"));
  // The single entry is the one for no preset, which leaves nothing to delete.
  EXPECT_EQ(form.presetPicker()->count(), 1);
  EXPECT_EQ(form.presetPicker()->itemText(0), QStringLiteral("（无）"));
  EXPECT_FALSE(form.deleteButton()->isEnabled());
  EXPECT_FALSE(form.saveButton()->isEnabled());
  EXPECT_EQ(WhitespacePicker::choices().size(), 6u);

  // The tolerance survives a trip through content.
  form.stepUp()->click();
  // One step up from the default of 2.
  EXPECT_EQ(h.editor->toleranceSecs, 3);
  EXPECT_EQ(form.toleranceField()->text(), QStringLiteral("3"));
  form.kindButton(FolderRulesEditor::Kind::content)->click();
  EXPECT_FALSE(form.detail(FolderRulesEditor::Kind::quick)->isVisible());
  EXPECT_TRUE(form.detail(FolderRulesEditor::Kind::content)->isVisible());
  form.kindButton(FolderRulesEditor::Kind::quick)->click();
  EXPECT_EQ(form.toleranceField()->text(), QStringLiteral("3"));

  form.kindButton(FolderRulesEditor::Kind::rules)->click();
  form.ignoreCase()->click();
  // The picker's entries have a fixed order; the fifth of the six is "ignore all".
  form.whitespace()->setCurrentIndex(4);
  EXPECT_TRUE(h.editor->ignoreCase);
  EXPECT_EQ(h.editor->whitespace, api::Whitespace::ignoreAll);
  form.excludeEditor()->setPlainText(QStringLiteral("x/"));
  EXPECT_EQ(h.editor->excludeText, QStringLiteral("x/"));
  form.restoreButton()->click();
  EXPECT_EQ(form.excludeEditor()->toPlainText(), QStringLiteral(".git/\nnode_modules/\n.DS_Store"));

  // Return in the name field saves a preset, not Apply.
  QTest::keyClicks(form.presetName(), QStringLiteral("mine"));
  EXPECT_TRUE(form.saveButton()->isEnabled());
  // The save goes through the key press alone. Had Return reached Apply, a validation would have
  // started instead.
  QTest::keyClick(form.presetName(), Qt::Key_Return);
  EXPECT_TRUE(h.applied.empty());
  // The entry for no preset plus the one just saved.
  EXPECT_EQ(form.presetPicker()->count(), 2);
  EXPECT_EQ(form.presetPicker()->currentText(), QStringLiteral("mine"));
  EXPECT_TRUE(form.deleteButton()->isEnabled());
  EXPECT_TRUE(form.presetName()->text().isEmpty());

  h.editor->error = QStringLiteral("过滤规则“[”无效。");
  // The error was written straight into the field, which tells nobody, so the signal that makes
  // the form read the editor again is sent by hand.
  emit h.editor->changed();
  EXPECT_TRUE(form.errorLine()->isVisible());
  EXPECT_EQ(form.errorLabel()->text(), QStringLiteral("过滤规则“[”无效。"));
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
}

// A screen reader picks a criteria with the radio's own action, which emits
// no click: the editor follows all the same, and Apply takes that criteria.
TEST(FolderRulesForm, ACriteriaChosenByAScreenReaderIsTheOneApplied) {
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  EditorHarness h(api::defaultFolderOptions());
  FolderRulesView form(h.editor.get());
  form.show();
  // Quick is chosen at the start, so each step picks a button that is not yet checked; the last
  // one leaves rules for the check after the loop.
  for (const auto kind : {FolderRulesEditor::Kind::rules, FolderRulesEditor::Kind::content,
                          FolderRulesEditor::Kind::quick, FolderRulesEditor::Kind::rules}) {
    // Goes through the accessibility interface instead of click(), so the form has to react to the
    // change of state itself.
    ASSERT_TRUE(platform::testing::accessibleAction(form.kindButton(kind),
                                                    QAccessibleActionInterface::toggleAction()));
    EXPECT_EQ(h.editor->kind, kind);
    EXPECT_TRUE(form.kindButton(kind)->isChecked());
    EXPECT_TRUE(form.detail(kind)->isVisible());
  }
  EXPECT_TRUE(std::holds_alternative<api::Criteria::Rules>(h.editor->options().criteria.value));
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
}

TEST(FolderRulesForm, TheNotesOfTheCriteriaShowWhole) {
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  EditorHarness* h = new EditorHarness(api::defaultFolderOptions());
  // release() leaves the harness's pointer empty, so deleting the harness does not delete the
  // editor the sheet works with.
  FolderRulesSheet sheet(h->editor.release());
  sheet.show();
  for (const auto kind : {FolderRulesEditor::Kind::content, FolderRulesEditor::Kind::rules}) {
    sheet.form()->kindButton(kind)->click();
    // Switching the criteria only asks for a new layout; the heights are right once the pending
    // events have been handled.
    QApplication::processEvents();
    const QList<QLabel*> labels = sheet.form()->detail(kind)->findChildren<QLabel*>();
    // Without labels the loop below would pass with nothing checked.
    ASSERT_FALSE(labels.isEmpty());
    for (QLabel* note : labels) {
      EXPECT_TRUE(note->isVisible());
      // For wrapped text heightForWidth gives the height all lines need at the present width, so a
      // smaller label would cut the note off.
      EXPECT_GE(note->height(), note->heightForWidth(note->width())) << note->text().toStdString();
      // A label that does not wrap reports -1 above and would pass at any height, so it has to be
      // at least one line high.
      EXPECT_GE(note->height(), note->fontMetrics().lineSpacing()) << note->text().toStdString();
    }
  }
  delete h;
}

TEST(FolderRulesForm, EscapeInTheSheetAsksTheEditorToCancel) {
  EditorHarness* h = new EditorHarness(api::defaultFolderOptions());
  FolderRulesSheet sheet(h->editor.release());
  sheet.show();
  QTest::keyClick(&sheet, Qt::Key_Escape);
  // Escape goes through the editor's cancel, which calls the harness back once.
  EXPECT_EQ(h->cancels, 1);
  // The sheet stays until its presenter dismisses it.
  EXPECT_TRUE(sheet.isVisible());
  // Closing is a separate step, left to whoever presented the sheet.
  sheet.dismiss(false);
  EXPECT_FALSE(sheet.isVisible());
  delete h;
}

}  // namespace
}  // namespace tarvel::folder
