// The words and facts the menus and the Home window show for saved and
// recent sessions and for recent comparisons: names, titles, subtitles, the
// paths line, the one-line summary of a session's kind and options, and
// which of their files no longer exist.
//
// Paths are shown as stored; "~" stands for the home folder where a path
// lies under it. The last path component is taken as a file URL would: a
// closing "/" does not count.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/sessions/recent_comparisons.h"
#include "app/models/sessions/session_descriptor.h"
#include "app/models/sessions/session_options.h"
#include "engine-interface/api/records.h"

namespace tarvel::models {

// "/x/a.txt" → "a.txt", "/x/dir/" → "dir", "/" → "/".
std::string lastPathComponent(std::string_view path);
// "/x/a.txt" → "/x", "/a" → "/", "/x/dir/" → "/x", "/" → "/".
std::string deletingLastPathComponent(std::string_view path);
// A leading `home` becomes "~"; other paths, and any path when `home` is
// empty or "/", stay as they are.
std::string abbreviatingWithTilde(std::string_view path, std::string_view home);
// The user's home folder ($HOME, else the password database).
std::string userHomeFolder();
// Whether anything exists at the path (links followed: a dangling link is
// missing).
bool pathExists(const std::string& path);

// How a name or path appears on screen, given by the windows (which make
// bidirectional controls visible and isolate right-to-left text, each name
// on its own so it cannot reorder the arrows between them). None: as stored.
using ShownText = std::string (*)(std::string_view);

// --- Sessions.

// The name when there is one (even empty), through `shownTyped`: it is text
// the user typed, no file name; else the two file names joined by " ↔ ",
// each through `shown`.
std::string displayName(const SessionDescriptor& session, ShownText shown = nullptr,
                        ShownText shownTyped = nullptr);
// Both paths with "~", joined by "  ↔  ".
std::string pathsText(const SessionDescriptor& session, std::string_view home,
                      ShownText shown = nullptr);
// The left path does not exist, or else the right one does not.
bool isMissing(const SessionDescriptor& session);
// The path that is missing: the left one first; none when both exist.
std::optional<std::string> firstMissingPath(const SessionDescriptor& session);
// One line naming the kind and the options the user chose ("精确比较",
// "内容比较 · 只看差异 · 不含隐藏项", "图片对比 · 容差 12", ...). Rules
// are those the session opens with; patterns the engine refuses are
// counted apart ("精确比较 · 1 条规则无法使用").
std::string summary(const SessionDescriptor& session);
// "精确比较" for the exact rules, else what they ignore or count, joined by
// " · " (rules that differ only in ignoring comments give the empty text).
std::string rulesSummary(const api::TextRules& rules);
// What of the comparison rules a session stores its window cannot use, one
// line each for the alert shown when it opens: unimportant patterns the
// engine refuses, a whitespace name that names no rule, and a text session
// that stores no rules (it opens with the exact rules, which is what its
// summary says); where some stored rules were left out, a last line says
// the others were used. Empty when every stored rule applies. Patterns are shown
// through `shownTyped`.
std::vector<std::string> unappliedRules(const SessionDescriptor& session,
                                        ShownText shownTyped = nullptr);
std::string criteriaTitle(CriteriaMirror::Kind criteria);
std::string filterTitle(FilterMirror filter);

// --- Recent comparisons.

// "a.txt ↔ b.txt"; merges: "a.txt ⇄ b.txt → out.txt", the output being
// "未命名合并结果" until one was chosen.
std::string title(const RecentComparison& entry, ShownText shown = nullptr);
// The left path's folder with "~"; when the right path's folder differs,
// both joined by "  ↔  ".
std::string subtitle(const RecentComparison& entry, std::string_view home,
                     ShownText shown = nullptr);
// Left, right, then the base when there is one (never the output).
std::vector<std::string> paths(const RecentComparison& entry);
// The first of `paths` that no longer exists, or none.
std::optional<std::string> firstMissingPath(const RecentComparison& entry);

}  // namespace tarvel::models
