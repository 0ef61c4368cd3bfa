// What the user types or asks for while an edit of a window's text is still
// being made (prepared in the background: a large paste, a key over a
// million selected lines, an undo of one): an edit being made is an edit
// made, so what comes after it waits here, behind it, and is applied in the
// order given once it has landed, as if it had been instant. Keys, the
// input method's events and the editing commands of the window's views and
// controller go through one queue per window, so that a key in one pane, an
// undo and a save keep their order. Nothing that waits is dropped, unless
// the edit it waits for is refused (the side changed under it): then what
// waits behind it is refused too, with one beep for all.
//
// Commands (copy across, take, swap, moves to a difference, find, a switch
// to the other side, the clipboard, undo, a strip's arrow...) wait in the
// same line for more: for all the work the window has under way (the
// comparison being redone, a side being read, a save being written), since
// they act on its result; whichever way they are given, the queue asks
// whether anything waits, not which command it is. So do clicks and drags
// in the views (they find their place through that result; each is made on
// the view it was given on, and moves the focus in its turn), files dropped
// onto a side, and a screen reader's focus action. Keys behind such a
// command wait behind it. A view may keep a key as such a command when it
// acts on that result (a text pane's page keys, once lines were added or
// removed since the rows were made). Only what changes nothing the next
// input acts on (zoom, the ruler, the detail pane, another window) goes on
// at once.
//
// Keys and the input method's text are given, in their turn, to what has
// the focus then, as if typed then: the find field a command before them
// opened, the other pane, or a sheet or an alert that holds the window (the
// go-to-line field, a question's buttons). A key is first offered to that
// widget as an override and otherwise taken as a menu item's key where it
// is one, as the system does. While input waits, the views that hold keys
// take every key themselves, an item's key included, so that it waits in
// the line instead of running at once.
//
// While a sheet or an alert holds the window (one a command in the line
// opened), what is left but keys waits for it to end; after a key that
// ends it, what follows waits for the code that awaited it.
//
// The queue is applied on a turn of the event loop after the edit landed,
// entry by entry, until one of them finds the window busy again; what is
// left waits for that. A run of waiting input beeps at most once: a refused
// edit, or keys and commands that find nothing to act on once applied.
//
// Held by shared pointers (the views and the controller that feed it).
// Main thread only. Not copyable.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

class QKeyEvent;

namespace tarvel::views {

class WaitingInput : public std::enable_shared_from_this<WaitingInput> {
 public:
  // `making` answers whether an edit is being made now. Drains are posted
  // to `context`'s thread and end with it.
  WaitingInput(QObject* context, std::function<bool()> making);
  WaitingInput(const WaitingInput&) = delete;
  WaitingInput& operator=(const WaitingInput&) = delete;

  // Whether what arrives now must wait: an edit is being made, or what came
  // before it still waits. False while the queue applies what waited (its
  // entries go straight on then).
  bool mustWait() const;
  // The same for a command, which waits for more: everything `busy`
  // answers (see setBusy).
  bool commandMustWait() const;
  // The same for a save.
  bool saveMustWait() const;
  // `commands` answers whether the window has work under way that commands
  // wait for, `saves` what saves wait for; each should include `making`.
  // By default, `making`.
  void setBusy(std::function<bool()> commands, std::function<bool()> saves);
  // Whether anything waits: input the text has not taken yet, or a save.
  // False while what waited is applied: each entry then sees the window as
  // the ones before it left it.
  bool holds() const noexcept { return !draining_ && !entries_.empty(); }

