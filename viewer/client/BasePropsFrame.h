#pragma once
// The base of the settings dialog's property frames: each shows one component's dialog array
// in its controls and builds a new array from them.

#include <QFrame>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/variant/Variant.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace tarvo::viewer {

// A field of a frame holds what its component cannot take; the text names the field by its
// label, so the user knows which one to correct.
class TPropsFieldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raises TPropsFieldError naming the field by its label's text.
[[noreturn]] void RefuseField(const QLabel* label, const std::string& why);

class TBasePropsFrame : public QFrame {
  Q_OBJECT

 public:
  using QFrame::QFrame;

  // A new array of the frame's size from the controls; TPropsFieldError for a field that holds
  // no valid value.
  virtual Variant SaveToArray() const = 0;
  // Puts each element into its control; VariantError for an array of the wrong shape.
  virtual void LoadFromArray(const Variant& props) = 0;
  virtual void UpdateEnabling() {}

 protected:
  // The whole number a field holds (decimal, optional sign, outer blanks ignored, 32 bits).
  static std::int32_t WholeNumber(const QLineEdit* edit, const QLabel* label);
  // The text a field holds, refused when the component's own conversion of it to a number
  // would fail.
  static std::string NumberText(const QLineEdit* edit, const QLabel* label);
  static std::string Text(const QLineEdit* edit);
  static void SetText(QLineEdit* edit, const Variant& v);
  static void SetIndex(QComboBox* box, const Variant& v);
  // The selected entry as its ordinal byte; refused when none is selected.
  static Variant Index(const QComboBox* box, const QLabel* label);
  // Keeps the settings dialog sized to the frame when controls are shown or hidden.
  void Relayout();
};

}  // namespace tarvo::viewer
