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
// written as \xFF (upper-case hex digits), and every character that could
// forge a line, reach a terminal, reorder what is around it or draw nothing
// written out, so that two names never read alike:
// - line feed, carriage return and tab become \n, \r and \t;
// - any other control (U+0000 to U+001F, U+007F, and U+0080 to U+009F,
//   which some terminals obey) becomes \xnn for each byte of its UTF-8 form;
// - a character that draws nothing (a format character such as the
//   bidirectional controls, the zero-width space and joiners, the soft
//   hyphen, U+FEFF and the tags; the line and paragraph separators; a
//   variation selector or filler) becomes its code point between angle
//   brackets, "<U+202E>", in a terminal line as in a window or an HTML page.
//   What a script or an emoji needs stays as it is: a joiner between two
//   pictographs of an emoji sequence, a joiner or non-joiner between two
//   letters of a script it works in (a conjunct, a Persian word), and a
//   variation selector after the emoji, ideograph or Mongolian letter it
//   chooses a form of. Beside ASCII, at either end of a name or doubled,
//   these are written out too;
// - in a name, a character drawn as blank that is not the plain space (the
//   no-break and the other space separators, the Braille blank U+2800, the
//   null notehead U+1D159) is written out the same way, so "x y" and
//   "x<U+00A0>y" read apart; a message keeps its own spaces;
// - a name that begins or ends with a space is shown between double quotes,
//   so its spaces neither read as indentation nor vanish at a line's end;
//   so is a name that begins with a double quote, so a shown name begins
//   with one exactly when it is quoted.
//
// So that every shown text stands for exactly one name, a literal that
// would read as one of these is escaped too, and only then: a backslash is
// doubled where it would start an escape (before n, r, t, x, "<U+", another
// backslash, a character written out or a byte that is not UTF-8), and a
// "<" followed by "U+" is written "\<". Ordinary names, Windows-style ones
// included, show as they are. "caf\xE9.txt" is the name holding the byte
// E9, "caf\\xE9.txt" the one holding the four characters; "x<U+202E>" holds
// the override, "x\<U+202E>" the eight characters; a lone "\" followed by
// anything else is itself. Messages (`escapeLiterals` off) are not quoted.
std::string shown_name(std::string_view bytes, ShownForm form = {});

}  // namespace tarvel_core
