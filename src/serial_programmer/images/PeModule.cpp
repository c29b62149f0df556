/*
 * Reads a 32-bit x86 PE DLL, lays its loaded sections out for flash and writes them to the device
 * followed by a module record and trailer. Open validates the file and gathers what does not
 * depend on the address. Place assigns addresses and rewrites relocated words, exports and imports
 * directly in the file buffer, ResolveImports fills the import table there, and Write sends the
 * result, so they must run in that order. Two address maps, by RVA and by preferred address, point
 * into that one buffer, so a change made through either is seen through both.
 */
#include "serial_programmer/images/PeModule.h"

#include <algorithm>
#include <cstring>

#include "foundation/digest/Crc.h"
#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/link/BootLink.h"
#include "serial_programmer/registry/ApiRegistry.h"
#include "serial_programmer/registry/ModuleName.h"

namespace flintmark {

namespace {

constexpr uint32_t kMinimumFileSize = 100;
constexpr uint32_t kOptionalHeaderSize = 224;
constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kOptionalMagic32 = 0x10B;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kDiscardable = 0x2000000;
// Initialised data, readable and writable, with no other flag set. A data section with different
// flags keeps its trailing zeros.
constexpr uint32_t kPlainData = 0xC0000040;
constexpr uint32_t kRecordAndTrailer = kRecordSize + kTrailerSize;
constexpr uint16_t kHighLow = 3;
constexpr uint32_t kVersionSignature = 0xFEEF04BD;
constexpr uint32_t kResourceVersionType = 16;

// Rounds up to a multiple of 16, for example 0x1234 to 0x1240. The sum is formed in 64 bits,
// before the result is narrowed.
uint32_t RoundUp16(uint64_t v) { return static_cast<uint32_t>((v + 15) & ~uint64_t{15}); }

}  // namespace

// Covers the larger of the virtual and raw sizes, so both zero-filled tails and file padding count
// as part of a section. If sections overlap, the first one in the table wins. The pointer refers
// to an element of sections_, so it is good only while that vector does not grow.
const PeModule::Section* PeModule::SectionAt(uint32_t rva) const {
  for (const Section& s : sections_) {
    const uint32_t extent = std::max(s.virtualSize, s.rawSize);
    if (rva >= s.virtualAddress && uint64_t{rva} - s.virtualAddress < extent) return &s;
  }
  return nullptr;
}

// A directory with a zero address or size counts as absent, and one whose bytes do not all
// translate is rejected too.
bool PeModule::DirectoryInside(const Directory& d) const {
  return d.rva != 0 && d.size != 0 && byRva_.Translate(d.rva, d.size) != nullptr;
}

// Fills the directories, the sections and both address maps. It fails unless there is a ".data"
// and a ".version" section, which lets later code index with dataSection_ and versionSection_
// without testing them.
bool PeModule::ReadHeaders() {
  const uint8_t* data = bytes_->data();
  if (fileSize_ < kMinimumFileSize || data[0] != 'M' || data[1] != 'Z') return false;
  // Kept in 64 bits so that a huge header offset cannot wrap and pass the size check.
  const uint64_t nt = LoadWord(data + 60);
  if (nt + 24 + kOptionalHeaderSize > fileSize_ || std::memcmp(data + nt, "PE\0\0", 4) != 0) return false;
  const uint8_t* file = data + nt + 4;
  const uint8_t* optional = file + 20;
  const uint16_t characteristics = LoadHalf(file + 18);
  // The mask demands an executable 32-bit DLL whose relocations were not stripped: 0x2000, 0x100
  // and 0x2 must be set and 0x1 clear.
  if (LoadHalf(file) != kMachineI386 || LoadHalf(file + 16) != kOptionalHeaderSize ||
      (characteristics & 0x2103) != 0x2102 || LoadHalf(optional) != kOptionalMagic32)
    return false;
  imageBase_ = LoadWord(optional + 28);
  // Directories past the count the header declares read as empty, so the lambda does not take
  // section headers for directory entries.
  const uint32_t directoryCount = std::min<uint32_t>(LoadWord(optional + 92), 16);
  auto directory = [&](uint32_t i) {
    return i < directoryCount ? Directory{LoadWord(optional + 96 + 8 * i), LoadWord(optional + 100 + 8 * i)}
                              : Directory{};
  };
  exports_ = directory(0);
  imports_ = directory(1);
  resources_ = directory(2);
  relocations_ = directory(5);
  iat_ = directory(12);

  const uint32_t count = LoadHalf(file + 2);
  const uint64_t table = nt + 24 + kOptionalHeaderSize;
  if (table + uint64_t{count} * kSectionHeaderSize > fileSize_) return false;
  sections_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* h = data + table + i * kSectionHeaderSize;
    Section s;
    std::memcpy(s.name, h, 8);
    const std::string_view name(s.name);
    s.virtualSize = LoadWord(h + 8);
    s.virtualAddress = LoadWord(h + 12);
    s.rawSize = LoadWord(h + 16);
    s.rawOffset = LoadWord(h + 20);
    s.characteristics = LoadWord(h + 36);
    if (s.rawSize != 0 && uint64_t{s.rawOffset} + s.rawSize > fileSize_) return false;
    // Keeps the end of each section below 4 GB, so RVA arithmetic within a section does not wrap.
    if (uint64_t{s.virtualAddress} + std::max(s.virtualSize, s.rawSize) > 0xFFFFFFFFu) return false;
    const int index = static_cast<int>(sections_.size());
    // The first section of a given name is the one used; later ones with the same name are
    // ordinary sections.
    if (name == ".data" && dataSection_ < 0) dataSection_ = index;
    if (name == ".version" && versionSection_ < 0) versionSection_ = index;
    if (name == ".reloc" && relocSection_ < 0) relocSection_ = index;
    if (name == ".qordep" && dependencySection_ < 0) dependencySection_ = index;
    // Discardable sections and resources stay off the device. Relocations are usually discardable
    // as well, so they are exempt from that test and follow keepRelocations_ instead.
    s.loaded = !((s.characteristics & kDiscardable) && name != ".reloc") &&
               !(name == ".reloc" && !keepRelocations_) && name != ".rsrc";
    // Data beyond the raw bytes is zero and needs no flash either. With virtual size 0x400 and raw
    // size 0x200, at most 0x200 bytes are loaded; if only the first 8 of them hold non-zero words,
    // trimming leaves 8 and rounding makes it 16.
    uint32_t loaded = std::min(s.virtualSize, s.rawSize);
    if (index == dataSection_ && s.characteristics == kPlainData && s.rawSize != 0) {
      // Trailing zero words of initialised data need no flash.
      while (loaded >= 4 && LoadWord(data + s.rawOffset + loaded - 4) == 0) loaded -= 4;
    }
    s.loadedSize = RoundUp16(loaded);
    // Sections without raw data get no mapping, so an RVA that lies only in them does not
    // translate.
    if (s.rawSize != 0) {
      byRva_.Add(s.virtualAddress, s.rawSize, bytes_->data() + s.rawOffset);
      byVirtual_.Add(imageBase_ + s.virtualAddress, s.rawSize, bytes_->data() + s.rawOffset);
    }
    sections_.push_back(s);
  }
  return dataSection_ >= 0 && versionSection_ >= 0;
}

