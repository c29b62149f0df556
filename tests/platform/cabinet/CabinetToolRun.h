#pragma once
// Runs an outside cabinet tool (gcab, bsdtar) under a given time zone and
// gives its exit code and standard output. A missing tool shows as a
// failing exit code, never as a skip.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace cabinet_test {

struct ToolRun {
  int code = -1;
  std::string out;
};

inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char ch : text) {
    if (ch == '\'') {
      quoted += "'\\''";
    } else {
      quoted += ch;
    }
  }
  return quoted + "'";
}

inline ToolRun RunTool(const std::string& command, const std::string& zone = "UTC") {
  std::string line = "TZ=" + zone + " LC_ALL=C.UTF-8 " + command + " 2>&1";
  ToolRun run;
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer{};
  size_t got = 0;
  while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), got);
  int status = pclose(pipe);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace cabinet_test
