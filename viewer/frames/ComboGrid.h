#pragma once
// TComboGrid: the value table of a frame: three columns under a header row, a plain editor in
// each cell and a pick list of value names in the value cell of an enumeration unit. Every
// change of an editor's text is reported at once (EditTextChanged), as the frame processes
// each keystroke.

#include <QTableWidget>

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo {
class TDataType;
}

namespace tarvo::viewer {

class TComboGrid : public QTableWidget {
  Q_OBJECT

 public:
  explicit TComboGrid(QWidget* parent = nullptr);

  // The description whose units the rows show (not owned; may be none).
  const TDataType* DataType() const { return FDataType; }
  void SetDataType(const TDataType* dataType) { FDataType = dataType; }
  // The link index of table row 1 (0 outside a frame).
  std::int32_t RowLinkBase() const { return FRowLinkBase; }
  void SetRowLinkBase(std::int32_t base) { FRowLinkBase = base; }

  // Rows as the frames count them: row 0 is the header, rows 1 ... RowCount()-1 the units.
  std::int32_t RowCount() const { return rowCount() + 1; }
  void SetRowCount(std::int32_t rows);
  std::string Cell(std::int32_t col, std::int32_t row) const;
  void SetCell(std::int32_t col, std::int32_t row, const std::string& text);

  // The selected enumeration index of each unit (-1: none).
  std::vector<std::int32_t>& EnumIndices() { return FEnumIndices; }
  const std::vector<std::int32_t>& EnumIndices() const { return FEnumIndices; }
  std::int32_t EnumIndex(std::int32_t unit) const;
  void SetEnumIndex(std::int32_t unit, std::int32_t index);

  // Whether the cell at (col, row) edits with a pick list: column 1 of an enumeration unit's
  // row. Records that row's unit as the one being edited.
  bool HasPickList(std::int32_t col, std::int32_t row);
  std::int32_t EditUnit() const { return FEditUnit; }
  // The value names of the unit at a row, or none.
  const std::vector<std::string>* PickListOf(std::int32_t row) const;

  // Editing on or off; off closes an open editor without keeping its text.
  void SetEditing(bool on);
  bool Editing() const { return FEditing; }

 signals:
  // The text of the editor at (col, row) changed by the user; row in the frames' numbering.
  void EditTextChanged(int col, int row, const QString& text);

 private:
  friend class TComboGridDelegate;
  // The unit of a row in the frames' numbering, or -1.
  std::int32_t UnitOfRow(std::int32_t row) const;

  const TDataType* FDataType = nullptr;
  std::int32_t FRowLinkBase = 0;
  std::int32_t FEditUnit = -1;
  std::vector<std::int32_t> FEnumIndices;
  bool FEditing = true;
};

}  // namespace tarvo::viewer
