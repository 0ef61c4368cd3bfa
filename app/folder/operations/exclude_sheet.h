// The exclude sheet: for each selected item a choice of exclusion patterns
// (this name anywhere, this extension, only this item), ticked by default.
#pragma once

#include <string>
#include <vector>

#include "app/folder/operations/operation_sheet.h"

class QCheckBox;
class QComboBox;

namespace tarvel::folder::ops {

// The text with the glob's special characters escaped by a backslash.
std::string globEscape(const std::string& text);

class ExcludeSheet final : public OperationSheet {
  Q_OBJECT

 public:
  struct Candidate {
    std::string pattern;
    std::string explanation;
    friend bool operator==(const Candidate&, const Candidate&) = default;
  };
  static constexpr int kMaxRows = 12;

  explicit ExcludeSheet(const std::vector<api::FolderNode>& nodes, QWidget* parent = nullptr);

  // The patterns offered for an item; none for a name holding a line break,
  // which the line-based pattern list would split into other patterns.
  static std::vector<Candidate> candidates(const api::FolderNode& node);
  // The chosen patterns of the ticked rows, in row order, each once.
  std::vector<std::string> selectedPatterns() const;

  struct Row {
    QCheckBox* check;
    QComboBox* popup;
  };
  const std::vector<Row>& rows() const { return rows_; }

 private:
  // Each pattern list is usable while its box is ticked; confirming needs
  // at least one pattern.
  void updateEnabling();

  std::vector<Row> rows_;
};

}  // namespace tarvel::folder::ops