  // When input must wait now, keeps a copy of `event` for its turn, to be
  // handled then by `handle` of the view it is for, and accepts it: `view`,
  // or the view the focus moved to from `view` while what waited before it
  // was applied (Shift+Tab to the other pane, then typing). False, keeping
  // nothing, when the event goes on now. Dropped when the view is gone.
  template <class View, class Event>
  bool keep(View* view, Event* event, void (View::*handle)(Event*)) {
    return keepEvent(view, event, handle, false);
  }
  // The same for a click (or its drag) that acts on what the window's work
  // yields (it finds its line through the rows being redone): it waits for
  // all the work under way, as a command does, and is made on the view it
  // was given on, wherever the focus goes meanwhile.
  template <class View, class Event>
  bool keepCommand(View* view, Event* event, void (View::*handle)(Event*)) {
    return keepEvent(view, event, handle, true);
  }
  // The same for what an editing command does (`view` a view or a
  // controller).
  template <class View>
  bool keep(View* view, std::type_identity_t<std::function<void(View&)>> apply) {
    return keepApplied(view, std::move(apply), false);
  }
  // The same for what is given to `view` itself (a click on it, kept as
  // the place drawn under it): made on it in its turn wherever the focus
  // went meanwhile, as a click on a view that waits as a command is.
  template <class View>
  bool keepOn(View* view, std::type_identity_t<std::function<void(View&)>> apply) {
    return keepApplied(view, std::move(apply), false, false);
  }
  // The same for a command that waits for all the work under way.
  template <class View>
  bool keepCommand(View* view, std::type_identity_t<std::function<void(View&)>> apply) {
    return keepApplied(view, std::move(apply), true);
  }
  // Such a command made now when nothing waits, else kept.
  template <class View>
  void commandInTurn(View* view, std::type_identity_t<std::function<void(View&)>> apply) {
    if (!keepCommand(view, apply)) apply(*view);
  }
  // The same for what is given to `view` itself rather than to the view
  // with the focus (a click kept as a row, a focus action): made on it
  // wherever the focus goes meanwhile.
  template <class View>
  bool keepCommandOn(View* view, std::type_identity_t<std::function<void(View&)>> apply) {
    return keepApplied(view, std::move(apply), true, false);
  }
  // The same for a key given to the window as a whole: in its turn it goes
  // to whatever has the focus then (`apply` finds it), a sheet over the
  // window included. It waits for all the work under way, as a command
  // does, and for a sheet only until the sheet has the focus, as a key
  // given slowly would reach the sheet's question.
  template <class View>
  bool keepForFocus(View* view, std::type_identity_t<std::function<void(View&)>> apply) {
    return keepApplied(view, std::move(apply), true, false, true);
  }
  // Views of the window between which waiting input follows the focus.
  // Their keys wait in the line while input waits (holdKeysOf).
  void addView(QWidget* view);
  // Keys and input method text given to `widget` (a view, a find field)
  // while input must wait are kept, and given in their turn to what has
  // the focus then; its overrides of items' keys are taken meanwhile, so
  // that such a key waits too.
  void holdKeysOf(QWidget* widget);
  // Performs `key` as the menu item (or the window's own shortcut) it is
  // the key of in `window` when that item is on; false when it is no item's
  // key there or the item is off (the key then goes to the focus). Set by
  // the window.
  void setItemKeys(std::function<bool(QWidget* window, const QKeyEvent& key)> itemKeys);
  // Gives a key or input method event that waited to `to`, as typed there:
  // a key press is first offered to `to` as an override, then taken as an
  // item's key (see setItemKeys) where it is one, else pressed on `to`.
  void give(QWidget& to, QEvent& input);
  // Whether a sheet's answer still waits for the code that asked for it
  // (go to line, until it has moved the caret): what comes after the key
  // that answered waits for that too.
  void setAnswerPending(std::function<bool()> pending);

  // The edit being made has ended, landed or not: what waits is applied on
  // a later turn of the event loop. Call on every end.
  void editEnded();
  // The edit being made was refused: what waits behind it is dropped, with
  // one beep for it and the edit. Saves keep their place.
  void refuse();

  // A bell for what waited and finds nothing to act on in its turn outside
  // the drain (a save with nothing left to write): once for the run of
  // waiting input it belongs to.
  void ring();

  // A save asked for while something waits (or the window is busy) takes
  // its place in the line and resumes once it is first and the window is
  // no longer busy: it then writes the text with everything
  // before it in and nothing after. What comes after it goes on at a later
  // turn of the event loop, once the save has taken its text. False when
  // `owner` went away meanwhile.
  static QCoro::Task<bool> waitForTurn(std::shared_ptr<WaitingInput> queue,
                                       QPointer<QObject> owner);

