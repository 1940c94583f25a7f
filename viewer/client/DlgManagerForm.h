#pragma once
// The connection settings dialog ("Менеджер настроек"): the choice of link, that link's
// property frame and, when the manager asks for it, the master's frame below it.

#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

namespace Ui {
class TDlgManagerForm;
}

namespace tarvo::viewer {

class IMessageSink;
class TAnyTransportCustom;
class TBasePropsFrame;
class TDlgManager;

class TDlgManagerForm : public QDialog {
  Q_OBJECT

 public:
  TDlgManagerForm(TDlgManager& manager, IMessageSink& messages, QWidget* parent = nullptr);
  ~TDlgManagerForm() override;

  // Builds the dialog for the manager and runs it with `run` (exec() when empty); true when
  // confirmed. A null manager is a programming error (std::logic_error).
  static bool Execute(TDlgManager* manager, const std::function<int(QDialog&)>& run = {});

  // What "Применить" and "OK" do: the master's transport and settings first, then the link's.
  // A field that cannot be applied is reported through the message sink and stops the rest;
  // what was applied before it stays. False then.
  bool Apply();

  TBasePropsFrame* TransportFrame() const { return FTransportFrame; }
  TBasePropsFrame* MasterFrame() const { return FMasterFrame; }
  TAnyTransportCustom* SelectedTransport() const;

 private:
  void ShowTransport(int index);
  void Arrange();
  // Runs a handler's work; an error leaving it would end the program, so it is shown instead.
  template <typename F>
  bool Guarded(F&& work);

  TDlgManager& FManager;
  IMessageSink& FMessages;
  std::unique_ptr<Ui::TDlgManagerForm> ui;
  std::vector<TAnyTransportCustom*> FTransports;
  TBasePropsFrame* FTransportFrame = nullptr;  // owned through the widget tree
  TBasePropsFrame* FMasterFrame = nullptr;
};

}  // namespace tarvo::viewer
