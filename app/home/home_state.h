// The Home window without its widgets: the keys of its selectable rows, the
// two lists it shows with their missing markers, and what its list commands
// do (the context menu, the primary action, the delete command, a drop).
// Every command ends in one of the delegate's HomeActions.
//
// Plain functions over the two lists; main thread (the missing markers test
// the file system).
#pragma once

#include <QList>
#include <QUrl>
#include <compare>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/models/json/session_time.h"
#include "app/models/json/uuid.h"
#include "app/models/sessions/recent_comparisons.h"
#include "app/models/sessions/session_descriptor.h"
#include "app/shell/home_actions.h"

namespace tarvel::home {

// The key of one selectable row: a saved session by its id, or a recent
// comparison by its identity (left, NUL, right[, NUL, base]). A saved entry
// never equals a recent one.
struct HomeEntry {
  enum class Kind : std::uint8_t { saved, recent };
  Kind kind = Kind::saved;
  models::Uuid id;  // saved
  std::string key;  // recent

  static HomeEntry saved(const models::Uuid& id) { return {Kind::saved, id, {}}; }
  static HomeEntry recent(std::string key) { return {Kind::recent, {}, std::move(key)}; }
  static HomeEntry of(const models::SessionDescriptor& s) { return saved(s.id); }
  static HomeEntry of(const models::RecentComparison& r) { return recent(r.id()); }

  friend bool operator==(const HomeEntry&, const HomeEntry&) = default;
  friend auto operator<=>(const HomeEntry&, const HomeEntry&) = default;
};

using HomeSelection = std::set<HomeEntry>;

// The two lists as read for one refresh: every saved session in the
// collection's order, and the recent comparisons, newest first.
struct HomeLists {
  std::vector<models::SessionDescriptor> saved;
  std::vector<models::RecentComparison> recents;

  bool empty() const { return saved.empty() && recents.empty(); }
};

// Missing markers: a saved session whose left or right item is gone; a
// recent comparison whose left, right or (merges) base item is gone. A
// merge's output is not looked at.
bool isMissing(const models::SessionDescriptor& session);
bool isMissing(const models::RecentComparison& entry);

// The sessions and comparisons the entries name, each in its list's order;
// entries that match no row are ignored.
struct ResolvedSelection {
  std::vector<models::SessionDescriptor> sessions;
  std::vector<models::RecentComparison> comparisons;
};
ResolvedSelection resolveSelection(const HomeSelection& entries, const HomeLists& lists);

// The entries a context menu is for: the clicked row when it is not
// selected, else the whole selection; none when no row was clicked.
HomeSelection menuEntries(const std::optional<HomeEntry>& clicked, const HomeSelection& selection);

// One item of the context menu; a separator has no title.
struct HomeMenuItem {
  std::string title;
  bool enabled = true;
  std::function<void()> trigger;

  bool isSeparator() const { return title.empty(); }
};

// The context menu for `entries`: "打开" and "重命名…" for one saved
// session, "打开" for one recent comparison (disabled while a file is
// missing), then "在文件管理器中显示", a separator, "移除会话…" and "从最近使用中移除"
// as the selection holds sessions and comparisons. Empty for no rows.
std::vector<HomeMenuItem> selectionMenu(const HomeSelection& entries, const HomeLists& lists,
                                        const shell::HomeActions& actions);

// Double click or Return: opens the first selected session in list order,
// else the first selected comparison; a missing file is the delegate's to
// tell.
void openSelection(const HomeSelection& entries, const HomeLists& lists,
                   const shell::HomeActions& actions);

// The delete command: removes the selected comparisons at once, then asks
// (through the delegate) to remove the selected sessions.
void deleteSelection(const HomeSelection& selection, const HomeLists& lists,
                     const shell::HomeActions& actions);

// A drop: the file URLs among `urls`, in order, go to the delegate (also
// when there are none); its answer is the drop's success.
bool acceptDrop(const QList<QUrl>& urls, const shell::HomeActions& actions);

// The selection after the user changed the selected rows: the rows now
// selected, plus the entries of rows that are not in the lists any more
// (the selection is never pruned: such an entry just matches nothing).
HomeSelection mergeSelection(const HomeSelection& previous, const HomeSelection& selectedRows,
                             const HomeLists& lists);

// The tooltip of a row: "文件已不存在" and a line break when missing, then
// the left path, a line break and the right path, as stored.
std::string rowTooltip(bool missing, const std::string& left, const std::string& right);

// Whether a saved session's row shows a date: only once it was opened
// (a last-opened time after the distant past).
bool showsDate(const models::SessionDescriptor& session);

// A date relative to `now` in the interface's language, with named days
// and wide units: "现在", "5分钟前", "昨天", "前天", "3天前", "上周", "去年",
// "明天". The largest calendar unit that differs is used (local time).
std::string relativeDateText(models::TimePoint date, models::TimePoint now);

}  // namespace tarvel::home
