// The one shown form of a file name or path, for the command-line tool's
// reports and for every name the application shows: a text that reads
// back to exactly one name.
#pragma once

#include <string>
#include <string_view>

namespace tarvel_core {

struct ShownForm {
  // How a bidirectional control (U+061C, U+200E, U+200F, U+202A to U+202E,
  // U+2066 to U+2069) is written: each byte of its UTF-8 form as \xNN, as a
  // terminal line needs, or as its code point between angle brackets
  // ("<U+202E>"), as a window shows it.
  enum class Bidi { bytes, codePoint };
  Bidi bidi = Bidi::bytes;
  // Whether a backslash that would read as the start of an escape is
  // doubled. Off only for messages whose values carry their own escapes.
  bool doubleBackslashes = true;
};

// `bytes` as UTF-8 text: each byte of a sequence that is not valid UTF-8
// written as \xFF (upper-case hex digits), and every control character
// escaped, so that a name holding a line break cannot forge a line and one
// holding terminal controls cannot reach a terminal. Line feed, carriage
// return and tab become \n, \r and \t; any other control (U+0000 to U+001F,
// U+007F, and U+0080 to U+009F, which some terminals obey) becomes \xnn for
// each byte of its UTF-8 form; bidirectional controls as `form` says.
//
// A backslash is doubled only where it would otherwise start one of these
// escapes: before n, r, t, x, another backslash, an escaped control or a
// byte that is not UTF-8. So ordinary names, Windows-style ones included,
// show as they are, and every shown text stands for exactly one name:
// "caf\xE9.txt" is the name holding the byte E9, "caf\\xE9.txt" the one
// holding the four characters, and a lone "\" followed by anything else is
// itself.
std::string shown_name(std::string_view bytes, ShownForm form = {});

}  // namespace tarvel_core
