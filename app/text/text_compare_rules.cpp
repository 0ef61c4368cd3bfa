// The text window's rules popup and its display of binary sides: the notice
// that covers the panes while a side is binary, placed from 24 pixels below
// the find bar's slot down to the bottom of the detail slot, and filled
// with the outcome of the model's byte comparison and both files' sizes.
#include <QAction>
#include <QEvent>
#include <QToolBar>

#include "app/engine-client/conveniences.h"
#include "app/shell/key_table.h"
#include "app/shell/menu_table.h"
#include "app/text/diff_pane_view.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_toolbar.h"
#include "app/text/text_compare_view_controller.h"
#include "app/text/text_window_texts.h"
#include "app/views/binary_notice_view.h"
#include "app/views/rules_popover.h"
#include "app/views/symbol_icon.h"

namespace tarvel::text {

namespace {

using Controller = TextCompareViewController;
using B = TextCompareModel::BinaryComparison;

constexpr int kNoticeGap = 24;
constexpr int kPopoverInset = 48;

// Keeps the notice where it belongs while the slots it is placed by move
// or change size.
class NoticePlacer final : public QObject {
 public:
  // The controller is the filter's QObject parent, so the filter lives until the controller is
  // destroyed and needs no other owner.
  NoticePlacer(Controller& owner, std::function<void()> place)
      : QObject(&owner), place_(std::move(place)) {}

