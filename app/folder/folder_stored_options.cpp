/*
 * Converts folder comparison options between the engine's form and a flat JSON record, keeps a
 * default record and a list of named presets in the settings store, and tries options out on the
 * engine. A change to the presets reads, edits and writes the whole list: readList splits the
 * stored value into presets and raw leftovers, save, remove or rename edits that list, and
 * writeList stores it and posts the change. The flag for an unreadable list travels inside the
 * StoredList, so an edit must hand writeList the same object that readList gave it. Overloads
 * without a store argument use platform::settingsStore().
 */
#include "app/folder/folder_stored_options.h"

#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <variant>

#include "app/engine-client/folder_objects.h"
#include "app/models/sessions/session_options.h"
#include "app/platform/notifier.h"
#include "app/platform/settings.h"
#include "engine-interface/api/folder_comparison.h"

namespace tarvel::folder {

namespace {

using models::JSONValue;

JSONValue stringArray(const std::vector<std::string>& list) {
  JSONValue::Array array;
  array.reserve(list.size());
  for (const std::string& s : list) array.push_back(JSONValue::string(s));
  return JSONValue::array(std::move(array));
}

// Strict readers: a missing member or one of another type fails the record.
bool readBool(const JSONValue& object, const char* name, bool& out) {
  const JSONValue* member = object.member(name);
  if (member == nullptr) return false;
  const auto value = member->boolValue();
  if (!value) return false;
  out = *value;
  return true;
}

bool readString(const JSONValue& object, const char* name, std::string& out) {
  const JSONValue* member = object.member(name);
  if (member == nullptr || member->stringValue() == nullptr) return false;
  out = *member->stringValue();
  return true;
}

// One element that is not a string fails the whole list. By then `out` may hold the elements
// before it, so a caller must drop its record on false, as fromJSON does.
bool readStrings(const JSONValue& object, const char* name, std::vector<std::string>& out) {
  const JSONValue* member = object.member(name);
  if (member == nullptr || member->arrayValue() == nullptr) return false;
  out.clear();
  for (const JSONValue& element : *member->arrayValue()) {
    if (element.stringValue() == nullptr) return false;
    out.push_back(*element.stringValue());
  }
  return true;
}

// Absent or null: false (kept absent); anything else but a boolean fails.
bool readOptionalFlag(const JSONValue& object, const char* name, std::optional<bool>& out) {
  const JSONValue* member = object.member(name);
  // Reset before the checks, so an absent or null member cannot leave an earlier value in `out`.
  out.reset();
  if (member == nullptr || member->isNull()) return true;
  const auto value = member->boolValue();
  if (!value) return false;
  out = *value;
  return true;
}

// A value stored as JSON, or as the text of JSON.
std::optional<JSONValue> storedJSON(const models::SettingsStore& store, std::string_view key) {
  std::optional<JSONValue> value = store.value(key);
  if (!value) return std::nullopt;
  // A string value is taken as JSON text and must parse; one that does not gives none, the same
  // answer as for a missing key. `text` points into `value`, which therefore has to stay untouched
  // until the parse is done.
  if (const std::string* text = value->stringValue()) {
    auto parsed = models::parseJSON(*text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }
  return value;
}

// Called after the store has been changed, so that an observer who reads the settings again in
// response finds the new value.
void postDidChange() {
  platform::Notifier::shared().post(
      QString::fromLatin1(platform::names::comparisonDefaultsDidChange));
}

// The stored list: readable presets and, where an element could not be
// read, that element as it was.
struct StoredList {
  // Both kinds share one vector so that each raw element keeps its place among the presets; remove
  // relies on this to leave the order of the rest alone.
  std::vector<std::variant<FolderPreset, JSONValue>> elements;
  bool readable = true;  // false: something is stored that is not a list
};

StoredList readList(const models::SettingsStore& store) {
  StoredList list;
  // The raw value is asked for first because storedJSON answers none both for a missing key and
  // for text that does not parse. A missing key is an empty, readable list; stored text that does
  // not parse must clear `readable` so that writeList sets it aside.
  const std::optional<JSONValue> raw = store.value(kFolderPresetsKey);
  if (!raw) return list;
  const std::optional<JSONValue> value = storedJSON(store, kFolderPresetsKey);
  if (!value || value->arrayValue() == nullptr) {
    list.readable = false;
    return list;
  }
  for (const JSONValue& element : *value->arrayValue()) {
    if (auto preset = FolderPreset::fromJSON(element)) {
      list.elements.emplace_back(std::move(*preset));
    } else {
      list.elements.emplace_back(element);
    }
  }
  return list;
}

void writeList(const StoredList& list, models::SettingsStore& store) {
  if (!list.readable) {
    // Keep what could not be read before the new list replaces it.
    if (const auto raw = store.value(kFolderPresetsKey)) {
      // The raw value is copied, not the result of storedJSON, so text that does not parse is kept
      // as well. This has to happen before setValue below overwrites the same key.
      store.setValue(kUnreadableFolderPresetsKey, *raw);
    }
  }
  JSONValue::Array array;
  for (const auto& element : list.elements) {
    if (const auto* preset = std::get_if<FolderPreset>(&element)) {
      array.push_back(preset->toJSON());
    } else {
      array.push_back(std::get<JSONValue>(element));
    }
  }
  store.setValue(kFolderPresetsKey, JSONValue::array(std::move(array)));
  postDidChange();
}

// Names the way a file manager orders file names: letter case ignored,
// runs of digits by their value, the rest by the locale.
int compareNames(const QString& a, const QString& b) {
  // Folding can change a string's length, so the indexes below count in the folded copies, not in
  // `a` and `b`. The loop compares run by run: for "File2" and "file10" the runs "file" are equal,
  // then 2 is compared with 10 and "File2" comes first.
  const QString x = a.toCaseFolded();
  const QString y = b.toCaseFolded();
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < x.size() && j < y.size()) {
    if (x[i].isDigit() && y[j].isDigit()) {
      qsizetype ei = i;
      qsizetype ej = j;
      while (ei < x.size() && x[ei].isDigit()) ++ei;
      while (ej < y.size() && y[ej].isDigit()) ++ej;
      // Leading zeros do not count; a longer run is then the larger number.
      qsizetype si = i;
      qsizetype sj = j;
      while (si + 1 < ei && x[si].digitValue() == 0) ++si;
      while (sj + 1 < ej && y[sj].digitValue() == 0) ++sj;
      // The skipping above stops at the last digit, so "0" and "00" both keep one digit and are
      // equal. "007" against "12" leaves lengths 1 and 2, which decides without converting to a
      // number; runs too long for an integer type therefore still compare correctly.
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      for (; si < ei; ++si, ++sj) {
        // Equal lengths: the first differing digit decides, as in 125 against 131, where 2 < 3.
        // digitValue compares the numeric value, so decimal digits of different scripts count as
        // the same.
        if (x[si].digitValue() != y[sj].digitValue()) {
          return x[si].digitValue() < y[sj].digitValue() ? -1 : 1;
        }
      }
      i = ei;
      j = ej;
      continue;
    }
    // At most one side stands at a digit here, and its run is then empty. The other run has at
    // least one character, so each pass moves i or j forward and the loop ends.
    qsizetype ei = i;
    qsizetype ej = j;
    while (ei < x.size() && !x[ei].isDigit()) ++ei;
    while (ej < y.size() && !y[ej].isDigit()) ++ej;
    const int order = x.mid(i, ei - i).localeAwareCompare(QStringView(y).mid(j, ej - j));
    if (order != 0) return order;
    i = ei;
    j = ej;
  }
  // Everything up to the end of one name was equal, so the name with text left comes later: "v"
  // sorts before "v2".
  if (i < x.size()) return 1;
  if (j < y.size()) return -1;
  return 0;
}

// Readable presets by name, stably; unreadable elements keep their order
// after them.
void sortByName(StoredList& list) {
  // Rebuilds only the elements and leaves `readable` as it was, which writeList still needs after
  // a save. Iterators into the list are invalid afterwards.
  std::vector<FolderPreset> presets;
  std::vector<JSONValue> raw;
  for (auto& element : list.elements) {
    if (auto* preset = std::get_if<FolderPreset>(&element)) {
      presets.push_back(std::move(*preset));
    } else {
      raw.push_back(std::move(std::get<JSONValue>(element)));
    }
  }
  // Names that compareNames calls equal, such as "Web" and "web" or "v01" and "v1", are still
  // separate presets, since `named` compares exactly. The stable sort keeps them in their stored
  // order, so repeated saves do not shuffle them.
  std::stable_sort(
      presets.begin(), presets.end(), [&](const FolderPreset& a, const FolderPreset& b) {
        return compareNames(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
      });
  list.elements.clear();
  for (FolderPreset& preset : presets) list.elements.emplace_back(std::move(preset));
  for (JSONValue& value : raw) list.elements.emplace_back(std::move(value));
}

// A raw element never matches, even if its JSON has a name member. It can therefore be neither
// removed by name nor block a rename.
bool named(const std::variant<FolderPreset, JSONValue>& element, const std::string& name) {
  const auto* preset = std::get_if<FolderPreset>(&element);
  return preset != nullptr && preset->name == name;
}

}  // namespace

// --- StoredFolderOptions ----------------------------------------------------

StoredFolderOptions::StoredFolderOptions(const api::FolderOptions& options)
    : exclude(options.exclude),
      include(options.include),
      showHidden(options.showHidden),
      followDirSymlinks(options.followDirSymlinks) {
  // Only the fields of the chosen criteria are filled in; the others keep the defaults from their
  // declarations. Content criteria, for example, are stored with a toleranceSecs of 2 that
  // folderOptions then does not read.
  if (const auto* quick = std::get_if<api::Criteria::Quick>(&options.criteria.value)) {
    criteria = "quick";
    toleranceSecs = quick->toleranceSecs;
    ignoreDstShift = quick->ignoreDstShift;
  } else if (std::holds_alternative<api::Criteria::Content>(options.criteria.value)) {
    criteria = "content";
  } else {
    // Rules is taken to be the last remaining alternative: std::get would throw if the variant
    // held a further kind, so a new kind needs its own branch above and one in folderOptions.
    const api::TextRules& rules = std::get<api::Criteria::Rules>(options.criteria.value).rules;
    criteria = "rules";
    ignoreCase = rules.ignoreCase;
    whitespace = std::string(models::TextRulesMirror::nameOf(rules.whitespace));
    ignoreBlankLines = rules.ignoreBlankLines;
    unimportantRegexes = rules.unimportantRegexes;
    // Set only when true, to match toJSON, which leaves a false flag out. Storing false here would
    // make a record differ under operator== from its own copy read back, where the flag is absent.
    if (rules.compareEol) compareEol = true;
    if (rules.ignoreComments) ignoreComments = true;
  }
}

api::FolderOptions StoredFolderOptions::folderOptions() const {
  // Every member is set below.
  api::FolderOptions options = api::defaultFolderOptions();
  options.exclude = exclude;
  options.include = include;
  options.showHidden = showHidden;
  options.followDirSymlinks = followDirSymlinks;
  // The strings here must stay the ones the constructor writes. "quick" has no test of its own and
  // shares the last branch with unknown text.
  if (criteria == "content") {
    options.criteria = api::Criteria::content();
  } else if (criteria == "rules") {
    api::TextRules rules;
    rules.ignoreCase = ignoreCase;
    rules.whitespace = models::TextRulesMirror::whitespaceNamed(whitespace);
    rules.unimportantRegexes = unimportantRegexes;
    rules.ignoreBlankLines = ignoreBlankLines;
    rules.compareEol = compareEol.value_or(false);
    rules.ignoreComments = ignoreComments.value_or(false);
    options.criteria = api::Criteria::rules(std::move(rules));
  } else {
    options.criteria = api::Criteria::quick(toleranceSecs, ignoreDstShift);
  }
  return options;
}

JSONValue StoredFolderOptions::toJSON() const {
  models::JSONObject object;
  object.set("exclude", stringArray(exclude));
  object.set("include", stringArray(include));
  object.set("showHidden", JSONValue::boolean(showHidden));
  object.set("followDirSymlinks", JSONValue::boolean(followDirSymlinks));
  object.set("criteria", JSONValue::string(criteria));
  object.set("toleranceSecs", JSONValue::integer(toleranceSecs));
  object.set("ignoreDstShift", JSONValue::boolean(ignoreDstShift));
  object.set("ignoreCase", JSONValue::boolean(ignoreCase));
  object.set("whitespace", JSONValue::string(whitespace));
  object.set("ignoreBlankLines", JSONValue::boolean(ignoreBlankLines));
  object.set("unimportantRegexes", stringArray(unimportantRegexes));
  if (compareEol.value_or(false)) object.set("compareEol", JSONValue::boolean(true));
  if (ignoreComments.value_or(false)) object.set("ignoreComments", JSONValue::boolean(true));
  return JSONValue::object(std::move(object));
}

std::optional<StoredFolderOptions> StoredFolderOptions::fromJSON(const JSONValue& value) {
  if (value.objectValue() == nullptr) return std::nullopt;
  StoredFolderOptions out;
  const JSONValue* tolerance = value.member("toleranceSecs");
  if (tolerance == nullptr) return std::nullopt;
  // 3.0 reads as the integer 3; a fraction or anything out of range fails.
  const auto whole = tolerance->intValue();
  // The range is checked before the narrowing cast: 4294967295 passes, while 4294967296 would wrap
  // to a tolerance of 0.
  if (!whole || *whole < 0 || *whole > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  out.toleranceSecs = static_cast<std::uint32_t>(*whole);
  // The first member that fails ends the chain and the half-filled `out` is dropped, so a caller
  // gets a complete record or none.
  if (!readStrings(value, "exclude", out.exclude) || !readStrings(value, "include", out.include) ||
      !readBool(value, "showHidden", out.showHidden) ||
      !readBool(value, "followDirSymlinks", out.followDirSymlinks) ||
      !readString(value, "criteria", out.criteria) ||
      !readBool(value, "ignoreDstShift", out.ignoreDstShift) ||
      !readBool(value, "ignoreCase", out.ignoreCase) ||
      !readString(value, "whitespace", out.whitespace) ||
      !readBool(value, "ignoreBlankLines", out.ignoreBlankLines) ||
      !readStrings(value, "unimportantRegexes", out.unimportantRegexes) ||
      !readOptionalFlag(value, "compareEol", out.compareEol) ||
      !readOptionalFlag(value, "ignoreComments", out.ignoreComments)) {
    return std::nullopt;
  }
  return out;
}

api::FolderOptions StoredFolderOptions::loadDefault(const models::SettingsStore& store) {
  if (const auto value = storedJSON(store, kDefaultFolderOptionsKey)) {
    if (const auto stored = fromJSON(*value)) return stored->folderOptions();
  }
  return api::defaultFolderOptions();
}

api::FolderOptions StoredFolderOptions::loadDefault() {
  return loadDefault(platform::settingsStore());
}

void StoredFolderOptions::saveDefault(const api::FolderOptions& options,
                                      models::SettingsStore& store) {
  // A missing key is what loadDefault reads as the engine's defaults. Storing nothing for them
  // means that a user who never departed from the defaults follows the engine if these change.
  if (options == api::defaultFolderOptions()) {
    store.removeValue(kDefaultFolderOptionsKey);
  } else {
    store.setValue(kDefaultFolderOptionsKey, StoredFolderOptions(options).toJSON());
  }
  // Posted for a removal too, since going back to the defaults is also a change that open panes
  // must show.
  postDidChange();
}

void StoredFolderOptions::saveDefault(const api::FolderOptions& options) {
  saveDefault(options, platform::settingsStore());
}

// --- FolderPreset -----------------------------------------------------------

JSONValue FolderPreset::toJSON() const {
  models::JSONObject object;
  object.set("name", JSONValue::string(name));
  object.set("options", options.toJSON());
  return JSONValue::object(std::move(object));
}

// Failing here is what makes readList keep an element raw. An element that reads is later written
// from its fields by toJSON, so this must not accept one whose contents the fields cannot hold.
std::optional<FolderPreset> FolderPreset::fromJSON(const JSONValue& value) {
  if (value.objectValue() == nullptr) return std::nullopt;
  FolderPreset preset;
  if (!readString(value, "name", preset.name)) return std::nullopt;
  const JSONValue* options = value.member("options");
  if (options == nullptr) return std::nullopt;
  auto stored = StoredFolderOptions::fromJSON(*options);
  if (!stored) return std::nullopt;
  preset.options = std::move(*stored);
  return preset;
}

std::vector<FolderPreset> FolderPreset::loadAll(const models::SettingsStore& store) {
  std::vector<FolderPreset> presets;
  // The loop binds to a member of the temporary list, which keeps the whole list alive until the
  // loop ends; its presets can be moved out because nothing else uses it.
  for (auto& element : readList(store).elements) {
    if (auto* preset = std::get_if<FolderPreset>(&element)) presets.push_back(std::move(*preset));
  }
  return presets;
}

std::vector<FolderPreset> FolderPreset::loadAll() { return loadAll(platform::settingsStore()); }

void FolderPreset::save(const std::string& name, const api::FolderOptions& options,
                        models::SettingsStore& store) {
  StoredList list = readList(store);
  // Erasing comes before appending, otherwise the new preset would be erased with the old ones.
  // Duplicates of the name end up as one.
  std::erase_if(list.elements, [&](const auto& element) { return named(element, name); });
  list.elements.emplace_back(FolderPreset{name, StoredFolderOptions(options)});
  sortByName(list);
  writeList(list, store);
}

void FolderPreset::save(const std::string& name, const api::FolderOptions& options) {
  save(name, options, platform::settingsStore());
}

void FolderPreset::remove(const std::string& name, models::SettingsStore& store) {
  StoredList list = readList(store);
  std::erase_if(list.elements, [&](const auto& element) { return named(element, name); });
  writeList(list, store);
}

void FolderPreset::remove(const std::string& name) { remove(name, platform::settingsStore()); }

bool FolderPreset::rename(const std::string& from, const std::string& to,
                          models::SettingsStore& store) {
  StoredList list = readList(store);
  // Takes the first match; further presets with the same old name keep it. An unreadable list has
  // no elements, so it ends in false and stays in the store untouched.
  auto found = std::ranges::find_if(list.elements,
                                    [&](const auto& element) { return named(element, from); });
  if (found == list.elements.end()) return false;
  // Renaming to the same name skips this test, because the preset would find itself and be
  // refused. It then sorts, writes and returns true.
  if (to != from &&
      std::ranges::any_of(list.elements, [&](const auto& element) { return named(element, to); })) {
    return false;
  }
  // `named` matches only presets, so std::get cannot throw. The name is set before sorting because
  // sortByName invalidates `found`.
  std::get<FolderPreset>(*found).name = to;
  sortByName(list);
  writeList(list, store);
  return true;
}

bool FolderPreset::rename(const std::string& from, const std::string& to) {
  return rename(from, to, platform::settingsStore());
}

// --- Validation -------------------------------------------------------------

client::Outcome<void> validateFolderOptions(const api::FolderOptions& options) {
  namespace fs = std::filesystem;
  // The overloads that take an error code are used so that a file system failure becomes part of
  // the returned outcome instead of an exception.
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) base = "/tmp";
  // A fresh folder only this user can enter: a fixed name could be made in
  // advance by someone else.
  std::string pattern = (base / "tarvel-validate-XXXXXX").string();
  // mkdtemp replaces the six X characters inside `pattern` and creates that folder, so the path
  // for `root` can be taken from `pattern` only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(client::CallError(
        client::InternalError{"validateFolderOptions", pattern + ": " + std::strerror(errno)}));
  }
  const fs::path root(pattern);
  const fs::path a = root / "a";
  const fs::path b = root / "b";
  // Removes the folder on each return below. It is declared before `comparison`, so the engine's
  // object is destroyed first and the folders still exist while it shuts down.
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{root};
  for (const fs::path& side : {a, b}) {
    // The parent is new and empty, so false cannot mean that the folder was already there; it is a
    // failure described by `error`.
    if (!fs::create_directory(side, error)) {
      return std::unexpected(client::CallError(
          client::InternalError{"validateFolderOptions", side.string() + ": " + error.message()}));
    }
  }
  auto comparison = client::EngineFolderComparison::create(a.string(), b.string(), options);
  if (!comparison) return std::unexpected(client::CallError(std::move(comparison.error())));
  // Creating the comparison and scanning can each report an error, so options count as usable only
  // after both. The sides are empty, so what the scan finds does not matter and its result is
  // dropped.
  auto scanned = (*comparison)->scan(nullptr, client::makeCancelToken());
  if (!scanned) return std::unexpected(client::CallError(std::move(scanned.error())));
  return {};
}

}  // namespace tarvel::folder
