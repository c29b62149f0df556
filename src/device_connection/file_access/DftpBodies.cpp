/*
 * Turns the XML bodies of device answers into plain records: directory entries, encryption values
 * and file-system states. The three parse functions load their body through LoadFirstElement,
 * which insists on a given first element, and then read that element and its children. A listing
 * passes through ReadEntries, which picks children by kind, checks their names and appends
 * entries; parse_listing_body then adds what the list reported as a whole. Nothing is kept between
 * calls except what the caller's root table records.
 */
#include "device_connection/file_access/DftpBodies.h"

#include <algorithm>
#include <cstring>

#include "device_connection/file_access/DeviceFileObjectList.h"
#include "device_connection/file_access/DftpPath.h"
#include "logging/DebugLog.h"
#include "xml/qorXML.h"

namespace {

using qorXML::qi_ptr;
using qorXML::xmlDocument;
using qorXML::xmlElement;
using qorXML::xmlNode;

constexpr uint64_t kTicksPerSecond = 10000000ULL;
// Seconds between the start of 1601, where Windows file times begin, and the start of 1970, where
// Unix times begin.
constexpr uint64_t kUnixEpochSeconds = 11644473600ULL;

std::u16string Text(const qor::QORString& s) {
  const WCHAR* w = s.WideText();
  return w ? std::u16string(w) : std::u16string();
}

// Loads the body and gives its first node when it is the named element.
qi_ptr<xmlElement> LoadFirstElement(std::string_view body, const char* name) {
  // The null result stands for several failures alike: an empty body, text that does not load as
  // XML, or another first element.
  if (body.empty()) return {};
  qi_ptr<xmlDocument> doc = qorXML::createDocument();
  if (!doc) return {};
  qor::QORString text;
  if (!text.AssignUtf8(body.data(), static_cast<int>(body.size()))) return {};
  if (doc->loadXML(text) != qorXML::xmlSuccess) return {};
  qi_ptr<xmlNode> first = doc->firstChild();
  qi_ptr<xmlElement> element(first.get());
  if (!element || !element->nodeName().equals(name)) return {};
  return element;
}

// Visits the child elements of a node in document order.
template <class F>
void ForEachChildElement(xmlNode* parent, F visit) {
  for (qi_ptr<xmlNode> child = parent->firstChild(); child; child = child->nextSibling()) {
    // Nodes that are not elements convert to null and are passed over; a visitor returning false
    // ends the walk.
    qi_ptr<xmlElement> element(child.get());
    if (element && !visit(element.get())) return;
  }
}

// The values of one element: the text of the first child element of each
// name asked for; an empty text counts as not given.
class ChildValues {
 public:
  // Only the pointers to the names are kept, so the names must outlive this object; the callers
  // pass string literals.
  ChildValues(xmlNode* parent, std::initializer_list<const char*> names) : names_(names) {
    values_.resize(names_.size());
    std::vector<bool> seen(names_.size(), false);
    ForEachChildElement(parent, [&](xmlElement* element) {
      qor::QORString tag = element->nodeName();
      for (size_t i = 0; i < names_.size(); ++i) {
        if (!seen[i] && tag.equals(names_[i])) {
          // Marked even when the text is empty: the first element of a name counts, and a later
          // one never replaces it.
          seen[i] = true;
          values_[i] = Text(element->text());
        }
      }
      return true;
    });
  }

  bool given(const char* name) const { return !get(name).empty(); }
  // A name not passed to the constructor reads as empty, just like a missing element. Use the
  // reference only while this object lives.
  const std::u16string& get(const char* name) const {
    for (size_t i = 0; i < names_.size(); ++i)
      if (std::strcmp(names_[i], name) == 0) return values_[i];
    static const std::u16string kNone;
    return kNone;
  }

