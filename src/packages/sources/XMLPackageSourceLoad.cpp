// Loading the packages of an ".alx" descriptor: the passes over the
// document, one application or library element with its nested
// applications, and its filesets.

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device_config/modules/GhostModule.h"
#include "device_config/targeting/DeviceXMLSrc.h"
#include "device_config/targeting/MatchSimplification.h"
#include "device_config/targeting/TargetDevice.h"
#include "device_config/targeting/XmlText.h"
#include "foundation/files/PathHelpers.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "packages/model/PackageFile.h"
#include "packages/sources/DescriptorElements.h"
#include "packages/sources/XMLPackageSource.h"
#include "programmers/modules/DeviceModule.h"
#include "xml/TextReads.h"

namespace {

// Turns descriptor elements into packages and module files in the database. Load picks passes by
// flag and sends matching elements through loadPackage to ReadPackage, which calls ReadFileset for
// files and itself for nested applications. A package joins its parent, this source and the
// database only when it or a nested package produced a module; otherwise it is deleted. The passes
// share the database's target device: elements are matched against it, and a system application
// defines version macros on it before its nested applications are read. Cancellation leaves
// packages already added in place.
constexpr const char* kComponent = "XMLPackageSource";

bool Cancelled(const std::atomic<bool>* cancel) { return cancel && *cancel; }

// The child's text as the facade gives it, into a fresh *out; empty when
// there is no child.
void AssignChildWideText(qorXML::xmlElement* element, const char16_t* name, qor::QORString* out) {
  std::string scratch;
  std::string_view utf8;
  bool found = false;
  if (qorXML::readChildText(element, name, &found, &utf8, scratch)) {
    if (found) {
      qorXML::assignUtf8(out, utf8);
    } else {
      *out = qor::QORString(u"");
    }
    return;
  }
  qorXML::qi_ptr<qorXML::xmlElement> child = FirstChildElement(element, name);
  *out = child ? child->text() : qor::QORString(u"");
}

qor::QORString ChildWideText(qorXML::xmlElement* element, const char16_t* name) {
  qor::QORString text;
  AssignChildWideText(element, name, &text);
  return text;
}

bool IsAsciiWhiteSpace(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The element's normalizedText() in the code page: trimmed, runs of blanks
// folded into one space. ASCII text is folded here, straight from the tree.
std::string NormalizedNarrowText(qorXML::xmlElement* element) {
  std::string scratch;
  std::string_view text;
  // The direct path is taken for ASCII alone, whose bytes are the same in the code page; other
  // text goes through the facade and NarrowXmlText.
  if (qorXML::readText(element, &text, scratch) && qorXML::isAscii(text)) {
    text = text.substr(0, text.find('\0'));
    while (!text.empty() && IsAsciiWhiteSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsAsciiWhiteSpace(text.back())) text.remove_suffix(1);
    std::string folded;
    folded.reserve(text.size());
    for (char c : text) {
      // A blank is dropped when the last character kept is a space, so "a.cod,", a line break and
      // four spaces, then "b.cod" become "a.cod, b.cod". Vertical tab and form feed are trimmed at
      // the ends but stay inside the text.
      if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
        if (folded.empty() || folded.back() == ' ') continue;
        c = ' ';
      }
      folded += c;
    }
    return folded;
  }
  qor::QORString folded = element->normalizedText();
  return NarrowXmlText(folded);
}

// A "files" text: names separated by runs of commas and spaces; a leading
// comma gives an empty first name and an empty text one empty name.
std::vector<std::string> SplitFileNames(const std::string& text) {
  // In "a.cod, b.cod," the first name ends at 5 and the next starts at 7; after the comma at 12 no
  // name character follows, so the loop stops and a trailing separator adds no empty name.
  std::vector<std::string> names;
  size_t position = 0;
  while (true) {
    const size_t end = text.find_first_of(", ", position);
    names.push_back(text.substr(position, end == std::string::npos ? std::string::npos : end - position));
    if (end == std::string::npos) break;
    position = text.find_first_not_of(", ", end);
    if (position == std::string::npos) break;
  }
  return names;
}

// Expands the macros of the package's texts ("%_appsVersion%") where the
// package model offers the expansion.
template <class PackageType>
void ResolveTexts(PackageType* package, packagedb::PackageDB* db, const char* version) {
  if constexpr (requires { package->ResolveTextReferences(db, version); }) {
    package->ResolveTextReferences(db, version);
  }
}

// A decimal value; false for an empty text.
bool ReadDecimal(const std::string& text, int* value) {
  // An empty text leaves *value alone. Other texts follow strtol: "12k" gives 12 and a text
  // without leading digits gives 0, both reported as read.
  if (text.empty()) return false;
  *value = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
  return true;
}

// Whether a flag text says "true" (1), "false" (0) or neither (-1).
int FlagText(const std::string& text) {
  if (EqualsIgnoringCase(text, "true")) return 1;
  if (EqualsIgnoringCase(text, "false")) return 0;
  return -1;
}

}  // namespace

