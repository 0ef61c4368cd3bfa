/*
 * Turns the choices made in a popup form into a table model's format and options, and starts a new
 * comparison only when they differ from what the model has. Widget signals call the editor's
 * setters, which store the value and restart one single-shot timer; that timer, or the popup being
 * hidden, runs apply(). Results travel back through refresh(), which reads key names and the
 * detected delimiter from the model and then has the form relabel itself through onRefreshed.
 * Combo box indexes are cast straight to enum values, so the order of the items is part of the
 * contract.
 */
#include "app/table/table_options_popover.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tarvel::table {

namespace {

// Null stands for automatic, so callers must test the result before using it as a string; the
// constructor passes only the four real delimiters.
const char* delimiterOf(TableOptionsEditor::Delimiter d) {
  switch (d) {
    case TableOptionsEditor::Delimiter::comma:
      return ",";
    case TableOptionsEditor::Delimiter::tab:
      return "\t";
    case TableOptionsEditor::Delimiter::semicolon:
      return ";";
    case TableOptionsEditor::Delimiter::pipe:
      return "|";
    default:
      return nullptr;
  }
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

}  // namespace

QString delimiterDescription(const std::string& delimiter) {
  if (delimiter == ",") return QStringLiteral("逗号分隔");
  if (delimiter == "\t") return QStringLiteral("制表符分隔");
  if (delimiter == ";") return QStringLiteral("分号分隔");
  if (delimiter == "|") return QStringLiteral("竖线分隔");
  return QStringLiteral("“") + QString::fromStdString(delimiter) + QStringLiteral("”分隔");
}

std::string toleranceText(double value) {
  // Below 9.0e15 a double holds whole numbers exactly and the cast fits a long long, so 2.0
  // becomes "2". Infinity and NaN must not reach the cast.
  if (std::isfinite(value) && value == std::trunc(value) && std::abs(value) < 9.0e15) {
    return std::to_string(static_cast<long long>(value));
  }
  // The shortest form that reads back the same, "%g"-style exponents.
  for (int precision = 1; precision <= 17; ++precision) {
    // 0.25 gives "0.2" at precision 1, which reads back differently, then "0.25" at precision 2,
    // which is returned.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
    if (std::strtod(buffer, nullptr) == value) return buffer;
  }
  // NaN ends up here, since it never equals itself and so fails each round of the loop.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

TableOptionsEditor::TableOptionsEditor(std::shared_ptr<TableCompareModel> model)
    : model_(std::move(model)) {
  const api::TableFormat& format = model_->format;
  if (format.delimiter) {
    for (Delimiter d : {Delimiter::comma, Delimiter::tab, Delimiter::semicolon, Delimiter::pipe}) {
      if (*format.delimiter == delimiterOf(d)) delimiter_ = d;
    }
  }
  // An unset hasHeader means automatic; apply() maps it back the same way.
  header_ = !format.hasHeader ? Header::automatic : *format.hasHeader ? Header::yes : Header::no;
  ignoreCase_ = model_->options.rules.ignoreCase;
  whitespace_ = model_->options.rules.whitespace;
  numeric_ = model_->options.numericTolerance.has_value();
  // The qualifier is needed because the member toleranceText() hides the free function of that
  // name.
  toleranceText_ = numeric_ ? table::toleranceText(*model_->options.numericTolerance) : "0";
  debounce_.setSingleShot(true);
  debounce_.setInterval(kDebounceMs);
  // The timer is a member, so this connection, which captures the editor, ends with it.
  QObject::connect(&debounce_, &QTimer::timeout, [this] { apply(); });
  refresh();
}

void TableOptionsEditor::setDelimiter(Delimiter value) {
  delimiter_ = value;
  schedule();
}
void TableOptionsEditor::setHeader(Header value) {
  header_ = value;
  schedule();
}
void TableOptionsEditor::setIgnoreCase(bool value) {
  ignoreCase_ = value;
  schedule();
}
void TableOptionsEditor::setWhitespace(api::Whitespace value) {
  whitespace_ = value;
  schedule();
}
void TableOptionsEditor::setNumeric(bool value) {
  numeric_ = value;
  schedule();
}
void TableOptionsEditor::setToleranceText(std::string value) {
  toleranceText_ = std::move(value);
  schedule();
}

// Starting a running timer restarts it, so a burst of changes is applied once: edits at 0, 100 and
// 200 ms lead to one apply at about 500 ms.
void TableOptionsEditor::schedule() { debounce_.start(); }

void TableOptionsEditor::refresh() {
  keyNames_.clear();
  for (const std::int64_t key : model_->columns().keys()) {
    // Names are looked up on the left side only, and a key without one there is left out.
    if (auto name = model_->columnName(key, api::Side::left)) keyNames_.push_back(std::move(*name));
  }
  detected_ = delimiterDescription(model_->summary().left.delimiter);
  // Still empty during construction, hence the test.
  if (onRefreshed) onRefreshed();
}

// Gives nullopt when numeric comparison is off, 0 for blank text and otherwise the parsed number.
// " 0,5 " is trimmed to "0,5", becomes "0.5" and yields 0.5.
std::optional<double> TableOptionsEditor::effectiveTolerance() const {
  if (!numeric_) return std::nullopt;
  std::string text = toleranceText_;
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return 0.0;
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  // from_chars accepts only a point as the decimal separator, whatever the locale. A comma is
  // therefore never a thousands separator: "1,000" reads as 1.
  std::replace(text.begin(), text.end(), ',', '.');
  // A C-locale number may carry a leading "+", which from_chars refuses.
  const char* start = text.data();
  const char* const stop = text.data() + text.size();
  const bool plus = start != stop && *start == '+';
  if (plus) ++start;
  // One sign only: "+-0" is not a number.
  const bool twoSigns = plus && start != stop && *start == '-';
  double value = 0;
  const auto [end, error] = std::from_chars(start, stop, value);
  // The whole text must be consumed: "1e" stops before the "e" and is refused. The finite test
  // refuses "inf" and "nan", which from_chars does parse.
  if (!twoSigns && error == std::errc() && end == stop && std::isfinite(value) && value >= 0) {
    return value;
  }
  // Text that is no valid tolerance keeps the model's current one, so a half-typed number does not
  // change the comparison; without a current one it is 0.
  return model_->options.numericTolerance.value_or(0.0);
}

QString TableOptionsEditor::keySummary() const {
  if (keyNames_.empty()) return QStringLiteral("没有键列：按顺序对齐各行。");
  QStringList names;
  for (const std::string& name : keyNames_) names << QString::fromStdString(name);
  return QStringLiteral("按键列对齐：") + names.join(QStringLiteral("、")) +
         QStringLiteral("（两侧各按键排序）。");
}

void TableOptionsEditor::apply() {
  debounce_.stop();
  // Built from empty, so a choice of automatic leaves its field unset instead of keeping the
  // model's earlier value.
  api::TableFormat format;
  if (const char* d = delimiterOf(delimiter_)) format.delimiter = d;
  if (header_ != Header::automatic) format.hasHeader = header_ == Header::yes;
  // Copied from the model so that options this form does not edit survive.
  api::TableOptions options = model_->options;
  options.rules.ignoreCase = ignoreCase_;
  options.rules.whitespace = whitespace_;
  // Must run before the model's options are replaced, because invalid text falls back on the
  // tolerance stored there.
  options.numericTolerance = effectiveTolerance();
  if (format == model_->format && options == model_->options) return;
  model_->format = std::move(format);
  model_->options = std::move(options);
  model_->compare();
}

TableOptionsPopover::TableOptionsPopover(std::shared_ptr<TableCompareModel> model, QWidget* parent)
    : QFrame(parent, Qt::Popup), editor_(std::make_unique<TableOptionsEditor>(std::move(model))) {
  setFrameShape(QFrame::StyledPanel);
  setFixedWidth(380);
  setWindowTitle(QStringLiteral("表格选项"));
  setAccessibleName(QStringLiteral("表格选项"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  auto* title = new QLabel(QStringLiteral("表格选项"), this);
  QFont headline = title->font();
  headline.setBold(true);
  title->setFont(headline);
  column->addWidget(title);

  auto* form = new QFormLayout();
  delimiter_ = new QComboBox(this);
  // Same order as Delimiter, from automatic at 0 to pipe at 4. The first item stays blank until
  // refresh() writes the detected delimiter into it.
  delimiter_->addItems({QString(), QStringLiteral("逗号"), QStringLiteral("制表符"),
                        QStringLiteral("分号"), QStringLiteral("竖线")});
  delimiter_->setAccessibleName(QStringLiteral("分隔符"));
  form->addRow(QStringLiteral("分隔符"), delimiter_);
  header_ = new QComboBox(this);
  header_->addItems({QStringLiteral("自动识别"), QStringLiteral("是"), QStringLiteral("否")});
  header_->setAccessibleName(QStringLiteral("首行是表头"));
  form->addRow(QStringLiteral("首行是表头"), header_);
  column->addLayout(form);
  column->addWidget(divider(this));

  ignoreCase_ = new QCheckBox(QStringLiteral("忽略大小写"), this);
  ignoreCase_->setAccessibleName(ignoreCase_->text());
  column->addWidget(ignoreCase_);
  auto* spaceForm = new QFormLayout();
  whitespace_ = new QComboBox(this);
  // The index is cast to api::Whitespace, so these items must follow the order of its values.
  whitespace_->addItems({QStringLiteral("精确比较"), QStringLiteral("忽略行首空白"),
                         QStringLiteral("忽略行尾空白"), QStringLiteral("忽略首尾空白"),
                         QStringLiteral("忽略所有空白"), QStringLiteral("忽略空白数量变化")});
  whitespace_->setAccessibleName(QStringLiteral("空白"));
  spaceForm->addRow(QStringLiteral("空白"), whitespace_);
  column->addLayout(spaceForm);

  auto* numericRow = new QWidget(this);
  auto* numericLayout = new QHBoxLayout(numericRow);
  numericLayout->setContentsMargins(0, 0, 0, 0);
  numeric_ = new QCheckBox(QStringLiteral("按数值比较，容差"), numericRow);
  numeric_->setAccessibleName(numeric_->text());
  tolerance_ = new QLineEdit(numericRow);
  tolerance_->setFixedWidth(70);
  tolerance_->setAccessibleName(QStringLiteral("容差"));
  numericLayout->addWidget(numeric_);
  numericLayout->addWidget(tolerance_);
  numericLayout->addStretch();
  // Set on the row so that it serves both the check box and the field.
  numericRow->setToolTip(
      QStringLiteral("两边都是数字时按数值比较（1.0 与 1 相等），差不超过容差算不重要差异"));
  column->addWidget(numericRow);
  column->addWidget(divider(this));
  keySummary_ = new QLabel(this);
  keySummary_->setWordWrap(true);
  column->addWidget(keySummary_);
  auto* hint = new QLabel(QStringLiteral("在列标题上右键可以设为键列，或忽略这一列。"), this);
  hint->setWordWrap(true);
  hint->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(hint);

  TableOptionsEditor& e = *editor_;
  // The controls are filled before their signals are connected; otherwise opening the form would
  // call the setters and schedule an apply.
  delimiter_->setCurrentIndex(static_cast<int>(e.delimiter()));
  header_->setCurrentIndex(static_cast<int>(e.header()));
  ignoreCase_->setChecked(e.ignoreCase());
  whitespace_->setCurrentIndex(static_cast<int>(e.whitespace()));
  numeric_->setChecked(e.numeric());
  tolerance_->setText(QString::fromStdString(e.toleranceText()));
  tolerance_->setEnabled(e.numeric());
  refresh();
  e.onRefreshed = [this] { refresh(); };

  // Each control acts on its state, however it changed (a click, keys, a
  // screen reader's action).
  connect(delimiter_, &QComboBox::currentIndexChanged, this, [this](int i) {
    // Qt reports -1 when nothing is selected, which is no enum value.
    if (i >= 0) editor_->setDelimiter(static_cast<TableOptionsEditor::Delimiter>(i));
  });
  connect(header_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (i >= 0) editor_->setHeader(static_cast<TableOptionsEditor::Header>(i));
  });
  connect(ignoreCase_, &QCheckBox::toggled, this, [this](bool on) { editor_->setIgnoreCase(on); });
  connect(whitespace_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (i >= 0) editor_->setWhitespace(static_cast<api::Whitespace>(i));
  });
  connect(numeric_, &QCheckBox::toggled, this, [this](bool on) {
    // Unticking only disables the field: its text is kept and counts again once the box is ticked.
    tolerance_->setEnabled(on);
    editor_->setNumeric(on);
  });
  connect(tolerance_, &QLineEdit::textChanged, this,
          [this](const QString& text) { editor_->setToleranceText(text.toStdString()); });
}

TableOptionsPopover::~TableOptionsPopover() = default;

void TableOptionsPopover::refresh() {
  // Changing an item's text leaves the current index alone, so relabelling does not schedule an
  // apply.
  delimiter_->setItemText(0, QStringLiteral("自动（") + editor_->detected() + QStringLiteral("）"));
  keySummary_->setText(editor_->keySummary());
}

void TableOptionsPopover::popUp(QPoint globalTopRight) {
  // The key summary may wrap to a different number of lines since the last showing, so the size is
  // settled before placing.
  adjustSize();
  // The point becomes the popup's top right corner: with a width of 380, x = 1000 puts the left
  // edge at 620.
  move(globalTopRight - QPoint(width(), 0));
  show();
}

void TableOptionsPopover::popUpUnder(QRect globalItem) {
  adjustSize();
  // QRect::bottom() is the last row inside the item, so one more is the first row beneath it: an
  // item at y = 10 with height 20 puts the popup at 30.
  move(QPoint(globalItem.center().x() - width() / 2, globalItem.bottom() + 1));
  show();
}

void TableOptionsPopover::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  // Applies a change still waiting for the timer. With nothing changed, apply() returns without
  // comparing.
  editor_->apply();
}

}  // namespace tarvel::table
