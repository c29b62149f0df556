// What a factory image set gives out besides its container: one file per
// part, SHA-1 digest files for the factory's checks, and the report.

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "cfp/crypto/Sha1Context.h"
#include "cfp/images/factory/PlantFileImage.h"
#include "cfp/images/factory/SafeOutputName.h"
#include "cfp/images/tables/ApiTable.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"
#include "foundation/text/HexText.h"
#include "platform/filesystem/AtomicFile.h"

namespace QOR_CFP {

namespace {

// Null, or longer than the part names leave room for.
bool BadBaseName(const char* baseName) {
  // The scan stops one character past the limit, so a very long name is not measured to its end. A
  // name of exactly 1000 characters passes; one of 1001 does not.
  return baseName == nullptr || strnlen(baseName, PlantFileImage::kMaxBaseNameLength + 1) >
                                    PlantFileImage::kMaxBaseNameLength;
}

std::string PartName(const char* baseName, const char* suffix) { return std::string(baseName) + suffix; }

// The name field of a UMP file runs up to its first NUL or its 32 bytes.
std::string_view UMPName(const UMPFileImage& image) {
  const char* name = reinterpret_cast<const char*>(image.GetName());
  return std::string_view(name, strnlen(name, UMPFileImage::kNameSize));
}

// SHA-1 of the pieces one after the other, as 40 upper-case hexadecimal
// digits in a new file.
int SaveDigestOf(const std::string& fileName, std::initializer_list<const FileImage*> pieces) {
  Sha1Context context;
  Sha1Init(&context);
  for (const FileImage* piece : pieces) {
    // The pieces run through one context, so the digest is that of their bytes joined without a
    // gap, which is how SaveOSPartFile lays out the OS and its LDR data.
    const uint8_t* data = piece->GetData();
    uint32_t left = piece->GetDataLength();
    // The context counts in signed 32-bit steps.
    while (left != 0) {
      // A piece of 0x90000000 bytes goes in as 0x40000000, 0x40000000 and 0x10000000. An empty
      // piece skips the loop and adds nothing to the digest.
      const uint32_t step = left > 0x40000000u ? 0x40000000u : left;
      Sha1Update(&context, data, static_cast<int32_t>(step));
      data += step;
      left -= step;
    }
  }
  uint8_t digest[20];
  Sha1Final(&context, digest);
  // Room for 40 digits and a closing NUL; the file gets the 40 digits alone.
  char text[41];
  BytesToHexUpper(digest, sizeof digest, text, sizeof text);
  return platform::WriteFileAtomically(fileName, text, 40) ? kOk : kShortWrite;
}

}  // namespace

// Both parts go through one open file, so the LDR data starts right where the OS ends. A failed
// part returns before Commit, which leaves the joined file uncommitted.
int PlantFileImage::SaveOSPartFile(const std::string& name, bool withLDR) {
  platform::AtomicFileWriter writer(name);
  if (writer.file() == nullptr) return kOpenFailed;
  if (int rc = os_.SaveToFile(writer.file()); rc != kOk) return rc;
  if (withLDR)
    if (int rc = ldr_.SaveToFile(writer.file()); rc != kOk) return rc;
  return writer.Commit() ? kOk : kShortWrite;
}

// Absent members are passed over, and the first failure ends the run with its code. Files written
// before that stay in the folder, so a caller that sees an error may find part of the output
// there.
int PlantFileImage::SavePartFiles(const char* baseName, bool all) {
  if (BadBaseName(baseName)) return kBadArgument;
  const char* b = baseName;
  if (Present(bootrom_))
    if (int rc = bootrom_.SaveFile(PartName(b, "-br.bin").c_str(), false); rc != kOk) return rc;
  // The LDR data is joined to the OS file when "all" is given; otherwise it gets a file of its own
  // at the end of this method. When there is no OS, "all" gives the LDR data no file.
  if (Present(os_))
    if (int rc = SaveOSPartFile(PartName(b, "-os"), all && Present(ldr_)); rc != kOk) return rc;
  if (Present(dspos_))
    if (int rc = dspos_.SaveFile(PartName(b, "-dspos").c_str(), false); rc != kOk) return rc;
  if (Present(osext_))
    if (int rc = osext_.WriteFile(PartName(b, "-osext").c_str()); rc != kOk) return rc;
  if (Present(fs_))
    if (int rc = fs_.SaveDumpFile(PartName(b, "-fs.dmp").c_str()); rc != kOk) return rc;
  if (Present(qcnv_))
    if (int rc = qcnv_.SaveFile(PartName(b, "-qcnv.bin").c_str()); rc != kOk) return rc;
  if (Present(app_))
    if (int rc = app_.SaveFile(PartName(b, "-app.bin").c_str(), false); rc != kOk) return rc;
  const std::pair<FileImage*, const char*> tables[] = {
      {&importTable_, "-import.txt"}, {&exportTable_, "-export.txt"}, {&failureTable_, "-failure.txt"}};
  for (const auto& [table, suffix] : tables)
    if (Present(*table))
      if (int rc = table->SaveFile(PartName(b, suffix).c_str(), false); rc != kOk) return rc;
  if (Present(radio_)) {
    const std::string name = PartName(b, "-vandrel");
    if (all) {
      // The reader works on the image it read last, and other calls may have given it a different
      // one. It must therefore read the set's own image before it writes the flash file.
      if (int rc = radioReader_->Read(radio_.GetData(), radio_.GetDataLength()); rc != kOk) return rc;
      if (int rc = radioReader_->WriteFlashFile(name.c_str()); rc != kOk) return rc;
    } else if (int rc = radio_.SaveFile(name.c_str(), false); rc != kOk) {
      return rc;
    }
  }
  if (ump_.GetCount() != 0) {
    if (all) {
      if (int rc = ump_.SaveFiles(PartName(b, "-ump").c_str()); rc != kOk) return rc;
    } else {
      for (uint32_t i = 0; i < ump_.GetCount(); ++i) {
        UMPFileImage* image = ump_.GetAt(i);
        if (image == nullptr) return kFailed;
        // The name comes from the file: it must not lead out of the folder.
        const std::string name = std::string(b) + "-" + MakeSafeOutputName(UMPName(*image)) + ".ump";
        if (int rc = image->SaveFile(name.c_str(), false); rc != kOk) return rc;
      }
    }
  }
  if (!all && Present(ldr_))
    if (int rc = ldr_.SaveFile(PartName(b, "-LDRAppend.bin").c_str(), false); rc != kOk) return rc;
  return kOk;
}

int PlantFileImage::SaveDigestFiles(const char* baseName) {
  if (BadBaseName(baseName)) return kBadArgument;
  const char* b = baseName;
  if (Present(os_)) {
    // With LDR data present, the digest covers the same bytes as the joined OS file of
    // SavePartFiles with "all" set. Without "all", that OS file lacks the LDR data and this digest
    // does not match it.
    const int rc = Present(ldr_) ? SaveDigestOf(PartName(b, "-os.sha"), {&os_, &ldr_})
                                 : SaveDigestOf(PartName(b, "-os.sha"), {&os_});
    if (rc != kOk) return rc;
  }
  if (Present(dspos_))
    if (int rc = SaveDigestOf(PartName(b, "-dspos.sha"), {&dspos_}); rc != kOk) return rc;
  if (Present(osext_))
    if (int rc = SaveDigestOf(PartName(b, "-osext.sha"), {&osext_}); rc != kOk) return rc;
  if (Present(radio_)) {
    // As in SavePartFiles, the reader must hold this set's radio image before it can give the
    // digest.
    if (int rc = radioReader_->Read(radio_.GetData(), radio_.GetDataLength()); rc != kOk) return rc;
    if (int rc = radioReader_->SaveDigestFile(PartName(b, "-vandrel.sha").c_str()); rc != kOk) return rc;
  }
  if (ump_.GetCount() != 0)
    if (int rc = ump_.SaveDigestFile(PartName(b, "-ump.sha").c_str()); rc != kOk) return rc;
  return kOk;
}

// The report goes on past a part that can't be read: tables that don't parse and a radio image the
// reader refuses are left out without a message. The memory map is printed whether or not any
// member is present.
void PlantFileImage::Dump(Notifier* notifier, int level) {
  if (notifier == nullptr) return;
  if (Present(bootrom_)) bootrom_.Print(notifier, level);
  memoryMap_->Dump(notifier, level, nullptr);
  if (Present(os_)) os_.Print(notifier, level);
  if (Present(dspos_)) dspos_.Dump(notifier, level);
  if (Present(osext_)) osext_.Dump(notifier, level);
  if (Present(app_)) app_.Print(notifier, level);
  if (Present(qcnv_)) qcnv_.Print(notifier, level);
  if (Present(fs_)) fs_.Print(notifier, level);
  if (Present(swParts_)) swParts_.Print(notifier, level);
  if (Present(label_)) label_.Print(notifier, level);
  // The API tables appear from level 2 up.
  if (level > 1) {
    const std::pair<const FileImage*, int> tables[] = {
        {&importTable_, ApiTable::Import}, {&exportTable_, ApiTable::Export}, {&failureTable_, ApiTable::Failure}};
    for (const auto& [table, kind] : tables) {
      if (!Present(*table)) continue;
      ApiTable parsed(kind);
      if (parsed.Parse(reinterpret_cast<const char*>(table->GetData()), table->GetDataLength()) == kOk)
        parsed.Print(notifier, level);
    }
  }
  if (Present(radio_) && radioReader_->Read(radio_.GetData(), radio_.GetDataLength()) == kOk)
    radioReader_->Dump(notifier, level);
  ump_.Dump(notifier, level);
  if (Present(ldr_)) ldr_.Print(notifier);
}

}  // namespace QOR_CFP
