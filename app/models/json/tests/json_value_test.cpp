/*
 * Pins down how JSON values are read, compared, hashed, merged and written, largely with tables of
 * cases that go through one parse helper. Several tests write a value and read it again, so the
 * reader and the writer are checked against each other. Equality ignores member order and Unicode
 * spelling, and the hash and merge tests build on that. SCOPED_TRACE names the failing row, since
 * the rows of a table share their assertions.
 */
#include "app/models/json/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace tarvel::models {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// JSONValue and outside the unnamed one; failures then show JSON text.
void PrintTo(const JSONValue& value, std::ostream* os) { *os << writeJSON(value); }

namespace {

// A refused text is recorded as a failure without ending the test; the default value returned then
// lets the remaining rows run.
JSONValue parse(std::string_view text) {
  auto value = parseJSON(text);
  EXPECT_TRUE(value.has_value()) << text << ": " << (value ? "" : value.error());
  return value ? *value : JSONValue();
}

// "é" precomposed and as e + combining acute.
const std::string kComposed = "caf\xC3\xA9";
// The two spellings differ as bytes (C3 A9 against 65 CC 81) but are canonically equivalent, which
// is what the name and equality tests rely on.
const std::string kDecomposed = "cafe\xCC\x81";

TEST(JSONValueRead, NumbersAndScalarsTakeTheirVariant) {
  struct Case {
    const char* text;
    JSONValue::Kind kind;
    const char* written;
  };
  // A number without a fractional part that fits 64 signed bits reads as an integer however it is
  // spelt, so "3.0" and "3e0" are both written "3". 9223372036854775807 is the largest of these;
  // one more becomes a double, written "9.223372036854776e+18". Negative zero loses its sign on
  // the way to the integer 0.
  const Case cases[] = {
      {"null", JSONValue::Kind::null, "null"},
      {"true", JSONValue::Kind::boolean, "true"},
      {"1", JSONValue::Kind::integer, "1"},
      {"3.0", JSONValue::Kind::integer, "3"},
      {"3e0", JSONValue::Kind::integer, "3"},
      {"-0.0", JSONValue::Kind::integer, "0"},
      {"3.5", JSONValue::Kind::number, "3.5"},
      {"1e30", JSONValue::Kind::number, "1e+30"},
      {"9223372036854775807", JSONValue::Kind::integer, "9223372036854775807"},
      {"-9223372036854775808", JSONValue::Kind::integer, "-9223372036854775808"},
      {"9223372036854775808", JSONValue::Kind::number, "9.223372036854776e+18"},
      {"\"x\"", JSONValue::Kind::string, "\"x\""},
      {"[1,\"a\",null]", JSONValue::Kind::array, "[1,\"a\",null]"},
      {"{\"b\":1,\"a\":[]}", JSONValue::Kind::object, "{\"a\":[],\"b\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const JSONValue v = parse(c.text);
    EXPECT_EQ(v.kind(), c.kind);
    EXPECT_EQ(writeJSON(v), c.written);
    // What is written reads back as an equal value.
    EXPECT_EQ(parse(writeJSON(v)), v);
  }
  EXPECT_EQ(parse("3.0").intValue(), 3);
  EXPECT_EQ(parse("1e30").doubleValue(), 1e30);
}

// Numbers a double cannot hold read as numbers out of range, in their
// place, and are written back as they were spelt; numbers too small for a
// double read as 0, as the parser has always read them.
TEST(JSONValueRead, NumbersBeyondADoubleKeepTheirText) {
  struct Case {
    std::string text;
    std::string written;
    std::vector<std::string> outOfRange;  // in document order
  };
  // 401 digits: too large for a double by its length alone, with no exponent to give it away.
  const std::string longNumber = "1" + std::string(400, '0');
  // The size of the value decides, not the look of the exponent: 0.01e311 is 1e309 and does not
  // fit, while 0.001e311 is 1e308 and does. 12345e-330 is about 1.2e-326, under the smallest
  // double, so it becomes 0. The quoted "1e400" must stay a string and must not be counted among
  // the numbers.
  const Case cases[] = {
      {"1e400", "1e400", {"1e400"}},
      {"[-1E+400,2,\"1e400\",1e-400,12345e-330,1.7976931348623157e308]",
       "[-1E+400,2,\"1e400\",0,0,1.7976931348623157e+308]",
       {"-1E+400"}},
      {"[0.01e311,0.001e311,1.8e308]", "[0.01e311,1e+308,1.8e308]", {"0.01e311", "1.8e308"}},
      {longNumber + ".5", longNumber + ".5", {longNumber + ".5"}},
      {"{\"s\":\"\\\"[1e400\",\"a\":{\"b\":[1e999,{\"c\":-9e9999999999999999999}]}}",
       "{\"a\":{\"b\":[1e999,{\"c\":-9e9999999999999999999}]},\"s\":\"\\\"[1e400\"}",
       {"1e999", "-9e9999999999999999999"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const JSONValue v = parse(c.text);
    EXPECT_EQ(writeJSON(v), c.written);
    EXPECT_EQ(parse(writeJSON(v)), v);

    std::vector<std::string> found;
    // A std::function because the lambda calls itself. It visits values in written order, so the
    // texts found can be compared with the expected list directly.
    const std::function<void(const JSONValue&)> walk = [&](const JSONValue& value) {
      if (const std::string* text = value.outOfRangeText()) {
        found.push_back(*text);
        // No typed getter gives anything for it.
        EXPECT_FALSE(value.intValue() || value.doubleValue() || value.stringValue() != nullptr);
      }
      if (const auto* array = value.arrayValue()) {
        for (const JSONValue& element : *array) walk(element);
      }
      // Members in name order: the cases list them so.
      if (const auto* object = value.objectValue()) {
        for (const JSONMember& m : *object) walk(m.value);
      }
    };
    walk(v);
    EXPECT_EQ(found, c.outOfRange);
    // The query has to look through nested arrays and objects too, as it is asked of the root
    // alone.
    EXPECT_EQ(v.holdsOutOfRangeNumber(), !c.outOfRange.empty());
  }
  // Made by hand from a text that is no number, it is written as null.
  EXPECT_EQ(writeJSON(JSONValue::outOfRangeNumber("1e400]")), "null");
}

TEST(JSONValueRead, RefusesWhatIsNotOneDocument) {
  // Keeping the text of a huge number must not loosen the grammar: a leading zero, a plus sign, a
  // bare dot or a second exponent is refused just as it would be in a small number, and so is a
  // broken document around a valid one.
  for (const char* text :
       {"", "{", "[1,]", "{\"a\":1} x", "nul", "\"\xFF\"", "{'a':1}", "01e400", "1e400e1",
        "[1e400,]", "+1e400", "1.e400", ".5e400", "-e400", "[1e400 x]", "{\"a\":1e400"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseJSON(text).has_value());
  }
}

TEST(JSONValueRead, DepthIsBounded) {
  // Gives depth opening brackets and as many closing ones, so depth 2 is "[[]]".
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The bound is inclusive: exactly kMaxJSONDepth levels are read and one more is refused.
  EXPECT_TRUE(parseJSON(nested(kMaxJSONDepth)).has_value());
  EXPECT_FALSE(parseJSON(nested(kMaxJSONDepth + 1)).has_value());
  // Far deeper input fails quickly instead of exhausting the stack.
  EXPECT_FALSE(parseJSON(nested(200'000)).has_value());
}

TEST(JSONValueEquality, VariantsPayloadsAndCanonicalText) {
  struct Case {
    JSONValue a, b;
    bool equal;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The variant is part of the value: integer 1 and number 1.0 differ although they are
  // numerically equal. Within numbers the comparison is that of doubles, so the two zeros are
  // equal and NaN differs even from itself. Numbers out of range are compared by their text and do
  // not equal infinity.
  const Case cases[] = {
      {JSONValue::boolean(true), JSONValue::integer(1), false},
      {JSONValue::integer(1), JSONValue::number(1.0), false},
      {JSONValue::null(), JSONValue::integer(0), false},
      {JSONValue::null(), JSONValue::null(), true},
      {JSONValue::number(-0.0), JSONValue::number(0.0), true},
      {JSONValue::number(nan), JSONValue::number(nan), false},
      {JSONValue::string(kComposed), JSONValue::string(kDecomposed), true},
      {JSONValue::string("Cafe"), JSONValue::string("cafe"), false},
      {parse("[1,2]"), parse("[2,1]"), false},
      {parse("[1,2]"), parse("[1,2,3]"), false},
      {parse("{\"a\":1,\"b\":[true]}"), parse("{\"b\":[true],\"a\":1}"), true},
      {parse("{\"a\":1}"), parse("{\"a\":1,\"b\":null}"), false},
      {parse("{\"a\":1}"), parse("{\"a\":1.5}"), false},
      {parse("{\"" + kComposed + "\":\"" + kDecomposed + "\"}"),
       parse("{\"" + kDecomposed + "\":\"" + kComposed + "\"}"), true},
      {parse("1e400"), JSONValue::outOfRangeNumber("1e400"), true},
      {parse("1e400"), parse("2e400"), false},
      {parse("1e400"), JSONValue::number(std::numeric_limits<double>::infinity()), false},
      {parse("[1e400]"), parse("[null]"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(writeJSON(c.a) + " vs " + writeJSON(c.b));
    EXPECT_EQ(c.a == c.b, c.equal);
    // Asked both ways round, since an object comparison that walks one side only could miss the
    // other's extra member, as with {"a":1} and {"a":1,"b":null}.
    EXPECT_EQ(c.b == c.a, c.equal);
    // Equal values must hash alike, or hashed containers would lose them. Nothing is asked of
    // unequal values here, because collisions are allowed.
    if (c.equal) {
      EXPECT_EQ(c.a.hash(), c.b.hash());
    }
  }
}

TEST(JSONValueHash, ObjectsHashIndependentlyOfOrderButNotOfPairing) {
  const JSONValue ab = parse("{\"a\":1,\"b\":2,\"c\":{\"x\":[1,2]}}");
  const JSONValue ba = parse("{\"c\":{\"x\":[1,2]},\"b\":2,\"a\":1}");
  EXPECT_EQ(ab.hash(), ba.hash());
  // Swapping values between members must change the hash (a plain xor of
  // names and values would not notice).
  EXPECT_NE(parse("{\"a\":1,\"b\":2}").hash(), parse("{\"a\":2,\"b\":1}").hash());
  // Unlike members, array elements have an order, and the hash has to reflect it.
  EXPECT_NE(parse("[1,2]").hash(), parse("[2,1]").hash());
  EXPECT_NE(JSONValue::integer(1).hash(), JSONValue::number(1.0).hash());
}

TEST(JSONObject, NamesAreUniqueUnderCanonicalEquivalence) {
  JSONObject object;
  object.set(kComposed, JSONValue::integer(1));
  object.set(kDecomposed, JSONValue::integer(2));
  // Asserted rather than expected, because the lines below dereference the result of find and
  // begin.
  ASSERT_EQ(object.size(), 1u);
  EXPECT_EQ(*object.find(kComposed), JSONValue::integer(2));
  EXPECT_EQ(object.begin()->name, kDecomposed);  // the latest spelling
  EXPECT_TRUE(object.erase(kComposed));
  EXPECT_TRUE(object.empty());
  EXPECT_FALSE(object.erase("missing"));

  // A document holding both spellings reads as one member.
  const JSONValue doc = parse("{\"" + kComposed + "\":1,\"" + kDecomposed + "\":2}");
  // Counting members is enough: keeping both spellings would give 2.
  EXPECT_EQ(doc.objectValue()->size(), 1u);
}

TEST(JSONValueWrite, PrettyAndInvalidText) {
  JSONObject object;
  object.set("b", JSONValue::string("bad \xFF byte"));
  object.set("a", JSONValue::number(std::numeric_limits<double>::infinity()));
  // The member "a" was set last but comes first, as the writer puts names in order. JSON has no
  // infinity, so it becomes null, and the stray byte FF becomes U+FFFD, which keeps the output
  // valid UTF-8.
  const std::string pretty = writeJSON(JSONValue::object(object), {.pretty = true});
  EXPECT_EQ(pretty, "{\n  \"a\": null,\n  \"b\": \"bad \xEF\xBF\xBD byte\"\n}");
}

TEST(JSONValueMerge, MemberByMember) {
  struct Case {
    const char* name;
    const char* base;
    const char* current;
    const char* raw;
    const char* expected;
  };
  // The result is raw with the changes from base to current applied to it. In "untouched default
  // not written", a goes from 1 to 5 and is written, while b is 2 on both sides and absent from
  // raw, so it stays absent; x, unknown to both, survives. Objects are merged in depth, but a
  // changed array or scalar replaces what raw holds.
  const Case cases[] = {
      {"unchanged gives raw as read", R"({"a":1})", R"({"a":1})", R"({"a":1.0e0,"x":true})",
       R"({"a":1,"x":true})"},
      {"untouched default not written", R"({"a":1,"b":2})", R"({"a":5,"b":2})",
       R"({"a":1,"x":true})", R"({"a":5,"x":true})"},
      {"removed member removed", R"({"a":1,"b":2})", R"({"a":1})", R"({"a":1,"b":2,"x":0})",
       R"({"a":1,"x":0})"},
      {"added member overrides unreadable raw", R"({})", R"({"n":"new"})", R"({"n":7})",
       R"({"n":"new"})"},
      {"nested unknown members survive", R"({"o":{"k":1}})", R"({"o":{"k":2}})",
       R"({"o":{"k":1,"u":true}})", R"({"o":{"k":2,"u":true}})"},
      {"arrays are replaced whole", R"({"l":[1,2]})", R"({"l":[1,3]})", R"({"l":[1,2,9]})",
       R"({"l":[1,3]})"},
      {"raw not an object", R"({"a":1})", R"({"a":2})", R"([1])", R"({"a":2})"},
      {"changed variant", R"({"a":1})", R"({"a":"1"})", R"({"a":1,"z":null})",
       R"({"a":"1","z":null})"},
      {"scalars differ", R"(1)", R"(2)", R"(1)", R"(2)"},
      {"equal scalars give raw", R"(1)", R"(1)", R"("one")", R"("one")"},
      {"removed member the raw never had", R"({"a":1,"d":3})", R"({"a":2})", R"({"a":1,"x":1})",
       R"({"a":2,"x":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JSONValue base = parse(c.base);
    const JSONValue current = parse(c.current);
    const JSONValue raw = parse(c.raw);
    // Copies taken before the call, so that a merge which altered an argument would show below.
    const JSONValue before[] = {base, current, raw};
    EXPECT_EQ(JSONValue::merged(base, current, raw), parse(c.expected));
    // The arguments are left as they were.
    EXPECT_EQ(base, before[0]);
    EXPECT_EQ(current, before[1]);
    EXPECT_EQ(raw, before[2]);
  }
}

TEST(JSONValueMerge, MemberNamesMatchCanonically) {
  // The file spells a known member in decomposed form; a change of its value
  // replaces that member rather than adding a second one.
  const JSONValue base = parse("{\"" + kComposed + "\":1}");
  const JSONValue current = parse("{\"" + kComposed + "\":2}");
  const JSONValue raw = parse("{\"" + kDecomposed + "\":1,\"u\":0}");
  const JSONValue result = JSONValue::merged(base, current, raw);
  // Two members, the renamed one and "u"; a third would mean that the merge had matched names byte
  // by byte.
  ASSERT_EQ(result.objectValue()->size(), 2u);
  EXPECT_EQ(*result.member(kDecomposed), JSONValue::integer(2));
}

}  // namespace
}  // namespace tarvel::models
