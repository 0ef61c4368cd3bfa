// The undo history of one window: groups of undo actions on an undo stack
// and a redo stack, shared by everything that edits the window's documents.
//
// An edit opens a group (`beginUndoGrouping`), registers the actions that
// undo it and closes the group; groups opened inside an open group nest, and
// their actions belong to the outermost group. `undo` runs the actions of
// the newest group newest first, inside a group of its own: whatever those
// actions register there becomes the redo group, so an action undoes its
// edit by making the same edit backwards through the ordinary registration
// path. `redo` mirrors this, and what it registers becomes an undo group
// again without clearing the redo stack. A registration made outside undo
// and redo starts a new branch of history and empties the redo stack.
//
// Observers of group openings (`observeGroupOpened`) are told every time a
// group opens, nested ones and the groups that undo and redo open included,
// after the grouping level has grown; they read `groupingLevel`,
// `isUndoing` and `isRedoing` to decide whether to act, and may register
// actions into the group just opened.
//
// Actions are identified by their target (any address the registrant
// chooses), so an object going away can remove what it registered.
//
// Copy: none (observers and actions refer to the one history).
// Thread-safety: none; the history belongs to the thread that uses the
// window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::models {

class UndoManager {
 public:
  using Action = std::function<void()>;
  using GroupOpenedObserver = std::function<void()>;

  // Ends an observation when it goes away (or when `reset` is called). It may
  // outlive the manager.
  class ObserverToken {
   public:
    ObserverToken() = default;
    ObserverToken(ObserverToken&&) noexcept = default;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;
    ~ObserverToken() { reset(); }

    void reset() noexcept;
    bool isActive() const noexcept;

   private:
    friend class UndoManager;
    struct Registry;
    ObserverToken(std::weak_ptr<Registry> registry, std::uint64_t id)
        : registry_(std::move(registry)), id_(id) {}
    std::weak_ptr<Registry> registry_;
    std::uint64_t id_ = 0;
  };

  UndoManager();
  ~UndoManager();
  UndoManager(const UndoManager&) = delete;
  UndoManager& operator=(const UndoManager&) = delete;

  // Opens a group (nested when one is open) and then tells the observers.
  void beginUndoGrouping();
  // Closes the innermost open group; does nothing when none is open. A
  // top-level group without actions is dropped.
  void endUndoGrouping();
  // 0 when no group is open, 1 inside a top-level group, 2 inside a group
  // nested in it, and so on.
  int groupingLevel() const noexcept { return level_; }

  // Adds an action to the open group. Outside any group it gets a group of
  // its own (opened, so observers hear of it, and closed again). Ignored
  // while registration is disabled. `about`: what the action will do, for
  // its target to look at before it runs (see `nextUndoAbout`).
  void registerUndo(const void* target, Action action, std::shared_ptr<const void> about = {});
  // What the first action of `target` that `undo` (`redo`) would run said
  // it will do, when it said; null otherwise. An open top-level group is
  // the one undo would run.
  std::shared_ptr<const void> nextUndoAbout(const void* target) const;
  std::shared_ptr<const void> nextRedoAbout(const void* target) const;

  // Registration can be switched off (for edits that must not be undone,
  // such as loading); calls nest.
  void disableUndoRegistration() noexcept { ++disabled_; }
  void enableUndoRegistration() noexcept {
    if (disabled_ > 0) --disabled_;
  }
  bool isUndoRegistrationEnabled() const noexcept { return disabled_ == 0; }

  bool canUndo() const noexcept;
  bool canRedo() const noexcept;
  bool isUndoing() const noexcept { return state_ == State::undoing; }
  bool isRedoing() const noexcept { return state_ == State::redoing; }

  // Undoes the newest group. An open top-level group is closed first; with
  // a nested group open, or nothing to undo, nothing happens and the answer
  // is false.
  bool undo();
  // Redoes the newest undone group; false when there is none, a group is
  // open, or undo or redo is running.
  bool redo();

  // The name of the open top-level group, or, with none open, of the newest
  // undo group. Undo and redo carry a group's name over to the group they
  // register.
  void setActionName(std::string name);
  std::string undoActionName() const;
  std::string redoActionName() const;

  // Forgets every group on both stacks (open groups stay open, emptied).
  void removeAllActions();
  // Forgets the actions of one target; groups left without actions go.
  void removeAllActions(const void* target);

  std::size_t undoCount() const noexcept { return undoStack_.size(); }
  // Actions of one target that undo would run: on the undo stack and in the
  // open group.
  std::size_t undoActionCount(const void* target) const noexcept;
  std::size_t redoCount() const noexcept { return redoStack_.size(); }

  // Calls `observer` after every group opening until the token goes.
  [[nodiscard]] ObserverToken observeGroupOpened(GroupOpenedObserver observer);

 private:
  enum class State : std::uint8_t { idle, undoing, redoing };
  struct Entry {
    const void* target = nullptr;
    Action action;
    std::shared_ptr<const void> about;
  };
  struct Group {
    std::vector<Entry> entries;  // in registration order
    std::string name;
  };

  void notifyGroupOpened();
  // The `about` of the newest entry of `target` in `group`: the first of
  // its actions a replay runs.
  static std::shared_ptr<const void> aboutOf(const Group& group, const void* target);
  // Runs a group's actions newest first inside a group of its own, which
  // takes the same name and lands on the other stack.
  void replay(Group group, State state);

  std::vector<Group> undoStack_;  // oldest first
  std::vector<Group> redoStack_;  // oldest first: the back is redone next
  // The top-level group being built while `level_` is above 0.
  std::optional<Group> building_;
  int level_ = 0;
  State state_ = State::idle;
  int disabled_ = 0;
  std::shared_ptr<ObserverToken::Registry> observers_;
};

}  // namespace tarvel::models
