// Hands a compare link to the application: through the desktop's handler
// of tarvelcompare: links (the application's desktop entry) when there is
// one, else by starting TarvelCompare with the link, the one in `folder`
// when it is there, else the one on PATH. GLib only.
#pragma once

#include <string>

namespace tarvel::extension {

// True when a handler or the application was started.
bool openCompareLink(const std::string& link, const std::string& folder = {});

}  // namespace tarvel::extension
