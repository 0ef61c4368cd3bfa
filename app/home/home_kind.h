// The Home window as the application delegate makes it: the delegate's two
// stores, their change signals and its Home commands.
#pragma once

#include <QWidget>

namespace tarvel::shell {
class AppDelegate;
}  // namespace tarvel::shell

namespace tarvel::home {

QWidget* makeHomeWindow(shell::AppDelegate& delegate);

}  // namespace tarvel::home
