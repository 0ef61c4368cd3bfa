/*
 * Compiles small queries against real grammars, highlights short sources with them and compares
 * the recorded events as text. A configuration is built and then configured with a list of
 * highlight names before a pass uses it; make_config does both. record runs one pass and returns
 * what the sink wrote, where a name in angle brackets opens a highlight and an empty closing mark
 * ends it. The injection tests add a callback that maps a language name to a configuration the
 * test still owns.
 */
#include "engine/syntax/highlighter.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "engine/syntax/grammars.h"
#include "engine/syntax/languages.h"
#include "engine/syntax/tests/recording_sink.h"

namespace tarvel_core::syntax {
namespace {

using testing::RecordingSink;

// A highlight is a position in this list, so configure and the sink must get the same names in the
// same order. A capture that fits no entry leaves its text unmarked.
constexpr std::string_view kNames[] = {"comment", "string",   "escape",   "number", "keyword",
                                       "type",    "function", "constant", "tag"};

std::unique_ptr<HighlightConfiguration> make_config(std::string_view grammar_name,
                                                    std::string_view highlights,
                                                    std::string_view injections = {}) {
  auto built = HighlightConfiguration::build(grammar(grammar_name), std::string(grammar_name),
                                             highlights, injections);
  // An EXPECT, because gtest's fatal assertions can't be used in a function that returns a value.
  // The null returned below is the caller's sign to stop, so callers assert on the pointer before
  // using it.
  EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
  if (!built) return nullptr;
  (*built)->configure(kNames);
  return std::move(*built);
}

std::string record(const HighlightConfiguration& config, std::string_view source,
                   const InjectionCallback& injections = {}) {
  Highlighter highlighter;
  RecordingSink sink(source, kNames);
  InjectionCallback none = [](std::string_view) -> const HighlightConfiguration* {
    return nullptr;
  };
  // A default-constructed callback is empty and tests false; none then takes its place, so the
  // highlighter gets a callback it can call.
  auto done = highlighter.highlight(config, source, injections ? injections : none, sink);
  EXPECT_TRUE(done.has_value());
  return sink.finish();
}

struct StreamCase {
  const char* what;
  const char* query;
  const char* source;
  const char* expected;
};

TEST(SyntaxHighlighter, TextPredicatesAndPatternOrder) {
  // In the eq capture case, a = a gives both captures the same text and both nodes are marked,
  // while b = c fails the comparison and neither is. In the unrecognised capture case
  // punctuation.bracket has no place in kNames, yet its pattern claims the node first, so constant
  // is not applied. A predicate the engine doesn't know counts as true, which leaves both
  // identifiers marked.
  const StreamCase cases[] = {
      // Text predicates.
      {"match", R"(((identifier) @constant (#match? @constant "^[A-Z]")))", "int Foo = bar;",
       "int <constant>Foo</> = bar;"},
      {"not-match", R"(((identifier) @constant (#not-match? @constant "^[A-Z]")))",
       "int Foo = bar;", "int Foo = <constant>bar</>;"},
      {"eq string", R"(((identifier) @constant (#eq? @constant "bar")))", "int Foo = bar;",
       "int Foo = <constant>bar</>;"},
      {"not-eq string", R"(((identifier) @constant (#not-eq? @constant "bar")))", "int Foo = bar;",
       "int <constant>Foo</> = bar;"},
      {"eq capture",
       R"((init_declarator declarator: (identifier) @constant value: (identifier) @function
            (#eq? @constant @function)))",
       "int a = a; int b = c;", "int <constant>a</> = <function>a</>; int b = c;"},
      {"any-of", R"(((identifier) @constant (#any-of? @constant "x" "bar")))", "int Foo = bar;",
       "int Foo = <constant>bar</>;"},
      {"not-any-of", R"(((identifier) @constant (#not-any-of? @constant "x" "bar")))",
       "int Foo = bar;", "int <constant>Foo</> = bar;"},
      {"unknown predicates hold",
       R"(((identifier) @constant (#has-ancestor? @constant declaration)))", "int Foo = bar;",
       "int <constant>Foo</> = <constant>bar</>;"},
      {"is-not local holds", R"(((identifier) @constant (#is-not? local)))", "int Foo = bar;",
       "int <constant>Foo</> = <constant>bar</>;"},
      // When several patterns capture one node, the earliest wins.
      {"earliest pattern wins", "(identifier) @function\n(identifier) @constant", "int f;",
       "int <function>f</>;"},
      {"earliest pattern wins, reversed", "(identifier) @constant\n(identifier) @function",
       "int f;", "int <constant>f</>;"},
      {"a failed predicate does not win",
       "((identifier) @constant (#eq? @constant \"zzz\"))\n(identifier) @function", "int f;",
       "int <function>f</>;"},
      {"an unrecognised capture still wins its node",
       "(identifier) @punctuation.bracket\n(identifier) @constant", "int f;", "int f;"},
      // Nesting: the inner capture opens inside the outer one.
      {"nested", "(string_literal) @string\n(escape_sequence) @escape", "char *s = \"a\\nb\";",
       "char *s = <string>\"a<escape>\\n</>b\"</>;"},
      {"multi-line capture", "(comment) @comment", "/* a\nb */ int x;",
       "<comment>/* a\nb */</> int x;"},
      {"empty text", "(identifier) @constant", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto config = make_config("c", c.query);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(record(*config, c.source), c.expected);
  }
}

TEST(SyntaxHighlighter, CaptureNamesAreAttributedByParts) {
  // The patterns are here so that their capture names exist in the query; nothing is highlighted.
  // make_config is bypassed because it would configure with kNames instead of HIGHLIGHT_NAMES.
  auto built = HighlightConfiguration::build(
      grammar("c"), "c",
      "(identifier) @keyword.function (identifier) @string.special.url "
      "(identifier) @punctuation.bracket (identifier) @variable "
      "(identifier) @function.builtin.static (identifier) @comment.documentation "
      "(identifier) @type.qualifier (identifier) @qualifier.type",
      "");
  ASSERT_TRUE(built.has_value()) << built.error();
  auto& config = **built;
  config.configure(HIGHLIGHT_NAMES);
  auto index_of = [](std::string_view name) {
    for (std::size_t i = 0; i < HIGHLIGHT_NAMES.size(); ++i) {
      if (HIGHLIGHT_NAMES[i] == name) return static_cast<int>(i);
    }
    return -1;
  };
  // An empty second member means the capture resolves to no highlight, reported as -1. A name can
  // fit a longer capture: function.builtin.static has no entry of its own and falls back to
  // function.builtin, two of its three parts.
  const std::pair<const char*, const char*> cases[] = {
      {"keyword.function", "keyword"},
      {"string.special.url", "string.special.url"},
      {"punctuation.bracket", ""},
      {"variable", ""},
      {"function.builtin.static", "function.builtin"},
      {"comment.documentation", "comment"},
      // Parts may occur in any order; the longest fit wins over "type".
      {"type.qualifier", "type.qualifier"},
      {"qualifier.type", "type.qualifier"},
  };
  for (const auto& [capture, expected] : cases) {
    SCOPED_TRACE(capture);
    EXPECT_EQ(config.highlight_index_for_capture(capture), *expected ? index_of(expected) : -1);
  }
}

TEST(SyntaxHighlighter, QueryErrorsAndUnsupportedRegexes) {
  auto broken = HighlightConfiguration::build(grammar("c"), "c", "(no_such_node) @x", "");
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().find("invalid node type"), std::string::npos) << broken.error();

  // The comparison lacks its second operand, and the build refuses the whole query. An unsupported
  // regex, tested next, costs just its own pattern.
  auto bad_predicate =
      HighlightConfiguration::build(grammar("c"), "c", "((identifier) @x (#eq? @x))", "");
  EXPECT_FALSE(bad_predicate.has_value());

  // RE2 has no look-ahead: the pattern holding it is disabled, the rest stays.
  auto config = make_config(
      "c", "((identifier) @constant (#match? @constant \"^(?=F)\"))\n(primitive_type) @type");
  ASSERT_NE(config, nullptr);
  ASSERT_EQ(config->unsupported_regexes().size(), 1u);
  EXPECT_EQ(config->unsupported_regexes()[0], "^(?=F)");
  // Foo would satisfy a look-ahead for F and still stays plain: the disabled pattern matches
  // nothing, instead of matching without its condition.
  EXPECT_EQ(record(*config, "int Foo;"), "<type>int</> Foo;");
}

TEST(SyntaxHighlighter, InjectionsOpenLayers) {
  auto js = make_config("javascript", "(number) @number\n(identifier) @constant");
  auto c = make_config("c", "(primitive_type) @type\n(identifier) @constant");
  ASSERT_TRUE(js && c);
  // Holds plain pointers; js and c own the configurations and outlive the map. std::less<> lets
  // find take a string_view without building a std::string.
  std::map<std::string, const HighlightConfiguration*, std::less<>> known{{"js", js.get()},
                                                                          {"c", c.get()}};
  InjectionCallback callback = [&](std::string_view name) -> const HighlightConfiguration* {
    auto it = known.find(name);
    return it == known.end() ? nullptr : it->second;
  };

  // Language set by the query.
  auto html = make_config(
      "html", "(tag_name) @tag",
      R"(((script_element (raw_text) @injection.content) (#set! injection.language "js")))");
  ASSERT_NE(html, nullptr);
  // Tag names are marked without their brackets, so a literal bracket stands next to the mark's
  // own. The marks on y and 1 come from the js layer, as the html query has a pattern for neither.
  EXPECT_EQ(
      record(*html, "<p>x</p><script>y = 1</script>", callback),
      "<<tag>p</>>x</<tag>p</>><<tag>script</>><constant>y</> = <number>1</></<tag>script</>>");

  // Language named by a captured node; an unknown name leaves the region to
  // the enclosing layer.
  auto md = make_config("markdown", "(language) @keyword",
                        "(fenced_code_block (info_string (language) @injection.language) "
                        "(code_fence_content) @injection.content)");
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(record(*md, "```c\nint x;\n```\n", callback),
            "```<keyword>c</>\n<type>int</> <constant>x</>;\n```\n");
  // The callback returns null for cobol. The name keeps its keyword mark from the markdown layer,
  // whose query has no pattern for the content.
  EXPECT_EQ(record(*md, "```cobol\nint x;\n```\n", callback),
            "```<keyword>cobol</>\nint x;\n```\n");
}

TEST(SyntaxHighlighter, IncludeChildrenAndDeeperLayerWins) {
  // The same node coloured by the outer and the injected layer keeps the
  // injected colour.
  auto inner = make_config("c", "(primitive_type) @keyword");
  ASSERT_NE(inner, nullptr);
  InjectionCallback callback = [&](std::string_view name) -> const HighlightConfiguration* {
    return name == "c" ? inner.get() : nullptr;
  };
  // The body is injected whole, so the inner layer parses its int too. The outer layer says type,
  // the inner says keyword, and the inner wins; void lies outside the body and stays type.
  auto with_children = make_config("c", "(primitive_type) @type",
                                   R"(((compound_statement) @injection.content
                                        (#set! injection.language "c")
                                        (#set! injection.include-children)))");
  // Without the property, the children of the injected node are cut out of its range. The
  // declaration of x is such a child, so its int keeps the outer type mark.
  auto without_children = make_config("c", "(primitive_type) @type",
                                      R"(((compound_statement) @injection.content
                                           (#set! injection.language "c")))");
  ASSERT_TRUE(with_children && without_children);
  const std::string_view source = "void f() { int x; }";
  EXPECT_EQ(record(*with_children, source, callback), "<type>void</> f() { <keyword>int</> x; }");
  // Without its children the injected layer sees only the braces' gaps.
  EXPECT_EQ(record(*without_children, source, callback), "<type>void</> f() { <type>int</> x; }");
}

TEST(SyntaxHighlighter, CombinedInjectionsParseAllRangesAsOneDocument) {
  auto inner = make_config("c", "(declaration declarator: (identifier) @constant)");
  ASSERT_NE(inner, nullptr);
  InjectionCallback callback = [&](std::string_view name) -> const HighlightConfiguration* {
    return name == "c" ? inner.get() : nullptr;
  };
  // The first string holds a type and a space, the second a name and a semicolon; neither is a
  // declaration of x by itself.
  const std::string_view source = R"(char *a = "int "; char *b = "x;";)";
  // Both contents go to one parse, so x gets its mark in the second string although its type
  // stands in the first.
  auto combined = make_config("c", "(string_literal) @string",
                              R"(((string_content) @injection.content
                                  (#set! injection.language "c")
                                  (#set! injection.combined)))");
  // Here each content is parsed on its own, no declaration of x arises, and just the outer string
  // marks remain.
  auto separate = make_config("c", "(string_literal) @string",
                              R"(((string_content) @injection.content
                                  (#set! injection.language "c")))");
  ASSERT_TRUE(combined && separate);
  // Together the two strings read "int x;", a declaration of x.
  EXPECT_EQ(record(*combined, source, callback),
            R"(char *a = <string>"int "</>; char *b = <string>"<constant>x</>;"</>;)");
  EXPECT_EQ(record(*separate, source, callback),
            R"(char *a = <string>"int "</>; char *b = <string>"x;"</>;)");
}

TEST(SyntaxHighlighter, OneHighlighterServesManyPasses) {
  auto config = make_config("c", "(identifier) @constant");
  ASSERT_NE(config, nullptr);
  // record makes a new Highlighter for its pass; this one is kept over three passes, so state left
  // behind by one would show in the next.
  Highlighter highlighter;
  InjectionCallback none = [](std::string_view) -> const HighlightConfiguration* {
    return nullptr;
  };
  for (int i = 0; i < 3; ++i) {
    const std::string source = "int v" + std::to_string(i) + ";";
    RecordingSink sink(source, kNames);
    ASSERT_TRUE(highlighter.highlight(*config, source, none, sink).has_value());
    EXPECT_EQ(sink.finish(), "int <constant>v" + std::to_string(i) + "</>;");
  }
}

}  // namespace
}  // namespace tarvel_core::syntax