 private:
  template <class View, class Event>
  bool keepEvent(View* view, Event* event, void (View::*handle)(Event*), bool command) {
    if (!(command ? commandMustWait() : mustWait())) return false;
    std::shared_ptr<Event> kept(event->clone());
    defer(view, [kept, handle](QWidget& to) {
      if (auto* target = dynamic_cast<View*>(&to)) (target->*handle)(kept.get());
    }, command, !command);
    // Typed text goes to what has the focus in its turn.
    if (!command && isTyping(*event)) entries_[lastPlaced_].input = kept;
    event->accept();
    return true;
  }
  template <class View>
  bool keepApplied(View* view, std::function<void(View&)> apply, bool command,
                   bool follows = true, bool intoSheets = false) {
    if (!(command ? commandMustWait() : mustWait())) return false;
    defer(view, [apply = std::move(apply)](QWidget& to) {
      if (auto* target = dynamic_cast<View*>(&to)) apply(*target);
    }, command, follows, intoSheets);
    return true;
  }
  static bool isTyping(const QEvent& event);
  // Keeps a key or input method event given to `widget` for its turn.
  void keepTyped(QWidget* widget, const QEvent& event);
  // The widget that has the focus for input given now: that of a sheet or
  // dialog holding the window, else the window's focus widget.
  QWidget* focusInTurn() const;
  // The sheet or modal dialog shown over the window, if any.
  QWidget* holder() const;
  using Turn = std::uint64_t;
  Turn takeTurn();
  bool reached(Turn turn) const;
  void release(Turn turn);
  // Keeps `apply` for its turn, given the widget it is for then; a
  // `command` waits for `busy`, input for `making`. What `follows` the
  // focus (keys, and what they give) goes to the view the focus moved to
  // from its own. What goes `intoSheets` is given to a sheet that has the
  // focus instead of waiting for it to end.
  void defer(QWidget* target, std::function<void(QWidget&)> apply, bool command,
             bool follows = true, bool intoSheets = false);
  struct Entry {
    QPointer<QWidget> target;
    std::function<void(QWidget&)> apply;
    Turn turn = 0;  // a save's place; 0 for input
    bool command = false;
    bool follows = true;
    // A key or input method event: given to what has the focus in its
    // turn rather than to `target`.
    std::shared_ptr<QEvent> input;
    bool intoSheets = false;
  };
  // Puts `entry` in the line: last, or, kept by the entry being applied,
  // in that entry's place.
  void place(Entry entry);
  bool busy() const { return busy_ ? busy_() : making_(); }
  bool writing() const { return writing_ ? writing_() : making_(); }
  // Whether the first entry must wait still.
  bool blocked(const Entry& entry) const;
  void schedule();
  // Looks again a little later: what blocks the first entry ends without
  // telling the queue (a save written, a comparison redone).
  void scheduleRetry();
  void drain();
  void drainEntries();
  // Whether a sheet or an alert holds the window of `context`.
  bool heldBySheet() const;
  // Whether the focus is in a shown sheet of that window.
  bool sheetHasFocus() const;
  // After an entry moved the focus from one view to another, what waited
  // for the first goes to the second.
  void follow(QWidget* from, QWidget* to);

  QPointer<QObject> context_;
  std::function<bool()> making_;
  std::function<bool()> busy_;
  std::function<bool()> writing_;
  std::deque<Entry> entries_;
  std::vector<QPointer<QWidget>> views_;
  std::function<bool(QWidget*, const QKeyEvent&)> itemKeys_;
  std::function<bool()> answerPending_;
  // Where `place` put the last entry.
  std::size_t lastPlaced_ = 0;
  Turn lastTurn_ = 0;
  bool scheduled_ = false;
  bool retrying_ = false;
  bool draining_ = false;
  // How many entries the entry being applied has kept in its place.
  std::size_t placed_ = 0;
  // This run of waiting input has beeped: it beeps no more until the line
  // is empty again.
  bool rang_ = false;
};

// A view whose keys and clicks take their turn in a line of waiting input:
// its accessible focus action (a screen reader moving the focus there)
// takes its turn in the same line, as a click on the view does, and
// assistive technology reads it as busy while input given to it would wait.
class FocusInTurn {
 public:
  virtual ~FocusInTurn() = default;
  virtual std::shared_ptr<WaitingInput> focusLine() const = 0;
  // Takes the focus for the action, telling the window at once which view
  // has it.
  virtual void takeFocus() = 0;
  // Whether the view is busy for its user: its accessible busy state.
  virtual bool busyForUser() const = 0;
  // Gives such views their accessible interface; called by each view made,
  // installed once.
  static void expose();
};

}  // namespace tarvel::views
