#pragma once
// A notifier that formats everything it is given and keeps nothing, so the
// reports' format arguments are exercised.

#include <cstdarg>
#include <cstdio>

#include "cfp/model/Notifier.h"

class FuzzNotifier : public QOR_CFP::Notifier {
 public:
  void Progress(int, int, int) override {}
  const char* GetPassword(int) override { return nullptr; }
  void Poll() override {}
  void Log(int, const char* text) override { std::snprintf(buffer_, sizeof buffer_, "%s", text); }
  void Print(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer_, sizeof buffer_, format, args);
    va_end(args);
  }

 private:
  char buffer_[256];
};
