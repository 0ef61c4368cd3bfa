// The system beep, through one hook so that tests can count beeps.
//
// Main thread only.
#pragma once

#include <functional>

namespace tarvel::platform {

// QApplication::beep(), or the hook when one is set.
void beep();

// Sets the hook that beep() calls instead of the system beep (an empty
// function: the system beep again). Returns the previous hook.
std::function<void()> setBeepHook(std::function<void()> hook);

}  // namespace tarvel::platform
