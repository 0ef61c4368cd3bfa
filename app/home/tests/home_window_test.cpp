#include "app/home/home_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QGuiApplication>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>

#include "app/home/action_tile.h"
#include "app/home/home_list.h"
#include "app/models/sessions/recent_comparisons_store.h"
#include "app/models/sessions/session_store.h"
#include "app/models/settings/settings_store.h"
#include "app/platform/settings.h"
#include "app/shell/store_signals.h"
#include "engine-interface/api/folder_comparison.h"

namespace tarvel::home {
namespace {

using models::ComparisonKind;

void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// A Home window over stores in a temporary folder, with actions that write
// down their calls.
class HomeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) std::ofstream(at(name)) << name;
    sessions =
        std::make_unique<models::SessionStore>(at("sessions.json"), api::defaultFolderOptions());
    recents = std::make_unique<models::RecentComparisons>(settings);
    signals_.attach(sessions.get(), recents.get());
  }
  void TearDown() override {
    window.reset();
    signals_.attach(nullptr, nullptr);
    platform::installSettingsStore(nullptr);
  }

  std::string at(const char* name) const { return dir.filePath(name).toStdString(); }

  HomeWindow& make() {
    shell::HomeActions a;
    const auto note = [this](std::string call) { calls.push_back(std::move(call)); };
    a.compareText = [note] { note("compareText"); };
    a.blankText = [note] { note("blankText"); };
    a.compareTables = [note] { note("compareTables"); };
    a.compareHex = [note] { note("compareHex"); };
    a.compareImages = [note] { note("compareImages"); };
    a.compareFolders = [note] { note("compareFolders"); };
    a.syncFolders = [note] { note("syncFolders"); };
    a.merge = [note] { note("merge"); };
    a.open = [note](const models::RecentComparison& e) { note("open " + e.right); };
    a.remove = [note](const std::vector<models::RecentComparison>& es) {
      note("remove " + std::to_string(es.size()));
    };
    a.clear = [note] { note("clear"); };
    a.openSession = [note](const models::SessionDescriptor& s) {
      note("openSession " + s.name.value_or(""));
    };
    a.removeSessions = [note](const std::vector<models::SessionDescriptor>& ss) {
      note("removeSessions " + std::to_string(ss.size()));
    };
    a.drop = [this, note](const QStringList& files) {
      dropped = files;
      note("drop");
      return true;
    };
    auto read = [this] {
      return HomeLists{sessions->collection().saved(), recents->list().items()};
    };
    window = std::make_unique<HomeWindow>(read, &signals_, a);
    return *window;
  }

  void record(const char* left, const char* right) {
    recents->record(ComparisonKind::text, at(left), at(right), {}, {}, models::currentTime());
  }
  void save(const char* name, const char* left, const char* right) {
    sessions->save(models::SessionDescriptor(ComparisonKind::text, at(left), at(right)), name);
  }

  // Rows of the list by their first line.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    HomeListModel* model = window->listModel();
    for (int r = 0; r < model->rowCount(); ++r)
      out.push_back(model->index(r).data().toString().toStdString());
    return out;
  }
  int rowNamed(const std::string& first) const {
    const auto all = rows();
    const auto it = std::find(all.begin(), all.end(), first);
    return it == all.end() ? -1 : static_cast<int>(it - all.begin());
  }
  void click(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    HomeListView* list = window->listView();
    const QRect rect = list->visualRect(window->listModel()->index(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rect.center());
  }

  QTemporaryDir dir;
  models::MemorySettingsStore settings;
  std::unique_ptr<models::SessionStore> sessions;
  std::unique_ptr<models::RecentComparisons> recents;
  shell::StoreSignals signals_;
  std::unique_ptr<HomeWindow> window;
  std::vector<std::string> calls;
  QStringList dropped;
};

TEST_F(HomeWindowTest, TilesInTheirOrderCallTheirActions) {
  HomeWindow& w = make();
  const std::vector<std::pair<QString, std::string>> expected = {
      {"文本对比…", "compareText"},   {"空白文本对比", "blankText"},
      {"表格对比…", "compareTables"}, {"十六进制对比…", "compareHex"},
      {"图片对比…", "compareImages"}, {"文件夹对比…", "compareFolders"},
      {"同步文件夹…", "syncFolders"}, {"三方合并…", "merge"},
  };
  ASSERT_EQ(w.tiles().size(), 8);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ActionTile* tile = w.tiles()[static_cast<int>(i)];
    EXPECT_EQ(tile->accessibleName(), expected[i].first);
    EXPECT_TRUE(tile->isEnabled());
    tile->click();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), expected[i].second);
  }
  // Key hints only: the tiles own no shortcut.
  EXPECT_EQ(w.tiles()[0]->shortcutHint(),
            QKeySequence(Qt::CTRL | Qt::Key_O).toString(QKeySequence::NativeText));
  EXPECT_TRUE(w.tiles()[0]->shortcut().isEmpty());
  EXPECT_TRUE(w.tiles()[2]->shortcutHint().isEmpty());
}

