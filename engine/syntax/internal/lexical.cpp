#include "engine/syntax/internal/lexical.h"

#include <algorithm>
#include <string>

namespace tarvel_core::syntax::internal {

namespace {

enum class Single : std::uint8_t {
  None,     // ' is no delimiter
  String,   // ' opens a string like "
  Char,     // a character constant ('ab' in C), to the line's end when not closed
  CharOne,  // one character or escape, else no literal (Rust lifetimes)
};
enum class Hash : std::uint8_t { None, Anywhere, WordStart };
enum class Tick : std::uint8_t { None, Raw, Template, Line };
enum class Heredoc : std::uint8_t { None, Shell, Ruby, Php };

}  // namespace

struct LexicalRules {
  bool slash_line = false;    // //
  bool slash_block = false;   // /* */
  bool nested_block = false;  // /* /* */ */
  bool line_splice = false;   // a backslash before a line feed continues a line comment
  Hash hash = Hash::None;     // #
  bool dash_line = false;     // --
  bool lua = false;           // --[[ ]] comments and [[ ]] strings
  bool dquote = true;         // "
  Single single = Single::String;
  bool multiline = false;      // strings run over line ends
  bool escapes = true;         // backslash escapes in strings
  bool doubled = false;        // '' and "" stand for one quote
  bool triple_dq = false;      // """
  bool triple_sq = false;      // '''
  bool triple_escapes = true;  // backslash escapes in triple-quoted strings
  Tick tick = Tick::None;
  bool cpp_raw = false;      // R"x( )x"
  bool rust_raw = false;     // r#" "#, b" ", b' '
  bool swift = false;        // "\(x)" interpolations, #" "#, #/ /#
  bool csharp = false;       // @" ", $" ", """ """
  bool python = false;       // string prefixes
  bool regex = false;        // /re/ where an operand may begin
  bool ruby = false;         // ?c, %q( ), =begin, $' and the like
  bool digit_quote = false;  // 1'000 (C++ digit separators)
  bool open_quotes = false;  // a quote not closed on its line runs to the line's end
  bool java = false;         // \u escapes are read before anything else
  Heredoc heredoc = Heredoc::None;
  bool php = false;           // code only between <?php and ?>
  bool markup = false;        // tags, attribute values, <!-- -->
  bool html = false;          // raw-text elements, unquoted values, <!--> and --!>
  bool css = false;           // url( ) without quotes
  bool yaml = false;          // quotes only where a scalar begins
  bool sql = false;           // $tag$ strings
  bool make = false;          // recipe lines are shell, others have no literals
  bool link_tails = false;    // a link's "(destination "title")" is plain text
};

namespace {

LexicalRules c_like() {
  LexicalRules r;
  r.slash_line = true;
  r.slash_block = true;
  r.single = Single::Char;
  r.line_splice = true;
  return r;
}

std::optional<LexicalRules> rules_for(std::string_view id) {
  LexicalRules r;
  if (id == "c" || id == "cpp" || id == "objc") {
    r = c_like();
    r.cpp_raw = id != "c";
    r.digit_quote = true;
    // As the C preprocessor reads them: "#error don't /* x" holds no comment.
    r.open_quotes = true;
    return r;
  }
  if (id == "java" || id == "kotlin" || id == "go" || id == "csharp") {
    r = c_like();
    r.line_splice = false;
    r.single = Single::CharOne;
    if (id == "java") {
      r.triple_dq = true;
      r.java = true;
    }
    if (id == "kotlin") {
      r.nested_block = true;
      r.triple_dq = true;
      r.triple_escapes = false;
    }
    if (id == "go") r.tick = Tick::Raw;
    if (id == "csharp") {
      r.csharp = true;
      r.triple_dq = true;
    }
    return r;
  }
  if (id == "rust") {
    r = c_like();
    r.line_splice = false;
    r.nested_block = true;
    r.single = Single::CharOne;
    r.multiline = true;
    r.rust_raw = true;
    return r;
  }
  if (id == "swift") {
    r = c_like();
    r.line_splice = false;
    r.nested_block = true;
    r.single = Single::None;
    r.triple_dq = true;
    r.swift = true;
    return r;
  }
  if (id == "javascript" || id == "typescript" || id == "tsx") {
    r.slash_line = true;
    r.slash_block = true;
    r.tick = Tick::Template;
    r.regex = true;
    return r;
  }
  if (id == "json") {
    r.slash_line = true;
    r.slash_block = true;
    r.single = Single::None;
    return r;
  }
  if (id == "css") {
    r.slash_block = true;
    r.css = true;
    return r;
  }
  if (id == "python") {
    r.hash = Hash::Anywhere;
    r.python = true;
    r.triple_dq = true;
    r.triple_sq = true;
    return r;
  }
  if (id == "toml") {
    r.hash = Hash::Anywhere;
    r.triple_dq = true;
    r.triple_sq = true;
    return r;
  }
  if (id == "yaml") {
    r.hash = Hash::WordStart;
    r.yaml = true;
    r.doubled = true;
    return r;
  }
  if (id == "lua") {
    r.dash_line = true;
    r.lua = true;
    r.line_splice = false;
    return r;
  }
  if (id == "sql") {
    r.dash_line = true;
    r.slash_block = true;
    r.multiline = true;
    r.doubled = true;
    r.tick = Tick::Line;
    r.sql = true;
    return r;
  }
  if (id == "bash") {
    r.hash = Hash::WordStart;
    r.multiline = true;
    r.heredoc = Heredoc::Shell;
    return r;
  }
  if (id == "make") {
    r.hash = Hash::Anywhere;
    r.make = true;
    return r;
  }
  if (id == "ruby") {
    r.hash = Hash::Anywhere;
    r.multiline = true;
    r.regex = true;
    r.ruby = true;
    r.heredoc = Heredoc::Ruby;
    return r;
  }
  if (id == "php") {
    r.slash_line = true;
    r.slash_block = true;
    r.hash = Hash::Anywhere;
    r.multiline = true;
    r.heredoc = Heredoc::Php;
    r.php = true;
    return r;
  }
  if (id == "html" || id == "xml") {
    r.markup = true;
    r.html = id == "html";
    r.multiline = true;
    r.escapes = false;
    return r;
  }
  if (id == "markdown_inline") {
    // No comments of its own; what it embeds (HTML tags) may stand where
    // no tag can.
    r.link_tails = true;
    return r;
  }
  return std::nullopt;  // the Markdown blocks: no comments of their own
}

bool is_word(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || u >= 0x80;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Words after which a slash begins a regular expression, not a division.
bool regex_keyword(std::string_view word) {
  static constexpr std::string_view kWords[] = {
      "return", "typeof", "instanceof", "in",   "of",    "new",   "delete", "void",
      "throw",  "case",   "do",         "else", "yield", "await", "when",   "if",
      "unless", "and",    "or",         "not",  "while", "until", "puts",   "p",
      "split",  "match",  "scan",       "gsub", "sub",   "then"};
  return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

}  // namespace

struct LexicalScanner::State {
  const LexicalRules& rules;
  std::string_view text;
  std::uint32_t pos = 0;
  std::uint32_t n = 0;
  // The last character of code before `pos` that is not blank (0 at the
  // start), and the word it ends when it ends one.
  char prev = 0;
  std::string_view prev_word;
  bool in_php = false;
  bool in_tag = false;
  std::string_view tag_name;
  bool recipe = false;
  struct PendingHeredoc {
    std::string word;
    bool indented;  // the closing word may be indented
  };
  std::vector<PendingHeredoc> heredocs;
  std::uint32_t heredocs_seen_to = 0;  // heredoc openers before this are noted
  std::optional<Token> current;        // the token the verdicts look at
  std::uint32_t covered = 0;           // end of the last comment node judged

  State(const LexicalRules& r, std::string_view t)
      : rules(r), text(t), n(static_cast<std::uint32_t>(t.size())) {}

  char at(std::uint32_t i) const { return i < n ? text[i] : '\0'; }
  bool starts(std::uint32_t i, std::string_view s) const {
    return i <= n && text.substr(i, s.size()) == s;
  }
  std::uint32_t line_end(std::uint32_t i) const {
    const std::size_t e = text.find('\n', i);
    return e == std::string_view::npos ? n : static_cast<std::uint32_t>(e);
  }
  std::uint32_t find_from(std::uint32_t i, std::string_view s) const {
    const std::size_t e = text.find(s, i);
    return e == std::string_view::npos ? n : static_cast<std::uint32_t>(e + s.size());
  }
  bool at_line_start(std::uint32_t i) const { return i == 0 || text[i - 1] == '\n'; }

  Token literal(std::uint32_t start, std::uint32_t end) {
    pos = std::min(end, n);
    prev = '"';
    prev_word = {};
    return Token{Kind::Literal, start, pos};
  }
  Token comment(std::uint32_t start, std::uint32_t end) {
    pos = std::min(end, n);
    return Token{Kind::Comment, start, pos};
  }

  // --- Comments ---

  // One character of Java source at `k`, with its \uXXXX escape read (any
  // number of u's): its value and where the next one begins. A backslash
  // after another one opens no escape, so "\\" is taken as one unit.
  struct Unit {
    char32_t value;
    std::uint32_t next;
  };
  Unit java_unit(std::uint32_t k) const {
    if (text[k] != '\\') return {static_cast<unsigned char>(text[k]), k + 1};
    if (at(k + 1) == '\\') return {U'\\', k + 2};
    std::uint32_t j = k + 1;
    while (at(j) == 'u') ++j;
    if (j == k + 1 || j + 4 > n) return {U'\\', k + 1};
    char32_t value = 0;
    for (std::uint32_t d = j; d < j + 4; ++d) {
      const char h = text[d];
      const int digit = is_digit(h)              ? h - '0'
                        : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                        : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                                 : -1;
      if (digit < 0) return {U'\\', k + 1};
      value = value * 16 + static_cast<char32_t>(digit);
    }
    return {value, j + 4};
  }

  std::uint32_t line_comment_end(std::uint32_t i) const {
    if (rules.java) {
      // "// \u000a int y = 1;": the escaped line feed ends the comment.
      std::uint32_t k = i;
      while (k < n && text[k] != '\n') {
        const Unit u = java_unit(k);
        if (u.value == U'\n' || u.value == U'\r') return k;
        k = u.next;
      }
      return k;
    }
    for (;;) {
      const std::uint32_t e = line_end(i);
      if (rules.php && in_php) {
        const std::size_t close = text.substr(i, e - i).find("?>");
        if (close != std::string_view::npos) return i + static_cast<std::uint32_t>(close);
      }
      if (rules.line_splice && e < n && e > i) {
        std::uint32_t b = e;
        if (b > i && text[b - 1] == '\r') --b;
        if (b > i && text[b - 1] == '\\') {
          i = e + 1;
          continue;
        }
      }
      return e;
    }
  }

  std::uint32_t block_comment_end(std::uint32_t i) const {
    if (rules.java) {
      for (std::uint32_t k = i + 2; k < n;) {
        const Unit u = java_unit(k);
        if (u.value == U'*' && u.next < n) {
          const Unit v = java_unit(u.next);
          if (v.value == U'/') return v.next;
        }
        k = u.next;
      }
      return n;
    }
    int depth = 1;
    i += 2;
    while (i < n) {
      if (text[i] == '*' && at(i + 1) == '/') {
        i += 2;
        if (--depth == 0) return i;
        continue;
      }
      if (rules.nested_block && text[i] == '/' && at(i + 1) == '*') {
        ++depth;
        i += 2;
        continue;
      }
      ++i;
    }
    return n;
  }

  // The level of a Lua long bracket at `i` ("[", any "=", "["), or -1.
  int long_bracket(std::uint32_t i) const {
    if (at(i) != '[') return -1;
    std::uint32_t j = i + 1;
    while (at(j) == '=') ++j;
    return at(j) == '[' ? static_cast<int>(j - i - 1) : -1;
  }
  std::uint32_t long_bracket_end(std::uint32_t i, int level) const {
    std::string close = "]" + std::string(static_cast<std::size_t>(level), '=') + "]";
    return find_from(i + static_cast<std::uint32_t>(level) + 2, close);
  }

  // --- Literals ---

  // Past the quote closing a string opened at `i`, or 0 when it is not
  // closed (on its line, unless strings may run over lines): an unclosed
  // quote is no literal, so a stray apostrophe never hides what follows.
  // Where the language reads an unclosed quote to the line's end, that end.
  std::uint32_t quoted_end(std::uint32_t i, char quote, bool escapes, bool multiline,
                           bool doubled) const {
    std::uint32_t j = i + 1;
    while (j < n) {
      const char c = text[j];
      if (escapes && c == '\\') {
        j += 2;
        continue;
      }
      if (c == quote) {
        if (doubled && at(j + 1) == quote) {
          j += 2;
          continue;
        }
        return j + 1;
      }
      if (c == '\n' && !multiline) return rules.open_quotes ? j : 0;
      ++j;
    }
    return rules.open_quotes && !multiline ? n : 0;
  }
  std::optional<Token> quoted(std::uint32_t s, std::uint32_t from, char quote, bool escapes,
                              bool multiline, bool doubled) {
    const std::uint32_t end = quoted_end(from, quote, escapes, multiline, doubled);
    if (end == 0) return std::nullopt;
    return literal(s, end);
  }

  // The end of a quoted run of `count` quotes (""" or more), from `i`.
  std::uint32_t run_end(std::uint32_t i, char quote, std::uint32_t count, bool escapes,
                        std::string_view after = {}) const {
    std::uint32_t j = i + count;
    while (j < n) {
      if (escapes && text[j] == '\\') {
        j += 2;
        continue;
      }
      if (text[j] == quote) {
        std::uint32_t k = j;
        while (k < n && text[k] == quote) ++k;
        if (k - j >= count && starts(k, after)) return k + static_cast<std::uint32_t>(after.size());
        j = k;
        continue;
      }
      ++j;
    }
    return n;
  }

  std::uint32_t template_end(std::uint32_t i) const {
    std::uint32_t j = i + 1;
    while (j < n) {
      const char c = text[j];
      if (c == '\\') {
        j += 2;
        continue;
      }
      if (c == '`') return j + 1;
      if (c == '$' && at(j + 1) == '{') {
        j = hole_end(j + 2);
        continue;
      }
      ++j;
    }
    return n;
  }
  // Past the "}" closing a template hole whose text starts at `i`.
  std::uint32_t hole_end(std::uint32_t i) const {
    int depth = 1;
    while (i < n) {
      const char c = text[i];
      if (c == '"' || c == '\'') {
        i = std::max(i + 1, quoted_end(i, c, true, false, false));
      } else if (c == '`') {
        i = template_end(i);
      } else if (c == '{') {
        ++depth;
        ++i;
      } else if (c == '}') {
        ++i;
        if (--depth == 0) return i;
      } else {
        ++i;
      }
    }
    return n;
  }

  // A Swift string whose opening quote is at `q` after `hashes` number signs
  // (#"..."#): past its end, or 0 for a one-line string not closed on its
  // line. An interpolation, \( ) or \#( ) in a raw string, holds code whose
  // own strings may hold any marker: "\("/*")".
  std::uint32_t swift_string_end(std::uint32_t q, std::uint32_t hashes) const {
    const bool multiline = starts(q, "\"\"\"");
    const std::string close = std::string(multiline ? 3 : 1, '"') + std::string(hashes, '#');
    std::uint32_t j = q + (multiline ? 3 : 1);
    while (j < n) {
      const char c = text[j];
      if (c == '\\') {
        std::uint32_t k = j + 1;
        while (k < j + 1 + hashes && at(k) == '#') ++k;
        if (k - j - 1 < hashes) {
          ++j;  // fewer signs than the string's: a plain backslash
          continue;
        }
        if (at(k) == '(') {
          j = swift_interpolation_end(k + 1, multiline);
          if (j == 0) return 0;
          continue;
        }
        j = k + 1;  // an escaped character
        continue;
      }
      if (c == '"' && starts(j, close)) return j + static_cast<std::uint32_t>(close.size());
      if (c == '\n' && !multiline) return 0;
      ++j;
    }
    return multiline ? n : 0;
  }
  // Past the ")" closing an interpolation whose code starts at `i`; 0 when
  // that of a one-line string meets the line's end first.
  std::uint32_t swift_interpolation_end(std::uint32_t i, bool multiline) const {
    int depth = 1;
    while (i < n) {
      const char c = text[i];
      if (c == '"' || c == '#') {
        std::uint32_t k = i;
        while (at(k) == '#') ++k;
        if (at(k) == '"') {
          if (const std::uint32_t end = swift_string_end(k, k - i); end != 0) {
            i = end;
            continue;
          }
          if (!multiline) return 0;
        }
        i = std::max(k, i + 1);
        continue;
      }
      if (c == '\n' && !multiline) return 0;
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return i + 1;
      ++i;
    }
    return multiline ? n : 0;
  }

  // A C character constant.
  std::optional<std::uint32_t> char_end(std::uint32_t i) const {
    const std::uint32_t end = quoted_end(i, '\'', true, false, false);
    if (end == 0) return std::nullopt;
    return end;
  }
  // One character or one escape between quotes, else no literal.
  std::optional<std::uint32_t> char_one_end(std::uint32_t i) const {
    std::uint32_t j = i + 1;
    if (at(j) == '\\') {
      const std::uint32_t e = line_end(j);
      for (std::uint32_t k = j + 2; k < e && k < j + 12; ++k) {
        if (text[k] == '\'') return k + 1;
      }
      return std::nullopt;
    }
    if (j >= n || text[j] == '\'' || text[j] == '\n') return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[j]);
    const std::uint32_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return at(j + width) == '\'' ? std::optional<std::uint32_t>(j + width + 1) : std::nullopt;
  }

  std::uint32_t regex_end(std::uint32_t i) const {
    std::uint32_t j = i + 1;
    bool in_class = false;
    while (j < n && text[j] != '\n') {
      const char c = text[j];
      if (c == '\\') {
        j += 2;
        continue;
      }
      if (c == '[') in_class = true;
      if (c == ']') in_class = false;
      if (c == '/' && !in_class) {
        ++j;
        while (j < n && is_word(text[j])) ++j;
        return j;
      }
      ++j;
    }
    return 0;  // no regular expression
  }

  // Whether an operand may begin here: at the start, after an operator or
  // an opening bracket, or after a keyword like return.
  bool operand_expected() const {
    if (prev == 0) return true;
    if (!prev_word.empty()) return regex_keyword(prev_word);
    static constexpr std::string_view kOps = "(,=:[!&|?{};+-*%<>~^";
    return kOps.find(prev) != std::string_view::npos;
  }

  // Ruby's %q( ) family: the delimiter after the letters, nested brackets.
  std::optional<std::uint32_t> percent_end(std::uint32_t i) const {
    std::uint32_t j = i + 1;
    if (std::string_view("qQwWiIrsx").find(at(j)) != std::string_view::npos && at(j) != '\0') ++j;
    const char open = at(j);
    if (open == '\0' || is_word(open) || is_blank(open) || open == '\n' || open == '=') {
      return std::nullopt;
    }
    if (j == i + 1 && std::string_view("([{<|!/").find(open) == std::string_view::npos) {
      return std::nullopt;
    }
    char close = open;
    if (open == '(') close = ')';
    if (open == '[') close = ']';
    if (open == '{') close = '}';
    if (open == '<') close = '>';
    int depth = 1;
    for (std::uint32_t k = j + 1; k < n; ++k) {
      const char c = text[k];
      if (c == '\\') {
        ++k;
        continue;
      }
      if (c == close && --depth == 0) return k + 1;
      if (c == open && open != close) ++depth;
    }
    return n;
  }

  // A heredoc opener at `i` ("<<" already seen): notes its closing word.
  std::optional<std::uint32_t> heredoc_opener(std::uint32_t i) {
    std::uint32_t j = i;
    bool indented = false;
    if (rules.heredoc == Heredoc::Php) {
      if (!starts(j, "<<<")) return std::nullopt;
      j += 3;
      while (is_blank(at(j))) ++j;
      indented = true;
    } else {
      if (!starts(j, "<<") || at(j + 2) == '<') return std::nullopt;
      j += 2;
      if (at(j) == '-' || (rules.heredoc == Heredoc::Ruby && at(j) == '~')) {
        indented = true;
        ++j;
      }
      if (rules.heredoc == Heredoc::Shell) {
        while (is_blank(at(j))) ++j;
      }
    }
    char quote = 0;
    if (at(j) == '\'' || at(j) == '"') quote = text[j++];
    const std::uint32_t word_start = j;
    while (j < n &&
           (is_word(text[j]) || (rules.heredoc == Heredoc::Shell && quote == 0 &&
                                 std::string_view("-.").find(text[j]) != std::string_view::npos))) {
      ++j;
    }
    if (j == word_start) return std::nullopt;
    std::string_view word = text.substr(word_start, j - word_start);
    if (quote != 0) {
      if (at(j) != quote) return std::nullopt;
      ++j;
    } else if (rules.heredoc == Heredoc::Ruby && !indented) {
      // `x <<y` shifts; a bare closing word is by custom in capitals.
      if (std::any_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        return std::nullopt;
      }
    }
    if (i >= heredocs_seen_to) {
      heredocs.push_back(PendingHeredoc{std::string(word), indented});
      heredocs_seen_to = j;
    }
    return j;
  }

  // The bodies of the pending heredocs, from the start of the line at `i`.
  std::uint32_t heredoc_bodies_end(std::uint32_t i) {
    for (const PendingHeredoc& h : heredocs) {
      for (;;) {
        if (i >= n) break;
        const std::uint32_t e = line_end(i);
        std::string_view line = text.substr(i, e - i);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (h.indented) {
          while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
        }
        const bool last =
            line == h.word || (rules.heredoc == Heredoc::Php && line.starts_with(h.word) &&
                               (line.size() == h.word.size() || !is_word(line[h.word.size()])));
        if (last && rules.heredoc == Heredoc::Php) {
          // Code goes on after the closing word ("EOT;").
          i = static_cast<std::uint32_t>(line.data() - text.data() + h.word.size());
          break;
        }
        i = e < n ? e + 1 : n;
        if (last) break;
      }
    }
    heredocs.clear();
    return i > 0 && i <= n && text[i - 1] == '\n' ? i - 1 : i;
  }

  // --- Markup ---

  std::optional<Token> markup_next() {
    while (pos < n) {
      const char c = text[pos];
      if (in_tag) {
        if (c == '"' || c == '\'') {
          const std::uint32_t s = pos;
          if (auto token = quoted(s, s, c, false, true, false)) return token;
          ++pos;
          continue;
        }
        ++pos;
        if (rules.html && c == '=') {
          // An unquoted value runs to white space or ">": title=<!--.
          std::uint32_t s = pos;
          while (s < n && (is_blank(text[s]) || text[s] == '\n')) ++s;
          std::uint32_t e = s;
          while (e < n && !is_blank(text[e]) && text[e] != '\n' && text[e] != '>' &&
                 (e > s || (text[e] != '"' && text[e] != '\''))) {
            ++e;
          }
          pos = s;
          if (e > s) return literal(s, e);
          continue;
        }
        if (c != '>') continue;
        in_tag = false;
        if (rules.html && ascii_iequal(tag_name, "plaintext")) {
          tag_name = {};
          if (pos < n) return literal(pos, n);  // no end tag closes it
          continue;
        }
        if (rules.html && !tag_name.empty()) {
          for (const std::string_view raw :
               {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"}) {
            if (!ascii_iequal(tag_name, raw)) continue;
            const std::uint32_t s = pos;
            std::uint32_t e = s;
            for (;;) {
              const std::size_t lt = text.find("</", e);
              if (lt == std::string_view::npos) {
                e = n;
                break;
              }
              e = static_cast<std::uint32_t>(lt);
              if (ascii_iequal(text.substr(e + 2, raw.size()), raw)) break;
              e += 2;
            }
            tag_name = {};
            if (e > s) return literal(s, e);
            break;
          }
        }
        continue;
      }
      if (c != '<') {
        ++pos;
        continue;
      }
      const std::uint32_t s = pos;
      if (starts(s, "<!--")) {
        if (!rules.html) return comment(s, find_from(s + 4, "-->"));
        // "<!-->" and "<!--->" are whole empty comments; "--!>" closes one.
        if (starts(s, "<!-->")) return comment(s, s + 5);
        if (starts(s, "<!--->")) return comment(s, s + 6);
        return comment(s, std::min(find_from(s + 4, "-->"), find_from(s + 4, "--!>")));
      }
      if (starts(s, "<![CDATA[")) return literal(s, find_from(s + 9, "]]>"));
      if (starts(s, "<?")) return literal(s, find_from(s + 2, "?>"));
      const char d = at(s + 1);
      if (d == '/' || d == '!' || (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z')) {
        std::uint32_t j = s + 1;
        while (j < n && (is_word(text[j]) || text[j] == '-' || text[j] == ':')) ++j;
        tag_name = d == '/' || d == '!' ? std::string_view() : text.substr(s + 1, j - s - 1);
        in_tag = true;
        pos = j;
        continue;
      }
      ++pos;
    }
    return std::nullopt;
  }

  // --- Markdown inline runs ---

  // The part of an inline link after "](" up to its ")", parentheses
  // balanced, the title's quotes read, within its paragraph: a destination
  // or a title, whose "<!--" is text.
  std::optional<Token> link_tail_next() {
    while (pos < n) {
      const std::size_t found = text.find("](", pos);
      if (found == std::string_view::npos) break;
      const auto s = static_cast<std::uint32_t>(found + 2);
      pos = s;
      if (found > 0 && text[found - 1] == '\\') continue;  // an escaped bracket
      if (const std::uint32_t e = link_tail_end(s); e != 0) return literal(s, e);
    }
    pos = n;
    return std::nullopt;
  }
  // The offset of the ")" closing a link tail from `i`, or 0 when a blank
  // line (the paragraph's end) or the text's end comes first.
  std::uint32_t link_tail_end(std::uint32_t i) const {
    int depth = 1;
    char quote = 0;
    for (std::uint32_t j = i; j < n; ++j) {
      const char c = text[j];
      if (c == '\\') {
        ++j;
        continue;
      }
      if (c == '\n') {
        std::uint32_t k = j + 1;
        while (k < n && is_blank(text[k])) ++k;
        if (k >= n || text[k] == '\n') return 0;
        continue;
      }
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      if ((c == '"' || c == '\'') && j > i && (is_blank(text[j - 1]) || text[j - 1] == '\n')) {
        quote = c;  // a title
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return j;
    }
    return 0;
  }

  // --- Code ---

  std::optional<Token> next() {
    if (rules.markup) return markup_next();
    if (rules.link_tails) return link_tail_next();
    while (pos < n) {
      if (rules.php && !in_php) {
        const std::size_t open = text.find("<?", pos);
        if (open == std::string_view::npos) {
          pos = n;
          break;
        }
        pos = static_cast<std::uint32_t>(open + 2);
        if (starts(pos, "php")) pos += 3;
        if (at(pos) == '=') ++pos;
        in_php = true;
        prev = 0;
        continue;
      }
      const std::uint32_t s = pos;
      const char c = text[s];

      if (c == '\n') {
        ++pos;
        if (!heredocs.empty()) return literal(pos, heredoc_bodies_end(pos));
        if (rules.make && !(s > 0 && text[s - 1] == '\\')) recipe = false;
        if (rules.ruby && starts(pos, "=begin") && (pos + 6 >= n || !is_word(text[pos + 6]))) {
          const std::size_t end = text.find("\n=end", pos);
          return comment(pos, end == std::string_view::npos
                                  ? n
                                  : line_end(static_cast<std::uint32_t>(end) + 1));
        }
        if (rules.ruby && starts(pos, "__END__") &&
            (pos + 7 >= n || text[pos + 7] == '\n' || text[pos + 7] == '\r')) {
          return literal(pos, n);
        }
        if (rules.make && at(pos) == '\t') recipe = true;
        continue;
      }
      if (s == 0 && rules.make && c == '\t') recipe = true;
      if (s == 0 && rules.ruby && starts(0, "=begin")) {
        const std::size_t end = text.find("\n=end");
        return comment(
            0, end == std::string_view::npos ? n : line_end(static_cast<std::uint32_t>(end) + 1));
      }
      if (is_blank(c)) {
        ++pos;
        continue;
      }
      if (rules.php && c == '?' && at(s + 1) == '>') {
        in_php = false;
        pos += 2;
        continue;
      }

      if (rules.csharp && c == '#' && blank_before(s)) {
        if (auto token = csharp_directive(s)) return token;
        if (pos != s) continue;
      }

      // Comments.
      if (rules.slash_line && c == '/' && at(s + 1) == '/') return comment(s, line_comment_end(s));
      if (rules.slash_block && c == '/' && at(s + 1) == '*')
        return comment(s, block_comment_end(s));
      if (c == '#' && rules.hash != Hash::None && !(rules.php && at(s + 1) == '[')) {
        const bool word_start =
            s == 0 || is_blank(text[s - 1]) || text[s - 1] == '\n' ||
            (!rules.yaml && std::string_view(";&|()").find(text[s - 1]) != std::string_view::npos);
        const bool shell_rules = rules.hash == Hash::WordStart || (rules.make && recipe);
        if (!shell_rules || word_start) return comment(s, line_comment_end(s));
      }
      if (rules.dash_line && c == '-' && at(s + 1) == '-') {
        if (rules.lua) {
          const int level = long_bracket(s + 2);
          if (level >= 0) return comment(s, long_bracket_end(s + 2, level));
        }
        return comment(s, line_end(s));
      }

      if (auto token = literal_at(s, c)) return token;
      if (pos != s) continue;  // something was skipped without a token
      pos = s + 1;
      if (c == '\\' && !rules.markup) {
        pos = std::min(s + 2, n);  // an escaped character is no delimiter
        prev = 'a';
        prev_word = {};
        continue;
      }
      if (is_word(c)) {
        std::uint32_t j = s;
        while (j < n && (is_word(text[j]) || (rules.digit_quote && text[j] == '\'' &&
                                              is_digit(text[s]) && is_word(at(j + 1))))) {
          ++j;
        }
        const std::string_view word = text.substr(s, j - s);
        pos = j;
        if (auto token = prefixed_literal(word, j)) return token;
        prev = text[j - 1];
        prev_word = word;
        continue;
      }
      prev = c;
      prev_word = {};
    }
    return std::nullopt;
  }

  // Whether only blanks stand between the start of the line and `i`.
  bool blank_before(std::uint32_t i) const {
    while (i > 0 && is_blank(text[i - 1])) --i;
    return i == 0 || text[i - 1] == '\n';
  }

  // The text of a C# directive that holds no comment: the message of
  // #region, #endregion, #error and #warning runs to the line's end, and
  // that of #pragma to a "//" comment.
  std::optional<Token> csharp_directive(std::uint32_t s) {
    std::uint32_t j = s + 1;
    while (is_blank(at(j))) ++j;
    const std::uint32_t w = j;
    while (j < n && is_word(text[j])) ++j;
    const std::string_view word = text.substr(w, j - w);
    const bool pragma = word == "pragma";
    if (!pragma && word != "region" && word != "endregion" && word != "error" &&
        word != "warning") {
      return std::nullopt;
    }
    std::uint32_t e = line_end(j);
    if (pragma) {
      const std::size_t slash = text.substr(j, e - j).find("//");
      if (slash != std::string_view::npos) e = j + static_cast<std::uint32_t>(slash);
    }
    pos = j;
    if (e <= j) return std::nullopt;
    return literal(j, e);
  }

  // A literal opened by a prefix word just read ending at `j` (u8R"(...)",
  // r#"..."#, b'x', f"...", @"...").
  std::optional<Token> prefixed_literal(std::string_view word, std::uint32_t j) {
    const std::uint32_t s = j - static_cast<std::uint32_t>(word.size());
    const char next = at(j);
    if (rules.cpp_raw && next == '"' &&
        (word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR")) {
      const std::size_t paren = text.find('(', j + 1);
      const std::uint32_t le = line_end(j);
      if (paren != std::string_view::npos && paren < le && paren - j - 1 <= 16) {
        const std::string close = ")" + std::string(text.substr(j + 1, paren - j - 1)) + "\"";
        return literal(s, find_from(static_cast<std::uint32_t>(paren + 1), close));
      }
    }
    if (rules.single == Single::Char && next == '\'' &&
        (word == "L" || word == "u" || word == "U" || word == "u8")) {
      if (auto end = char_end(j)) return literal(s, *end);
    }
    if ((rules.cpp_raw || rules.single == Single::Char) && next == '"' &&
        (word == "L" || word == "u" || word == "U" || word == "u8")) {
      return quoted(s, j, '"', true, false, false);
    }
    if (rules.rust_raw) {
      if ((word == "r" || word == "br" || word == "cr") && (next == '"' || next == '#')) {
        std::uint32_t k = j;
        while (at(k) == '#') ++k;
        if (at(k) == '"') {
          const std::string close = "\"" + std::string(k - j, '#');
          return literal(s, find_from(k + 1, close));
        }
      }
      if ((word == "b" || word == "c") && next == '"') {
        return quoted(s, j, '"', true, true, false);
      }
      if (word == "b" && next == '\'') {
        if (auto end = char_one_end(j)) return literal(s, *end);
      }
    }
    if (rules.heredoc == Heredoc::Shell && word == "$" && next == '\'') {
      return quoted(s, j, '\'', true, true, false);  // $'...' takes escapes
    }
    if (rules.python && (next == '"' || next == '\'') && word.size() <= 2 &&
        std::all_of(word.begin(), word.end(), [](char ch) {
          return std::string_view("rRbBuUfFtT").find(ch) != std::string_view::npos;
        })) {
      return python_string(s, j);
    }
    if (rules.css && next == '(' && ascii_iequal(word, "url")) {
      std::uint32_t k = j + 1;
      while (is_blank(at(k)) || at(k) == '\n') ++k;
      if (at(k) != '"' && at(k) != '\'') {
        const std::size_t close = text.find(')', k);
        return literal(j + 1,
                       close == std::string_view::npos ? n : static_cast<std::uint32_t>(close));
      }
    }
    return std::nullopt;
  }

  std::optional<Token> python_string(std::uint32_t s, std::uint32_t q) {
    const char quote = text[q];
    if (at(q + 1) == quote && at(q + 2) == quote) return literal(s, run_end(q, quote, 3, true));
    return quoted(s, q, quote, true, false, false);
  }

  // A literal opened by the delimiter `c` at `s`, if any.
  std::optional<Token> literal_at(std::uint32_t s, char c) {
    if (!heredocs.empty() || rules.heredoc != Heredoc::None) {
      if (c == '<' && at(s + 1) == '<') {
        if (auto end = heredoc_opener(s)) {
          pos = *end;
          prev = 'a';
          prev_word = {};
          return std::nullopt;
        }
      }
    }
    if (rules.make && !recipe) return std::nullopt;
    if (rules.python && (c == '"' || c == '\'')) return python_string(s, s);
    if (rules.lua && c == '[') {
      const int level = long_bracket(s);
      if (level >= 0) return literal(s, long_bracket_end(s, level));
    }
    if (rules.swift && (c == '#' || c == '"')) {
      std::uint32_t k = s;
      while (at(k) == '#') ++k;
      if (at(k) == '"') {
        const std::uint32_t end = swift_string_end(k, k - s);
        if (end == 0) return std::nullopt;
        return literal(s, end);
      }
      if (k > s && at(k) == '/') return literal(s, find_from(k + 1, "/" + std::string(k - s, '#')));
    }
    if (rules.csharp && (c == '@' || c == '$')) {
      std::uint32_t k = s;
      bool verbatim = false;
      while (at(k) == '@' || at(k) == '$') verbatim = verbatim || text[k++] == '@';
      if (at(k) == '"') {
        if (starts(k, "\"\"\"")) return csharp_raw(s, k);
        return quoted(s, k, '"', !verbatim, verbatim, verbatim);
      }
    }
    if (rules.yaml && (c == '"' || c == '\'')) {
      std::uint32_t k = s;
      while (k > 0 && is_blank(text[k - 1])) --k;
      const char before = k == 0 ? '\n' : text[k - 1];
      if (std::string_view("\n:-[{,?").find(before) == std::string_view::npos) return std::nullopt;
      return quoted(s, s, c, c == '"', false, c == '\'');
    }
    if (c == '"' && rules.dquote) {
      if (rules.triple_dq && starts(s, "\"\"\"")) {
        if (rules.csharp) return csharp_raw(s, s);
        return literal(s, run_end(s, '"', 3, rules.triple_escapes));
      }
      return quoted(s, s, '"', rules.escapes, rules.multiline, rules.doubled);
    }
    if (c == '\'') {
      if (rules.triple_sq && starts(s, "'''")) return literal(s, run_end(s, '\'', 3, !rules.sql));
      switch (rules.single) {
        case Single::None:
          return std::nullopt;
        case Single::String: {
          // Shell and TOML single quotes take no escapes.
          const bool escapes =
              rules.heredoc != Heredoc::Shell && !rules.make && !(rules.triple_sq && !rules.python);
          return quoted(s, s, '\'', escapes, rules.multiline, rules.doubled);
        }
        case Single::Char:
          if (auto end = char_end(s)) return literal(s, *end);
          return std::nullopt;
        case Single::CharOne:
          if (auto end = char_one_end(s)) return literal(s, *end);
          return std::nullopt;
      }
    }
    if (c == '`') {
      switch (rules.tick) {
        case Tick::None:
          break;
        case Tick::Raw:
          return literal(s, find_from(s + 1, "`"));
        case Tick::Template:
          return literal(s, template_end(s));
        case Tick::Line:
          return quoted(s, s, '`', false, false, true);
      }
    }
    if (rules.sql && c == '[' &&
        !(s > 0 && (is_word(text[s - 1]) || text[s - 1] == ']' || text[s - 1] == ')'))) {
      // A bracketed name, [a--b], with "]]" for a bracket in it; a bracket
      // right after a name or not closed on its line is a subscript or an
      // array, which may hold comments.
      for (std::uint32_t k = s + 1; k < n && text[k] != '\n'; ++k) {
        if (text[k] != ']') continue;
        if (at(k + 1) == ']') {
          ++k;
          continue;
        }
        return literal(s, k + 1);
      }
      return std::nullopt;
    }
    if (rules.sql && c == '$') {
      std::uint32_t k = s + 1;
      while (k < n && is_word(text[k]) && text[k] != '$') ++k;
      if (at(k) == '$' && !is_digit(at(s + 1))) {
        const std::string tag(text.substr(s, k - s + 1));
        return literal(s, find_from(k + 1, tag));
      }
    }
    if (rules.ruby) {
      if (c == '$' && s + 1 < n && !is_word(text[s + 1]) && !is_blank(text[s + 1])) {
        pos = s + 2;  // a global like $' or $"
        prev = 'a';
        prev_word = "$";
        return std::nullopt;
      }
      if (c == '?' && operand_expected() && s + 1 < n && !is_blank(text[s + 1]) &&
          text[s + 1] != '\n' && !is_word(at(s + 2))) {
        return literal(s, s + 2);
      }
      if (c == '%' && operand_expected()) {
        if (auto end = percent_end(s)) return literal(s, *end);
      }
    }
    if (rules.regex && c == '/' && operand_expected()) {
      if (const std::uint32_t end = regex_end(s); end != 0) return literal(s, end);
    }
    return std::nullopt;
  }

  Token csharp_raw(std::uint32_t s, std::uint32_t q) {
    std::uint32_t k = q;
    while (at(k) == '"') ++k;
    return literal(s, run_end(q, '"', k - q, false));
  }

  // --- Verdicts ---

  bool refuses_injection(std::uint32_t offset) {
    if (!rules.link_tails) return false;
    for (;;) {
      if (!current) current = next();
      if (!current) return false;
      if (current->end <= offset) {
        current.reset();
        continue;
      }
      return current->kind == Kind::Literal && current->start <= offset;
    }
  }

  void resync(std::uint32_t to) {
    current.reset();
    pos = to;
  }

  CommentVerdict judge(std::uint32_t start, std::uint32_t end) {
    CommentVerdict verdict;
    if (start < covered) return verdict;
    for (;;) {
      if (!current) current = next();
      if (!current) break;
      if (current->end <= start) {
        current.reset();
        continue;
      }
      break;
    }
    covered = end;
    // A literal that opens where the comment begins holds it too (raw text
    // of an element, a url without quotes).
    const bool in_literal = current && current->kind == Kind::Literal && current->start <= start;
    // A comment the language ends before the grammar's does ("<!-->" in
    // HTML, an escaped line feed in Java): what follows it is code.
    const bool cut_short =
        current && current->kind == Kind::Comment && current->start == start && current->end < end;
    if (!in_literal && !cut_short) {
      // Code, or what the scanner took for a comment: the grammar's comment
      // is one, and the scanner goes on after it.
      resync(end);
      return verdict;
    }
    verdict.code = true;
    if (cut_short) verdict.comments.push_back(LexRange{current->start, current->end});
    while (current && current->end < end) {
      current = next();
      if (!current || current->start >= end) break;
      if (current->kind == Kind::Comment) {
        verdict.comments.push_back(LexRange{current->start, std::min(current->end, end)});
      }
    }
    return verdict;
  }
};

LexicalScanner::LexicalScanner(const LexicalRules& rules, std::string_view text)
    : state_(std::make_unique<State>(rules, text)) {}

LexicalScanner::~LexicalScanner() = default;

std::unique_ptr<LexicalScanner> LexicalScanner::make(std::string_view language,
                                                     std::string_view text) {
  // The rules of each language, made once.
  struct Entry {
    std::string_view id;
    LexicalRules rules;
  };
  static const std::vector<Entry> kTable = [] {
    std::vector<Entry> table;
    for (const std::string_view id :
         {"swift",      "objc",       "c",    "cpp",  "rust",           "go",     "python",
          "javascript", "typescript", "tsx",  "java", "kotlin",         "csharp", "php",
          "ruby",       "bash",       "lua",  "sql",  "html",           "css",    "xml",
          "json",       "yaml",       "toml", "make", "markdown_inline"}) {
      if (auto rules = rules_for(id)) table.push_back(Entry{id, *rules});
    }
    return table;
  }();
  for (const Entry& entry : kTable) {
    if (entry.id == language) {
      return std::unique_ptr<LexicalScanner>(new LexicalScanner(entry.rules, text));
    }
  }
  return nullptr;
}

CommentVerdict LexicalScanner::judge(std::uint32_t start, std::uint32_t end) {
  return state_->judge(start, end);
}

bool LexicalScanner::refuses_injection(std::uint32_t offset) {
  return state_->refuses_injection(offset);
}

std::optional<LexicalScanner::Token> LexicalScanner::next() { return state_->next(); }

std::vector<LexicalScanner::Token> lexical_tokens(std::string_view language,
                                                  std::string_view text) {
  std::vector<LexicalScanner::Token> tokens;
  auto scanner = LexicalScanner::make(language, text);
  if (!scanner) return tokens;
  while (auto token = scanner->next()) tokens.push_back(*token);
  return tokens;
}

}  // namespace tarvel_core::syntax::internal
