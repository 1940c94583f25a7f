#include "server/core/app/gui/LVServerFrame.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

namespace tarvo {

namespace {

struct Column {
  const char* caption;
  int width;                     // at least this wide
  const char* sample = nullptr;  // and wide enough for this text in full
};

// The log's time stamp, day to millisecond: shown whole, never cut; and a record number.
constexpr const char* kStampSample = "00.00.0000 00:00:00.000";
constexpr const char* kNumberSample = "000000";

std::vector<Column> ColumnsOf(TServerFrameType type) {
  switch (type) {
    case ftObjList:
      return {{"Название", 300}};
    case ftActionLog:
      return {{"№", 50, kNumberSample},
              {"Дата/Время", 120, kStampSample},
              {"Действие", 400},
              {"Дополнительно", 100}};
    case ftIOLog:
      return {{"№", 50, kNumberSample}, {"Дата/Время", 120, kStampSample},
              {"ID канала", 50},        {"Действие", 60},
              {"Результат", 60},        {"Данные", 200}};
    default:
      return {};
  }
}

// The room a text takes in a cell or a header section: the text and the view's margins.
int TextWidth(const QFontMetrics& fm, const QString& text) {
  return fm.horizontalAdvance(text) + 20;
}

QString TextOf(const Variant& v) {
  try {
    return QString::fromStdString(v.ToString());
  } catch (const VariantError&) {
    return {};
  }
}

int ImageIndexOf(const Variant& v) {
  try {
    return v.IsEmpty() ? -1 : v.ToInt32();
  } catch (const VariantError&) {
    return -1;
  }
}

}  // namespace

TLVServerFrame::TLVServerFrame(QWidget* parent)
    : TBaseServerFrame(parent), FListView(new QTreeWidget(this)) {
  FListView->setObjectName("ListView");
  // A flat report: no tree decoration, whole rows selected one at a time.
  FListView->setRootIsDecorated(false);
  FListView->setItemsExpandable(false);
  FListView->setUniformRowHeights(true);
  FListView->setAllColumnsShowFocus(true);
  FListView->setSelectionMode(QAbstractItemView::SingleSelection);
  FListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The columns keep the widths of their type; the last one takes the room left over (the log's
  // frame bytes, the object's name).
  FListView->header()->setStretchLastSection(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FListView);
}

void TLVServerFrame::Init(TServerFrameType type) {
  TBaseServerFrame::Init(type);
  FListView->clear();
  const std::vector<Column> columns = ColumnsOf(type);
  QStringList captions;
  for (const Column& c : columns) captions << QString::fromUtf8(c.caption);
  FListView->setColumnCount(static_cast<int>(columns.size()));
  FListView->setHeaderLabels(captions);
  const QFontMetrics cells = FListView->fontMetrics();
  const QFontMetrics header = FListView->header()->fontMetrics();
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    int width = std::max(columns[i].width, TextWidth(header, captions[i]));
    if (columns[i].sample)
      width = std::max(width, TextWidth(cells, QString::fromUtf8(columns[i].sample)));
    FListView->setColumnWidth(i, width);
  }
}

void TLVServerFrame::Process(const Variant& row) {
  if (!row.IsArray() || row.Dims() != 1) return;
  const SafeArray& a = row.Array();
  const int columns = FListView->columnCount();
  // Elements are counted from the array's own lower bound.
  auto element = [&a](int k) -> const Variant* {
    return static_cast<std::uint32_t>(k) < a.Count() ? &a.At(a.Lower() + k) : nullptr;
  };
  auto* item = new QTreeWidgetItem;
  for (int k = 0; k < columns; ++k)
    if (const Variant* v = element(k)) {
      const QString text = TextOf(*v);
      item->setText(k, text);
      // A long text (a frame's bytes, an action) is cut at the column's edge; its tip has it whole.
      if (!text.isEmpty()) item->setToolTip(k, text);
    }
  const Variant* image = element(columns);
  item->setData(0, kImageIndexRole, image ? ImageIndexOf(*image) : -1);
  FListView->addTopLevelItem(item);
  if (FRowLimit > 0)
    while (FListView->topLevelItemCount() > FRowLimit) delete FListView->takeTopLevelItem(0);
  FListView->scrollToItem(item);
  FListView->setCurrentItem(item);
}

void TLVServerFrame::Clear() {
  FListView->clear();
}

}  // namespace tarvo
