/*
 * Translates the options of the comparison windows between the engine's types and records that can
 * be stored as JSON. Settings go from an engine value through a constructor into a record and out
 * by toJSON; on the way back, fromJSON fills gaps with defaults, and functions such as rules(),
 * criteria() and options() rebuild the engine value. Some choices are held as free text, so a name
 * this program does not know survives a round trip, while others become an enumerator at once and
 * fall back when unknown. Each record's equality and hash cover the same fields and treat text by
 * its canonical form.
 */
#include "app/models/sessions/session_options.h"

#include <algorithm>
#include <array>

#include "app/models/json/canonical_text.h"
#include "app/models/json/hasher.h"
#include "app/models/sessions/internal/json_read.h"
#include "engine-interface/api/functions.h"

namespace tarvel::models {

namespace {

using internal::readBool;
using internal::readInt;
using internal::readNumber;
using internal::readString;
using internal::readStrings;
using internal::readUInt32;
using internal::stringsValue;

// The four-iterator form of std::equal also compares the lengths, so a list never equals a longer
// one that starts with it. Order counts: the same patterns in another order are different.
bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const std::string& x, const std::string& y) { return canonicallyEqual(x, y); });
}

// An absent text and a present empty text differ; two absent ones are equal.
bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || canonicallyEqual(*a, *b);
}

// Hashes the canonical form because equality uses canonicallyEqual; texts that compare equal must
// feed the same bytes to the hasher.
void hashText(Hasher& hasher, std::string_view text) { hasher.combineBytes(canonicalForm(text)); }

void hashTexts(Hasher& hasher, const std::vector<std::string>& texts) {
  // The count goes in first to mark where a list ends. Without it, exclude {"a"} with include
  // {"b"} would feed the same texts in the same order as exclude {"a", "b"} with an empty include.
  hasher.combine(std::uint64_t{texts.size()});
  for (const std::string& t : texts) hashText(hasher, t);
}

void hashOptionalUInt(Hasher& hasher, const std::optional<std::uint32_t>& value) {
  hasher.combineOptional(value, [](Hasher& h, std::uint32_t v) { h.combine(v); });
}

// The position of each name is the numeric value of the api::Whitespace case it stands for, and
// both conversions below rely on that. Reordering the names would change the meaning of stored
// settings.
constexpr std::array<std::string_view, 6> kWhitespaceNames = {
    "exact", "leading", "trailing", "leadingTrailing", "all", "amount"};

// These two tables are indexed by CriteriaMirror::Kind and FilterMirror, so their order is tied to
// those enumerators in the same way.
constexpr std::array<std::string_view, 3> kCriteriaNames = {"quick", "content", "rules"};
constexpr std::array<std::string_view, 4> kFilterNames = {"all", "differences", "same", "orphans"};
// Indexed by the `ViewFilter` case number.
constexpr std::array<std::string_view, 4> kViewFilterNames = {"all", "differences", "context",
                                                              "same"};

// None means the list is missing, is not an array or holds a bad reference; an empty array gives
// an empty list. Skipping just the bad reference would leave a different set of columns than the
// one chosen.
std::optional<std::vector<ColumnRefMirror>> readColumns(const JSONValue& object,
                                                        std::string_view name) {
  const JSONValue* v = object.member(name);
  if (v == nullptr || v->arrayValue() == nullptr) return std::nullopt;
  std::vector<ColumnRefMirror> out;
  for (const JSONValue& element : *v->arrayValue()) {
    std::optional<ColumnRefMirror> ref = ColumnRefMirror::fromJSON(element);
    if (!ref) return std::nullopt;  // one bad reference drops the whole list
    out.push_back(*ref);
  }
  return out;
}

JSONValue columnsValue(const std::vector<ColumnRefMirror>& columns) {
  JSONValue::Array array;
  for (const ColumnRefMirror& c : columns) array.push_back(c.toJSON());
  return JSONValue::array(std::move(array));
}

}  // namespace

// ---------------------------------------------------------------------------
// TextRulesMirror

TextRulesMirror::TextRulesMirror(const api::TextRules& rules)
    : ignoreCase(rules.ignoreCase),
      whitespace(nameOf(rules.whitespace)),
      unimportantRegexes(rules.unimportantRegexes),
      ignoreBlankLines(rules.ignoreBlankLines),
      compareEol(rules.compareEol),
      ignoreComments(rules.ignoreComments) {}

