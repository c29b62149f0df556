/*
 * Makes the transport, flashing engine and radio link with the engine's own functions, and holds
 * the process-wide choice of factory. Current reads an atomic pointer that ScopedEngineFactory
 * swaps and later restores; null selects the static default. An installed factory is not owned, so
 * it must outlive its scope, and nested scopes must end in reverse order to bring the right one
 * back.
 */
#include "programmers/EngineFactory.h"

#include <atomic>

#include "cfp/engine/RadioModemLink.h"
#include "cfp/engine/VandrelRadioLink.h"
#include "cfp/model/CFP.h"
#include "cfp/transport/USBDriver.h"

namespace {

EngineFactory g_default;
std::atomic<EngineFactory*> g_installed{nullptr};

}  // namespace

std::unique_ptr<QOR_CFP::USBDriver> EngineFactory::CreateUSBDriver(QOR_CFP::Notifier* notifier) {
  return std::unique_ptr<QOR_CFP::USBDriver>(QOR_CFP::CreateUSBDriver(notifier, QOR_CFP::USBDriverTimings{}));
}

std::unique_ptr<QOR_CFP::CFP> EngineFactory::CreateCFP(QOR_CFP::Transport* transport, QOR_CFP::Notifier* notifier,
                                                       uint32_t typeFilter, QOR_CFP::HardwareStruct* table,
                                                       uint32_t rowCount) {
  try {
    return std::unique_ptr<QOR_CFP::CFP>(QOR_CFP::CreateCFP(transport, notifier, typeFilter, table, rowCount));
  } catch (...) {
    return nullptr;  // the RAM-image library is not usable
  }
}

std::unique_ptr<QOR_CFP::RadioModemLink> EngineFactory::CreateRadioLink(QOR_CFP::CFP* engine,
                                                                        QOR_CFP::Transport* transport,
                                                                        QOR_CFP::Notifier* notifier, bool tunnel) {
  return QOR_CFP::MakeVandrelRadioLink(engine, transport, notifier, tunnel, vandrelClock_);
}

EngineFactory& EngineFactory::Current() {
  // Pairs with the release half of the exchange: a thread that sees the new pointer also sees the
  // setup done on the factory before it was installed.
  EngineFactory* installed = g_installed.load(std::memory_order_acquire);
  return installed ? *installed : g_default;
}

ScopedEngineFactory::ScopedEngineFactory(EngineFactory& factory)
    : previous_(g_installed.exchange(&factory, std::memory_order_acq_rel)) {}

ScopedEngineFactory::~ScopedEngineFactory() { g_installed.store(previous_, std::memory_order_release); }
