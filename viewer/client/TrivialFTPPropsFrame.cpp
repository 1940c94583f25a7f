/*
 * A form that shows a trivial-FTP link's 11-item dialog array and builds it back. LoadFromArray
 * fills the fields by position and SaveToArray writes the same positions. Both must keep the order
 * that TTrivialFTPTransport::PropsFromVariant reads. Index 0, the kind, is carried through
 * untouched in FKind. Numbers leave as text through NumberText, which is given each field's label
 * so a refusal can name it.
 */
#include "viewer/client/TrivialFTPPropsFrame.h"

#include "server/core/ClientArrays.h"
#include "ui_TrivialFTPPropsFrame.h"
#include "viewer/client/AnyTransportCustom.h"

namespace tarvo::viewer {

TTrivialFTPPropsFrame::TTrivialFTPPropsFrame(QWidget* parent)
    : TBasePropsFrame(parent), ui(std::make_unique<Ui::TTrivialFTPPropsFrame>()) {
  ui->setupUi(this);
  // Two fields share the caption "Порт:": the proxy's is named with its group.
  ui->ProxyPortL->setProperty("fieldName", ui->ProxyGB->title() + ", " + ui->ProxyPortL->text());
  // clicked fires on user clicks only, not on setChecked, so LoadFromArray calls UpdateEnabling
  // itself.
  connect(ui->UseDCOMCB, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
  connect(ui->UseProxyCB, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
  Relayout();
}

TTrivialFTPPropsFrame::~TTrivialFTPPropsFrame() = default;

void TTrivialFTPPropsFrame::LoadFromArray(const Variant& props) {
  const SafeArray& a = DialogArray(props, 11);
  // Kept so that saving returns the kind that was loaded; before any load it is the 3 the
  // component also passes to its base.
  FKind = a.At(0);
  SetText(ui->HostE, a.At(1));
  SetText(ui->PortE, a.At(2));
  SetText(ui->TimeoutE, a.At(3));
  ui->UseProxyCB->setChecked(a.At(4).ToBool());
  SetText(ui->ProxyAddrE, a.At(5));
  SetText(ui->ProxyPortE, a.At(6));
  SetText(ui->ProxyUsernameE, a.At(7));
  SetText(ui->ProxyPasswordE, a.At(8));
  SetText(ui->MachineNameE, a.At(9));
  // Indexes 9 and 10 are the tail the component reads with ReadDialogTail from 9.
  ui->UseDCOMCB->setChecked(a.At(10).ToBool());
  UpdateEnabling();
}

Variant TTrivialFTPPropsFrame::SaveToArray() const {
  return VariantArray({FKind, Variant(Text(ui->HostE)), Variant(NumberText(ui->PortE, ui->PortL)),
                       Variant(NumberText(ui->TimeoutE, ui->TimeoutL)),
                       Variant(ui->UseProxyCB->isChecked()), Variant(Text(ui->ProxyAddrE)),
                       Variant(NumberText(ui->ProxyPortE, ui->ProxyPortL)),
                       Variant(Text(ui->ProxyUsernameE)), Variant(Text(ui->ProxyPasswordE)),
                       Variant(Text(ui->MachineNameE)), Variant(ui->UseDCOMCB->isChecked())});
}

void TTrivialFTPPropsFrame::UpdateEnabling() {
  // Disabled fields are still saved with their current text.
  ui->MachineNameE->setEnabled(ui->UseDCOMCB->isChecked());
  ui->ProxyGB->setEnabled(ui->UseProxyCB->isChecked());
}

}  // namespace tarvo::viewer