 private:
  std::vector<const char*> names_;
  std::vector<std::u16string> values_;
};

// Leading blanks skipped, then decimal digits; too large saturates.
uint64_t Number(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n')) ++i;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const uint64_t digit = text[i] - u'0';
    // Tested before multiplying, so the product cannot wrap. With value 1844674407370955161, digit
    // 5 still fits and gives UINT64_MAX exactly, while digit 6 lowers the limit to
    // 1844674407370955160 and saturates.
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
  // Any 19 digits fit in 64 bits, so Number cannot saturate here. On false, *value is left as it
  // was.
  if (digits.size() > 19 || digits.find_first_not_of(u"0123456789") != std::u16string::npos) return false;
  *value = Number(digits);
  return true;
}

uint64_t FileTimeFromSeconds(uint64_t seconds) {
  // 0 means no time, and so does a value whose ticks would overflow, including the UINT64_MAX of a
  // saturated Number. One second gives 11644473601 * 10000000 = 116444736010000000.
  if (seconds == 0 || seconds > UINT64_MAX / kTicksPerSecond - kUnixEpochSeconds) return 0;
  return (seconds + kUnixEpochSeconds) * kTicksPerSecond;
}

bool CopyField(const std::u16string& text, WCHAR (&field)[kDeviceFileNameChars]) {
  // At most 264 characters fit beside the terminator. A longer text is refused, not cut, because a
  // shortened path would name something else.
  if (text.size() >= static_cast<size_t>(kDeviceFileNameChars)) return false;
  std::memcpy(field, text.data(), text.size() * sizeof(WCHAR));
  field[text.size()] = 0;
  return true;
}

// Names later become parts of local paths: nothing that could climb out of
// a folder or that a file name cannot hold.
bool IsUsableName(const std::u16string& name) {
  // A slash is not tested here; ReadEntries removes slashes from the names of a plain listing
  // beforehand.
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c < 0x20 || c == 0x7F || std::u16string_view(u"<>:\"\\|*?").find(c) != std::u16string_view::npos) return false;
  return true;
}

uint32_t AttributeBits(const std::u16string& attrib) {
  uint32_t bits = 0;
  if (attrib.find(u'R') != std::u16string::npos) bits |= DFO_READ_ONLY;
  if (attrib.find(u'H') != std::u16string::npos) bits |= DFO_HIDDEN;
  // DFO_PLAIN appears only when neither letter was found: "RH" gives 0x30, "A" gives 0x8. The
  // search is case-sensitive.
  return bits ? bits : DFO_PLAIN;
}

// What stays the same for all entries of one body. roots may be null, and then nothing is recorded
// or looked up; entries is appended to, never cleared.
struct ListingContext {
  std::u16string base;
  bool statForm;
  dftp_root_table* roots;
  std::vector<device_file_object>* entries;
};

// Appends one entry for each child named kind that has a usable name. A bad entry is skipped with
// true, so the rest of the list is still read.
void ReadEntries(xmlElement* list, const char* kind, uint32_t kindFlag, const ListingContext& ctx) {
  ForEachChildElement(list, [&](xmlElement* element) {
    if (!element->nodeName().equals(kind)) return true;
    ChildValues v(element, {"name", "totalsize", "usedsize", "maxfilesize", "supportms", "size", "lastmod", "attrib"});
    if (!v.given("name")) return true;
    device_file_object entry;
    const std::u16string& rawName = v.get("name");
    std::u16string name;
    if (ctx.statForm) {
      name = last_device_path_component(rawName);
    } else {
      // Slashes are dropped wherever they stand, so "card/" becomes "card" and the name cannot add
      // a level to the path.
      for (char16_t c : rawName)
        if (c != u'/') name += c;
    }
    const std::u16string fullPath = join_device_path(ctx.base, name);
    // The root itself has no other name than "/", so the stat form lets that one through.
    if (!IsUsableName(name) && !(ctx.statForm && name == u"/")) {
      DebugLog(2, "[device_file_access_impl::parse_listing_body] Skipping entry with unusable name: %S",
               rawName.c_str());
      return true;
    }
    // The full path needs its own check: directory and name can each fit while the joined text
    // does not.
    if (!CopyField(name, entry.name) || !CopyField(ctx.base, entry.directory) ||
        !CopyField(fullPath, entry.full_path)) {
      DebugLog(2, "[device_file_access_impl::parse_listing_body] Skipping entry with over-long name: %S",
               rawName.c_str());
      return true;
    }
    uint32_t bits = 0;
    if (kindFlag == DFO_ROOT) {
      entry.total_size = Number(v.get("totalsize"));
      if (v.given("usedsize")) {
        const uint64_t used = Number(v.get("usedsize"));
        // Kept from wrapping below zero: total 1000 and used 400 give 600, used 1200 gives 0.
        entry.free_size = used < entry.total_size ? entry.total_size - used : 0;
      }
      entry.max_file_size = Number(v.get("maxfilesize"));
      if (v.given("supportms") && ctx.roots)
        ctx.roots->record_mass_storage_support(fullPath, Number(v.get("supportms")) != 0);
    } else if (kindFlag == DFO_FILE) {
      entry.size = Number(v.get("size"));
      entry.modification_time = FileTimeFromSeconds(Number(v.get("lastmod")));
    }
    if (v.given("attrib"))
      bits = AttributeBits(v.get("attrib"));
    else if (kindFlag == DFO_ROOT && !ctx.statForm && ctx.roots)
      bits = ctx.roots->root_attribute_bits(fullPath) & (DFO_READ_ONLY | DFO_HIDDEN);
    entry.flags = bits | kindFlag;
    format_modification_text(entry.modification_time, entry.modification_text);
    ctx.entries->push_back(entry);
    return true;
  });
}

}  // namespace

