#include "viewer/project/forms/VisionForm.h"

#include "viewer/model/DocStream.h"
#include "viewer/project/forms/FormHost.h"
#include "viewer/project/forms/UserDialogs.h"

namespace tarvo::viewer {

TVisionForm::TVisionForm(IFormHost& host, QWidget* parent)
    : TBaseForm(host, kVisionFormKind, parent) {
  setObjectName("TVisionForm");
  SetCaption("Визуальная форма");
}

TVisionForm::~TVisionForm() = default;

void TVisionForm::SaveToStream(TDocStream& stream) const {
  // The head only: a form without components has an empty component tree.
  TBaseForm::SaveToStream(stream);
}

void TVisionForm::LoadFromStream(TDocStream& stream) {
  TBaseForm::LoadFromStream(stream);
  throw EVisionFormUnsupported("visual form components cannot be read yet");
}

void TVisionForm::CloseRequested() {
  // The project (and this form with it) goes only after this handler has returned.
  if (Host.Dialogs().Ask("Закрыть проект?", TMsgButtons::OKCancel) == TMsgResult::OK)
    Host.CloseProjectLater();
}

}  // namespace tarvo::viewer
