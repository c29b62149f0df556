/*
 * Holds a device's definitions and decides whether attribute sets fit them. Match checks the
 * strict names first and then either evaluates the "_match" expression, whose symbols come back
 * through MatchSymbol, or tests the attributes one by one; both ways end in MatchAttribute. That
 * compares lists of values itself and leaves ranges to matchRangeAttribute, which picks numeric or
 * version comparison by attribute name. Define and SetFilterInstructions supply the state that
 * these tests read, so they must run before matching.
 */
#include "device_config/targeting/TargetDevice.h"

#include <strings.h>

#include <cctype>
#include <memory>

#include "device_config/PackageFileModules.h"
#include "device_config/PackageItem.h"
#include "device_config/targeting/BooleanExpressionEvaluator.h"
#include "device_config/targeting/FlashRange.h"
#include "foundation/text/Strtoul32.h"
#include "foundation/text/TextHelpers.h"
#include "logging/clogger/CLogger.h"
#include "programmers/modules/DeviceModule.h"

namespace {

constexpr const char* kComponent = "TargetDevice";

// Ranges of these names are compared as module versions instead of numbers.
bool IsVersionAttribute(std::string_view name) {
  return EqualsIgnoringCase(name, "_platformVersion") || EqualsIgnoringCase(name, "_appsVersion") ||
         EqualsIgnoringCase(name, "_driftwhaleVersion");
}

bool MatchSymbol(const std::string& symbol, bool* value, void* context) {
  const auto* match = static_cast<const MatchContext*>(context);
  std::string_view name, attributeValue;
  lookupSymbol(*match, std::string_view(symbol), &name, &attributeValue);
  // Stricter than MatchAttribute, which lets an empty name or value pass: here such a symbol is
  // reported as undecidable and *value is left untouched.
  if (name.empty() || attributeValue.empty() || !match->target) return false;
  *value = match->target->MatchAttribute(name, attributeValue);
  return true;
}

}  // namespace

bool NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  // Names that differ only in case compare as equivalent, so a container ordered by this holds one
  // entry for both.
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// "[1.2,2.0)" takes 1.2 as an inclusive lower bound and 2.0 as an exclusive upper one; without a
// comma there is only a lower bound. The closing bracket is searched for after the opening one, so
// no check of their order is needed.
bool VersionRange::Parse(std::string_view text) {
  *this = VersionRange();
  size_t open = text.find_first_of("[(");
  if (open == std::string_view::npos) return false;
  int openKind = text[open] == '[' ? kInclusive : kExclusive;
  std::string_view rest = text.substr(open + 1);
  size_t close = rest.find_last_of("])");
  if (close == std::string_view::npos) return false;
  int closeKind = rest[close] == ']' ? kInclusive : kExclusive;
  std::string_view inner = rest.substr(0, close);
  size_t comma = inner.find(',');
  // Copied into strings because ModuleVersion is given a C string and a view has no terminator of
  // its own.
  std::string lowText(inner.substr(0, comma));
  std::string highText(comma == std::string_view::npos ? std::string_view() : inner.substr(comma + 1));
  if (!lowText.empty()) {
    lowKind = openKind;
    low = ModuleVersion(lowText.c_str());
  }
  if (!highText.empty()) {
    highKind = closeKind;
    high = ModuleVersion(highText.c_str());
  }
  return true;
}

bool VersionRange::Contains(const ModuleVersion& version) const {
  if (lowKind != kNoBound) {
    int order = version.Compare(low);
    // Passes only for newer, or for equal at an inclusive bound; whatever else Compare may return
    // fails. The upper bound mirrors this.
    if (order != ModuleVersion::kNewer && !(lowKind == kInclusive && order == ModuleVersion::kEqual)) return false;
  }
  if (highKind != kNoBound) {
    int order = version.Compare(high);
    if (order != ModuleVersion::kOlder && !(highKind == kInclusive && order == ModuleVersion::kEqual)) return false;
  }
  return true;
}

TargetDevice::TargetDevice(PackageItem* item, bool ownsItem) : item_(item), ownsItem_(ownsItem) {}

