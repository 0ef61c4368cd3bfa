/*
 * Turns the chosen nodes of a folder comparison into exclude patterns and lets the user pick one
 * pattern per row. candidates builds the choices for a node from escaped names, the constructor
 * makes a checkbox and a popup from them, and selectedPatterns reads the checked rows back.
 * Changes in a row run updateEnabling, which ties the confirm button to selectedPatterns having
 * something to return.
 */
#include "app/folder/operations/exclude_sheet.h"

#include <fmt/format.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "app/folder/folder_rules_editor.h"
#include "engine/error.h"
#include "engine/folder/filter.h"

namespace tarvel::folder::ops {

std::string globEscape(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    // The backslash is in the set too, so one in a name is not taken for an escape: "a[1]" becomes
    // "a\[1\]". Going byte by byte is fine for UTF-8, where these ASCII values do not occur inside
    // longer characters.
    if (std::string_view("*?[]{}\\").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

namespace {

bool holdsLineBreak(const std::string& name) {
  return std::ranges::any_of(QString::fromStdString(name), isPatternLineBreak);
}

// Each character of `run` in a bracket class of its own.
std::string bracketed(std::string_view run) {
  std::string out;
  for (std::size_t i = 0; i < run.size();) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and join the one before, so a
    // multi-byte character such as U+3000 goes whole into one class instead of being split into
    // invalid pieces.
    std::size_t length = 1;
    while (i + length < run.size() && (static_cast<unsigned char>(run[i + length]) & 0xC0) == 0x80)
      ++length;
    out += '[';
    out += run.substr(i, length);
    out += ']';
    i += length;
  }
  return out;
}

// A pattern piece that matches exactly `text`: its glob characters escaped,
// and the white space at either end, which the pattern list would trim, in
// bracket classes (" notes.txt" gives "[ ]notes.txt", not "notes.txt").
std::string literal(const std::string& text) {
  const std::string escaped = globEscape(text);
  const std::string_view kept = tarvel_core::folder::filter::trimmed_pattern(escaped);
  // Works only while trimmed_pattern returns a view into `escaped`; the distance between the two
  // starts is the length of the trimmed front. For " a " that is 1, the kept part is "a" and the
  // result "[ ]a[ ]".
  const auto head = static_cast<std::size_t>(kept.data() - escaped.data());
  const std::string_view whole(escaped);
  return bracketed(whole.substr(0, head)) + std::string(kept) +
         bracketed(whole.substr(head + kept.size()));
}

// The text after the last dot; none for a name whose only dot leads.
std::string extensionOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // A trailing dot gives no extension either, so "name." does not lead to the pattern "*.".
  // "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot + 1);
}

}  // namespace

std::vector<ExcludeSheet::Candidate> ExcludeSheet::candidates(const api::FolderNode& node) {
  std::string name;
  if (node.left) {
    name = node.left->name;
  } else if (node.right) {
    name = node.right->name;
  } else {
    name = tarvel_core::escape_invalid_utf8(lastPathComponent(node.relPath));
  }
  // The whole path is tested as well, because a parent folder's name becomes part of the anchored
  // pattern. An empty result makes the constructor skip the node.
  if (holdsLineBreak(name) || holdsLineBreak(node.relPath)) return {};
  std::string path;
  std::size_t start = 0;
  // Each component is made literal by itself, so the slashes stay separators and white space at
  // the ends of inner names is bracketed too: "src/ a[1]" gives "src/[ ]a\[1\]". Empty components
  // are skipped. The last one sets start past the size, which ends the loop.
  while (start <= node.relPath.size()) {
    std::size_t slash = node.relPath.find('/', start);
    if (slash == std::string::npos) slash = node.relPath.size();
    if (slash > start) {
      if (!path.empty()) path += '/';
      // Filters read names as shown: bytes that are not UTF-8 escaped.
      path += literal(tarvel_core::escape_invalid_utf8(node.relPath.substr(start, slash - start)));
    }
    start = slash + 1;
  }
  std::vector<Candidate> list;
  if (node.isDir) {
    list.push_back({literal(name) + "/", "任意位置名为“" + name + "”的文件夹"});
    list.push_back({"/" + path + "/", "只排除这一个文件夹"});
    return list;
  }
  // For "docs/a.txt" the list is "a.txt", "*.txt" and "/docs/a.txt"; a top-level "a.txt" gets the
  // first two. The first entry matters most: it is preselected and the constructor compares rows
  // by it.
  list.push_back({literal(name), "任意位置名为“" + name + "”的文件或文件夹"});
  if (const std::string ext = extensionOf(name); !ext.empty()) {
    list.push_back({"*." + literal(ext), "所有以 ." + ext + " 结尾的项目"});
  }
  if (node.relPath.find('/') != std::string::npos) list.push_back({"/" + path, "只排除这一项"});
  return list;
}

ExcludeSheet::ExcludeSheet(const std::vector<api::FolderNode>& nodes, QWidget* parent)
    : OperationSheet(false, 520, parent) {
  setTitle(QStringLiteral("排除"));
  setMessage(QStringLiteral(
      "把下面的模式加入过滤器的排除列表，然后重新扫描。被排除的项目不参与比较与同步。"));
  setConfirmTitle(QStringLiteral("排除并重新扫描"));
  auto* list = new QVBoxLayout;
  list->setSpacing(6);
  std::set<std::string> firsts;
  for (const api::FolderNode& node : nodes) {
    if (static_cast<int>(rows_.size()) >= kMaxRows) break;
    const std::vector<Candidate> offered = candidates(node);
    // Nodes with the same first pattern share a row: "a/x.txt" and "b/x.txt" both start with
    // "x.txt", which covers the two.
    if (offered.empty() || !firsts.insert(offered.front().pattern).second) continue;
    auto* check = new QCheckBox;
    check->setChecked(true);
    check->setAccessibleName(QString::fromStdString(shownPath(node.relPath)));
    auto* popup = new QComboBox;
    for (const Candidate& candidate : offered) {
      // The visible text carries the explanation; the bare pattern is stored as item data, which
      // is what selectedPatterns reads.
      popup->addItem(QString::fromStdString(candidate.pattern + "    " + candidate.explanation),
                     QString::fromStdString(candidate.pattern));
    }
    popup->setAccessibleName(QString::fromStdString(shownPath(node.relPath)));
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(check);
    row->addWidget(popup, 1);
    list->addLayout(row);
    rows_.push_back({check, popup});
    // Acts on the box's state however it changed (click, key, screen reader).
    connect(check, &QCheckBox::toggled, this, [this] { updateEnabling(); });
    // Connected after the items are in, since the first addItem moves the index from -1 to 0 and
    // would already run the handler.
    connect(popup, &QComboBox::currentIndexChanged, this, [this] { updateEnabling(); });
  }
  if (rows_.size() < nodes.size()) {
    auto* more =
        new QLabel(QString::fromStdString(fmt::format("（只列出前 {} 项）", rows_.size())));
    more->setForegroundRole(QPalette::PlaceholderText);
    list->addWidget(more);
  }
  addContent(list);
  addButtonRow();
  // Runs after addButtonRow so that the confirm button can get its first state; with no rows it
  // starts disabled.
  updateEnabling();
}

void ExcludeSheet::updateEnabling() {
  for (const Row& row : rows_) row.popup->setEnabled(row.check->isChecked());
  if (QPushButton* confirm = confirmButton()) confirm->setEnabled(!selectedPatterns().empty());
}

std::vector<std::string> ExcludeSheet::selectedPatterns() const {
  std::vector<std::string> patterns;
  for (const Row& row : rows_) {
    if (!row.check->isChecked()) continue;
    const std::string pattern = row.popup->currentData().toString().toStdString();
    // Different rows can end on the same pattern, as when "a.txt" and "b.txt" are both switched to
    // "*.txt"; it is returned once, in the place of the first row.
    if (std::ranges::find(patterns, pattern) == patterns.end()) patterns.push_back(pattern);
  }
  return patterns;
}

}  // namespace tarvel::folder::ops
