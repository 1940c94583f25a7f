#pragma once
// The port choice of the serial frames: COM1 to COM4, then the serial devices present, and
// any other name the serial links accept.

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;

namespace tarvo::viewer {

// Where the list of present devices comes from; empty restores the system's own list. Tests
// hand in a fixed list so the entries do not depend on the machine.
void SetSerialDeviceLister(std::function<std::vector<std::string>()> lister);

// Fills the presets and the devices present.
void FillPortList(QComboBox* box);
// Selects the name, adding it as a last entry when the list lacks it.
void SelectPort(QComboBox* box, const std::string& name);
// The name typed or chosen; TPropsFieldError when a serial link would not take it.
std::string ChosenPort(const QComboBox* box, const QLabel* label);

}  // namespace tarvo::viewer