// The whitespace name becomes an engine case here, and an unknown name turns into exact. The
// patterns are copied unchecked; usableRules is the variant that sorts out those the engine
// refuses.
api::TextRules TextRulesMirror::rules() const {
  api::TextRules out;
  out.ignoreCase = ignoreCase;
  out.whitespace = whitespaceNamed(whitespace);
  out.unimportantRegexes = unimportantRegexes;
  out.ignoreBlankLines = ignoreBlankLines;
  out.compareEol = compareEol;
  out.ignoreComments = ignoreComments;
  return out;
}

// Splits stored rules into what the engine accepts and what has to be reported, so one bad pattern
// does not spoil the whole set. If the second of three patterns is refused, the rules hold the
// first and third in their old order and refusedPatterns holds the second. The stored record is
// not changed.
UsableRules usableRules(const TextRulesMirror& stored) {
  UsableRules usable;
  usable.rules = stored.rules();
  // rules() has copied every pattern, so the list is emptied before the accepted ones are added
  // back one by one.
  usable.rules.unimportantRegexes.clear();
  // Each pattern on its own, by the engine's own check: a comparison of
  // nothing under that one pattern.
  const std::vector<std::string> none;
  for (const std::string& pattern : stored.unimportantRegexes) {
    // A fresh rule set for each pattern keeps the result tied to that pattern alone; a set that
    // grew would fail for every pattern after the first bad one.
    api::TextRules one;
    one.unimportantRegexes = {pattern};
    if (api::diffLines(none, none, one)) {
      usable.rules.unimportantRegexes.push_back(pattern);
    } else {
      usable.refusedPatterns.push_back(pattern);
    }
  }
  // The rules already use exact in this case, because whitespaceNamed falls back to it. The name
  // is passed on so that the caller can tell this fallback from a real choice of "exact".
  if (std::ranges::find(kWhitespaceNames, stored.whitespace) == kWhitespaceNames.end())
    usable.unknownWhitespace = stored.whitespace;
  return usable;
}

std::string_view TextRulesMirror::nameOf(api::Whitespace whitespace) {
  const auto i = static_cast<std::size_t>(whitespace);
  // A value beyond the table gets the first name, "exact", so the lookup stays inside the array.
  return i < kWhitespaceNames.size() ? kWhitespaceNames[i] : kWhitespaceNames[0];
}

api::Whitespace TextRulesMirror::whitespaceNamed(std::string_view name) {
  for (std::size_t i = 0; i < kWhitespaceNames.size(); ++i) {
    if (kWhitespaceNames[i] == name) return static_cast<api::Whitespace>(i);
  }
  return api::Whitespace::exact;
}

JSONValue TextRulesMirror::toJSON() const {
  JSONObject o;
  o.set("ignoreCase", JSONValue::boolean(ignoreCase));
  // Writes the text as held, not the name of the case it maps to, so an unknown whitespace name is
  // stored again unchanged.
  o.set("whitespace", JSONValue::string(whitespace));
  o.set("unimportantRegexes", stringsValue(unimportantRegexes));
  o.set("ignoreBlankLines", JSONValue::boolean(ignoreBlankLines));
  o.set("compareEol", JSONValue::boolean(compareEol));
  o.set("ignoreComments", JSONValue::boolean(ignoreComments));
  return JSONValue::object(std::move(o));
}

// Only a value that is not an object gives none. Inside an object each member falls back by
// itself, so an empty object yields rules with every switch off, exact whitespace and no patterns.
std::optional<TextRulesMirror> TextRulesMirror::fromJSON(const JSONValue& value) {
  if (value.objectValue() == nullptr) return std::nullopt;
  TextRulesMirror m;
  m.ignoreCase = readBool(value, "ignoreCase").value_or(false);
  // The name is not checked against the table here, so that an unknown one can be kept and
  // reported by usableRules.
  m.whitespace = readString(value, "whitespace").value_or("exact");
  m.unimportantRegexes =
      readStrings(value, "unimportantRegexes").value_or(std::vector<std::string>{});
  m.ignoreBlankLines = readBool(value, "ignoreBlankLines").value_or(false);
  m.compareEol = readBool(value, "compareEol").value_or(false);
  m.ignoreComments = readBool(value, "ignoreComments").value_or(false);
  return m;
}

