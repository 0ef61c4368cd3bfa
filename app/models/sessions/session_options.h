// The stored forms of the comparison options kept in a session: plain
// records whose choices are kept by name, with a fixed JSON shape, a fallback
// for every member that is missing or unreadable, and conversions to and
// from the engine's records.
//
// Reading a stored form never fails because of a member: each one that is
// missing, null or of the wrong form takes its fallback. Only a value that is
// not a JSON object at all is unreadable (and a column reference, which is
// read strictly). Names such as a whitespace rule or a view filter are kept
// exactly as read, also when they name nothing known; only the conversions
// map unknown names to a default. Members with other names are ignored here
// (a session record keeps them through its merge).
//
// Texts compare under canonical equivalence; equality and hashing take every
// field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/json/json_value.h"
#include "app/models/text/display_map.h"
#include "engine-interface/api/records.h"

namespace tarvel::models {

class Hasher;

// The stored form of `TextRules`; `whitespace` is a rule name (see
// `nameOf`), kept as read.
struct TextRulesMirror {
  bool ignoreCase = false;
  std::string whitespace = "exact";
  std::vector<std::string> unimportantRegexes;
  bool ignoreBlankLines = false;
  bool compareEol = false;
  bool ignoreComments = false;

  TextRulesMirror() = default;
  explicit TextRulesMirror(const api::TextRules& rules);

  // The rules it stands for; an unknown whitespace name gives `exact`.
  api::TextRules rules() const;

  // "exact", "leading", "trailing", "leadingTrailing", "all", "amount".
  static std::string_view nameOf(api::Whitespace whitespace);
  // Exact match of those names (letter case counts); anything else: exact.
  static api::Whitespace whitespaceNamed(std::string_view name);

  JSONValue toJSON() const;
  // None when `value` is not an object.
  static std::optional<TextRulesMirror> fromJSON(const JSONValue& value);

  friend bool operator==(const TextRulesMirror& a, const TextRulesMirror& b);
  void hashInto(Hasher& hasher) const;
};

// Stored text rules as a comparison can take them: the unimportant patterns
// the engine refuses are left out, and what was left out is named, so a
// session opens with the rest of its rules and can say what it could not
// use instead of giving up all of them.
struct UsableRules {
  api::TextRules rules;
  // The stored patterns left out, in their order, as stored.
  std::vector<std::string> refusedPatterns;
  // The stored whitespace name when it names no rule (`exact` is used).
  std::optional<std::string> unknownWhitespace;
};
UsableRules usableRules(const TextRulesMirror& stored);

// The stored form of the folder comparison `Criteria`.
struct CriteriaMirror {
  enum class Kind : std::uint8_t { quick, content, rules };

  Kind kind = Kind::quick;
  std::uint32_t toleranceSecs = 2;  // seconds; used by quick
  bool ignoreDstShift = false;      // used by quick
  std::optional<TextRulesMirror> rules;

  CriteriaMirror() = default;
  // Content and rules criteria store tolerance 2 and no daylight flag.
  explicit CriteriaMirror(const api::Criteria& criteria);
  // Rules criteria without stored rules give the exact rules.
  api::Criteria criteria() const;

  static std::string_view nameOf(Kind kind);  // "quick", "content", "rules"

  JSONValue toJSON() const;
  static std::optional<CriteriaMirror> fromJSON(const JSONValue& value);

  friend bool operator==(const CriteriaMirror& a, const CriteriaMirror& b);
  void hashInto(Hasher& hasher) const;
};

// The stored form of the folder window's `DisplayFilter`, case for case.
enum class FilterMirror : std::uint8_t { all, differences, same, orphans };
std::string_view filterName(FilterMirror filter);  // "all", "differences", "same", "orphans"
std::optional<FilterMirror> filterNamed(std::string_view name);
FilterMirror filterMirror(api::DisplayFilter filter);
api::DisplayFilter displayFilter(FilterMirror filter);

// The stored form of a folder comparison.
struct FolderSessionOptions {
  std::vector<std::string> exclude;
  std::vector<std::string> include;
  bool showHidden = false;
  bool followDirSymlinks = false;
  CriteriaMirror criteria;
  FilterMirror filter = FilterMirror::all;

