// Saves and exports to a name the save panel found free. The window looks
// once the panel has closed: when nothing is at the name, the write may only
// create a file there (api::WriteMode::createOnly), so that a file another
// program puts there before the write is never replaced without a word.
// Such a write fails with ModifiedOnDisk and writes nothing; the window then
// asks the replace question naming that file, and writes over it only on
// 替换.
//
// Main thread only.
#pragma once

#include <QString>
#include <functional>

#include "engine-interface/api/records.h"

namespace tarvel::shell {

// The mode of a write to `target`, which the window found `taken` (and, where
// it asks, the user agreed to replace) or free. For a free name the hook
// below, when one is set, is called with `target` first.
api::WriteMode writeModeFor(const QString& target, bool taken);

// For tests: a function called with the path whenever a window decides to
// write to a name it found free, after that look and before the write, as
// another program may act right then. An empty function removes it.
// Returns the previous one.
std::function<void(const QString&)> setFreeNameHook(std::function<void(const QString&)> hook);

}  // namespace tarvel::shell
