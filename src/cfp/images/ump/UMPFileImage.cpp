/*
 * Reads UMP images from memory or a file, and keeps sets of them ordered by name. A load fills the
 * image buffer, parses the header and ELF notes, then writes the trailing CRC, which needs the
 * validity that parsing sets. The signed class adds the signature check after those steps and
 * marks the image invalid when any of them fails. The partition owns its nodes and image copies;
 * Add tries an image as signed first and falls back to a plain one. Totals, copies and saves walk
 * the list in order and stop at the first image they cannot use.
 */
#include "cfp/images/ump/UMPFileImage.h"

#include <cstring>
#include <new>

#include "cfp/images/ImageList.h"
#include "cfp/images/signed/ImageKeyProvider.h"
#include "cfp/model/metrics/Crc32.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"
#include "platform/filesystem/AtomicFile.h"

namespace QOR_CFP {

namespace {

// Compares as unsigned bytes up to a shared NUL, so what follows the NUL does not count; a full
// 32-byte name needs no NUL.
int CompareNames(const uint8_t* a, const uint8_t* b) {
  for (uint32_t i = 0; i < UMPFileImage::kNameSize; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a[i] == 0) return 0;
  }
  return 0;
}

// The high half is the major and the low half the minor number: 0x00010003 prints as 1.3.
void PrintVersion(Notifier* notifier, const char* format, uint32_t version) {
  char text[24];
  std::snprintf(text, sizeof text, "%d.%d", static_cast<int>(version >> 16), static_cast<int>(version & 0xFFFF));
  notifier->Print(format, text);
}

}  // namespace

uint32_t UMPFileImage::GetFormatVersion() const { return ReadLE32(header_ + 4); }
uint32_t UMPFileImage::GetElfLength() const { return ReadLE32(header_ + 12); }

int UMPFileImage::Parse(const uint8_t* p) {
  const bool own = p == nullptr;
  if (own) p = GetData();
  const uint32_t length = GetDataLength();
  // The header fields read below lie in the first 16 bytes.
  if (p == nullptr || length < 16 || ReadLE32(p) != kMagic) {
    SetValid(false);
    return kFormatError;
  }
  if (int result = SetRegionCount(1); result != kOk) {
    SetValid(false);
    return result;
  }
  const uint32_t version = ReadLE32(p + 4);
  const uint32_t major = version >> 16;
  const uint32_t minor = version & 0xFFFF;
  const uint32_t headerLength = ReadLE32(p + 8);
  const uint32_t elfLength = ReadLE32(p + 12);
  // A 52-byte header suits any minor version; a 48-byte one needs minor 0 or 1, and a 56-byte one
  // minor 3 or more.
  const bool headerOk = headerLength == kHeaderSize || (headerLength < kHeaderSize && minor <= 1) ||
                        (headerLength > kHeaderSize && minor >= 3);
  // The 64-bit sum cannot wrap. With a 52-byte header and a 1000-byte ELF image the data needs at
  // least 1056 bytes.
  if (major != 1 || !headerOk || headerLength < 16 ||
      uint64_t{headerLength} + elfLength + 4 > length) {
    SetValid(false);
    return kFormatError;
  }
  // Cleared first, so the fields a short header lacks read as zero; bytes of a longer one past 52
  // are not kept.
  std::memset(header_, 0, sizeof header_);
  std::memcpy(header_, p, headerLength < kHeaderSize ? headerLength : kHeaderSize);
  SetRegionLength(0, length);
  SetValid(true);
  // Later parses reuse the reader, which clears its record each time; without memory for it notes_
  // stays null.
  if (!notes_) notes_.reset(new (std::nothrow) ElfNoteReader);
  // A UMP file without metrics is still a UMP file.
  if (notes_) notes_->Parse(p + headerLength, elfLength);
  return kOk;
}

int UMPFileImage::SetTrailingCRC() {
  if (!IsValid() || GetData() == nullptr || GetDataLength() < 4) return kFailed;
  uint32_t crc = Crc32::kInitial;
  Crc32::Update(crc, GetData(), GetDataLength() - 4);
  // The running value is complemented only here, and the CRC word itself is left out of the sum.
  WriteLE32(GetData() + GetDataLength() - 4, ~crc);
  return kOk;
}

int UMPFileImage::LoadFromMemory(const uint8_t* bytes, uint32_t length) {
  int result = kFailed;
  if (bytes != nullptr && (result = SetDataLength(length)) == kOk) {
    CopyIn(bytes, length);
    SetSourceName("memory");
    result = Parse(nullptr);
    if (result == kOk) result = SetTrailingCRC();
  }
  if (result != kOk) SetValid(false);
  return result;
}

int UMPFileImage::LoadFile(const char* fileName) {
  int result = FileImage::LoadFile(fileName, true, 0);
  if (result == kOk) result = Parse(nullptr);
  if (result == kOk) result = SetTrailingCRC();
  if (result != kOk) SetValid(false);
  return result;
}

