// Hands a comparison to the application: a compare link goes through the
// desktop's handler of tarvelcompare: links (the application's desktop
// entry) when there is one, else by starting TarvelCompare with the link;
// two items no link can carry (a name that is not UTF-8 or holds a control
// character) are handed as the application's two arguments, which it reads
// byte for byte. The application started is the one in `folder` when it is
// there, else the one on PATH. GLib only.
#pragma once

#include <optional>
#include <string>

#include "app/shell/shared/compare_link.h"

namespace tarvel::extension {

// True when a handler or the application was started.
bool openCompareLink(const std::string& link, const std::string& folder = {});

// The link when there is one, else the two paths as arguments.
bool openComparison(const std::optional<std::string>& link, const shell::ComparePaths& pair,
                    const std::string& folder = {});

}  // namespace tarvel::extension
