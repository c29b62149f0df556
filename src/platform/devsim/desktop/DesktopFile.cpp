/*
 * Reads the "desktop" file over the defaults of DesktopSettings, so an absent key leaves its
 * default in place. Each key goes to one branch, and a line with an unknown key or a bad value is
 * handed back in skipped as "key = value". OffersDesktopProtocol reads the file anew at each call,
 * so an edit counts from the next question on.
 */
#include "platform/devsim/desktop/DesktopFile.h"

#include <cstdlib>
#include <sstream>

#include "platform/devsim/desktop/DatabaseStore.h"
#include "platform/devsim/device/SettingsFile.h"

namespace devsim {

namespace {

std::string Trim(const std::string& s) {
  size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> CommaList(const std::string& value) {
  std::vector<std::string> items;
  std::istringstream in(value);
  std::string item;
  // Blank items are dropped: "a, ,b" gives a and b. An empty value gives an empty list, which for
  // protocols means that none is offered.
  while (std::getline(in, item, ','))
    if (!Trim(item).empty()) items.push_back(Trim(item));
  return items;
}

}  // namespace

DesktopSettings ReadDesktopSettings(const std::string& deviceName, std::vector<std::string>* skipped) {
  DesktopSettings s;
  for (const auto& [key, value] : ReadSettingsFile(deviceName, "desktop")) {
    bool ok = true;
    DesktopSettings::Script* script = key.rfind("service-book-", 0) == 0     ? &s.serviceBook
                                      : key.rfind("device-options-", 0) == 0 ? &s.deviceOptions
                                                                              : nullptr;
    // The text after the second dash: "service-book-status" has its dashes at 7 and 12, so part is
    // "status", from 13 on.
    const std::string part = script ? key.substr(key.find('-', key.find('-') + 1) + 1) : key;
    if (key == "protocols") {
      s.protocols = CommaList(value);
    } else if (key == "agent-id") {
      char* end = nullptr;
      // Base 0 takes decimal, hex after 0x and octal after a leading 0. The *end test below
      // refuses a number with text behind it, such as "200x".
      const unsigned long v = std::strtoul(value.c_str(), &end, 0);
      ok = !value.empty() && !*end && v <= 0xFFFE;
      if (ok) s.agentId = static_cast<uint16_t>(v);
    } else if (script && part == "messages") {
      script->messages.clear();
      for (const std::string& hex : CommaList(value)) {
        std::vector<uint8_t> bytes;
        std::string why;
        if (!ParseFieldValue(hex, &bytes, &why)) ok = false;
        script->messages.push_back(bytes);
      }
    } else if (script && part == "status") {
      char* end = nullptr;
      unsigned long v = std::strtoul(value.c_str(), &end, 0);
      ok = !value.empty() && !*end && v <= 0xFFFF;
      if (ok) script->status = static_cast<uint16_t>(v);
    } else {
      ok = false;
    }
    if (!ok && skipped) skipped->push_back(key + " = " + value);
  }
  return s;
}

bool OffersDesktopProtocol(const std::string& deviceName, const std::string& protocol) {
  for (const std::string& p : ReadDesktopSettings(deviceName).protocols)
    if (p == protocol) return true;
  return false;
}

}  // namespace devsim
