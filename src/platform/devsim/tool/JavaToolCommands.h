#pragma once
// The Java VM commands of loader-devsim: create options, what "show"
// lists, "java-add" and "serve --serial".

#include <string>
#include <vector>

#include "platform/devsim/device/DeviceIdentity.h"

namespace devsim_tool {

// A create option of the Java VM; false when it is not one (or its value is
// bad, with *bad set).
bool JavaCreateOption(const std::string& option, uint32_t value, devsim::DeviceIdentity* id, bool* bad);
void ShowJava(const std::string& name);
// Exit codes as the tool's.
int JavaAdd(const std::vector<std::string>& args);
int ServeSerial(const std::vector<std::string>& args);

}  // namespace devsim_tool
