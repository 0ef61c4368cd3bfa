/*
 * Checks the language table and the ways to reach a row: from a file name and the start of its
 * text, from an id, and from the name an injection gives. Later tests build the rows' query
 * configurations, highlight a sample per language and ask for one configuration from several
 * threads. Table order is part of what is checked, since rows are compared by position and
 * address. A failed lookup gives a null pointer, which id_of turns into a word the case lists can
 * expect.
 */
#include "engine/syntax/languages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/syntax/internal/languages_internal.h"
#include "engine/syntax/internal/query_texts.h"
#include "engine/syntax/tests/recording_sink.h"
#include "engine/syntax/tests/samples.h"

namespace tarvel_core::syntax {
namespace {

using languages::by_id;
using languages::by_injection;
using languages::by_name;
using languages::detect;
using languages::LANGUAGES;

std::string id_of(const Language* l) { return l ? std::string(l->id) : "(none)"; }

TEST(SyntaxLanguages, TableShape) {
  // Fatal, because the loop below indexes ids with positions in LANGUAGES.
  ASSERT_EQ(LANGUAGES.size(), 27u);
  const char* ids[] = {"swift",    "objc",       "c",
                       "cpp",      "rust",       "go",
                       "python",   "javascript", "typescript",
                       "tsx",      "java",       "kotlin",
                       "csharp",   "php",        "ruby",
                       "bash",     "lua",        "sql",
                       "html",     "css",        "xml",
                       "json",     "yaml",       "toml",
                       "markdown", "make",       "markdown_inline"};
  for (std::size_t i = 0; i < LANGUAGES.size(); ++i) {
    EXPECT_EQ(LANGUAGES[i].id, ids[i]);
    EXPECT_EQ(LANGUAGES[i].hidden, i == 26) << ids[i];
    EXPECT_NE(LANGUAGES[i].build_config, nullptr);
  }
  EXPECT_EQ(LANGUAGES[12].name, "C#");
  EXPECT_EQ(LANGUAGES[15].name, "Shell");
  EXPECT_EQ(LANGUAGES[25].name, "Makefile");
  EXPECT_EQ(LANGUAGES[26].name, "Markdown inline");
  EXPECT_EQ(LANGUAGES[20].extensions.size(), 27u);  // xml
}

TEST(SyntaxLanguages, Detect) {
  struct Case {
    const char* name;
    const char* head;
    const char* expected;
  };
  // notes.RS.orig loses .orig and its lowered rs gives rust; x.rs.bak.orig also loses just .orig,
  // and bak then names no language. After env, the option -S and the assignment FOO=1 are passed
  // over, and python3.12 counts as python. An interpreter line must start at the first byte, so a
  // leading space spoils it. It is consulted too when the extension is unknown, as in
  // run.unknownext.
  const Case cases[] = {
      // Whole names and extensions, after lower-casing.
      {"Main.swift", "", "swift"},
      {"GNUmakefile", "", "make"},
      {"PKGBUILD", "", "bash"},
      {".zshrc", "", "bash"},
      {"Package.resolved", "", "swift"},
      {"Cargo.lock", "", "toml"},
      {"x.C++", "", "cpp"},
      {"Ä.PY", "", "python"},
      {"page.XHTML", "", "html"},
      // Headers.
      {"x.h", "", "c"},
      {"x.h", "class A;\n@interface B\n", "objc"},
      {"x.h", "namespace a {}\n", "cpp"},
      {"x.h", "#pragma once\nint f(void);\n", "cpp"},
      {"x.h", "struct s { private: int x; };", "cpp"},
      {"x.h", "#import <x.h>", "objc"},
      {"X.H", "std::string s;", "cpp"},
      // Backup suffixes, one per try.
      {"notes.RS.orig", "", "rust"},
      {"a.py~", "", "python"},
      {"data.json.backup", "", "json"},
      {"x.rs.bak.orig", "", "(none)"},
      {"x.c.tmp", "", "c"},
      {"Makefile.old", "", "make"},
      {".orig", "", "(none)"},
      // Interpreter lines.
      {"run", "#!/usr/bin/env python3\nprint(1)\n", "python"},
      {"run", "#!/usr/bin/env -S deno run\n", "typescript"},
      {"run", "#!/usr/bin/env FOO=1 node\n", "javascript"},
      {"run", "#!/bin/bash\r\necho\r\n", "bash"},
      {"run", "#! /usr/bin/python3.12\n", "python"},
      {"run", "#!/usr/bin/ruby2\n", "ruby"},
      {"run", "#!/usr/bin/env\n", "(none)"},
      {"run", "#!/usr/bin/env /opt/bin/ruby\n", "(none)"},
      {"run", "#!\n", "(none)"},
      {"run", "#", "(none)"},
      {"run", " #!/bin/sh\n", "(none)"},
      {"run.unknownext", "#!/bin/sh\n", "bash"},
      // Nothing.
      {"file.tar.gz", "", "(none)"},
      {"README", "Read me.\n", "(none)"},
      {"name.", "", "(none)"},
      {"x.markdown_inline", "", "(none)"},
      {"", "", "(none)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(id_of(detect(c.name, c.head)), c.expected) << c.name << " / " << c.head;
  }
}

TEST(SyntaxLanguages, ByNameExpectsLoweredNames) {
  // by_name takes the case as it comes, so lowering the name is the caller's part.
  EXPECT_EQ(id_of(by_name("main.swift", "")), "swift");
  EXPECT_EQ(id_of(by_name("Main.SWIFT", "")), "(none)");
  EXPECT_EQ(id_of(by_name("makefile", "")), "make");
}

TEST(SyntaxLanguages, ByIdAndByInjection) {
  // Compares addresses: the lookup must return the table's own row, not a copy.
  EXPECT_EQ(by_id("swift"), &LANGUAGES[0]);
  EXPECT_EQ(by_id("Swift"), nullptr);
  EXPECT_EQ(by_id("markdown_inline"), &LANGUAGES[26]);
  EXPECT_EQ(by_id(""), nullptr);

  // Injection names are matched more loosely than ids: trimmed, lowered, and compared with more
  // than the id. Shell finds bash through its display name, for example. An empty name finds
  // nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"  JS \t", "javascript"},  // through the extension js
      {"Shell", "bash"},         {"markdown_inline", "markdown_inline"},
      {"latex", "(none)"},       {"phpdoc", "(none)"},
      {"yml", "yaml"},           {"C++", "cpp"},
      {"objective-c", "objc"},   {"golang", "go"},
      {"c#", "csharp"},          {"cs", "csharp"},
      {"rust", "rust"},          {"\u00a0rust\u3000", "rust"},  // Unicode white space is trimmed
      {"RUST", "rust"},          {"", "(none)"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(id_of(by_injection(name)), expected) << name;
  }
}

// Every row's queries compile against its grammar; a failure names the row
// and the compiler's words.
TEST(SyntaxLanguages, EveryConfigurationBuilds) {
  ASSERT_EQ(internal::row_queries().size(), LANGUAGES.size());
  for (std::size_t i = 0; i < LANGUAGES.size(); ++i) {
    const Language& row = LANGUAGES[i];
    EXPECT_EQ(internal::row_queries()[i].id, row.id);
    // Builds directly to have the error text at hand, since row.config() gives just a pointer.
    auto built = internal::build_row_configuration(row.id);
    ASSERT_TRUE(built.has_value()) << row.id << ": " << built.error();
    // gtest evaluates the streamed part on failure alone, and then the list has an element, so
    // front() is never called on an empty one.
    EXPECT_TRUE((*built)->unsupported_regexes().empty())
        << row.id << ": " << (*built)->unsupported_regexes().front();
    ASSERT_NE(row.config(), nullptr) << row.id;
    EXPECT_EQ(row.config()->language_name(), row.id);
  }
}

TEST(SyntaxLanguages, QueriesAreJoinedInOrderWithOneLineFeed) {
  const std::string_view keys[] = {"c/highlights", "objc/highlights"};
  auto joined = internal::joined_queries(keys);
  ASSERT_TRUE(joined.has_value());
  // Dereferenced without a check: a missing key fails the join, and the join above succeeded, so
  // both texts exist.
  const auto c = *internal::query_text("c/highlights");
  const auto objc = *internal::query_text("objc/highlights");
  EXPECT_EQ(*joined, std::string(c) + "\n" + std::string(objc));
  const std::string_view missing[] = {"c/nothing"};
  EXPECT_FALSE(internal::joined_queries(missing).has_value());
}

// Every language colours a small real sample, and the event stream keeps its
// shape (contiguous source runs, balanced highlights).
TEST(SyntaxLanguages, EveryLanguageHighlightsASample) {
  ASSERT_EQ(std::size(testing::kSamples), LANGUAGES.size());
  Highlighter highlighter;
  // Resolves embedded languages through the real table, so a sample's inner language uses its own
  // row's configuration. A name without a row gives null.
  InjectionCallback injections = [](std::string_view name) -> const HighlightConfiguration* {
    const Language* l = by_injection(name);
    return l ? l->config() : nullptr;
  };
  for (const auto& sample : testing::kSamples) {
    const Language* lang = by_id(sample.id);
    ASSERT_NE(lang, nullptr) << sample.id;
    ASSERT_NE(lang->config(), nullptr) << sample.id;
    testing::RecordingSink sink(sample.text, HIGHLIGHT_NAMES);
    ASSERT_TRUE(highlighter.highlight(*lang->config(), sample.text, injections, sink).has_value())
        << sample.id;
    const std::string& recorded = sink.finish();
    // Looks for the mark a closed highlight leaves, so a sample must get some colour; which
    // colours it gets is not compared.
    EXPECT_NE(recorded.find("</>"), std::string::npos) << sample.id << ": " << recorded;
  }
}

TEST(SyntaxLanguages, ConcurrentFirstUseBuildsOnce) {
  const Language& row = *by_id("lua");
  // Sized before the threads start, so each writes its own element and nothing reallocates under
  // them.
  std::vector<const HighlightConfiguration*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // Holds back the threads that are already running until the last one is created, so their calls
  // to config() can overlap.
  std::atomic<bool> go{false};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // i is captured by value because the loop changes it while earlier threads may still run.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      seen[i] = row.config();
    });
  }
  go = true;
  // Joining first makes the threads' writes to seen complete and visible to the checks below.
  for (auto& t : threads) t.join();
  // Without this check, eight null pointers would pass as equal.
  ASSERT_NE(seen[0], nullptr);
  for (const auto* c : seen) EXPECT_EQ(c, seen[0]);
}

}  // namespace
}  // namespace tarvel_core::syntax