bool operator==(const TextRulesMirror& a, const TextRulesMirror& b) {
  return a.ignoreCase == b.ignoreCase && canonicallyEqual(a.whitespace, b.whitespace) &&
         sameTexts(a.unimportantRegexes, b.unimportantRegexes) &&
         a.ignoreBlankLines == b.ignoreBlankLines && a.compareEol == b.compareEol &&
         a.ignoreComments == b.ignoreComments;
}

void TextRulesMirror::hashInto(Hasher& hasher) const {
  hasher.combine(ignoreCase);
  hashText(hasher, whitespace);
  hashTexts(hasher, unimportantRegexes);
  hasher.combine(ignoreBlankLines);
  hasher.combine(compareEol);
  hasher.combine(ignoreComments);
}

// ---------------------------------------------------------------------------
// CriteriaMirror

CriteriaMirror::CriteriaMirror(const api::Criteria& criteria) {
  // Only the fields of the active alternative are filled; the others keep their initial values.
  // Anything that is neither quick nor rules is taken as content.
  if (const auto* quick = std::get_if<api::Criteria::Quick>(&criteria.value)) {
    kind = Kind::quick;
    toleranceSecs = quick->toleranceSecs;
    ignoreDstShift = quick->ignoreDstShift;
  } else if (const auto* byRules = std::get_if<api::Criteria::Rules>(&criteria.value)) {
    kind = Kind::rules;
    rules = TextRulesMirror(byRules->rules);
  } else {
    kind = Kind::content;
  }
}

api::Criteria CriteriaMirror::criteria() const {
  switch (kind) {
    case Kind::quick:
      return api::Criteria::quick(toleranceSecs, ignoreDstShift);
    case Kind::content:
      return api::Criteria::content();
    case Kind::rules:
      // The kind can be rules while no rules are stored, for example when the "rules" member was
      // missing or not an object. Default engine rules then stand in.
      return api::Criteria::rules(rules ? rules->rules() : api::TextRules{});
  }
  // The switch returns for each enumerator, so this line serves only a `kind` holding some other
  // number.
  return api::Criteria::content();
}

std::string_view CriteriaMirror::nameOf(Kind kind) {
  return kCriteriaNames[static_cast<std::size_t>(kind)];
}

JSONValue CriteriaMirror::toJSON() const {
  JSONObject o;
  o.set("kind", JSONValue::string(std::string(nameOf(kind))));
  o.set("toleranceSecs", JSONValue::integer(toleranceSecs));
  o.set("ignoreDstShift", JSONValue::boolean(ignoreDstShift));
  // Written whenever present, whatever the kind, so rules chosen earlier remain stored while
  // another kind is in use.
  if (rules) o.set("rules", rules->toJSON());
  return JSONValue::object(std::move(o));
}

// Reads every member whatever the kind is, matching toJSON. A missing or unknown kind becomes
// quick, and a tolerance that cannot be read becomes 2.
std::optional<CriteriaMirror> CriteriaMirror::fromJSON(const JSONValue& value) {
  if (value.objectValue() == nullptr) return std::nullopt;
  CriteriaMirror m;
  m.kind = Kind::quick;
  if (const auto name = readString(value, "kind")) {
    for (std::size_t i = 0; i < kCriteriaNames.size(); ++i) {
      if (kCriteriaNames[i] == *name) m.kind = static_cast<Kind>(i);
    }
  }
  m.toleranceSecs = readUInt32(value, "toleranceSecs").value_or(2);
  m.ignoreDstShift = readBool(value, "ignoreDstShift").value_or(false);
  if (const JSONValue* rules = value.member("rules")) m.rules = TextRulesMirror::fromJSON(*rules);
  return m;
}

bool operator==(const CriteriaMirror& a, const CriteriaMirror& b) {
  return a.kind == b.kind && a.toleranceSecs == b.toleranceSecs &&
         a.ignoreDstShift == b.ignoreDstShift && a.rules == b.rules;
}

// The kind enters as its number, while SessionDescriptor hashes its kind by name; each is
// consistent with its own equality.
void CriteriaMirror::hashInto(Hasher& hasher) const {
  hasher.combine(static_cast<std::uint64_t>(kind));
  hasher.combine(toleranceSecs);
  hasher.combine(ignoreDstShift);
  hasher.combineOptional(rules, [](Hasher& h, const TextRulesMirror& r) { r.hashInto(h); });
}

// ---------------------------------------------------------------------------
// FilterMirror

std::string_view filterName(FilterMirror filter) {
  return kFilterNames[static_cast<std::size_t>(filter)];
}