int XMLPackageSource::Load(PackageDB* db, uint32_t flags, const std::atomic<bool>* cancel) {
  if (status_ != kOk) return status_;
  // These cases are answered without changing status_, so a call with a null database does not
  // spoil a later one.
  if (!valid_ || !document_ || !db) return kBundleNotLoaded;
  qorXML::qi_ptr<qorXML::xmlElement> root = Root();
  if (!root) {
    status_ = kNoDocument;
    return status_;
  }
  const uint32_t indexFlag = flags & PackageDB::recordIndexData;

  if ((flags & PackageDB::loadSystemSoftware) && !Cancelled(cancel)) {
    const uint32_t ignoreFrequencies = (flags & PackageDB::ignoreNetworkFrequencies) ? 1 : 0;
    ForEachChildElement(root.get(), u"system", [&](qorXML::xmlElement* system) {
      // Whatever this answers, the next system element is still read unless the load was
      // cancelled. Index data is not asked for here, while the passes below forward indexFlag.
      loadSystem(db, system, ignoreFrequencies, false, cancel);
      return !Cancelled(cancel);
    });
  }

  // The packages below `parent` of one element name that apply to the
  // device, read at the top level.
  auto loadChildren = [&](qorXML::xmlElement* parent, const char16_t* name, uint32_t packageFlags) {
    const TargetDevice* target = db->GetTargetDevice();
    ForEachChildElement(parent, name, [&](qorXML::xmlElement* element) {
      if (Cancelled(cancel)) return false;
      if (matchElement(target, element, true, true)) {
        // Each element starts from a fresh set at the descriptor's folder, so directories of one
        // package do not carry over to the next. The null parent makes ReadPackage check the
        // preferred source and attach to the database root.
        DirectorySet directories(folder_);
        loadPackage(db, nullptr, element, directories, packageFlags, nullptr, cancel);
      }
      return true;
    });
  };

  // With loadSystemSoftware also set this pass is left out, because the first pass has already
  // handled the same system elements.
  if ((flags & PackageDB::loadSystemApplications) && !(flags & PackageDB::loadSystemSoftware)) {
    ForEachChildElement(root.get(), u"system", [&](qorXML::xmlElement* system) {
      if (Cancelled(cancel)) return false;
      // fromSystem makes an application a system package whatever its "apptype" says. The
      // libraries go without it and become system packages only by their own type.
      loadChildren(system, u"application", fromSystem | indexFlag);
      loadChildren(system, u"library", indexFlag);
      return true;
    });
  }
  if (flags & PackageDB::loadApplications) {
    loadChildren(root.get(), u"application", indexFlag);
    loadChildren(root.get(), u"library", indexFlag);
  }
  return Cancelled(cancel) ? kCancelled : kOk;
}

int XMLPackageSource::loadPackage(PackageDB* db, Package* parent, qorXML::xmlElement* element,
                                  const DirectorySet& directories, uint32_t flags, Package** out,
                                  const std::atomic<bool>* cancel) {
  // The nested recursion calls ReadPackage rather than this wrapper, because kCancelled would
  // otherwise be added to the module count.
  const int created = ReadPackage(db, parent, element, directories, flags, out, cancel);
  return Cancelled(cancel) ? kCancelled : created;
}