TEST_F(HomeWindowTest, EmptyStateThenSectionsWithPlaceholders) {
  HomeWindow& w = make();
  w.show();
  EXPECT_TRUE(w.showsEmptyState());
  EXPECT_EQ(w.windowTitle(), "主页");

  save("mine", "a.txt", "b.txt");
  settle();
  EXPECT_FALSE(w.showsEmptyState());
  EXPECT_EQ(rows(),
            (std::vector<std::string>{"已保存的会话", "mine", "最近使用", "没有最近使用的对比"}));
  // The note cannot be selected; "清除" waits for a recent comparison.
  EXPECT_FALSE(w.listModel()->flags(w.listModel()->index(3)).testFlag(Qt::ItemIsSelectable));
  ASSERT_TRUE(w.clearButton());
  EXPECT_FALSE(w.clearButton()->isEnabled());

  record("a.txt", "c.txt");
  settle();
  EXPECT_EQ(rows()[3], "a.txt ↔ c.txt");
  ASSERT_TRUE(w.clearButton());
  EXPECT_TRUE(w.clearButton()->isEnabled());
  w.clearButton()->click();
  EXPECT_EQ(calls, std::vector<std::string>{"clear"});

  sessions->removeSaved({sessions->collection().saved().front().id});
  settle();
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "已保存的会话",
                        "在对比窗口里选择“文件 > 保存会话…”，下次一键打开同样的路径与选项。",
                        "最近使用", "a.txt ↔ c.txt"}));
}

TEST_F(HomeWindowTest, NewRecentRowsComeFirstAndMissingRowsAreMarked) {
  record("a.txt", "b.txt");
  HomeWindow& w = make();
  w.show();
  record("b.txt", "c.txt");
  settle();
  ASSERT_EQ(rowNamed("b.txt ↔ c.txt"), 3);
  ASSERT_EQ(rowNamed("a.txt ↔ b.txt"), 4);

  // The file goes while the window is in the background; activation reads
  // the disk again.
  QWidget other;
  other.show();
  QApplication::setActiveWindow(&other);
  settle();
  ASSERT_EQ(std::remove(at("c.txt").c_str()), 0);
  EXPECT_FALSE(w.listModel()->index(3).data(MissingRole).toBool());
  const std::int64_t before = w.tick();
  QApplication::setActiveWindow(&w);
  settle();
  EXPECT_GT(w.tick(), before);
  const QModelIndex missing = w.listModel()->index(rowNamed("b.txt ↔ c.txt"));
  EXPECT_TRUE(missing.data(MissingRole).toBool());
  EXPECT_EQ(missing.data(Qt::ToolTipRole).toString().toStdString(),
            "文件已不存在\n" + at("b.txt") + "\n" + at("c.txt"));
  const QModelIndex present = w.listModel()->index(rowNamed("a.txt ↔ b.txt"));
  EXPECT_FALSE(present.data(MissingRole).toBool());
  EXPECT_EQ(present.data(Qt::ToolTipRole).toString().toStdString(),
            at("a.txt") + "\n" + at("b.txt"));
  EXPECT_FALSE(present.data(DateRole).toString().isEmpty());
}

// The darkest text pixel of a row's first line, as painted (light palette).
int darkestInRow(HomeWindow& w, int row) {
  HomeListView* list = w.listView();
  const QRect rect = list->visualRect(w.listModel()->index(row));
  const QImage image = list->viewport()->grab(rect).toImage();
  int darkest = 255;
  // The text column: right of the icon, left of the date.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 60; x < image.width() * 2 / 3; ++x)
      darkest = std::min(darkest, qGray(image.pixel(x, y)));
  return darkest;
}

