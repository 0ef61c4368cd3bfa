/*
 * Works out which items the Home commands act on and calls the matching action. Selections are
 * sets of keys; resolveSelection turns them back into items by walking the lists, and the menu,
 * open and delete commands start from it, so stale keys drop out and list order decides, not click
 * order. Actions are optional callbacks, tested before each call. The remaining functions word the
 * rows, with ICU supplying the relative dates.
 */
#include "app/home/home_state.h"

#include <unicode/ucal.h>
#include <unicode/udisplaycontext.h>
#include <unicode/ureldatefmt.h>
#include <unicode/ustring.h>

#include <QStringList>
#include <array>
#include <memory>

#include "app/models/sessions/session_texts.h"
#include "app/platform/file_names.h"

namespace tarvel::home {

using models::RecentComparison;
using models::SessionDescriptor;

bool isMissing(const SessionDescriptor& session) { return models::isMissing(session); }

bool isMissing(const RecentComparison& entry) {
  return models::firstMissingPath(entry).has_value();
}

ResolvedSelection resolveSelection(const HomeSelection& entries, const HomeLists& lists) {
  ResolvedSelection resolved;
  for (const SessionDescriptor& session : lists.saved)
    if (entries.contains(HomeEntry::of(session))) resolved.sessions.push_back(session);
  for (const RecentComparison& entry : lists.recents)
    if (entries.contains(HomeEntry::of(entry))) resolved.comparisons.push_back(entry);
  return resolved;
}

HomeSelection menuEntries(const std::optional<HomeEntry>& clicked, const HomeSelection& selection) {
  if (!clicked) return {};
  // With A and B selected, a click on B gives A and B, a click on C gives C alone; the selection
  // itself is not changed.
  if (selection.contains(*clicked)) return selection;
  return {*clicked};
}

std::vector<HomeMenuItem> selectionMenu(const HomeSelection& entries, const HomeLists& lists,
                                        const shell::HomeActions& actions) {
  const ResolvedSelection chosen = resolveSelection(entries, lists);
  // These are references, but the lambdas below capture by value and so copy the vectors
  // themselves. A menu item therefore still works after this function has returned and the lists
  // were refreshed.
  const auto& sessions = chosen.sessions;
  const auto& comparisons = chosen.comparisons;
  std::vector<HomeMenuItem> items;
  // One row: its own commands first.
  if (sessions.size() == 1 && comparisons.empty()) {
    const SessionDescriptor session = sessions.front();
    // The files are tested while the menu is built, not when the item is triggered. Renaming below
    // stays enabled for a missing session.
    items.push_back({"打开", !home::isMissing(session), [actions, session] {
                       if (actions.openSession) actions.openSession(session);
                     }});
    items.push_back({"重命名…", true, [actions, session] {
                       if (actions.renameSession) actions.renameSession(session);
                     }});
  }
  if (comparisons.size() == 1 && sessions.empty()) {
    const RecentComparison entry = comparisons.front();
    items.push_back({"打开", !home::isMissing(entry), [actions, entry] {
                       if (actions.open) actions.open(entry);
                     }});
  }
  // Stale entries alone end here, which keeps the menu empty instead of showing a reveal command
  // and a separator.
  if (sessions.empty() && comparisons.empty()) return items;
  items.push_back({"在文件管理器中显示", true, [actions, sessions, comparisons] {
                     // Both calls always, each possibly with nothing.
                     if (actions.revealSessions) actions.revealSessions(sessions);
                     if (actions.reveal) actions.reveal(comparisons);
                   }});
  // A default item has no title and so is the separator; at least one remove command follows it,
  // as one of the lists is not empty here.
  items.push_back({});
  if (!sessions.empty()) {
    items.push_back({"移除会话…", true, [actions, sessions] {
                       if (actions.removeSessions) actions.removeSessions(sessions);
                     }});
  }
  if (!comparisons.empty()) {
    items.push_back({"从最近使用中移除", true, [actions, comparisons] {
                       if (actions.remove) actions.remove(comparisons);
                     }});
  }
  return items;
}

void openSelection(const HomeSelection& entries, const HomeLists& lists,
                   const shell::HomeActions& actions) {
  const ResolvedSelection chosen = resolveSelection(entries, lists);
  // With two sessions and a comparison selected, only the first session opens.
  if (!chosen.sessions.empty()) {
    if (actions.openSession) actions.openSession(chosen.sessions.front());
  } else if (!chosen.comparisons.empty()) {
    if (actions.open) actions.open(chosen.comparisons.front());
  }
}

void deleteSelection(const HomeSelection& selection, const HomeLists& lists,
                     const shell::HomeActions& actions) {
  const ResolvedSelection chosen = resolveSelection(selection, lists);
  // `chosen` holds copies, so a refresh of the lists set off by this call cannot change which
  // sessions the next line passes on.
  if (!chosen.comparisons.empty() && actions.remove) actions.remove(chosen.comparisons);
  if (!chosen.sessions.empty() && actions.removeSessions) actions.removeSessions(chosen.sessions);
}

bool acceptDrop(const QList<QUrl>& urls, const shell::HomeActions& actions) {
  QStringList files;
  for (const QUrl& url : urls)
    if (url.isLocalFile()) files.append(platform::localFilePath(url));
  // Without a drop action the drop is refused.
  return actions.drop && actions.drop(files);
}

HomeSelection mergeSelection(const HomeSelection& previous, const HomeSelection& selectedRows,
                             const HomeLists& lists) {
  HomeSelection shown;
  for (const SessionDescriptor& session : lists.saved) shown.insert(HomeEntry::of(session));
  for (const RecentComparison& entry : lists.recents) shown.insert(HomeEntry::of(entry));
  // With A and B in the lists, a previous selection of A, B and X and now only B selected, the
  // result is B and X: A is shown and was deselected, X is not shown and stays.
  HomeSelection merged = selectedRows;
  for (const HomeEntry& entry : previous)
    if (!shown.contains(entry)) merged.insert(entry);
  return merged;
}

std::string rowTooltip(bool missing, const std::string& left, const std::string& right) {
  std::string text = missing ? "文件已不存在\n" : "";
  return text + left + "\n" + right;
}

bool showsDate(const SessionDescriptor& session) {
  return session.lastOpened > models::distantPast();
}

namespace {

// unique_ptr skips its deleter for null, so a failed open is never closed.
struct CalendarCloser {
  void operator()(UCalendar* c) const { ucal_close(c); }
};
struct FormatterCloser {
  void operator()(URelativeDateTimeFormatter* f) const { ureldatefmt_close(f); }
};

// The interface's language.
constexpr char kLocale[] = "zh_Hans";

// ICU takes times as a double count of milliseconds; finer parts are cut off.
double millis(models::TimePoint t) {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

}  // namespace

std::string relativeDateText(models::TimePoint date, models::TimePoint now) {
  // ICU calls do nothing once the status holds a failure, so one check after both opens is enough.
  UErrorCode status = U_ZERO_ERROR;
  // The null zone selects the default time zone.
  std::unique_ptr<UCalendar, CalendarCloser> calendar(
      ucal_open(nullptr, -1, kLocale, UCAL_GREGORIAN, &status));
  std::unique_ptr<URelativeDateTimeFormatter, FormatterCloser> formatter(
      ureldatefmt_open(kLocale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, &status));
  if (U_FAILURE(status)) return {};
  // Walk from now towards the date, largest unit first; the first unit
  // with a whole step in it names the distance.
  struct Step {
    UCalendarDateFields field;
    URelativeDateTimeUnit unit;
  };
  constexpr std::array<Step, 7> kSteps{{
      {UCAL_YEAR, UDAT_REL_UNIT_YEAR},
      {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
      {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK},
      {UCAL_DATE, UDAT_REL_UNIT_DAY},
      {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},
      {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
      {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
  }};
  ucal_setMillis(calendar.get(), millis(now), &status);
  // If no unit differs, as for times less than a second apart, 0 seconds remains and is worded
  // "现在".
  int32_t amount = 0;
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  for (const Step& step : kSteps) {
    // Counts whole steps, negative for the past: 26 hours ago gives 0 down to weeks, then -1 day,
    // while 23 hours ago passes days with 0 and becomes -23 hours. The call also moves the
    // calendar by the result, but the loop ends at the first non-zero one, so each unit is
    // measured from `now`.
    const int32_t difference =
        ucal_getFieldDifference(calendar.get(), millis(date), step.field, &status);
    if (U_FAILURE(status)) return {};
    if (difference != 0) {
      amount = difference;
      unit = step.unit;
      break;
    }
  }
  std::array<UChar, 128> buffer{};
  // Prefers a word where the language has one: -1 day gives "昨天", -5 minutes "5分钟前". A text too
  // long for the buffer sets a failure and yields an empty string.
  const int32_t length = ureldatefmt_format(formatter.get(), amount, unit, buffer.data(),
                                            static_cast<int32_t>(buffer.size()), &status);
  if (U_FAILURE(status)) return {};
  // One UTF-16 unit needs at most 3 bytes in UTF-8, plus one for the terminator: the 4 units of
  // "5分钟前" reserve 13 bytes and use 10, and the resize below drops the rest.
  std::string text(static_cast<std::size_t>(length) * 3 + 1, '\0');
  int32_t written = 0;
  u_strToUTF8(text.data(), static_cast<int32_t>(text.size()), &written, buffer.data(), length,
              &status);
  if (U_FAILURE(status)) return {};
  text.resize(static_cast<std::size_t>(written));
  return text;
}

}  // namespace tarvel::home