 protected:
  // Qt delivers Move and Resize after the widget's geometry has changed, so place_ already reads
  // the new values. The base class result is returned, which lets the slot go on to handle the
  // event itself.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) place_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> place_;
};

struct NoticeLook {
  const char* symbol;  // none: no icon
  QColor tint;
};

// The two cases without an outcome to show leave the switch and give a null symbol, which
// updateBinaryNotice tests before it asks for an icon.
NoticeLook noticeLook(B comparison) {
  switch (comparison) {
    case B::equal:
      return {"equal.circle", QColor(52, 199, 89)};
    case B::different:
      return {"notequal.circle", QColor(255, 59, 48)};
    case B::failed:
      return {"exclamationmark.triangle", QColor(255, 149, 0)};
    case B::notBinary:
    case B::pending:
      break;
  }
  return {nullptr, QColor()};
}

// The key of the rules command in the menus.
QKeySequence rulesKey() {
  // The first matching entry in menu order wins. Without a match the sequence is empty.
  for (const shell::MenuSpec& menu : shell::mainMenus()) {
    for (const shell::MenuEntry& entry : menu.entries) {
      if (entry.action == "showRules") return shell::linuxKey(entry.key);
    }
  }
  return {};
}

}  // namespace

views::RulesPopover* Controller::rulesPopover() const noexcept { return rulesPopover_.data(); }

// ---------------------------------------------------------------------------
// Rules

void Controller::toggleRulesPopover() {
  // Closing does not clear the pointer here, so a closed popover may still exist at the next call,
  // which then replaces it.
  if (rulesPopover_ && rulesPopover_->isVisible()) {
    rulesPopover_->close();
    return;
  }
  // A fresh popover is built for each showing, so it starts from the model's current rules.
  // Deletion is deferred to the event loop, in case the old one is still handling an event.
  if (rulesPopover_) rulesPopover_->deleteLater();
  QPointer<Controller> self(this);
  rulesPopover_ = new views::RulesPopover(
      model_->rules(),
      [self](const api::TextRules& rules) {
        if (self) self->applyRules(rules);
      },
      this);
  QRect anchor;
  // A missing toolbar or item ends in a null button, and the popover then falls back to the point
  // near the right edge.
  QAction* item = toolbar_ ? toolbar_->item(QStringLiteral("showRules")) : nullptr;
  QWidget* button = item && toolbar_->isVisible() && toolbar_->sendingItem() == item
                        ? toolbar_->widgetForAction(item)
                        : nullptr;
  if (button && button->isVisible()) {
    anchor = QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
  } else {
    // A 1 x 1 point one pixel below the content's top edge, 48 from its
    // right edge.
    anchor = QRect(mapToGlobal(QPoint(width() - kPopoverInset, 0)), QSize(1, 1));
  }
  // The key is looked up in the menu table at each showing, so it cannot drift from the menu's own
  // shortcut.
  rulesPopover_->setCloseKey(rulesKey());
  rulesPopover_->showBelow(anchor);
}

void Controller::applyRules(const api::TextRules& rules) {
  // The model compares again only when the rules differ from its own.
  model_->setRules(rules);
  watchForStaleRows();
}

// ---------------------------------------------------------------------------
// Binary sides

void Controller::installBinaryNotice() {
  if (binaryNotice_) binaryNotice_->deleteLater();
  binaryNotice_ = new views::BinaryNoticeView(this);
  binaryNotice_->hide();
  QPointer<Controller> self(this);
  // The request goes through the window's command router with the controller looked up at that
  // moment; the guarded pointer makes a late call do nothing.
  binaryNotice_->onOpenAsHex = [self] {
    if (self) {
      shell::CommandRouter::perform(self->window(),
                                    shell::Command{QStringLiteral("openAsHexComparison"), 0});
    }
  };
  auto* placer = new NoticePlacer(*this, [self] {
    if (self) self->placeBinaryNotice();
  });
  // Both slots are watched because the notice takes its top edge from one and its bottom edge from
  // the other.
  findBarSlot_->installEventFilter(placer);
  detailSlot_->installEventFilter(placer);
  placeBinaryNotice();
  updateBinaryNotice();
}

void Controller::placeBinaryNotice() {
  if (!binaryNotice_) return;
  // QRect::bottom() is the last row inside the rectangle, hence the + 1. A slot at y 40 with
  // height 30 has bottom 69, so the notice starts at 69 + 1 + 24 = 94.
  const int top = findBarSlot_->geometry().bottom() + 1 + kNoticeGap;
  const int bottom = detailSlot_->geometry().bottom() + 1;
  // When the slots leave less room than the gap, the difference is negative and the height becomes
  // 0.
  binaryNotice_->setGeometry(0, top, width(), std::max(0, bottom - top));
  binaryNotice_->raise();
}

void Controller::updateBinaryNotice() {
  if (!binaryNotice_) return;
  // This must be read before setVisible, since the branch below needs the state from before this
  // update.
  const bool wasHidden = binaryNotice_->isHidden();
  const bool binary = model_->hasBinarySide();
  binaryNotice_->setVisible(binary);
  if (!binary) {
    // Focus returns to the first pane only when the notice was showing until now; otherwise each
    // update of a text comparison would pull the focus there.
    if (!wasHidden && window() != this) panes_[0]->setFocus(Qt::OtherFocusReason);
    return;
  }
  placeBinaryNotice();
  closeFindBar();
  if (window() != this) binaryNotice_->setFocus(Qt::OtherFocusReason);
  QStringList lines;
  for (const Side side : client::kAllSides) {
    const TextCompareModel::Document& document = model_->document(side);
    lines << (side == Side::left ? QStringLiteral("左侧：") : QStringLiteral("右侧：")) +
                 document.title() + QStringLiteral(" — ") + byteSizeText(document.stamp.size);
  }
  binaryNotice_->setDetails(lines.join(QLatin1Char('\n')));
  const B comparison = model_->binaryComparison();
  const QString title = binaryStatusText(comparison);
  const NoticeLook look = noticeLook(comparison);
  if (look.symbol) {
    binaryNotice_->setIcon(views::symbolIcon(QString::fromLatin1(look.symbol), look.tint), title);
  } else {
    // An icon from an earlier outcome would otherwise stay beside the new title.
    binaryNotice_->setIcon(QIcon());
  }
  binaryNotice_->setTitle(title);
}

// ---------------------------------------------------------------------------
// Commands

bool Controller::isRulesOrExportCommand(const shell::Command& command) {
  return command.action == u"showRules" || command.action == u"exportHtmlReport";
}

shell::Verdict Controller::validateRulesOrExportCommand(const shell::Command& command) {
  if (command.action == u"exportHtmlReport") {
    return canExportHtmlReport() ? shell::Verdict::enabled : shell::Verdict::disabled;
  }
  // Any action other than the export counts as enabled, so callers need to filter with
  // isRulesOrExportCommand first.
  return shell::Verdict::enabled;
}

void Controller::performRulesOrExportCommand(const shell::Command& command) {
  if (command.action == u"showRules") {
    toggleRulesPopover();
  } else if (command.action == u"exportHtmlReport") {
    exportHtmlReport();
  }
}

}  // namespace tarvel::text
