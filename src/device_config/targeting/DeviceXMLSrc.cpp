/*
 * Reads a device XML document into three maps and answers lookups from them. Load and LoadText
 * both go through LoadDocument, which parses, checks the root element and runs the three readers
 * over document_. loaded_ turns true only when all three succeed, and FindDevice and
 * GetDeviceLanguages give nothing without it. An entry that was found can then be applied to a
 * TargetDevice, which does the package matching.
 */
#include "device_config/targeting/DeviceXMLSrc.h"

#include <strings.h>

#include <cstring>

#include "device_config/DeviceConfig.h"
#include "device_config/targeting/XmlText.h"
#include "foundation/text/Strtoul32.h"
#include "logging/clogger/CLogger.h"

using qorXML::qi_ptr;
using qorXML::xmlAttribute;
using qorXML::xmlElement;

namespace {

constexpr const char* kComponent = "CDeviceXMLSrc";

// Calls visit(name, value) for each attribute of the element in document
// order.
template <class Visit>
void ForEachAttribute(xmlElement* element, Visit visit) {
  qi_ptr<qorXML::xmlNamedNodeMap> attributes = element->attributes();
  if (!attributes) return;
  for (int i = 0;; ++i) {
    qi_ptr<xmlAttribute> attribute(attributes->item(i).get());
    if (!attribute) break;
    qor::QORString value = attribute->value();
    visit(NodeName(attribute.get()), NarrowXmlText(value));
  }
}

}  // namespace

void DeviceEntry::SetAttribute(const char* name, const char* value) {
  if (!name) return;
  if (value)
    attributes[name] = value;
  else
    attributes.erase(name);
  // The name test ignores case. Removing the attribute empties the range, after which
  // MatchesFlashSize accepts every size.
  if (strcasecmp(name, "_flashSize") == 0) flashSizeRange = value ? value : "";
}

bool DeviceEntry::MatchesFlashSize(uint32_t flashSizeKB) const {
  if (flashSizeKB == 0 || flashSizeRange.empty()) return true;
  // Works in whole megabytes: 65000 KB becomes "63M" and lies inside "[32M,64M)", while 65536 KB
  // becomes "64M" and lies outside.
  std::string size = std::to_string(flashSizeKB / 1024) + "M";
  return matchRangeAttribute("_flashSize", size.c_str(), flashSizeRange.c_str());
}

bool DeviceEntry::ApplyToTarget(TargetDevice* target) {
  for (const auto& [name, value] : attributes) {
    if (strcasecmp(name.c_str(), "JVMLevel") == 0) {
      jvmLevel = parseVersionAttribute(value.c_str());
    } else if (name.empty() || name[0] != '_') {
      // Names with a leading underscore are not defined on the device; of these only
      // "_filterInstr" is passed on, as instructions.
      target->Define(name, value);
    } else if (strcasecmp(name.c_str(), "_filterInstr") == 0) {
      target->SetFilterInstructions(value.c_str());
    }
  }
  return true;
}

bool CDeviceXMLSrc::Load(const char* path) { return LoadDocument(path, false); }

bool CDeviceXMLSrc::LoadText(const std::string& text) { return LoadDocument(text.c_str(), true); }

bool CDeviceXMLSrc::LoadDocument(const char* source, bool isText) {
  qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  if (!document) return false;
  qor::QORString wide(source ? source : "");
  if ((isText ? document->loadXML(wide) : document->load(wide)) != qorXML::xmlSuccess) {
    qi_ptr<qorXML::xmlParseError> error = document->parseError();
    qor::QORString reason = error ? error->reason() : qor::QORString();
    LOG_PRINT(kComponent, 1, "Syntax error in devicexml line %d, column %d.  Reason: %S", error ? error->line() : 0,
              error ? error->linepos() : 0, WideLogText(reason));
    return false;
  }
  qi_ptr<xmlElement> root = document->documentElement();
  if (!root || NodeName(root.get()) != "devicesrc") {
    qor::QORString name = root ? root->nodeName() : qor::QORString(u"null");
    LOG_PRINT(kComponent, 1, "Invalid root tag \"%S\"", WideLogText(name));
    return false;
  }
  // Replaced only after the parse and the root check, so an earlier failure leaves the previous
  // data in use. The readers take their input from document_, so it must be set before they run.
  document_ = document;
  // The first reader that fails stops the rest, whose maps then keep their former contents while
  // loaded_ is false.
  loaded_ = ReadLanguages() && ReadOsEntries() && ReadModuleAliases();
  return loaded_;
}

void CDeviceXMLSrc::Clear() {
  loaded_ = false;
  devices_.clear();
  languages_.clear();
  aliases_.clear();
}

bool CDeviceXMLSrc::ReadLanguages() {
  languages_.clear();
  qi_ptr<xmlElement> root = document_->documentElement();
  if (!root) {
    LOG_PRINT(kComponent, 1, "Missing root tag in device xml file");
    return false;
  }
  qi_ptr<xmlElement> keys = FirstChildElement(root.get(), u"languagekeys");
  if (!keys) {
    LOG_PRINT(kComponent, 1, "Missing languagekeys tag in device xml file");
    return false;
  }
  ForEachChildElement(keys.get(), u"lang", [this](xmlElement* lang) {
    std::string id = NodeText(lang);
    ForEachAttribute(lang, [&](const std::string& name, const std::string& value) {
      // A lang element without this attribute adds nothing, and for a repeated id the last value
      // wins.
      if (strcasecmp(name.c_str(), "keycodfile") == 0) languages_[id] = value;
    });
  });
  return !languages_.empty();
}

