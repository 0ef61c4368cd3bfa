/*
 * Pairs toolbar buttons with pages in tabs_ and keeps one page showing at a time. A button press,
 * show() and installCommandLineTool() all lead to select(), which swaps the pages, checks the
 * button, takes over the page's title and refits the window. The checked action is the sole record
 * of the selected tab: selectedPage() and selectedTab() look it up afresh, so no separate index
 * can drift from the toolbar. A sheet on the window stops show() and installCommandLineTool() from
 * switching tabs.
 */
#include "app/platform/window_frame.h"
#include "app/settings/settings_window.h"

#include <QAction>
#include <QActionGroup>
#include <QLayout>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/platform/beep.h"
#include "app/platform/sheet.h"
#include "app/platform/state_action.h"
#include "app/settings/command_line_settings_page.h"
#include "app/settings/folder_settings_page.h"
#include "app/settings/general_settings_page.h"
#include "app/settings/text_settings_page.h"
#include "app/views/symbol_icon.h"

namespace tarvel::settings {

namespace {
const char* symbolOf(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::general:
      return "gearshape";
    case SettingsTab::text:
      return "doc.text";
    case SettingsTab::folder:
      return "folder";
    case SettingsTab::commandLine:
      return "terminal";
  }
  return "";
}
}  // namespace

SettingsWindow::SettingsWindow()
    : SettingsWindow([] {
        // The pages start without a parent; the delegated constructor puts them under its holder
        // widget, and from then on Qt deletes them with the window.
        Pages pages;
        pages.general = new GeneralSettingsPage;
        pages.text = new TextSettingsPage;
        pages.folder = new FolderSettingsPage;
        pages.commandLine = new CommandLineSettingsPage;
        return pages;
      }()) {}

SettingsWindow::SettingsWindow(Pages pages) {
  setObjectName(QStringLiteral("settingsWindow"));
  // Titled and closable only: no minimise or maximise, a size of its page's.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::CustomizeWindowHint);

  auto* bar = new QToolBar(this);
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  bar->setIconSize(QSize(24, 24));
  // Hiding the toggle action and blocking the context menu leaves the user no way to hide the
  // toolbar, which is how tabs are switched by hand.
  bar->toggleViewAction()->setVisible(false);
  bar->setContextMenuPolicy(Qt::PreventContextMenu);
  addToolBar(Qt::TopToolBarArea, bar);
  group_ = new QActionGroup(this);
  group_->setExclusive(true);

  auto* holder = new QWidget(this);
  auto* stack = new QVBoxLayout(holder);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  setCentralWidget(holder);

  // This order is both the order of the buttons and the choice of the starting tab: the first page
  // that is not null opens.
  const std::pair<SettingsTab, QWidget*> all[] = {
      {SettingsTab::general, pages.general},
      {SettingsTab::text, pages.text},
      {SettingsTab::folder, pages.folder},
      {SettingsTab::commandLine, pages.commandLine},
  };
  for (auto [tab, page] : all) {
    if (!page) continue;
    // The tab's label is the page's own title.
    const QString title = page->windowTitle();
    auto* action = new QAction(views::symbolIcon(QString::fromLatin1(symbolOf(tab))), title, this);
    action->setCheckable(true);
    action->setToolTip(title);
    group_->addAction(action);
    bar->addAction(action);
    page->setParent(holder);
    page->hide();
    stack->addWidget(page);
    // Recorded before the handler is attached, since select() finds its page by searching tabs_.
    tabs_.push_back({tab, page, action});
    // The page follows its button's state however it changed.
    platform::applyWhenChecked(action, [this, tab] { select(tab); });
  }
  platform::keepOneChecked(group_);
  commandLine_ = pages.commandLine;
  // Only the selected page is shown, so the fixed-size layout makes the
  // window exactly as large as that page.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  if (!tabs_.empty()) select(tabs_.front().tab);
  // Fitted to its first page, the window starts centred on the screen; a
  // later fit keeps its top-left corner where the user left it.
  platform::centreOnScreen(this);
}

SettingsWindow::~SettingsWindow() = default;

// A tab without a page matches no entry, so the call leaves the current page, title and size as
// they are.
void SettingsWindow::select(SettingsTab tab) {
  for (const Tab& t : tabs_) {
    if (t.tab != tab) continue;
    for (const Tab& other : tabs_)
      if (other.page != t.page) other.page->hide();
    t.page->show();
    // Must come before the fit: fitWindowToPage() asks selectedPage(), which goes by the checked
    // action and would otherwise measure the page just hidden.
    t.action->setChecked(true);
    setWindowTitle(t.page->windowTitle());
    fitWindowToPage();
    return;
  }
}

QWidget* SettingsWindow::selectedPage() const {
  for (const Tab& t : tabs_)
    if (t.action->isChecked()) return t.page;
  return nullptr;
}

std::optional<SettingsTab> SettingsWindow::selectedTab() const {
  for (const Tab& t : tabs_)
    if (t.action->isChecked()) return t.tab;
  return std::nullopt;
}

void SettingsWindow::fitWindowToPage() {
  QWidget* page = selectedPage();
  if (!page) return;
  // Sizes settle from the inside out: page, then holder, then the window's own layout.
  page->adjustSize();
  if (QWidget* holder = centralWidget()) holder->adjustSize();
  // A page of no size leaves the window alone.
  if (page->sizeHint().isEmpty()) return;
  layout()->activate();
  adjustSize();
}

bool SettingsWindow::isShownPage(const QWidget* page) {
  SettingsWindow* window = of(page);
  return window && window->isVisible() && window->selectedPage() == page;
}

// Null for a null page and for a page whose top-level window is some other widget, such as a page
// shown on its own.
SettingsWindow* SettingsWindow::of(const QWidget* page) {
  return page ? qobject_cast<SettingsWindow*>(page->window()) : nullptr;
}

void SettingsWindow::show(std::optional<SettingsTab> tab) {
  // With a sheet up the requested tab is dropped, not remembered; the window still comes forward
  // on its present page.
  if (tab && !platform::hasSheet(this) && selectedTab() != tab) select(*tab);
  QMainWindow::show();
  raise();
  activateWindow();
}

void SettingsWindow::showSettings(std::optional<int> tab) {
  // The bounds mirror SettingsTab's values, so 3 opens the command-line tab, while -1 or 4 just
  // shows the window as it is. A new tab needs the upper bound raised.
  if (tab && *tab >= 0 && *tab <= 3) {
    show(static_cast<SettingsTab>(*tab));
  } else {
    show(std::nullopt);
  }
}

void SettingsWindow::installCommandLineTool() {
  // A window built without the command-line page has nothing to run the installation, so it beeps
  // as well.
  if (platform::hasSheet(this) || !commandLine_) {
    platform::beep();
    return;
  }
  if (selectedTab() != SettingsTab::commandLine) select(SettingsTab::commandLine);
  commandLine_->install();
}

std::unique_ptr<shell::SettingsWindowHandle> makeSettingsWindow() {
  return std::make_unique<SettingsWindow>();
}

}  // namespace tarvel::settings