// The callers here match the element against the device first. A cancel midway does not undo work:
// with two modules already made, the package is still kept and 2 is returned.
int XMLPackageSource::ReadPackage(PackageDB* db, Package* parent, qorXML::xmlElement* element,
                                  const DirectorySet& enclosing, uint32_t flags, Package** out,
                                  const std::atomic<bool>* cancel) {
  TargetDevice* target = db->GetTargetDevice();
  if (out) *out = nullptr;
  const bool library = NodeName(element) == "library";
  const std::string id = AttributeText(element, u"id");
  LOG_PRINT(kComponent, 20, "Considering package \"%s\"", id.c_str());
  if (Cancelled(cancel)) {
    LOG_PRINT(kComponent, 20, "Cancelling package \"%s\"", id.c_str());
    return 0;
  }
  if (!parent) {
    // Only top-level packages are tested; a nested one comes from the same descriptor as the
    // package around it.
    if (!db->IsPreferredSource(id.c_str(), GetLocation())) return 0;
    parent = db->GetRoot();
  }

  // Owned by this method alone until the retain or discard step at the end. A return added in
  // between would leak it.
  auto* package = new Package(db, this);
  // The texts are read into their places, without a copy between.
  qor::QORString& name = package->DefaultText(PackageItem::kName);
  AssignChildWideText(element, u"name", &name);
  // With the id as fallback, the parent's name is used further down only when the id is empty too.
  if (name.Length() == 0) name = qor::QORString(id.c_str());
  AssignChildWideText(element, u"version", &package->DefaultText(PackageItem::kVersion));
  AssignChildWideText(element, u"description", &package->DefaultText(PackageItem::kDescription));
  AssignChildWideText(element, u"vendor", &package->DefaultText(PackageItem::kVendor));
  AssignChildWideText(element, u"copyright", &package->DefaultText(PackageItem::kCopyright));
  package->SetFlag(PackageItem::kLibrary, library);

  const std::string type = firstMatchingChildText(target, element, u"apptype");
  const int kind = EqualsIgnoringCase(type, "driftwhale_system") ? 2 : EqualsIgnoringCase(type, "system_independent") ? 8 : 0;
  const bool system = (flags & fromSystem) || kind == 2;
  if (system) {
    const std::string language = AttributeText(element, u"syslangid");
    if (!language.empty()) package->SetValue(7, parseNumber(language.c_str()));
  }
  if (kind == 8) package->SetFlag(PackageItem::kSelfUpgrade, true);

  static const struct {
    const char16_t* name;
    int index;
  } kTexts[] = {
      {u"name", PackageItem::kName},           {u"description", PackageItem::kDescription},
      {u"version", PackageItem::kVersion},     {u"vendor", PackageItem::kVendor},
      {u"copyright", PackageItem::kCopyright},
  };
  ForEachChildElement(element, u"language", [&](qorXML::xmlElement* language) {
    const unsigned langid = static_cast<unsigned>(parseNumber(AttributeText(language, u"langid").c_str()));
    for (const auto& text : kTexts) {
      qor::QORString value = ChildWideText(language, text.name);
      // An empty or absent text is not stored, so a language with just a name does not blank the
      // other texts.
      if (value.Length() > 0) package->SetTextForLanguage(text.index, value, langid);
    }
  });
  Package* parentPackage = parent;
  // The parent supplies texts the descriptor leaves empty: a nested application without a vendor
  // takes the vendor of the application around it.
  for (int index : {PackageItem::kName, PackageItem::kVersion, PackageItem::kDescription, PackageItem::kVendor,
                    PackageItem::kCopyright}) {
    // Each default text was read into its place above: checked there, not
    // copied out.
    if (package->DefaultText(index).Length() == 0) {
      package->SetText(index, parentPackage->GetTextStringForLanguage(index, 0));
    }
  }
  package->SetText(PackageItem::kId, qor::QORString(id.c_str()));

  // These are defaults that a child saying "true" or "false" overrides. A library is hidden unless
  // its "hidden" child says "false"; any other word leaves the default.
  bool required = system;
  bool hidden = library;
  bool recommended = false;
  const std::pair<const char16_t*, bool*> flagChildren[] = {
      {u"required", &required}, {u"hidden", &hidden}, {u"recommended", &recommended}};
  for (const auto& [childName, value] : flagChildren) {
    const int said = FlagText(firstMatchingChildText(target, element, childName));
    if (said >= 0) *value = said == 1;
  }
  if (system) package->SetFlag(PackageItem::kSystem, true);
  package->SetFlag(PackageItem::kHidden, hidden);
  package->SetFlag(PackageItem::kRequired, required);
  package->SetFlag(PackageItem::kRecommended, recommended);

  ForEachChildElement(element, u"requires", [&](qorXML::xmlElement* dependency) {
    if (!matchDependency(target, dependency)) return;
    package->AddDependency(
        packagedb::PackageDependency(AttributeText(dependency, u"id").c_str(), AttributeText(dependency, u"version").c_str()));
  });

  if (system) {
    qorXML::qi_ptr<qorXML::xmlElement> parameters = FirstChildElement(element, u"parameters");
    if (parameters && matchElement(target, parameters.get(), true, false)) {
      static const struct {
        const char16_t* name;
        int value;
      } kParameters[] = {{u"RAMBlocks1K", 8}, {u"RAMBlocks4K", 9}, {u"MinFileSysSectors", 10}};
      for (const auto& parameter : kParameters) {
        qorXML::qi_ptr<qorXML::xmlElement> child = FirstChildElement(parameters.get(), parameter.name);
        int value = 0;
        if (child && ReadDecimal(matchedElementText(target, child.get()), &value)) {
          package->SetValue(parameter.value, value);
        }
      }
    }
  }

  const bool indexData = (flags & PackageDB::recordIndexData) != 0;
  // Every level's own path is this descriptor's folder, made absolute once.
  DirectorySet directories = DirectorySet::SameFolder(enclosing);
  // The filesets and nested applications below get this set as their enclosing one, so it has to
  // be complete before they are read.
  directories.Gather(target, element, enclosing, indexData);

  // Counts the modules of this package's own filesets by version text; each nested package keeps
  // its own map. The package flags must be set by now, because ReadFileset copies required and
  // hidden to the files.
  std::map<std::string, int> versionCounts;
  int created = 0;
  ForEachChildElement(element, u"fileset", [&](qorXML::xmlElement* fileset) {
    if (Cancelled(cancel)) return false;
    created += ReadFileset(db, package, system, fileset, directories, flags, &versionCounts, cancel);
    return true;
  });

  std::string autoversion;
  int autoversionCount = 0;
  // The most frequent version wins. With "10.0" and "9.0" at three modules each and "8.5" at one,
  // the result is "10.0": it comes first in text order and a later equal count does not replace
  // it.
  for (const auto& [version, count] : versionCounts) {
    // Ties go to the text that sorts first.
    if (count > autoversionCount) {
      autoversion = version;
      autoversionCount = count;
    }
  }
  if (!versionCounts.empty()) {
    LOG_PRINT(kComponent, 20, "Autoversion for \"%s\" is %s (%d/%d modules)", id.c_str(), autoversion.c_str(),
              autoversionCount, package->GetModuleCount());
    // Defined before the nested applications are read against the same device. A package without
    // modules of its own defines nothing.
    if (system && !library && target) {
      target->Define("_appsVersion", autoversion.c_str());
      target->Define("_driftwhaleVersion", autoversion.c_str());
    }
  }

  if (!library) {
    ForEachChildElement(element, u"application", [&](qorXML::xmlElement* nested) {
      if (Cancelled(cancel)) return false;
      if (matchElement(target, nested, true, false)) {
        // The flags go down unchanged, so applications nested in one loaded with fromSystem are
        // system packages too; a package that is one by "apptype" alone does not pass that on.
        created += ReadPackage(db, package, nested, directories, flags, nullptr, cancel);
      }
      return true;
    });
  }

  // Children join in the nested calls above, so this has to follow them. An active child makes the
  // package required even if its "required" child said "false"; files already made keep the
  // earlier value.
  for (int i = 0; i < package->GetChildCount(); ++i) {
    if (package->GetChild(i)->IsActive()) {
      package->SetFlag(PackageItem::kRequired, true);
      break;
    }
  }

  ResolveTexts(package, db, autoversion.c_str());

  // Nested modules count: an outer package with no files of its own stays when a nested one made
  // two. Files entered as missing do not count, so a package with nothing else is dropped.
  if (created > 0) {
    LOG_PRINT(kComponent, 20, "Retaining package \"%s\" (%d modules)", id.c_str(), created);
    parent->AddPackage(package, nullptr);
    AddPackage(package);
    db->AddPackage(package);
    const std::string parentId = NodeText(FirstChildElement(element, u"parent").get());
    if (!parentId.empty()) package->SetParentId(parentId.c_str());
    if (indexData) {
      AttributeMap attributes;
      if (getIndexData(target, element, &attributes)) {
        for (const auto& [attribute, value] : attributes) package->SetAttribute(attribute.c_str(), value.c_str());
      } else {
        LOG_PRINT(kComponent, 1, "Failed to obtain index data for package \"%s\"", id.c_str());
      }
    }
    if (out) *out = package;
  } else {
    LOG_PRINT(kComponent, 20, "Discarding empty package \"%s\"", id.c_str());
    // With a count of zero, no file of this package was passed to AddPackageFile, and nested
    // packages were deleted in their own calls.
    delete package;
  }
  return created;
}

