/*
 * Turns the keys of the menu tables into the Qt sequences used on Linux, and finds the menu
 * command behind a pressed key. linuxKey tries its exact-modifier exceptions first, since the
 * general translation at its end accepts whatever reaches it. commandForKey passes the menu tables
 * through linuxKey once and compares the results with the sequence asked for, which therefore has
 * to come in the same form, as keySequenceOf produces it. isDesktopReserved works on finished
 * sequences and consults no table.
 */
#include "app/shell/key_table.h"

#include <QKeyEvent>
#include <vector>

namespace tarvel::shell {
namespace {

bool isArrow(char32_t key) {
  return key == kRightArrow || key == kLeftArrow || key == kDownArrow || key == kUpArrow;
}

int qtKey(char32_t key) {
  switch (key) {
    case kRightArrow:
      return Qt::Key_Right;
    case kLeftArrow:
      return Qt::Key_Left;
    case kDownArrow:
      return Qt::Key_Down;
    case kUpArrow:
      return Qt::Key_Up;
    case kTab:
      return Qt::Key_Tab;
    default:
      break;
  }
  // Qt numbers letter keys by their capitals, so 't' becomes Key_A + 19, which is Key_T.
  if (key >= 'a' && key <= 'z') return Qt::Key_A + static_cast<int>(key - 'a');
  // Digits and punctuation share their code with Qt's key.
  return static_cast<int>(key);
}

// The arrow's neighbour on the navigation block: the window managers take
// every other modifier set on the arrows themselves.
int pageKey(char32_t arrow) {
  switch (arrow) {
    case kLeftArrow:
      return Qt::Key_Home;
    case kRightArrow:
      return Qt::Key_End;
    case kUpArrow:
      return Qt::Key_PageUp;
    default:
      return Qt::Key_PageDown;
  }
}

bool isArrowKey(Qt::Key k) {
  return k == Qt::Key_Left || k == Qt::Key_Right || k == Qt::Key_Up || k == Qt::Key_Down;
}

}  // namespace

QKeySequence linuxKey(DesignKey key) {
  if (key.key == 0) return {};
  const std::uint8_t m = key.modifiers;
  const int code = qtKey(key.key);
  if (isArrow(key.key)) {
    // Modifier sets are compared whole. Command+Option+Left gives Alt+Left, but with Shift added
    // it matches none of these cases and goes on to the general mapping as Ctrl+Alt+Shift+Left.
    if (m == (kCommand | kOption)) return QKeySequence(Qt::ALT | code);
    if (m == (kCommand | kOption | kControl)) return QKeySequence(Qt::ALT | pageKey(key.key));
    if (m == (kCommand | kControl)) return QKeySequence(Qt::CTRL | Qt::SHIFT | code);
  }
  if (key.key == kTab && m == kOption) return QKeySequence(Qt::CTRL | code);
  if (key.key == 't' && m == (kCommand | kOption)) return QKeySequence(Qt::CTRL | Qt::SHIFT | code);
  if (key.key == '?' && m == kCommand) return QKeySequence(Qt::Key_F1);

  // Modifier flags occupy bits above the key code, so they can be or-ed in: Command+Shift with 's'
  // ends as Ctrl+Shift+S.
  int combined = code;
  if (m & kCommand) combined |= Qt::CTRL;
  if (m & kOption) combined |= Qt::ALT;
  if (m & kShift) combined |= Qt::SHIFT;
  if (m & kControl) combined |= Qt::META;  // no entry of the table reaches this
  return QKeySequence(combined);
}

bool isDesktopReserved(const QKeySequence& key) {
  // One reserved chord is enough to reserve the whole sequence; an empty sequence has no chords
  // and gives false.
  for (int i = 0; i < key.count(); ++i) {
    const QKeyCombination combination = key[i];
    const Qt::KeyboardModifiers mods = combination.keyboardModifiers();
    const Qt::Key k = combination.key();
    if (mods & Qt::MetaModifier) return true;
    // Shift is not looked at here, so Ctrl+Alt+Shift+arrow is caught by the same test as
    // Ctrl+Alt+arrow.
    const bool ctrlAlt = (mods & Qt::ControlModifier) && (mods & Qt::AltModifier);
    if (ctrlAlt && (isArrowKey(k) || k == Qt::Key_T || k == Qt::Key_L || k == Qt::Key_D ||
                    k == Qt::Key_Delete))
      return true;
    // Sending the window to another workspace (openbox, GNOME).
    if ((mods & Qt::AltModifier) && (mods & Qt::ShiftModifier) && isArrowKey(k)) return true;
    if ((mods & Qt::AltModifier) && (k == Qt::Key_Tab || k == Qt::Key_F4)) return true;
  }
  return false;
}

QKeySequence keySequenceOf(const QKeyEvent& key) {
  // The keypad flag takes part in sequence equality, so leaving it in would make the lookup in
  // commandForKey miss.
  return QKeySequence(
      QKeyCombination(key.modifiers() & ~Qt::KeypadModifier, static_cast<Qt::Key>(key.key())));
}

std::optional<Command> commandForKey(const QKeySequence& key) {
  if (key.isEmpty()) return std::nullopt;
  struct Keyed {
    QKeySequence key;
    Command command;
  };
  // Built on the first call and kept for the life of the process; later changes to the menu tables
  // would not be seen.
  static const std::vector<Keyed> keyed = [] {
    std::vector<Keyed> all;
    const auto add = [&all](std::span<const MenuEntry> entries) {
      for (const MenuEntry& entry : entries) {
        // Entries without a key are left out, as linuxKey would give them an empty sequence.
        if (entry.kind != MenuEntry::Kind::item || entry.key.key == 0) continue;
        all.push_back({linuxKey(entry.key),
                       Command{QString::fromUtf8(entry.action.data(),
                                                 static_cast<qsizetype>(entry.action.size())),
                               entry.tag}});
      }
    };
    for (const MenuSpec& menu : mainMenus()) add(menu.entries);
    add(findMenuEntries());
    add(syntaxMenuFixedEntries());
    return all;
  }();
  // The first match wins, so for a key used twice the main menus come before the find entries, and
  // those before the syntax entries.
  for (const Keyed& entry : keyed) {
    if (entry.key == key) return entry.command;
  }
  return std::nullopt;
}

}  // namespace tarvel::shell
