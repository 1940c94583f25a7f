/*
 * Tests TLVServerFrame through its QTreeWidget. The cases cover column captions and widths per
 * frame type, log time stamps shown whole, how Process turns a row array into cell texts, tooltips
 * and an image index, the inputs it ignores, and the row limit with the newest row selected. Each
 * case builds a fresh frame, calls Init before Process, and reads the widget back through
 * ListView.
 */
#include "server/core/app/gui/LVServerFrame.h"

#include <gtest/gtest.h>
#include <QHeaderView>

#include <string>
#include <utility>
#include <vector>

namespace tarvo {
namespace {

// The width a column's cells need to show whole (the tree view keeps this to itself).
int ContentWidth(QTreeWidget* list, int column) {
  // Called through QAbstractItemView, where the method is public; the virtual call still reaches
  // the tree view's own version.
  return static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column);
}

struct ColumnsCase {
  TServerFrameType type;
  std::vector<std::pair<std::string, int>> columns;  // caption, least width
};

// Reads one header text for each column the view has at the moment of the call.
std::vector<std::string> Captions(const TLVServerFrame& frame) {
  std::vector<std::string> out;
  QTreeWidget* list = frame.ListView();
  for (int i = 0; i < list->columnCount(); ++i)
    out.push_back(list->headerItem()->text(i).toStdString());
  return out;
}

TEST(LVServerFrameTest, ColumnsAndWidthsPerType) {
  // ftDiag falls to the default of ColumnsOf and gets no columns, so it expects none and the width
  // checks do not run.
  const std::vector<ColumnsCase> cases = {
      {ftObjList, {{"Название", 300}}},
      {ftActionLog, {{"№", 50}, {"Дата/Время", 120}, {"Действие", 400}, {"Дополнительно", 100}}},
      {ftIOLog,
       {{"№", 50},
        {"Дата/Время", 120},
        {"ID канала", 50},
        {"Действие", 60},
        {"Результат", 60},
        {"Данные", 200}}},
      {ftDiag, {}},
  };
  for (const ColumnsCase& c : cases) {
    TLVServerFrame frame;
    frame.resize(1200, 200);
    // Start from another layout so that Init has to replace columns, not just add them.
    frame.Init(c.type == ftIOLog ? ftObjList : ftIOLog);
    // This row belongs to the first layout; the row count checked below must be zero after the
    // second Init clears it.
    frame.Process(Variant(SafeArray::Of(VT_VARIANT, {Variant("x")})));
    frame.Init(c.type);
    frame.show();
    QTreeWidget* list = frame.ListView();
    std::vector<std::string> captions;
    for (const auto& col : c.columns) captions.push_back(col.first);
    EXPECT_EQ(Captions(frame), captions) << "type " << c.type;
    for (int i = 0; i < list->columnCount(); ++i) {
      const std::string name = std::to_string(c.type) + "/" + c.columns[i].first;
      EXPECT_GE(list->columnWidth(i), c.columns[i].second) << name;
      // No caption is cut.
      EXPECT_GE(list->columnWidth(i), list->header()->sectionSizeHint(i)) << name;
    }
    // The last column takes the room left over.
    if (const int n = list->columnCount(); n > 0) {
      // The last section reaching the viewport's right edge shows it stretched; a 1200-wide frame
      // leaves room beyond the fixed widths, e.g. 300 for ftObjList.
      EXPECT_GE(list->header()->sectionViewportPosition(n - 1) + list->columnWidth(n - 1),
                list->viewport()->width())
          << "type " << c.type;
    }
    EXPECT_EQ(frame.FrameType(), c.type);
    EXPECT_EQ(frame.ListView()->topLevelItemCount(), 0) << "type " << c.type;
  }
}

// A log row's time stamp is never cut, whatever the column's nominal width; a long cell's tip
// holds its whole text.
TEST(LVServerFrameTest, LogTimeShowsWholeAndLongCellsCarryTheirText) {
  // 120 repeats of "A5 " make a 360-character text, far wider than any column of a 700-wide frame,
  // so it is cut and only its tooltip holds it whole.
  std::string bytes;
  for (int i = 0; i < 120; ++i) bytes += "A5 ";
  for (TServerFrameType type : {ftActionLog, ftIOLog}) {
    TLVServerFrame frame;
    frame.resize(700, 200);
    frame.Init(type);
    frame.show();
    // A record number and a full time stamp down to milliseconds, so column 1 must fit the sample
    // text it was sized for.
    std::vector<Variant> row{"999999", "28.12.2024 23:59:58.987"};
    if (type == ftIOLog)
      row.insert(row.end(), {"[1001]", "In", "OK", bytes});
    else
      row.insert(row.end(), {bytes, ""});
    frame.Process(Variant(SafeArray::Of(VT_VARIANT, row)));
    QTreeWidget* list = frame.ListView();
    EXPECT_LE(ContentWidth(list, 1), list->columnWidth(1)) << "type " << type;
    // The long text lands in Data (column 5) for the I/O log and in Action (column 2) for the
    // action log.
    const int longColumn = type == ftIOLog ? 5 : 2;
    EXPECT_EQ(list->topLevelItem(0)->toolTip(longColumn).toStdString(), bytes);
  }
}

struct RowCase {
  const char* name;
  TServerFrameType type;
  Variant row;
  std::vector<std::string> texts;
  int image;
};

// Builds a one-dimensional variant array with the given lower bound, so Process has to index from
// Lower() and not from zero.
Variant Row(std::int32_t lower, std::vector<Variant> items) {
  SafeArray a(VT_VARIANT, lower, static_cast<std::uint32_t>(items.size()));
  for (std::size_t k = 0; k < items.size(); ++k)
    a.Set(lower + static_cast<std::int64_t>(k), std::move(items[k]));
  return Variant(std::move(a));
}

TEST(LVServerFrameTest, ProcessAppendsTextsAndImageIndex) {
  // A cell holding an array: the case below expects its text to come out empty.
  const Variant nested(SafeArray::Of(VT_I4, {Variant::Int(1)}));
  // The element just past the last column is the image index; e.g. ftObjList has one column, so
  // Row(0, {name, 3}) gives image 3, a missing element gives -1, and "bad" gives -1.
  const std::vector<RowCase> cases = {
      {"object", ftObjList, Row(0, {"TRS232Transport", Variant::Int(3)}), {"TRS232Transport"}, 3},
      {"action",
       ftActionLog,
       Row(0, {"12", "01.02.2024 10:00:00", "Старт", "", Variant::Int(1)}),
       {"12", "01.02.2024 10:00:00", "Старт", ""},
       1},
      {"io numbers as text",
       ftIOLog,
       Row(0, {Variant::Int(7), "t", Variant::Int(1234), "In", "OK", "01 03 ", Variant::Int(2)}),
       {"7", "t", "1234", "In", "OK", "01 03 "},
       2},
      {"counted from lower bound", ftObjList, Row(1, {"first", Variant::Int(4)}), {"first"}, 4},
      {"short row", ftActionLog, Row(0, {"1", "t"}), {"1", "t", "", ""}, -1},
      {"typed string array", ftObjList, Variant(SafeArray::Of(VT_BSTR, {"a", "5"})), {"a"}, 5},
      {"unconvertible elements", ftObjList, Row(0, {nested, "bad"}), {""}, -1},
  };
  for (const RowCase& c : cases) {
    TLVServerFrame frame;
    frame.Init(c.type);
    frame.Process(c.row);
    QTreeWidget* list = frame.ListView();
    ASSERT_EQ(list->topLevelItemCount(), 1) << c.name;
    QTreeWidgetItem* item = list->topLevelItem(0);
    std::vector<std::string> texts;
    for (int i = 0; i < list->columnCount(); ++i) texts.push_back(item->text(i).toStdString());
    EXPECT_EQ(texts, c.texts) << c.name;
    EXPECT_EQ(item->data(0, TLVServerFrame::kImageIndexRole).toInt(), c.image) << c.name;
  }
}

// Neither a plain value, an empty variant nor a two-dimensional array adds a row.
TEST(LVServerFrameTest, IgnoresWhatIsNotARowArray) {
  TLVServerFrame frame;
  frame.Init(ftObjList);
  frame.Process(Variant("text"));
  frame.Process(Variant());
  frame.Process(Variant(SafeArray(VT_VARIANT, {{0, 2}, {0, 2}})));
  EXPECT_EQ(frame.ListView()->topLevelItemCount(), 0);
}

// With a limit of 3, five rows leave rows 3 to 5: each row past the limit deletes the oldest from
// the top.
TEST(LVServerFrameTest, NewRowIsSelectedAndOldestDropBeyondLimit) {
  TLVServerFrame frame;
  frame.resize(400, 120);
  frame.Init(ftObjList);
  frame.SetRowLimit(3);
  frame.show();
  for (int i = 1; i <= 5; ++i)
    frame.Process(Variant(SafeArray::Of(VT_VARIANT, {Variant(std::to_string(i))})));
  QTreeWidget* list = frame.ListView();
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(0)->text(0), "3");
  QTreeWidgetItem* last = list->topLevelItem(2);
  // Process makes the newest row current, selected alone and scrolled into view.
  EXPECT_EQ(list->currentItem(), last);
  ASSERT_EQ(list->selectedItems().size(), 1);
  EXPECT_EQ(list->selectedItems().front(), last);
  EXPECT_TRUE(list->viewport()->rect().intersects(list->visualItemRect(last)));
}

}  // namespace
}  // namespace tarvo