void UMPFileImage::Dump(Notifier* notifier, int /*level*/) {
  if (notifier == nullptr || !IsValid()) return;
  // One byte more than the field, all zero, so a name that fills its 32 bytes still ends in a NUL.
  char name[kNameSize + 1] = {};
  std::memcpy(name, GetName(), kNameSize);
  notifier->Print("\n");
  notifier->Print("UMP File\n");
  notifier->Print("    Name: %s\n", name);
  notifier->Print("    Size: %i\n", static_cast<int>(GetElfLength()));
  PrintVersion(notifier, "    Version: %s\n", GetFormatVersion());
  notifier->Print("\n");
  notifier->Print("    ELF Metrics\n");
  const UMPMetrics empty;
  const UMPMetrics& metrics = notes_ ? notes_->GetMetrics() : empty;
  PrintVersion(notifier, "        Metrics Version: %s\n\n", metrics.Version());
  notifier->Print("        Application UUID: ");
  for (int i = 0; i < 16; ++i) notifier->Print("%02x", metrics.AppUUID()[i]);
  notifier->Print("\n        Vendor UUID: ");
  for (int i = 0; i < 16; ++i) notifier->Print("%02x", metrics.VendorUUID()[i]);
  char text[13];
  metrics.BuildDate(text);
  notifier->Print("\n\n        Build Date: %s\n", text);
  metrics.BuildTime(text);
  notifier->Print("        Build Time: %s\n", text);
}

int SignedUMPFileImage::LoadFromMemory(const uint8_t* bytes, uint32_t length) {
  int result = UMPFileImage::LoadFromMemory(bytes, length);
  if (result == kOk) result = VerifySignature(Any, true);
  if (result != kOk) SetValid(false);
  return result;
}

int SignedUMPFileImage::LoadFile(const char* fileName) {
  SetValid(true);
  int result = UMPFileImage::LoadFile(fileName);
  if (result == kOk) result = VerifySignature(Any, true);
  if (result != kOk) SetValid(false);
  return result;
}

void SignedUMPFileImage::Dump(Notifier* notifier, int level) {
  UMPFileImage::Dump(notifier, level);
  PrintSignatureStatus(notifier, level, "UMP");
}

// An unknown kind gets the key as constructed; only the RSA branch sets an exponent.
ImagePublicKey SignedUMPFileImage::GetPublicKey(int kind) const {
  const ImageKeySet keys = ImageKeyProvider::GetKeySet("ump");
  ImagePublicKey key;
  if (kind == Rsa) {
    key.bytes = keys.rsaModulus;
    key.exponent = keys.rsaExponent;
  } else if (kind == Ec521Sha256) {
    key.bytes = keys.ec521Sha256Point;
  } else if (kind == Ec521Sha512) {
    key.bytes = keys.ec521Sha512Point;
  }
  return key;
}

// --- Partition ---------------------------------------------------------------

struct UMPFilePartition::List {
  ImageList list;
  List() { ImageList::Init(&list); }
};

namespace {
// The cast checks nothing: node items must be stored as UMPFileImage pointers, as Add does by
// converting a signed copy first. A pointer to the derived class could have another address.
UMPFileImage* ItemOf(const ImageListNode* node) { return static_cast<UMPFileImage*>(node->item); }
}  // namespace

UMPFilePartition::UMPFilePartition() : list_(new List) {}

UMPFilePartition::~UMPFilePartition() { Clear(); }

void UMPFilePartition::Clear() {
  ImageListNode* node = nullptr;
  // The loop ends when PopFront yields a null node. The image is deleted first because it is
  // reached through the node.
  for (ImageList::PopFront(&list_->list, &node); node != nullptr; ImageList::PopFront(&list_->list, &node)) {
    delete ItemOf(node);
    delete node;
  }
}

uint32_t UMPFilePartition::GetCount() const { return ImageList::GetCount(&list_->list); }

UMPFileImage* UMPFilePartition::GetAt(uint32_t index) const {
  const ImageListNode* node = ImageList::NodeAt(&list_->list, index);
  return node != nullptr ? ItemOf(node) : nullptr;
}

UMPFileImage* UMPFilePartition::Find(const uint8_t* name) const {
  if (name == nullptr) return nullptr;
  for (const ImageListNode* node = list_->list.head; node != nullptr; node = node->next)
    if (std::memcmp(ItemOf(node)->GetName(), name, UMPFileImage::kNameSize) == 0) return ItemOf(node);
  return nullptr;
}

UMPFileImage* UMPFilePartition::Find(const char* name) const {
  if (name == nullptr) return nullptr;
  uint8_t field[UMPFileImage::kNameSize] = {};
  // Zero padding is needed because the lookup compares all 32 bytes; text beyond 32 characters is
  // cut off.
  std::memcpy(field, name, strnlen(name, sizeof field));
  return Find(field);
}

