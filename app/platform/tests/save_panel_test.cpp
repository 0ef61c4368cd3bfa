// A save panel's button acts on the name typed into its field, even when
// the panel had selected a folder the typed path passes through and could
// not drop it (the field without the focus, as under a completion popup);
// it writes only under a name given after its folder was entered, however
// the folder was entered; a name typed over the proposal outlives the
// panel's listing; and a folder Qt cannot list is still the folder the
// panel writes into.
#include "app/platform/save_panel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/file_names.h"
#include "app/platform/tests/spin.h"

namespace tarvel::platform {
namespace {

bool hasButton(const QFileDialog& panel, const QString& text) {
  const QList<QPushButton*> buttons = panel.findChildren<QPushButton*>();
  return std::ranges::any_of(buttons, [&](const QPushButton* b) { return b->text() == text; });
}

std::string chosen(const QFileDialog& panel) {
  return panel.selectedFiles().join(u'|').toStdString();
}

TEST(SavePanel, TheTypedNameDecidesWhatTheButtonDoes) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString folder = root.filePath(QStringLiteral("报告"));
  ASSERT_TRUE(QDir().mkpath(folder));
  struct Case {
    const char* what;
    QString typed;
    QString chosen;  // what the button acts on
    bool saves;
  };
  const std::vector<Case> cases{
      {"a new file in the selected folder, typed whole", folder + QStringLiteral("/r.html"),
       folder + QStringLiteral("/r.html"), true},
      {"a new file beside it, typed whole", root.filePath(QStringLiteral("r.html")),
       root.filePath(QStringLiteral("r.html")), true},
      {"a name in the folder shown", QStringLiteral("new.html"),
       root.filePath(QStringLiteral("new.html")), true},
      // The folder itself: the button opens it, as the panel means.
      {"the folder itself", folder, folder, false},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<QFileDialog> panel(
        makeSavePanel(nullptr, QStringLiteral("导出 HTML 报告…"), QStringLiteral("导出")));
    panel->setDirectory(root.path());
    // The panel selects the folder as it does when the path typed so far
    // names it.
    panel->selectFile(folder);
    ASSERT_EQ(chosen(*panel), folder.toStdString()) << c.what;
    auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(field);
    ASSERT_FALSE(field->hasFocus());
    field->setText(c.typed);
    testing::drainEvents();
    EXPECT_EQ(chosen(*panel), c.chosen.toStdString()) << c.what;
    EXPECT_EQ(hasButton(*panel, QStringLiteral("导出")), c.saves) << c.what;
    EXPECT_TRUE(hasButton(*panel, QStringLiteral("取消"))) << c.what;
  }
}

QLineEdit* fieldOf(const QFileDialog& panel) {
  return panel.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// Return in the name field, the completion list closed first (a user's
// first Return closes it; the panel acts on the next).
void pressReturn(SavePanel& panel) {
  QLineEdit* field = fieldOf(panel);
  if (QCompleter* completer = field->completer(); completer && completer->popup()->isVisible())
    completer->popup()->hide();
  QTest::keyClick(field, Qt::Key_Return);
  testing::drainEvents();
}

void typeOver(SavePanel& panel, const QString& text) {
  fieldOf(panel)->selectAll();
  QTest::keyClicks(fieldOf(panel), text);
  testing::drainEvents();
}

// Waits until the panel's list shows `name`.
bool listed(SavePanel& panel, const QString& name) {
  auto* list = panel.findChild<QAbstractItemView*>(QStringLiteral("listView"));
  return testing::spinUntil([&] {
    const QAbstractItemModel* model = list->model();
    for (int row = 0; row < model->rowCount(list->rootIndex()); ++row)
      if (model->index(row, 0, list->rootIndex()).data().toString() == name) return true;
    return false;
  });
}

class SavePanelWays : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("F/R2")));
    std::ofstream((root.path() + "/F/keep.txt").toStdString()) << "keep\n";
    panel = std::make_unique<SavePanel>(nullptr, QStringLiteral("保存"), QStringLiteral("保存"));
  }
  QString at(const QString& relative) const { return root.path() + u'/' + relative; }
  void show() {
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  }

  QTemporaryDir root;
  std::unique_ptr<SavePanel> panel;
};

