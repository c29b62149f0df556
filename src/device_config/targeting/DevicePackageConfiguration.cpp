/*
 * Picks the configuration for one device out of an XML document, and writes the built-in default
 * document. The entry point parses the text, checks the root element's name and version, and hands
 * the root to a reader. The reader collects the sources, chooses a device block by hardware and
 * flash size, and then appends the packages of the generic block. System packages thus come from
 * the device block and application packages from the generic one. The device pass has to run
 * first, because the generic pass adds to whatever configuration it left.
 */
#include "device_config/targeting/DevicePackageConfiguration.h"

#include <strings.h>

#include <memory>

#include "device_config/targeting/FlashRange.h"
#include "device_config/targeting/XmlText.h"
#include "foundation/digest/Sha1Digest.h"
#include "foundation/system/VersionValues.h"
#include "foundation/text/Strtoul32.h"
#include "foundation/text/TextHelpers.h"
#include "logging/clogger/CLogger.h"

using qorXML::qi_ptr;
using qorXML::xmlElement;

namespace {

constexpr const char* kComponent = "getDevicePackageConfiguration";

// The index runs from 0, the top part, to 3: index 1 shifts by 32, so 0x000A000100020003 gives 1.
uint16_t VersionPart(uint64_t version, int index) { return static_cast<uint16_t>(version >> (48 - 16 * index)); }

// Hardware ids are written in hexadecimal, so "10" means 16.
uint32_t ReadHardwareText(const std::string& text) { return Strtoul32(text.c_str(), nullptr, 16); }

// Case is ignored, "disallowed" is another spelling of "excluded", and an unknown or empty text
// gives the default code.
uint32_t AttributeCode(const std::string& text) {
  struct Row {
    const char* text;
    uint32_t code;
  };
  static constexpr Row kRows[] = {{"optional", kPackageOptional}, {"recommended", kPackageRecommended},
                                  {"required", kPackageRequired}, {"hidden", kPackageHidden},
                                  {"excluded", kPackageExcluded}, {"disallowed", kPackageExcluded}};
  for (const Row& row : kRows)
    if (strcasecmp(text.c_str(), row.text) == 0) return row.code;
  return kPackageDefault;
}

// The descriptor of one source, or empty when it lacks a type or a path.
std::string SourceDescriptor(xmlElement* source) {
  std::string type = AttributeText(source, u"type");
  std::string path = AttributeText(source, u"path");
  if (type.empty() || path.empty()) return {};
  // Subpaths are joined in document order with semicolons and empty ones skipped: a, an empty one
  // and b give a;b. Double quotes are dropped because they delimit the fields of the descriptor.
  std::string subpath;
  ForEachChildElement(source, u"subpath", [&subpath](xmlElement* element) {
    std::string text = NodeText(element);
    if (text.empty()) return;
    if (!subpath.empty()) subpath.push_back(';');
    for (char c : text)
      if (c != '"') subpath.push_back(c);
  });
  // sourceKey hashes this exact text, so changing a space, a label or the field order changes the
  // keys that containsSource looks up.
  return "TYPE:\"" + type + "\" PATH:\"" + path + "\" SUBPATH:\"" + subpath + "\" LOAD:\"" +
         AttributeText(source, u"load") + "\"";
}

}  // namespace

bool MatchVersionPattern(const char* pattern, uint64_t version) {
  uint64_t wanted = ParseVersion(pattern);
  if (wanted == 0) return true;
  // A version below the pattern cannot match, whatever the number of parts.
  if (version < wanted) return false;
  std::vector<uint32_t> parts;
  size_t count = SplitToNumberList(".", pattern, 10, &parts);
  if (count == 4) return version == wanted;
  if (VersionPart(version, 0) != VersionPart(wanted, 0)) return false;
  if (count == 1) return true;
  if (VersionPart(version, 1) != VersionPart(wanted, 1)) return false;
  return count == 2 || VersionPart(version, 2) == VersionPart(wanted, 2);
}