// Checks each block once so that Relocate and ConvertRelocations can walk them without testing
// pointers. A size below 8 would not even cover the header, and zero would keep the walk in place.
// The top four bits of an entry are its type and the low twelve an offset: 0x3124 is type 3 at
// 0x124. The count of type 3 entries is the number of targets to reserve room for.
bool PeModule::CheckRelocations(size_t* highLows) const {
  const Section* section = SectionAt(relocations_.rva);
  if (!section) return false;
  *highLows = 0;
  for (uint64_t at = relocations_.rva; at < uint64_t{relocations_.rva} + relocations_.size;) {
    const uint8_t* block = byRva_.Translate(static_cast<uint32_t>(at), 8);
    if (!block) return false;
    const uint32_t size = LoadWord(block + 4);
    if (size < 8 || !byRva_.Translate(static_cast<uint32_t>(at), size) || SectionAt(static_cast<uint32_t>(at)) != section)
      return false;
    for (uint32_t i = 8; i + 2 <= size; i += 2) *highLows += LoadHalf(block + i) >> 12 == kHighLow;
    at += size;
  }
  return true;
}

// Changes none of the section data; it parses, checks and remembers. The buffer is shared with the
// caller, and Place later writes into it. After a false return the object is not fit for the other
// methods.
bool PeModule::Open(std::shared_ptr<FileBytes> bytes, bool keepRelocations) {
  bytes_ = std::move(bytes);
  if (!bytes_ || bytes_->size() > kImageFileLimit) return false;
  fileSize_ = static_cast<uint32_t>(bytes_->size());
  keepRelocations_ = keepRelocations;
  if (!ReadHeaders()) return false;
  // Imports, relocations and exports are all required, so a DLL lacking one of them is not
  // accepted as a module.
  if (!DirectoryInside(imports_) || !DirectoryInside(relocations_) || !DirectoryInside(exports_)) return false;
  if (!ReadExportDirectory(byRva_, exports_.rva, &exportDirectory_) || !EndsWithIgnoringCase(exportDirectory_.name, ".DLL"))
    return false;
  if (!ReadExports(byRva_, exportDirectory_, &exportEntries_)) return false;
  size_t highLows = 0;
  if (!ReadImportDescriptors(byRva_, imports_.rva, &descriptors_) || !CheckRelocations(&highLows)) return false;
  // Every import table slot must lie in the file for the resolution.
  for (const ImportDescriptor& d : descriptors_) {
    // One slot more than the entries, for the zero word that ends the table.
    if (!byRva_.Translate(d.firstThunk, static_cast<uint32_t>(4 * (d.entries.size() + 1)))) return false;
    importedDlls_.push_back(d.dll);
  }
  iatSize_ = iat_.rva != 0 && iat_.size != 0 ? iat_.size : 0;
  if (iatSize_ != 0 && !byRva_.Translate(iat_.rva, iatSize_)) return false;
  name_ = exportDirectory_.name;
  ReadVersion();
  // What placement needs and does not depend on the place: worked out once.
  BuildImportRegion(&regionStart_, &regionEnd_);
  uint64_t loaded = 0;
  // Spans hold just the loaded sections, in table order, which is also their order in flash. Their
  // flash and run addresses are zero until Place. The run extent takes in the virtual size, so
  // addresses in zero-filled data can still be mapped.
  for (size_t i = 0; i < sections_.size(); ++i) {
    const Section& sec = sections_[i];
    if (!sec.loaded) continue;
    loaded += sec.loadedSize;
    const int span = static_cast<int>(spans_.size());
    if (static_cast<int>(i) == dataSection_) dataSpan_ = span;
    if (static_cast<int>(i) == versionSection_) versionSpan_ = span;
    if (static_cast<int>(i) == dependencySection_) dependencySpan_ = span;
    spans_.push_back(Span{sec.virtualAddress, sec.loadedSize, std::max(sec.loadedSize, sec.virtualSize), 0, 0,
                          static_cast<uint32_t>(i)});
  }
  // The loaded sizes are multiples of 16, and record plus trailer take 108 bytes, so rounding
  // leaves exactly four spare bytes: 0x1230 loaded gives 0x129C, rounded to 0x12A0. Write accounts
  // for these four bytes in the CRC.
  deviceSize_ = RoundUp16(loaded + kRecordAndTrailer);
  dataVirtualSize_ = sections_[static_cast<size_t>(dataSection_)].virtualSize;
  // Only kept relocations are converted, from the targets noted here.
  if (keepRelocations_) relocTargets_.reserve(highLows);
  // Read and checked above, so these translate.
  exportDirectoryBytes_ = byRva_.Translate(exports_.rva, kExportDirectorySize);
  const ExportDirectory& e = exportDirectory_;
  exportNameTable_ = e.nameCount ? byRva_.Translate(e.names, e.nameCount * 4) : nullptr;
  exportFunctionTable_ = e.functionCount ? byRva_.Translate(e.functions, e.functionCount * 4) : nullptr;
  // Must come last, since it stores pointers into vectors that may not be reallocated afterwards.
  NoteHotLines();
  return true;
}

