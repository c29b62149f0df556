/*
 * Adapts the Vandrel loader to the engine's radio link by passing each call straight on to it. The
 * loader talks either through a tunnel object owned by the link or directly over the caller's
 * transport. The base link's default answers for load state and version are also defined here.
 */
#include "cfp/engine/VandrelRadioLink.h"

#include <new>

#include "cfp/model/ResultCodes.h"
#include "cfp/vandrel/loader/Vandrel.h"
#include "cfp/vandrel/link/VandrelTransport.h"

namespace QOR_CFP {

VandrelRadioLink::VandrelRadioLink(CFP* engine, Transport* transport, Notifier* notifier, bool tunnel,
                                   VandrelClock* clock) {
  // The tunnel must exist before the loader, which is given its bare pointer. Without a tunnel,
  // tunnel_ stays null and the caller's transport must outlive the link.
  if (tunnel) tunnel_ = std::make_unique<VandrelTransport>(transport, notifier);
  vandrel_ = std::make_unique<Vandrel>(engine, tunnel ? tunnel_.get() : transport, notifier, clock);
}

// The destructor is defined here because the header only declares the types the two pointers own.
VandrelRadioLink::~VandrelRadioLink() { vandrel_.reset(); }

void VandrelRadioLink::Abort() { vandrel_->Abort(); }

int VandrelRadioLink::ConnectTunnel(int tmpTimeoutMs, int bootTimeoutMs, int bitsPerSecond, bool prepare) {
  return vandrel_->ConnectTunnel(tmpTimeoutMs, bootTimeoutMs, static_cast<uint32_t>(bitsPerSecond), prepare);
}

int VandrelRadioLink::EraseAll() { return vandrel_->EraseAll(); }
int VandrelRadioLink::Load(const VandrelFileImage& image, bool force) { return vandrel_->Load(image, force); }
int VandrelRadioLink::ReadDigest(uint8_t digest[20]) { return vandrel_->ReadDigest(digest); }
int VandrelRadioLink::CheckBattery() { return vandrel_->CheckBattery(); }
int VandrelRadioLink::GetLoadState(bool* lastLoadCompleted) { return vandrel_->GetLoadState(lastLoadCompleted); }
int VandrelRadioLink::GetVersion(uint32_t* version) { return vandrel_->GetVersion(version); }
int VandrelRadioLink::Disconnect() { return vandrel_->Disconnect(); }

// These defaults leave the output untouched, so callers must check the result before reading it.
int RadioModemLink::GetLoadState(bool*) { return kWrongState; }
int RadioModemLink::GetVersion(uint32_t*) { return kWrongState; }

// This form has exactly the RadioModemFactory signature, so it can be used as a factory.
std::unique_ptr<RadioModemLink> MakeVandrelRadioLink(CFP* engine, Transport* transport, Notifier* notifier,
                                                     bool tunnel) {
  return MakeVandrelRadioLink(engine, transport, notifier, tunnel, nullptr);
}

std::unique_ptr<RadioModemLink> MakeVandrelRadioLink(CFP* engine, Transport* transport, Notifier* notifier,
                                                     bool tunnel, VandrelClock* clock) {
  return std::unique_ptr<RadioModemLink>(new (std::nothrow)
                                             VandrelRadioLink(engine, transport, notifier, tunnel, clock));
}

}  // namespace QOR_CFP
