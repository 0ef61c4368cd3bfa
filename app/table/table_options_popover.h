// The table options popup of a table window: delimiter, header, case and
// whitespace rules and the numeric tolerance, applied to the model 0.3 s
// after the last change or at once when the popup closes. Key and ignored
// columns are only listed here; the grid's column menu sets them.
//
// `TableOptionsEditor` holds the editing state and turns it into the
// model's format and options (no widgets); `TableOptionsPopover` is the form
// bound to it. Main thread only.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/table/table_compare_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace tarvel::table {

// "逗号分隔", "制表符分隔", … or "“x”分隔".
QString delimiterDescription(const std::string& delimiter);

// A stored tolerance as text: whole numbers without a fraction, others in
// their shortest form that reads back the same (1e-05 for 0.00001).
std::string toleranceText(double value);

class TableOptionsEditor {
 public:
  enum class Delimiter { automatic, comma, tab, semicolon, pipe };
  enum class Header { automatic, yes, no };

  explicit TableOptionsEditor(std::shared_ptr<TableCompareModel> model);
  TableOptionsEditor(const TableOptionsEditor&) = delete;
  TableOptionsEditor& operator=(const TableOptionsEditor&) = delete;

  // Each setter stores its value and schedules an apply.
  void setDelimiter(Delimiter value);
  void setHeader(Header value);
  void setIgnoreCase(bool value);
  void setWhitespace(api::Whitespace value);
  void setNumeric(bool value);
  void setToleranceText(std::string value);

  Delimiter delimiter() const noexcept { return delimiter_; }
  Header header() const noexcept { return header_; }
  bool ignoreCase() const noexcept { return ignoreCase_; }
  api::Whitespace whitespace() const noexcept { return whitespace_; }
  bool numeric() const noexcept { return numeric_; }
  const std::string& toleranceText() const noexcept { return toleranceText_; }
  const std::vector<std::string>& keyNames() const noexcept { return keyNames_; }
  const QString& detected() const noexcept { return detected_; }
  bool isPending() const { return debounce_.isActive(); }

  // Key names and the detected delimiter from the model's latest result.
  void refresh();
  // Cancels the pending apply and applies now; compares again only when
  // the format or options differ from the model's.
  void apply();
  std::optional<double> effectiveTolerance() const;
  QString keySummary() const;

  std::function<void()> onRefreshed;

  static constexpr int kDebounceMs = 300;

 private:
  void schedule();

  std::shared_ptr<TableCompareModel> model_;
  Delimiter delimiter_ = Delimiter::automatic;
  Header header_ = Header::automatic;
  bool ignoreCase_ = false;
  api::Whitespace whitespace_ = api::Whitespace::exact;
  bool numeric_ = false;
  std::string toleranceText_ = "0";
  std::vector<std::string> keyNames_;
  QString detected_;
  QTimer debounce_;
};

class TableOptionsPopover final : public QFrame {
 public:
  TableOptionsPopover(std::shared_ptr<TableCompareModel> model, QWidget* parent);
  ~TableOptionsPopover() override;

  TableOptionsEditor& editor() noexcept { return *editor_; }
  // Shows the popup below a point of the screen.
  void popUp(QPoint globalTopRight);
  // Shows the popup under a toolbar item, centred on it.
  void popUpUnder(QRect globalItem);
  void refresh();

  QComboBox* delimiterPicker() const noexcept { return delimiter_; }
  QComboBox* headerPicker() const noexcept { return header_; }
  QCheckBox* ignoreCaseBox() const noexcept { return ignoreCase_; }
  QComboBox* whitespacePicker() const noexcept { return whitespace_; }
  QCheckBox* numericBox() const noexcept { return numeric_; }
  QLineEdit* toleranceField() const noexcept { return tolerance_; }
  QLabel* keySummaryLabel() const noexcept { return keySummary_; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  std::unique_ptr<TableOptionsEditor> editor_;
  QComboBox* delimiter_;
  QComboBox* header_;
  QCheckBox* ignoreCase_;
  QComboBox* whitespace_;
  QCheckBox* numeric_;
  QLineEdit* tolerance_;
  QLabel* keySummary_;
};

}  // namespace tarvel::table
