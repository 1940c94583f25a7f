// The work form's link points: presses, values set as text, and state requests.

#include <charconv>
#include <stdexcept>

#include "viewer/project/forms/WorkForm.h"

namespace tarvo::viewer {

namespace {

// The integer value of a link point's text; anything else throws, and the handler drops it.
std::int32_t IntegerOf(const Variant& value) {
  // Spaces and tabs are trimmed at both ends and one leading '+' is allowed. " +42 " gives 42 and
  // "-7" gives -7. "4 2" throws because from_chars stops at the inner space. Overflow sets
  // result_out_of_range and throws too. An empty or blank text throws "empty number".
  const std::string text = value.ToString();
  std::size_t b = text.find_first_not_of(" \t");
  std::size_t e = text.find_last_not_of(" \t");
  if (b == std::string::npos) throw std::invalid_argument("empty number");
  if (text[b] == '+') ++b;
  std::int32_t v = 0;
  const char* first = text.data() + b;
  const char* last = text.data() + e + 1;
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last) throw std::invalid_argument("not a number");
  return v;
}

}  // namespace

// Kind 1 is a press, 2 a value sent as text, and 3 a request for the current state. Any other kind
// is ignored.
void TWorkForm::OnLinkPoint(const TTransmitData& data) {
  // Bound components send anything; a bad value leaves the form as it was.
  try {
    switch (data.Kind) {
      case 1:
        Press(data.Index);
        break;
      case 2:
        SetFromText(data.Index, data.Value);
        break;
      case 3:
        AnswerState(data.Index);
        break;
      default:
        break;
    }
  } catch (...) {
  }
}

void TWorkForm::Press(std::int32_t index) {
  switch (index) {
    case wpWrite:
      WriteCommand();
      break;
    case wpRead:
      ReadCommand();
      break;
    case wpStartPoll:
      StartPollCommand();
      break;
    case wpStopPoll:
      StopPollCommand();
      break;
    case wpArchive:
      ArchiveCommand();
      break;
    case wpProperties:
      ExecProperties();
      break;
    default:
      break;
  }
}

// An out-of-range address is dropped without an answer. Response time and retry are stored as
// parsed, with no range check. The period goes through SetPeriod, so it is echoed, negatives are
// ignored and the periodic frames receive it.
void TWorkForm::SetFromText(std::int32_t index, const Variant& value) {
  switch (index) {
    case wpAddress: {
      const std::int32_t v = IntegerOf(value);
      // The server keeps eight bits of the address: a larger one would reach every device.
      if (v >= kMinAddress && v <= kMaxAddress) FMBAddr = v;
      break;
    }
    case wpResponceTime:
      FResponceTime = IntegerOf(value);
      break;
    case wpRetry:
      FRetry = IntegerOf(value);
      break;
    case wpPeriod:
      SetPeriod(IntegerOf(value));
      break;
    default:
      break;
  }
}

// The properties point always answers true. Each parameter answers on both channels, in the same
// way its setter echoes.
void TWorkForm::AnswerState(std::int32_t index) {
  switch (index) {
    case wpWrite:
      Send(wpWrite, 0, FWriteEnabled);
      break;
    case wpRead:
      Send(wpRead, 0, FReadEnabled);
      break;
    case wpStartPoll:
      Send(wpStartPoll, 0, FStartPollEnabled);
      break;
    case wpStopPoll:
      Send(wpStopPoll, 0, FStopPollEnabled);
      break;
    case wpArchive:
      Send(wpArchive, 0, FArchiveEnabled);
      break;
    case wpProperties:
      Send(wpProperties, 0, true);
      break;
    case wpAddress:
      Send(wpAddress, 2, std::to_string(FMBAddr));
      SendProject(4, 2, std::to_string(FMBAddr));
      break;
    case wpResponceTime:
      Send(wpResponceTime, 2, std::to_string(FResponceTime));
      SendProject(5, 2, std::to_string(FResponceTime));
      break;
    case wpRetry:
      Send(wpRetry, 2, std::to_string(FRetry));
      SendProject(6, 2, std::to_string(FRetry));
      break;
    case wpPeriod:
      Send(wpPeriod, 2, std::to_string(FPeriod));
      SendProject(9, 2, std::to_string(FPeriod));
      break;
    default:
      break;
  }
}

}  // namespace tarvo::viewer