TargetDevice::~TargetDevice() {
  // Releases the package item if this object owns it.
  SetPackageItem(nullptr);
  definitions_.clear();
  strict_.clear();
}

void TargetDevice::Define(const char* name, const char* value) {
  if (!name) return;
  if (value) {
    LOG_PRINT(kComponent, 20, "Defining \"%s\" as \"%s\"", name, value);
    // Defining a name again replaces its value. Pointers obtained earlier from GetDefinition for
    // that name must not be used afterwards.
    definitions_[name] = value;
  } else {
    LOG_PRINT(kComponent, 20, "Removing definition for \"%s\"", name);
    definitions_.erase(name);
  }
}

const char* TargetDevice::GetDefinition(const char* name) const {
  if (!name || !*name) return nullptr;
  auto it = definitions_.find(name);
  return it == definitions_.end() ? nullptr : it->second.c_str();
}

void TargetDevice::SetPackageItem(PackageItem* item) {
  // Setting the same item again must do nothing, or an owned item would be deleted and then kept.
  if (item == item_) return;
  if (ownsItem_ && item_) {
    // Module 0 is let go while the item that holds it still exists.
    if (auto* modules = dynamic_cast<PackageFileModules*>(item_)) modules->GetModule(0).reset();
    delete item_;
  }
  // The ownership flag stays as constructed, so a replacement is owned exactly when the first item
  // was.
  item_ = item;
}

// From "strict:langid;strict:_x" only langid is added, as names with a leading underscore are
// passed over. Calls add to the strict set and do not clear it.
void TargetDevice::SetFilterInstructions(const char* text) {
  if (!text || !*text) return;
  std::set<std::string> instructions;
  SplitToStringSet(";", text, &instructions);
  for (const std::string& instruction : instructions) {
    size_t colon = instruction.find(':');
    if (colon == std::string::npos) {
      LOG_PRINT(kComponent, 20, "Invalid instruction: %s", instruction.c_str());
      continue;
    }
    // Skipping an empty argument also makes sure that argument[0] below is a real character.
    if (colon + 1 == instruction.size()) continue;
    std::string argument = instruction.substr(colon + 1);
    if (EqualsIgnoringCase(std::string_view(instruction).substr(0, colon), "strict") && argument[0] != '_') {
      strict_.insert(argument);
      LOG_PRINT(kComponent, 20, "Imposing strict matching on %s", argument.c_str());
    }
  }
}

bool TargetDevice::MatchAttribute(const char* name, const char* value) const {
  if (!name || !value) return true;
  return MatchAttribute(std::string_view(name), std::string_view(value));
}

