#pragma once
// The udev rule that gives the USB adapter's device node to the server's group.

#include <string>

namespace tarvo {

// data/70-tarvo-usb.rules as it stands in the source tree (group "dialout").
extern const char kUdevRuleTemplate[];

// The rule with `group` in place of the file's own group.
std::string UdevRule(const std::string& group);

}  // namespace tarvo
