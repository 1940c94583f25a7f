// The project's link points: what user components ask of the project window.
#include <string>

#include "viewer/project/MountForm.h"
#include "viewer/project/ProjectShell.h"
#include "viewer/project/forms/WorkForm.h"

namespace tarvo::viewer {

namespace {
constexpr std::uint8_t kClick = 1;
constexpr std::uint8_t kSetValue = 2;
constexpr std::uint8_t kStateRequest = 3;
constexpr std::uint8_t kNotify = 12;
}  // namespace

void TMountForm::Transmit(std::int32_t index, std::uint8_t kind, const Variant& value) {
  TTransmitData data;
  data.Index = index;
  data.Kind = kind;
  data.Value = value;
  FEventSender.Transmit(data);
}

void TMountForm::SendLinkNotify(std::int32_t code) {
  Transmit(-1, kNotify, Variant(code));
}

void TMountForm::OnLinkRequest(const TTransmitData& data) {
  // A link message never ends the program: whatever it asks that cannot be done is ignored.
  try {
    if (data.Kind == kStateRequest) {
      AnswerState(data.Index);
      return;
    }
    if (data.Kind != kClick && data.Kind != kSetValue) return;
    if (FLoading) {
      // Commands wait for the load: they may open, close or reconfigure what it walks.
      RunAfterLoad([this, data] { OnLinkRequest(data); });
      return;
    }
    if (data.Kind == kSetValue) {
      SetOnWorkForms(data.Index, data.Value);
      return;
    }
    switch (data.Index) {
      case 0:
        FShell.ExecuteAction(TShellAction::SetConnect);
        break;
      case 1:
        FShell.ExecuteAction(TShellAction::ConnProp);
        break;
      case 7:
        FShell.ExecuteAction(TShellAction::SaveConfig);
        break;
      case 8:
        FShell.ExecuteAction(TShellAction::LoadConfig);
        break;
      default:
        break;
    }
  } catch (...) {
  }
}

void TMountForm::SetOnWorkForms(std::int32_t index, const Variant& value) {
  if (index != 4 && index != 5 && index != 6 && index != 9) return;
  // No value is no number (an empty Variant would otherwise convert to 0).
  if (value.IsEmpty() || value.IsNull()) return;
  const std::int32_t v = value.ToInt32();
  // A device address has one byte on the wire: a larger number is no address at all.
  if (index == 4 && (v < 0 || v > 255)) return;
  for (TWorkForm* wf : WorkForms()) {
    switch (index) {
      case 4:
        wf->SetMBAddr(v);
        break;
      case 5:
        wf->SetResponceTime(v);
        break;
      case 6:
        wf->SetRetry(v);
        break;
      case 9:
        wf->SetPeriod(v);
        break;
    }
  }
}

void TMountForm::AnswerState(std::int32_t index) {
  const std::vector<TWorkForm*> forms = WorkForms();
  const TWorkForm* first = forms.empty() ? nullptr : forms.front();
  auto text = [&](std::int32_t (TWorkForm::*field)() const, const char* none) {
    return Variant(first ? std::to_string((first->*field)()) : std::string(none));
  };
  switch (index) {
    case 0:
      Transmit(0, 0, Variant(FShell.ActionEnabled(TShellAction::SetConnect)));
      Transmit(0, 16, Variant(FShell.Connected()));
      break;
    case 1:
      Transmit(1, 0, Variant(FShell.ActionEnabled(TShellAction::ConnProp)));
      break;
    case 2:
    case 3:
      Transmit(index, 2, Variant(FShell.PanelText(index)));
      break;
    case 4:
      Transmit(4, 2, text(&TWorkForm::MBAddr, "1"));
      break;
    case 5:
      Transmit(5, 2, text(&TWorkForm::ResponceTime, "100"));
      break;
    case 6:
      Transmit(6, 2, text(&TWorkForm::Retry, "10"));
      break;
    case 7:
      Transmit(7, 0, Variant(FShell.ActionEnabled(TShellAction::SaveConfig)));
      break;
    case 8:
      Transmit(8, 0, Variant(FShell.ActionEnabled(TShellAction::LoadConfig)));
      break;
    case 9:
      Transmit(9, 2, text(&TWorkForm::Period, "5000"));
      break;
    default:
      break;
  }
}

}  // namespace tarvo::viewer
