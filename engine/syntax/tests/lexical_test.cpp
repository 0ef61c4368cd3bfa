/*
 * Checks the scanner that finds literals and comments by a language's lexical rules, first alone
 * and then through run_highlight, whose comment mask has to respect those literals. tokens turns
 * the scanner's byte ranges back into text, and masked does the same for the mask, line by line,
 * so the cases compare readable strings.
 */
#include "engine/syntax/internal/lexical.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/syntax/highlight.h"
#include "engine/syntax/languages.h"

namespace tarvel_core::syntax::internal {
namespace {

// The scanner's literals and comments of a text, as "L:text" and "C:text".
std::vector<std::string> tokens(std::string_view language, std::string_view text) {
  std::vector<std::string> out;
  // start and end are byte offsets into text with end excluded, so the length is end - start.
  for (const auto& t : lexical_tokens(language, text)) {
    out.push_back(std::string(t.kind == LexicalScanner::Kind::Literal ? "L:" : "C:") +
                  std::string(text.substr(t.start, t.end - t.start)));
  }
  return out;
}

TEST(LexicalScanner, LiteralsAndCommentsByEachLanguagesRules) {
  struct Case {
    const char* language;
    std::string text;
    std::vector<std::string> expected;
  };
  // In C the apostrophe in 1'000 separates digits and opens no literal; in Rust 'a is a lifetime,
  // while '/' is a character. In the Java case an escaped line feed ends the line comment, and an
  // escaped asterisk before a slash closes the block comment. In SQL a doubled closing bracket
  // stays inside the bracketed name, and the unclosed [y is no literal, so the comment after it
  // counts. A here-document is reported from its body through its terminator.
  const Case cases[] = {
      {"c",
       "#define G \"/var/*.log\" // c\nint n = 1'000; char c = '/'; /* d */",
       {"L:\"/var/*.log\"", "C:// c", "L:'/'", "C:/* d */"}},
      {"c", "// a \\\n  b\nx", {"C:// a \\\n  b"}},
      // An apostrophe that closes nothing on its line runs to the line's
      // end, as the C preprocessor reads it; two make an empty constant.
      {"c", "#error don't /* x */\nx = ''; /* c */", {"L:'t /* x */", "L:''", "C:/* c */"}},
      {"cpp", "auto s = R\"x(/* )\" )x\"; u8\"//\";", {"L:R\"x(/* )\" )x\"", "L:u8\"//\""}},
      {"rust",
       "fn f<'a>(x: &'a str) -> char { '/' } // it's\nr#\"/*\"#",
       {"L:'/'", "C:// it's", "L:r#\"/*\"#"}},
      {"rust", "/* a /* b */ c */ x", {"C:/* a /* b */ c */"}},
      {"swift",
       "let s = #\"a\"/*\"# + \"\"\"\n/*\n\"\"\"",
       {"L:#\"a\"/*\"#", "L:\"\"\"\n/*\n\"\"\""}},
      {"swift",
       "let s = \"\\(f(\"/*\", #\"\\#(\")\")\"#))\" // c\n\"\\(\"",
       {"L:\"\\(f(\"/*\", #\"\\#(\")\")\"#))\"", "C:// c"}},
      {"go", "s := `/*\n` + '/'", {"L:`/*\n`", "L:'/'"}},
      {"javascript",
       "x = /\\/*/g; y = a / b / c; z = `${ \"`\" } /*`",
       {"L:/\\/*/g", "L:`${ \"`\" } /*`"}},
      {"javascript", "<p>Don't {/* note */}</p>", {"C:/* note */"}},
      {"csharp",
       "a = @\"/*\"\"\"; b = \"\"\"\n/*\n\"\"\"; c = '/';",
       {"L:@\"/*\"\"\"", "L:\"\"\"\n/*\n\"\"\"", "L:'/'"}},
      {"csharp",
       "#region a /* b\n  # pragma x /* y // z\nvar c = '/';",
       {"L: a /* b", "L: x /* y ", "C:// z", "L:'/'"}},
      {"java", "// a \\u000a b /* c \\uu002a/ d \\\\u000a", {"C:// a ", "C:/* c \\uu002a/"}},
      {"kotlin", "val s = \"\"\"/*\\\"\"\"", {"L:\"\"\"/*\\\"\"\""}},
      {"python", "s = rb'#\\'' # c\nt = '''\n#\n'''", {"L:rb'#\\''", "C:# c", "L:'''\n#\n'''"}},
      {"ruby",
       "a = %q(#(x)) # c\nb = ?# + $'\nc = <<~EOS\n  # x\n  EOS\n=begin\n'\n=end\n",
       {"L:%q(#(x))", "C:# c", "L:?#", "L:  # x\n  EOS", "C:=begin\n'\n=end"}},
      {"bash",
       "echo ${a#b} $# \"#\" '#' # c\ncat <<-'E'\n# x\n\tE\n",
       {"L:\"#\"", "L:'#'", "C:# c", "L:# x\n\tE"}},
      {"bash", "echo $'it\\'s' # c\necho '#'", {"L:$'it\\'s'", "C:# c", "L:'#'"}},
      {"php",
       "<p># x</p><?php $a = \"#\"; // c ?> # y\n<?php $h = <<<E\n# z\nE; # d\n",
       {"L:\"#\"", "C:// c ", "L:# z\nE", "C:# d"}},
      {"lua",
       "s = \"--[[\" .. [==[ -- ]==] --[[ c\n]]",
       {"L:\"--[[\"", "L:[==[ -- ]==]", "C:--[[ c\n]]"}},
      {"sql",
       "SELECT 'it''s --', \"a--b\", $$ /* $$ -- c",
       {"L:'it''s --'", "L:\"a--b\"", "L:$$ /* $$", "C:-- c"}},
      {"sql", "SELECT [a--]]b], x[1], [y -- c", {"L:[a--]]b]", "C:-- c"}},
      {"css", "a { b: url(/*x); c: \"/*\"; } /* d */", {"L:/*x", "L:\"/*\"", "C:/* d */"}},
      {"html",
       "<a t=\"<!--\">it's</a><textarea><!--</textarea><!-- c -->",
       {"L:\"<!--\"", "L:<!--", "C:<!-- c -->"}},
      {"html",
       "<xmp><!--</xmp><a t=<!-- u=v><!--> x <!-- y --!> z<!---><plaintext><!--",
       {"L:<!--", "L:<!--", "L:v", "C:<!-->", "C:<!-- y --!>", "C:<!--->", "L:<!--"}},
      {"xml",
       "<a><![CDATA[<!--]]></a><?p <!-- ?><!-- c -->",
       {"L:<![CDATA[<!--]]>", "L:<?p <!-- ?>", "C:<!-- c -->"}},
      {"yaml", "a: don't # c\nb: 'x # y' # d\nc: a#b", {"C:# c", "L:'x # y'", "C:# d"}},
      {"toml", "a = '#\\' # c\nb = \"\"\"\n#\n\"\"\"", {"L:'#\\'", "C:# c", "L:\"\"\"\n#\n\"\"\""}},
      {"make", "X = a#b\nall:\n\techo '#' # c\n", {"C:#b", "L:'#'", "C:# c"}},
      {"markdown", "`<!--` text", {}},
      {"markdown_inline",
       "[a](b \"<!--\") [c](<d/<!--x-->>) \\](e) [f](g\n\nh)",
       {"L:b \"<!--\"", "L:<d/<!--x-->>"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tokens(c.language, c.text), c.expected) << c.language << ": " << c.text;
  }
}

// The byte ranges a run masks as comments, line by line.
std::vector<std::string> masked(std::string_view language, const std::vector<std::string>& lines) {
  // Null is checked by hand here and for the result below, because a function that returns a value
  // can't use a fatal assertion. The failure is recorded and the list stays empty.
  const Language* row = languages::by_id(language);
  EXPECT_NE(row, nullptr);
  if (row == nullptr) return {};
  const auto result = run_highlight(*row, lines);
  EXPECT_NE(result, nullptr);
  if (result == nullptr) return {};
  std::vector<std::string> out;
  // The view is built on a pointer into result, so result has to stay alive through the loop.
  const text::MaskView view(&result->comments);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (const auto& r : view.at(static_cast<std::uint32_t>(i))) {
      // Offsets are byte columns within line i. Lines count from 0, so an entry that starts with
      // 2: comes from the third line.
      out.push_back(std::to_string(i) + ":" + lines[i].substr(r.start, r.end - r.start));
    }
  }
  return out;
}

// A grammar comment that begins inside a literal is code; the comments the
// language reads inside its range stay comments.
TEST(LexicalScanner, CommentsBegunInsideLiteralsAreCode) {
  EXPECT_EQ(masked("c", {"#define G \"/var/*.log\"", "int a = 7;", "/* Helpers. */"}),
            (std::vector<std::string>{"2:/* Helpers. */"}));
  EXPECT_EQ(masked("css", {"a { content: \"/*\"; width: 1px; }", "b { top: 0; } /* c */"}),
            (std::vector<std::string>{"1: /* c */"}));
  // Comments that begin in code are as the grammar gives them.
  EXPECT_EQ(masked("c", {"int a; /* one */", "int b; // two"}),
            (std::vector<std::string>{"0: /* one */", "1: // two"}));
  // The number sign in the string masks nothing; the real comment's mask takes in both blanks
  // before it.
  EXPECT_EQ(masked("python", {"s = \"#\"  # one"}), (std::vector<std::string>{"0:  # one"}));
}

}  // namespace
}  // namespace tarvel_core::syntax::internal
