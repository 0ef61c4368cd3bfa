// Where a language's own lexical rules put literals and comments.
//
// Some grammars end their tokens at a comment marker even inside a literal
// (a string in a C preprocessor line, a CSS or Swift string, a Lua string
// holding "--[["), so the text after the marker, code included, comes out
// as a comment. The highlighter asks this scanner, for every comment node a
// grammar gives, whether the node begins inside a literal; such a node is
// code, and only the comments the scanner finds inside it stay comments.
//
// The scanner reads literals by each language's rules: strings, character
// literals, raw strings, template strings, regular expressions, heredocs,
// attribute values and the like. It trusts the grammar's comments that begin
// in code, so a comment form it does not know never misleads it; only where
// it reads a comment beginning at the same place and ending sooner (HTML's
// "<!-->", a Java line comment ended by an escaped line feed) is the rest of
// the grammar's comment code.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarvel_core::syntax::internal {

struct LexRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // exclusive
  friend bool operator==(const LexRange&, const LexRange&) = default;
};

struct LexicalRules;

// What the scanner says of one comment node of the grammar.
struct CommentVerdict {
  bool code = false;  // the node begins inside a literal, or runs past its comment
  // When `code`: the comments by the language's rules inside the node's
  // range, in order, clipped to it.
  std::vector<LexRange> comments;
};

// Scans one layer's text forward as the grammar's comment nodes arrive in
// document order. Positions are offsets into `text`.
class LexicalScanner {
 public:
  // A scanner for the language with that configuration id, or nothing for a
  // language whose literals need no check.
  static std::unique_ptr<LexicalScanner> make(std::string_view language, std::string_view text);
  ~LexicalScanner();
  LexicalScanner(const LexicalScanner&) = delete;
  LexicalScanner& operator=(const LexicalScanner&) = delete;

  // The verdict on a comment node over [start, end). Nodes come in document
  // order; one that overlaps what an earlier one covered is taken as given.
  CommentVerdict judge(std::uint32_t start, std::uint32_t end);

  // Whether a block of another language that the grammar embeds at
  // `offset` stands where the language reads plain text (an HTML tag in a
  // Markdown link's destination or title), and so is no such block. Asked
  // in document order, of a layer that gives no comment nodes.
  bool refuses_injection(std::uint32_t offset);

  enum class Kind : std::uint8_t { Literal, Comment };
  struct Token {
    Kind kind;
    std::uint32_t start;
    std::uint32_t end;
  };
  // The next literal or comment at or after the scanning position, which
  // moves past it; nothing at the end. For the tests.
  std::optional<Token> next();

 private:
  LexicalScanner(const LexicalRules& rules, std::string_view text);
  struct State;
  std::unique_ptr<State> state_;
};

// Every literal and comment of `text` by the rules of `language`, in order
// (the tests read the scanner through this).
std::vector<LexicalScanner::Token> lexical_tokens(std::string_view language, std::string_view text);

}  // namespace tarvel_core::syntax::internal
