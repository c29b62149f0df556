/*
 * Turns the options into short names for the log file, the device's log folder and the window
 * caption, and the arguments into one line for the log. In the name functions the first option
 * that matches decides.
 */
#include "loader/entry/EntryTexts.h"

#include <strings.h>

#include "foundation/text/TextHelpers.h"
#include "loader/settings/LoaderSettings.h"

const char* LogBaseName(const LoaderSettings& s) {
  if (s.wipeFileSystem) return "Wipe";
  if (s.nuke) return "Nuke";
  if (s.dump) return "Dump";
  if (s.eventLog || s.screenshot || s.listModules || s.deviceInfo || s.radioOn || s.radioOff || s.resetToFactory)
    return "MKUtil";
  if (s.buildIndex) return "Index";
  return "Loader";
}

// A PIN wins over a port and a port over USB: port 3 without a PIN gives "_COM3_".
std::string DeviceLogFolderName(const LoaderSettings& s) {
  if (s.pin != 0) return NumberToText(s.pin, false);
  if (s.comPort != 0) return "_COM" + std::to_string(s.comPort) + "_";
  if (s.useUsb) return "USB";
  return {};
}

std::string DeviceCaptionName(const LoaderSettings& s) {
  if (s.pin != 0) return NumberToText(s.pin, false);
  if (s.comPort != 0) return "COM" + std::to_string(s.comPort);
  if (s.useUsb) return "USB";
  return {};
}

std::string ArgumentsForLog(int argc, const char* const* argv) {
  std::string text;
  bool hideNext = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i] ? argv[i] : "";
    if (i > 1) text += ' ';
    // Service books and policies carry account data: never in a log.
    text += hideNext ? "<redacted>" : argument;
    // A hidden value is not itself read as an option, so just one argument is hidden: "/policy
    // a.xml /usb" becomes "/policy <redacted> /usb".
    hideNext = !hideNext && (strcasecmp(argument, "/servicebook") == 0 || strcasecmp(argument, "/policy") == 0);
  }
  return text;
}
