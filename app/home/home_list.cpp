/*
 * Flattens the two lists into one run of rows and draws them. setLists prepares texts, icons and
 * markers once; data hands them out by role, and the delegate sizes and paints from those roles
 * alone, without touching a session. sizeHint and paint repeat the same margins, so a change to
 * one needs the same change in the other. The view turns keys, double clicks and row movement into
 * signals and leaves it to their receiver to act.
 */
#include "app/home/home_list.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/home/home_style.h"
#include "app/models/sessions/session_texts.h"
#include "app/platform/file_names.h"
#include "app/shell/comparison_icon.h"

namespace tarvel::home {
namespace {

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

constexpr int kInset = 10;       // the inset list's margin around rows
constexpr int kRowPadding = 3;   // above and below a row
constexpr int kRowSpacing = 10;  // between a row's parts
constexpr int kLineSpacing = 2;  // between a row's lines
constexpr int kSessionIcon = 30;
constexpr int kRecentIcon = 28;
constexpr int kDateGap = 8;
constexpr qreal kMissingOpacity = 0.45;

}  // namespace

// --- Model

void HomeListModel::setLists(const HomeLists& lists, models::TimePoint now) {
  // The reset makes attached views drop their indexes and selection, so a selection that should
  // survive has to be set again afterwards; rowOf finds the new rows by entry.
  beginResetModel();
  lists_ = lists;
  rows_.clear();
  icons_.rebuild();
  const std::string home = models::userHomeFolder();
  // Two sessions and no recents give 1 header + 2 rows + 1 header + 1 note = 5 rows.
  rows_.push_back({RowKind::savedHeader, std::nullopt, QStringLiteral("已保存的会话")});
  if (lists.saved.empty()) {
    rows_.push_back(
        {RowKind::savedPlaceholder, std::nullopt,
         QStringLiteral("在对比窗口里选择“文件 > 保存会话…”，下次一键打开同样的路径与选项。")});
  }
  for (const models::SessionDescriptor& session : lists.saved) {
    Row row{RowKind::session, HomeEntry::of(session)};
    // Tested here and kept, since data() runs on every repaint; the marker stands until the next
    // setLists. The qualifier keeps argument-dependent lookup from also finding models::isMissing,
    // and the local string `home` does not hide the namespace before `::`.
    row.missing = home::isMissing(session);
    row.first =
        fromUtf8(models::displayName(session, platform::shownNameUtf8, platform::shownTextUtf8));
    row.second = fromUtf8(models::pathsText(session, home, platform::shownNameUtf8));
    row.third = fromUtf8(models::summary(session));
    // A session that was never opened keeps an empty date, and paint then leaves the full width to
    // the text.
    if (showsDate(session)) row.date = fromUtf8(relativeDateText(session.lastOpened, now));
    row.tooltip = fromUtf8(rowTooltip(row.missing, platform::shownNameUtf8(session.left),
                                      platform::shownNameUtf8(session.right)));
    row.icon = icons_.icon(session.kind, session.left);
    rows_.push_back(std::move(row));
  }
  rows_.push_back({RowKind::recentHeader, std::nullopt, QStringLiteral("最近使用")});
  if (lists.recents.empty()) {
    rows_.push_back(
        {RowKind::recentPlaceholder, std::nullopt, QStringLiteral("没有最近使用的对比")});
  }
  // Recents leave the third line empty and, unlike sessions, get a date in every case.
  for (const models::RecentComparison& entry : lists.recents) {
    Row row{RowKind::recent, HomeEntry::of(entry)};
    row.missing = home::isMissing(entry);
    row.first = fromUtf8(models::title(entry, platform::shownNameUtf8));
    row.second = fromUtf8(models::subtitle(entry, home, platform::shownNameUtf8));
    row.date = fromUtf8(relativeDateText(entry.date, now));
    row.tooltip = fromUtf8(rowTooltip(row.missing, platform::shownNameUtf8(entry.left),
                                      platform::shownNameUtf8(entry.right)));
    row.icon = icons_.icon(entry.kind, entry.left);
    rows_.push_back(std::move(row));
  }
  endResetModel();
}

int HomeListModel::rowCount(const QModelIndex& parent) const {
  // Rows exist only under the invalid root index; a row reporting children of its own would break
  // the flat list.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant HomeListModel::data(const QModelIndex& index, int role) const {
  // isValid already excludes negative rows, so the cast below cannot wrap around.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return row.first;
    // Empty parts are skipped so that no blank lines are read out: a missing recent gives the
    // marker, its second line and its date.
    case Qt::AccessibleDescriptionRole: {
      QStringList parts;
      if (row.missing) parts << QStringLiteral("文件已不存在");
      for (const QString* part : {&row.second, &row.third, &row.date})
        if (!part->isEmpty()) parts << *part;
      return parts.join(u'\n');
    }
    case Qt::ToolTipRole:
      // An invalid variant means no tooltip, which is the case for headers and notes.
      return row.tooltip.isEmpty() ? QVariant() : QVariant(row.tooltip);
    case Qt::DecorationRole:
      return row.icon.isNull() ? QVariant() : QVariant(row.icon);
    case RowKindRole:
      return static_cast<int>(row.kind);
    case MissingRole:
      return row.missing;
    case SecondLineRole:
      return row.second;
    case ThirdLineRole:
      return row.third;
    case DateRole:
      return row.date;
    default:
      return {};
  }
}