// Every way into another folder leaves the field empty, and a Return
// there writes nothing; a name typed after it is written there.
TEST_F(SavePanelWays, AFileIsWrittenOnlyUnderANameGivenAfterItsFolderWasEntered) {
  struct Way {
    const char* what;
    std::function<void(SavePanel&)> enter;
    QString entered;  // relative to the root
  };
  const std::vector<Way> ways{
      {"the folder's name typed, Return", [](SavePanel& p) { typeOver(p, "R2"); pressReturn(p); },
       "F/R2"},
      {"the folder's path typed with .., Return",
       [](SavePanel& p) { typeOver(p, "../F/R2"); pressReturn(p); }, "F/R2"},
      {"the folder's name typed with a closing /, Return",
       [](SavePanel& p) { typeOver(p, "R2/"); pressReturn(p); }, "F/R2"},
      {"a double click on the folder in the list",
       [](SavePanel& p) {
         ASSERT_TRUE(listed(p, "R2"));
         auto* list = p.findChild<QAbstractItemView*>(QStringLiteral("listView"));
         QModelIndex found;
         for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
           const QModelIndex index = list->model()->index(row, 0, list->rootIndex());
           if (index.data().toString() == u"R2") found = index;
         }
         ASSERT_TRUE(found.isValid());
         // A double click activates the entry; the panel enters it then.
         emit list->activated(found);
         testing::drainEvents();
       },
       "F/R2"},
      {"the button up one folder",
       [](SavePanel& p) {
         auto* up = p.findChild<QToolButton*>(QStringLiteral("toParentButton"));
         ASSERT_NE(up, nullptr);
         up->click();
         testing::drainEvents();
       },
       ""},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    panel = std::make_unique<SavePanel>(nullptr, QStringLiteral("保存"), QStringLiteral("保存"));
    panel->propose(at("F"), QStringLiteral("keep.txt"));
    show();
    ASSERT_EQ(fieldOf(*panel)->text(), "keep.txt");
    way.enter(*panel);
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(QDir::cleanPath(panel->folderPath()), QDir::cleanPath(root.path() + u'/' + way.entered));
    EXPECT_EQ(fieldOf(*panel)->text(), QString());
    // A Return now writes nothing.
    pressReturn(*panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->chosenPath(), QString());
    // A name typed now is written in that folder, whatever it was before.
    QTest::keyClicks(fieldOf(*panel), QStringLiteral("new.txt"));
    pressReturn(*panel);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->chosenPath(),
              QDir::cleanPath(root.path() + u'/' + way.entered + QStringLiteral("/new.txt")));
  }
}

// The listing of a large folder ends long after the panel shows, and Qt's
// dialog then selects a proposed file (given with selectFile()), which it
// answers before the field; the name typed over the proposal meanwhile is
// still the one written, with the field's focus elsewhere too.
TEST_F(SavePanelWays, ANameTypedOverTheProposalOutlivesTheListing) {
  for (int i = 0; i < 3000; ++i)
    std::ofstream((root.path() + "/F/f" + QString::number(i) + ".txt").toStdString()) << i;
  panel->propose(at("F"), QStringLiteral("keep.txt"));
  show();
  typeOver(*panel, QStringLiteral("chosen.txt"));
  // The focus goes to the list, as a click or Tab there takes it.
  panel->findChild<QAbstractItemView*>(QStringLiteral("listView"))->setFocus();
  ASSERT_TRUE(listed(*panel, QStringLiteral("f2999.txt")));
  ASSERT_TRUE(listed(*panel, QStringLiteral("keep.txt")));
  testing::drainEvents();
  EXPECT_EQ(fieldOf(*panel)->text(), "chosen.txt");
  panel->accept();
  EXPECT_EQ(panel->chosenPath(), at("F/chosen.txt"));
}

// A folder whose name is not UTF-8: Qt can neither list nor enter it. The
// panel is in it all the same, says so, and writes the proposal there; a
// name typed with the application's "\xE9" reaches it too; going
// elsewhere leaves it.
TEST_F(SavePanelWays, AFolderQtCannotListIsStillTheFolderWrittenInto) {
  const QString cafe = pathFromBytes(QByteArray((root.path() + "/F/caf").toUtf8()) + "\xE9");
  ASSERT_EQ(::mkdir(pathBytes(cafe).constData(), 0700), 0);
  auto* note = panel->findChild<QLabel*>(QStringLiteral("unlistedFolderNote"));
  ASSERT_NE(note, nullptr);

  panel->propose(cafe, QStringLiteral("only.txt"));
  show();
  EXPECT_TRUE(panel->inUnlistedFolder());
  EXPECT_EQ(panel->folderPath(), cafe);
  EXPECT_TRUE(note->isVisible());
  EXPECT_TRUE(note->text().contains(at("F/caf\\xE9"))) << note->text().toStdString();
  pressReturn(*panel);
  EXPECT_EQ(pathBytes(panel->chosenPath()), pathBytes(cafe + QStringLiteral("/only.txt")));

  // Typed as the application shows it, from the folder above.
  panel = std::make_unique<SavePanel>(nullptr, QStringLiteral("保存"), QStringLiteral("保存"));
  note = panel->findChild<QLabel*>(QStringLiteral("unlistedFolderNote"));
  panel->propose(at("F"), QStringLiteral("keep.txt"));
  show();
  EXPECT_FALSE(note->isVisible());
  typeOver(*panel, QStringLiteral("caf\\xE9"));
  pressReturn(*panel);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(pathBytes(panel->folderPath()), pathBytes(cafe));
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(fieldOf(*panel)->text(), QString());
  // Up one folder: the panel has left it.
  panel->findChild<QToolButton*>(QStringLiteral("toParentButton"))->click();
  testing::drainEvents();
  EXPECT_FALSE(panel->inUnlistedFolder());
  EXPECT_FALSE(note->isVisible());
  QTest::keyClicks(fieldOf(*panel), QStringLiteral("caf\\xE9/n.txt"));
  pressReturn(*panel);
  EXPECT_EQ(pathBytes(panel->chosenPath()), pathBytes(cafe + QStringLiteral("/n.txt")));  // Qt's removal of the temporary folder cannot see it.
  ::rmdir(pathBytes(cafe).constData());
}

}  // namespace
}  // namespace tarvel::platform

