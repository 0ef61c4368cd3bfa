// Path helpers shared by the entry and the reports.
#pragma once

#include <string>
#include <string_view>

namespace trv {

// Whether the path names the null device by its components: "/dev/null",
// also written with doubled slashes, "." components or a trailing slash.
// The file system is not asked.
bool is_null_device(std::string_view path);

// A path, file name or link target as it appears in a plain-text report
// line: UTF-8, each byte of a sequence that is not valid UTF-8 written as
// \xFF (upper-case hex digits), and every control character escaped, so that a name holding a line break cannot
// forge report lines and one holding terminal controls cannot reach the
// terminal. Line feed, carriage return and tab become \n, \r and \t; any
// other control (U+0000 to U+001F, U+007F, and U+0080 to U+009F, which some
// terminals obey) and every bidirectional control (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069, which would reorder the line around
// the name) becomes \xNN for each byte of its UTF-8 form.
//
// A backslash is doubled only where it would otherwise start one of these
// escapes: before n, r, t, x, another backslash, an escaped control or a
// byte that is not UTF-8. So
// ordinary names, Windows-style ones included, print as they are, and every
// printed text still stands for exactly one name: "\n" is a line feed, "\\n"
// a backslash and an n, and a lone "\" followed by anything else is itself.
std::string shown_name(std::string_view bytes);

// A message of one line: control characters and bytes that are not UTF-8
// escaped as in `shown_name`, backslashes left alone. Error messages quote their values with their own
// backslash escapes, which must not be doubled; what matters there is that
// a path inside cannot break the line.
std::string one_line(std::string_view text);

}  // namespace trv
