#pragma once
// Cods and stored archives in sound and faulty forms for the module-file
// tests: offset-table entries pointing anywhere, a last version without
// its NUL, long names, archive entries with data descriptors or deflated,
// archives without a central directory.

#include <zlib.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/devsim/java/JavaCod.h"

namespace cod_forms {

inline void Put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Append16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Append32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct CodForm {
  std::vector<std::string> names{"app"};  // name 0 is the cod's own
  std::vector<std::string> versions;      // per name; missing ones are "1.0"
  std::vector<std::string> siblings;
  uint8_t prefix = 0;  // table entries before the names (pointing at "x")
  uint8_t format = 0;  // 2 and above keep the table end at 28
  uint32_t created = 0x5F000000u;
  uint32_t codeSize = 64;
  bool lastVersionNul = true;  // false: version 0 ends the data section without a NUL
  std::optional<uint32_t> tableEnd;
  std::map<uint32_t, uint16_t> entries;  // offset-table entry -> offset, after layout
  uint32_t trailing = 0;                 // bytes after the cod bytes
};

inline std::vector<uint8_t> BuildCod(const CodForm& form) {
  const size_t e = form.names.size();
  auto version = [&](size_t i) { return i < form.versions.size() ? form.versions[i] : std::string("1.0"); };
  // Texts by table entry; version 0 goes last so it can end the section.
  std::vector<std::string> texts(form.prefix, "x");
  texts.insert(texts.end(), form.names.begin(), form.names.end());
  for (size_t i = 0; i < e; ++i) texts.push_back(version(i));
  texts.insert(texts.end(), form.siblings.begin(), form.siblings.end());
  const size_t count = texts.size(), version0 = form.prefix + e;
  uint32_t tableEnd = form.tableEnd.value_or(static_cast<uint32_t>(52 + 2 * count));
  std::vector<uint8_t> data(52 + 2 * count, 0);
  data[1] = form.format;
  data[4] = static_cast<uint8_t>(e);
  data[5] = form.prefix;
  Put16(data, form.format < 2 ? 6 : 28, tableEnd);
  std::vector<size_t> order;
  for (size_t i = 0; i < count; ++i)
    if (i != version0 || e == 0) order.push_back(i);
  if (e) order.push_back(version0);
  for (size_t i : order) {
    bool last = i == order.back();
    if (last && !form.lastVersionNul)
      while ((data.size() + texts[i].size()) % 4) data.push_back(0);
    Put16(data, 52 + 2 * i, static_cast<uint32_t>(data.size()));
    data.insert(data.end(), texts[i].begin(), texts[i].end());
    if (!last || form.lastVersionNul) data.push_back(0);
  }
  while (data.size() % 4) data.push_back(0);
  for (const auto& [entry, offset] : form.entries) Put16(data, 52 + 2 * entry, offset);
  std::vector<uint8_t> cod(44, 0);
  Put32(cod, 0, 0xFFFFC0DEu);
  Put32(cod, 12, form.created);
  Put16(cod, 38, form.codeSize);
  Put16(cod, 40, static_cast<uint32_t>(data.size()));
  for (uint32_t i = 0; i < form.codeSize; ++i) cod.push_back(static_cast<uint8_t>(i * 7 + 3));
  cod.insert(cod.end(), data.begin(), data.end());
  for (uint32_t i = 0; i < form.trailing; ++i) cod.push_back(static_cast<uint8_t>(0xA5 ^ i));
  return cod;
}

// A plain cod of exactly `size` bytes (at least about 100), named `name`.
inline std::vector<uint8_t> CodOfSize(const std::string& name, uint32_t size) {
  CodForm form;
  form.names = {name};
  std::vector<uint8_t> bare = BuildCod(form);
  form.trailing = size - static_cast<uint32_t>(bare.size());
  return BuildCod(form);
}

struct EntryForm {
  std::string name;
  std::vector<uint8_t> bytes;
  bool deflate = false;     // method 8
  bool descriptor = false;  // general-purpose bit 3 and a 12-byte descriptor
  uint16_t extra = 0;       // zero bytes of extra field
};

inline std::vector<uint8_t> BuildArchive(const std::vector<EntryForm>& entries, bool centralDirectory = true) {
  std::vector<uint8_t> out, central;
  for (const EntryForm& entry : entries) {
    uint32_t offset = static_cast<uint32_t>(out.size());
    uint32_t crc = static_cast<uint32_t>(crc32(0, entry.bytes.data(), static_cast<uInt>(entry.bytes.size())));
    std::vector<uint8_t> stored = entry.bytes;
    if (entry.deflate) {
      z_stream z{};
      deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      stored.assign(deflateBound(&z, static_cast<uLong>(entry.bytes.size())), 0);
      z.next_in = const_cast<Bytef*>(entry.bytes.data());
      z.avail_in = static_cast<uInt>(entry.bytes.size());
      z.next_out = stored.data();
      z.avail_out = static_cast<uInt>(stored.size());
      deflate(&z, Z_FINISH);
      stored.resize(z.total_out);
      deflateEnd(&z);
    }
    uint16_t flags = entry.descriptor ? 8 : 0, method = entry.deflate ? 8 : 0;
    auto header = [&](std::vector<uint8_t>& to, bool local) {
      Append32(to, local ? 0x04034B50u : 0x02014B50u);
      if (!local) Append16(to, 20);
      Append16(to, 20);
      Append16(to, flags);
      Append16(to, method);
      Append32(to, 0x00210000u);  // 1980-01-01 00:00
      // The sizes stay in the local header beside the descriptor.
      Append32(to, crc);
      Append32(to, static_cast<uint32_t>(stored.size()));
      Append32(to, static_cast<uint32_t>(entry.bytes.size()));
      Append16(to, static_cast<uint32_t>(entry.name.size()));
      Append16(to, entry.extra);
      if (!local) {
        for (int i = 0; i < 3; ++i) Append16(to, 0);  // comment, disk, internal attributes
        Append32(to, 0);
        Append32(to, offset);
      }
      to.insert(to.end(), entry.name.begin(), entry.name.end());
      to.insert(to.end(), entry.extra, 0);
    };
    header(out, true);
    out.insert(out.end(), stored.begin(), stored.end());
    if (entry.descriptor) {
      Append32(out, crc);
      Append32(out, static_cast<uint32_t>(stored.size()));
      Append32(out, static_cast<uint32_t>(entry.bytes.size()));
    }
    header(central, false);
  }
  if (!centralDirectory) return out;
  uint32_t centralOffset = static_cast<uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  Append32(out, 0x06054B50u);
  Append16(out, 0);
  Append16(out, 0);
  Append16(out, static_cast<uint32_t>(entries.size()));
  Append16(out, static_cast<uint32_t>(entries.size()));
  Append32(out, static_cast<uint32_t>(central.size()));
  Append32(out, centralOffset);
  Append16(out, 0);
  return out;
}

}  // namespace cod_forms