uint32_t sourceKey(const std::string& descriptor) {
  uint8_t digest[kSha1DigestSize] = {};
  Sha1WithPrefix(descriptor.data(), descriptor.size(), digest, sizeof digest);
  uint32_t key = 0;
  // The 20 digest bytes are folded three at a time with XOR, so the key stays within 24 bits. The
  // seventh piece has only bytes 18 and 19, which is why the third byte is tested: 0xAB and 0xCD
  // there give 0xABCD00.
  for (size_t i = 0; i < kSha1DigestSize; i += 3) {
    uint32_t piece = static_cast<uint32_t>(digest[i]) << 16 | static_cast<uint32_t>(digest[i + 1]) << 8;
    if (i + 2 < kSha1DigestSize) piece |= digest[i + 2];
    key ^= piece;
  }
  return key;
}

// The pointer refers into packages_ and lasts only as long as the configuration. System packages
// are stored before application ones, so an id present in both lists yields the system entry.
const PackageConfiguration* DevicePackageConfigurationImpl::getPackageConfiguration(std::string id) const {
  for (const PackageConfiguration& entry : packages_)
    if (entry.id == id) return &entry;
  return nullptr;
}

void DevicePackageConfigurationImpl::getPackageConfigurations(PackageConfigurationList* list) const {
  *list = packages_;
}

void DevicePackageConfigurationImpl::getSystemPackageConfigurations(PackageConfigurationList* list) const {
  list->clear();
  for (const PackageConfiguration& entry : packages_)
    if (entry.system) list->push_back(entry);
}

void DevicePackageConfigurationImpl::getApplicationPackageConfigurations(PackageConfigurationList* list) const {
  list->clear();
  for (const PackageConfiguration& entry : packages_)
    if (!entry.system) list->push_back(entry);
}

// A configuration built from the generic block alone has no system list and therefore supports no
// system version.
bool DevicePackageConfigurationImpl::isSystemVersionSupported(uint64_t version) const {
  return hasSystemList_ && MatchVersionPattern(systemVersion_.c_str(), version);
}

// Fills a configuration from the blocks of one document.
class DevicePackageConfigurationReader {
 public:
  DevicePackageConfigurationReader(uint32_t hardwareId, uint32_t flashSizeKB)
      : hardwareId_(hardwareId), flashSizeKB_(flashSizeKB) {}

  std::unique_ptr<DevicePackageConfigurationImpl> Read(xmlElement* root) {
    // The set removes duplicate descriptors, so a source listed twice counts once.
    std::set<std::string> sources;
    qi_ptr<xmlElement> sourcesElement = FirstChildElement(root, u"sources");
    ForEachChildElement(sourcesElement.get(), u"source", [&sources](xmlElement* source) {
      std::string descriptor = SourceDescriptor(source);
      if (!descriptor.empty()) sources.insert(descriptor);
    });

    std::vector<qi_ptr<xmlElement>> blocks;
    ForEachChildElement(root, u"Configuration", [&blocks](xmlElement* block) { blocks.emplace_back(block); });
    // The order matters: the device pass may discard current_ for a better block, which would also
    // lose generic packages added earlier.
    ChooseDeviceBlock(blocks);
    AddGenericBlock(blocks);
    // Neither a device block nor a generic block fitted, and the caller reports failure.
    if (!current_) return nullptr;
    current_->sources_ = sources;
    for (const std::string& descriptor : sources) current_->sourceKeys_.insert(sourceKey(descriptor));
    // The move is needed because current_ is a member; it leaves the reader empty.
    return std::move(current_);
  }

