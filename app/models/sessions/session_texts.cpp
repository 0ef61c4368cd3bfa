/*
 * Builds the texts that describe sessions and recent comparisons: names, shortened paths, option
 * summaries, and notes on stored rules that could not be used. Path helpers work on the raw path
 * first; the `shown` callbacks are then applied to each piece, so the arrows between pieces never
 * pass through them. Summaries and notes both take their rules from `usableRules`, so they agree
 * on what was refused. Nothing is cached here, and `pathExists` asks the file system on each call.
 */
#include "app/models/sessions/session_texts.h"

#include <sys/stat.h>

#include "app/models/settings/internal/json_file.h"

namespace tarvel::models {
namespace {

constexpr std::string_view kArrow = " ↔ ";
constexpr std::string_view kWideArrow = "  ↔  ";

// Without a callback the text is returned unchanged.
std::string show(std::string text, ShownText shown) { return shown ? shown(text) : text; }
constexpr std::string_view kDot = " · ";

// Stops at one character, so "///" becomes "/" and not an empty path; "/a/b//" becomes "/a/b".
std::string_view withoutClosingSlashes(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return path;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += kDot;
    out += part;
  }
  return out;
}

}  // namespace

// "/a/b/" gives "b", and a path without a slash is returned whole.
std::string lastPathComponent(std::string_view path) {
  path = withoutClosingSlashes(path);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The parent by text alone, without asking the file system: "/a" gives "/", and "a" gives an empty
// string.
std::string deletingLastPathComponent(std::string_view path) {
  path = withoutClosingSlashes(path);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  // Trimmed again because the cut can leave slashes at the end: "/a//b" is cut to "/a/" and must
  // give "/a".
  return std::string(withoutClosingSlashes(path.substr(0, slash)));
}

std::string abbreviatingWithTilde(std::string_view path, std::string_view home) {
  home = withoutClosingSlashes(home);
  // With an empty home, "/etc" would turn into "~/etc"; with "/" as home, the root itself would
  // turn into "~".
  if (home.empty() || home == "/" || !path.starts_with(home)) return std::string(path);
  const std::string_view rest = path.substr(home.size());
  if (rest.empty()) return "~";
  // The prefix must end at a component boundary: with home "/home/user", the path "/home/user2"
  // stays as it is, while "/home/user/x" becomes "~/x".
  if (!rest.starts_with('/')) return std::string(path);
  return "~" + std::string(rest);
}

std::string userHomeFolder() { return internal::homeFolder(); }

bool pathExists(const std::string& path) {
  struct stat st {};
  // `stat` follows symbolic links, so a link whose target is gone counts as missing, as does a
  // path that cannot be reached for lack of permission.
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// A stored name wins over the file names and goes through its own callback, `shownTyped`; `shown`
// is for names taken from paths.
std::string displayName(const SessionDescriptor& session, ShownText shown, ShownText shownTyped) {
  if (session.name) return show(*session.name, shownTyped);
  return show(lastPathComponent(session.left), shown) + std::string(kArrow) +
         show(lastPathComponent(session.right), shown);
}

std::string pathsText(const SessionDescriptor& session, std::string_view home, ShownText shown) {
  return show(abbreviatingWithTilde(session.left, home), shown) + std::string(kWideArrow) +
         show(abbreviatingWithTilde(session.right, home), shown);
}

// Left is checked first, so when both are missing only the left path is reported.
std::optional<std::string> firstMissingPath(const SessionDescriptor& session) {
  if (!pathExists(session.left)) return session.left;
  if (!pathExists(session.right)) return session.right;
  return std::nullopt;
}

bool isMissing(const SessionDescriptor& session) { return firstMissingPath(session).has_value(); }

std::string rulesSummary(const api::TextRules& rules) {
  if (rules == api::TextRules{}) return "精确比较";
  std::vector<std::string> parts;
  if (rules.ignoreCase) parts.emplace_back("忽略大小写");
  if (rules.whitespace != api::Whitespace::exact) parts.emplace_back("忽略空白");
  if (rules.ignoreBlankLines) parts.emplace_back("忽略空行");
  if (rules.compareEol) parts.emplace_back("比较换行符");
  // Patterns are counted, not listed: three of them give "3 条不重要规则".
  if (!rules.unimportantRegexes.empty())
    parts.push_back(std::to_string(rules.unimportantRegexes.size()) + " 条不重要规则");
  return joined(parts);
}

std::string criteriaTitle(CriteriaMirror::Kind criteria) {
  switch (criteria) {
    case CriteriaMirror::Kind::quick:
      return "快速比较";
    case CriteriaMirror::Kind::content:
      return "内容比较";
    case CriteriaMirror::Kind::rules:
      return "按规则比较";
  }
  // Reached only for a value outside the enumerators; it reads as quick, the default kind.
  return "快速比较";
}

std::string filterTitle(FilterMirror filter) {
  switch (filter) {
    case FilterMirror::all:
      return "全部";
    case FilterMirror::differences:
      return "只看差异";
    case FilterMirror::same:
      return "只看相同";
    case FilterMirror::orphans:
      return "只看孤立项";
  }
  return "全部";
}

namespace {

// The rules part of a summary: the rules the session opens with (none when
// `exactToo` is false and they are the exact rules), then the count of
// stored patterns it cannot use.
void addRules(std::vector<std::string>& parts, const UsableRules& usable, bool exactToo) {
  // If the only stored rule is one refused pattern, `exactToo` gives "精确比较 · 1 条规则无法使用"; without
  // it only the count appears.
  if (exactToo || usable.rules != api::TextRules{}) parts.push_back(rulesSummary(usable.rules));
  if (!usable.refusedPatterns.empty())
    parts.push_back(std::to_string(usable.refusedPatterns.size()) + " 条规则无法使用");
}

// Stored rules the window leaves out, then that the others were used, where
// any was left out.
void addUnapplied(std::vector<std::string>& lines, const UsableRules& usable,
                  ShownText shownTyped) {
  // Compared with the size at the end, so lines the caller already had do not bring in the closing
  // sentence.
  const std::size_t before = lines.size();
  for (const std::string& pattern : usable.refusedPatterns)
    lines.push_back("不重要规则“" + show(pattern, shownTyped) + "”无效，没有使用。");
  if (usable.unknownWhitespace) {
    lines.push_back("空白规则“" + show(*usable.unknownWhitespace, shownTyped) +
                    "”无法识别，空白按原样比较。");
  }
  if (lines.size() > before) lines.emplace_back("其余规则已按保存的样子使用。");
}

}  // namespace

// An empty result means there is nothing to report. A text session without stored rules gets a
// line of its own, while a table or folder without them gets none.
std::vector<std::string> unappliedRules(const SessionDescriptor& session, ShownText shownTyped) {
  std::vector<std::string> lines;
  switch (session.kind) {
    case ComparisonKind::text:
      if (!session.text) {
        lines.emplace_back("会话中没有保存比较规则，按精确比较打开。");
      } else {
        addUnapplied(lines, usableRules(*session.text), shownTyped);
      }
      break;
    case ComparisonKind::table:
      if (session.table) addUnapplied(lines, usableRules(session.table->rules), shownTyped);
      break;
    case ComparisonKind::folder:
      // The criteria can carry rules beside another kind, so the kind is tested too; rules that
      // are not in use are not reported.
      if (session.folder && session.folder->criteria.kind == CriteriaMirror::Kind::rules &&
          session.folder->criteria.rules) {
        addUnapplied(lines, usableRules(*session.folder->criteria.rules), shownTyped);
      }
      break;
    case ComparisonKind::merge:
    case ComparisonKind::hex:
    case ComparisonKind::image:
      break;
  }
  return lines;
}

std::string summary(const SessionDescriptor& session) {
  switch (session.kind) {
    case ComparisonKind::text: {
      std::vector<std::string> parts;
      // Missing rules are replaced by the default ones, which matches the exact comparison that
      // `unappliedRules` reports for such a session.
      addRules(parts, usableRules(session.text.value_or(TextRulesMirror())), true);
      return joined(parts);
    }
    case ComparisonKind::folder: {
      if (!session.folder) return "文件夹对比";
      const FolderSessionOptions& options = *session.folder;
      std::vector<std::string> parts{criteriaTitle(options.criteria.kind)};
      if (options.filter != FilterMirror::all) parts.push_back(filterTitle(options.filter));
      // Mentioned when hidden items are left out, so a quick comparison with default options reads
      // "快速比较 · 不含隐藏项".
      if (!options.showHidden) parts.emplace_back("不含隐藏项");
      return joined(parts);
    }
    case ComparisonKind::merge:
      return "三方合并";
    case ComparisonKind::table: {
      std::vector<std::string> parts{"表格对比"};
      if (!session.table) return parts.front();
      const TableSessionOptions& options = *session.table;
      if (!options.keyColumns.empty()) parts.emplace_back("按键对齐");
      addRules(parts, usableRules(options.rules), false);
      // Only presence counts, so a stored tolerance of 0 is mentioned too.
      if (options.numericTolerance) parts.emplace_back("按数值比较");
      return joined(parts);
    }
    case ComparisonKind::hex:
      // Missing options count as aligned, the default, so only a stored false adds the offset
      // note.
      if (session.hex && !session.hex->aligned) return "十六进制对比 · 按偏移比较";
      return "十六进制对比";
    case ComparisonKind::image:
      if (session.image && session.image->tolerance > 0)
        return "图片对比 · 容差 " + std::to_string(session.image->tolerance);
      return "图片对比";
  }
  return {};
}

std::string title(const RecentComparison& entry, ShownText shown) {
  const std::string left = show(lastPathComponent(entry.left), shown);
  const std::string right = show(lastPathComponent(entry.right), shown);
  // Only a merge goes on to name its output, as in "a ⇄ b → c"; the base does not appear in the
  // title.
  if (entry.kind != ComparisonKind::merge) return left + std::string(kArrow) + right;
  const std::string output =
      entry.output ? show(lastPathComponent(*entry.output), shown) : "未命名合并结果";
  return left + " ⇄ " + right + " → " + output;
}

std::string subtitle(const RecentComparison& entry, std::string_view home, ShownText shown) {
  const std::string left = abbreviatingWithTilde(deletingLastPathComponent(entry.left), home);
  const std::string right = abbreviatingWithTilde(deletingLastPathComponent(entry.right), home);
  // The folders are compared before `shown` is applied, so two different folders stay apart even
  // if they would be shown alike. "/home/user/x/a" and "/home/user/x/b" give a single "~/x" with
  // home "/home/user".
  if (left == right) return show(left, shown);
  return show(left, shown) + std::string(kWideArrow) + show(right, shown);
}

// The order decides which path `firstMissingPath` reports first. The output is not included, so a
// merge result that does not exist yet does not count as missing.
std::vector<std::string> paths(const RecentComparison& entry) {
  std::vector<std::string> out{entry.left, entry.right};
  if (entry.base) out.push_back(*entry.base);
  return out;
}

std::optional<std::string> firstMissingPath(const RecentComparison& entry) {
  // `paths` returns a fresh vector that lives through the loop, so the found path can be moved out
  // of it without touching `entry`.
  for (std::string& path : paths(entry))
    if (!pathExists(path)) return std::move(path);
  return std::nullopt;
}

}  // namespace tarvel::models