namespace {

// Notes each line once, up to the list's room.
template <size_t N>
void NoteLine(const void* (&lines)[N], uint32_t* count, const void* p) {
  // Two pointers are on the same line when they agree above the low six bits, that is, within 64
  // bytes. A full list drops further lines, which costs speed but not correctness.
  if (!p || *count == N) return;
  const uintptr_t line = reinterpret_cast<uintptr_t>(p) >> 6;
  for (uint32_t i = 0; i < *count; ++i)
    if (reinterpret_cast<uintptr_t>(lines[i]) >> 6 == line) return;
  lines[(*count)++] = p;
}

// Every line of a small block.
template <size_t N>
void NoteBlock(const void* (&lines)[N], uint32_t* count, const void* p, size_t bytes) {
  if (!p || bytes == 0) return;
  const auto* first = static_cast<const char*>(p);
  for (size_t at = 0; at < bytes; at += 64) NoteLine(lines, count, first + at);
  // The block may not start on a line boundary, so the steps can miss its last line. Seventy bytes
  // from offset 60 are stepped at 60 and 124, but end at 129, on a third line.
  NoteLine(lines, count, first + bytes - 1);
}

}  // namespace

// Works out hashes and cache lines ahead of time so that the Prefetch methods need no parsing. The
// lists are hints with limited room, so what is noted first is what survives when a module is
// large.
void PeModule::NoteHotLines() {
  nameHash_ = NameIndex::Hash(name_);
  foldedNameHash_ = NameIndex::HashIgnoringCase(name_);
  lookupHintCount_ = 0;
  for (size_t d = 0; d < descriptors_.size(); ++d)
    for (const ImportEntry& e : descriptors_[d].entries)
      if (!e.byOrdinal && lookupHintCount_ < kLookupHints)
        lookupHints_[lookupHintCount_++] = LookupHint{static_cast<uint32_t>(d), NameIndex::Hash(e.name)};
  resolutionLineCount_ = 0;
  NoteBlock(resolutionLines_, &resolutionLineCount_, descriptors_.data(),
            descriptors_.size() * sizeof(ImportDescriptor));
  for (const ImportDescriptor& d : descriptors_) {
    NoteBlock(resolutionLines_, &resolutionLineCount_, d.entries.data(), d.entries.size() * sizeof(ImportEntry));
    NoteBlock(resolutionLines_, &resolutionLineCount_, d.tableBytes, d.entries.size() * 4);
  }
  hotLineCount_ = 0;
  auto note = [this](const void* p) { NoteLine(hotLines_, &hotLineCount_, p); };
  auto noteBlock = [this](const void* p, size_t bytes) { NoteBlock(hotLines_, &hotLineCount_, p, bytes); };
  noteBlock(spans_.data(), spans_.size() * sizeof(Span));
  noteBlock(byRva_.RangesData(), byRva_.RangesBytes());
  noteBlock(exportDirectoryBytes_, kExportDirectorySize);
  noteBlock(exportNameTable_, exportDirectory_.nameCount * 4);
  noteBlock(exportFunctionTable_, exportDirectory_.functionCount * 4);
  const uint8_t* relocations = byRva_.Translate(relocations_.rva, 8);
  noteBlock(relocations, 8);
  // The place of the first relocation, in the code most modules have.
  if (relocations && LoadWord(relocations + 4) >= 10)
    note(byRva_.Translate(LoadWord(relocations) + (LoadHalf(relocations + 8) & 0xFFF), 4));
  // The vector is still empty here. Its reserved capacity is noted because Relocate will fill that
  // storage without moving it.
  noteBlock(relocTargets_.data(), relocTargets_.capacity() * sizeof(relocTargets_[0]));
  noteBlock(exportEntries_.data(), exportEntries_.size() * sizeof(ExportEntry));
  noteBlock(importedDlls_.data(), importedDlls_.size() * sizeof(std::string));
  noteBlock(descriptors_.data(), descriptors_.size() * sizeof(ImportDescriptor));
  for (const ImportDescriptor& d : descriptors_) {
    noteBlock(d.bytes, kImportDescriptorSize);
    noteBlock(d.entries.data(), d.entries.size() * sizeof(ImportEntry));
    noteBlock(d.lookupBytes, d.entries.size() * 4);
    noteBlock(d.tableBytes, d.entries.size() * 4);
  }
}

