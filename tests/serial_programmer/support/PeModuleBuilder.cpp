/*
 * Builds a 32-bit PE DLL in memory, in passes that depend on each other. The section list and the
 * byte sizes are fixed first, then each section gets its address and file offset, and only then
 * are the contents that hold addresses filled in. Relocations are grouped by page once the other
 * sections have their places, and the headers and section table are written last, before
 * everything is joined. Build also stores the addresses and offsets that the class's accessors
 * return, so those are meaningful only after it has run. A small helper puts the finished bytes on
 * disk.
 */
#include "serial_programmer/support/PeModuleBuilder.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

namespace flintmark_test {

namespace {

// Little-endian, with bits above the low 16 dropped. A short buffer grows with zeros, which lets
// .reloc be built up from nothing.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
// Rounds up to a multiple of a, which must not be zero: 0x201 with 0x200 gives 0x400, while 0
// stays 0.
size_t Align(size_t v, size_t a) { return (v + a - 1) / a * a; }
// Writes the terminating zero too, so every size computed for a text has to count size() + 1.
void PutText(std::vector<uint8_t>& b, size_t at, const std::string& s) {
  if (b.size() < at + s.size() + 1) b.resize(at + s.size() + 1);
  std::memcpy(b.data() + at, s.c_str(), s.size() + 1);
}

// The id indexes rva_ and raw_. virtualSize is set during layout and goes only into the section
// header.
struct SectionPlan {
  PeModuleBuilder::SectionId id;
  std::string name;
  uint32_t characteristics;
  std::vector<uint8_t> bytes;
  uint32_t virtualSize;
};

}  // namespace

std::vector<uint8_t> PeModuleBuilder::Build() {
  constexpr uint32_t kSectionAlign = 0x1000, kFileAlign = 0x200;
  // Sections in order; contents whose addresses depend on the layout are
  // filled in a second pass, so sizes are fixed first.
  std::vector<SectionPlan> plan;
  // The order matters: .text must be first and .data, if present, second, because later code
  // reaches them as plan[0] and plan[1]. .reloc must be last, as its size is known only when all
  // other sections have addresses.
  plan.push_back({kText, ".text", 0x60000020, {}, 0});
  if (withData) plan.push_back({kData, ".data", dataCharacteristics, data, 0});
  if (withVersion) plan.push_back({kVersion, ".version", discardableVersion ? 0x42000040u : 0x40000040u, {}, 0});
  if (withQordep) plan.push_back({kQordep, ".qordep", 0x40000040, {}, 0});
  if (withVersionResource) plan.push_back({kRsrc, ".rsrc", 0x40000040, {}, 0});
  if (withDiscardableSection) plan.push_back({kDiscardable, ".disc", 0x42000040, std::vector<uint8_t>(32, 0x11), 0});
  plan.push_back({kReloc, ".reloc", 0x42000040, {}, 0});

  // .text layout: code, export directory and tables, import descriptors,
  // lookup arrays, the import address table, hint/name entries, names.
  size_t at = codeSize;
  at = Align(at, 4);
  const size_t exportDir = at;
  const size_t functions = exportDir + 40;
  // The address table has a slot for every export, but the name pointer and name ordinal tables
  // only for named ones. With the default fields the directory is at 256, the addresses at 296,
  // the name pointers at 304, the ordinals at 312 and the first name at 316.
  const size_t named = std::count_if(exports.begin(), exports.end(), [](const Export& e) { return !e.name.empty(); });
  const size_t namePointers = functions + 4 * exports.size();
  const size_t nameOrdinals = namePointers + 4 * named;
  size_t strings = Align(nameOrdinals + 2 * named, 4);
  std::vector<size_t> exportNameAt;
  for (const Export& e : exports) {
    if (e.name.empty()) continue;
    exportNameAt.push_back(strings);
    strings += e.name.size() + 1;
  }
  const size_t moduleNameAt = strings;
  strings += name.size() + 1;
  const size_t descriptors = Align(strings, 4);
  // One descriptor more than there are DLLs: an all-zero one ends the list. Each lookup and
  // address array likewise has a zero word at its end.
  size_t lookupAt = descriptors + 20 * (imports.size() + 1);
  std::vector<size_t> lookups, iats;
  for (const ImportedDll& d : imports) {
    lookups.push_back(lookupAt);
    lookupAt += 4 * (d.imports.size() + 1);
  }
  // The address arrays of all DLLs lie back to back, so a single directory entry can cover them.
  const size_t iatStart = lookupAt;
  size_t iatAt = iatStart;
  for (const ImportedDll& d : imports) {
    iats.push_back(iatAt);
    iatAt += 4 * (d.imports.size() + 1);
  }
  size_t hintAt = iatAt;
  std::vector<std::vector<size_t>> hints;
  for (const ImportedDll& d : imports) {
    hints.emplace_back();
    for (const Import& i : d.imports) {
      // The 0 for an import by ordinal is only a placeholder that keeps hints parallel to the
      // imports; it is never used as an offset.
      hints.back().push_back(i.name.empty() ? 0 : hintAt);
      if (!i.name.empty()) hintAt = Align(hintAt + 2 + i.name.size() + 1, 2);
    }
  }
  std::vector<size_t> dllNames;
  for (const ImportedDll& d : imports) {
    dllNames.push_back(hintAt);
    hintAt += d.dll.size() + 1;
  }
  const size_t textSize = std::max<size_t>(Align(hintAt, 4), textPadTo);

  // .version, .qordep, .rsrc sizes.
  const size_t qordepSize = [&] {
    size_t n = 0;
    // A record is 10 or 18 fixed bytes, the name and its zero, rounded up to 4: a five-letter name
    // takes 16 bytes as a requirement and 24 otherwise. The same formula is used twice more below,
    // and all three must agree or the offsets drift apart.
    for (const DependencyRecord& r : dependencies) n += Align((r.requirement ? 10 : 18) + r.name.size() + 1, 4);
    return n;
  }();
  for (SectionPlan& s : plan) {
    // The filler stays wherever nothing is written later, so fields in .text that must be zero
    // have to be cleared explicitly.
    if (s.id == kText) s.bytes.assign(textSize, 0xCC);
    if (s.id == kVersion) s.bytes.assign(8, 0);
    if (s.id == kQordep) s.bytes.assign(std::max<size_t>(qordepSize, 4), 0);
    // Three resource directories of 16 bytes with one 8-byte entry each, a 16-byte data entry and
    // 92 bytes of version information: 180 in all.
    if (s.id == kRsrc) s.bytes.assign(16 * 3 + 8 * 3 + 16 + 92, 0);
  }
  // Relocation blocks by page; needs the layout, so sizes come from the
  // places' pages, which do not depend on the .reloc section itself.
  std::vector<Relocation> all = relocations;
  if (withQordep) {
    size_t off = 0;
    for (const DependencyRecord& r : dependencies) {
      // A record that points at itself holds an absolute address, so it needs a relocation like
      // any other such word.
      if (r.pointsAtItself) all.push_back({kQordep, static_cast<uint32_t>(off), kQordep, static_cast<uint32_t>(off)});
      off += Align((r.requirement ? 10 : 18) + r.name.size() + 1, 4);
    }
  }

  // Layout: relative addresses and file offsets.
  const uint32_t headers = static_cast<uint32_t>(Align(0x80 + 24 + optionalHeaderSize + 40 * (plan.size()), kFileAlign));
  uint32_t rva = kSectionAlign, raw = headers;
  // Clears addresses left by an earlier Build, so a section that is now switched off reports 0.
  std::fill(std::begin(rva_), std::end(rva_), 0);
  for (SectionPlan& s : plan) {
    rva_[s.id] = rva;
    raw_[s.id] = raw;
    // .reloc is still empty here. Being last, it moves no other section, and its size is set once
    // its blocks exist.
    if (s.id != kReloc) {
      s.virtualSize = static_cast<uint32_t>(s.bytes.size());
      // Even an empty section takes one page, so no two sections share an address.
      rva += static_cast<uint32_t>(Align(std::max<size_t>(s.bytes.size(), 1), kSectionAlign));
      raw += static_cast<uint32_t>(Align(s.bytes.size(), kFileAlign));
    }
  }
  // Changes only the header field; the addresses of later sections already follow from the byte
  // count.
  if (withData && dataVirtualSize) plan[1].virtualSize = dataVirtualSize;
  auto rvaOf = [&](SectionId id, size_t off) { return static_cast<uint32_t>(rva_[id] + off); };

  // .reloc contents.
  std::map<uint32_t, std::vector<uint16_t>> pages;
  for (const Relocation& r : all) {
    const uint32_t place = rvaOf(r.placeSection, r.placeOffset);
    // The top four bits are type 3, HIGHLOW, and the low twelve the offset in the page. The
    // default relocation at .text offset 4 lies at 0x1004, giving page 0x1000 and entry 0x3004.
    pages[place & ~0xFFFu].push_back(static_cast<uint16_t>(0x3000 | (place & 0xFFF)));
  }
  std::vector<uint8_t> reloc;
  for (auto& [page, entries] : pages) {
    std::sort(entries.begin(), entries.end());
    // A zero entry is the padding type; it keeps each block a multiple of 4 bytes. A single
    // relocation thus makes a block of 8 + 2 × 2 = 12.
    if (entries.size() % 2) entries.push_back(0);
    const size_t start = reloc.size();
    Put32(reloc, start, page);
    Put32(reloc, start + 4, static_cast<uint32_t>(8 + 2 * entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) Put16(reloc, start + 8 + 2 * i, entries[i]);
  }
  // Without relocations the section still holds one block, a bare header whose size field is 8.
  if (reloc.empty()) reloc.assign(8, 0), Put32(reloc, 4, 8);
  SectionPlan& relocPlan = plan.back();
  relocPlan.bytes = reloc;
  relocPlan.virtualSize = static_cast<uint32_t>(reloc.size());
  rva_[kReloc] = rva;
  raw_[kReloc] = raw;
  const uint32_t imageSize = rva + static_cast<uint32_t>(Align(reloc.size(), kSectionAlign));

  auto section = [&](SectionId id) -> std::vector<uint8_t>& {
    for (SectionPlan& s : plan)
      if (s.id == id) return s.bytes;
    return plan[0].bytes;
  };
  std::vector<uint8_t>& text = section(kText);
  // Exports.
  Put32(text, exportDir + 12, rvaOf(kText, moduleNameAt));
  Put32(text, exportDir + 16, ordinalBase);
  Put32(text, exportDir + 20, static_cast<uint32_t>(exports.size()));
  Put32(text, exportDir + 24, static_cast<uint32_t>(named));
  Put32(text, exportDir + 28, rvaOf(kText, functions));
  Put32(text, exportDir + 32, rvaOf(kText, namePointers));
  Put32(text, exportDir + 36, rvaOf(kText, nameOrdinals));
  // Export names must be sorted for a real loader; keep the given order
  // here, the device does not search them.
  size_t n = 0;
  for (size_t i = 0; i < exports.size(); ++i) {
    Put32(text, functions + 4 * i, rvaOf(kText, exports[i].textOffset));
    if (exports[i].name.empty()) continue;
    Put32(text, namePointers + 4 * n, rvaOf(kText, exportNameAt[n]));
    // The table holds the index into the address table, without ordinalBase; n counts named
    // exports only, while i counts all.
    Put16(text, nameOrdinals + 2 * n, static_cast<uint32_t>(i));
    PutText(text, exportNameAt[n], exports[i].name);
    ++n;
  }
  PutText(text, moduleNameAt, name);
  // Imports.
  for (size_t d = 0; d < imports.size(); ++d) {
    const size_t desc = descriptors + 20 * d;
    Put32(text, desc, rvaOf(kText, lookups[d]));
    Put32(text, desc + 12, rvaOf(kText, dllNames[d]));
    Put32(text, desc + 16, rvaOf(kText, iats[d]));
    PutText(text, dllNames[d], imports[d].dll);
    for (size_t i = 0; i < imports[d].imports.size(); ++i) {
      const Import& imp = imports[d].imports[i];
      // The top bit marks an import by ordinal, so ordinal 7 becomes 0x80000007; otherwise the
      // word is the address of the hint and name. Both arrays start out equal, and a loader
      // overwrites only the second.
      const uint32_t value = imp.name.empty() ? 0x80000000u | imp.ordinal : rvaOf(kText, hints[d][i]);
      Put32(text, lookups[d] + 4 * i, value);
      Put32(text, iats[d] + 4 * i, value);
      if (!imp.name.empty()) {
        Put16(text, hints[d][i], 0);
        PutText(text, hints[d][i] + 2, imp.name);
      }
    }
    Put32(text, lookups[d] + 4 * imports[d].imports.size(), 0);
    Put32(text, iats[d] + 4 * imports[d].imports.size(), 0);
  }
  // Without this the filler would be read as one more import descriptor instead of the end of the
  // list.
  std::fill(text.begin() + static_cast<long>(descriptors + 20 * imports.size()),
            text.begin() + static_cast<long>(descriptors + 20 * imports.size() + 20), 0);
  iatRva_ = imports.empty() ? 0 : rvaOf(kText, iatStart);
  iatSize_ = imports.empty() ? 0 : static_cast<uint32_t>(iatAt - iatStart);
  // .version
  if (withVersion) {
    std::vector<uint8_t>& v = section(kVersion);
    Put32(v, 0, versionFirstWord);
    for (size_t i = 0; i < 4 && i < family.size(); ++i) v[4 + i] = static_cast<uint8_t>(family[i]);
  }
  // .qordep
  dependencyOffsets_.clear();
  if (withQordep) {
    std::vector<uint8_t>& q = section(kQordep);
    size_t off = 0;
    for (const DependencyRecord& r : dependencies) {
      const size_t fixed = r.requirement ? 10 : 18;
      const size_t len = Align(fixed + r.name.size() + 1, 4);
      dependencyOffsets_.push_back(raw_[kQordep] + static_cast<uint32_t>(off));
      // The word is either the record's own preferred address, matching the relocation added
      // above, or a fixed value that is not its address.
      Put32(q, off, r.pointsAtItself ? imageBase + rvaOf(kQordep, off) : 0x12345678u);
      q[off + 4] = static_cast<uint8_t>(r.lengthOverride >= 0 ? r.lengthOverride : static_cast<int>(len));
      q[off + 5] = r.requirement ? 1 : 0;
      Put16(q, off + 6, r.major);
      Put16(q, off + 8, r.minor);
      if (!r.requirement) {
        Put16(q, off + 14, r.lowerMajor);
        Put16(q, off + 16, r.lowerMinor);
      }
      PutText(q, off + fixed, r.name);
      // Advances by the real length even when lengthOverride put another value in the length byte,
      // so the following records stay where DependencyOffset says.
      off += len;
    }
  }
  // .rsrc: type 16, one name, one language, the data entry and the
  // VS_VERSIONINFO with its fixed file information.
  if (withVersionResource) {
    std::vector<uint8_t>& r = section(kRsrc);
    const uint32_t nameDir = 24, langDir = 48, dataEntry = 72, info = 88;
    Put16(r, 14, 1);
    Put32(r, 16, 16);
    // The top bit says that the offset leads to another directory; the language entry below lacks
    // it and so leads to the data entry. These offsets count from the section start, but the data
    // entry itself holds an image-relative address.
    Put32(r, 20, 0x80000000u | nameDir);
    Put16(r, nameDir + 14, 1);
    Put32(r, nameDir + 16, 1);
    Put32(r, nameDir + 20, 0x80000000u | langDir);
    Put16(r, langDir + 14, 1);
    Put32(r, langDir + 16, 1033);
    Put32(r, langDir + 20, dataEntry);
    Put32(r, dataEntry, rvaOf(kRsrc, info));
    Put32(r, dataEntry + 4, 92);
    Put16(r, info, 92);
    Put16(r, info + 2, 52);
    const char* key = "VS_VERSION_INFO";
    // Copies the terminating zero as well: 6 + 2 × 16 = 38, which rounds up to 40, where the fixed
    // information begins.
    for (size_t i = 0; i <= std::strlen(key); ++i) Put16(r, info + 6 + 2 * i, static_cast<uint8_t>(key[i]));
    Put32(r, info + 40, 0xFEEF04BD);
    Put32(r, info + 44, 0x10000);
    // Two 16-bit parts per word, the higher first: 1, 2, 3, 4 gives 0x00010002 and 0x00030004. The
    // pair is written twice, as file version and as product version.
    Put32(r, info + 48, uint32_t{fileVersion[0]} << 16 | fileVersion[1]);
    Put32(r, info + 52, uint32_t{fileVersion[2]} << 16 | fileVersion[3]);
    Put32(r, info + 56, uint32_t{fileVersion[0]} << 16 | fileVersion[1]);
    Put32(r, info + 60, uint32_t{fileVersion[2]} << 16 | fileVersion[3]);
  }
  // Relocated words hold the targets' preferred addresses.
  for (const Relocation& rel : all) {
    // Dependency records already hold their address word. The other places are written after all
    // section contents, so a relocated word wins over what lay there; the default one becomes
    // 0x10002008.
    if (rel.placeSection == kQordep) continue;
    Put32(section(rel.placeSection), rel.placeOffset, imageBase + rvaOf(rel.targetSection, rel.targetOffset));
  }

  // Headers.
  std::vector<uint8_t> out(headers, 0);
  out[0] = 'M';
  out[1] = 'Z';
  Put32(out, 60, 0x80);
  std::memcpy(out.data() + 0x80, "PE\0\0", 4);
  const size_t fh = 0x84;
  Put16(out, fh, machine);
  Put16(out, fh + 2, static_cast<uint32_t>(plan.size()));
  Put16(out, fh + 16, optionalHeaderSize);
  Put16(out, fh + 18, characteristics);
  const size_t oh = fh + 20;
  Put16(out, oh, magic);
  out[oh + 2] = 6;
  Put32(out, oh + 4, static_cast<uint32_t>(Align(text.size(), kFileAlign)));
  Put32(out, oh + 20, rva_[kText]);
  Put32(out, oh + 28, imageBase);
  Put32(out, oh + 32, kSectionAlign);
  Put32(out, oh + 36, kFileAlign);
  Put16(out, oh + 40, 4);
  Put16(out, oh + 48, 4);
  Put32(out, oh + 56, imageSize);
  Put32(out, oh + 60, headers);
  Put16(out, oh + 68, 2);
  Put32(out, oh + 72, 0x100000);
  Put32(out, oh + 76, 0x1000);
  Put32(out, oh + 80, 0x100000);
  Put32(out, oh + 84, 0x1000);
  // Sixteen directory entries of 8 bytes after 96 fixed bytes fill the default optional header
  // size of 224.
  Put32(out, oh + 92, 16);
  auto directory = [&](int i, uint32_t dirRva, uint32_t size) {
    Put32(out, oh + 96 + 8 * i, dirRva);
    Put32(out, oh + 100 + 8 * i, size);
  };
  // The size reaches up to the import descriptors and so covers tables and names. A loader takes
  // an export address inside this range for a forwarder, so exports should point into the code
  // before it.
  directory(0, rvaOf(kText, exportDir), static_cast<uint32_t>(descriptors - exportDir));
  // The flag drops only the directory entry; the descriptors and tables remain in .text.
  if (withImportDirectory) directory(1, rvaOf(kText, descriptors), static_cast<uint32_t>(20 * (imports.size() + 1)));
  if (withVersionResource) directory(2, rva_[kRsrc], static_cast<uint32_t>(section(kRsrc).size()));
  if (withRelocationDirectory) directory(5, rva_[kReloc], static_cast<uint32_t>(reloc.size()));
  if (iatSize_) directory(12, iatRva_, iatSize_);
  const size_t table = oh + optionalHeaderSize;
  for (size_t i = 0; i < plan.size(); ++i) {
    const SectionPlan& s = plan[i];
    const size_t h = table + 40 * i;
    // The field is 8 bytes and needs no terminator when full, as with ".version".
    std::memcpy(out.data() + h, s.name.c_str(), std::min<size_t>(s.name.size(), 8));
    Put32(out, h + 8, s.virtualSize);
    Put32(out, h + 12, rva_[s.id]);
    Put32(out, h + 16, static_cast<uint32_t>(Align(s.bytes.size(), kFileAlign)));
    Put32(out, h + 20, raw_[s.id]);
    Put32(out, h + 36, s.characteristics);
  }
  for (const SectionPlan& s : plan) {
    // Matches the offsets given during layout only if no section has grown since, so writes into a
    // section must stay within its planned size.
    out.resize(raw_[s.id], 0);
    out.insert(out.end(), s.bytes.begin(), s.bytes.end());
    out.resize(Align(out.size(), kFileAlign), 0);
  }
  out.insert(out.end(), tail.begin(), tail.end());
  // Comes after the tail, so the mark is always the last four bytes of the file.
  if (endsWithSignature) out.insert(out.end(), {'R', 'S', 'I', 'G'});
  return out;
}

// Replaces an existing file. If it can't be opened, the stream is already in a failed state, the
// write does nothing and the result is false.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

}  // namespace flintmark_test
