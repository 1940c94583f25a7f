/*
 * Helpers the property frames share to move values between their line edits or combo boxes and the
 * Variant dialog arrays. A read that finds no usable value calls RefuseField, which throws a
 * TPropsFieldError whose text names the field by its label, so a frame's SaveToArray stops at the
 * first bad field. Relayout pushes pending layout changes through at once.
 */
#include "viewer/client/BasePropsFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <charconv>

namespace tarvo::viewer {
namespace {

// A label may carry a longer name where its caption alone is ambiguous.
std::string LabelName(const QLabel* label) {
  // A null label gives an empty name instead of being dereferenced.
  if (!label) return {};
  const QVariant own = label->property("fieldName");
  // The fieldName property, when set, wins over the caption; trailing colons are dropped, so a
  // caption "Port:" names the field "Port".
  QString t = (own.isValid() ? own.toString() : label->text()).trimmed();
  while (t.endsWith(':')) t.chop(1);
  return t.toStdString();
}

}  // namespace

void RefuseField(const QLabel* label, const std::string& why) {
  throw TPropsFieldError("Поле \"" + LabelName(label) + "\": " + why);
}

std::string TBasePropsFrame::Text(const QLineEdit* edit) {
  return edit->text().toStdString();
}

std::int32_t TBasePropsFrame::WholeNumber(const QLineEdit* edit, const QLabel* label) {
  const std::string text = edit->text().trimmed().toStdString();
  std::string_view s = text;
  // from_chars accepts neither blanks nor a leading '+', so the text is trimmed and one '+' is
  // removed first. " +12 " gives 12 and "-5" gives -5; "12a", "++1", an empty field or a value
  // beyond 32 bits is refused.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size())
    RefuseField(label, "\"" + Text(edit) + "\" не является целым числом");
  return value;
}

std::string TBasePropsFrame::NumberText(const QLineEdit* edit, const QLabel* label) {
  const std::string text = Text(edit);
  try {
    (void)Variant(text).ToInt32();
  } catch (const VariantError&) {
    RefuseField(label, "\"" + text + "\" не является целым числом");
  }
  return text;
}

void TBasePropsFrame::SetText(QLineEdit* edit, const Variant& v) {
  edit->setText(QString::fromStdString(v.ToString()));
}

void TBasePropsFrame::SetIndex(QComboBox* box, const Variant& v) {
  const std::int64_t i = v.ToInt64();
  // An index outside the box's entries clears the selection to -1, which Index then refuses on
  // save.
  box->setCurrentIndex(i >= 0 && i < box->count() ? static_cast<int>(i) : -1);
}

Variant TBasePropsFrame::Index(const QComboBox* box, const QLabel* label) {
  if (box->currentIndex() < 0) RefuseField(label, "не выбрано значение");
  return Variant(static_cast<std::uint8_t>(box->currentIndex()));
}

void TBasePropsFrame::Relayout() {
  // Hidden rows must give their room back now, before the dialog asks for the frame's size,
  // not when the event loop gets to the layout requests.
  for (QLayout* l : findChildren<QLayout*>()) {
    l->invalidate();
    if (QWidget* owner = l->parentWidget()) owner->updateGeometry();
  }
  if (layout()) layout()->activate();
  adjustSize();
}

}  // namespace tarvo::viewer
