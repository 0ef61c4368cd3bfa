/*
 * Keeps the bounded list of opened comparisons and carries it to and from JSON text in the
 * settings. Two kinds of sameness are at work: `id` decides which entries replace or remove one
 * another, while `==` and `hash` cover every field. Loading passes through `decode` and
 * `readEntry`, saving through `encoded` and `writeEntry`, and damaged input shrinks the list
 * instead of failing.
 */
#include "app/models/sessions/recent_comparisons.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/models/json/canonical_text.h"
#include "app/models/json/hasher.h"
#include "app/models/json/json_value.h"
#include "app/models/json/stored_path.h"
#include "app/models/sessions/internal/json_read.h"
#include "app/models/settings/settings_store.h"

namespace tarvel::models {

namespace {

using namespace std::chrono;

// Dates are stored as seconds since 2001-01-01T00:00:00Z.
TimePoint referenceDate() {
  return time_point_cast<microseconds>(sys_days{year{2001} / January / 1});
}

double secondsSinceReference(TimePoint time) {
  return static_cast<double>((time - referenceDate()).count()) / 1e6;
}

// A stored date as a time point. About ±290,000 years fit in microseconds;
// a date beyond (written by hand or by another program) is taken as the
// farthest that fits, so that one such entry costs neither itself nor the
// rest of the list. Only what is no number at all is unreadable.
std::optional<TimePoint> fromSecondsSinceReference(double seconds) {
  // In microseconds this is 9.0e18, below the 64-bit limit of about 9.22e18; the rest leaves room
  // for adding the reference date, itself about 9.8e14 microseconds after 1970.
  constexpr double kFarthest = 9.0e12;  // seconds either way, with room to spare
  // Must come before the clamp, which would let NaN through to `llround`. Infinities are clamped
  // like other distant dates.
  if (std::isnan(seconds)) return std::nullopt;
  seconds = std::clamp(seconds, -kFarthest, kFarthest);
  // Rounding, not truncating, restores the exact microsecond of a present-day date after its trip
  // through a double.
  return referenceDate() + microseconds{static_cast<std::int64_t>(std::llround(seconds * 1e6))};
}

bool sameOptionalPath(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || samePath(*a, *b);
}

// Only the two side paths and the date are required. A missing or unknown kind becomes text, and a
// base or output that cannot be read is simply absent.
std::optional<RecentComparison> readEntry(const JSONValue& value) {
  if (value.objectValue() == nullptr) return std::nullopt;
  RecentComparison entry;
  const std::optional<std::string> kind = internal::readString(value, "kind");
  entry.kind =
      kind ? comparisonKindNamed(*kind).value_or(ComparisonKind::text) : ComparisonKind::text;
  std::optional<std::string> left = readStoredPath(value, "left");
  std::optional<std::string> right = readStoredPath(value, "right");
  if (!left || !right) return std::nullopt;
  entry.left = std::move(*left);
  entry.right = std::move(*right);
  entry.base = readStoredPath(value, "base");
  entry.output = readStoredPath(value, "output");
  const std::optional<double> seconds = internal::readNumber(value, "date");
  if (!seconds) return std::nullopt;
  const std::optional<TimePoint> date = fromSecondsSinceReference(*seconds);
  if (!date) return std::nullopt;
  entry.date = *date;
  return entry;
}

JSONValue writeEntry(const RecentComparison& entry) {
  JSONObject o;
  o.set("kind", JSONValue::string(std::string(rawValue(entry.kind))));
  setStoredPath(o, "left", entry.left);
  setStoredPath(o, "right", entry.right);
  if (entry.base) setStoredPath(o, "base", *entry.base);
  if (entry.output) setStoredPath(o, "output", *entry.output);
  o.set("date", JSONValue::number(secondsSinceReference(entry.date)));
  return JSONValue::object(std::move(o));
}

}  // namespace

// The separators keep different splits apart: "/a" with "/b/c" and "/a/b" with "/c" would
// otherwise both give "/a/b/c". A NUL cannot occur inside a file system path.
std::string RecentComparison::id() const {
  std::string out = left;
  out.push_back('\0');
  out += right;
  if (base) {
    out.push_back('\0');
    out += *base;
  }
  return out;
}

bool operator==(const RecentComparison& a, const RecentComparison& b) {
  return a.kind == b.kind && samePath(a.left, b.left) && samePath(a.right, b.right) &&
         sameOptionalPath(a.base, b.base) && sameOptionalPath(a.output, b.output) &&
         a.date == b.date;
}

// Entries that compare equal must hash alike, and equality treats canonically equivalent paths as
// the same, so the canonical form is hashed instead of the raw bytes.
std::size_t RecentComparison::hash() const {
  const auto path = [](Hasher& h, const std::string& p) { h.combineBytes(canonicalForm(p)); };
  Hasher h;
  h.combineBytes(rawValue(kind));
  path(h, left);
  path(h, right);
  h.combineOptional(base, path);
  h.combineOptional(output, path);
  h.combine(static_cast<std::int64_t>(date.time_since_epoch().count()));
  return static_cast<std::size_t>(h.finish());
}

RecentComparisonList::RecentComparisonList(std::vector<RecentComparison> items)
    : items_(std::move(items)) {
  if (items_.size() > limit) items_.resize(limit);
}

void RecentComparisonList::record(ComparisonKind kind, std::string left, std::string right,
                                  std::optional<std::string> base,
                                  std::optional<std::string> output, TimePoint at) {
  RecentComparison entry{
      kind, std::move(left), std::move(right), std::move(base), std::move(output), at};
  // Since kind and output are not part of the id, opening the same paths as another kind replaces
  // the older entry.
  remove(entry);
  items_.insert(items_.begin(), std::move(entry));
  // With 20 entries and no match the insertion makes 21 and the oldest falls off; when a match was
  // removed, the list does not grow past its former size.
  if (items_.size() > limit) items_.resize(limit);
}

void RecentComparisonList::remove(const RecentComparison& entry) {
  // Taken before erasing, because `entry` may refer to an element of `items_` that the erasure
  // moves or destroys.
  const std::string id = entry.id();
  std::erase_if(items_, [&](const RecentComparison& e) { return canonicallyEqual(e.id(), id); });
}

// Compares only the two sides, so a merge of these paths goes too, whatever its base; the overload
// above would keep merges with a different base.
void RecentComparisonList::remove(std::string_view left, std::string_view right) {
  std::erase_if(items_, [&](const RecentComparison& e) {
    return samePath(e.left, left) && samePath(e.right, right);
  });
}

RecentComparisonList RecentComparisonList::decode(const std::optional<std::string>& data) {
  if (!data) return {};
  const auto document = parseJSON(*data);
  if (!document) return {};
  const JSONValue* items = document->member("items");
  if (items == nullptr || items->arrayValue() == nullptr) return {};
  std::vector<RecentComparison> entries;
  for (const JSONValue& element : *items->arrayValue()) {
    // An entry that cannot be read is left out rather than costing the
    // others: the list stored next keeps the readable ones.
    if (std::optional<RecentComparison> entry = readEntry(element)) {
      entries.push_back(std::move(*entry));
    }
  }
  // The limit applies after unreadable entries are dropped, so they do not use up places. Entries
  // sharing an id are not merged here.
  return RecentComparisonList(std::move(entries));
}

std::string RecentComparisonList::encoded() const {
  JSONValue::Array array;
  for (const RecentComparison& entry : items_) array.push_back(writeEntry(entry));
  JSONObject top;
  top.set("items", JSONValue::array(std::move(array)));
  return writeJSON(JSONValue::object(std::move(top)));
}

RecentComparisonList loadRecentComparisons(const SettingsStore& store) {
  const std::optional<JSONValue> value = store.value(kRecentComparisonsKey);
  // A stored value that is not text counts as no data and gives the empty list.
  if (!value || value->stringValue() == nullptr) return RecentComparisonList::decode(std::nullopt);
  return RecentComparisonList::decode(*value->stringValue());
}

void saveRecentComparisons(const RecentComparisonList& list, SettingsStore& store) {
  store.setValue(kRecentComparisonsKey, JSONValue::string(list.encoded()));
}

}  // namespace tarvel::models