Qt::ItemFlags HomeListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  const RowKind kind = kindAt(index.row());
  // Headers and notes stay enabled but cannot be selected; mouseDoubleClickEvent relies on this
  // flag to tell them from entries.
  if (kind == RowKind::session || kind == RowKind::recent)
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  return Qt::ItemIsEnabled;
}

std::optional<HomeEntry> HomeListModel::entryAt(int row) const {
  if (row < 0 || row >= rowCount()) return std::nullopt;
  return rows_[static_cast<std::size_t>(row)].entry;
}

// Headers and notes hold no entry and so never match; with duplicates the first row wins.
int HomeListModel::rowOf(const HomeEntry& entry) const {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].entry == entry) return static_cast<int>(i);
  return -1;
}

// --- Delegate

QSize HomeRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const auto kind = static_cast<RowKind>(index.data(RowKindRole).toInt());
  const QFont base = option.font;
  // The option may come without a width; 400 then stands in so that a note still wraps to a usable
  // height.
  const int width = option.rect.width() > 0 ? option.rect.width() : 400;
  const QFontMetrics headline(textFont(TextStyle::headline, base));
  const QFontMetrics body(textFont(TextStyle::body, base));
  const QFontMetrics callout(textFont(TextStyle::callout, base));
  const QFontMetrics caption(textFont(TextStyle::caption, base));
  switch (kind) {
    // The 24 is a minimum: a 17-pixel headline gives 6 + 24 + 4 = 34, a 30-pixel one 40.
    case RowKind::savedHeader:
    case RowKind::recentHeader:
      // Room for the header's button too.
      return {width, 6 + std::max(headline.height(), 24) + 4};
    case RowKind::savedPlaceholder:
    case RowKind::recentPlaceholder: {
      // Must wrap at the width paint uses: kInset and 4 more on each side, so 400 leaves 400 - 20
      // - 8 = 372. The 1000 is only a generous height to measure in.
      const QRect text = callout.boundingRect(QRect(0, 0, width - 2 * kInset - 8, 1000),
                                              Qt::TextWordWrap, index.data().toString());
      return {width, 6 + text.height() + 6};
    }
    // With a 17-pixel body and 14-pixel caption the lines need 17 + 2 * (2 + 14) = 49, and the row
    // 6 + 49 + 4 = 59. The final 4 is the extra 2 that paint leaves above and below.
    case RowKind::session: {
      const int lines = body.height() + 2 * (kLineSpacing + caption.height());
      return {width, 2 * kRowPadding + std::max(kSessionIcon, lines) + 4};
    }
    // Two lines instead of three: the same fonts give 17 + 2 + 14 = 33, and a row of 43.
    case RowKind::recent: {
      const int lines = body.height() + kLineSpacing + caption.height();
      return {width, 2 * kRowPadding + std::max(kRecentIcon, lines) + 4};
    }
  }
  return {width, body.height()};
}

void HomeRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  const auto kind = static_cast<RowKind>(index.data(RowKindRole).toInt());
  const QPalette& pal = option.palette;
  const QFont base = option.font;
  const QRect rect = option.rect.adjusted(kInset, 0, -kInset, 0);
  // The painter is shared between rows, so every return below must restore it, or one row's font,
  // pen and opacity would leak into the next.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);

  if (kind == RowKind::savedPlaceholder || kind == RowKind::recentPlaceholder) {
    painter->setFont(textFont(TextStyle::callout, base));
    painter->setPen(secondaryColor(pal));
    painter->drawText(rect.adjusted(4, 6, -4, -6), Qt::TextWordWrap | Qt::AlignLeft,
                      index.data().toString());
    painter->restore();
    return;
  }
  if (kind == RowKind::savedHeader || kind == RowKind::recentHeader) {
    // The header's widget draws it.
    painter->restore();
    return;
  }

  const bool selected = option.state.testFlag(QStyle::State_Selected);
  if (selected) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect).adjusted(0, 1, 0, -1), 6, 6);
    const bool active = option.state.testFlag(QStyle::State_Active) &&
                        option.state.testFlag(QStyle::State_HasFocus);
    QColor fill = accentColor(pal);
    // State_HasFocus marks just the current row, so the other rows of a multiple selection are not
    // `active`. Asking the widget keeps them at full accent too; all selected rows pale together
    // once the list loses focus.
    if (!active && option.widget && !option.widget->hasFocus()) fill.setAlphaF(0.35);
    painter->fillPath(path, fill);
  }
  // Set after the highlight is filled, so only the icon and texts fade. It multiplies with the
  // pen's alpha: a selected third line comes to 0.7 * 0.45 = 0.315.
  if (index.data(MissingRole).toBool()) painter->setOpacity(kMissingOpacity);

  const bool session = kind == RowKind::session;
  const int iconSide = session ? kSessionIcon : kRecentIcon;
  const QRect content = rect.adjusted(6, kRowPadding + 2, -6, -kRowPadding - 2);
  // QRect::center rounds down for even heights, which the + 1 makes up for: content from y = 5 and
  // 50 high has its center at 29, so a 30-pixel icon starts at 15 with 10 pixels free on both
  // sides.
  const QRect iconRect(content.left(), content.center().y() - iconSide / 2 + 1, iconSide, iconSide);
  const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
  if (!icon.isNull()) icon.paint(painter, iconRect);

  const QColor primary = selected ? pal.color(QPalette::HighlightedText) : primaryColor(pal);
  QColor secondary = selected ? pal.color(QPalette::HighlightedText) : secondaryColor(pal);
  QColor tertiary = selected ? pal.color(QPalette::HighlightedText) : tertiaryColor(pal);
  // On the highlight all three levels share one colour, so only their alpha keeps them apart.
  if (selected) {
    secondary.setAlphaF(0.85);
    tertiary.setAlphaF(0.7);
  }

  // The date at its natural size on the right.
  const QString date = index.data(DateRole).toString();
  const QFont captionFont = textFont(TextStyle::caption, base);
  const QFontMetrics caption(captionFont);
  int right = content.right();
  if (!date.isEmpty()) {
    const int dateWidth = caption.horizontalAdvance(date);
    painter->setFont(captionFont);
    painter->setPen(secondary);
    painter->drawText(QRect(right - dateWidth, content.top(), dateWidth, content.height()),
                      Qt::AlignRight | Qt::AlignVCenter, date);
    // The date is centred over the whole row, so every text line has to stop before it: a 40-pixel
    // date takes 48 pixels from each.
    right -= dateWidth + kDateGap;
  }

  // QRect::right is the last pixel inside, hence the + 1: an icon from 16 to 45 puts the text at
  // 56.
  const int left = iconRect.right() + 1 + kRowSpacing;
  // A long date in a narrow list could leave nothing or less; the minimum keeps the width positive
  // for eliding.
  const int width = std::max(10, right - left);
  const QFont firstFont = textFont(session ? TextStyle::bodyMedium : TextStyle::body, base);
  const QFontMetrics first(firstFont);
  const int lines = first.height() + kLineSpacing + caption.height() +
                    (session ? kLineSpacing + caption.height() : 0);
  // Centres the block of lines; when the fonts need more than the row has, it starts at the top
  // instead of above it.
  int y = content.top() + std::max(0, (content.height() - lines) / 2);
  painter->setFont(firstFont);
  painter->setPen(primary);
  // A session's name loses its end, while a recent title and the second line are cut in the middle
  // and keep both ends.
  painter->drawText(
      QRect(left, y, width, first.height()), Qt::AlignLeft | Qt::AlignVCenter,
      first.elidedText(index.data().toString(), session ? Qt::ElideRight : Qt::ElideMiddle, width));
  y += first.height() + kLineSpacing;
  painter->setFont(captionFont);
  painter->setPen(secondary);
  painter->drawText(
      QRect(left, y, width, caption.height()), Qt::AlignLeft | Qt::AlignVCenter,
      caption.elidedText(index.data(SecondLineRole).toString(), Qt::ElideMiddle, width));
  if (session) {
    y += caption.height() + kLineSpacing;
    painter->setPen(tertiary);
    painter->drawText(
        QRect(left, y, width, caption.height()), Qt::AlignLeft | Qt::AlignVCenter,
        caption.elidedText(index.data(ThirdLineRole).toString(), Qt::ElideRight, width));
  }
  painter->restore();
}

