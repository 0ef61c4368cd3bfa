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
// line: `tarvel_core::shown_name`, every control escaped (bidirectional ones
// by their code points, as on a page and in a window) and a literal that
// would read as an escape escaped itself, so the line cannot be forged and
// every printed text stands for exactly one name.
std::string shown_name(std::string_view bytes);

// A message of one line: control characters and bytes that are not UTF-8
// escaped as in `shown_name`, backslashes and "<U+" left alone. Error
// messages quote their values with their own backslash escapes and hold
// paths already shown, which must not be escaped again; what matters there
// is that a path inside cannot break the line.
std::string one_line(std::string_view text);

}  // namespace trv
