#pragma once
// The OS module of the device the ARM programmer last read. It keeps its
// own copy of the metrics, so it stays usable for planning after the
// engine that reported them is gone.

#include "cfp/model/metrics/OS.h"
#include "device_config/arm/ARMModule.h"

class ConnectedDeviceOS : public ARMModule {
 public:
  ConnectedDeviceOS() : ARMModule(static_cast<const QOR_CFP::OS*>(nullptr)) {}

  void TakeMetrics(const QOR_CFP::OS& metrics) {
    copy_ = metrics;
    SetOSMetrics(&copy_);
  }

 private:
  QOR_CFP::OS copy_;
};