  FolderSessionOptions() = default;
  FolderSessionOptions(const api::FolderOptions& options, api::DisplayFilter filter);
  api::FolderOptions options() const;
  api::DisplayFilter displayFilter() const { return tarvel::models::displayFilter(filter); }

  JSONValue toJSON() const;
  // Missing members take their value from `defaults`, the engine's default
  // folder options; an unknown filter name reads as `all`.
  static std::optional<FolderSessionOptions> fromJSON(const JSONValue& value,
                                                      const api::FolderOptions& defaults);

  friend bool operator==(const FolderSessionOptions& a, const FolderSessionOptions& b);
  void hashInto(Hasher& hasher) const;
};

// View filter names of the table and hex windows: "all", "differences",
// "context", "same". Any other name converts to `all`.
std::string_view viewFilterName(ViewFilter filter);
ViewFilter viewFilterNamed(std::string_view name);

// The stored form of a `ColumnRef`.
struct ColumnRefMirror {
  std::optional<std::uint32_t> left;
  std::optional<std::uint32_t> right;

  ColumnRefMirror() = default;
  explicit ColumnRefMirror(const api::ColumnRef& ref) : left(ref.left), right(ref.right) {}
  api::ColumnRef ref() const { return api::ColumnRef{left, right}; }

  JSONValue toJSON() const;
  // Strict: a "left" or "right" that is present, not null and not an integer
  // from 0 to 4294967295 fails the reference.
  static std::optional<ColumnRefMirror> fromJSON(const JSONValue& value);

  friend bool operator==(const ColumnRefMirror&, const ColumnRefMirror&) = default;
  void hashInto(Hasher& hasher) const;
};

// The stored form of a table comparison; `filter` is a view filter name,
// kept as read.
struct TableSessionOptions {
  std::optional<std::string> delimiter;
  std::optional<bool> hasHeader;
  TextRulesMirror rules;
  std::optional<double> numericTolerance;
  std::vector<ColumnRefMirror> keyColumns;
  std::vector<ColumnRefMirror> ignoredColumns;
  std::string filter = "all";

  TableSessionOptions() = default;
  TableSessionOptions(const api::TableFormat& format, const api::TableOptions& options,
                      ViewFilter filter);
  api::TableFormat format() const;
  api::TableOptions options() const;
  ViewFilter viewFilter() const { return viewFilterNamed(filter); }

  JSONValue toJSON() const;
  static std::optional<TableSessionOptions> fromJSON(const JSONValue& value);

  friend bool operator==(const TableSessionOptions& a, const TableSessionOptions& b);
  void hashInto(Hasher& hasher) const;
};

// The stored form of a hex comparison.
struct HexSessionOptions {
  bool aligned = true;
  std::string filter = "all";  // a view filter name, kept as read

  HexSessionOptions() = default;
  HexSessionOptions(bool aligned, ViewFilter filter)
      : aligned(aligned), filter(viewFilterName(filter)) {}
  ViewFilter viewFilter() const { return viewFilterNamed(filter); }

  JSONValue toJSON() const;
  static std::optional<HexSessionOptions> fromJSON(const JSONValue& value);

  friend bool operator==(const HexSessionOptions& a, const HexSessionOptions& b);
  void hashInto(Hasher& hasher) const;
};

// The stored form of an image comparison.
struct ImageSessionOptions {
  std::string mode = "sideBySide";  // "sideBySide", "difference" or "overlay"; kept as read
  std::int64_t tolerance = 0;       // 0 to 255 once read

  JSONValue toJSON() const;
  // A tolerance read is clamped to 0 to 255; one that is not an integer
  // reads as 0.
  static std::optional<ImageSessionOptions> fromJSON(const JSONValue& value);

  friend bool operator==(const ImageSessionOptions& a, const ImageSessionOptions& b);
  void hashInto(Hasher& hasher) const;
};

}  // namespace tarvel::models
