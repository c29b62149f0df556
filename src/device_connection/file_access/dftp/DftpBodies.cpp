/*
 * Turns XML bodies into listing entries, an encryption mode and file-system states. Each parser
 * loads its body through LoadFirstElement, which also checks the name of the first node, and the
 * two list-like bodies are then walked child by child with ForEachChildElement. ChildValues
 * collects the wanted texts of one element, and the number and name helpers check or convert them.
 * A listing is built in two passes: records are gathered by kind first, then AddEntry turns them
 * into entries. An element that cannot be used is passed over without failing the whole body.
 */
#include "device_connection/file_access/dftp/DftpBodies.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "device_connection/file_access/client/DeviceFileObjectList.h"
#include "device_connection/file_access/dftp/DftpPath.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/com/Bstr.h"
#include "platform/msxml/MsXml.h"
#include "xml/qorXML.h"

namespace {

using qorXML::qi_ptr;
using qorXML::xmlDocument;
using qorXML::xmlElement;
using qorXML::xmlNode;

// File times count 100-nanosecond ticks from 1601; the second constant is the number of seconds
// from there to 1970.
constexpr uint64_t kTicksPerSecond = 10000000ULL;
constexpr uint64_t kUnixEpochSeconds = 11644473600ULL;

std::u16string Text(const qor::QORString& s) {
  const WCHAR* w = s.WideText();
  return w ? std::u16string(w) : std::u16string();
}

// The documents are loaded through the facade; their elements are walked
// on the DOM's own node interface, which the facade wraps, without a
// facade object for every node of a large listing.
using NodePtr = win::ComPtr<IXMLDOMNode>;

// Takes ownership of the BSTR and frees it. The length comes from the BSTR itself, not from a
// terminator, and null gives an empty string.
std::u16string TakeText(BSTR text) {
  std::u16string out = text ? std::u16string(text, win::SysStringLen(text)) : std::u16string();
  win::SysFreeString(text);
  return out;
}

// The element's name, or false for a node that is no element.
bool ElementName(IXMLDOMNode* node, std::u16string* name) {
  DOMNodeType type = 0;
  // Text, comments and other nodes between the elements end here, so visitors see elements only.
  if (node->get_nodeType(&type) != win::S_OK || type != win::NODE_ELEMENT) return false;
  BSTR text = nullptr;
  if (node->get_nodeName(&text) != win::S_OK) {
    win::SysFreeString(text);
    return false;
  }
  *name = TakeText(text);
  return true;
}

std::u16string ElementText(IXMLDOMNode* node) {
  BSTR text = nullptr;
  if (node->get_text(&text) != win::S_OK) {
    win::SysFreeString(text);
    return {};
  }
  return TakeText(text);
}

// Loads the body and gives its first node when it is the named element.
qi_ptr<xmlNode> LoadFirstElement(std::string_view body, std::u16string_view name) {
  if (body.empty()) return {};
  qi_ptr<xmlDocument> doc = qorXML::createDocument();
  if (!doc) return {};
  qor::QORString text;
  if (!text.AssignUtf8(body.data(), static_cast<int>(body.size()))) return {};
  // Malformed XML, an empty body and a wrong first element all give the same null result, so
  // callers have one failure to test.
  if (doc->loadXML(text) != qorXML::xmlSuccess) return {};
  qi_ptr<xmlNode> first = doc->firstChild();
  std::u16string tag;
  if (!first || !ElementName(first->rawInterface(), &tag) || tag != name) return {};
  return first;
}

// Visits the child elements of a node in document order with their names.
template <class F>
void ForEachChildElement(IXMLDOMNode* parent, F visit) {
  NodePtr child;
  if (parent->get_firstChild(child.Receive()) != win::S_OK) return;
  std::u16string tag;
  while (child) {
    // The tag view points into a string that the next element overwrites, so a visitor must not
    // keep it. A visitor that returns false ends the walk.
    if (ElementName(child.get(), &tag) && !visit(child.get(), std::u16string_view(tag))) return;
    NodePtr next;
    // At the last sibling the call gives S_FALSE, not S_OK, which ends the loop in the normal way.
    if (child->get_nextSibling(next.Receive()) != win::S_OK) break;
    child = next;
  }
}

// The values of one element: the text of the first child element of each
// name asked for; an empty text counts as not given.
template <size_t N>
class ChildValues {
 public:
  ChildValues(IXMLDOMNode* parent, const std::array<std::u16string_view, N>& names) {
    std::array<bool, N> seen{};
    ForEachChildElement(parent, [&](IXMLDOMNode* element, std::u16string_view tag) {
      for (size_t i = 0; i < N; ++i) {
        if (!seen[i] && tag == names[i]) {
          // The name is marked as seen even when its text is empty, so a later duplicate never
          // fills it: <name/> followed by <name>a</name> counts as not given.
          seen[i] = true;
          values_[i] = ElementText(element);
        }
      }
      return true;
    });
  }

