// Where the default settings store keeps its file (exposed for its tests).
#pragma once

#include <string>

namespace tarvel::platform::internal {

std::string defaultSettingsFilePath();

}  // namespace tarvel::platform::internal
