/*
 * Shows a value grid bound to the frame's description and lets the user resize the frame by
 * dragging the bottom or right edge of its group box. The constructor sends the group box's mouse
 * events through eventFilter. InitGrid must run after the form has placed the grid: it records the
 * grid's gaps to the box edges, and resizeEvent keeps those gaps. FillTableWithDefaults rebuilds
 * the rows from the visible units and sets the row count that link mapping uses. The stream
 * carries width and height after the base data, and load clamps them.
 */
#include "viewer/frames/ResizableWithDataTypeFrame.h"

#include <QGroupBox>
#include <QMouseEvent>

#include <algorithm>
#include <exception>

#include "viewer/model/DocStream.h"

namespace tarvo::viewer {

TResizableWithDataTypeFrame::TResizableWithDataTypeFrame(IFrameHost& host, std::uint8_t kind,
                                                         QWidget* parent)
    : TWithDataTypeFrame(host, kind, parent) {
  // Mouse tracking delivers MouseMove without a pressed button, so the cursor can change near an
  // edge before any drag.
  NameGB()->setMouseTracking(true);
  NameGB()->installEventFilter(this);
}

void TResizableWithDataTypeFrame::InitGrid(TComboGrid* grid, std::int32_t rowLinkBase) {
  FGrid = grid;
  FRowLinkBase = rowLinkBase;
  grid->SetDataType(&FDataType);
  grid->SetRowLinkBase(rowLinkBase);
  grid->setFont(QFont());  // not the parent's font
  const QRect box = NameGB()->rect();
  // QRect::right() is left plus width minus 1. For example, a box 300 wide with the grid's right
  // at 279 gives a gap of 300-279-1 = 20. The result is clamped at 0.
  FGridRightGap = std::max(0, box.width() - grid->geometry().right() - 1);
  FGridBottomGap = std::max(0, box.height() - grid->geometry().bottom() - 1);
}

bool TResizableWithDataTypeFrame::AllValid() const {
  return std::all_of(FValid.begin(), FValid.end(), [](bool v) { return v; });
}

std::int32_t TResizableWithDataTypeFrame::UnitOfRow(std::int32_t row) const {
  // Row 0 is the header, so visible rows are 1-based. The call gets the 0-based visible index.
  if (row < 1 || row > FVisibleRows) return -1;
  return FDataType.UnitOfRow(row - 1);
}

std::int32_t TResizableWithDataTypeFrame::RowOfLink(std::int32_t index) const {
  // For example, with base 2, link 2 gives row 1, while link 1 falls outside and gives 0.
  const std::int32_t row = index - FRowLinkBase + 1;
  return (row >= 1 && row <= FVisibleRows) ? row : 0;
}

void TResizableWithDataTypeFrame::FillTableWithDefaults() {
  // The header and one blank row remain even when the description is empty.
  FGrid->SetRowCount(2);
  for (int col = 0; col < 3; ++col) FGrid->SetCell(col, 1, "");
  FVisibleRows = 0;
  FEnumUnits = 0;
  FValid.clear();
  if (FDataType.Empty) return;
  const std::int32_t units = FDataType.UnitCount();
  FValid.assign(static_cast<std::size_t>(units), true);
  // Cleared while the rows are being filled and set only once all of them are in.
  FTableReady = false;
  // Enumeration indices are kept per unit, not per visible row, with -1 meaning none selected.
  // Hidden units keep -1.
  FGrid->EnumIndices().assign(static_cast<std::size_t>(units), -1);
  for (std::int32_t u = 0; u < units; ++u) {
    const TDataUnit& unit = FDataType.DataUnits[static_cast<std::size_t>(u)];
    // A hidden unit gets no row but keeps its valid flag and enumeration slot, so unit index u and
    // the visible row can differ.
    if (unit.Hidden) continue;
    ++FVisibleRows;
    const Variant raw = ElementOf(FDataType.DefaultValues, unit.ItemIndex);
    // Units of format type 4 are counted in FEnumUnits and have their default selected as an
    // index.
    if (unit.FrmtType == 4) {
      ++FEnumUnits;
      try {
        FGrid->SetEnumIndex(u, FDataType.GetEngValue(raw, u).ToInt32());
      } catch (const std::exception&) {
        // A default that is no index selects nothing.
      }
    }
    // The row count grows first so that row FVisibleRows exists before its cells are set.
    FGrid->SetRowCount(FVisibleRows + 1);
    FGrid->SetCell(0, FVisibleRows, unit.Name);
    FGrid->SetCell(1, FVisibleRows, FDataType.FormatValue(raw, u));
    FGrid->SetCell(2, FVisibleRows, unit.Units);
  }
  FTableReady = true;
}

void TResizableWithDataTypeFrame::SaveToStream(TDocStream& stream) const {
  TWithDataTypeFrame::SaveToStream(stream);
  stream.WriteInteger(width());
  stream.WriteInteger(height());
}

void TResizableWithDataTypeFrame::LoadFromStream(TDocStream& stream) {
  TWithDataTypeFrame::LoadFromStream(stream);
  const std::int32_t w = stream.ReadInteger();
  const std::int32_t h = stream.ReadInteger();
  // A stored 10x10000 becomes 40x8192.
  resize(std::clamp(w, kMinWidth, kMaxSide), std::clamp(h, kMinHeight, kMaxSide));
}

void TResizableWithDataTypeFrame::resizeEvent(QResizeEvent* event) {
  TWithDataTypeFrame::resizeEvent(event);
  if (!FGrid) return;
  const QRect g = FGrid->geometry();
  // The grid keeps its recorded right and bottom gaps, and a frame smaller than the grid's origin
  // gives size 0 rather than a negative one.
  FGrid->resize(std::max(0, width() - FGridRightGap - g.left()),
                std::max(0, height() - FGridBottomGap - g.top()));
}

Qt::CursorShape TResizableWithDataTypeFrame::EdgeCursor(const QPoint& at) const {
  // With kEdge 4, a box 200 high treats y from 196 upward as the bottom edge.
  const bool bottom = at.y() >= NameGB()->height() - kEdge;
  const bool right = at.x() >= NameGB()->width() - kEdge;
  if (bottom && right) return Qt::SizeFDiagCursor;
  if (bottom) return Qt::SplitVCursor;
  if (right) return Qt::SizeHorCursor;
  return Qt::ArrowCursor;
}

bool TResizableWithDataTypeFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched != NameGB()) return TWithDataTypeFrame::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (FResizingHeight || FResizingWidth) {
        const QPoint g = e->globalPosition().toPoint();
        // The new size is the pointer's global position plus the offset taken at the press, so the
        // edge keeps its distance from the pointer. The host then rearranges the frames.
        const int w = FResizingWidth ? g.x() + FResizeOffset.x() : width();
        const int h = FResizingHeight ? g.y() + FResizeOffset.y() : height();
        resize(std::clamp(w, kMinWidth, kMaxSide), std::clamp(h, kMinHeight, kMaxSide));
        Host.ArrangeFrames();
        return true;
      }
      NameGB()->setCursor(EdgeCursor(e->position().toPoint()));
      return false;
    }
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) return false;
      const Qt::CursorShape c = EdgeCursor(e->position().toPoint());
      FResizingHeight = c == Qt::SplitVCursor || c == Qt::SizeFDiagCursor;
      FResizingWidth = c == Qt::SizeHorCursor || c == Qt::SizeFDiagCursor;
      const QPoint g = e->globalPosition().toPoint();
      // For example, width 300 with the pointer at global x 1000 gives an offset of -700, so
      // moving to 1050 makes the width 350.
      FResizeOffset = QPoint(width() - g.x(), height() - g.y());
      // The press is consumed only when it starts a resize; otherwise the group box handles it.
      return FResizingHeight || FResizingWidth;
    }
    case QEvent::MouseButtonRelease: {
      const bool was = FResizingHeight || FResizingWidth;
      FResizingHeight = FResizingWidth = false;
      // The release is consumed only when it ends a drag.
      return was;
    }
    default:
      return false;
  }
}

}  // namespace tarvo::viewer