  bool given(size_t i) const { return !values_[i].empty(); }
  const std::u16string& get(size_t i) const { return values_[i]; }

 private:
  std::array<std::u16string, N> values_;
};

// Leading blanks skipped, then decimal digits; too large saturates.
uint64_t Number(const std::u16string& text) {
  // Parsing stops at the first character that is no digit and reports no error: " 12a3" gives 12,
  // "abc" gives 0.
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n')) ++i;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const uint64_t digit = text[i] - u'0';
    // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 read so far, a
    // further 5 still fits and gives UINT64_MAX exactly, while a 6 saturates.
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

// A decimal number and nothing else (blanks around it allowed).
bool ExactNumber(const std::u16string& text, uint64_t* value) {
  size_t first = text.find_first_not_of(u" \t\r\n");
  if (first == std::u16string::npos) return false;
  size_t last = text.find_last_not_of(u" \t\r\n");
  std::u16string digits = text.substr(first, last - first + 1);
  // Nineteen digits always fit in 64 bits, so Number cannot saturate here. Leading zeros count
  // towards the limit, and on false the output is left untouched.
  if (digits.size() > 19 || digits.find_first_not_of(u"0123456789") != std::u16string::npos) return false;
  *value = Number(digits);
  return true;
}

uint64_t FileTimeFromSeconds(uint64_t seconds) {
  // Zero stays zero, so a missing time does not turn into a date in 1970. The upper bound keeps
  // the sum and product below from overflowing; 1 second gives 116444736010000000.
  if (seconds == 0 || seconds > UINT64_MAX / kTicksPerSecond - kUnixEpochSeconds) return 0;
  return (seconds + kUnixEpochSeconds) * kTicksPerSecond;
}

bool CopyField(const std::u16string& text, WCHAR (&field)[kDeviceFileNameChars]) {
  // Equal length is refused too, because the terminator needs the last place. Text is never
  // shortened here; the caller drops the entry instead.
  if (text.size() >= static_cast<size_t>(kDeviceFileNameChars)) return false;
  std::memcpy(field, text.data(), text.size() * sizeof(WCHAR));
  field[text.size()] = 0;
  return true;
}

// Names later become parts of local paths: nothing that could climb out of
// a folder or that a file name cannot hold.
bool IsUsableName(const std::u16string& name) {
  // A slash is not tested here: AddEntry has removed slashes or taken the last path component
  // before it asks.
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c < 0x20 || c == 0x7F || std::u16string_view(u"<>:\"\\|*?").find(c) != std::u16string_view::npos) return false;
  return true;
}

// Only capital R and H count and other letters are ignored. DFO_PLAIN stands for a given attribute
// text with neither of them.
uint32_t AttributeBits(const std::u16string& attrib) {
  uint32_t bits = 0;
  if (attrib.find(u'R') != std::u16string::npos) bits |= DFO_READ_ONLY;
  if (attrib.find(u'H') != std::u16string::npos) bits |= DFO_HIDDEN;
  return bits ? bits : DFO_PLAIN;
}

// What stays the same for all entries of one body: the folder they are listed in, the form of the
// answer and the root table, which may be null.
struct ListingContext {
  std::u16string base;
  bool statForm;
  dftp_root_table* roots;
};

// The enumerators index kEntryValues, so both lists must keep the same order and length.
enum EntryValue : size_t { kName, kTotalSize, kUsedSize, kMaxFileSize, kSupportMs, kSize, kLastMod, kAttrib };
const std::array<std::u16string_view, 8> kEntryValues = {u"name",    u"totalsize", u"usedsize", u"maxfilesize",
                                                          u"supportms", u"size",     u"lastmod",  u"attrib"};

// One entry element's values, before it becomes an entry.
struct EntryRecord {
  uint32_t kind;
  ChildValues<8> values;
};

// Appends the entry of a record; nothing for an entry that is skipped.
void AddEntry(const EntryRecord& record, const ListingContext& ctx, std::vector<device_file_object>* entries) {
  const ChildValues<8>& v = record.values;
  const uint32_t kindFlag = record.kind;
  // Without a name there is no path to build, so the element is dropped without a log line.
  if (!v.given(kName)) return;
  const std::u16string& rawName = v.get(kName);
  std::u16string name;
  // A STAT name may be a whole path, of which the last component is kept. In a listing the slashes
  // are just removed, so "/card/" becomes "card".
  if (ctx.statForm) {
    name = last_device_path_component(rawName);
  } else {
    for (char16_t c : rawName)
      if (c != u'/') name += c;
  }
  if (!IsUsableName(name) && !(ctx.statForm && name == u"/")) {
    DebugLog(2, "[device_file_access_impl::parse_listing_body] Skipping entry with unusable name: %S", rawName.c_str());
    return;
  }
  const std::u16string fullPath = join_device_path(ctx.base, name);
  // The entry is built in place because it is large; if one of its texts does not fit, it is taken
  // off again and the vector is as before.
  device_file_object& entry = entries->emplace_back();
  if (!CopyField(name, entry.name) || !CopyField(ctx.base, entry.directory) || !CopyField(fullPath, entry.full_path)) {
    entries->pop_back();
    DebugLog(2, "[device_file_access_impl::parse_listing_body] Skipping entry with over-long name: %S",
             rawName.c_str());
    return;
  }
  uint32_t bits = 0;
  if (kindFlag == DFO_ROOT) {
    entry.total_size = Number(v.get(kTotalSize));
    if (v.given(kUsedSize)) {
      const uint64_t used = Number(v.get(kUsedSize));
      // More used than total gives 0 free instead of wrapping: a total of 100 with 30 used leaves
      // 70, with 120 used it leaves 0.
      entry.free_size = used < entry.total_size ? entry.total_size - used : 0;
    }
    entry.max_file_size = Number(v.get(kMaxFileSize));
    if (v.given(kSupportMs) && ctx.roots)
      ctx.roots->record_mass_storage_support(fullPath, Number(v.get(kSupportMs)) != 0);
  } else if (kindFlag == DFO_FILE) {
    entry.size = Number(v.get(kSize));
    entry.modification_time = FileTimeFromSeconds(Number(v.get(kLastMod)));
  }
  // The element's own attribute wins. Only a root in a listing falls back to the table, which may
  // ask the device, and the mask keeps that answer from adding other flags.
  if (v.given(kAttrib))
    bits = AttributeBits(v.get(kAttrib));
  else if (kindFlag == DFO_ROOT && !ctx.statForm && ctx.roots)
    bits = ctx.roots->root_attribute_bits(fullPath) & (DFO_READ_ONLY | DFO_HIDDEN);
  entry.flags = bits | kindFlag;
  format_modification_text(entry.modification_time, entry.modification_text);
}

}  // namespace

