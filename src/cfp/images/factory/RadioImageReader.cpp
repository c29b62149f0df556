/*
 * Fallback answers for radio readers that supply no digest, name, files or report.
 */
#include "cfp/images/factory/RadioImageReader.h"

namespace QOR_CFP {

// The caller's buffer stays unwritten.
int RadioImageReader::GetDigest(uint8_t*) const { return 2; }

std::string RadioImageReader::GetName() const { return {}; }

int RadioImageReader::SaveDigestFile(const char*) { return 2; }

int RadioImageReader::WriteFlashFile(const char*) { return 2; }

void RadioImageReader::Dump(Notifier*, int) {}

// Neither argument is examined, so even null gives 2.
int NoRadioImageReader::Read(const uint8_t*, uint32_t) { return 2; }

}  // namespace QOR_CFP