std::optional<FilterMirror> filterNamed(std::string_view name) {
  for (std::size_t i = 0; i < kFilterNames.size(); ++i) {
    if (kFilterNames[i] == name) return static_cast<FilterMirror>(i);
  }
  // None lets the caller choose the fallback; FolderSessionOptions::fromJSON picks
  // FilterMirror::all.
  return std::nullopt;
}

FilterMirror filterMirror(api::DisplayFilter filter) {
  // The two enumerations list the same cases in the same order.
  return api::is_case(filter) ? static_cast<FilterMirror>(filter) : FilterMirror::all;
}

// The way back is a plain cast that depends on the same shared order; a case added to one
// enumeration needs its twin at the same place in the other.
api::DisplayFilter displayFilter(FilterMirror filter) {
  return static_cast<api::DisplayFilter>(filter);
}

// ---------------------------------------------------------------------------
// FolderSessionOptions

FolderSessionOptions::FolderSessionOptions(const api::FolderOptions& options,
                                           api::DisplayFilter displayFilter)
    : exclude(options.exclude),
      include(options.include),
      showHidden(options.showHidden),
      followDirSymlinks(options.followDirSymlinks),
      criteria(options.criteria),
      filter(filterMirror(displayFilter)) {}

api::FolderOptions FolderSessionOptions::options() const {
  // The values are matched by position, so their order must follow the members of
  // api::FolderOptions. The display filter is not among them and has to be fetched separately.
  return api::FolderOptions{exclude, include, showHidden, followDirSymlinks, criteria.criteria()};
}

JSONValue FolderSessionOptions::toJSON() const {
  JSONObject o;
  o.set("exclude", stringsValue(exclude));
  o.set("include", stringsValue(include));
  o.set("showHidden", JSONValue::boolean(showHidden));
  o.set("followDirSymlinks", JSONValue::boolean(followDirSymlinks));
  o.set("criteria", criteria.toJSON());
  o.set("filter", JSONValue::string(std::string(filterName(filter))));
  return JSONValue::object(std::move(o));
}

// Missing or unreadable members take the engine defaults handed in, not fixed values as in the
// other records. The filter is the exception: it has no counterpart in `defaults` and becomes all.
std::optional<FolderSessionOptions> FolderSessionOptions::fromJSON(
    const JSONValue& value, const api::FolderOptions& defaults) {
  if (value.objectValue() == nullptr) return std::nullopt;
  FolderSessionOptions m;
  m.exclude = readStrings(value, "exclude").value_or(defaults.exclude);
  m.include = readStrings(value, "include").value_or(defaults.include);
  m.showHidden = readBool(value, "showHidden").value_or(defaults.showHidden);
  m.followDirSymlinks = readBool(value, "followDirSymlinks").value_or(defaults.followDirSymlinks);
  std::optional<CriteriaMirror> criteria;
  if (const JSONValue* c = value.member("criteria")) criteria = CriteriaMirror::fromJSON(*c);
  // The engine's criteria are used only when "criteria" is missing or not an object. An object
  // with gaps is completed by CriteriaMirror's own fallbacks instead, so an empty one gives quick
  // with a tolerance of 2, whatever `defaults` says.
  m.criteria = criteria ? *criteria : CriteriaMirror(defaults.criteria);
  m.filter = FilterMirror::all;
  if (const auto name = readString(value, "filter"))
    m.filter = filterNamed(*name).value_or(FilterMirror::all);
  return m;
}

bool operator==(const FolderSessionOptions& a, const FolderSessionOptions& b) {
  return sameTexts(a.exclude, b.exclude) && sameTexts(a.include, b.include) &&
         a.showHidden == b.showHidden && a.followDirSymlinks == b.followDirSymlinks &&
         a.criteria == b.criteria && a.filter == b.filter;
}

void FolderSessionOptions::hashInto(Hasher& hasher) const {
  hashTexts(hasher, exclude);
  hashTexts(hasher, include);
  hasher.combine(showHidden);
  hasher.combine(followDirSymlinks);
  criteria.hashInto(hasher);
  hasher.combine(static_cast<std::uint64_t>(filter));
}

// ---------------------------------------------------------------------------
// View filter names

std::string_view viewFilterName(ViewFilter filter) {
  // The remainder keeps the index below 4 for any number the enumeration might hold; values 0 to 3
  // are not affected.
  return kViewFilterNames[static_cast<std::size_t>(filter) % kViewFilterNames.size()];
}

