/*
 * Range test on a vendor id: 99 passes, 100 does not.
 */
#include "foundation/system/VendorId.h"

bool IsLowVendorId(uint32_t vendorId) { return vendorId < 100; }
