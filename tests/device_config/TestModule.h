#pragma once
// A plain module of any type, with a name and a version, that counts its
// live instances so tests can see when the last owner let go.

#include <memory>
#include <string>

#include "programmers/modules/DeviceModule.h"

class TestModule : public DeviceModule {
 public:
  TestModule(int type, const char* name, const char* version = nullptr, bool os = false) : type_(type), os_(os) {
    name_ = name;
    if (version) version_.Assign(version);
    ++alive;
  }
  ~TestModule() override { --alive; }
  int GetType() const override { return type_; }
  bool IsOS() const override { return os_; }

  static inline int alive = 0;

 private:
  int type_;
  bool os_;
};

inline std::shared_ptr<DeviceModule> MakeModule(int type, const char* name, const char* version = nullptr,
                                                bool os = false) {
  return std::make_shared<TestModule>(type, name, version, os);
}