// Sets the fallback first, a CRC marked by a high word of all ones, and replaces it only if a
// version resource can be followed to its end. Each early return therefore leaves a usable
// version.
void PeModule::ReadVersion() {
  uint64_t end = 0;
  // The CRC stops at the end of the last raw section data, so bytes appended to the file after it
  // do not alter the version.
  for (const Section& s : sections_)
    if (s.rawSize) end = std::max<uint64_t>(end, uint64_t{s.rawOffset} + s.rawSize);
  version_ = MakeVersion(0xFFFFFFFFu, UpdateCrc32(0, bytes_->data(), static_cast<uint32_t>(end)));
  if (resources_.rva == 0 || resources_.size < 16) return;
  const uint8_t* root = byRva_.Translate(resources_.rva, 16);
  if (!root) return;
  // Type directory, then the first name and the first language entry.
  auto findEntry = [&](uint32_t dirOffset, bool wantId, uint32_t id, uint32_t* target) {
    const uint8_t* dir = byRva_.Translate(resources_.rva + dirOffset, 16);
    if (!dir) return false;
    // Named entries come before those with ids, and both counts together give the length of the
    // list. The limit of 4096 bounds the search when the counts are damaged.
    const uint32_t n = uint32_t{LoadHalf(dir + 12)} + LoadHalf(dir + 14);
    for (uint32_t i = 0; i < n && i < 4096; ++i) {
      const uint8_t* e = byRva_.Translate(resources_.rva + dirOffset + 16 + 8 * i, 8);
      if (!e) return false;
      if (wantId && LoadWord(e) != id) continue;
      *target = LoadWord(e + 4);
      return true;
    }
    return false;
  };
  uint32_t next = 0;
  // The high bit of a target marks a further directory. The type and name levels must have it and
  // the language level must not, because that one leads to the data entry.
  if (!findEntry(0, true, kResourceVersionType, &next) || !(next & 0x80000000u)) return;
  if (!findEntry(next & 0x7FFFFFFFu, false, 0, &next) || !(next & 0x80000000u)) return;
  if (!findEntry(next & 0x7FFFFFFFu, false, 0, &next) || (next & 0x80000000u)) return;
  const uint8_t* entry = byRva_.Translate(resources_.rva + next, 16);
  if (!entry) return;
  const uint32_t size = LoadWord(entry + 4);
  // Unlike the directory offsets, which count from the start of the resources, the address in a
  // data entry is an RVA of the image.
  const uint8_t* info = byRva_.Translate(LoadWord(entry), size);
  if (!info) return;
  // The fixed 52-byte version block follows a header and text, so it is searched for by signature
  // in steps of one word. Its words at 8 and 12 form the version: 0x00020005 and 0x00010000 give
  // 0x0002000500010000, or 2.5.1.0.
  for (uint32_t at = 0; at + 52 <= size; at += 4) {
    if (LoadWord(info + at) != kVersionSignature) continue;
    version_ = MakeVersion(LoadWord(info + at + 8), LoadWord(info + at + 12));
    return;
  }
}

