/*
 * Finds the language of a file or an injected block by scanning one fixed table from the top, and
 * builds each language's highlight configuration when it is first asked for. A lookup returns a
 * pointer to a table row. Calling config() on that row turns its position into a slot index, and
 * the first call runs the row's build function, which finds the query row with the same id, joins
 * its query texts and compiles them against the grammar. The internal builders report failures as
 * text, which the functions in languages reduce to nullptr. The slots are the only shared state
 * that changes, each guarded by its own once_flag.
 */
#include "engine/syntax/languages.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "engine/syntax/grammars.h"
#include "engine/syntax/internal/languages_internal.h"
#include "engine/syntax/internal/query_texts.h"
#include "engine/syntax/internal/text_util.h"

namespace tarvel_core::syntax {

namespace {

using SV = std::string_view;

// Row lists. Empty lists share one empty span.
constexpr SV kSwiftExt[] = {"swift"};
// Entries are lower case because detect() lower-cases the file name before it compares; an entry
// with a capital letter would not match there.
constexpr SV kSwiftNames[] = {"package.resolved"};
constexpr SV kObjcExt[] = {"m", "mm"};
constexpr SV kObjcInj[] = {"objective-c", "objectivec", "obj-c", "objc++", "objective-c++"};
// "h" is in no extension list: by_name() settles headers itself from the start of the text.
constexpr SV kCExt[] = {"c"};
constexpr SV kCppExt[] = {"cc",  "cpp", "cxx", "c++", "hh",  "hpp",
                          "hxx", "h++", "ipp", "inl", "tpp", "ino"};
constexpr SV kCppInj[] = {"c++"};
constexpr SV kRustExt[] = {"rs"};
constexpr SV kGoExt[] = {"go"};
constexpr SV kGoInj[] = {"golang"};
constexpr SV kPythonExt[] = {"py", "pyw", "pyi", "gyp"};
constexpr SV kPythonNames[] = {"sconstruct", "sconscript"};
// Interpreter names carry no version: detect() strips trailing digits and dots first, so "python"
// also covers "python3.12", and an entry ending in a digit would never match.
constexpr SV kPythonInterp[] = {"python", "pypy"};
// Needed as an entry of its own because by_injection() does not strip version digits as detect()
// does.
constexpr SV kPythonInj[] = {"python3"};
constexpr SV kJsExt[] = {"js", "mjs", "cjs", "jsx"};
constexpr SV kJsInterp[] = {"node", "nodejs"};
constexpr SV kJsInj[] = {"ecmascript"};
constexpr SV kTsExt[] = {"ts", "mts", "cts"};
constexpr SV kTsInterp[] = {"deno", "ts-node"};
// Separate from "ts" because this row uses its own grammar and adds the JSX highlight queries.
constexpr SV kTsxExt[] = {"tsx"};
constexpr SV kJavaExt[] = {"java"};
constexpr SV kKotlinExt[] = {"kt", "kts"};
constexpr SV kCsExt[] = {"cs", "csx"};
constexpr SV kCsInj[] = {"c#", "cs"};
// Extensions are compared whole, without dropping digits, so each numbered form needs its entry.
constexpr SV kPhpExt[] = {"php", "phtml", "php3", "php4", "php5", "php7", "phps"};
constexpr SV kPhpInterp[] = {"php"};
constexpr SV kRubyExt[] = {"rb", "rake", "gemspec", "ru", "podspec", "rbw"};
constexpr SV kRubyNames[] = {"gemfile",   "rakefile", "podfile",     "fastfile", "appfile",
                             "matchfile", "brewfile", "vagrantfile", "guardfile"};
constexpr SV kRubyInterp[] = {"ruby"};
constexpr SV kBashExt[] = {"sh", "bash", "zsh", "ksh", "command"};
// Dot files are listed with their leading dot, since these are compared with the whole name and
// not with the part after the dot.
constexpr SV kBashNames[] = {".bashrc",  ".bash_profile", ".bash_login", ".bash_logout",
                             ".zshrc",   ".zprofile",     ".zshenv",     ".zlogin",
                             ".profile", "pkgbuild"};
constexpr SV kBashInterp[] = {"sh", "bash", "zsh", "ksh", "dash"};
// Not "console": a terminal session's transcript is no script, and its root
// prompts ("# apt-get install") are no comments.
constexpr SV kBashInj[] = {"shell", "shellscript"};
constexpr SV kLuaExt[] = {"lua"};
constexpr SV kLuaInterp[] = {"lua", "luajit"};
constexpr SV kSqlExt[] = {"sql"};
constexpr SV kHtmlExt[] = {"html", "htm", "xhtml", "shtml"};
constexpr SV kCssExt[] = {"css"};
constexpr SV kXmlExt[] = {"xml",   "plist",   "xib",  "storyboard",   "svg",      "xsd",
                          "xsl",   "xslt",    "xaml", "csproj",       "vbproj",   "vcxproj",
                          "props", "targets", "resx", "entitlements", "xcscheme", "xcworkspacedata",
                          "rss",   "atom",    "wsdl", "nuspec",       "config",   "manifest",
                          "xliff", "xlf",     "tmx"};
constexpr SV kJsonExt[] = {"json", "jsonc", "geojson", "webmanifest", "har", "jsonl", "json5"};
// Lock files are listed by whole name because their formats differ: "composer.lock" is JSON here
// while "cargo.lock" is TOML, so "lock" cannot serve as an extension.
constexpr SV kJsonNames[] = {".babelrc", ".eslintrc", ".prettierrc", "composer.lock",
                             ".swiftlint.json"};
constexpr SV kYamlExt[] = {"yml", "yaml"};
constexpr SV kYamlNames[] = {".clang-format", ".clang-tidy"};
constexpr SV kTomlExt[] = {"toml"};
constexpr SV kTomlNames[] = {"cargo.lock", "pipfile", "poetry.lock", "uv.lock"};
constexpr SV kMarkdownExt[] = {"md", "markdown", "mdown", "mkd", "mkdn", "mdx"};
constexpr SV kMakeExt[] = {"mk", "mak", "make"};
constexpr SV kMakeNames[] = {"makefile", "gnumakefile", "bsdmakefile"};
constexpr SV kMakeInterp[] = {"make"};
// The row's id is "make", so a block labelled "makefile" needs this entry; file_names are not
// consulted for injections.
constexpr SV kMakeInj[] = {"makefile"};

constexpr std::span<const SV> kNone{};

// Grammar and query files of each row; several files are joined in order
// with one line feed between them.
constexpr internal::RowQueries kRowQueries[] = {
    {"swift", "swift", {"swift/highlights"}, {}},
    {"objc", "objc", {"c/highlights", "objc/highlights"}, {}},
    {"c", "c", {"c/highlights"}, {}},
    {"cpp", "cpp", {"c/highlights", "cpp/highlights"}, {}},
    {"rust", "rust", {"rust/highlights"}, {"rust/injections"}},
    {"go", "go", {"go/highlights"}, {}},
    {"python", "python", {"python/highlights"}, {}},
    {"javascript", "javascript", {"javascript/highlights", "javascript/highlights-jsx"}, {}},
    {"typescript", "typescript", {"javascript/highlights", "typescript/highlights"}, {}},
    {"tsx",
     "tsx",
     {"javascript/highlights", "javascript/highlights-jsx", "typescript/highlights"},
     {}},
    {"java", "java", {"java/highlights"}, {}},
    {"kotlin", "kotlin", {"kotlin/highlights"}, {}},
    {"csharp", "c_sharp", {"c_sharp/highlights"}, {}},
    {"php", "php", {"php/highlights"}, {"php/injections"}},
    {"ruby", "ruby", {"ruby/highlights"}, {}},
    {"bash", "bash", {"bash/highlights"}, {}},
    {"lua", "lua", {"lua/highlights"}, {}},
    {"sql", "sql", {"sql/highlights"}, {}},
    {"html", "html", {"html/highlights"}, {"html/injections"}},
    {"css", "css", {"css/highlights"}, {}},
    {"xml", "xml", {"xml/highlights"}, {}},
    {"json", "json", {"json/highlights"}, {}},
    {"yaml", "yaml", {"yaml/highlights"}, {}},
    {"toml", "toml", {"toml/highlights"}, {}},
    {"markdown", "markdown", {"markdown/highlights"}, {"markdown/injections"}},
    {"make", "make", {"make/highlights"}, {}},
    {"markdown_inline",
     "markdown_inline",
     {"markdown_inline/highlights"},
     {"markdown_inline/injections"}},
};

// Drops the error text of a failed build and leaves only nullptr, which config() then keeps as its
// result.
std::unique_ptr<HighlightConfiguration> build_row(std::string_view id) {
  auto built = internal::build_row_configuration(id);
  if (!built) return nullptr;
  return std::move(*built);
}

// One slot per row, filled once on first use.
struct ConfigSlot {
  // A build that returns nullptr still completes the flag, so a failure is not tried again; only
  // an exception thrown out of the build would leave the flag open for another attempt.
  std::once_flag once;
  std::unique_ptr<HighlightConfiguration> config;
};
// Indexed by the row's position in LANGUAGES, whose size is what config() checks against. A new
// language must therefore raise this count together with the table's, or the last row would reach
// past the end.
ConfigSlot CONFIGS[27];

// The size test must come first: with a suffix longer than `s` the subtraction would wrap around
// and substr would throw.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool contains(std::string_view s, std::string_view needle) {
  return s.find(needle) != std::string_view::npos;
}

// A plain, case-sensitive substring search, with no regard to word boundaries; that is why some
// needles, such as "class ", carry their own trailing space.
bool contains_any(std::string_view s, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return contains(s, n); });
}