// Searches through viewFilterName, so both directions share one table. Unlike filterNamed it has
// no failure result: an unknown name gives the same answer as "all".
ViewFilter viewFilterNamed(std::string_view name) {
  for (const ViewFilter f : kViewFilters) {
    if (viewFilterName(f) == name) return f;
  }
  return ViewFilter::all;
}

// ---------------------------------------------------------------------------
// ColumnRefMirror

JSONValue ColumnRefMirror::toJSON() const {
  JSONObject o;
  // An absent side is left out and not written as null; fromJSON reads both forms as absent.
  if (left) o.set("left", JSONValue::integer(*left));
  if (right) o.set("right", JSONValue::integer(*right));
  return JSONValue::object(std::move(o));
}

// Tells an absent side from a bad one. With only "left" set to 3, the result has left 3 and no
// right; with a "left" that does not read as a 32-bit unsigned number, the whole reference fails,
// and readColumns then gives up the list. An empty object is accepted and has neither side.
std::optional<ColumnRefMirror> ColumnRefMirror::fromJSON(const JSONValue& value) {
  if (value.objectValue() == nullptr) return std::nullopt;
  ColumnRefMirror m;
  // Pairs each member name with a pointer to its field, so both sides pass through the same
  // checks.
  for (const auto& [name, field] :
       {std::pair{"left", &ColumnRefMirror::left}, std::pair{"right", &ColumnRefMirror::right}}) {
    const JSONValue* v = value.member(name);
    if (v == nullptr || v->isNull()) continue;
    const std::optional<std::uint32_t> column = readUInt32(value, name);
    if (!column) return std::nullopt;
    m.*field = *column;
  }
  return m;
}

void ColumnRefMirror::hashInto(Hasher& hasher) const {
  hashOptionalUInt(hasher, left);
  hashOptionalUInt(hasher, right);
}

// ---------------------------------------------------------------------------
// TableSessionOptions

TableSessionOptions::TableSessionOptions(const api::TableFormat& format,
                                         const api::TableOptions& options, ViewFilter viewFilter)
    : delimiter(format.delimiter),
      hasHeader(format.hasHeader),
      rules(options.rules),
      numericTolerance(options.numericTolerance),
      filter(viewFilterName(viewFilter)) {
  // A loop is used because the two lists have different element types: each engine reference is
  // converted by constructing a ColumnRefMirror in place, in the original order.
  for (const api::ColumnRef& c : options.keyColumns) keyColumns.emplace_back(c);
  for (const api::ColumnRef& c : options.ignoredColumns) ignoredColumns.emplace_back(c);
}

// The stored options serve two engine types: format() gives the delimiter and header setting,
// options() the rest apart from the view filter, which stays with the window.
api::TableFormat TableSessionOptions::format() const {
  return api::TableFormat{delimiter, hasHeader};
}

api::TableOptions TableSessionOptions::options() const {
  api::TableOptions out;
  out.rules = rules.rules();
  out.numericTolerance = numericTolerance;
  for (const ColumnRefMirror& c : keyColumns) out.keyColumns.push_back(c.ref());
  for (const ColumnRefMirror& c : ignoredColumns) out.ignoredColumns.push_back(c.ref());
  return out;
}

JSONValue TableSessionOptions::toJSON() const {
  JSONObject o;
  // The delimiter, header setting and tolerance are written only when set, so that "not chosen"
  // remains different from any chosen value after reading back.
  if (delimiter) o.set("delimiter", JSONValue::string(*delimiter));
  if (hasHeader) o.set("hasHeader", JSONValue::boolean(*hasHeader));
  o.set("rules", rules.toJSON());
  if (numericTolerance) o.set("numericTolerance", JSONValue::number(*numericTolerance));
  o.set("keyColumns", columnsValue(keyColumns));
  o.set("ignoredColumns", columnsValue(ignoredColumns));
  o.set("filter", JSONValue::string(filter));
  return JSONValue::object(std::move(o));
}