// Needs a successful Open. A file passes when bytes 4 to 7 of its ".version" section equal the
// family code and it does not end in "RSIG". The message may be null; if given, it is set only on
// refusal.
bool PeModule::Accept(const uint8_t familyCode[4], const char* fileName, FlintmarkMessage* message) const {
  const Section& version = sections_[static_cast<size_t>(versionSection_)];
  const bool signedFile = fileSize_ >= 4 && std::memcmp(bytes_->data() + fileSize_ - 4, "RSIG", 4) == 0;
  const bool family = version.rawSize >= 8 && std::memcmp(bytes_->data() + version.rawOffset + 4, familyCode, 4) == 0;
  if (!signedFile && family) return true;
  if (message) {
    message->Set(kModuleAcceptanceMessage);
    message->AddText(fileName);
  }
  return false;
}


uint32_t PeModule::RamBytes() const { return dataVirtualSize_; }

// Copies the addresses from the spans into the section list on the first call after a layout, so
// Place itself need not touch the sections. The method is const but updates that cached state.
// Sections that are not loaded have no span and get no flash address.
const std::vector<PeModule::Section>& PeModule::Sections() const {
  if (laidOut_ && !sectionsKnowPlace_) {
    for (const Span& span : spans_) {
      sections_[span.section].flashAddress = span.flash;
      sections_[span.section].runAddress = span.run;
    }
    // Set apart from the loop so that ".data" has its run address even if it has no span.
    sections_[static_cast<size_t>(dataSection_)].runAddress = placement_.dataAddress;
    sectionsKnowPlace_ = true;
  }
  return sections_;
}

// Maps an RVA to where its bytes are stored. The import table is tested first because it gets an
// address of its own, although it may also lie inside a loaded section. With the table at RVA
// 0x2000, RVA 0x2010 becomes the table address plus 0x10. Addresses past the loaded bytes have no
// place in flash and fail.
bool PeModule::ToFlash(uint32_t rva, uint32_t* out) const {
  if (iatSize_ && rva >= iat_.rva && rva - iat_.rva < iatSize_) {
    *out = placement_.importTableAddress + (rva - iat_.rva);
    return true;
  }
  for (const Span& s : spans_) {
    if (rva >= s.rva && rva - s.rva < s.loadedSize) {
      *out = s.flash + (rva - s.rva);
      return true;
    }
  }
  return false;
}

// Maps an RVA to the address used at run time, which differs from flash for ".data". If ".data" is
// at RVA 0x3000 with 0x20 bytes loaded, a virtual size of 0x100 and data address 0x8000, RVA
// 0x3080 runs at 0x8080, while ToFlash refuses it.
bool PeModule::ToRun(uint32_t rva, uint32_t* out) const {
  if (iatSize_ && rva >= iat_.rva && rva - iat_.rva < iatSize_) {
    *out = placement_.importTableAddress + (rva - iat_.rva);
    return true;
  }
  // Data that is not loaded still runs where its section does (".data"
  // may have given its trailing zero words up).
  for (const Span& s : spans_) {
    if (rva >= s.rva && rva - s.rva < s.runExtent) {
      *out = s.run + (rva - s.rva);
      return true;
    }
  }
  return false;
}

// Finds the smallest RVA range that holds the descriptors, DLL names, lookup arrays, import tables
// and name entries, terminators included. A name entry is a two-byte hint, the text and its zero.
// Entries by ordinal have no text to cover.
bool PeModule::BuildImportRegion(uint32_t* start, uint32_t* end) const {
  uint64_t lo = imports_.rva, hi = uint64_t{imports_.rva} + kImportDescriptorSize * (descriptors_.size() + 1);
  auto cover = [&](uint64_t from, uint64_t to) {
    lo = std::min(lo, from);
    hi = std::max(hi, to);
  };
  for (const ImportDescriptor& d : descriptors_) {
    cover(d.dllNameAddress, uint64_t{d.dllNameAddress} + d.dll.size() + 1);
    cover(d.lookupArray, uint64_t{d.lookupArray} + 4 * (d.entries.size() + 1));
    cover(d.firstThunk, uint64_t{d.firstThunk} + 4 * (d.entries.size() + 1));
    for (const ImportEntry& e : d.entries)
      if (!e.byOrdinal) cover(e.lookupValue, uint64_t{e.lookupValue} + 2 + e.name.size() + 1);
  }
  *start = static_cast<uint32_t>(lo);
  *end = static_cast<uint32_t>(hi);
  return true;
}