// Exact and case-sensitive, so callers fold case beforehand; an empty list matches nothing.
bool listed(std::span<const SV> list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

namespace languages {

// clang-format off
const std::array<Language, 27> LANGUAGES = {{
    {"swift", "Swift", kSwiftExt, kSwiftNames, kNone, kNone, &swift, false},
    {"objc", "Objective-C", kObjcExt, kNone, kNone, kObjcInj, &objc, false},
    {"c", "C", kCExt, kNone, kNone, kNone, &c, false},
    {"cpp", "C++", kCppExt, kNone, kNone, kCppInj, &cpp, false},
    {"rust", "Rust", kRustExt, kNone, kNone, kNone, &rust, false},
    {"go", "Go", kGoExt, kNone, kNone, kGoInj, &go, false},
    {"python", "Python", kPythonExt, kPythonNames, kPythonInterp, kPythonInj, &python, false},
    {"javascript", "JavaScript", kJsExt, kNone, kJsInterp, kJsInj, &javascript, false},
    {"typescript", "TypeScript", kTsExt, kNone, kTsInterp, kNone, &typescript, false},
    {"tsx", "TSX", kTsxExt, kNone, kNone, kNone, &tsx, false},
    {"java", "Java", kJavaExt, kNone, kNone, kNone, &java, false},
    {"kotlin", "Kotlin", kKotlinExt, kNone, kNone, kNone, &kotlin, false},
    {"csharp", "C#", kCsExt, kNone, kNone, kCsInj, &csharp, false},
    {"php", "PHP", kPhpExt, kNone, kPhpInterp, kNone, &php, false},
    {"ruby", "Ruby", kRubyExt, kRubyNames, kRubyInterp, kNone, &ruby, false},
    {"bash", "Shell", kBashExt, kBashNames, kBashInterp, kBashInj, &bash, false},
    {"lua", "Lua", kLuaExt, kNone, kLuaInterp, kNone, &lua, false},
    {"sql", "SQL", kSqlExt, kNone, kNone, kNone, &sql, false},
    {"html", "HTML", kHtmlExt, kNone, kNone, kNone, &html, false},
    {"css", "CSS", kCssExt, kNone, kNone, kNone, &css, false},
    {"xml", "XML", kXmlExt, kNone, kNone, kNone, &xml, false},
    {"json", "JSON", kJsonExt, kJsonNames, kNone, kNone, &json, false},
    {"yaml", "YAML", kYamlExt, kYamlNames, kNone, kNone, &yaml, false},
    {"toml", "TOML", kTomlExt, kTomlNames, kNone, kNone, &toml, false},
    {"markdown", "Markdown", kMarkdownExt, kNone, kNone, kNone, &markdown, false},
    {"make", "Makefile", kMakeExt, kMakeNames, kMakeInterp, kMakeInj, &make, false},
    {"markdown_inline", "Markdown inline", kNone, kNone, kNone, kNone, &markdown_inline, true},
}};
// clang-format on

const Language* by_id(std::string_view id) {
  for (const auto& row : LANGUAGES) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// Whole names are tried over the full table before any extension, so that names without a dot,
// such as "makefile", are found before the missing dot ends the lookup.
const Language* by_name(std::string_view name, std::string_view head) {
  for (const auto& row : LANGUAGES) {
    if (listed(row.file_names, name)) return &row;
  }
  // The last dot counts: "app.test.js" gives "js". A name ending in a dot gives an empty
  // extension, which no list holds.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return nullptr;
  const std::string_view extension = name.substr(dot + 1);

  // Must return before the extension scan below, which knows no "h".
  if (extension == "h") {
    // A header is C unless its start shows Objective-C or C++.
    if (contains_any(head, {"@interface", "@implementation", "@protocol", "@property", "#import",
                            "NS_ASSUME_NONNULL"})) {
      // Objective-C is tested before C++ because its headers can also hold C++ needles: "@class
      // Foo;" contains "class ".
      return by_id("objc");
    }
    if (contains_any(head, {"class ", "namespace ", "template<", "template <",
                            "std::", "public:", "private:", "#pragma once"})) {
      return by_id("cpp");
    }
    // Also the answer for an empty `head`, in which no needle is found.
    return by_id("c");
  }
  for (const auto& row : LANGUAGES) {
    if (!row.hidden && listed(row.extensions, extension)) return &row;
  }
  return nullptr;
}

// Works on a copy, since the folding happens in place. " C++ " becomes "c++" and finds the cpp
// row.
const Language* by_injection(std::string_view name) {
  std::string key(internal::trim_white_space(name));
  for (char& ch : key) {
    // Only A to Z change; the bytes of multi-byte UTF-8 characters lie outside that range and stay
    // as they are.
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  for (const auto& row : LANGUAGES) {
    // All three tests run on one row before the next is looked at, so an earlier row's extension
    // would win over a later row's id. The hidden row can still be reached by its id, which is how
    // Markdown injections get to it.
    if (row.id == key || listed(row.injection_names, key) ||
        (!row.hidden && listed(row.extensions, key))) {
      return &row;
    }
  }
  return nullptr;
}

const Language* detect(std::string_view file_name, std::string_view head) {
  // Holds the lower-cased bytes that the views below point into, so it must outlive them; the rows
  // returned do not refer to it.
  const std::string lowered = internal::to_lower(file_name);
  if (const Language* found = by_name(lowered, head)) return found;

  // A backup copy keeps the language of its original: one suffix comes off
  // per try, never several.
  for (const std::string_view suffix : {".orig", ".bak", ".old", ".new", ".backup", ".tmp", "~"}) {
    // Each suffix is tested against the full name, not against an earlier stem: "main.cpp.orig"
    // yields "main.cpp" and so C++, but "main.cpp.bak.old" yields "main.cpp.bak", which matches
    // nothing.
    if (!ends_with(lowered, suffix)) continue;
    // The conversion to string_view comes before substr on purpose: substr on the std::string
    // itself would return a temporary, and `stem` would point into freed memory.
    const std::string_view stem =
        std::string_view(lowered).substr(0, lowered.size() - suffix.size());
    if (const Language* found = by_name(stem, head)) return found;
  }

  // An interpreter line: "#!/usr/bin/python3", "#!/usr/bin/env -S deno run".
  if (head.empty()) return nullptr;
  // Without a line feed find() returns npos and the whole of `head` is taken as the line.
  std::string_view first_line = head.substr(0, head.find('\n'));
  // With CRLF line ends the carriage return is still attached here.
  if (!first_line.empty() && first_line.back() == '\r') first_line.remove_suffix(1);
  if (first_line.size() < 2 || first_line.substr(0, 2) != "#!") return nullptr;
  // Splitting after the "#!" also accepts a space there, as in "#! /bin/sh".
  const auto words = internal::split_white_space(first_line.substr(2));
  if (words.empty()) return nullptr;
  std::string_view program = words[0];
  // Keeps what follows the last slash: "/usr/bin/python3" becomes "python3". A program without a
  // slash stays whole.
  if (const std::size_t slash = program.rfind('/'); slash != std::string_view::npos) {
    program = program.substr(slash + 1);
  }
  std::string_view interpreter = program;
  if (program == "env") {
    // Options (-S, -i) and variable settings (FOO=1) come before the program.
    interpreter = {};
    // Starts after "env" itself. For "env -S FOO=1 deno run" it skips "-S" and "FOO=1", takes
    // "deno" and stops, so "run" is never considered.
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i].starts_with('-') || contains(words[i], "=")) continue;
      interpreter = words[i];
      break;
    }
    if (interpreter.empty()) return nullptr;
  }
  // python3.12 is python, ruby2 is ruby.
  while (!interpreter.empty() &&
         (interpreter.back() == '.' || (interpreter.back() >= '0' && interpreter.back() <= '9'))) {
    interpreter.remove_suffix(1);
  }
  // The line was not lower-cased, so the match is case-sensitive. A name made up only of digits
  // and dots is empty by now and matches no row.
  for (const auto& row : LANGUAGES) {
    if (listed(row.interpreters, interpreter)) return &row;
  }
  return nullptr;
}

// Like build_row(), but for a grammar and query texts handed in by the caller instead of looked up
// by id.
std::unique_ptr<HighlightConfiguration> cfg(const TSLanguage* grammar, std::string_view id,
                                            std::string_view highlight_query,
                                            std::string_view injection_query) {
  auto built = internal::configure(grammar, id, highlight_query, injection_query);
  if (!built) return nullptr;
  return std::move(*built);
}

// The table's build_config column points at these functions. The id passed here must equal an id
// in kRowQueries; otherwise the build fails and the language has no configuration.
std::unique_ptr<HighlightConfiguration> swift() { return build_row("swift"); }
std::unique_ptr<HighlightConfiguration> objc() { return build_row("objc"); }
std::unique_ptr<HighlightConfiguration> c() { return build_row("c"); }
std::unique_ptr<HighlightConfiguration> cpp() { return build_row("cpp"); }
std::unique_ptr<HighlightConfiguration> rust() { return build_row("rust"); }
std::unique_ptr<HighlightConfiguration> go() { return build_row("go"); }
std::unique_ptr<HighlightConfiguration> python() { return build_row("python"); }
std::unique_ptr<HighlightConfiguration> javascript() { return build_row("javascript"); }
std::unique_ptr<HighlightConfiguration> typescript() { return build_row("typescript"); }
std::unique_ptr<HighlightConfiguration> tsx() { return build_row("tsx"); }
std::unique_ptr<HighlightConfiguration> java() { return build_row("java"); }
std::unique_ptr<HighlightConfiguration> kotlin() { return build_row("kotlin"); }
std::unique_ptr<HighlightConfiguration> csharp() { return build_row("csharp"); }
std::unique_ptr<HighlightConfiguration> php() { return build_row("php"); }
std::unique_ptr<HighlightConfiguration> ruby() { return build_row("ruby"); }
std::unique_ptr<HighlightConfiguration> bash() { return build_row("bash"); }
std::unique_ptr<HighlightConfiguration> lua() { return build_row("lua"); }
std::unique_ptr<HighlightConfiguration> sql() { return build_row("sql"); }
std::unique_ptr<HighlightConfiguration> html() { return build_row("html"); }
std::unique_ptr<HighlightConfiguration> css() { return build_row("css"); }
std::unique_ptr<HighlightConfiguration> xml() { return build_row("xml"); }
std::unique_ptr<HighlightConfiguration> json() { return build_row("json"); }
std::unique_ptr<HighlightConfiguration> yaml() { return build_row("yaml"); }
std::unique_ptr<HighlightConfiguration> toml() { return build_row("toml"); }
std::unique_ptr<HighlightConfiguration> markdown() { return build_row("markdown"); }
std::unique_ptr<HighlightConfiguration> make() { return build_row("make"); }
std::unique_ptr<HighlightConfiguration> markdown_inline() { return build_row("markdown_inline"); }

}  // namespace languages

