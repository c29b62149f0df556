#pragma once
// Whether mail-server provisioning is worth offering for the update: a
// connector library is present, the run is a wizard's (invocation modes 0
// and 2 to 6), provisioning is allowed, the mail-provisioning switch or the
// device's service books are on, the connection's PIN is 0 or valid, and
// the load erases application data or the run is a device switch (mode 6).
// In the server's own modes (7 and 8) it never is.

class Loader;

bool ProvisioningWorthOffering(Loader& engine);