// Returns false only for a null entries or a body without a list element; an empty list, or one
// whose entries were all skipped, is a success.
bool parse_listing_body(std::string_view body, std::vector<device_file_object>* entries, std::u16string_view base,
                        bool statForm, dftp_root_table* roots) {
  if (!entries) return false;
  qi_ptr<xmlElement> list = LoadFirstElement(body, "list");
  if (!list) return false;
  ListingContext ctx{std::u16string(base), statForm, roots, entries};
  if (base == u"/" && !statForm) {
    ReadEntries(list.get(), "root", DFO_ROOT, ctx);
    return true;
  }
  uint64_t total = 0;
  uint64_t free = 0;
  if (!statForm) {
    ChildValues sizes(list.get(), {"totalsize", "usedsize"});
    total = Number(sizes.get("totalsize"));
    if (sizes.given("usedsize")) {
      const uint64_t used = Number(sizes.get("usedsize"));
      free = used < total ? total - used : 0;
    }
  }
  // The vector may already hold entries of the caller; the loop below must change only the new
  // ones.
  const size_t first = entries->size();
  // Two passes put directories ahead of files, whatever their order in the body.
  ReadEntries(list.get(), "directory", DFO_DIRECTORY, ctx);
  ReadEntries(list.get(), "file", DFO_FILE, ctx);
  for (size_t i = first; i < entries->size(); ++i) {
    device_file_object& entry = (*entries)[i];
    // A stat of "/" describes a root as a directory, so the flag is exchanged: 0xC (directory,
    // plain) becomes 0x9 (root, plain).
    if (statForm && base == u"/") entry.flags = (entry.flags & ~DFO_DIRECTORY) | DFO_ROOT;
    if (total != 0 || free != 0) {
      entry.total_size = total;
      entry.free_size = free;
    }
  }
  return true;
}

// The outputs are written only once the element is found. *encrypted is just 0 or 1, unlike the
// three-valued encryption_state of the information record.
bool parse_encryption_body(std::string_view body, uint8_t* encrypted, uint32_t* media) {
  if (!encrypted || !media) return false;
  qi_ptr<xmlElement> element = LoadFirstElement(body, "encryptionmode");
  static constexpr std::string_view kEnd = "</encryptionmode>";
  if (!element) {
    // Extra bytes after the end tag can make the whole body fail to load, so a second try uses
    // only the part through the first end tag.
    const size_t end = body.find(kEnd);
    if (end == std::string_view::npos) return false;
    element = LoadFirstElement(body.substr(0, end + kEnd.size()), "encryptionmode");
    if (!element) return false;
  }
  *encrypted = 0;
  *media = 0;
  uint64_t value = 0;
  // "1" sets the flag; "0", an empty text or a word leaves it at 0.
  if (ExactNumber(Text(element->text()), &value) && value != 0) *encrypted = 1;
  qor::QORString attribute;
  if (element->getAttribute(u"encryptmedia", &attribute) == qorXML::xmlSuccess) {
    std::u16string lowered = lower_device_path(Text(attribute));
    if (lowered == u"yes")
      *media = 2;
    else if (lowered == u"no")
      *media = 1;
  }
  return true;
}

// Returns false without touching *states when the body does not load. Records lacking a root or a
// state are left out and not counted.
bool parse_filesystem_state_body(std::string_view body, device_file_system_states* states) {
  if (!states) return false;
  qi_ptr<xmlElement> root = LoadFirstElement(body, "filesystemstate");
  if (!root) return false;
  states->count = 0;
  ForEachChildElement(root.get(), [&](xmlElement* element) {
    if (!element->nodeName().equals("filesystem")) return true;
    ChildValues v(element, {"root", "state"});
    if (!v.given("root") || !v.given("state")) return true;
    // The index stays below 16 because the visitor ends the walk once the sixteenth record is
    // counted.
    device_file_system_state& record = states->records[states->count];
    uint64_t state = 0;
    // "2" is stored as 2; "3" and "x" both become 0xFFFF.
    record.state = ExactNumber(v.get("state"), &state) && state <= 2 ? static_cast<uint32_t>(state) : 0xFFFF;
    const std::u16string& text = v.get("root");
    // Unlike the names of a listing, an over-long root is cut to 264 characters and the record
    // kept.
    const size_t n = std::min(text.size(), static_cast<size_t>(kDeviceFileNameChars - 1));
    std::memcpy(record.root, text.data(), n * sizeof(WCHAR));
    record.root[n] = 0;
    return ++states->count < 16;
  });
  return true;
}
