#pragma once
// The message an upgrade-status report carries to the web service: the
// write's summary and the error lines the update logged, in the service's
// one-line form. Local paths stay on this machine: only their last part
// goes.

#include <string>
#include <vector>

// A captured line with every blank-free word that holds "/" or "\" cut to
// what follows its last separator.
std::string WithoutLocalPaths(const std::string& line);

// Empty for code 0. Otherwise "Error summary: " and the summary (when
// there is one), then each line (paths cut) after "." (unless the text
// ends with one) and a line break; finally line breaks become blanks, ";"
// becomes "," and "|" becomes "-".
std::string UpgradeStatusMessage(int code, const std::string& summary, const std::vector<std::string>& lines);
