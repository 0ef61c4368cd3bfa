// A save panel's button acts on the name typed into its field, even when
// the panel had selected a folder the typed path passes through and could
// not drop it (the field without the focus, as under a completion popup).
#include "app/platform/save_panel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace tarvel::platform
