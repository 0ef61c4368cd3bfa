// Translation of one glob pattern into an RE2 expression.
//
// Syntax: "*" any run of characters other than "/"; "?" one character other
// than "/"; "[abc]", "[a-z]" one character of the class, "[!…]" or "[^…]" one
// character outside it (never "/"); "{a,b}" one of the alternatives (no
// nesting; empty alternatives are dropped); "**" standing as a whole path
// component spans any number of whole components, elsewhere it is "*"; "\"
// takes the next character literally. ASCII letters match either case; every
// other character matches only itself. The expression must be matched
// against the whole text (anchored at both ends) with `.` matching newlines.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarvel_core::folder::detail {

// The expression, or the description of the pattern's fault.
std::expected<std::string, std::string> glob_to_regex(std::string_view pattern);

}  // namespace tarvel_core::folder::detail