// Replaces each type 3 word, which holds an address based on the preferred image base, with the
// run address. With image base 0x10000000, a word 0x10003080 means RVA 0x3080 and gets that RVA's
// run address. It fails if the word itself is not in flash or its target has no run address. Open
// has checked the blocks, so their headers are read without a test.
bool PeModule::Relocate() {
  relocTargets_.clear();
  for (uint64_t at = relocations_.rva; at < uint64_t{relocations_.rva} + relocations_.size;) {
    const uint8_t* block = byRva_.Translate(static_cast<uint32_t>(at), 8);
    const uint32_t page = LoadWord(block), size = LoadWord(block + 4);
    for (uint32_t i = 8; i + 2 <= size; i += 2) {
      const uint16_t entry = LoadHalf(block + i);
      if (entry >> 12 != kHighLow) continue;
      const uint32_t place = page + (entry & 0xFFF);
      uint8_t* where = byRva_.Translate(place, 4);
      uint32_t placeFlash = 0, run = 0;
      if (!where || !ToFlash(place, &placeFlash)) return false;
      const uint32_t target = LoadWord(where) - imageBase_;
      if (!ToRun(target, &run)) return false;
      StoreWord(where, run);
      // The words no longer show their RVAs after this, so the targets are noted in walk order for
      // ConvertRelocations.
      if (keepRelocations_) relocTargets_.emplace_back(place, target);
    }
    at += size;
  }
  return true;
}

// Names are read from flash, so their pointers become flash addresses, while exported functions
// and data get run addresses. The tables are reached through pointers kept by Open, which stay
// valid when the directory's own fields change.
bool PeModule::RewriteExports() {
  uint8_t* d = exportDirectoryBytes_;
  const ExportDirectory& e = exportDirectory_;
  uint32_t flash = 0;
  auto toFlash = [&](uint8_t* at) {
    if (!ToFlash(LoadWord(at), &flash)) return false;
    StoreWord(at, flash);
    return true;
  };
  uint8_t* names = exportNameTable_;
  for (uint32_t i = 0; i < e.nameCount; ++i)
    if (!toFlash(names + 4 * i)) return false;
  uint8_t* functions = exportFunctionTable_;
  for (uint32_t i = 0; i < e.functionCount; ++i) {
    uint32_t run = 0;
    const uint32_t rva = LoadWord(functions + 4 * i);
    if (rva == 0) continue;  // an unused ordinal
    if (!ToRun(rva, &run)) return false;
    StoreWord(functions + 4 * i, run);
  }
  // These are the name, function table, name table and ordinal table fields. The name must map;
  // the tables may be absent and then stay zero.
  for (uint32_t field : {12u, 28u, 32u, 36u}) {
    if (LoadWord(d + field) == 0 && field != 12) continue;
    if (!toFlash(d + field)) return false;
  }
  return true;
}

// Turns the RVAs in descriptors and lookup arrays into flash addresses. Entries by ordinal hold a
// number rather than an address and stay as they are. The import table slots are not touched here;
// ResolveImports deals with them.
bool PeModule::RewriteImports() {
  uint32_t flash = 0;
  for (const ImportDescriptor& desc : descriptors_) {
    uint8_t* d = desc.bytes;
    uint8_t* lookup = desc.lookupBytes;
    for (size_t i = 0; i < desc.entries.size(); ++i) {
      if (desc.entries[i].byOrdinal) continue;
      // A lookup array read word by word across two sections has no one
      // place to rewrite.
      if (!lookup || !ToFlash(desc.entries[i].lookupValue, &flash)) return false;
      StoreWord(lookup + 4 * i, flash);
    }
    // Lookup array, DLL name and import table. The last goes through the import table case of
    // ToFlash and so can point to the table's separate address.
    for (uint32_t field : {0u, 12u, 16u}) {
      if (LoadWord(d + field) == 0) continue;
      if (!ToFlash(LoadWord(d + field), &flash)) return false;
      StoreWord(d + field, flash);
    }
  }
  return true;
}

// Rewrites the kept relocation blocks to describe targets in flash. A block's first word becomes
// its first target's distance from the base, and each type 3 entry the low 12 bits of its target's
// distance from that first one. With base 0x3F00000 and targets 0x3F01200 and 0x3F01234, the
// header becomes 0x1200 and the entries 0x3000 and 0x3034. Relocate needs the original entries, so
// this must follow it.
bool PeModule::ConvertRelocations() {
  size_t next = 0;
  for (uint64_t at = relocations_.rva; at < uint64_t{relocations_.rva} + relocations_.size;) {
    uint8_t* block = byRva_.Translate(static_cast<uint32_t>(at), 8);
    const uint32_t size = LoadWord(block + 4);
    uint32_t first = 0;
    bool haveFirst = false;
    for (uint32_t i = 8; i + 2 <= size; i += 2) {
      const uint16_t entry = LoadHalf(block + i);
      if (entry >> 12 != kHighLow) continue;
      uint32_t targetFlash = 0;
      if (next >= relocTargets_.size() || !ToFlash(relocTargets_[next++].second, &targetFlash)) return false;
      if (!haveFirst) {
        first = targetFlash;
        haveFirst = true;
        StoreWord(block, first - placement_.base);
      }
      StoreHalf(block + i, static_cast<uint16_t>(0x3000 | ((targetFlash - first) & 0xFFF)));
    }
    at += size;
  }
  return true;
}