TEST_F(HomeWindowTest, RowsOfMissingFilesArePaintedDimmed) {
  QPalette light = QApplication::palette();
  light.setColor(QPalette::Base, Qt::white);
  light.setColor(QPalette::Window, Qt::white);
  light.setColor(QPalette::WindowText, Qt::black);
  record("a.txt", "gone.txt");
  record("a.txt", "b.txt");
  HomeWindow& w = make();
  w.setPalette(light);
  w.resize(900, 560);
  w.show();
  settle();
  const int present = darkestInRow(w, rowNamed("a.txt ↔ b.txt"));
  const int missing = darkestInRow(w, rowNamed("a.txt ↔ gone.txt"));
  // Black text on white against the same text at 45 % strength.
  EXPECT_LT(present, 60);
  EXPECT_GT(missing, 110);
}

// The accessible interfaces under `root` named `name`, depth first.
void findNamed(QAccessibleInterface* root, const QString& name, QList<QAccessibleInterface*>& out) {
  if (root == nullptr) return;
  if (root->text(QAccessible::Name) == name) out << root;
  for (int i = 0; i < root->childCount(); ++i) findNamed(root->child(i), name, out);
}

// A screen reader finds "清除" in the window and presses it; on screen it
// sits over the recent section's header.
TEST_F(HomeWindowTest, ClearIsInTheAccessibilityTreeOverItsHeader) {
  record("a.txt", "b.txt");
  HomeWindow& w = make();
  w.resize(900, 560);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  settle();
  QList<QAccessibleInterface*> found;
  findNamed(QAccessible::queryAccessibleInterface(&w), QStringLiteral("清除"), found);
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(found[0]->role(), QAccessible::Button);
  EXPECT_FALSE(found[0]->state().invisible);
  const QRect header = w.listView()->visualRect(w.listModel()->index(rowNamed("最近使用")));
  const QRect headerOnScreen(w.listView()->viewport()->mapToGlobal(header.topLeft()), header.size());
  EXPECT_TRUE(headerOnScreen.contains(found[0]->rect())) << found[0]->rect().x();
  ASSERT_NE(found[0]->actionInterface(), nullptr);
  found[0]->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(QTest::qWaitFor([&] { return calls == std::vector<std::string>{"clear"}; }));
}

// Rows whose left item is gone or is "/dev/null" carry an icon that paints,
// without any icon theme.
TEST_F(HomeWindowTest, RowsOfMissingFilesAndOfDevNullHaveIcons) {
  recents->record(ComparisonKind::text, "/dev/null", at("b.txt"), {}, {}, models::currentTime());
  record("gone.txt", "b.txt");
  record("a.txt", "b.txt");
  HomeWindow& w = make();
  for (const std::string& row : {std::string("gone.txt ↔ b.txt"), std::string("null ↔ b.txt"),
                                 std::string("a.txt ↔ b.txt")}) {
    const int r = rowNamed(row);
    if (r < 0) {
      ADD_FAILURE() << "no row " << row << " among " << ::testing::PrintToString(rows());
      continue;
    }
    const QIcon icon = qvariant_cast<QIcon>(w.listModel()->index(r).data(Qt::DecorationRole));
    ASSERT_FALSE(icon.isNull()) << row;
    const QImage drawn = icon.pixmap(32, 32).toImage();
    bool painted = false;
    for (int y = 0; y < drawn.height() && !painted; ++y)
      for (int x = 0; x < drawn.width() && !painted; ++x) painted = qAlpha(drawn.pixel(x, y)) > 0;
    EXPECT_TRUE(painted) << row;
  }
}