bool parse_listing_body(std::string_view body, std::vector<device_file_object>* entries, std::u16string_view base,
                        bool statForm, dftp_root_table* roots) {
  // Entries are appended to what the vector already holds, and a body that does not load leaves it
  // unchanged.
  if (!entries) return false;
  qi_ptr<xmlNode> list = LoadFirstElement(body, u"list");
  if (!list) return false;
  const ListingContext ctx{std::u16string(base), statForm, roots};
  // A STAT answer based at "/" describes one item by its directory or file element, so it does not
  // take the roots-only path.
  const bool rootsOnly = base == u"/" && !statForm;
  // Roots alone at "/"; elsewhere directories before files, each kind in
  // document order.
  std::vector<EntryRecord> directories;
  std::vector<EntryRecord> files;
  std::array<bool, 2> seen{};
  std::array<std::u16string, 2> sizes;
  ForEachChildElement(list->rawInterface(), [&](IXMLDOMNode* element, std::u16string_view tag) {
    if (rootsOnly) {
      if (tag == u"root") directories.push_back({DFO_ROOT, ChildValues<8>(element, kEntryValues)});
    } else if (tag == u"directory") {
      directories.push_back({DFO_DIRECTORY, ChildValues<8>(element, kEntryValues)});
    } else if (tag == u"file") {
      files.push_back({DFO_FILE, ChildValues<8>(element, kEntryValues)});
    } else if (!statForm) {
      // Sizes placed directly under the list describe the storage as a whole. They may come after
      // the entries, so they are kept here and applied at the end; the first of each name counts.
      const size_t i = tag == u"totalsize" ? 0 : tag == u"usedsize" ? 1 : 2;
      if (i < 2 && !seen[i]) {
        seen[i] = true;
        sizes[i] = ElementText(element);
      }
    }
    return true;
  });
  const size_t first = entries->size();
  // Entries are large: one allocation for all.
  entries->reserve(first + directories.size() + files.size());
  for (const EntryRecord& record : directories) AddEntry(record, ctx, entries);
  for (const EntryRecord& record : files) AddEntry(record, ctx, entries);
  // Roots carry their own sizes, read in AddEntry, and must not be overwritten by list-wide ones.
  if (rootsOnly) return true;
  const uint64_t total = Number(sizes[0]);
  uint64_t free = 0;
  if (!sizes[1].empty()) {
    const uint64_t used = Number(sizes[1]);
    free = used < total ? total - used : 0;
  }
  // Starts at the old size so that entries from before this call are not touched.
  for (size_t i = first; i < entries->size(); ++i) {
    device_file_object& entry = (*entries)[i];
    // An item directly under "/" is a storage root although the STAT answer calls it a directory,
    // so the kind is exchanged and the attribute bits stay.
    if (statForm && base == u"/") entry.flags = (entry.flags & ~DFO_DIRECTORY) | DFO_ROOT;
    // With no sizes in the list the entries keep what AddEntry gave them.
    if (total != 0 || free != 0) {
      entry.total_size = total;
      entry.free_size = free;
    }
  }
  return true;
}