bool PeModule::Place(const ModulePlacement& p) {
  // The rewriting below happens in the buffer itself and would misread words that are already
  // converted, so a placed module keeps its first placement.
  if (placed_) return true;
  placement_ = p;
  // Loaded sections lie one after the other from the base; ".data" runs
  // at the data address.
  uint64_t running = p.base;
  for (Span& span : spans_) {
    span.flash = span.run = static_cast<uint32_t>(running);
    running += span.loadedSize;
  }
  // The initial values of ".data" stay in flash with the other sections, while code refers to it
  // at its data address.
  if (dataSpan_ >= 0) spans_[static_cast<size_t>(dataSpan_)].run = p.dataAddress;
  laidOut_ = true;
  sectionsKnowPlace_ = false;
  const Span* data = dataSpan_ >= 0 ? &spans_[static_cast<size_t>(dataSpan_)] : nullptr;
  const uint32_t end = p.base + DeviceSize();
  // Record and trailer end the module. With base 0x3F00000 and size 0x12A0 the trailer is at
  // 0x3F01258 and the record at 0x3F01234.
  const uint32_t trailerAddress = end - kTrailerSize, recordAddress = end - kRecordAndTrailer;

  const uint32_t regionStart = regionStart_, regionEnd = regionEnd_;
  uint32_t regionFlash = kNoAddress, exportFlash = kNoAddress;
  if (!ToFlash(regionStart, &regionFlash) || !ToFlash(exports_.rva, &exportFlash)) return false;
  const uint32_t versionFlash = versionSpan_ >= 0 ? spans_[static_cast<size_t>(versionSpan_)].flash : 0;
  uint32_t relocFlash = 0, relocSize = 0;
  if (keepRelocations_) {
    if (!ToFlash(relocations_.rva, &relocFlash)) return false;
    relocSize = relocations_.size;
  }

  // Clearing leaves the CRC word zero until Write knows its value.
  std::memset(trailer_, 0, sizeof trailer_);
  StoreWord(trailer_ + trailer_offsets::kNext, p.nextLink);
  StoreWord(trailer_ + trailer_offsets::kDataAddress, p.dataAddress);
  StoreWord(trailer_ + trailer_offsets::kRamBytes, dataVirtualSize_);
  StoreWord(trailer_ + trailer_offsets::kBase, p.base);
  StoreWord(trailer_ + trailer_offsets::kDataImage, data ? data->flash : 0);
  StoreWord(trailer_ + trailer_offsets::kDataImageSize, data ? data->loadedSize : 0);
  StoreWord(trailer_ + trailer_offsets::kHardwareRecord, kNoAddress);
  // The descriptors need not come first in the import region, so the trailer gives their distance
  // from its start.
  StoreWord(trailer_ + trailer_offsets::kImportOffset, imports_.rva - regionStart);
  StoreWord(trailer_ + trailer_offsets::kExportDirectory, exportFlash);
  StoreWord(trailer_ + trailer_offsets::kExportSize, exports_.size);
  StoreWord(trailer_ + trailer_offsets::kImportRegion, regionFlash);
  StoreWord(trailer_ + trailer_offsets::kImportSize, regionEnd - regionStart);
  StoreWord(trailer_ + trailer_offsets::kImportTableSize, iatSize_);
  StoreWord(trailer_ + trailer_offsets::kVersionSection, versionFlash);
  StoreWord(trailer_ + trailer_offsets::kSelf, trailerAddress);

  std::memset(record_, 0, sizeof record_);
  StoreWord(record_ + record_offsets::kRelocations, relocFlash);
  StoreWord(record_ + record_offsets::kRelocationSize, relocSize);
  StoreWord(record_ + record_offsets::kVersionLow, VersionLow(version_));
  StoreWord(record_ + record_offsets::kVersionHigh, VersionHigh(version_));
  if (dependencySpan_ >= 0) {
    const Span& dep = spans_[static_cast<size_t>(dependencySpan_)];
    StoreWord(record_ + record_offsets::kDependencyOffset, dep.flash - p.base);
    StoreWord(record_ + record_offsets::kDependencySize, dep.loadedSize);
  }
  StoreWord(record_ + record_offsets::kLength, kRecordSize);
  StoreWord(record_ + record_offsets::kSelf, recordAddress);

  // Layout comes before this because the rewriting maps addresses through the spans.
  if (!Relocate() || !RewriteExports() || !RewriteImports()) return false;
  if (keepRelocations_ && !ConvertRelocations()) return false;
  placed_ = true;
  return true;
}

// The entries keep their RVAs throughout, since RewriteExports changes only the buffer. The
// address is therefore worked out per call, and registering again after Place yields run
// addresses.
void PeModule::AddExports(ExportRegistry& exports) {
  exports.AddExports(name_, std::span<const ExportEntry>(exportEntries_), [this](uint32_t address) {
    uint32_t run = 0;
    // Before placement an export stands at its preferred address.
    if (address == 0) return address;
    return placed_ && ToRun(address, &run) ? run : imageBase_ + address;
  });
}