bool TargetDevice::MatchAttribute(std::string_view name, std::string_view value) const {
  if (name.empty() || value.empty() || !isMatchableAttribute(name)) return true;
  bool negate = value[0] == '~';
  if (negate) value.remove_prefix(1);
  auto found = definitions_.find(name);
  // A name the device does not define fits only a negated value.
  if (found == definitions_.end()) return negate;
  const std::string& definition = found->second;
  // Stands before the negation is applied, so a device of any vendor fits "~12" as well as "12".
  if (EqualsIgnoringCase(name, "_vendorID") && Strtol32(definition.c_str(), nullptr, 10) == -1) return true;
  bool fits = false;
  if (!value.empty() && (value[0] == '[' || value[0] == '(')) {
    fits = matchRangeAttribute(name, definition.c_str(), value);
  } else {
    for (size_t start = 0;;) {
      size_t bar = value.find('|', start);
      // Compares each part of a list such as "A|B" with the definition. For the last part bar is
      // npos, and substr cuts the oversized length at the end of the value.
      if (EqualsIgnoringCase(value.substr(start, bar - start), definition)) {
        fits = true;
        break;
      }
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
  }
  return negate ? !fits : fits;
}

bool TargetDevice::Match(const AttributeMap& attributes, std::string* message, bool checkRequired) const {
  if (checkRequired) {
    for (const std::string& name : strict_) {
      // Only the presence of the attribute is tested here, not its value.
      if (attributes.count(name) == 0) {
        *message = "missing required attribute \"" + name + "\"";
        return false;
      }
    }
  }
  auto match = attributes.find("_match");
  // The expression alone decides once it is there; the attributes beside it only give values to
  // its bare names.
  if (match != attributes.end()) {
    MatchContext context;
    context.target = this;
    context.attributes = &attributes;
    bool value = false;
    std::string evaluatorMessage;
    int code = BooleanExpressionEvaluator::Evaluate(match->second.c_str(), MatchSymbol, &context, &value,
                                                    &evaluatorMessage);
    if (code == BooleanExpressionEvaluator::kOk && value) return true;
    *message = "match failed for attribute \"_match\" with value \"" + match->second + "\"";
    if (!evaluatorMessage.empty()) *message += ". " + evaluatorMessage;
    return false;
  }
  for (const auto& [name, value] : attributes) {
    if (!MatchAttribute(name, value)) {
      *message = "match failed for attribute \"" + name + "\" with value \"" + value + "\"";
      return false;
    }
  }
  return true;
}

void TargetDevice::WriteAttributes(qorXML::xmlElement* element) const {
  if (!element) return;
  for (const auto& [name, value] : definitions_) {
    // Internal names with an underscore are not written. The strict names go out below as
    // "strict:a;strict:b", the form SetFilterInstructions reads.
    if (name.empty() || name[0] == '_') continue;
    element->setAttribute(qor::QORString(name.c_str()), qor::QORString(value.c_str()));
  }
  if (strict_.empty()) return;
  std::string instructions;
  for (const std::string& name : strict_) {
    if (!instructions.empty()) instructions.push_back(';');
    instructions += "strict:" + name;
  }
  element->setAttribute(qor::QORString("_filterInstr"), qor::QORString(instructions.c_str()));
}

// These names describe the element and never rule a device out: MatchAttribute returns true for
// them whatever the value.
bool isMatchableAttribute(std::string_view name) {
  for (const char* never : {"JVMLevel", "Java", "langid", "syslangid", "id"})
    if (EqualsIgnoringCase(name, never)) return false;
  return true;
}

bool matchRangeAttribute(std::string_view name, const char* deviceValue, std::string_view rangeText) {
  // Vendor ids share the numeric range reader with flash sizes. deviceValue must not be null,
  // because it is turned into a string view.
  if (EqualsIgnoringCase(name, "_flashSize") || EqualsIgnoringCase(name, "_vendorID")) {
    FlashRange range;
    if (!range.Parse(rangeText)) {
      LOG_PRINT(kComponent, 20, "Malformed numeric range attribute \"%s\"", std::string(rangeText).c_str());
      return false;
    }
    int64_t tested = 0;
    // A device value that does not read as a number lies in no range.
    return ParseFlashSize(deviceValue, &tested) && range.Contains(tested);
  }
  if (IsVersionAttribute(name)) {
    VersionRange range;
    if (!range.Parse(rangeText)) {
      LOG_PRINT(kComponent, 20, "Malformed version range attribute \"%s\"", std::string(rangeText).c_str());
      return false;
    }
    return range.Contains(ModuleVersion(deviceValue));
  }
  // Other names have no defined order, so no range fits them.
  return false;
}

void lookupSymbol(const MatchContext& context, std::string_view symbol, std::string_view* name,
                  std::string_view* value) {
  *value = {};
  size_t colon = symbol.find(':');
  // "name:value" carries its own value; a bare name takes it from the attributes, or stays empty
  // if it is not there. The views point into the symbol or the attribute map and must not outlive
  // them.
  if (colon != std::string_view::npos) {
    *name = symbol.substr(0, colon);
    *value = symbol.substr(colon + 1);
    return;
  }
  *name = symbol;
  if (!context.attributes) return;
  auto it = context.attributes->find(symbol);
  if (it != context.attributes->end()) *value = it->second;
}

void lookupSymbol(const MatchContext& context, const std::string& symbol, std::string* name, std::string* value) {
  std::string_view nameView, valueView;
  lookupSymbol(context, std::string_view(symbol), &nameView, &valueView);
  // Copies the views, so these results stay valid after the symbol and the attributes are gone.
  name->assign(nameView);
  value->assign(valueView);
}
