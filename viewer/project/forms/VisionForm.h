#pragma once
// The visual form: the operator's screen. Its component tree comes later; until then a stored
// visual form cannot be read (the loader reports its stream), and a new one is empty.

#include <stdexcept>

#include "viewer/project/forms/BaseForm.h"

namespace tarvo::viewer {

// Thrown by a visual form's load after the head: the component tree cannot be read yet.
class EVisionFormUnsupported : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TVisionForm : public TBaseForm {
  Q_OBJECT

 public:
  explicit TVisionForm(IFormHost& host, QWidget* parent = nullptr);
  ~TVisionForm() override;

  const char* SettingsSection() const override { return "TVisionForm"; }

  void SaveToStream(TDocStream& stream) const override;
  // Reads the head, then throws EVisionFormUnsupported.
  void LoadFromStream(TDocStream& stream) override;

 protected:
  // Asks "Закрыть проект?" and, on OK, has the project closed after this handler returns.
  void CloseRequested() override;
};

}  // namespace tarvo::viewer
