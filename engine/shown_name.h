// The one shown form of a file name or path, for the command-line tool's
// reports and for every name the application shows: a text that reads
// back to exactly one name.
#pragma once

#include <string>
#include <string_view>

namespace tarvel_core {

struct ShownForm {
  // Whether a literal that would read as an escape or as a control's form
  // is escaped: a backslash doubled, the "<" of a "<U+" written "\<". Off
  // only for messages whose values are already in their shown form.
  bool escapeLiterals = true;
};

// `bytes` as UTF-8 text: each byte of a sequence that is not valid UTF-8
// written as \xFF (upper-case hex digits), and every control character
// escaped, so that a name holding a line break cannot forge a line and one
// holding terminal or bidirectional controls cannot reach a terminal or
// reorder what is around it:
// - line feed, carriage return and tab become \n, \r and \t;
// - a bidirectional control (U+061C, U+200E, U+200F, U+202A to U+202E,
//   U+2066 to U+2069) becomes its code point between angle brackets,
//   "<U+202E>", in a terminal line as in a window or an HTML page;
// - any other control (U+0000 to U+001F, U+007F, and U+0080 to U+009F,
//   which some terminals obey) becomes \xnn for each byte of its UTF-8 form.
//
// So that every shown text stands for exactly one name, a literal that
// would read as one of these is escaped too, and only then: a backslash is
// doubled where it would start an escape (before n, r, t, x, "<U+", another
// backslash, an escaped control or a byte that is not UTF-8), and a "<"
// followed by "U+" is written "\<". Ordinary names, Windows-style ones
// included, show as they are. "caf\xE9.txt" is the name holding the byte
// E9, "caf\\xE9.txt" the one holding the four characters; "x<U+202E>" holds
// the override, "x\<U+202E>" the eight characters; a lone "\" followed by
// anything else is itself.
std::string shown_name(std::string_view bytes, ShownForm form = {});

}  // namespace tarvel_core
