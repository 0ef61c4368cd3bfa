/*
 * Loads each grammar of the table into one tree-sitter parser and parses a two-byte text with it,
 * then checks lookup by name. The parser is reused, so each pass replaces the language set by the
 * pass before.
 */
#include "engine/syntax/grammars.h"

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <memory>
#include <string>

namespace tarvel_core::syntax {
namespace {

TEST(SyntaxGrammars, EveryGrammarLoadsIntoTheRuntime) {
  ASSERT_EQ(grammars().size(), 27u);
  std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser(ts_parser_new(), ts_parser_delete);
  for (const auto& g : grammars()) {
    const TSLanguage* lang = g.language();
    ASSERT_NE(lang, nullptr) << g.name;
    // The runtime returns false for a grammar whose ABI version it does not support, so the
    // message prints that version.
    EXPECT_TRUE(ts_parser_set_language(parser.get(), lang))
        << g.name << " ABI " << ts_language_abi_version(lang);
    // A parse of a tiny text proves the tables are usable, not just linked.
    const std::string text = "x\n";
    TSTree* tree = ts_parser_parse_string(parser.get(), nullptr, text.data(),
                                          static_cast<uint32_t>(text.size()));
    ASSERT_NE(tree, nullptr) << g.name;
    EXPECT_EQ(ts_node_end_byte(ts_tree_root_node(tree)) <= text.size(), true) << g.name;
    // The tree belongs to the caller.
    ts_tree_delete(tree);
  }
}

TEST(SyntaxGrammars, LookupByName) {
  EXPECT_NE(grammar("cpp"), nullptr);
  EXPECT_NE(grammar("markdown_inline"), nullptr);
  EXPECT_EQ(grammar("cobol"), nullptr);
}

}  // namespace
}  // namespace tarvel_core::syntax