 private:
  // With a known flash size every block is weighed and the best one so far is kept; with an
  // unknown size the first block that fits is taken and the search ends.
  void ChooseDeviceBlock(const std::vector<qi_ptr<xmlElement>>& blocks) {
    int64_t deviceBytes = FlashSizeTestBytes(flashSizeKB_);
    for (const qi_ptr<xmlElement>& block : blocks) {
      std::string hardware = AttributeText(block.get(), u"hardware");
      if (hardware.empty()) {
        // A malformed block ends the reading; what was chosen before it
        // stands.
        LOG_PRINT(kComponent, 1, "Missing hardware attribute in config block");
        return;
      }
      LOG_PRINT(kComponent, 20, "Considering configuration hwid=%s", hardware.c_str());
      uint32_t blockHardware = ReadHardwareText(hardware);
      // Hardware 0 fits any device. An exact id gets no preference over it; flash range and
      // document order decide between them.
      if (blockHardware != 0 && blockHardware != hardwareId_) continue;
      // A block without a system version is not a device block; AddGenericBlock looks for those
      // with hardware 0.
      if (AttributeText(block.get(), u"systemversion").empty()) continue;
      std::string flashText = AttributeText(block.get(), u"flashrange");
      if (flashSizeKB_ != 0) {
        FlashRange range;
        if (!flashText.empty()) {
          LOG_PRINT(kComponent, 20, "Considering flash range=%s", flashText.c_str());
          range.Parse(flashText);
          if (!range.Contains(deviceBytes)) {
            LOG_PRINT(kComponent, 20, "Flash range unmatched");
            continue;
          }
        }
        if (current_) {
          // A block without a range never displaces an earlier choice, but a fitting range
          // displaces a choice that has none. For blocks A without a range, B with a fitting one
          // and C without, A is taken, B replaces it and C is skipped.
          if (flashText.empty()) continue;
          // Between two fitting ranges the new one must rank above the current one; otherwise the
          // earlier block stays. The current range is parsed again because the configuration keeps
          // only its text.
          if (!current_->flashRange_.empty()) {
            FlashRange currentRange;
            currentRange.Parse(current_->flashRange_);
            if (!range.RanksAbove(currentRange)) continue;
          }
          current_.reset();
        }
      }
      TakeDeviceBlock(block.get(), flashText);
      if (flashSizeKB_ == 0) return;
    }
  }

  void TakeDeviceBlock(xmlElement* block, const std::string& flashText) {
    // A fresh object ensures that no packages or flags of a replaced block remain.
    current_ = std::make_unique<DevicePackageConfigurationImpl>();
    current_->flashRange_ = flashText;
    current_->hardwareId_ = hardwareId_;
    current_->systemVersion_ = AttributeText(block, u"systemversion");
    current_->id_ = AttributeText(block, u"id");
    LOG_PRINT(kComponent, 20, "Matched configuration id=%s", current_->id_.c_str());
    // Anything other than CLOSED, in any case, counts as open, including an empty type.
    current_->closed_ = strcasecmp(AttributeText(block, u"type").c_str(), "CLOSED") == 0 ? 1 : 0;
    qi_ptr<xmlElement> system = FirstChildElement(block, u"system");
    if (system) {
      ReadPackages(system.get(), "", true);
      // This is set even when the element holds no packages; the mere presence of the system
      // element enables the version check and the forced downgrade.
      current_->hasSystemList_ = true;
    }
    current_->downgradeForced_ = strcasecmp(AttributeText(block, u"downgrade").c_str(), "force") == 0;
  }

  void AddGenericBlock(const std::vector<qi_ptr<xmlElement>>& blocks) {
    for (const qi_ptr<xmlElement>& block : blocks) {
      std::string hardware = AttributeText(block.get(), u"hardware");
      // As in the device pass, a block without hardware ends the search, so a generic block after
      // it is not reached.
      if (hardware.empty()) return;
      if (ReadHardwareText(hardware) != 0) continue;
      if (!AttributeText(block.get(), u"systemversion").empty()) continue;
      // Without a device block the configuration carries just the hardware id, the sources and the
      // packages read below; its id and system version stay empty.
      if (!current_) {
        current_ = std::make_unique<DevicePackageConfigurationImpl>();
        current_->hardwareId_ = hardwareId_;
      }
      // ReadPackages appends to current_, which must exist by now. The appcontrol text becomes the
      // policy of packages that name none.
      ReadPackages(block.get(), AttributeText(block.get(), u"appcontrol"), false);
      // Only the first generic block counts; later ones are ignored.
      return;
    }
  }

  void ReadPackages(xmlElement* list, const std::string& defaultPolicy, bool system) {
    ForEachChildElement(list, u"package", [&](xmlElement* package) {
      PackageConfiguration entry;
      entry.id = AttributeText(package, u"id");
      entry.policy = AttributeText(package, u"policy");
      if (entry.policy.empty()) entry.policy = defaultPolicy;
      entry.version = AttributeText(package, u"version");
      entry.attribute = AttributeCode(AttributeText(package, u"attribute"));
      // Wireless is added to the default flag, giving 1 | 2 = 3. System packages ignore the
      // attribute and keep 1.
      if (!system && strcasecmp(AttributeText(package, u"delivery").c_str(), "wireless") == 0)
        entry.deliveryFlags |= PackageConfiguration::kDeliveryWireless;
      entry.system = system;
      current_->packages_.push_back(std::move(entry));
    });
  }

