// The package XML form: one "package" element per package with its
// "module" elements and nested packages, written and read through the XML
// facade.

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "device_config/targeting/TargetDevice.h"
#include "device_config/targeting/XmlText.h"
#include "foundation/files/FolderHelpers.h"
#include "foundation/files/PathHelpers.h"
#include "foundation/system/VersionValues.h"
#include "foundation/text/HexText.h"
#include "foundation/text/TextHelpers.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "packages/model/PackageFile.h"
#include "packages/sources/PackageSource.h"
#include "packages/text/FileDigest.h"
#include "platform/filesystem/PathMapping.h"
#include "programmers/modules/DeviceModule.h"
#include "xml/TextWrites.h"
#include "xml/XmlConvert.h"

namespace packagedb {

namespace {

using qorXML::qi_ptr;
using qorXML::xmlElement;

// Attributes the loader handles by name. Any other attribute is kept in the item's attribute map
// and written back by WriteExtraAttributes, so a newly handled name belongs here too, or it would
// also be stored as an extra.
const char* const kPackageAttributes[] = {"id",          "system",      "hidden",       "required",
                                          "library",     "recommended", "self-upgrade", "syslangid"};
const char* const kModuleAttributes[] = {"name",        "version",  "size",   "flashSize",     "hwid",
                                         "JVMProvided", "langcode", "system", "required", "self-destruct"};

// Verbiage children with the text index each holds, in the written order.
struct VerbiageText {
  // The wide name is used to find the element when reading, the UTF-8 one to create it when
  // writing. They must stay equal, or a saved text would not be found again.
  const char16_t* element;
  const char* written;  // the same name in UTF-8
  int index;
};
const VerbiageText kVerbiage[] = {
    {u"name", "name", PackageItem::kName},
    {u"description", "description", PackageItem::kDescription},
    {u"copyright", "copyright", PackageItem::kCopyright},
    {u"vendor", "vendor", PackageItem::kVendor},
    {u"version", "version", PackageItem::kVersion},
};

template <size_t N>
bool IsKnownName(const std::string& name, const char* const (&known)[N]) {
  for (const char* entry : known) {
    // Case is ignored, so "jvmprovided" counts as "JVMProvided" and is not kept as an extra
    // attribute.
    if (strcasecmp(name.c_str(), entry) == 0) return true;
  }
  return false;
}

// Decimal with leading blanks and a sign; stops at the first other
// character; no digits read 0.
int DecimalValue(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

qor::QORString Wide(const std::string& text) { return qor::QORString(text.c_str()); }

std::string Utf8(const char* text) { return qorXML::utf8FromNarrow(text); }
std::string Utf8(const std::string& text) { return qorXML::utf8FromNarrow(text); }

void SetFlagAttribute(xmlElement* element, const char* name, bool set) {
  // A cleared flag leaves the attribute out. The loaders compare with "1", so a missing attribute
  // reads as off.
  if (set) qorXML::setAttributeUtf8(element, name, "1");
}

void AppendTextElement(xmlElement* parent, const char* name, const qor::QORString& text) {
  if (qi_ptr<xmlElement> child = qorXML::appendChildElementUtf8(parent, name))
    qorXML::putTextUtf8(child.get(), qorXML::detail::utf8Argument(text.WideText()));
}

template <class Visit>
void ForEachAttribute(xmlElement* element, Visit visit) {
  qi_ptr<qorXML::xmlNamedNodeMap> attributes = element->attributes();
  if (!attributes) return;
  for (int i = 0; i < attributes->length(); ++i) {
    qi_ptr<qorXML::xmlNode> attribute = attributes->item(i);
    if (attribute) visit(NodeName(attribute.get()), NodeText(attribute.get()));
  }
}

void WriteExtraAttributes(xmlElement* element, const PackageItem::AttributeMap* attributes, const char* component,
                          const char* owner) {
  if (!attributes) return;
  for (const auto& [name, value] : *attributes) {
    // One refused attribute is logged and the rest are still written. The owner is there for the
    // log line: the package id, or the module name when a file is saved.
    int status = qorXML::setAttributeUtf8(element, Utf8(name), Utf8(value));
    if (status != qorXML::xmlSuccess) {
      LOG_PRINT(component, 1, "Failed to set attribute: package(%s), attribute(%s), value(%s), reason(%i)", owner,
                name.c_str(), value.c_str(), status);
    }
  }
}

// Half the digits' length in bytes; none for a short or non-hex text.
std::vector<uint8_t> DecodeHex(const std::string& hex) {
  std::vector<uint8_t> bytes(hex.size() / 2);
  // Bytes are cleared when decoding fails, so callers can take an empty result as "no digest" and
  // never see half-decoded data. "0a1b" gives two bytes, a single digit gives none.
  if (bytes.empty() || !HexToBytes(bytes.data(), bytes.size(), hex)) bytes.clear();
  return bytes;
}

// A download that the reply places outside the local folder (an absolute
// path, a drive, a ".." step) could replace any file the user can write.
bool IsSafeRelativeFile(const std::string& file) {
  if (file.empty() || platform::IsAbsolutePath(file)) return false;
  // A text such as "C:x" names a drive without being an absolute path in the usual sense, so it
  // has a test of its own.
  if (file.size() >= 2 && file[1] == ':') return false;
  size_t start = 0;
  // Each step between separators is compared as a whole: "a/../b" is refused at its second step,
  // while "a..b/c" passes. After the last step start becomes size + 1, which ends the loop.
  while (start <= file.size()) {
    size_t end = file.find_first_of("/\\", start);
    if (end == std::string::npos) end = file.size();
    if (file.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

// Writes the package into an element the caller has made, then calls itself for each child
// package. A child element that can't be added ends its own list, and the other parts are still
// written; the caller gets no result.
void Package::SaveToXML(qorXML::xmlElement* element, bool fileInformation) {
  if (!element) return;
  qorXML::setAttributeUtf8(element, "id", Utf8(id_));
  SetFlagAttribute(element, "system", system_);
  SetFlagAttribute(element, "hidden", hidden_);
  SetFlagAttribute(element, "required", required_);
  SetFlagAttribute(element, "library", library_);
  SetFlagAttribute(element, "recommended", recommended_);
  SetFlagAttribute(element, "self-upgrade", selfUpgrade_);
  if (systemLanguage_ != 0)
    qorXML::setAttributeUtf8(element, "syslangid", std::to_string(static_cast<int>(systemLanguage_)));
  WriteExtraAttributes(element, attributes_.get(), "Package::SaveToXML", id_.c_str());

  // Languages are gathered over every text index first, so that each gets one "verbiage" element
  // however its texts are spread. The set is sorted, which puts language 0 first.
  std::set<unsigned> languages;
  for (const auto& texts : texts_) {
    for (const auto& [language, text] : texts) languages.insert(language);
  }
  for (unsigned language : languages) {
    qi_ptr<xmlElement> verbiage = qorXML::appendChildElementUtf8(element, "verbiage");
    if (!verbiage) break;
    // Language 0 is written without a langid; on loading, the missing attribute reads as 0 again.
    if (language != 0) qorXML::setAttributeUtf8(verbiage.get(), "langid", std::to_string(static_cast<int>(language)));
    for (const VerbiageText& entry : kVerbiage) {
      const auto& texts = texts_[entry.index];
      const auto found = texts.find(language);
      if (found != texts.end() && found->second.HasText())
        AppendTextElement(verbiage.get(), entry.written, found->second);
    }
  }

  if (!dependencies_.empty()) {
    if (qi_ptr<xmlElement> list = qorXML::appendChildElementUtf8(element, "dependencies")) {
      for (const PackageDependency& dependency : dependencies_) {
        qi_ptr<xmlElement> entry = qorXML::appendChildElementUtf8(list.get(), "dependency");
        if (!entry) {
          LOG_PRINT("Package::SaveToXML", 1, "Failed to add element: package(%s), element(dependency)", id_.c_str());
          break;
        }
        qorXML::setAttributeUtf8(entry.get(), "id", Utf8(dependency.id));
        if (!dependency.version.empty()) qorXML::setAttributeUtf8(entry.get(), "version", Utf8(dependency.version));
      }
    } else {
      LOG_PRINT("Package::SaveToXML", 1, "Failed to add element: package(%s), element(dependencies)", id_.c_str());
    }
  }

  // Unlike "dependencies", this element is written even when the package has no files.
  qi_ptr<xmlElement> modules = qorXML::appendChildElementUtf8(element, "modules");
  if (!modules) {
    LOG_PRINT("Package::SaveToXML", 1, "Failed to add element: package(%s), element(modules)", id_.c_str());
  } else {
    for (PackageFile* file : files_) {
      qi_ptr<xmlElement> module = qorXML::appendChildElementUtf8(modules.get(), "module");
      if (!module) {
        LOG_PRINT("Package::SaveToXML", 1, "Failed to add element: package(%s), element(module)", id_.c_str());
        break;
      }
      file->SaveToXML(module.get(), fileInformation);
    }
  }

  for (Package* child : children_) {
    qi_ptr<xmlElement> nested = qorXML::appendChildElementUtf8(element, "package");
    if (!nested) {
      LOG_PRINT("Package::SaveToXML", 1, "Failed to add element: package(%s), element(package)", id_.c_str());
      break;
    }
    child->SaveToXML(nested.get(), fileInformation);
  }
}

// Describes the package side alone; the device's module is not written. Without a package module
// the name and version are written empty, and the values taken from the module are left out.
void PackageFile::SaveToXML(qorXML::xmlElement* element, bool fileInformation) {
  if (!element) return;
  DeviceModule* module = packageModule_.get();
  const char* name = module ? module->GetName() : "";
  qorXML::setAttributeUtf8(element, "name", Utf8(name));
  qorXML::setAttributeUtf8(element, "version", Utf8(module ? module->GetVersion().Text() : std::string()));
  // Attribute 3 is the size, 4 the flash size and 1 the hardware id. Zero stands for not known,
  // and such a value is left out of the element.
  int size = module ? module->GetAttribute(3) : 0;
  int flashSize = module ? module->GetAttribute(4) : 0;
  uint32_t hardwareId = module ? static_cast<uint32_t>(module->GetAttribute(1)) : 0;
  if (size != 0) qorXML::setAttributeUtf8(element, "size", std::to_string(size));
  if (flashSize != 0) qorXML::setAttributeUtf8(element, "flashSize", std::to_string(flashSize));
  SetFlagAttribute(element, "system", system_);
  if (hardwareId != 0) {
    std::string text;
    // Eight digits behind a "0x" prefix, so 0x1503 becomes "0x00001503". The loader skips those
    // two prefix characters before it reads the digits.
    FormatText(&text, "0x%08x", hardwareId);
    qorXML::setAttributeUtf8(element, "hwid", Utf8(text));
  }
  if (jvmProvided_ != 0) qorXML::setAttributeUtf8(element, "JVMProvided", std::to_string(jvmProvided_));
  if (languageCode_ != 0) qorXML::setAttributeUtf8(element, "langcode", std::to_string(languageCode_));

  // A module with siblings gets one entry with name and hash for each of them; a module without
  // gets its own digest as "hash" on the element. The loading constructor makes the same choice by
  // looking for "siblings".
  if (module && module->GetSiblingCount() > 0) {
    if (qi_ptr<xmlElement> siblings = qorXML::appendChildElementUtf8(element, "siblings")) {
      for (int i = 0; i < module->GetSiblingCount(); ++i) {
        qi_ptr<xmlElement> sibling = qorXML::appendChildElementUtf8(siblings.get(), "sibling");
        if (!sibling) break;
        qorXML::setAttributeUtf8(sibling.get(), "name", Utf8(module->GetSiblingName(static_cast<unsigned>(i))));
        const uint8_t* digest = nullptr;
        int length = module->GetSiblingDigest(static_cast<unsigned>(i), &digest);
        // The digest pointer is used just when the length is above 0; a sibling without a digest
        // still gets its name written.
        if (length > 0) {
          std::string hex;
          BytesToHex(&hex, digest, static_cast<size_t>(length));
          qorXML::setAttributeUtf8(sibling.get(), "hash", Utf8(hex));
        }
      }
    }
  } else if (module) {
    const uint8_t* digest = nullptr;
    int length = module->GetDigest(&digest);
    if (length > 0) {
      std::string hex;
      BytesToHex(&hex, digest, static_cast<size_t>(length));
      qorXML::setAttributeUtf8(element, "hash", Utf8(hex));
    }
  }

  WriteExtraAttributes(element, attributes_.get(), "PackageFile::SaveToXML", name);
  SetFlagAttribute(element, "self-destruct", module && module->IsSelfDestruct());

  // What follows needs the module and is written on request: the file's place, its SHA-512 and the
  // device's attributes. Loading in download mode depends on it, as a module element without
  // "sha512" gives no module there.
  if (!fileInformation || !module) return;
  if (module->IsValid() && *module->GetPath()) {
    std::string base;
    // The folder of the package source serves as the base for the file's path. Without a parent,
    // source or location the base stays empty.
    auto* parent = static_cast<Package*>(parent_);
    if (parent && parent->GetSource() && parent->GetSource()->GetLocation()) {
      std::string file;
      SplitPath(parent->GetSource()->GetLocation(), &base, &file);
    }
    std::string path = module->GetPath();
    std::string relative = path;
    // The prefix is compared without regard to case, but the rest keeps its own spelling. With
    // base "/repo" and path "/Repo/sub/a.cod" the cut leaves "/sub/a.cod", and the next step drops
    // the leading separator to give "sub/a.cod".
    if (!base.empty() && strncasecmp(path.c_str(), base.c_str(), base.size()) == 0) relative = path.substr(base.size());
    if (!relative.empty() && (relative[0] == '\\' || relative[0] == '/')) relative.erase(0, 1);
    qorXML::setAttributeUtf8(element, "file", Utf8(relative));
    uint8_t digest[64];
    // The digest is taken from the file on disk by its full path, not the relative one. If it
    // can't be computed, "file" stands without "sha512".
    if (computeFileSHA512(path.c_str(), digest)) {
      std::string hex;
      BytesToHex(&hex, digest, sizeof digest);
      qorXML::setAttributeUtf8(element, "sha512", Utf8(hex));
    }
  }
  PackageDB* db = AsDatabase(db_);
  TargetDevice* target = db ? db->GetTargetDevice() : nullptr;
  // An operating system module also records the target device it belongs to; this needs a database
  // with a target device.
  if (module->IsOS() && target) {
    qi_ptr<xmlElement> os = element->appendChildElement(qor::QORString(u"os"));
    if (os) {
      target->WriteAttributes(os.get());
    } else {
      LOG_PRINT("PackageFile::SaveToXML", 1, "Fatal error: out of memory");
    }
  }
}

// Fails just when the element or its id is missing, which is tested before anything is stored.
// Modules and nested packages that can't be read are dropped, and the package itself still loads.
bool Package::LoadFromXML(qorXML::xmlElement* element, const char* localFolder, const char* downloadBase,
                          PackageSource* source) {
  if (!element) return false;
  std::string id = AttributeText(element, u"id");
  if (id.empty()) return false;
  SetText(kId, Wide(id));
  // These three are kept in locals because they are also applied to the package's files further
  // down.
  bool required = AttributeText(element, u"required") == "1";
  bool hidden = AttributeText(element, u"hidden") == "1";
  bool library = AttributeText(element, u"library") == "1";
  SetFlag(kSystem, AttributeText(element, u"system") == "1");
  SetFlag(kHidden, hidden);
  SetFlag(kRequired, required);
  SetFlag(kLibrary, library);
  SetFlag(kRecommended, AttributeText(element, u"recommended") == "1");
  SetFlag(kSelfUpgrade, AttributeText(element, u"self-upgrade") == "1");
  uint32_t systemLanguage = ParseNumber(AttributeText(element, u"syslangid").c_str());
  if (systemLanguage != 0) SetValue(7, static_cast<int>(systemLanguage));
  ForEachAttribute(element, [this](const std::string& name, const std::string& value) {
    if (!IsKnownName(name, kPackageAttributes)) SetAttribute(name.c_str(), value.c_str());
  });

  ForEachChildElement(element, u"verbiage", [this](xmlElement* verbiage) {
    // A missing langid gives an empty text, which DecimalValue reads as 0, the language used for
    // texts without one.
    unsigned language = static_cast<unsigned>(DecimalValue(AttributeText(verbiage, u"langid")));
    for (const VerbiageText& entry : kVerbiage) {
      qi_ptr<xmlElement> text = FirstChildElement(verbiage, entry.element);
      // A child element that is missing sets an empty text, so after loading every text in the
      // table has an entry for this language.
      SetTextForLanguage(entry.index, text ? text->text() : qor::QORString(), language);
    }
  });

  if (qi_ptr<xmlElement> list = FirstChildElement(element, u"dependencies")) {
    ForEachChildElement(list.get(), u"dependency", [this](xmlElement* dependency) {
      std::string dependencyId = AttributeText(dependency, u"id");
      if (!dependencyId.empty()) {
        AddDependency(PackageDependency(dependencyId.c_str(), AttributeText(dependency, u"version").c_str()));
      }
    });
  }

  if (qi_ptr<xmlElement> modules = FirstChildElement(element, u"modules")) {
    ForEachChildElement(modules.get(), u"module", [&](xmlElement* module) {
      auto* file = new PackageFile(Db(), module, localFolder, downloadBase, id_.c_str());
      // An empty package side tells that the constructor could not make a module. The file is
      // deleted before the package or the database has been given it.
      if (!file->GetModulePtr(0)) {
        delete file;
        return;
      }
      // The package's flags are only ever added to a file: a file marked required by its own
      // element stays so in a package that isn't required.
      if (required) file->SetFlag(kRequired, true);
      // Files of a library are hidden as well as those of a hidden package. GetLoadAction then
      // ignores their selection, and they load when active.
      if (hidden || library) file->SetFlag(kHidden, true);
      AddModuleFile(file, false);
      if (Db()) Db()->AddPackageFile(file);
    });
  }

  ForEachChildElement(element, u"package", [&](xmlElement* nested) {
    // The child is loaded before it is handed to the source, this package and the database.
    // LoadFromXML fails before it adds files or nested packages, so the failed child has none when
    // it is deleted.
    auto* child = new Package(Db(), source);
    if (child->LoadFromXML(nested, localFolder, downloadBase, source)) {
      if (source) source->AddPackage(child);
      AddPackage(child, nullptr);
      if (Db()) Db()->AddPackage(child);
    } else {
      delete child;
    }
  });
  return true;
}

// Returning early leaves packageModule_ empty, which is how LoadFromXML sees that the element gave
// no usable module. The plain values and extra attributes are read before that, in either mode.
PackageFile::PackageFile(PackageDB* db, qorXML::xmlElement* element, const char* localFolder,
                         const char* downloadBase, const char* packageId) {
  db_ = db;
  if (!element) return;
  std::string name = AttributeText(element, u"name");
  std::string version = AttributeText(element, u"version");
  int size = DecimalValue(AttributeText(element, u"size"));
  int flashSize = DecimalValue(AttributeText(element, u"flashSize"));
  std::string hardwareIdText = AttributeText(element, u"hwid");
  uint32_t hardwareId =
      hardwareIdText.size() > 2 ? static_cast<uint32_t>(std::strtoul(hardwareIdText.c_str() + 2, nullptr, 16)) : 0;
  jvmProvided_ = DecimalValue(AttributeText(element, u"JVMProvided"));
  languageCode_ = DecimalValue(AttributeText(element, u"langcode"));
  system_ = AttributeText(element, u"system") == "1";
  required_ = AttributeText(element, u"required") == "1";
  ForEachAttribute(element, [this](const std::string& attribute, const std::string& value) {
    if (!IsKnownName(attribute, kModuleAttributes)) SetAttribute(attribute.c_str(), value.c_str());
  });

  std::shared_ptr<DeviceModule> module;
  // Both texts together choose download mode, where the element must name a file and its digest.
  // Otherwise the module is one known by its description alone.
  if (localFolder && downloadBase) {
    std::string digest = AttributeText(element, u"sha512");
    // The digest goes with the download request, so an element without one gives no module.
    if (digest.empty() || !db) return;
    std::string file = AttributeText(element, u"file");
    if (!IsSafeRelativeFile(file)) {
      LOG_PRINT("PackageFile", 1, "Module of package \"%s\" dropped: unsafe file \"%s\"", packageId ? packageId : "",
                file.c_str());
      return;
    }
    // The folder is created after the checks above, so a refused element leaves nothing on disk.
    EnsureDirectory(localFolder);
    std::string relative = file;
    for (char& c : relative) {
      // Backslashes become slashes for the local path: "sub\a.cod" is placed as "sub/a.cod" below
      // the local folder.
      if (c == '\\') c = '/';
    }
    std::string localPath = PathJoin(std::string(localFolder), relative);
    std::string location = downloadBase;
    // The base may come with or without its last slash; "base" and "base/" both lead to
    // "base/a.cod".
    if (location.empty() || location.back() != '/') location += '/';
    location += file;
    module = db->GetDownloadModule(localPath.c_str(), name.c_str(), version.c_str(), digest.c_str(),
                                   location.c_str(), size, flashSize,
                                   hardwareIdText.empty() ? nullptr : hardwareIdText.c_str());
  } else if (db) {
    module = db->GetDescribedModule(name.c_str(), version.c_str(), hardwareId, size, flashSize);
  }
  if (!module) return;
  packageModule_ = module;
  // The mark is set on the shared module itself, so other holders of the pointer see it. An absent
  // attribute leaves the module's state as it was.
  if (AttributeText(element, u"self-destruct") == "1") module->SetSelfDestruct(true);
  if (qi_ptr<xmlElement> siblings = FirstChildElement(element, u"siblings")) {
    ForEachChildElement(siblings.get(), u"sibling", [&module](xmlElement* sibling) {
      std::vector<uint8_t> digest = DecodeHex(AttributeText(sibling, u"hash"));
      // A sibling whose hash is missing or can't be decoded is still added, with a digest length
      // of 0.
      module->AddSibling(AttributeText(sibling, u"name").c_str(), digest.data(), static_cast<int>(digest.size()));
    });
  } else {
    std::string hash = AttributeText(element, u"hash");
    std::vector<uint8_t> digest = DecodeHex(hash);
    // A digest longer than the module can hold is ignored instead of being cut, and a missing or
    // unreadable hash leaves the module's digest alone.
    if (!digest.empty() && digest.size() <= DeviceModule::kDigestLength) {
      module->SetDigest(digest.data(), static_cast<int>(digest.size()));
    }
  }
}

}  // namespace packagedb