const HighlightConfiguration* Language::config() const {
  // The row's address gives its index: the third row, C, gives 2 and uses CONFIGS[2]. Rows must
  // therefore be used through pointers or references into the table, not as copies. A negative
  // difference becomes a huge number in the cast, so the single comparison below covers both ends.
  const auto index = static_cast<std::size_t>(this - languages::LANGUAGES.data());
  if (index >= languages::LANGUAGES.size()) return nullptr;  // not a row of the table
  ConfigSlot& slot = CONFIGS[index];
  std::call_once(slot.once, [&] { slot.config = build_config(); });
  // Reading the slot needs no lock: call_once returns only after the build has finished, and
  // nothing writes the slot afterwards. The slot keeps ownership, so callers must not delete the
  // pointer.
  return slot.config.get();
}

namespace internal {

std::span<const RowQueries> row_queries() { return kRowQueries; }

// Joins the texts in the order of the keys; a list without keys gives an empty string, which is a
// success and not an error.
std::expected<std::string, std::string> joined_queries(std::span<const std::string_view> keys) {
  std::string joined;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // An empty key marks the end of a row's list, so the used keys must come first, without gaps.
    if (keys[i].empty()) break;
    const auto text = query_text(keys[i]);
    if (!text) return std::unexpected("query " + std::string(keys[i]) + " was not embedded");
    // The line feed keeps a comment on the last line of one file from swallowing the first line of
    // the next.
    if (i > 0) joined.push_back('\n');
    joined.append(*text);
  }
  return joined;
}