// Every row shows the icon of its kind, whatever bytes its names hold: a
// folder whose name is not UTF-8 is no path Qt can read, and its row takes
// the folder icon of the style (no icon theme runs offscreen) like any other
// folder's; a text file whose name is not UTF-8 shows the icon every other
// text file shows, in the recent list and among the saved sessions.
TEST_F(HomeWindowTest, RowsShowTheIconOfTheirKindWhateverTheirNames) {
  const std::string root = dir.path().toStdString();
  // QTemporaryDir removes no name that is not UTF-8: the test does.
  struct Removed {
    std::string root;
    ~Removed() {
      for (const char* name : {"/fold\xE9L", "/fold\xE9R"}) ::rmdir((root + name).c_str());
      ::unlink((root + "/caf\xE9.txt").c_str());
    }
  } removed{root};
  for (const char* name : {"/fold\xE9L", "/fold\xE9R", "/plainL", "/plainR"})
    ASSERT_EQ(::mkdir((root + name).c_str(), 0700), 0) << name;
  std::ofstream(root + "/caf\xE9.txt") << "x";
  const auto folders = [&](const char* left, const char* right) {
    return models::SessionDescriptor(ComparisonKind::folder, root + left, root + right);
  };
  recents->record(ComparisonKind::folder, root + "/fold\xE9L", root + "/fold\xE9R", {}, {},
                  models::currentTime());
  recents->record(ComparisonKind::folder, root + "/plainL", root + "/plainR", {}, {},
                  models::currentTime());
  recents->record(ComparisonKind::text, root + "/caf\xE9.txt", at("b.txt"), {}, {},
                  models::currentTime());
  record("a.txt", "c.txt");
  sessions->save(folders("/fold\xE9L", "/fold\xE9R"), "folders");
  sessions->save(
      models::SessionDescriptor(ComparisonKind::text, root + "/caf\xE9.txt", at("c.txt")), "texts");
  HomeWindow& w = make();
  const auto drawnAt = [&](const std::string& first) {
    const int r = rowNamed(first);
    if (r < 0) {
      ADD_FAILURE() << "no row " << first << " among " << ::testing::PrintToString(rows());
      return QImage();
    }
    const QIcon icon = qvariant_cast<QIcon>(w.listModel()->index(r).data(Qt::DecorationRole));
    EXPECT_FALSE(icon.isNull()) << first;
    return icon.pixmap(32, 32).toImage();
  };
  const QImage folderIcon =
      QFileIconProvider().icon(QAbstractFileIconProvider::Folder).pixmap(32, 32).toImage();
  ASSERT_FALSE(folderIcon.isNull());
  const QImage textIcon = drawnAt("a.txt ↔ c.txt");
  ASSERT_FALSE(textIcon.isNull());
  ASSERT_NE(textIcon, folderIcon);
  struct Row {
    std::string first;
    bool folder;
  };
  for (const Row& row :
       {Row{"fold\\xE9L ↔ fold\\xE9R", true}, Row{"folders", true}, Row{"plainL ↔ plainR", true},
        Row{"caf\\xE9.txt ↔ b.txt", false}, Row{"texts", false}}) {
    SCOPED_TRACE(row.first);
    EXPECT_EQ(drawnAt(row.first), row.folder ? folderIcon : textIcon);
  }
}

// A session's name is text the user typed, not a file name: it shows as
// typed, backslashes and all, with only its control characters escaped.
TEST_F(HomeWindowTest, SessionNamesShowAsTypedWithOnlyControlsEscaped) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      // The name offered for a pair whose names are not UTF-8, kept.
      {"left\\xFF.txt ↔ right\\xFF.txt", "left\\xFF.txt ↔ right\\xFF.txt"},
      {"C:\\work\\new", "C:\\work\\new"},
      {"two\\\\ <U+202E> kept", "two\\\\ <U+202E> kept"},
      {"tab\there\nnext\x1b", "tab\\there\\nnext\\x1b"},
      {"bidi\u202Egnp.exe", "bidi<U+202E>gnp.exe"},
  };
  const char* pairs[][2] = {{"a.txt", "b.txt"},
                            {"b.txt", "c.txt"},
                            {"c.txt", "a.txt"},
                            {"a.txt", "c.txt"},
                            {"b.txt", "a.txt"}};
  static_assert(std::size(pairs) == std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    save(cases[i].name.c_str(), pairs[i][0], pairs[i][1]);
  make();
  for (const Case& c : cases)
    EXPECT_GE(rowNamed(c.shown), 0) << c.shown << " among " << ::testing::PrintToString(rows());
}

// The lists are rebuilt after every comparison window that closes; a row
// that stays keeps its icon, whose scaled copies Qt caches by icon, so the
// cache does not gain a copy per rebuild. A row whose file went gets the
// missing sign.
TEST_F(HomeWindowTest, RowsThatStayKeepTheirIconsAcrossRebuilds) {
  record("a.txt", "b.txt");
  save("kept", "b.txt", "c.txt");
  HomeWindow& w = make();
  w.show();
  settle();
  const auto iconKey = [&](const std::string& row) -> qint64 {
    const int r = rowNamed(row);
    if (r < 0) {
      ADD_FAILURE() << "no row " << row << " among " << ::testing::PrintToString(rows());
      return 0;
    }
    return qvariant_cast<QIcon>(w.listModel()->index(r).data(Qt::DecorationRole)).cacheKey();
  };
  const qint64 recent = iconKey("a.txt ↔ b.txt");
  const qint64 session = iconKey("kept");
  record("c.txt", "a.txt");
  settle();
  ASSERT_GE(rowNamed("c.txt ↔ a.txt"), 0);
  EXPECT_EQ(iconKey("a.txt ↔ b.txt"), recent);
  EXPECT_EQ(iconKey("kept"), session);
  EXPECT_NE(iconKey("c.txt ↔ a.txt"), recent);

  ASSERT_EQ(std::remove(at("a.txt").c_str()), 0);
  record("b.txt", "c.txt");
  settle();
  EXPECT_NE(iconKey("a.txt ↔ b.txt"), recent);
  EXPECT_EQ(iconKey("kept"), session);
}