  uint32_t hardwareId_;
  uint32_t flashSizeKB_;
  std::unique_ptr<DevicePackageConfigurationImpl> current_;
};

bool createDefaultDevicePackageConfiguration(const std::string& path, std::string* documentText,
                                             bool withRegistrySource) {
  qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  if (!document) return false;
  qi_ptr<xmlElement> root = document->appendChildElement(qor::QORString("DevicePackageConfiguration"));
  if (!root) return false;
  root->setAttribute(qor::QORString("version"), qor::QORString("1.0"));
  qi_ptr<xmlElement> sources = root->appendChildElement(qor::QORString("sources"));
  if (!sources) return false;
  qi_ptr<xmlElement> fileShare = sources->appendChildElement(qor::QORString("source"));
  if (!fileShare) return false;
  // Both type and path are written because SourceDescriptor drops a source that lacks either.
  fileShare->setAttribute(qor::QORString("type"), qor::QORString("FILESHARE"));
  fileShare->setAttribute(qor::QORString("path"), qor::QORString(path.c_str()));
  if (withRegistrySource) {
    qi_ptr<xmlElement> registry = sources->appendChildElement(qor::QORString("source"));
    if (!registry) return false;
    registry->setAttribute(qor::QORString("type"), qor::QORString("REGISTRY"));
    registry->setAttribute(qor::QORString("path"), qor::QORString("Software\\Orvanta\\Sorvane\\SearchPaths"));
  }
  qi_ptr<xmlElement> block = root->appendChildElement(qor::QORString("Configuration"));
  if (!block) return false;
  block->setAttribute(qor::QORString("id"), qor::QORString("BasicConfiguration"));
  // The text "0" is not empty, so the reader takes this as a device block rather than a generic
  // one, and as a pattern it accepts every version. Hardware 0 below makes it fit any device.
  block->setAttribute(qor::QORString("systemversion"), qor::QORString("0"));
  block->setAttribute(qor::QORString("hardware"), qor::QORString("0"));
  block->setAttribute(qor::QORString("type"), qor::QORString("open"));
  // The empty system element is needed: without it isSystemVersionSupported would refuse every
  // version.
  if (!block->appendChildElement(qor::QORString("system"))) return false;
  // xml is kept in a local so that it outlives the pointer taken from it; the assignment to
  // *documentText makes the lasting copy.
  qor::QORString xml = document->xml();
  const char* text = xml.NarrowText();
  if (!text) return false;
  *documentText = text;
  return true;
}

bool getDevicePackageConfiguration(uint32_t hardwareId, uint32_t flashSizeKB, const std::string& documentText,
                                   DevicePackageConfiguration** result) {
  LOG_PRINT(kComponent, 20, "Attempting to match configuration: HWID=0x%08x, size=%d", hardwareId, flashSizeKB);
  qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  if (!document) {
    LOG_PRINT(kComponent, 1, "Error creating XML document");
    return false;
  }
  if (document->loadXML(qor::QORString(documentText.c_str())) != qorXML::xmlSuccess) {
    qi_ptr<qorXML::xmlParseError> error = document->parseError();
    // Line and column are logged only when the parser reports a nonzero error code; otherwise a
    // general message is logged.
    if (error && error->errorCode() != 0) {
      qor::QORString reason = error->reason();
      LOG_PRINT(kComponent, 1, "Syntax error in xml line %d, column %d.  Reason: %S", error->line(),
                error->linepos(), WideLogText(reason));
    } else {
      LOG_PRINT(kComponent, 1, "Error parsing XML document");
    }
    return false;
  }
  qi_ptr<xmlElement> root = document->documentElement();
  if (!root || NodeName(root.get()) != "DevicePackageConfiguration") {
    LOG_PRINT(kComponent, 1, "Semantic error in specification XML");
    return false;
  }
  // The version is compared as text, so "1" or "1.00" is refused.
  if (AttributeText(root.get(), u"version") != "1.0") {
    LOG_PRINT(kComponent, 1, "Incompatible version in specification XML");
    return false;
  }
  // The reader is a temporary that serves one document; the configuration is moved out of it
  // before it is destroyed.
  std::unique_ptr<DevicePackageConfigurationImpl> chosen =
      DevicePackageConfigurationReader(hardwareId, flashSizeKB).Read(root.get());
  if (!chosen) return false;
  *result = chosen.release();
  return true;
}