int UMPFilePartition::Add(const UMPFileImage* image, bool replace) {
  if (image == nullptr) return kFailed;
  ImageListNode* at = list_->list.head;
  bool found = false;
  // Leaves at on the equal name, on the first greater one, or null at the end: adding b to a and c
  // stops at c, and b goes in before it.
  for (; at != nullptr; at = at->next) {
    const int order = CompareNames(ItemOf(at)->GetName(), image->GetName());
    if (order == 0) {
      found = true;
      break;
    }
    if (order > 0) break;
  }
  if (found && !replace) return kDuplicateUMPName;
  UMPFileImage* copy = nullptr;
  // The copy is made before the list changes, so running out of memory in the steps below leaves
  // the partition as it was.
  auto* signedCopy = new (std::nothrow) SignedUMPFileImage;
  if (signedCopy == nullptr) return kOutOfMemory;
  if (signedCopy->LoadFromMemory(image->GetData(), image->GetDataLength()) == kOk) {
    copy = signedCopy;
  } else {
    delete signedCopy;
    copy = new (std::nothrow) UMPFileImage;
    if (copy == nullptr) return kOutOfMemory;
    copy->LoadFromMemory(image->GetData(), image->GetDataLength());
  }
  if (found) {
    // An equal name keeps its place in the order, so the node stays and only its image changes.
    delete ItemOf(at);
    at->item = copy;
    return kOk;
  }
  auto* node = new (std::nothrow) ImageListNode;
  if (node == nullptr) {
    delete copy;
    return kOutOfMemory;
  }
  ImageListNode::Init(node, copy);
  if (at != nullptr) {
    ImageList::InsertBefore(&list_->list, node, at);
  } else {
    ImageList::PushBack(&list_->list, node);
  }
  return kOk;
}

int UMPFilePartition::Remove(const uint8_t* name) {
  if (name == nullptr) return kOk;
  for (ImageListNode* node = list_->list.head; node != nullptr; node = node->next) {
    if (std::memcmp(ItemOf(node)->GetName(), name, UMPFileImage::kNameSize) == 0) {
      // Unlinked first, while the node is still whole; leaving the loop afterwards keeps it from
      // following a freed node.
      ImageList::Remove(&list_->list, node);
      delete ItemOf(node);
      delete node;
      break;
    }
  }
  return kOk;
}

int UMPFilePartition::GetTotalLength(uint32_t* length) const {
  // Summed in 64 bits so that a total past 32 bits is reported as kImageTooLarge; an empty
  // partition gives kOk and 0.
  uint64_t total = 0;
  if (length != nullptr) *length = 0;
  for (const ImageListNode* node = list_->list.head; node != nullptr; node = node->next) {
    const UMPFileImage* image = ItemOf(node);
    if (image == nullptr || !image->IsValid()) return kNothingToDo;
    total += image->GetDataLength();
  }
  if (total > UINT32_MAX) return kImageTooLarge;
  if (length != nullptr) *length = static_cast<uint32_t>(total);
  return kOk;
}

int UMPFilePartition::CopyTo(FileImage& target) const {
  uint32_t total = 0;
  if (int result = GetTotalLength(&total); result != kOk) return result;
  target.SetDataLength(total);
  if (!target.IsValid() && total != 0) return kOutOfMemory;
  uint32_t at = 0;
  for (const ImageListNode* node = list_->list.head; node != nullptr; node = node->next) {
    const UMPFileImage* image = ItemOf(node);
    if (image == nullptr || !image->IsValid()) return kNothingToDo;
    const uint32_t length = image->GetDataLength();
    // at never passes total, so the subtraction cannot wrap. Images of 1056 and 400 bytes land at
    // 0 and 1056.
    if (length > total - at) return kBadArgument;
    if (image->GetData() == nullptr || length % 4 != 0) return kNothingToDo;
    std::memcpy(target.GetData() + at, image->GetData(), length);
    at += length;
  }
  return kOk;
}

int UMPFilePartition::SaveDigestFile(const char* fileName) const {
  FileImage all;
  if (int result = CopyTo(all); result != kOk) return result;
  return all.SaveDigestFile(fileName);
}

int UMPFilePartition::SaveFiles(const char* fileName) const {
  if (fileName == nullptr) return kBadArgument;
  // Every image is checked before the writer is made, so a refused one does not start an output
  // file.
  for (const ImageListNode* node = list_->list.head; node != nullptr; node = node->next) {
    const UMPFileImage* image = ItemOf(node);
    if (!image->IsValid() || image->GetDataLength() % 4 != 0) return kNothingToDo;
  }
  platform::AtomicFileWriter writer(fileName);
  if (writer.file() == nullptr) return kOpenFailed;
  for (const ImageListNode* node = list_->list.head; node != nullptr; node = node->next)
    if (int result = ItemOf(node)->SaveToFile(writer.file()); result != kOk) return result;
  return writer.Commit() ? kOk : kShortWrite;
}

void UMPFilePartition::Dump(Notifier* notifier, int level) const {
  // Dump is virtual, so signed copies report their signature status too.
  for (const ImageListNode* node = list_->list.head; node != nullptr; node = node->next) ItemOf(node)->Dump(notifier, level);
}

}  // namespace QOR_CFP
