#pragma once
// The MIME charset database of the machine registry
// (HKEY_CLASSES_ROOT\MIME\Database\Charset), which Linux does not have:
// on first use a built-in list of charset names, their code pages and their
// aliases is written there. A key already present is left alone, so tests
// can seed their own.

namespace platform {

void EnsureCharsetRegistry();

}  // namespace platform
