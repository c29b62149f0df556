#pragma once
// The device that packages are chosen for: named definitions (vendor id,
// flash size, versions and whatever a device entry names), the attribute
// names on which matching is strict, and the package item that stands for
// the device. Decides whether the match attributes of a package, module or
// catalogue element fit it, and writes its definitions back as XML
// attributes.

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "programmers/modules/ModuleVersion.h"
#include "xml/qorXML.h"

class PackageItem;

// The match attributes of one XML element, by name (byte order; found
// with a view of a name too).
using AttributeMap = std::map<std::string, std::string, std::less<>>;

struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

class TargetDevice;

// What the "_match" callbacks see: the device (null for none), the set
// under test, and the names that simplification leaves open.
struct MatchContext {
  const TargetDevice* target = nullptr;
  const AttributeMap* attributes = nullptr;
  std::set<std::string, NoCaseLess> keep;
};

// A range of versions in bracket form, "[4.2,5.0)".
class VersionRange {
 public:
  static constexpr int kNoBound = 0;
  static constexpr int kExclusive = 2;
  static constexpr int kInclusive = 3;

  // False when the opening or the closing bracket is missing.
  bool Parse(std::string_view text);
  bool Contains(const ModuleVersion& version) const;

  int lowKind = kNoBound;
  int highKind = kNoBound;
  ModuleVersion low;
  ModuleVersion high;
};

class TargetDevice {
 public:
  TargetDevice(PackageItem* item, bool ownsItem);
  ~TargetDevice();
  TargetDevice(const TargetDevice&) = delete;
  TargetDevice& operator=(const TargetDevice&) = delete;

  // A value defines or replaces; a null value removes; a null name does
  // nothing.
  void Define(const char* name, const char* value);
  void Define(const std::string& name, const std::string& value) { Define(name.c_str(), value.c_str()); }
  // Null when the name is null, empty or not defined.
  const char* GetDefinition(const char* name) const;
  const AttributeMap& GetDefinitions() const { return definitions_; }

  // An owned item is let go first: its package-side module, then the item.
  void SetPackageItem(PackageItem* item);
  PackageItem* GetPackageItem() const { return item_; }

  bool HasStrictAttributes() const { return !strict_.empty(); }
  const std::set<std::string>& GetStrictAttributes() const { return strict_; }
  // Adds the arguments of "strict:<name>" instructions (";"-separated) to
  // the strict set; names beginning with "_" are never strict.
  void SetFilterInstructions(const char* text);

  bool MatchAttribute(const char* name, const char* value) const;
  bool MatchAttribute(const std::string& name, const std::string& value) const {
    return MatchAttribute(std::string_view(name), std::string_view(value));
  }
  bool MatchAttribute(std::string_view name, std::string_view value) const;
  // On failure the message says why, replacing what it held.
  bool Match(const AttributeMap& attributes, std::string* message, bool checkRequired) const;
  void WriteAttributes(qorXML::xmlElement* element) const;

 private:
  AttributeMap definitions_;
  PackageItem* item_;
  bool ownsItem_;
  std::set<std::string> strict_;
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b);
bool isMatchableAttribute(std::string_view name);
bool matchRangeAttribute(std::string_view name, const char* deviceValue, std::string_view rangeText);
// Splits a "_match" symbol into an attribute name and value: "name:value",
// or a bare name whose value the set under test gives.
void lookupSymbol(const MatchContext& context, const std::string& symbol, std::string* name, std::string* value);
// The same as views into the symbol or the set's value.
void lookupSymbol(const MatchContext& context, std::string_view symbol, std::string_view* name,
                  std::string_view* value);
