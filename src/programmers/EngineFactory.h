#pragma once
// Where the ARM and radio programmers get their USB transport, flashing
// engine and radio link. By default the engine's own factories; tests put
// scripted doubles or a simulator-bound transport in their place.

#include <cstdint>
#include <memory>

namespace QOR_CFP {
class CFP;
class Notifier;
class RadioModemLink;
class Transport;
class USBDriver;
class VandrelClock;
struct HardwareStruct;
}  // namespace QOR_CFP

class EngineFactory {
 public:
  virtual ~EngineFactory() = default;
  // Not opened yet; null when none can be made.
  virtual std::unique_ptr<QOR_CFP::USBDriver> CreateUSBDriver(QOR_CFP::Notifier* notifier);
  // A null table means the built-in RAM-loader rows.
  virtual std::unique_ptr<QOR_CFP::CFP> CreateCFP(QOR_CFP::Transport* transport, QOR_CFP::Notifier* notifier,
                                                  uint32_t typeFilter, QOR_CFP::HardwareStruct* table,
                                                  uint32_t rowCount);
  virtual std::unique_ptr<QOR_CFP::RadioModemLink> CreateRadioLink(QOR_CFP::CFP* engine,
                                                                   QOR_CFP::Transport* transport,
                                                                   QOR_CFP::Notifier* notifier, bool tunnel);

  // The clock of the radio loaders this factory makes; null (the default)
  // is the steady clock. Not owned.
  void SetVandrelClock(QOR_CFP::VandrelClock* clock) { vandrelClock_ = clock; }
  QOR_CFP::VandrelClock* GetVandrelClock() const { return vandrelClock_; }

  // The factory the programmers use: the one installed, else the default.
  static EngineFactory& Current();

 private:
  QOR_CFP::VandrelClock* vandrelClock_ = nullptr;
};

// Puts `factory` in place for its lifetime and the one before back after it.
class ScopedEngineFactory {
 public:
  explicit ScopedEngineFactory(EngineFactory& factory);
  ~ScopedEngineFactory();
  ScopedEngineFactory(const ScopedEngineFactory&) = delete;
  ScopedEngineFactory& operator=(const ScopedEngineFactory&) = delete;

 private:
  EngineFactory* previous_;
};
