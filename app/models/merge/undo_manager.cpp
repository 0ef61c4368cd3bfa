/*
 * Builds one group of actions at a time and files it, once the outermost grouping level closes, on
 * the undo or the redo stack according to `state_`. `undo` and `redo` take a group off their stack
 * and hand it to `replay`, which runs it between the same begin and end calls that ordinary edits
 * use, so one registration path fills both stacks. `level_` and `building_` move together: a group
 * under construction exists exactly while the level is above 0.
 */
#include "app/models/merge/undo_manager.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tarvel::models {

// The manager owns the registry and tokens hold it weakly, which is what lets a token outlive the
// manager. Ids start at 1, so the 0 of an empty token matches no observer.
struct UndoManager::ObserverToken::Registry {
  struct Observer {
    std::uint64_t id = 0;
    GroupOpenedObserver call;
  };
  std::vector<Observer> observers;
  std::uint64_t nextId = 1;

  bool contains(std::uint64_t id) const noexcept {
    return std::any_of(observers.begin(), observers.end(),
                       [id](const Observer& o) { return o.id == id; });
  }
};

UndoManager::ObserverToken& UndoManager::ObserverToken::operator=(ObserverToken&& other) noexcept {
  if (this != &other) {
    // The observation held so far has to end first; overwriting the fields would leave its
    // observer registered with no token able to remove it.
    reset();
    registry_ = std::move(other.registry_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void UndoManager::ObserverToken::reset() noexcept {
  // The lock fails once the manager is gone, and then only the token's own fields are cleared.
  if (const auto registry = registry_.lock()) {
    std::erase_if(registry->observers, [this](const Registry::Observer& o) { return o.id == id_; });
  }
  registry_.reset();
  id_ = 0;
}

bool UndoManager::ObserverToken::isActive() const noexcept {
  const auto registry = registry_.lock();
  return registry && registry->contains(id_);
}

UndoManager::UndoManager() : observers_(std::make_shared<ObserverToken::Registry>()) {}

UndoManager::~UndoManager() = default;

UndoManager::ObserverToken UndoManager::observeGroupOpened(GroupOpenedObserver observer) {
  // Ids are not handed out again after an observer goes, so an old id cannot match a later
  // observer.
  const std::uint64_t id = observers_->nextId++;
  observers_->observers.push_back({id, std::move(observer)});
  return ObserverToken(observers_, id);
}

void UndoManager::notifyGroupOpened() {
  // An observer may end its own or another observation, or add one, while
  // being told: walk a copy and skip those that ended meanwhile.
  const auto observers = observers_->observers;
  for (const auto& observer : observers) {
    if (observers_->contains(observer.id)) observer.call();
  }
}

void UndoManager::beginUndoGrouping() {
  // Only the outermost call creates the group; nested calls raise the level and share it.
  if (level_ == 0) building_.emplace();
  ++level_;
  notifyGroupOpened();
}

void UndoManager::endUndoGrouping() {
  if (level_ == 0) return;
  --level_;
  if (level_ > 0) return;
  // With levels 2 to 1 the function has already returned; only the step from 1 to 0 gets here. The
  // group leaves `building_` before it is filed, so no open group remains at level 0.
  Group group = std::move(*building_);
  building_.reset();
  if (group.entries.empty()) return;
  // Undo builds the redo group; redo and ordinary edits build undo groups.
  if (state_ == State::undoing) {
    redoStack_.push_back(std::move(group));
  } else {
    undoStack_.push_back(std::move(group));
  }
}

void UndoManager::registerUndo(const void* target, Action action,
                               std::shared_ptr<const void> about) {
  // Tested before any group is opened, so an ignored registration neither tells observers nor
  // empties the redo stack.
  if (disabled_ > 0) return;
  if (level_ == 0) {
    // The inner call finds the level raised and takes the appending path below. Observers told by
    // the opening may register first, and their entries then precede this one.
    beginUndoGrouping();
    registerUndo(target, std::move(action), std::move(about));
    endUndoGrouping();
    return;
  }
  // A new edit starts a new branch: what was undone can no longer be redone.
  if (state_ == State::idle) redoStack_.clear();
  building_->entries.push_back({target, std::move(action), std::move(about)});
}

// Searches backwards because replay runs backwards. The newest match decides even when its `about`
// is null; older entries are not consulted.
std::shared_ptr<const void> UndoManager::aboutOf(const Group& group, const void* target) {
  for (auto it = group.entries.rbegin(); it != group.entries.rend(); ++it) {
    if (it->target == target) return it->about;
  }
  return nullptr;
}

std::shared_ptr<const void> UndoManager::nextUndoAbout(const void* target) const {
  if (state_ != State::idle || level_ > 1) return nullptr;
  // An open group that is still empty is passed over in favour of the stack, just as `undo` would
  // drop it on closing and take the newest stacked group.
  if (level_ == 1 && building_ && !building_->entries.empty()) return aboutOf(*building_, target);
  return undoStack_.empty() ? nullptr : aboutOf(undoStack_.back(), target);
}

std::shared_ptr<const void> UndoManager::nextRedoAbout(const void* target) const {
  if (state_ != State::idle || level_ > 0 || redoStack_.empty()) return nullptr;
  return aboutOf(redoStack_.back(), target);
}

bool UndoManager::canUndo() const noexcept {
  return !undoStack_.empty() || (level_ == 1 && building_ && !building_->entries.empty());
}

std::size_t UndoManager::undoActionCount(const void* target) const noexcept {
  const auto count = [target](const Group& g) {
    return static_cast<std::size_t>(
        std::count_if(g.entries.begin(), g.entries.end(),
                      [target](const Entry& e) { return e.target == target; }));
  };
  std::size_t n = building_ ? count(*building_) : 0;
  for (const auto& group : undoStack_) n += count(group);
  return n;
}

bool UndoManager::canRedo() const noexcept { return !redoStack_.empty(); }

bool UndoManager::undo() {
  // The state test keeps an action from starting another undo in the middle of a replay.
  if (state_ != State::idle || level_ > 1) return false;
  // Closing comes before the emptiness test because it may push the very group to be undone.
  if (level_ == 1) endUndoGrouping();
  if (undoStack_.empty()) return false;
  Group group = std::move(undoStack_.back());
  undoStack_.pop_back();
  replay(std::move(group), State::undoing);
  return true;
}

bool UndoManager::redo() {
  if (state_ != State::idle || level_ > 0 || redoStack_.empty()) return false;
  Group group = std::move(redoStack_.back());
  redoStack_.pop_back();
  replay(std::move(group), State::redoing);
  return true;
}

// Replaying [A, B] runs B, then A; if each registers its inverse, the new group is [B', A'], and
// replaying that runs A' before B', the original order of the edits.
void UndoManager::replay(Group group, State state) {
  // Set before the group opens so that observers see the right state, and reset only after it
  // closes, because `endUndoGrouping` picks the destination stack from it.
  state_ = state;
  beginUndoGrouping();
  building_->name = group.name;
  for (auto it = group.entries.rbegin(); it != group.entries.rend(); ++it) {
    // The action may remove actions of its own target from the stacks; the
    // group being replayed is already off them and stays intact.
    it->action();
  }
  endUndoGrouping();
  state_ = State::idle;
}

void UndoManager::setActionName(std::string name) {
  if (building_) {
    building_->name = std::move(name);
  } else if (!undoStack_.empty()) {
    undoStack_.back().name = std::move(name);
  }
}

std::string UndoManager::undoActionName() const {
  return undoStack_.empty() ? std::string() : undoStack_.back().name;
}

std::string UndoManager::redoActionName() const {
  return redoStack_.empty() ? std::string() : redoStack_.back().name;
}

void UndoManager::removeAllActions() {
  undoStack_.clear();
  redoStack_.clear();
  // The group itself must stay: later registrations and the closing call dereference `building_`
  // while the level is above 0.
  if (building_) building_->entries.clear();
}

void UndoManager::removeAllActions(const void* target) {
  const auto ofTarget = [target](const Entry& e) { return e.target == target; };
  for (auto* stack : {&undoStack_, &redoStack_}) {
    for (auto& group : *stack) std::erase_if(group.entries, ofTarget);
    // Emptied groups are removed so that an undo or redo step is not spent on a group with nothing
    // to run.
    std::erase_if(*stack, [](const Group& g) { return g.entries.empty(); });
  }
  if (building_) std::erase_if(building_->entries, ofTarget);
}

}  // namespace tarvel::models