bool parse_encryption_body(std::string_view body, uint8_t* encrypted, uint32_t* media) {
  if (!encrypted || !media) return false;
  qi_ptr<xmlNode> node = LoadFirstElement(body, u"encryptionmode");
  static constexpr std::string_view kEnd = "</encryptionmode>";
  if (!node) {
    // The second try drops whatever follows the first end tag, since trailing bytes make the whole
    // body malformed. Without an end tag there is nothing to retry. Both outputs stay untouched
    // until an element has been found.
    const size_t end = body.find(kEnd);
    if (end == std::string_view::npos) return false;
    node = LoadFirstElement(body.substr(0, end + kEnd.size()), u"encryptionmode");
  }
  qi_ptr<xmlElement> element(node.get());
  if (!element) return false;
  *encrypted = 0;
  *media = 0;
  uint64_t value = 0;
  // Text that is not a plain number leaves the flag at 0 and is no failure.
  if (ExactNumber(Text(element->text()), &value) && value != 0) *encrypted = 1;
  qor::QORString attribute;
  if (element->getAttribute(u"encryptmedia", &attribute) == qorXML::xmlSuccess) {
    // Lowering the text first makes "Yes" and "YES" count as "yes".
    std::u16string lowered = lower_device_path(Text(attribute));
    if (lowered == u"yes")
      *media = 2;
    else if (lowered == u"no")
      *media = 1;
  }
  return true;
}

bool parse_filesystem_state_body(std::string_view body, device_file_system_states* states) {
  if (!states) return false;
  qi_ptr<xmlNode> root = LoadFirstElement(body, u"filesystemstate");
  if (!root) return false;
  // Reset only after the body has loaded, so a failed read keeps the caller's earlier states.
  states->count = 0;
  static const std::array<std::u16string_view, 2> kValues = {u"root", u"state"};
  ForEachChildElement(root->rawInterface(), [&](IXMLDOMNode* element, std::u16string_view tag) {
    if (tag != u"filesystem") return true;
    ChildValues<2> v(element, kValues);
    if (!v.given(0) || !v.given(1)) return true;
    device_file_system_state& record = states->records[states->count];
    uint64_t state = 0;
    // Only states 0 to 2 pass through; a larger number or other text becomes 0xFFFF, and the
    // record is still kept.
    record.state = ExactNumber(v.get(1), &state) && state <= 2 ? static_cast<uint32_t>(state) : 0xFFFF;
    const std::u16string& text = v.get(0);
    // A root that is too long is cut to leave room for the terminator, unlike a listing entry,
    // which is dropped.
    const size_t n = std::min(text.size(), static_cast<size_t>(kDeviceFileNameChars - 1));
    std::memcpy(record.root, text.data(), n * sizeof(WCHAR));
    record.root[n] = 0;
    // Returning false at the sixteenth record ends the walk, so the index used above never passes
    // 15.
    return ++states->count < 16;
  });
  return true;
}