// The shorter range for resolution depends on the order in which the class declares its members.
// The extra hint for the final byte covers an object that does not start on a line boundary.
void PeModule::PrefetchFields(Walk walk) const {
  const auto* fields = reinterpret_cast<const char*>(this);
  // Resolution reads only the fields up to its list of lines.
  const size_t end = walk == Walk::kResolution
                         ? reinterpret_cast<const char*>(&resolutionLineCount_ + 1) - fields
                         : sizeof *this;
  for (size_t at = 0; at < end; at += 64) __builtin_prefetch(fields + at);
  __builtin_prefetch(fields + end - 1);
}

// Reads the line lists from the object itself, so it pays off only once PrefetchFields has had
// time to act.
void PeModule::PrefetchData(Walk walk) const {
  if (walk == Walk::kResolution) {
    for (uint32_t i = 0; i < resolutionLineCount_; ++i) __builtin_prefetch(resolutionLines_[i]);
    return;
  }
  for (uint32_t i = 0; i < hotLineCount_; ++i) __builtin_prefetch(hotLines_[i]);
}

// Exports are looked up by the exact name's hash, the API registry by one that ignores case.
void PeModule::PrefetchEntries(const ExportRegistry& exports, const ApiRegistry& apis) const {
  exports.PrefetchModule(nameHash_);
  apis.PrefetchModule(foldedNameHash_);
}

void PeModule::PrefetchLookups(const ExportRegistry& exports) const {
  for (uint32_t i = 0; i < lookupHintCount_; ++i)
    exports.PrefetchLookup(descriptors_[lookupHints_[i].descriptor].dll, lookupHints_[i].nameHash);
}

// Must precede Write, which sends the import table as it stands in the buffer.
bool PeModule::ResolveImports(const ExportRegistry& exports) {
  return ResolveImportTables(descriptors_, byRva_, exports, name_);
}

void PeModule::AddImports(ApiRegistry& apis) {
  const std::vector<std::string>& dlls = importedDlls_;
  if (dependencySection_ < 0) {
    apis.AddImports(name_, dlls, nullptr, 0, byVirtual_);
    return;
  }
  const Section& dep = Sections()[static_cast<size_t>(dependencySection_)];
  const uint8_t* section = bytes_->data() + dep.rawOffset;
  // Raw data is usually padded, so the virtual size limits it unless that is zero: raw 0x200 with
  // virtual 0x48 gives 0x48 bytes.
  const size_t size = std::min(dep.rawSize, dep.virtualSize ? dep.virtualSize : dep.rawSize);
  if (!placed_) {
    apis.AddImports(name_, dlls, section, size, byVirtual_);
    return;
  }
  // Records hold their own address: the preferred one, or the flash one
  // when a relocation moved it.
  AddressMapping mapping = byVirtual_;
  mapping.Add(dep.flashAddress, static_cast<uint32_t>(size), bytes_->data() + dep.rawOffset);
  apis.AddImports(name_, dlls, section, size, mapping);
}

// Sends sections, import table, record and trailer, and needs a successful Place. The CRC runs
// over the module in address order. The trailer goes last, so a write that fails earlier does not
// leave this module's trailer behind.
bool PeModule::Write(BootLink& link, LinkProgress* progress) {
  if (!placed_) return false;
  uint32_t crc = 0;
  std::vector<uint8_t> block;
  for (const Section& s : Sections()) {
    if (!s.loaded || s.loadedSize == 0) continue;
    // Bytes past the raw data (the rounding) are zero.
    block.assign(s.loadedSize, 0);
    std::memcpy(block.data(), bytes_->data() + s.rawOffset, std::min(s.rawSize, s.loadedSize));
    crc = UpdateCrc32(crc, block.data(), s.loadedSize);
    if (!link.WriteMemory(s.flashAddress, s.loadedSize, block.data(), progress)) return false;
  }
  // The four spare bytes before the record are not written. They enter the CRC as 0xFF, the value
  // erased flash reads as.
  const uint8_t gap[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  crc = UpdateCrc32(crc, gap, 4);
  crc = UpdateCrc32(crc, record_, kRecordSize);
  // The trailer stores the CRC of what precedes it; the result's CRC goes on over the trailer with
  // that word filled in.
  StoreWord(trailer_ + trailer_offsets::kCrc, crc);
  crc = UpdateCrc32(crc, trailer_, kTrailerSize);
  // The table at its separate address is sent but adds nothing to the CRC.
  if (iatSize_ != 0 && !descriptors_.empty() &&
      !link.WriteMemory(placement_.importTableAddress, iatSize_, byRva_.Translate(iat_.rva, iatSize_), progress))
    return false;
  if (!link.WriteMemory(RecordAddress(), kRecordSize, record_, progress)) return false;
  if (!link.WriteMemory(TrailerAddress(), kTrailerSize, trailer_, progress)) return false;
  result_ = ModuleLoadResult{crc, placement_.base, DeviceSize(), true};
  return true;
}

}  // namespace flintmark
