// The device configuration file: what DeviceConfig saves of a device and
// reads back by the device PIN.

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "cfp/model/metrics/Bootrom.h"
#include "device_config/DeviceConfig.h"
#include "device_config/modules/GhostModule.h"
#include "device_config/targeting/XmlText.h"
#include "foundation/files/PathHelpers.h"
#include "foundation/system/VersionValues.h"
#include "foundation/text/HexText.h"
#include "foundation/text/Strtoul32.h"
#include "foundation/text/TextHelpers.h"
#include "foundation/threads/ComInitializer.h"
#include "logging/clogger/CLogger.h"
#include "platform/com/Apartment.h"
#include "platform/filesystem/AtomicFile.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"
#include "xml/IndentedXmlWriter.h"
#include "xml/qorXML.h"

namespace {

using qorXML::qi_ptr;
using qorXML::xmlElement;
using qorXML::xmlNode;

constexpr const char* kLogTag = "DeviceConfig";
// LoadFromXML refuses a document with any other root name, so changing this makes files already
// saved unreadable.
constexpr const char* kRoot = "QORDeviceConfig";

// A name the caller gives must stay a file of the folder.
bool IsPlainFileName(const char* name) {
  // Null and empty names fail before strpbrk is reached. Only the exact names "." and ".." are
  // refused, so "a..b" passes.
  return name && *name && !std::strpbrk(name, "/\\") && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

qor::QORString Text(const char* text) { return qor::QORString(text ? text : ""); }

// A null element counts as a failure. Callers can therefore pass the result of AppendElement
// straight in, and one test covers both steps.
bool SetAttribute(xmlElement* element, const char* name, const char* value) {
  return element && element->setAttribute(Text(name), Text(value)) == qorXML::xmlSuccess;
}

// A null parent gives a null element, so a failed append carries down to the next check instead of
// crashing.
qi_ptr<xmlElement> AppendElement(xmlNode* parent, const char* name) {
  return parent ? parent->appendChildElement(Text(name)) : qi_ptr<xmlElement>();
}

std::string Decimal(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", value);
  return text;
}

// The number of leading parts of the mask that are 0xFFFF.
int SignificantPartsOfMask(const std::string& mask) {
  uint16_t parts[ModuleVersion::kMaxParts] = {};
  const int count = ParseVersionString(mask.c_str(), parts, nullptr, ModuleVersion::kMaxParts, 16);
  // Counting stops at the first part that differs: 0xFFFF, 0xFFFF, 0, 0 gives 2, while 0xFFFF, 0,
  // 0xFFFF gives 1.
  int significant = 0;
  while (significant < count && parts[significant] == 0xFFFF) ++significant;
  return significant;
}

}  // namespace

// 0x1FFFFFFF becomes "536870911.xml" and 0x20000000 becomes "0x20000000.xml". Saving and
// LoadForPIN both build the name here, so a change of format leaves files already saved out of
// LoadForPIN's reach.
std::string DeviceConfig::MakeFileName(uint32_t value, const char* suffix) {
  char text[16];
  if (value > 0x1FFFFFFF)
    std::snprintf(text, sizeof text, "0x%08X", value);
  else
    std::snprintf(text, sizeof text, "%u", value);
  std::string name = text;
  if (suffix) name += suffix;
  return name + ".xml";
}

bool DeviceConfig::SaveToXML(const char* folder, const char* suffix, const char* fileName, bool) const {
  std::string name;
  // A given name is used as it stands: the suffix is ignored, nothing is appended and no PIN is
  // needed.
  if (fileName) {
    name = fileName;
  } else {
    uint32_t pin = 0;
    if (!GetParameter(kPIN, &pin)) return false;
    name = MakeFileName(pin, suffix);
  }
  // Checked after the name is put together, so the suffix is covered too: PIN 5 with the suffix
  // "/x" gives "5/x.xml", which is refused.
  if (!IsPlainFileName(name.c_str())) {
    LOG_PRINT(kLogTag, 10, "Device configuration file name \"%s\" is not a plain file name", name.c_str());
    return false;
  }

  // Declared before the document and its elements, so it is destroyed only after they have been
  // released.
  ComInitializer com(win::COINIT_APARTMENTTHREADED, false, false);
  qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  if (!document) return false;
  qi_ptr<xmlElement> root = AppendElement(document.get(), kRoot);
  if (!SetAttribute(root.get(), "version", "1.0")) return false;

  qi_ptr<xmlElement> parameters = AppendElement(root.get(), "parameters");
  if (!parameters) return false;
  for (int id = 0; id < kParameterCount; ++id) {
    // Unset parameters are left out rather than written as 0, so that they are still unset after a
    // load.
    if (!parameterSet_[id] || !GetParameterName(id)) continue;
    qi_ptr<xmlElement> parameter = AppendElement(parameters.get(), GetParameterName(id));
    if (!SetAttribute(parameter.get(), "value", Decimal(parameterValue_[id]).c_str())) return false;
  }

  if (osModule_) {
    // Updated before GetName is read for the "name" attribute below.
    osModule_->UpdateName();
    qi_ptr<xmlElement> os = AppendElement(root.get(), "os");
    const ModuleVersion& version = osModule_->GetVersion();
    // The mask is stored beside the version because LoadFromXML counts its leading 0xFFFF parts to
    // learn how many parts of the version are significant.
    if (!SetAttribute(os.get(), "name", osModule_->GetName()) ||
        !SetAttribute(os.get(), "version", version.Text().c_str()) ||
        !SetAttribute(os.get(), "versionMask", version.Format(-1, ModuleVersion::kMask).c_str()))
      return false;
  }

  // Written for every device, since LoadFromXML returns true only when it finds this element.
  qi_ptr<xmlElement> status = AppendElement(root.get(), "status");
  if (!SetAttribute(status.get(), "services", servicesPresent_ ? "1" : "0")) return false;

  // Must precede the loop below, which writes this module's name.
  if (DeviceModule* vandrel = GetVandrelModule()) vandrel->UpdateName();

  qi_ptr<xmlElement> modules = AppendElement(root.get(), "modules");
  if (!modules) return false;
  for (const ModulePtr& module : modules_) {
    // OS entries of the list are not written; osModule_ has the "os" element to itself.
    if (module->IsOS()) continue;
    qi_ptr<xmlElement> entry = AppendElement(modules.get(), "module");
    if (!SetAttribute(entry.get(), "name", module->GetName()) ||
        !SetAttribute(entry.get(), "version", module->GetVersion().Text().c_str()))
      return false;
  }

  std::string text;
  // The whole text is built in memory before the target is opened, so a document that cannot be
  // written out fails without touching the folder.
  if (!qorXML::writeIndentedXml(document.get(), &text)) {
    LOG_PRINT(kLogTag, 10, "Device configuration \"%s\" holds a text that XML cannot carry", name.c_str());
    return false;
  }
  platform::AtomicFileWriter file(PathJoin(folder, name.c_str()), platform::AtomicFileWriter::Target::AlwaysReplace);
  if (!file.file()) return false;
  // Returning on a short write skips Commit, so a partial text never takes the place of an earlier
  // file.
  if (std::fwrite(text.data(), 1, text.size(), file.file()) != text.size()) return false;
  return file.Commit();
}

// Builds the name without a suffix, so a file saved with one is not found here; load it through
// LoadFromXML with its full name.
bool DeviceConfig::LoadForPIN(const char* folder, uint32_t pin) {
  return LoadFromXML(folder, MakeFileName(pin, nullptr).c_str());
}

bool DeviceConfig::LoadFromXML(const char* folder, const char* fileName) {
  // Comes first so that nothing of an earlier device mixes with the new one. A document that
  // cannot be read or has the wrong root therefore leaves the defaults, with no OS module.
  Reset();
  const std::string path = PathJoin(folder, fileName);
  ComInitializer com(win::COINIT_APARTMENTTHREADED, false, false);
  qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  if (!document) return false;
  if (document->load(qor::QORString(path.c_str())) != qorXML::xmlSuccess) {
    // The error object may be null, hence the fallbacks to 0 and an empty reason in the log line.
    qi_ptr<qorXML::xmlParseError> error = document->parseError();
    qor::QORString reason = error ? error->reason() : qor::QORString();
    LOG_PRINT(kLogTag, 20, "Cannot read device configuration \"%s\": line %d, column %d: %S", path.c_str(),
              error ? error->line() : 0, error ? error->linepos() : 0, WideLogText(reason));
    return false;
  }
  qi_ptr<xmlElement> root = document->documentElement();
  if (!root || NodeName(root.get()) != kRoot) return false;

  if (qi_ptr<xmlElement> parameters = FirstChildElement(root.get(), u"parameters")) {
    for (qi_ptr<xmlNode> node = parameters->firstChild(); node; node = node->nextSibling()) {
      qi_ptr<xmlElement> parameter(node.get());
      // The conversion gives null for a node that is not an element, such as a comment, and the
      // loop passes over it.
      if (!parameter) continue;
      const std::string name = NodeName(parameter.get());
      const std::string value = AttributeText(parameter.get(), u"value");
      // The id lookup ignores case. An unknown name gives -1 and, unless it is the bootrom entry
      // below, is skipped without failing the load. When a parameter appears twice, the later
      // value wins.
      const int id = GetParameterId(name.c_str());
      if (id >= 0) {
        SetParameter(id, ParseNumber(value.c_str()));
      } else if (strcasecmp(name.c_str(), "BootRomMetrics") == 0) {
        // Whole pairs only; metrics the bootrom refuses still make a record.
        std::vector<uint8_t> bytes(value.size() / 2);
        if (HexToBytes(bytes.data(), bytes.size(), value)) {
          auto bootrom = std::make_unique<QOR_CFP::Bootrom>();
          bootrom->SetMetrics(bytes.data(), static_cast<uint32_t>(bytes.size()));
          SetBootrom(std::move(bootrom));
        }
      }
    }
  }

  qi_ptr<xmlElement> os = FirstChildElement(root.get(), u"os");
  const std::string mask = AttributeText(os.get(), u"versionMask");
  // The mask decides when there is one. Without it, the device family does, so the parameters must
  // already be loaded: hardware id 0x0500 is family 1 and gives 4 parts, while 0x0507, or no
  // hardware id at all, gives 2.
  const int significant = !mask.empty() ? SignificantPartsOfMask(mask) : GetDeviceFamily() == 1 ? 4 : 2;
  uint32_t hardwareId = 0;
  GetParameter(kHardwareID, &hardwareId);
  // This runs whether or not the file has an "os" element, so GetOSModule is not null once the
  // root has been accepted.
  SetOSModule(std::make_shared<GhostModule>(AttributeText(os.get(), u"name").c_str(),
                                            AttributeText(os.get(), u"version").c_str(), significant, 0, hardwareId,
                                            0, nullptr));

  bool result = false;
  if (qi_ptr<xmlElement> status = FirstChildElement(root.get(), u"status")) {
    // Only the lowest bit counts: "1" and "3" mean present, "0" and "2" mean absent. Without a
    // "status" element the flag keeps the true that Reset gave it.
    servicesPresent_ = (ParseNumber(AttributeText(status.get(), u"services").c_str()) & 1) != 0;
    result = true;
  }

  if (qi_ptr<xmlElement> modules = FirstChildElement(root.get(), u"modules")) {
    // The first of several entries with one name is kept, because AddModule refuses the later
    // ones.
    ForEachChildElement(modules.get(), u"module", [this](xmlElement* module) {
      // A duplicate name is refused, and the module goes with its pointer.
      AddModule(std::make_shared<GhostModule>(AttributeText(module, u"name").c_str(),
                                              AttributeText(module, u"version").c_str(), -1, 0, 0, 0, nullptr));
    });
  }

  if (qi_ptr<xmlElement> groups = FirstChildElement(root.get(), u"groups")) {
    ForEachChildElement(groups.get(), u"group", [this](xmlElement* element) {
      const std::string name = AttributeText(element, u"name");
      const uint32_t flags = Strtoul32(AttributeText(element, u"flags").c_str(), nullptr, 10);
      MorrowkitModuleGroup* made = nullptr;
      // This leaves only the lambda: a group that cannot be made is skipped, and the load's result
      // does not change.
      if (loaderNewModuleGroup(name.c_str(), flags, &made) != 0 || !made) return;
      // Takes ownership at once, so that from here on the group is released through Destroy on
      // every way out, a refused duplicate included.
      GroupPtr group = ShareGroup(made);
      // The texts are stored under index 0, the same one Dump passes to GetVersion.
      group->AddNameIn(0, name.c_str());
      group->AddDescription(0, AttributeText(element, u"description").c_str());
      group->AddVersion(0, AttributeText(element, u"version").c_str());
      group->AddVendor(0, AttributeText(element, u"friendlyName").c_str());
      group->AddCopyright(0, AttributeText(element, u"copyright").c_str());
      std::set<std::string> names;
      SplitToStringSet(";", NodeText(FirstChildElement(element, u"dependencies").get()).c_str(), &names);
      // Names come out of the set sorted and without repeats: "b;a;b" adds a, then b.
      for (const std::string& dependency : names) group->AddDependency(dependency.c_str());
      SplitToStringSet(";", NodeText(FirstChildElement(element, u"modules").get()).c_str(), &names);
      for (const std::string& module : names) group->AddModule(module.c_str());
      // A duplicate name is refused, and the group goes with its pointer.
      AddModuleGroup(std::move(group));
    });
  }
  // Depends on the "status" element alone; refused modules or groups do not turn it false.
  return result;
}
