/*
 * Stands in for the parts a radio connection is built from, so a test can choose which step fails
 * and see the calls in the order they came. The test sets the factory's fields before connecting;
 * the factory then hands out a transport and a radio link that write to its journal, or a null
 * pointer where a make flag is off. Both doubles keep a reference to that journal, so the factory
 * has to outlive them. A load can be made to block until another thread calls Abort.
 */
#pragma once
// An engine factory for the radio programmer's tests: a USB transport
// double, the real (idle) engine, and a radio link whose answers the test
// sets; every call goes into one journal.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cfp/engine/RadioModemLink.h"
#include "cfp/model/CFP.h"
#include "cfp/transport/USBDriver.h"
#include "programmers/EngineFactory.h"

// Locked because a test may poll the journal while a load runs on another thread.
class CallJournal {
 public:
  void Add(std::string call) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  bool Has(const std::string& call) const {
    // Goes through the copy that Calls returns and takes no lock itself: lock_ is not recursive,
    // and holding it here would deadlock inside Calls. The whole entry must match, arguments
    // included.
    for (const std::string& entry : Calls())
      if (entry == call) return true;
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
};

class UsbDouble : public QOR_CFP::USBDriver {
 public:
  UsbDouble(CallJournal& journal, int openResult) : journal_(journal), openResult_(openResult) {}
  int Open(const WCHAR* property, const WCHAR* first, const WCHAR* second) override {
    // Gives entries such as "Open GUID {guid} {guid}", written also when the open is set to fail.
    journal_.Add("Open " + Narrow(property) + " " + Narrow(first) + " " + Narrow(second));
    return openResult_;
  }
  // Apart from Open and Close the transport's calls are not journaled, so tests that compare the
  // whole list do not see them.
  int Open(int, int) override { return 0; }
  int UseAnyDevice() override { return 0; }
  bool Wait(int) override { return true; }
  int Abort() override { return 0; }
  int CloseChannel(bool) override { return 0; }
  int Close() override {
    journal_.Add("Close");
    return 0;
  }
  // No frames pass through this double: sending and receiving both return a nonzero result.
  int SendFrame(const uint8_t*, int) override { return 2; }
  int ReceiveFrame(uint8_t*, int*, int, int) override { return -1; }
  int DefaultTimeout(int, int minimumMs) override { return minimumMs; }
  int Purge(bool, int, int) override { return 0; }
  int MaxFrameSize() override { return 0x4000; }

 private:
  // Copies each wide character into one char, which is enough for the plain ASCII names used here.
  // Null is shown as "(null)".
  static std::string Narrow(const WCHAR* text) { return text ? std::string(text, text + std::char_traits<WCHAR>::length(text)) : "(null)"; }
  CallJournal& journal_;
  int openResult_;
};

// What the radio answers.
struct RadioScript {
  // The defaults describe a radio that connects, has a completed load and reports 0x01020304,
  // which is 1.2.3.4.
  int connectResult = 0;
  int loadStateResult = 0;
  bool lastLoadCompleted = true;
  int versionResult = 0;
  uint32_t version = 0x01020304;
  int loadResult = 0;
  // When set, Load does not use loadResult.
  bool loadBlocksUntilAbort = false;
};

class RadioDouble : public QOR_CFP::RadioModemLink {
 public:
  RadioDouble(CallJournal& journal, const RadioScript& script) : journal_(journal), script_(script) {}
  void Abort() override {
    // Journaled before the waiting Load is woken, so the entry is there by the time Load returns.
    journal_.Add("Abort");
    std::lock_guard<std::mutex> hold(lock_);
    aborted_ = true;
    changed_.notify_all();
  }
  int ConnectTunnel(int tmp, int boot, int speed, bool prepare) override {
    journal_.Add("ConnectTunnel " + std::to_string(tmp) + " " + std::to_string(boot) + " " + std::to_string(speed) +
                 " " + std::to_string(prepare));
    return script_.connectResult;
  }
  int EraseAll() override { return 2; }
  int Load(const QOR_CFP::VandrelFileImage&, bool force) override {
    // Journaled before any blocking. A test waits for this entry to know that the load has begun.
    journal_.Add("Load " + std::to_string(force));
    if (script_.loadBlocksUntilAbort) {
      std::unique_lock<std::mutex> hold(lock_);
      // Testing the flag makes an Abort count even if it comes before the wait begins. The flag is
      // not reset, so a later blocking Load on this link would return at once.
      changed_.wait(hold, [this] { return aborted_; });
      return 1;
    }
    return script_.loadResult;
  }
  int ReadDigest(uint8_t*) override { return 2; }
  int CheckBattery() override { return 0; }
  int GetLoadState(bool* lastLoadCompleted) override {
    journal_.Add("GetLoadState");
    *lastLoadCompleted = script_.lastLoadCompleted;
    return script_.loadStateResult;
  }
  int GetVersion(uint32_t* version) override {
    journal_.Add("GetVersion");
    *version = script_.version;
    return script_.versionResult;
  }
  int Disconnect() override {
    journal_.Add("Disconnect");
    return 0;
  }

 private:
  CallJournal& journal_;
  // A copy: changes to the factory's radio field reach links made afterwards, not this one.
  RadioScript script_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool aborted_ = false;
};

class ScriptedEngineFactory : public EngineFactory {
 public:
  std::unique_ptr<QOR_CFP::USBDriver> CreateUSBDriver(QOR_CFP::Notifier*) override {
    journal.Add("CreateUSBDriver");
    if (!makeTransport) return nullptr;
    return std::make_unique<UsbDouble>(journal, openResult);
  }
  std::unique_ptr<QOR_CFP::CFP> CreateCFP(QOR_CFP::Transport* transport, QOR_CFP::Notifier* notifier,
                                          uint32_t typeFilter, QOR_CFP::HardwareStruct* table,
                                          uint32_t rowCount) override {
    // The table is noted as present or not, since its address would differ from run to run. The
    // call is journaled even if no engine is then made.
    journal.Add("CreateCFP " + std::to_string(typeFilter) + " " + std::to_string(table != nullptr) + " " +
                std::to_string(rowCount));
    if (!makeEngine) return nullptr;
    return EngineFactory::CreateCFP(transport, notifier, typeFilter, table, rowCount);
  }
  std::unique_ptr<QOR_CFP::RadioModemLink> CreateRadioLink(QOR_CFP::CFP* engine, QOR_CFP::Transport*,
                                                           QOR_CFP::Notifier*, bool tunnel) override {
    journal.Add("CreateRadioLink " + std::to_string(engine != nullptr) + " " + std::to_string(tunnel));
    if (!makeRadio) return nullptr;
    return std::make_unique<RadioDouble>(journal, radio);
  }

  // The doubles refer to this object, so they must be gone before the factory is.
  CallJournal journal;
  bool makeTransport = true;
  int openResult = 0;
  bool makeEngine = true;
  bool makeRadio = true;
  RadioScript radio;
};