bool CDeviceXMLSrc::ReadOsEntries() {
  devices_.clear();
  qi_ptr<xmlElement> root = document_->documentElement();
  if (!root) {
    LOG_PRINT(kComponent, 1, "Missing root tag in device xml file");
    return false;
  }
  qi_ptr<xmlElement> osFiles = FirstChildElement(root.get(), u"osfiles");
  if (!osFiles) {
    LOG_PRINT(kComponent, 1, "Missing osfiles tag in device xml file");
    return false;
  }
  ForEachChildElement(osFiles.get(), u"os", [this](xmlElement* os) {
    DeviceEntry entry;
    entry.hardwareId = Strtoul32(NodeText(os).c_str(), nullptr, 16);
    ForEachAttribute(os, [&entry](const std::string& name, const std::string& value) {
      entry.SetAttribute(name.c_str(), value.c_str());
    });
    // A multimap, because several entries may share one hardware id and differ only in their flash
    // size range.
    devices_.emplace(entry.hardwareId, std::move(entry));
  });
  return !devices_.empty();
}

// Aliases are optional: a missing list is logged, and the load still succeeds.
bool CDeviceXMLSrc::ReadModuleAliases() {
  aliases_.clear();
  int providers = 0, targets = 0;
  qi_ptr<xmlElement> root = document_->documentElement();
  qi_ptr<xmlElement> list;
  if (!root) {
    LOG_PRINT(kComponent, 1, "No root tag in device xml file");
  } else {
    list = FirstChildElement(root.get(), u"modulealiases");
    if (!list) LOG_PRINT(kComponent, 1, "No \"modulealiases\" tag in device xml file");
  }
  ForEachChildElement(list.get(), u"alias", [&](xmlElement* alias) {
    if (!alias->getAttributeNode(qor::QORString(u"module"))) {
      LOG_PRINT(kComponent, 1, "Missing \"module\" attribute for \"alias\" tag");
      return;
    }
    std::string provider = AttributeText(alias, u"module");
    if (provider.empty()) return;
    ++providers;
    ForEachChildElement(alias, u"aliases", [&](xmlElement* aliased) {
      if (!aliased->getAttributeNode(qor::QORString(u"module"))) {
        LOG_PRINT(kComponent, 1, "Missing \"module\" for alias \"%s\"", provider.c_str());
        return;
      }
      std::string name = AttributeText(aliased, u"module");
      if (name.empty()) return;
      // A name has one provider, the last one read, yet the count below also rises for a repeated
      // name.
      aliases_[name] = provider;
      ++targets;
    });
  });
  LOG_PRINT(kComponent, 20, "Module aliases: %d providers for %d targets", providers, targets);
  return true;
}

DeviceEntry* CDeviceXMLSrc::FindDevice(uint32_t hardwareId, uint32_t flashSizeKB) {
  if (!loaded_) return nullptr;
  // Entries with equal ids keep their insertion order, which is document order. An entry without a
  // range fits every size and so hides those after it.
  auto [first, last] = devices_.equal_range(hardwareId);
  for (auto it = first; it != last; ++it)
    if (it->second.MatchesFlashSize(flashSizeKB)) return &it->second;
  return nullptr;
}

bool CDeviceXMLSrc::GetDeviceLanguages(const DeviceConfig& config, std::vector<uint32_t>* languageIds) const {
  if (!loaded_) return false;
  for (const auto& [id, keyModule] : languages_) {
    for (const auto& module : config.GetModules()) {
      if (module && strcasecmp(module->GetName(), keyModule.c_str()) == 0) {
        // The id is read as hexadecimal, so "0409" gives 1033. The break keeps a language from
        // being appended twice when several modules match.
        languageIds->push_back(Strtoul32(id.c_str(), nullptr, 16));
        break;
      }
    }
  }
  return true;
}

// "1.2" gives 1 << 16 | 2, which is 65538. The minor part is masked to 16 bits so that it cannot
// spill into the major part. "0.0" gives 1, because 0 is kept for null, "none" and "false".
int32_t parseVersionAttribute(const char* text) {
  if (!text || strcasecmp(text, "none") == 0 || strcasecmp(text, "false") == 0) return 0;
  uint32_t major = static_cast<uint32_t>(Strtol32(text, nullptr, 10));
  uint32_t minor = 0;
  if (const char* dot = std::strchr(text, '.')) minor = static_cast<uint32_t>(Strtol32(dot + 1, nullptr, 10)) & 0xFFFF;
  if ((major & 0xFFFF) == 0 && minor == 0) return 1;
  return static_cast<int32_t>(major << 16 | minor);
}

bool isAbsolutePath(const char* text) {
  if (!text) return false;
  // The test for an empty string comes before text[1], which would otherwise lie past the
  // terminator.
  return text[0] == '/' || text[0] == '\\' || (text[0] != '\0' && text[1] == ':');
}

int32_t parseNumber(const char* text) {
  if (!text) return 0;
  // Hexadecimal goes through the unsigned reader, so "0xFFFFFFFF" keeps its bits and comes out as
  // -1. Only a lower-case "0x" is recognised.
  if (std::strncmp(text, "0x", 2) == 0) return static_cast<int32_t>(Strtoul32(text + 2, nullptr, 16));
  return Strtol32(text, nullptr, 10);
}
