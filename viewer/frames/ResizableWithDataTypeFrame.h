#pragma once
// TResizableWithDataTypeFrame: a frame with a value table of its description's visible units,
// which the user resizes by dragging the bottom or right edge of its group box. Its size
// follows the description in the frame stream.

#include <QPoint>

#include <cstdint>
#include <vector>

#include "viewer/frames/ComboGrid.h"
#include "viewer/frames/WithDataTypeFrame.h"

namespace tarvo::viewer {

class TResizableWithDataTypeFrame : public TWithDataTypeFrame {
  Q_OBJECT

 public:
  // The sizes a stored frame may take; anything outside is brought inside.
  static constexpr int kMinWidth = 40;
  static constexpr int kMinHeight = 30;
  static constexpr int kMaxSide = 8192;
  // Within this many pixels of the bottom or right edge a drag resizes.
  static constexpr int kEdge = 4;

  TResizableWithDataTypeFrame(IFrameHost& host, std::uint8_t kind, QWidget* parent = nullptr);

  TComboGrid* Grid() const { return FGrid; }
  std::int32_t VisibleRows() const { return FVisibleRows; }
  std::int32_t EnumUnits() const { return FEnumUnits; }
  std::int32_t RowLinkBase() const { return FRowLinkBase; }
  const std::vector<bool>& Valid() const { return FValid; }
  bool AllValid() const;
  std::int32_t GetLinkCount() const override { return FRowLinkBase + FVisibleRows; }

  void SaveToStream(TDocStream& stream) const override;
  void LoadFromStream(TDocStream& stream) override;

 protected:
  // Takes the grid of the frame's form: three columns under "Имя", "Значение", "Разм.", bound
  // to the description, anchored to the group box's right and bottom edges.
  void InitGrid(TComboGrid* grid, std::int32_t rowLinkBase);
  // The unit of visible row r (1-based), or -1.
  std::int32_t UnitOfRow(std::int32_t row) const;
  // The table link of row r.
  std::int32_t RowLink(std::int32_t row) const { return FRowLinkBase + row - 1; }
  // The visible row of link index, or 0 when it is not a cell link.
  std::int32_t RowOfLink(std::int32_t index) const;
  // The header row and one empty row, then for a description with units one row per visible
  // unit with its name, formatted default and units; each unit valid, enumeration indices from
  // the defaults.
  void FillTableWithDefaults();

  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

  TComboGrid* FGrid = nullptr;
  std::int32_t FVisibleRows = 0;
  std::int32_t FEnumUnits = 0;
  std::int32_t FRowLinkBase = 0;
  std::vector<bool> FValid;

 private:
  Qt::CursorShape EdgeCursor(const QPoint& at) const;

  bool FResizingHeight = false;
  bool FResizingWidth = false;
  QPoint FResizeOffset;
  // The grid keeps these distances to the group box's right and bottom edges.
  int FGridRightGap = 0;
  int FGridBottomGap = 0;
};

}  // namespace tarvo::viewer
