#pragma once
// The front end's side of the engine: one sink receives every progress
// record, result, password request and question of the running operation.
// Each interface level adds calls to the one before; the engine finds the
// higher levels through QuerySinkInterface. The engine calls the sink on its
// worker threads; a sink that shows windows hands the call to its own
// thread.

#include <cstdint>
#include <string>

#include "platform/core/Wipe.h"
#include "programmers/LoaderProgress.h"

namespace win {
struct OPENFILENAMEA;
}

// The device operations, with the names the RPC server gives them.
enum LoaderOperation : int {
  lop_none = 0,
  lop_connect = 1,
  lop_readcfg = 2,
  lop_cachepkgs = 3,
  lop_loadpkgs = 4,  // also the asynchronous mail-server log-on
  lop_backupcfg = 5,
  lop_writecfg = 6,
  lop_wipe = 7,
};

// What GetProvisionOptions fills in; what the front end does not answer
// keeps the value the caller put in.
struct LoaderProvisionOptions {
  bool provision = false;
  bool autoKeyGen = false;
  uint32_t itPolicyStatus = 0;
  // The IT policy and service-book texts (hex: the device PIN, then the
  // packet), the mail server's device PIN and whether a new mailbox key
  // is pending for the device.
  std::string policyText;
  std::string serviceBookText;
  uint32_t mailServerPin = 0;
  bool usePendingKey = false;

  LoaderProvisionOptions() = default;
  LoaderProvisionOptions(const LoaderProvisionOptions&) = default;
  LoaderProvisionOptions& operator=(const LoaderProvisionOptions&) = default;
  // The texts never outlive the record in freed memory.
  ~LoaderProvisionOptions() { Wipe(); }

  void Wipe() {
    platform::WipeString(policyText);
    platform::WipeString(serviceBookText);
  }
};

class LoaderSink {
 public:
  virtual ~LoaderSink() = default;

  // Takes the record; false asks the operation to stop.
  virtual bool Progress(LoaderOperation operation, LoaderProgress* progress) = 0;
  virtual void OperationComplete(LoaderOperation operation, int result) = 0;
  // The answer comes back through Loader::SetPassword.
  virtual void PasswordRequired(int maximumAttempts, int triesLeft) = 0;
  virtual bool EnableCancel(bool enable) = 0;
  // The button id (win::IDOK and the like).
  virtual int MessageBox(const char* caption, const char* text, unsigned type) = 0;
  // Nonzero when a file was chosen.
  virtual int ChooseFile(win::OPENFILENAMEA* /*choice*/) { return 0; }
  virtual bool GetProvisionOptions(uint32_t /*pin*/, uint32_t /*coreAppVersion*/, const uint8_t* /*capabilities*/,
                                   uint32_t /*capabilitiesLength*/, bool /*autoKeyGen*/,
                                   LoaderProvisionOptions* /*options*/) {
    return false;
  }
  virtual bool PromotePendingKey(int /*deviceType*/, uint32_t /*pin*/) { return false; }
  virtual bool SetProvisionStatus(uint32_t /*itPolicyStatus*/) { return false; }
  // Level 0 is this interface, 1 LoaderSink2, ... 4 LoaderSink5; false (and
  // a null answer) for a level the sink does not implement.
  virtual bool QuerySinkInterface(int /*level*/, void** answer) {
    if (answer) *answer = nullptr;
    return false;
  }
};

class LoaderSink2 : public LoaderSink {
 public:
  // 0 overwrite, 3 overwrite this and every later file, other values keep
  // the file. Each 64-bit value comes as two halves, the low half first.
  virtual int PromptOverwriteFile(const char* /*fileName*/, const char* /*folder*/, uint32_t /*oldTimeLow*/,
                                  uint32_t /*oldTimeHigh*/, uint32_t /*oldSizeLow*/, uint32_t /*oldSizeHigh*/,
                                  uint32_t /*newTimeLow*/, uint32_t /*newTimeHigh*/, uint32_t /*newSizeLow*/,
                                  uint32_t /*newSizeHigh*/) {
    return 0;
  }
};

class LoaderSink3 : public LoaderSink2 {
 public:
  virtual void PasswordRequiredByType(int passwordType) = 0;
};

class LoaderSink4 : public LoaderSink3 {
 public:
  virtual void DevicePasswordRequiredEx(uint32_t pin, int connectionType, int maximumAttempts, int triesLeft) = 0;
};

class LoaderSink5 : public LoaderSink4 {
 public:
  virtual void HandleLoaderEvent(int eventCode) = 0;

  // Answers every level it implements.
  bool QuerySinkInterface(int level, void** answer) override;
};