// Building and setting the recognised names belong together: highlight indexes are positions in
// HIGHLIGHT_NAMES, so a configuration is handed out only once it has them.
std::expected<std::unique_ptr<HighlightConfiguration>, std::string> configure(
    const TSLanguage* grammar, std::string_view id, std::string_view highlight_query,
    std::string_view injection_query) {
  auto built =
      HighlightConfiguration::build(grammar, std::string(id), highlight_query, injection_query);
  if (!built) return std::unexpected(built.error());
  (*built)->configure(HIGHLIGHT_NAMES);
  return std::move(*built);
}

std::expected<std::unique_ptr<HighlightConfiguration>, std::string> build_row_configuration(
    std::string_view id) {
  for (const RowQueries& row : kRowQueries) {
    if (row.id != id) continue;
    // The grammar's name can differ from the row's id: "csharp" uses the grammar "c_sharp".
    const TSLanguage* lang = grammar(row.grammar);
    if (lang == nullptr) return std::unexpected("grammar " + std::string(row.grammar) + " missing");
    auto highlights = joined_queries(row.highlights);
    if (!highlights) return std::unexpected(highlights.error());
    // Most rows have no injection queries, and the empty text that results is passed on as it is.
    auto injections = joined_queries(row.injections);
    if (!injections) return std::unexpected(injections.error());
    return configure(lang, id, *highlights, *injections);
  }
  // Reached only when no query row has this id, as after adding a language to LANGUAGES but not to
  // kRowQueries.
  return std::unexpected("no queries for " + std::string(id));
}

}  // namespace internal

}  // namespace tarvel_core::syntax
