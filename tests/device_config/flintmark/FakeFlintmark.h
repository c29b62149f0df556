/*
 * Sets the loader's search path to the complete variant's directory, asks for the binding, then
 * takes a second handle on the library already loaded. Control calls go through that handle by
 * symbol name, so they act on the same copy of the library, and the same static state, that the
 * binding drives.
 */
#pragma once
// Binds the complete stand-in of the serial programmer library and reaches
// its control exports.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "device_config/flintmark/FlintmarkBinding.h"

class FakeFlintmark {
 public:
  // Binds the complete variant (the process keeps whatever bound first).
  FakeFlintmark() {
    setenv("LOADER_LIBRARY_PATH", FLINTMARK_FAKE_COMPLETE, 1);
    int result = -1;
    binding = getFlintmark(&result);
    EXPECT_EQ(result, FlintmarkBinding::kBound);
    // With RTLD_NOLOAD nothing is loaded anew: the result is null unless this library is already
    // in the process. A handle counts as a further reference, which the destructor gives back.
    handle_ = dlopen((std::string(FLINTMARK_FAKE_COMPLETE) + "/libFlintmark.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle_, nullptr);
  }
  ~FakeFlintmark() {
    if (handle_) dlclose(handle_);
    unsetenv("LOADER_LIBRARY_PATH");
  }
  FakeFlintmark(const FakeFlintmark&) = delete;
  FakeFlintmark& operator=(const FakeFlintmark&) = delete;

  template <class Function>
  Function* Get(const char* name) {
    // The cast checks nothing, so Function must match the export's C signature exactly.
    return reinterpret_cast<Function*>(handle_ ? dlsym(handle_, name) : nullptr);
  }

  void SetImageInfo(const char* name, uint32_t versionLow, uint32_t versionHigh, uint32_t size, uint32_t hardwareId) {
    Get<void(const char*, uint32_t, uint32_t, uint32_t, uint32_t)>("FakeFlintmarkSetImageInfo")(
        name, versionLow, versionHigh, size, hardwareId);
  }
  int FreeCount() { return Get<int()>("FakeFlintmarkFreeCount")(); }
  int InfosAlive() { return Get<int()>("FakeFlintmarkInfosAlive")(); }
  long FireCallbacks() { return Get<long()>("FakeFlintmarkFireCallbacks")(); }
  const char* LastPassword() { return Get<const char*()>("FakeFlintmarkLastPassword")(); }
  bool HasFileSystemCallback() { return Get<int()>("FakeFlintmarkHasFileSystemCallback")() != 0; }

  FlintmarkBinding* binding = nullptr;

 private:
  void* handle_ = nullptr;
};
