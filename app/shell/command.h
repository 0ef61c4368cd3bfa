// Commands of the menus and toolbars, and the objects that answer them.
//
// A command is sent to no fixed object: the router looks for the first
// responder that serves it, from the focus widget of the window in front
// through its parents to the window, then the window's standard commands,
// then the application. That responder decides, three ways, whether the
// command can act now.
#pragma once

#include <QString>
#include <optional>

namespace tarvel::shell {

struct Command {
  QString action;  // the command's name, e.g. "saveDocument"
  int tag = 0;     // which of several items with one action (filters, languages)
  friend bool operator==(const Command&, const Command&) = default;
};

// A responder's answer: undecided counts as enabled.
enum class Verdict { undecided, enabled, disabled };

class CommandResponder {
 public:
  virtual ~CommandResponder() = default;

  // Whether this responder serves `command`; the first that does ends the
  // search, whatever it then says of it.
  virtual bool respondsTo(const Command& command) const = 0;

  // Whether the command can act now. `checked` is set for choice items
  // (filters, switches) and left alone otherwise.
  virtual Verdict validateCommand(const Command& command, std::optional<bool>& checked) {
    (void)command;
    (void)checked;
    return Verdict::undecided;
  }

  // The item's title for now, when it names what the command would do
  // ("撤销 复制到右侧"); none keeps the menu table's title. Asked of the
  // responder that serves the command, whatever its verdict.
  virtual std::optional<QString> commandTitle(const Command& command) {
    (void)command;
    return std::nullopt;
  }

  virtual void performCommand(const Command& command) = 0;
};

}  // namespace tarvel::shell