TEST_F(HomeWindowTest, ReturnDeleteAndTheMenuWorkOnTheSelection) {
  save("first", "a.txt", "b.txt");
  save("second", "b.txt", "c.txt");  // saved first: it goes on top
  record("a.txt", "c.txt");
  HomeWindow& w = make();
  w.show();
  QApplication::setActiveWindow(&w);
  settle();

  click(rowNamed("first"));
  click(rowNamed("a.txt ↔ c.txt"), Qt::ControlModifier);
  EXPECT_EQ(w.selection().size(), 2u);
  w.listView()->setFocus();
  QTest::keyClick(w.listView(), Qt::Key_Return);
  EXPECT_EQ(calls, std::vector<std::string>{"openSession first"});

  calls.clear();
  QTest::keyClick(w.listView(), Qt::Key_Delete);
  EXPECT_EQ(calls, (std::vector<std::string>{"remove 1", "removeSessions 1"}));

  // The clicked row outside the selection has the menu to itself.
  std::vector<std::string> titles;
  for (const HomeMenuItem& item : w.menuForRow(rowNamed("second")))
    titles.push_back(item.isSeparator() ? "-" : item.title);
  EXPECT_EQ(titles,
            (std::vector<std::string>{"打开", "重命名…", "在文件管理器中显示", "-", "移除会话…"}));
  EXPECT_EQ(w.menuForRow(rowNamed("最近使用")).size(), 0u);

  // A change of the lists keeps the selection on its rows.
  record("b.txt", "a.txt");
  settle();
  HomeSelection selected;
  for (const QModelIndex& index : w.listView()->selectionModel()->selectedIndexes())
    selected.insert(*w.listModel()->entryAt(index.row()));
  EXPECT_EQ(selected, w.selection());
  EXPECT_EQ(selected.size(), 2u);

  // Hidden and shown again: the same selection.
  w.close();
  w.show();
  settle();
  EXPECT_EQ(w.listView()->selectionModel()->selectedIndexes().size(), 2);
}

TEST_F(HomeWindowTest, DropsShowTheOutlineAndPassOnlyFiles) {
  HomeWindow& w = make();
  w.show();
  QMimeData data;
  data.setUrls({QUrl(QStringLiteral("https://example.org/page")),
                QUrl::fromLocalFile(QString::fromStdString(at("a.txt")))});
  const QPoint inside = w.rect().center();
  QDragEnterEvent enter(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(w.dropTargeted());
  QDragLeaveEvent leave;
  QApplication::sendEvent(&w, &leave);
  EXPECT_FALSE(w.dropTargeted());

  QApplication::sendEvent(&w, &enter);
  QDropEvent drop(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &drop);
  EXPECT_FALSE(w.dropTargeted());
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(dropped, QStringList{QString::fromStdString(at("a.txt"))});

  // Without URLs the window takes nothing.
  QMimeData text;
  text.setText(QStringLiteral("plain"));
  QDragEnterEvent textEnter(inside, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  textEnter.ignore();
  QApplication::sendEvent(&w, &textEnter);
  EXPECT_FALSE(w.dropTargeted());
}

TEST_F(HomeWindowTest, SizesAndTheRememberedFrame) {
  HomeWindow& w = make();
  EXPECT_EQ(w.centralWidget()->minimumSize(), QSize(800, 480));
  EXPECT_EQ(w.tiles().front()->parentWidget()->width(), 300);
  // A frame the screen holds comes back as it was.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect fitting(screen.left(), screen.top() + 20, screen.width(), screen.height() - 20);
  w.show();
  w.setGeometry(fitting);
  w.close();  // remembers the frame
  window.reset();

  HomeWindow& again = make();
  EXPECT_EQ(again.geometry(), fitting);
  window.reset();

  // One no screen can hold (edited by hand, or from a larger monitor) is
  // cut to the screen, so the next close cannot remember it either.
  platform::settingsStore().setValue(HomeWindow::kFrameKey,
                                     models::JSONValue::string("10 10 99999 99999"));
  HomeWindow& huge = make();
  EXPECT_TRUE(screen.contains(huge.geometry())) << huge.width() << "x" << huge.height();
}

}  // namespace
}  // namespace tarvel::home
