/*
 * Checks how session options are stored as JSON and turned back into engine values. Each mirror is
 * built from an engine value or read from JSON, and the tests compare its stored fields, its
 * converted value and the JSON it writes again. Input that is not an object gives no result, while
 * a wrong member usually falls back to a default; column references are stricter. Folder options
 * take their defaults from the caller. Equality and hashing are tested together, because records
 * that compare equal must hash alike.
 */
#include "app/models/sessions/session_options.h"

#include <gtest/gtest.h>

#include "app/models/json/hasher.h"
#include "app/models/sessions/tests/session_printers.h"

namespace tarvel::models {
namespace {

// A failed parse is reported together with its text and yields a default JSONValue, so the caller
// goes on to its own expectations instead of dereferencing an empty optional.
JSONValue parse(std::string_view text) {
  auto value = parseJSON(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : JSONValue();
}

// The engine's defaults, as a folder comparison starts with them.
api::FolderOptions engineDefaults() {
  return api::FolderOptions{
      {".git/", "node_modules/", ".DS_Store"}, {}, true, false, api::Criteria::quick(2, false)};
}

// Starts a fresh Hasher for each value, so two results differ only through the values themselves
// and not through anything hashed earlier.
template <class T>
std::uint64_t hashOf(const T& value) {
  Hasher h;
  value.hashInto(h);
  return h.finish();
}

TEST(TextRulesMirror, ConvertsEveryWhitespaceRuleBothWays) {
  // Casting the counter relies on the enumerators being numbered from 0 without gaps.
  for (std::uint8_t i = 0; i < api::kCaseCount<api::Whitespace>; ++i) {
    const auto ws = static_cast<api::Whitespace>(i);
    api::TextRules rules;
    rules.whitespace = ws;
    rules.ignoreCase = true;
    rules.unimportantRegexes = {"^#", "\\d+"};
    rules.ignoreComments = true;
    const TextRulesMirror mirror(rules);
    EXPECT_EQ(mirror.rules(), rules);
    // fromJSON returns an optional, and an empty optional never equals a mirror, so a failed read
    // fails here too.
    EXPECT_EQ(TextRulesMirror::fromJSON(mirror.toJSON()), mirror);
  }
  EXPECT_EQ(TextRulesMirror::nameOf(api::Whitespace::ignoreLeadingTrailing), "leadingTrailing");
  EXPECT_EQ(TextRulesMirror::whitespaceNamed("amount"), api::Whitespace::ignoreAmount);
}

TEST(TextRulesMirror, UnknownWhitespaceNameIsKeptButConvertsToExact) {
  const auto m = TextRulesMirror::fromJSON(parse(R"({"whitespace":"Leading"})"));
  ASSERT_TRUE(m);
  // The stored text survives even though it cannot be converted, so writing the record again does
  // not lose it.
  EXPECT_EQ(m->whitespace, "Leading");
  EXPECT_EQ(m->rules().whitespace, api::Whitespace::exact);
  EXPECT_EQ(*m->toJSON().member("whitespace"), JSONValue::string("Leading"));
  // Same rules, different stored text: different records.
  TextRulesMirror exact;
  EXPECT_EQ(exact.rules(), m->rules());
  EXPECT_NE(exact, *m);
}

// Members are judged separately: compareEol is read although its neighbours have the wrong type,
// and the unknown member x does not fail the read.
TEST(TextRulesMirror, MembersFallBackOneByOne) {
  const auto m = TextRulesMirror::fromJSON(
      parse(R"({"ignoreCase":1,"unimportantRegexes":["a",2],"compareEol":true,"x":0})"));
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->ignoreCase);                 // a number is not a boolean
  EXPECT_TRUE(m->unimportantRegexes.empty());  // one non-text drops the list
  EXPECT_TRUE(m->compareEol);
  // An array or a string has no members to fall back on, so the whole read gives nothing.
  EXPECT_FALSE(TextRulesMirror::fromJSON(parse("[]")));
  EXPECT_FALSE(TextRulesMirror::fromJSON(parse("\"exact\"")));
}

TEST(CriteriaMirror, ConversionsAndFallbacks) {
  struct Case {
    const char* json;
    CriteriaMirror::Kind kind;
    std::uint32_t tolerance;
    api::Criteria converted;
  };
  // The tolerance must fit an unsigned 32-bit integer: -1 and 4294967296 fall back to 2, while
  // 4294967295 is kept. The first row keeps its 10 although Criteria::content() takes no
  // tolerance. Kind names are matched by case, so "Content" reads as quick.
  const Case cases[] = {
      {R"({"kind":"content","toleranceSecs":10})", CriteriaMirror::Kind::content, 10,
       api::Criteria::content()},
      {R"({"kind":"rules"})", CriteriaMirror::Kind::rules, 2, api::Criteria::rules({})},
      {R"({"kind":"quick","toleranceSecs":-1,"ignoreDstShift":true})", CriteriaMirror::Kind::quick,
       2, api::Criteria::quick(2, true)},
      {R"({"toleranceSecs":4294967296})", CriteriaMirror::Kind::quick, 2,
       api::Criteria::quick(2, false)},
      {R"({"kind":"Content","toleranceSecs":4294967295})", CriteriaMirror::Kind::quick, 4294967295u,
       api::Criteria::quick(4294967295u, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto m = CriteriaMirror::fromJSON(parse(c.json));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, c.kind);
    EXPECT_EQ(m->toleranceSecs, c.tolerance);
    EXPECT_EQ(m->criteria(), c.converted);
    // The tolerance is written for every kind, also for those whose converted criteria do not use
    // it.
    EXPECT_EQ(*m->toJSON().member("toleranceSecs"), JSONValue::integer(c.tolerance));
  }
  // From the engine: content and rules keep the quick fields at 2 and false.
  const CriteriaMirror content(api::Criteria::content());
  EXPECT_EQ(content.toleranceSecs, 2u);
  EXPECT_FALSE(content.ignoreDstShift);
  api::TextRules rules;
  rules.ignoreCase = true;
  const CriteriaMirror byRules(api::Criteria::rules(rules));
  EXPECT_EQ(byRules.criteria(), api::Criteria::rules(rules));
  EXPECT_EQ(CriteriaMirror::fromJSON(byRules.toJSON()), byRules);
  const CriteriaMirror quick(api::Criteria::quick(7, true));
  EXPECT_EQ(quick.criteria(), api::Criteria::quick(7, true));
}

TEST(FolderSessionOptions, EmptyObjectReadsAsTheEngineDefaults) {
  const auto m = FolderSessionOptions::fromJSON(parse("{}"), engineDefaults());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->options(), engineDefaults());
  EXPECT_EQ(m->displayFilter(), api::DisplayFilter::all);
  const JSONValue written = m->toJSON();
  // All six members are written even after reading an empty object. The reread below depends on
  // it, because a member left out would take its value from otherDefaults.
  EXPECT_EQ(written.objectValue()->size(), 6u);
  // Written members no longer depend on the defaults.
  const api::FolderOptions otherDefaults{{}, {}, false, true, api::Criteria::content()};
  EXPECT_EQ(FolderSessionOptions::fromJSON(written, otherDefaults), m);
}

TEST(FolderSessionOptions, RoundTripAndUnknownFilter) {
  api::FolderOptions options{{"*.o"}, {"*.c", "*.h"}, false, true, api::Criteria::content()};
  const FolderSessionOptions m(options, api::DisplayFilter::orphans);
  EXPECT_EQ(m.options(), options);
  EXPECT_EQ(m.displayFilter(), api::DisplayFilter::orphans);
  // Each option and the filter differ from what an empty object would read as, so a member that
  // was not written would come back changed and break this equality.
  EXPECT_EQ(FolderSessionOptions::fromJSON(m.toJSON(), engineDefaults()), m);

  // Three members of the wrong form at once: a filter name that folders do not have, a text
  // instead of a criteria object, and a number instead of a list. Each falls back without
  // affecting the others.
  const auto odd = FolderSessionOptions::fromJSON(
      parse(R"({"filter":"context","criteria":"fast","exclude":7})"), engineDefaults());
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->filter, FilterMirror::all);
  EXPECT_EQ(odd->criteria, CriteriaMirror(engineDefaults().criteria));
  EXPECT_EQ(odd->exclude, engineDefaults().exclude);
  // Unlike a whitespace name, an unknown folder filter is not kept: the fallback is what gets
  // written.
  EXPECT_EQ(*odd->toJSON().member("filter"), JSONValue::string("all"));
}

// A missing member and null both mean that the side has no column. A text, a fraction, a negative
// number or 4294967296 rejects the whole reference, since a guessed index would name a different
// column.
TEST(ColumnRefMirror, StrictReading) {
  struct Case {
    const char* json;
    bool reads;
    std::optional<std::uint32_t> left, right;
  };
  const Case cases[] = {
      {"{}", true, {}, {}},
      {R"({"left":3})", true, 3u, {}},
      {R"({"left":null,"right":0})", true, {}, 0u},
      {R"({"left":"3"})", false, {}, {}},
      {R"({"right":-1})", false, {}, {}},
      {R"({"right":4294967296})", false, {}, {}},
      {R"({"left":1.5})", false, {}, {}},
      {"[]", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto m = ColumnRefMirror::fromJSON(parse(c.json));
    ASSERT_EQ(m.has_value(), c.reads);
    if (m) {
      EXPECT_EQ(m->left, c.left);
      EXPECT_EQ(m->right, c.right);
      EXPECT_EQ(ColumnRefMirror::fromJSON(m->toJSON()), m);
    }
  }
}

TEST(TableSessionOptions, ColumnListsFallBackWholeAndFiltersAreKept) {
  const auto bad = TableSessionOptions::fromJSON(parse(
      R"({"keyColumns":[{"left":1},{"left":"x"}],"ignoredColumns":[{}],"filter":"orphans"})"));
  ASSERT_TRUE(bad);
  // One unreadable reference drops the whole key list, so {"left":1} goes as well instead of
  // leaving half a key. The ignored columns are read apart from it, and their empty object is a
  // valid reference with neither side set.
  EXPECT_TRUE(bad->keyColumns.empty());
  ASSERT_EQ(bad->ignoredColumns.size(), 1u);
  EXPECT_EQ(bad->ignoredColumns[0], ColumnRefMirror());
  EXPECT_EQ(bad->filter, "orphans");
  // The filter is stored as text and converted when asked for, so "orphans" stays in the record
  // but shows everything.
  EXPECT_EQ(bad->viewFilter(), ViewFilter::all);
  EXPECT_EQ(bad->rules, TextRulesMirror());
  EXPECT_FALSE(bad->delimiter);
  EXPECT_FALSE(bad->hasHeader);

  api::TableOptions options;
  options.rules.whitespace = api::Whitespace::ignoreAll;
  options.numericTolerance = 0.5;
  options.keyColumns = {api::ColumnRef{0, 1}};
  options.ignoredColumns = {api::ColumnRef{std::nullopt, 4}};
  const api::TableFormat format{";", true};
  const TableSessionOptions m(format, options, ViewFilter::differences);
  EXPECT_EQ(m.format(), format);
  EXPECT_EQ(m.options(), options);
  EXPECT_EQ(m.viewFilter(), ViewFilter::differences);
  EXPECT_EQ(TableSessionOptions::fromJSON(m.toJSON()), m);
  // A whole-number tolerance is written as an integer and still reads.
  TableSessionOptions whole = m;
  whole.numericTolerance = 2.0;
  EXPECT_EQ(TableSessionOptions::fromJSON(parse(writeJSON(whole.toJSON())))->numericTolerance, 2.0);
}

// Every filter must come back from its own name. Names that match none, such as the folder filter
// "orphans" or "Same" with a capital, convert to all.
TEST(ViewFilterNames, BothWays) {
  for (const ViewFilter f : kViewFilters) {
    EXPECT_EQ(viewFilterNamed(viewFilterName(f)), f);
    EXPECT_EQ(HexSessionOptions(true, f).viewFilter(), f);
  }
  EXPECT_EQ(viewFilterName(ViewFilter::context), "context");
  EXPECT_EQ(viewFilterNamed("orphans"), ViewFilter::all);
  EXPECT_EQ(viewFilterNamed("Same"), ViewFilter::all);
}

TEST(HexAndImageOptions, Fallbacks) {
  const auto hex = HexSessionOptions::fromJSON(parse(R"({"filter":"same"})"));
  ASSERT_TRUE(hex);
  EXPECT_TRUE(hex->aligned);
  EXPECT_EQ(hex->filter, "same");

  struct Case {
    const char* json;
    std::int64_t tolerance;
  };
  // Whole numbers are clamped to 0 to 255, so 300 gives 255 and -5 gives 0. A fraction or a text
  // is not rounded or parsed but replaced by 0: 2.5 does not become 2, and "9" does not become 9.
  for (const Case& c : {Case{R"({"tolerance":300})", 255}, Case{R"({"tolerance":-5})", 0},
                        Case{R"({"tolerance":2.5})", 0}, Case{R"({"tolerance":12})", 12},
                        Case{R"({"tolerance":"9"})", 0}}) {
    SCOPED_TRACE(c.json);
    const auto image = ImageSessionOptions::fromJSON(parse(c.json));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->tolerance, c.tolerance);
    EXPECT_EQ(image->mode, "sideBySide");
  }
}

TEST(SessionOptionsEquality, CanonicalTextAndHashes) {
  HexSessionOptions a;
  HexSessionOptions b;
  // The same word in two encodings: U+00E9 as one character, and e followed by the combining
  // accent U+0301. Equality treats them as the same text, so a hash over the raw bytes would
  // separate equal records.
  a.filter = "caf\xC3\xA9";
  b.filter = "cafe\xCC\x81";
  EXPECT_EQ(a, b);
  EXPECT_EQ(hashOf(a), hashOf(b));

  TableSessionOptions t1;
  TableSessionOptions t2;
  // The two zeros compare equal but differ in their sign bit, so the hash cannot be taken from the
  // raw bits alone.
  t1.numericTolerance = -0.0;
  t2.numericTolerance = 0.0;
  EXPECT_EQ(t1, t2);
  EXPECT_EQ(hashOf(t1), hashOf(t2));
  // An absent tolerance is not the same as a tolerance of 0, and the hash has to take in that
  // difference as well.
  t2.numericTolerance.reset();
  EXPECT_NE(t1, t2);
  EXPECT_NE(hashOf(t1), hashOf(t2));
}

}  // namespace
}  // namespace tarvel::models
