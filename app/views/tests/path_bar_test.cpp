/*
 * Exercises the path bar, its stored folder history and its drop areas through key, mouse and drag
 * events sent to shown widgets. A helper seeds the history, builds a window around a bar with two
 * known folders and collects what the bar reports, and the tests then compare those reports with
 * what the fields display. The bar only proposes a folder: its displayed path changes for good
 * when showPaths is called, so tests play the owner's part themselves. History lives in the shared
 * settings store, which means each test that depends on it must first write the state it expects.
 */
#include "app/views/path_bar.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "app/platform/file_names.h"
#include "app/platform/settings.h"
#include "app/platform/tests/spin.h"
#include "app/views/file_drop_view.h"
#include "app/views/tests/view_fixture.h"

namespace tarvel::views {
namespace {

using api::Side;
using testing::Appearance;
using testing::kAppearances;
using testing::ScopedAppearance;

// Writes the list straight into the store and bypasses recordHistory, so entries are neither
// shortened, reordered nor capped. Only this one key is touched; folderPathHistoryRawPaths keeps
// whatever earlier recordings left there.
void setHistory(const QStringList& entries) {
  models::JSONValue::Array array;
  for (const QString& e : entries) array.push_back(models::JSONValue::string(e.toStdString()));
  platform::settingsStore().setValue("folderPathHistory",
                                     models::JSONValue::array(std::move(array)));
}

QStringList itemsOf(const QComboBox* combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  return items;
}

// The defaulted comparison covers side and path together, so a single EXPECT_EQ also catches the
// right folder reported for the wrong side.
struct Commit {
  Side side;
  QString path;
  friend bool operator==(const Commit&, const Commit&) = default;
};

// The window owns the bar and the line edit as child widgets, hence the plain pointers. It is
// declared first because the initializer of elsewhere already needs it. The commit callback
// captures this, so a Shown has to stay where it was constructed.
struct Shown {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  PathBar* bar;
  QWidget* elsewhere = new QLineEdit(window.get());
  std::vector<Commit> commits;
  explicit Shown(int width = 600) {
    // Seeded before the bar is built, so both lists hold these two entries without ever being
    // opened. It also overwrites a history set before the Shown, which is why a test wanting
    // another one sets it afterwards.
    setHistory({"/srv/one", "/srv/two"});
    bar = new PathBar(window.get());
    window->resize(width, 80);
    bar->setGeometry(0, 0, width, 32);
    elsewhere->setGeometry(0, 40, 100, 30);
    bar->onCommit = [this](Side side, const QString& path) { commits.push_back({side, path}); };
    // The left path carries a trailing slash on purpose: the field must show /srv/left, and typing
    // either spelling later must count as no change.
    bar->showPaths(QStringLiteral("/srv/left/"), QStringLiteral("/srv/right"));
    window->show();
    window->activateWindow();
    // Focus only moves for real in an active window, and the tests about leaving a field rely on
    // genuine focus changes.
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  QComboBox* field(Side side) const { return bar->field(side); }
  // Keys go to the combo box, the focus widget, as the keyboard's do.
  void type(Side side, const QString& text) {
    // Focus comes before the selection, so that the keys replace the whole shown path instead of
    // being added to it. The text stays uncommitted until Return is pressed.
    field(side)->setFocus(Qt::MouseFocusReason);
    field(side)->lineEdit()->selectAll();
    QTest::keyClicks(field(side), text);
  }
  void press(Side side, Qt::Key key) { QTest::keyClick(field(side), key); }
};

TEST(PathBar, ShowsDisplayFormsAndTheHistory) {
  Shown s;
  EXPECT_EQ(s.field(Side::left)->currentText(), QStringLiteral("/srv/left"));
  EXPECT_EQ(testing::toolTipText(s.field(Side::left)), QStringLiteral("/srv/left"));
  // Qt renders tooltips that look like rich text as markup, so a folder name containing tags must
  // still read back character for character.
  s.bar->showPaths(QStringLiteral("/srv/<b>x</b>"), QStringLiteral("/srv/right"));
  EXPECT_EQ(testing::toolTipText(s.field(Side::left)), QStringLiteral("/srv/<b>x</b>"));
  s.bar->showPaths(QStringLiteral("/srv/left"), QStringLiteral("/srv/right"));
  EXPECT_EQ(s.field(Side::right)->currentText(), QStringLiteral("/srv/right"));
  EXPECT_EQ(itemsOf(s.field(Side::left)), (QStringList{"/srv/one", "/srv/two"}));
  EXPECT_EQ(itemsOf(s.field(Side::right)), (QStringList{"/srv/one", "/srv/two"}));
  // The root's only slash is the path itself, so it stays, while /a/ loses its last one.
  EXPECT_EQ(PathBar::displayForm("/"), QStringLiteral("/"));
  EXPECT_EQ(PathBar::displayForm("/a/"), QStringLiteral("/a"));
  EXPECT_EQ(s.field(Side::left)->accessibleName(), QStringLiteral("左侧文件夹"));
  EXPECT_EQ(s.field(Side::right)->lineEdit()->placeholderText(), QStringLiteral("右侧文件夹"));
  EXPECT_EQ(s.bar->browseButton(Side::left)->accessibleName(), QStringLiteral("选择左侧文件夹…"));
  EXPECT_EQ(s.bar->browseButton(Side::right)->toolTip(), QStringLiteral("选择右侧文件夹…"));
  EXPECT_EQ(s.bar->swapButton()->accessibleName(), QStringLiteral("交换左右"));
  EXPECT_EQ(s.bar->sizeHint().height(), 32);
}

TEST(PathBar, RecordingTheHistory) {
  setHistory({});
  PathBar::recordHistory(QStringLiteral("/a/b/"));
  EXPECT_EQ(PathBar::history(), QStringList{"/a/b"});
  PathBar::recordHistory(QStringLiteral("/c"));
  // Recording a known folder again moves it to the front instead of adding a second entry: /c,
  // /a/b becomes /a/b, /c.
  PathBar::recordHistory(QStringLiteral("/a/b"));
  EXPECT_EQ(PathBar::history(), (QStringList{"/a/b", "/c"}));
  // Thirty new folders overflow the limit of 20. With the newest first, /f29 down to /f10 remain,
  // and the older /a/b and /c are pushed out along with /f0 to /f9.
  for (int i = 0; i < 30; ++i) PathBar::recordHistory(QStringLiteral("/f%1").arg(i));
  const QStringList history = PathBar::history();
  ASSERT_EQ(history.size(), 20);
  EXPECT_EQ(history.front(), QStringLiteral("/f29"));
  EXPECT_EQ(history.back(), QStringLiteral("/f10"));
  // Anything but a list of strings reads as no history.
  platform::settingsStore().setValue("folderPathHistory", models::JSONValue::string("/x"));
  EXPECT_TRUE(PathBar::history().isEmpty());
}

TEST(PathBar, AListReadsTheHistoryWhenItOpensAndKeepsTheTypedText) {
  Shown s;
  s.type(Side::left, QStringLiteral("/typed"));
  PathBar::recordHistory(QStringLiteral("/srv/new"));  // another window recorded
  QComboBox* combo = s.field(Side::left);
  // Recording alone leaves existing lists untouched; they catch up when opened or through
  // reloadHistory.
  EXPECT_EQ(itemsOf(combo), (QStringList{"/srv/one", "/srv/two"}));
  combo->showPopup();
  EXPECT_EQ(itemsOf(combo), (QStringList{"/srv/new", "/srv/one", "/srv/two"}));
  // Refilling an editable combo box can change its edit text, so the reload on opening has to
  // preserve what the user typed.
  EXPECT_EQ(combo->currentText(), QStringLiteral("/typed"));
  combo->hidePopup();
  // Typed text never enters the list.
  s.press(Side::left, Qt::Key_Return);
  // By default an editable QComboBox inserts text entered with Return as a new item. The list must
  // come out of the commit unchanged.
  EXPECT_EQ(itemsOf(combo), (QStringList{"/srv/new", "/srv/one", "/srv/two"}));
  // reloadHistory brings the other side up to date.
  EXPECT_EQ(itemsOf(s.field(Side::right)), (QStringList{"/srv/one", "/srv/two"}));
  s.bar->reloadHistory();
  EXPECT_EQ(itemsOf(s.field(Side::right)), (QStringList{"/srv/new", "/srv/one", "/srv/two"}));
}

TEST(PathBar, ReturnCommitsTypedFolders) {
  const QString home = QDir::homePath();
  const QString cwd = QDir::currentPath();
  struct Case {
    const char* name;
    QString typed;
    std::optional<QString> committed;  // none: nothing reported, the field shows the folder again
  };
  // Typed text is resolved before it is compared with the shown folder. In /srv/left/../other/./x
  // the dot-dot cancels left and the dot vanishes, giving /srv/other/x; /srv/./left resolves to
  // the folder already shown, so nothing is reported.
  const Case cases[] = {
      {"tilde and a trailing slash", "~/projects/", home + "/projects"},
      {"a new absolute folder", "/srv/other", QStringLiteral("/srv/other")},
      {"dot-dot resolved", "/srv/left/../other/./x", QStringLiteral("/srv/other/x")},
      {"relative to the current folder", "sub/dir", QDir::cleanPath(cwd + "/sub/dir")},
      {"the shown folder with a slash", "/srv/left/", std::nullopt},
      {"the shown folder with a dot", "/srv/./left", std::nullopt},
      {"only spaces", "   ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new bar, since an accepted commit changes the shown folder that the next
    // case would be compared with.
    Shown s;
    s.type(Side::left, c.typed);
    s.press(Side::left, Qt::Key_Return);
    // Runs queued events before counting, so that a late or second commit would be noticed too.
    platform::testing::drainEvents();
    if (c.committed) {
      ASSERT_EQ(s.commits.size(), 1u);
      EXPECT_EQ(s.commits[0], (Commit{Side::left, *c.committed}));
      // Unconfirmed by the owner, the typed text stays.
      EXPECT_EQ(s.field(Side::left)->currentText(), c.typed);
      // Accepted: the field shows the full path.
      s.bar->showPaths(*c.committed, s.bar->paths()[1]);
      EXPECT_EQ(s.field(Side::left)->currentText(), *c.committed);
    } else {
      EXPECT_TRUE(s.commits.empty());
      EXPECT_EQ(s.field(Side::left)->currentText(), QStringLiteral("/srv/left"));
    }
  }
}

TEST(PathBar, LeavingTheFieldThrowsTheTypedTextAway) {
  Shown s;
  s.type(Side::right, QStringLiteral("/somewhere/else"));
  s.press(Side::right, Qt::Key_Tab);
  EXPECT_FALSE(s.field(Side::right)->hasFocus());
  EXPECT_EQ(s.field(Side::right)->currentText(), QStringLiteral("/srv/right"));
  s.type(Side::right, QStringLiteral("/again"));
  // Focus is also set explicitly on the next line, so the check does not depend on the synthetic
  // click moving it.
  QTest::mouseClick(s.elsewhere, Qt::LeftButton);
  s.elsewhere->setFocus(Qt::MouseFocusReason);
  EXPECT_EQ(s.field(Side::right)->currentText(), QStringLiteral("/srv/right"));
  EXPECT_TRUE(s.commits.empty());
}

TEST(PathBar, AChosenEntryIsCommittedAfterTheListCloses) {
  Shown s;
  QComboBox* combo = s.field(Side::right);
  // Row 1 differs from the shown /srv/right and is committed. For row 0 the bar is first told to
  // show /srv/one, so choosing that same entry must report nothing.
  for (const auto& [row, expected] :
       {std::pair{1, std::optional<QString>("/srv/two")}, std::pair{0, std::optional<QString>()}}) {
    s.commits.clear();
    if (!expected) s.bar->showPaths(s.bar->paths()[0], QStringLiteral("/srv/one"));
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    // Moves the highlight in the open list without activating anything; the Return that follows
    // makes the choice.
    view->setCurrentIndex(view->model()->index(row, 0));
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_TRUE(s.commits.empty()) << "not inside the event that chose it";
    // The commit is queued behind the choosing event, so it reaches the callback only once the
    // event loop has run.
    platform::testing::drainEvents();
    if (expected) {
      ASSERT_EQ(s.commits.size(), 1u);
      EXPECT_EQ(s.commits[0], (Commit{Side::right, *expected}));
    } else {
      EXPECT_TRUE(s.commits.empty()) << "the entry already shown";
      EXPECT_EQ(combo->currentText(), QStringLiteral("/srv/one"));
    }
  }
}

// The stored values as a restart reads them: through the settings file's
// text, which holds UTF-8 only.
void reloadSettingsAsText(std::initializer_list<const char*> keys) {
  models::SettingsStore& settings = platform::settingsStore();
  for (const char* key : keys) {
    // A key with no value stays absent rather than being created. The parse result is dereferenced
    // directly, which relies on writeJSON producing text that parseJSON accepts.
    if (const std::optional<models::JSONValue> value = settings.value(key))
      settings.setValue(key, *models::parseJSON(models::writeJSON(*value)));
  }
}

// A lone E9 byte is not valid UTF-8, so JSON text cannot carry this folder name as it stands. The
// second folder really contains a backslash, x, E and 9, which is also how the first one is
// displayed; the history must keep the two apart.
TEST(PathBar, FoldersThatAreNotUtf8KeepTheirBytesInTheHistory) {
  setHistory({});
  const QString latin = platform::pathFromBytes("/srv/caf\xE9");
  const QString literal = QStringLiteral("/srv/caf\\xE9");  // the four characters
  PathBar::recordHistory(literal);
  PathBar::recordHistory(latin + QStringLiteral("/"));
  reloadSettingsAsText({"folderPathHistory", "folderPathHistoryRawPaths"});
  // The folder recorded last comes first and has lost its slash. Both survive the trip through
  // text as different paths.
  ASSERT_EQ(PathBar::history(), (QStringList{latin, literal}));
  EXPECT_EQ(platform::pathBytes(PathBar::history().front()), QByteArray("/srv/caf\xE9"));

  // The list shows the folder as its field would, and choosing it commits
  // the folder itself.
  Shown s;
  // The Shown constructor has just stored its own two entries, so the history is rebuilt here,
  // before the list opens and reads it.
  setHistory({});
  PathBar::recordHistory(literal);
  PathBar::recordHistory(latin);
  QComboBox* combo = s.field(Side::left);
  combo->showPopup();
  // Both rows look identical, so the text of a row cannot tell which folder was meant. The choices
  // of row 0 and row 1 below must still commit different paths.
  EXPECT_EQ(itemsOf(combo), (QStringList{"/srv/caf\\xE9", "/srv/caf\\xE9"}));
  QAbstractItemView* view = combo->view();
  view->setCurrentIndex(view->model()->index(0, 0));
  QTest::keyClick(view, Qt::Key_Return);
  platform::testing::drainEvents();
  ASSERT_EQ(s.commits.size(), 1u);
  EXPECT_EQ(s.commits[0], (Commit{Side::left, latin}));
  combo->showPopup();
  view->setCurrentIndex(view->model()->index(1, 0));
  QTest::keyClick(view, Qt::Key_Return);
  platform::testing::drainEvents();
  ASSERT_EQ(s.commits.size(), 2u);
  EXPECT_EQ(s.commits[1], (Commit{Side::left, literal}));

  // A history of UTF-8 folders only stores no bytes.
  setHistory({});
  PathBar::recordHistory(QStringLiteral("/srv/plain"));
  // setHistory did not clear this key after the byte paths recorded above, so recordHistory itself
  // must leave it without a value.
  EXPECT_FALSE(platform::settingsStore().value("folderPathHistoryRawPaths"));
}

TEST(PathBar, ButtonsReportTheirSide) {
  Shown s;
  // Right is clicked before left, so a bar that mixed up the sides or reported a fixed one would
  // fail the comparison.
  std::vector<Side> browsed;
  int swaps = 0;
  s.bar->onBrowse = [&](Side side) { browsed.push_back(side); };
  s.bar->onSwap = [&] { ++swaps; };
  QTest::mouseClick(s.bar->browseButton(Side::right), Qt::LeftButton);
  QTest::mouseClick(s.bar->browseButton(Side::left), Qt::LeftButton);
  QTest::mouseClick(s.bar->swapButton(), Qt::LeftButton);
  EXPECT_EQ(browsed, (std::vector<Side>{Side::right, Side::left}));
  EXPECT_EQ(swaps, 1);
}

TEST(PathBar, LayoutAroundTheDivider) {
  struct Case {
    const char* name;
    std::optional<std::pair<double, double>> divider;
    int lower, upper;
  };
  // Without a usable divider the gap is 28 pixels around the middle: 300 - 14 = 286 and 300 + 14 =
  // 314. A divider counts only if its lower end is at least 60 and its upper end at most 600 - 60
  // = 540, both limits included; otherwise the whole pair is dropped, not just the bad end.
  const Case cases[] = {
      {"none: centred", std::nullopt, 286, 314},
      {"taken", std::pair{100.0, 200.0}, 100, 200},
      {"lower end below 60", std::pair{50.0, 200.0}, 286, 314},
      {"upper end within 60 of the edge", std::pair{300.0, 560.0}, 286, 314},
      {"at the limits", std::pair{60.0, 540.0}, 60, 540},
  };
  Shown s(600);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.bar->setDivider(c.divider);
    // Each container keeps 4 pixels from the window edge and from the divider. For the centred
    // case the left one is 286 - 8 = 278 wide, and the right one starts at 318 with the same
    // width.
    EXPECT_EQ(s.bar->container(Side::left)->geometry(), QRect(4, 3, c.lower - 8, 26));
    EXPECT_EQ(s.bar->container(Side::right)->geometry(),
              QRect(c.upper + 4, 3, 600 - c.upper - 8, 26));
    // The 22-pixel button is centred on the gap: (286 + 314 - 22) / 2 = 289, or 139 for a divider
    // from 100 to 200.
    EXPECT_EQ(s.bar->swapButton()->geometry(), QRect((c.lower + c.upper - 22) / 2, 6, 22, 20));
    const int w = c.lower - 8;
    EXPECT_EQ(s.bar->browseButton(Side::left)->geometry(), QRect(w - 28, 3, 26, 20));
    EXPECT_EQ(s.bar->field(Side::left)->x(), 4);
    // The field gives up 28 pixels for the browse button and 8 for margins, but never goes below
    // 40. At a lower end of 60, w is 52, and 52 - 36 = 16 is raised to 40.
    EXPECT_EQ(s.bar->field(Side::left)->width(), std::max(w - 28 - 8, 40));
  }
  // 120 wide or less: left as it was.
  s.bar->setDivider(std::nullopt);
  // Laid out at a width of 120, the button would land at (46 + 74 - 22) / 2 = 49. Finding it still
  // at 289 shows that the layout was skipped.
  const QRect before = s.bar->swapButton()->geometry();
  s.bar->resize(120, 32);
  EXPECT_EQ(s.bar->swapButton()->geometry(), before);
}

// A drag over a container, made of the events Qt sends.
struct Drag {
  // The events hold only a pointer to this data, so it lives in the Drag and outlasts every event
  // sent from it.
  QMimeData data;
  // sendEvent delivers synchronously, so the event's accepted flag already holds the target's
  // answer on return.
  bool entered(QWidget* target) {
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    return enter.isAccepted();
  }
  void leave(QWidget* target) {
    QDragLeaveEvent leave;
    QApplication::sendEvent(target, &leave);
  }
  bool drop(QWidget* target) {
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    // Acceptance alone is not enough: both copy and link are offered, and the target must settle
    // on copy.
    return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
  }
};

TEST(PathBar, FoldersDroppedOnASide) {
  for (const Appearance& appearance : kAppearances) {
    SCOPED_TRACE(appearance.name);
    // Set up before the window, so the widgets are created under this appearance and are gone
    // again before it is undone.
    ScopedAppearance look(appearance);
    Shown s;
    std::vector<std::pair<Side, QList<QUrl>>> drops;
    bool answer = true;
    // The answer is captured by reference, so changing the variable later changes what the next
    // drop returns.
    s.bar->onDrop = [&](Side side, const QList<QUrl>& urls) {
      drops.emplace_back(side, urls);
      return answer;
    };
    FileDropView* right = s.bar->container(Side::right);

    // A text clipping: no highlight, refused.
    Drag text;
    text.data.setText(QStringLiteral("/srv/a"));
    EXPECT_FALSE(text.entered(right));
    EXPECT_FALSE(right->highlighted());
    // A web link is no file either.
    Drag web;
    web.data.setUrls({QUrl(QStringLiteral("https://example.org/x"))});
    EXPECT_FALSE(web.entered(right));

    // A folder: highlighted until it leaves, with a 3-pixel accent border.
    Drag folder;
    // One file URL is enough for the drag to be accepted; the web link beside it must be missing
    // from the reported list.
    folder.data.setUrls({QUrl::fromLocalFile(QStringLiteral("/srv/dropped")),
                         QUrl(QStringLiteral("https://example.org/ignored"))});
    EXPECT_TRUE(folder.entered(right));
    EXPECT_TRUE(right->highlighted());
    const QImage lit = testing::grabImage(right);
    const QColor accent = right->palette().color(QPalette::Highlight);
    const int middle = right->height() / 2;
    // Column 1 and the second-last column lie inside the 3-pixel border, while column 5 is past
    // it. The tolerance of 8 allows for small colour differences in the grabbed image.
    EXPECT_TRUE(testing::near(testing::pixelAt(lit, 1, middle), accent, 8));
    EXPECT_TRUE(testing::near(testing::pixelAt(lit, right->width() - 2, middle), accent, 8));
    EXPECT_FALSE(testing::near(testing::pixelAt(lit, 5, middle), accent, 8));
    folder.leave(right);
    EXPECT_FALSE(right->highlighted());
    EXPECT_FALSE(testing::near(testing::pixelAt(testing::grabImage(right), 1, middle), accent, 8));

    // Dropped: reported with its side and only the file URLs.
    EXPECT_TRUE(folder.entered(right));
    EXPECT_TRUE(folder.drop(right));
    // No leave event was sent after the drop, so the drop has to clear the highlight itself.
    EXPECT_FALSE(right->highlighted());
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].first, Side::right);
    EXPECT_EQ(drops[0].second, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/srv/dropped"))});
    // The owner's answer is the drop's success.
    answer = false;
    // The refusal comes only with the drop: the drag is still accepted on entry, and the second
    // record shows that the callback was asked.
    EXPECT_TRUE(folder.entered(s.bar->container(Side::left)));
    EXPECT_FALSE(folder.drop(s.bar->container(Side::left)));
    ASSERT_EQ(drops.size(), 2u);
    EXPECT_EQ(drops[1].first, Side::left);

    // Without the bar's callback the drop fails.
    s.bar->onDrop = nullptr;
    // The result of entering is left unchecked here; what counts is that the drop fails and no
    // highlight remains.
    folder.entered(right);
    EXPECT_FALSE(folder.drop(right));
    EXPECT_FALSE(right->highlighted());
  }
}

TEST(FileDropView, RefusesEveryDragWithoutACallback) {
  FileDropView view;
  view.resize(100, 100);
  view.show();
  Drag folder;
  folder.data.setUrls({QUrl::fromLocalFile(QStringLiteral("/srv/x"))});
  EXPECT_FALSE(folder.entered(&view));
  EXPECT_FALSE(view.highlighted());
  EXPECT_FALSE(folder.drop(&view));
  int calls = 0;
  // Setting the callback on the existing view is enough, because it is looked up when a drag
  // arrives and not fixed at construction.
  view.onDrop = [&](const QList<QUrl>&) {
    ++calls;
    return true;
  };
  EXPECT_TRUE(folder.entered(&view));
  EXPECT_TRUE(folder.drop(&view));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tarvel::views