// Each module made adds one to the result and one to *versionCounts. A fileset that does not match
// the device returns 0 and makes no files.
int XMLPackageSource::ReadFileset(PackageDB* db, Package* package, bool system, qorXML::xmlElement* fileset,
                                  const DirectorySet& packageDirectories, uint32_t flags,
                                  std::map<std::string, int>* versionCounts, const std::atomic<bool>* cancel) {
  TargetDevice* target = db->GetTargetDevice();
  if (!matchElement(target, fileset, true, false)) return 0;
  int jvmLevel = 0;
  int javaLevel = 0;
  int languageCode = 0;
  ForEachAttribute(fileset, [&](const std::string& name, const std::string& value) {
    if (EqualsIgnoringCase(name, "JVMLevel")) jvmLevel = parseVersionAttribute(value.c_str());
    else if (EqualsIgnoringCase(name, "Java")) javaLevel = parseVersionAttribute(value.c_str());
    else if (EqualsIgnoringCase(name, "langid")) languageCode = parseNumber(value.c_str());
  });
  const bool indexData = (flags & PackageDB::recordIndexData) != 0;
  DirectorySet directories = DirectorySet::SameFolder(packageDirectories);
  directories.Gather(target, fileset, packageDirectories, indexData);
  const bool selfDestruct = EqualsIgnoringCase(firstMatchingChildText(target, fileset, u"self-destruct"), "true");
  const std::string id = package->GetId();
  AttributeMap filesetAttributes;
  if (indexData && !getIndexData(target, fileset, &filesetAttributes)) {
    LOG_PRINT(kComponent, 1, "Failed to obtain index data for a fileset for package \"%s\"", id.c_str());
    // Drops what a failed read may have left, so the files are made without a partial set of
    // fileset attributes.
    filesetAttributes.clear();
  }
  const bool required = package->HasFlag(PackageItem::kRequired);
  const bool hidden = package->HasFlag(PackageItem::kHidden);

  int created = 0;
  ForEachChildElement(fileset, u"files", [&](qorXML::xmlElement* files) {
    if (Cancelled(cancel)) return false;
    for (const std::string& name : SplitFileNames(NormalizedNarrowText(files))) {
      if (Cancelled(cancel)) return false;
      // Each name is tried in every folder, with no stop at the first hit: two names and three
      // folders give six entries, each a module or a missing file. Cancellation is checked per
      // name, so the folders of the current name are finished first.
      directories.ForEachDirectory([&](const std::string& folder, const AttributeMap& folderAttributes) {
        AttributeMap combined;
        std::string error;
        if (!mergeMatchAttribute(target, folderAttributes, filesetAttributes, &combined, &error)) {
          LOG_PRINT(kComponent, 1, "Failed to merge dir and fileset attributes for package \"%s\"", id.c_str());
        }
        const std::string path = PathJoin(folder, name);
        std::shared_ptr<DeviceModule> module = db->CreateModule(path.c_str(), 0);
        if (module) {
          module->SetSelfDestruct(selfDestruct);
          auto* file = new packagedb::PackageFile(db, module, nullptr);
          if (system) file->SetFlag(PackageItem::kSystem, true);
          file->SetFlag(PackageItem::kRequired, required);
          file->SetFlag(PackageItem::kHidden, hidden);
          file->SetValue(4, javaLevel);
          file->SetValue(5, jvmLevel);
          file->SetValue(6, languageCode);
          for (const auto& [attribute, value] : combined) file->SetAttribute(attribute.c_str(), value.c_str());
          package->AddModuleFile(file, false);
          db->AddPackageFile(file);
          ++created;
          ++(*versionCounts)[module->GetVersion().Format(-1, 0)];
        } else {
          // A path that gave no module is kept as a missing file. It adds no version to the
          // counts, is not passed to AddPackageFile, and gets no Java or JVM level and no
          // attributes.
          auto ghost = std::make_shared<GhostModule>(path.c_str(), nullptr, -1, 0, 0, 0, nullptr);
          // Has to come before the pointer is moved into the PackageFile, which leaves ghost
          // empty.
          ghost->SetSelfDestruct(selfDestruct);
          auto* file = new packagedb::PackageFile(db, std::move(ghost), nullptr);
          if (system) file->SetFlag(PackageItem::kSystem, true);
          file->SetFlag(PackageItem::kRequired, required);
          file->SetFlag(PackageItem::kHidden, hidden);
          file->SetValue(6, languageCode);
          package->AddMissingFile(file);
        }
      });
    }
    return true;
  });
  return created;
}
