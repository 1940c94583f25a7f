/*
 * Implements a three-column table whose row numbering counts the header as row 0, so data row r is
 * table row r-1; Cell and SetCell translate between the two. A delegate makes each cell's editor:
 * value cells of an enumeration unit (format type 4) get a five-line pick list, and all other
 * cells get a line edit. Both editors write into the grid and emit EditTextChanged at once, so
 * setModelData does nothing. HasPickList records the unit under edit, which createEditor then
 * reads back through EditUnit, so the two must run in that order.
 */
#include "viewer/frames/ComboGrid.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QStyledItemDelegate>

#include "viewer/model/DataType.h"

namespace tarvo::viewer {

// The in-place editors: a line edit that reports every keystroke, or the pick list of an
// enumeration cell, which shows five names at a time.
class TComboGridDelegate : public QStyledItemDelegate {
 public:
  explicit TComboGridDelegate(TComboGrid* grid) : QStyledItemDelegate(grid), FGrid(grid) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                        const QModelIndex& index) const override {
    const int col = index.column();
    // Converts to the grid's numbering, where the header is row 0.
    const int row = index.row() + 1;
    TComboGrid* grid = FGrid;
    // This call must come before EditUnit: it stores the unit being edited.
    if (grid->HasPickList(col, row)) {
      auto* list = new QComboBox(parent);
      list->setObjectName("PickList");
      list->setMaxVisibleItems(5);
      if (const auto* names = grid->PickListOf(row))
        for (const std::string& n : *names) list->addItem(QString::fromStdString(n));
      const std::int32_t unit = grid->EditUnit();
      // An out-of-range unit gives -1, which leaves the list with no selection.
      list->setCurrentIndex(grid->EnumIndex(unit));
      // The unit and row are captured by value, so later edits of other cells do not redirect this
      // list.
      QObject::connect(list, &QComboBox::activated, grid, [grid, list, unit, row](int chosen) {
        if (chosen < 0) return;
        grid->SetEnumIndex(unit, chosen);
        const QString name = list->itemText(chosen);
        // Enumeration choices always go to the value column, column 1.
        grid->SetCell(1, row, name.toStdString());
        emit grid->EditTextChanged(1, row, name);
      });
      return list;
    }
    auto* edit = new QLineEdit(parent);
    edit->setObjectName("InplaceEdit");
    edit->setFrame(false);
    QObject::connect(edit, &QLineEdit::textEdited, grid, [grid, col, row](const QString& text) {
      grid->SetCell(col, row, text.toStdString());
      emit grid->EditTextChanged(col, row, text);
    });
    return edit;
  }

  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    // The cell follows the editor on every keystroke; putting the same text back would move
    // the cursor to the end under the user's hands.
    if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
      const QString text = index.data(Qt::EditRole).toString();
      // The same check in SetCell prevents a loop from the model back into the editor.
      if (edit->text() != text) edit->setText(text);
    }
  }

  // Both editors have stored their text already.
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}

 private:
  TComboGrid* FGrid;
};

// Two rows as the frames count them: the header and one empty row.
TComboGrid::TComboGrid(QWidget* parent) : QTableWidget(1, 3, parent) {
  setObjectName("Grid");
  setItemDelegate(new TComboGridDelegate(this));
  setHorizontalHeaderLabels({"Имя", "Значение", "Разм."});
  verticalHeader()->hide();
  // A minimum section size of 1 lets rows shrink to the 16-pixel default.
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setDefaultSectionSize(16);
  horizontalHeader()->setMinimumSectionSize(0);
  horizontalHeader()->setDefaultSectionSize(64);
  setColumnWidth(2, 40);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
  setTabKeyNavigation(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
}

void TComboGrid::SetRowCount(std::int32_t rows) {
  // SetRowCount(5) gives 4 table rows; 0, 1 or 2 each give 1, so at least one data row always
  // exists.
  setRowCount(std::max(rows, 2) - 1);
}

std::string TComboGrid::Cell(std::int32_t col, std::int32_t row) const {
  // Row 0 reads the header label, or an empty string if there is none.
  if (row == 0) {
    const QTableWidgetItem* h = horizontalHeaderItem(col);
    return h ? h->text().toStdString() : std::string();
  }
  const QTableWidgetItem* it = item(row - 1, col);
  return it ? it->text().toStdString() : std::string();
}

void TComboGrid::SetCell(std::int32_t col, std::int32_t row, const std::string& text) {
  // Writes outside the data rows, including the header row 0, are ignored.
  if (row < 1 || row > rowCount() || col < 0 || col >= columnCount()) return;
  const QString t = QString::fromStdString(text);
  if (QTableWidgetItem* it = item(row - 1, col)) {
    // Unchanged text is left alone, so the cell's itemChanged fires only on a real change.
    if (it->text() != t) it->setText(t);
    return;
  }
  setItem(row - 1, col, new QTableWidgetItem(t));
}

std::int32_t TComboGrid::EnumIndex(std::int32_t unit) const {
  if (unit < 0 || unit >= static_cast<std::int32_t>(FEnumIndices.size())) return -1;
  return FEnumIndices[static_cast<std::size_t>(unit)];
}

void TComboGrid::SetEnumIndex(std::int32_t unit, std::int32_t index) {
  if (unit < 0 || unit >= static_cast<std::int32_t>(FEnumIndices.size())) return;
  FEnumIndices[static_cast<std::size_t>(unit)] = index;
}

std::int32_t TComboGrid::UnitOfRow(std::int32_t row) const {
  // Returns -1 when there is no type, the type is empty or has no units, or the row is the header.
  if (!FDataType || FDataType->Empty || FDataType->UnitCount() == 0 || row < 1) return -1;
  return FDataType->UnitOfRow(row - 1);
}

bool TComboGrid::HasPickList(std::int32_t col, std::int32_t row) {
  const std::int32_t unit = UnitOfRow(row);
  FEditUnit = unit;
  // Only the value column of an enumeration unit (format type 4) gets a pick list.
  return col == 1 && unit >= 0 &&
         FDataType->DataUnits[static_cast<std::size_t>(unit)].FrmtType == 4;
}

const std::vector<std::string>* TComboGrid::PickListOf(std::int32_t row) const {
  const std::int32_t unit = UnitOfRow(row);
  if (unit < 0) return nullptr;
  return &FDataType->DataUnits[static_cast<std::size_t>(unit)].EnumNames;
}

void TComboGrid::SetEditing(bool on) {
  FEditing = on;
  if (on) {
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    return;
  }
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Closing the open editor with NoHint commits nothing further, since both editors have already
  // stored their text.
  if (QWidget* editor = indexWidget(currentIndex()))
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

}  // namespace tarvo::viewer
