/*
 * Translates a glob into an RE2 expression in two passes. The parser first decodes the pattern
 * into code points and builds a flat token list, in which only a brace group holds lists of its
 * own. The writer then walks that list and appends the expression piece by piece. Pattern faults
 * come from the parsing pass as message text, so the writer has no error path. Case folding for
 * ASCII letters is spelled out in the expression itself, so it must be matched case-sensitively.
 */
#include "engine/folder/detail/glob.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/folder/detail/unicode.h"

namespace tarvel_core::folder::detail {

namespace {

enum class Kind : std::uint8_t {
  Literal,
  AnyChar,              // ?
  ZeroOrMore,           // *
  RecursivePrefix,      // "**/" at the start: no or any leading components
  RecursiveSuffix,      // "/**" at the end: "/" and anything below
  RecursiveZeroOrMore,  // "/**/" inside: one "/" or "/" … "/"
  Everything,           // the whole pattern is "**"
  Class,
  Alternates,
};

// Ranges are inclusive with first not above second, which extend() enforces while the class is
// parsed. The recursive kinds stand for neighbouring slashes too, so no separate literal "/" is
// kept beside them.
struct Token {
  Kind kind = Kind::Literal;
  char32_t ch = 0;                                     // Literal
  bool negated = false;                                // Class
  std::vector<std::pair<char32_t, char32_t>> ranges;   // Class
  std::vector<std::vector<Token>> alternatives;        // Alternates
};

const char* const kUnclosedClass = "unclosed character class; missing ']'";
const char* const kUnopened = "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)";
const char* const kUnclosed = "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)";
const char* const kNested = "nested alternate groups are not allowed";
const char* const kDangling = "dangling '\\'";

// Encodes one code point as UTF-8 for the range error message. U+00E9, for instance, takes the
// two-byte branch: 0xC0 | 3 gives 0xC3 and 0x80 | 0x29 gives 0xA9.
std::string char_text(char32_t c) {
  std::string out;
  char buffer[4];
  std::size_t n = 0;
  if (c < 0x80) {
    buffer[n++] = static_cast<char>(c);
  } else if (c < 0x800) {
    buffer[n++] = static_cast<char>(0xC0 | (c >> 6));
    buffer[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    buffer[n++] = static_cast<char>(0xE0 | (c >> 12));
    buffer[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buffer[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    buffer[n++] = static_cast<char>(0xF0 | (c >> 18));
    buffer[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    buffer[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buffer[n++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  out.assign(buffer, n);
  return out;
}

// An instance serves one parse() call, since the call moves the tokens out. A single flag is
// enough to track braces because a group inside a group is rejected.
class Parser {
 public:
  explicit Parser(std::string_view pattern) {
    // next_char advances i, so the loop has no step of its own. Decoding everything first lets
    // star() look ahead and back by whole characters.
    for (std::size_t i = 0; i < pattern.size();) chars_.push_back(next_char(pattern, i));
  }

  std::expected<std::vector<Token>, std::string> parse() {
    while (pos_ < chars_.size()) {
      const char32_t c = chars_[pos_++];
      switch (c) {
        case U'\\': {
          if (pos_ >= chars_.size()) return std::unexpected(kDangling);
          // The escaped character bypasses the switch, so "\*" and "\{" become plain literals.
          push_literal(chars_[pos_++]);
          break;
        }
        case U'?': push(Token{.kind = Kind::AnyChar}); break;
        case U'*': star(); break;
        case U'[': {
          auto cls = parse_class();
          if (!cls) return std::unexpected(std::move(cls.error()));
          push(std::move(*cls));
          break;
        }
        case U'{': {
          if (in_alternates_) return std::unexpected(kNested);
          in_alternates_ = true;
          // One empty alternative is opened at once, because current() takes back() of this list
          // and needs an element there even before the first comma.
          alternatives_.assign(1, {});
          break;
        }
        case U'}': {
          if (!in_alternates_) return std::unexpected(kUnopened);
          in_alternates_ = false;
          Token t{.kind = Kind::Alternates};
          t.alternatives = std::move(alternatives_);
          // A moved-from vector has unspecified contents, so it is emptied explicitly.
          alternatives_.clear();
          top_.push_back(std::move(t));
          break;
        }
        case U',': {
          // A comma separates only inside braces; "a,b" on its own is three literals.
          if (in_alternates_) {
            alternatives_.emplace_back();
          } else {
            push_literal(c);
          }
          break;
        }
        default: push_literal(c); break;
      }
    }
    if (in_alternates_) return std::unexpected(kUnclosed);
    return std::move(top_);
  }

 private:
  std::vector<Token>& current() { return in_alternates_ ? alternatives_.back() : top_; }
  void push(Token t) { current().push_back(std::move(t)); }
  void push_literal(char32_t c) { push(Token{.kind = Kind::Literal, .ch = c}); }

  bool last_is_slash() const {
    return !top_.empty() && top_.back().kind == Kind::Literal && top_.back().ch == U'/';
  }

  // "**" spans components only where it stands as a whole component of the
  // pattern itself (not inside braces); everywhere else it is one "*".
  void star() {
    const bool twice = pos_ < chars_.size() && chars_[pos_] == U'*';
    if (!twice) {
      push(Token{.kind = Kind::ZeroOrMore});
      return;
    }
    ++pos_;
    while (pos_ < chars_.size() && chars_[pos_] == U'*') ++pos_;  // "***" is "**"
    const bool at_end = pos_ >= chars_.size();
    const bool slash_next = !at_end && chars_[pos_] == U'/';
    const bool prev_slash = previous_char_is_slash();
    // Inside braces, or with something other than "/" following, the run is one "*": "**a" means
    // the same as "*a".
    if (in_alternates_ || !(at_end || slash_next)) {
      push(Token{.kind = Kind::ZeroOrMore});
      return;
    }
    if (top_.empty()) {
      if (at_end) {
        top_.push_back(Token{.kind = Kind::Everything});
      } else {
        ++pos_;  // the "/" belongs to the prefix
        top_.push_back(Token{.kind = Kind::RecursivePrefix});
      }
      return;
    }
    if (!prev_slash) {
      push(Token{.kind = Kind::ZeroOrMore});
      return;
    }
    // With "/" just before the stars, the last token is either that literal slash or a recursive
    // token that absorbed it; no other kind can stand here.
    const Kind last = top_.back().kind;
    if (last == Kind::RecursivePrefix || last == Kind::RecursiveZeroOrMore) {
      // "**/**" and "a/**/**": the earlier token already took the "/".
      if (at_end) {
        top_.back().kind = last == Kind::RecursivePrefix ? Kind::Everything : Kind::RecursiveSuffix;
      } else {
        ++pos_;
      }
      return;
    }
    // A literal "/" stands before the "**": it becomes part of the token.
    top_.pop_back();
    if (at_end) {
      top_.push_back(Token{.kind = Kind::RecursiveSuffix});
    } else {
      ++pos_;
      top_.push_back(Token{.kind = Kind::RecursiveZeroOrMore});
    }
  }

  // Whether the character right before the "**" just consumed was "/".
  bool previous_char_is_slash() const {
    std::size_t k = pos_;
    while (k > 0 && chars_[k - 1] == U'*') --k;
    return k > 0 && chars_[k - 1] == U'/';
  }

  // Runs with the "[" already consumed and stops behind the closing "]". In "[a-z]" the "a" adds
  // the pair (a, a), the "-" sets in_range, and the "z" widens the pair to (a, z).
  std::expected<Token, std::string> parse_class() {
    Token t{.kind = Kind::Class};
    if (pos_ < chars_.size() && (chars_[pos_] == U'!' || chars_[pos_] == U'^')) {
      t.negated = true;
      ++pos_;
    }
    bool first = true;
    bool in_range = false;
    for (;;) {
      if (pos_ >= chars_.size()) return std::unexpected(kUnclosedClass);
      const char32_t c = chars_[pos_++];
      if (c == U']') {
        // Since a leading "]" is a member, "[]" and "[!]" end as unclosed classes unless another
        // "]" follows.
        if (!first) break;
        t.ranges.emplace_back(c, c);  // "]" first in the class is itself
      } else if (c == U'-') {
        if (first) {
          t.ranges.emplace_back(c, c);
        } else if (in_range) {
          // A second "-" is the end of the range, so "[+--]" covers "+" through "-".
          auto err = extend(t.ranges.back(), c);
          if (!err.empty()) return std::unexpected(std::move(err));
          in_range = false;
        } else {
          in_range = true;
        }
      } else {
        if (in_range) {
          auto err = extend(t.ranges.back(), c);
          if (!err.empty()) return std::unexpected(std::move(err));
        } else {
          t.ranges.emplace_back(c, c);
        }
        in_range = false;
      }
      first = false;
    }
    if (in_range) t.ranges.emplace_back(U'-', U'-');  // a final "-" is itself
    return t;
  }

  // Returns an empty string on success and the fault otherwise; "[z-a]" gives "invalid range; 'z'
  // > 'a'".
  static std::string extend(std::pair<char32_t, char32_t>& range, char32_t end) {
    range.second = end;
    if (range.second < range.first) {
      return fmt::format("invalid range; '{}' > '{}'", char_text(range.first),
                         char_text(range.second));
    }
    return {};
  }

  std::vector<char32_t> chars_;
  std::size_t pos_ = 0;
  std::vector<Token> top_;
  bool in_alternates_ = false;
  std::vector<std::vector<Token>> alternatives_;
};

bool ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Everything but ASCII letters and digits is written as a hex escape, "." as \x{2E}. No character
// of the pattern can therefore act as an operator, neither in the open nor inside a bracket class.
void append_escaped(std::string& re, char32_t c) {
  if ((c >= U'0' && c <= U'9') || ascii_letter(c)) {
    re.push_back(static_cast<char>(c));
  } else {
    re += fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(c));
  }
}

void append_range(std::string& re, char32_t lo, char32_t hi) {
  append_escaped(re, lo);
  if (hi != lo) {
    re.push_back('-');
    append_escaped(re, hi);
  }
}

// Recurses for the branches of a brace group, one level deep at most because the parser refuses
// nested groups.
void append_tokens(std::string& re, const std::vector<Token>& tokens) {
  for (const Token& t : tokens) {
    switch (t.kind) {
      case Kind::Literal:
        if (ascii_letter(t.ch)) {
          // Setting bit 0x20 lowers an ASCII letter: "Q" (0x51) becomes "q" (0x71), and the class
          // written is "[qQ]".
          const char lower = static_cast<char>(t.ch | 0x20);
          re += '[';
          re += lower;
          re += static_cast<char>(lower - 0x20);
          re += ']';
        } else {
          append_escaped(re, t.ch);
        }
        break;
      case Kind::AnyChar: re += "[^/]"; break;
      case Kind::ZeroOrMore: re += "[^/]*"; break;
      case Kind::RecursivePrefix: re += "(?:/?|.*/)"; break;
      case Kind::RecursiveSuffix: re += "/.*"; break;
      case Kind::RecursiveZeroOrMore: re += "(?:/|/.*/)"; break;
      case Kind::Everything: re += ".*"; break;
      case Kind::Class: {
        // Listing "/" among the excluded characters keeps a negated class from crossing into the
        // next path component.
        re += t.negated ? "[^/" : "[";
        for (const auto& [lo, hi] : t.ranges) {
          append_range(re, lo, hi);
          // ASCII letters of the range in the other case.
          const char32_t ul = std::max(lo, U'A'), uh = std::min(hi, U'Z');
          // The range is cut to A-Z here and to a-z below, and each non-empty part is added in the
          // other case. "[X-c]" gains x-z from its upper-case part and A-C from its lower-case
          // part.
          if (ul <= uh) append_range(re, ul + 0x20, uh + 0x20);
          const char32_t ll = std::max(lo, U'a'), lh = std::min(hi, U'z');
          if (ll <= lh) append_range(re, ll - 0x20, lh - 0x20);
        }
        re += ']';
        break;
      }
      case Kind::Alternates: {
        std::vector<std::string> parts;
        for (const auto& alt : t.alternatives) {
          std::string part;
          append_tokens(part, alt);
          // An empty branch is dropped, not treated as optional: "x{a,}" matches "xa" but not "x".
          if (!part.empty()) parts.push_back(std::move(part));
        }
        if (parts.empty()) break;  // "{}" and "{,}" match the empty text
        // The group confines "|" to the branches; without it the bar would split the whole
        // expression.
        re += "(?:";
        for (std::size_t i = 0; i < parts.size(); ++i) {
          if (i > 0) re += '|';
          re += parts[i];
        }
        re += ')';
        break;
      }
    }
  }
}

}  // namespace

// "*.c" becomes "[^/]*\x{2E}[cC]". An empty pattern is no fault and gives an empty expression.
std::expected<std::string, std::string> glob_to_regex(std::string_view pattern) {
  auto tokens = Parser(pattern).parse();
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  std::string re;
  append_tokens(re, *tokens);
  return re;
}

}  // namespace tarvel_core::folder::detail
