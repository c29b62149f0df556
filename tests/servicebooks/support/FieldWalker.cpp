/*
 * Turns a byte range into a tree of tagged fields, guided by the shape that ShapeOf gives for each
 * layout. Walk passes the bytes to WalkInto, which checks start byte, fixed bytes and end byte,
 * then splits what lies between into fields. Where NestedLayout says a value is itself a record,
 * WalkInto calls itself on that value's copy, so a nested record cannot read beyond the length its
 * parent gave it. The first error ends the whole walk and is handed up with the path of tags that
 * led to it.
 */
#include "servicebooks/support/FieldWalker.h"

#include <string>

namespace servicebooks_test {
namespace {

struct Shape {
  // An int, so that -1 cannot equal any data byte (0 to 255).
  int startByte;   // -1: none
  size_t fixedPrefix;
  bool endsWithZero;
};

Shape ShapeOf(Layout layout) {
  switch (layout) {
    case Layout::SingleServicePacket: return {0x10, 0, true};
    case Layout::MultiServicePacket: return {0x20, 0, true};
    case Layout::AddressInfo: return {0x40, 0, true};
    case Layout::AddressList: return {-1, 0, false};
    case Layout::ServiceApplication: return {-1, 0, false};
    case Layout::MailData: return {0x10, 0, true};
    case Layout::FolderData: return {-1, 0, true};
    case Layout::AddressLookupData: return {0x10, 0, true};
    case Layout::CalendarData: return {-1, 8, true};
    case Layout::SyncData: return {-1, 0, true};
    case Layout::Fields: return {-1, 0, false};
  }
  return {-1, 0, false};
}

// The layout of a service's data follows from its CID.
bool DataLayoutForCid(const std::vector<uint8_t>& cid, Layout& layout) {
  // The match is exact and case-sensitive. For an unknown CID `layout` keeps its old value.
  const std::string text(cid.begin(), cid.end());
  if (text == "CMIME") layout = Layout::MailData;
  else if (text == "ALP") layout = Layout::AddressLookupData;
  else if (text == "CICAL") layout = Layout::CalendarData;
  else if (text == "SYNC") layout = Layout::SyncData;
  else if (text == "IPPP") layout = Layout::Fields;  // passed through as given
  else return false;
  return true;
}

// The layout a field's value holds inside `parent`, or false for a leaf.
bool NestedLayout(Layout parent, uint8_t tag, const std::vector<Field>& siblings, Layout& child) {
  switch (parent) {
    case Layout::SingleServicePacket:
      if (tag == 0x09) { child = Layout::MailData; return true; }
      return false;
    case Layout::MultiServicePacket:
      if (tag == 0xA2) { child = Layout::AddressInfo; return true; }
      if (tag == 0xA0) { child = Layout::ServiceApplication; return true; }
      return false;
    case Layout::AddressInfo:
      if (tag == 0x40) { child = Layout::AddressList; return true; }
      return false;
    case Layout::ServiceApplication:
      if (tag == 0x09) {
        // `siblings` holds just the fields read so far, so the CID (0x08) has to come before the
        // data (0x09). Data that comes first stays a leaf.
        const Field* cid = FindField(siblings, 0x08);
        if (cid != nullptr && DataLayoutForCid(cid->value, child)) {
          // Mobile data bytes are opaque.
          return child != Layout::Fields;
        }
      }
      return false;
    case Layout::MailData:
      if (tag == 0x50) { child = Layout::FolderData; return true; }
      return false;
    default:
      return false;
  }
}

std::string Hex(size_t value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  // The body runs once even for zero, so 0 gives "0x0". Digits go in at the front, lowest first:
  // 0x1F adds F, then 1.
  do {
    text.insert(text.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "0x" + text;
}

// On failure `out.fields` keeps the fields finished before the bad one.
bool WalkInto(const uint8_t* data, size_t size, Layout layout, WalkResult& out, const std::string& where) {
  const Shape shape = ShapeOf(layout);
  size_t pos = 0;
  if (shape.startByte >= 0) {
    // The size test comes first, so an empty range is reported without reading data[0].
    if (size == 0 || data[0] != shape.startByte) {
      out.error = where + ": missing start byte " + Hex(static_cast<size_t>(shape.startByte));
      return false;
    }
    pos = 1;
  }
  if (shape.fixedPrefix != 0) {
    if (size - pos < shape.fixedPrefix) {
      out.error = where + ": fixed bytes cut short";
      return false;
    }
    out.prefix.assign(data + pos, data + pos + shape.fixedPrefix);
    pos += shape.fixedPrefix;
  }
  size_t end = size;
  if (shape.endsWithZero) {
    // `size <= pos` keeps a byte already used from counting as the end byte: a calendar record of
    // just its 8 fixed bytes fails here even if the last one is 00.
    if (size <= pos || data[size - 1] != 0x00) {
      out.error = where + ": missing end byte 00";
      return false;
    }
    // From here on lengths are measured against `end`, so no field can swallow the end byte.
    end = size - 1;
  }
  while (pos < end) {
    Field field;
    field.tag = data[pos++];
    uint32_t length = 0;
    if (!ReadFieldLength(data, end, pos, length)) {
      out.error = where + ": bad length of tag " + Hex(field.tag) + " at " + Hex(pos);
      return false;
    }
    // Compares with the bytes left instead of adding to `pos`. ReadFieldLength never moves `pos`
    // past `end`, so the subtraction cannot wrap.
    if (length > end - pos) {
      out.error = where + ": tag " + Hex(field.tag) + " of length " + Hex(length) + " runs past its parent";
      return false;
    }
    field.value.assign(data + pos, data + pos + length);
    pos += length;
    Layout child = Layout::Fields;
    // The current field is not yet in `out.fields`, so a field is never its own sibling.
    if (NestedLayout(layout, field.tag, out.fields, child)) {
      WalkResult inner;
      // The path grows by one tag per level, for example "record/0xA0/0x09".
      if (!WalkInto(field.value.data(), field.value.size(), child, inner, where + "/" + Hex(field.tag))) {
        out.error = inner.error;
        return false;
      }
      field.children = std::move(inner.fields);
      if (!inner.prefix.empty()) {
        // A nested calendar record keeps its fixed bytes as a first
        // pseudo-field of tag 0.
        Field prefix;
        prefix.value = std::move(inner.prefix);
        field.children.insert(field.children.begin(), std::move(prefix));
      }
    }
    out.fields.push_back(std::move(field));
  }
  return true;
}

}  // namespace

// The highest group comes first, and a set top bit means another follows: 81 48 gives (1 << 7) |
// 0x48 = 200. Three groups reach 2097151 at most. On failure `pos` stays behind the bytes already
// read, which is the position WalkInto reports.
bool ReadFieldLength(const uint8_t* data, size_t size, size_t& pos, uint32_t& length) {
  length = 0;
  for (int groups = 0; groups < 3; ++groups) {
    if (pos >= size) {
      return false;
    }
    const uint8_t byte = data[pos++];
    length = (length << 7) | (byte & 0x7Fu);
    if ((byte & 0x80) == 0) {
      return true;
    }
  }
  return false;
}

WalkResult Walk(const uint8_t* data, size_t size, Layout layout) {
  WalkResult result;
  result.ok = WalkInto(data, size, layout, result, "record");
  return result;
}

// The pointer leads into `fields` and is good only while that vector is alive and unchanged.
const Field* FindField(const std::vector<Field>& fields, uint8_t tag) {
  for (const auto& field : fields) {
    if (field.tag == tag) {
      return &field;
    }
  }
  return nullptr;
}

// Keeps the order of `fields` and gives an empty list when nothing matches. The pointers have the
// same limits as FindField's.
std::vector<const Field*> FindFields(const std::vector<Field>& fields, uint8_t tag) {
  std::vector<const Field*> found;
  for (const auto& field : fields) {
    if (field.tag == tag) {
      found.push_back(&field);
    }
  }
  return found;
}

std::vector<uint8_t> Tags(const std::vector<Field>& fields) {
  std::vector<uint8_t> tags;
  for (const auto& field : fields) {
    tags.push_back(field.tag);
  }
  return tags;
}

}  // namespace servicebooks_test
