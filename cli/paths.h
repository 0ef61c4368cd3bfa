// Path helpers shared by the entry and the reports.
#pragma once

#include <string_view>

namespace trv {

// Whether the path names the null device by its components: "/dev/null",
// also written with doubled slashes, "." components or a trailing slash.
// The file system is not asked.
bool is_null_device(std::string_view path);

}  // namespace trv
