#pragma once
// Texts the program entry derives from the options: the log's base name,
// the device's folder and caption names, and the arguments as the banner
// shows them.

#include <string>

class LoaderSettings;

// "Wipe", "Nuke", "Dump", "MKUtil" (the other utility modes), "Index" or
// "Loader".
const char* LogBaseName(const LoaderSettings& settings);

// The folder of the device below the log folder: its PIN text, "_COM<n>_",
// "USB", or empty.
std::string DeviceLogFolderName(const LoaderSettings& settings);

// The wizards' caption device name: the PIN text, "COM<n>", "USB" or empty.
std::string DeviceCaptionName(const LoaderSettings& settings);

// The arguments from the second on, joined by blanks, with the value after
// "/servicebook" and "/policy" (any case) shown as "<redacted>".
std::string ArgumentsForLog(int argc, const char* const* argv);

// The user's private temporary folder, without a trailing separator.
std::string PrivateTempFolder();