// The three optional settings stay absent when they cannot be read, while the rules, column lists
// and filter get defaults. A bad reference in "keyColumns" empties that list but does not affect
// "ignoredColumns" or the other members.
std::optional<TableSessionOptions> TableSessionOptions::fromJSON(const JSONValue& value) {
  if (value.objectValue() == nullptr) return std::nullopt;
  TableSessionOptions m;
  m.delimiter = readString(value, "delimiter");
  m.hasHeader = readBool(value, "hasHeader");
  std::optional<TextRulesMirror> rules;
  if (const JSONValue* r = value.member("rules")) rules = TextRulesMirror::fromJSON(*r);
  m.rules = rules.value_or(TextRulesMirror());
  m.numericTolerance = readNumber(value, "numericTolerance");
  m.keyColumns = readColumns(value, "keyColumns").value_or(std::vector<ColumnRefMirror>{});
  m.ignoredColumns = readColumns(value, "ignoredColumns").value_or(std::vector<ColumnRefMirror>{});
  // The filter stays text here, so a name unknown to viewFilterNamed is still written back as it
  // was read.
  m.filter = readString(value, "filter").value_or("all");
  return m;
}

bool operator==(const TableSessionOptions& a, const TableSessionOptions& b) {
  return sameText(a.delimiter, b.delimiter) && a.hasHeader == b.hasHeader && a.rules == b.rules &&
         a.numericTolerance == b.numericTolerance && a.keyColumns == b.keyColumns &&
         a.ignoredColumns == b.ignoredColumns && canonicallyEqual(a.filter, b.filter);
}

void TableSessionOptions::hashInto(Hasher& hasher) const {
  hasher.combineOptional(delimiter, [](Hasher& h, const std::string& d) { hashText(h, d); });
  hasher.combineOptional(hasHeader, [](Hasher& h, bool b) { h.combine(b); });
  rules.hashInto(hasher);
  hasher.combineOptional(numericTolerance, [](Hasher& h, double d) { h.combine(d); });
  // Each list is preceded by its length; otherwise moving the last key column to the front of the
  // ignored ones would leave the hashed sequence unchanged.
  hasher.combine(std::uint64_t{keyColumns.size()});
  for (const ColumnRefMirror& c : keyColumns) c.hashInto(hasher);
  hasher.combine(std::uint64_t{ignoredColumns.size()});
  for (const ColumnRefMirror& c : ignoredColumns) c.hashInto(hasher);
  hashText(hasher, filter);
}

// ---------------------------------------------------------------------------
// HexSessionOptions, ImageSessionOptions

JSONValue HexSessionOptions::toJSON() const {
  JSONObject o;
  o.set("aligned", JSONValue::boolean(aligned));
  o.set("filter", JSONValue::string(filter));
  return JSONValue::object(std::move(o));
}

std::optional<HexSessionOptions> HexSessionOptions::fromJSON(const JSONValue& value) {
  if (value.objectValue() == nullptr) return std::nullopt;
  HexSessionOptions m;
  // A missing "aligned" means true, so an empty object describes an aligned view that shows
  // everything.
  m.aligned = readBool(value, "aligned").value_or(true);
  m.filter = readString(value, "filter").value_or("all");
  return m;
}

bool operator==(const HexSessionOptions& a, const HexSessionOptions& b) {
  // Canonical comparison here is matched by hashText in hashInto.
  return a.aligned == b.aligned && canonicallyEqual(a.filter, b.filter);
}

void HexSessionOptions::hashInto(Hasher& hasher) const {
  hasher.combine(aligned);
  hashText(hasher, filter);
}

JSONValue ImageSessionOptions::toJSON() const {
  JSONObject o;
  o.set("mode", JSONValue::string(mode));
  o.set("tolerance", JSONValue::integer(tolerance));
  return JSONValue::object(std::move(o));
}

std::optional<ImageSessionOptions> ImageSessionOptions::fromJSON(const JSONValue& value) {
  if (value.objectValue() == nullptr) return std::nullopt;
  ImageSessionOptions m;
  // The mode is not checked against a list of known modes, so any text is kept and written back.
  m.mode = readString(value, "mode").value_or("sideBySide");
  // Out-of-range numbers are pulled to the nearest bound and not refused: 300 becomes 255 and -5
  // becomes 0. The explicit template argument is needed because the bounds are int literals while
  // the value is 64 bits wide.
  m.tolerance = std::clamp<std::int64_t>(readInt(value, "tolerance").value_or(0), 0, 255);
  return m;
}

bool operator==(const ImageSessionOptions& a, const ImageSessionOptions& b) {
  return canonicallyEqual(a.mode, b.mode) && a.tolerance == b.tolerance;
}

void ImageSessionOptions::hashInto(Hasher& hasher) const {
  hashText(hasher, mode);
  hasher.combine(tolerance);
}

}  // namespace tarvel::models