// --- View

void HomeListView::scrollContentsBy(int dx, int dy) {
  // The base class scrolls first, so receivers that ask for a row's rectangle get its new place.
  QListView::scrollContentsBy(dx, dy);
  emit rowsMoved();
}

// Runs on layout and resize, and may emit when no row has moved, so receivers must bear repeated
// signals.
void HomeListView::updateGeometries() {
  QListView::updateGeometries();
  emit rowsMoved();
}

HomeListView::HomeListView(QWidget* parent) : QListView(parent) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Row heights differ by kind; with uniform sizes one row's height would be used for all.
  setUniformItemSizes(false);
  // Lays the rows out again on resize, which the notes need because their height depends on the
  // width.
  setResizeMode(QListView::Adjust);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setFrameShape(QFrame::NoFrame);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setMouseTracking(true);
  setAccessibleName(QStringLiteral("会话"));
  // Drops belong to the window.
  setAcceptDrops(false);
  // A scroll area gets its drag events through the viewport, so both must refuse them for a drop
  // to reach the window.
  viewport()->setAcceptDrops(false);
}

void HomeListView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The keypad's Enter arrives with KeypadModifier, so testing for no modifier alone would
      // miss it. Other combinations go to the base class.
      if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        emit primaryAction();
        return;
      }
      break;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
      // Only the bare key deletes; with a modifier the base class gets the event.
      if (event->modifiers() == Qt::NoModifier) {
        emit deleteCommand();
        return;
      }
      break;
    default:
      break;
  }
  QListView::keyPressEvent(event);
}

void HomeListView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  // Excludes headers, notes and the empty area. The signal carries no row, so its receiver has to
  // go by the selection.
  if (event->button() == Qt::LeftButton && index.isValid() &&
      index.flags().testFlag(Qt::ItemIsSelectable)) {
    emit primaryAction();
    return;
  }
  QListView::mouseDoubleClickEvent(event);
}

}  // namespace tarvel::home
