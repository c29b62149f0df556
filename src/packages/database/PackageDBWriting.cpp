// The application descriptor of the preserved device items, the package
// XML of the tree, and the macros of package texts.

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device_config/targeting/TargetDevice.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "packages/model/PackageFile.h"
#include "programmers/modules/DeviceModule.h"
#include "programmers/modules/ModuleVersion.h"

using qorXML::qi_ptr;
using qorXML::xmlElement;

// "V3" asks for three parts with trailing zeros dropped, "V03" for three parts with them kept:
// atoi reads 3 from both, and the leading zero only sets the flag. A format that does not start
// with a capital V copies the value unchanged. The output is cleared before the value is read, so
// the value must not point into it.
void formatVersionMacro(std::string* out, const char* format, const char* value) {
  out->clear();
  if (!value) return;
  if (!format || format[0] != 'V') {
    *out = value;
    return;
  }
  const int count = std::atoi(format + 1);
  const bool dropZeros = format[1] != '0';
  ModuleVersion version(value);
  version.Format(out, count, dropZeros ? ModuleVersion::kDropTrailingZeros : 0);
}

namespace packagedb {

namespace {

// The position in this table is also the text number passed to the package, so the order must
// follow the package's text indices and there must be at least Package::kTextCount entries.
const char* const kTextElements[] = {"name", "description", "version", "vendor", "copyright"};

// The length test comes first because the comparison starts four characters before the end.
bool EndsWithCod(const std::string& name) {
  return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".cod") == 0;
}

// Lets callers pass a null text, which becomes an empty string.
qor::QORString Wide(const char* text) { return qor::QORString(text ? text : ""); }

}  // namespace

// An element is added for each text of the package, in table order. Language 0 is used for the
// texts directly below the application.
void writeApplicationTexts(xmlElement* element, Package* package, unsigned language) {
  for (int index = 0; index < Package::kTextCount; ++index) {
    qi_ptr<xmlElement> child = element->appendChildElement(Wide(kTextElements[index]));
    if (child) child->put_text(package->GetTextStringForLanguage(static_cast<unsigned>(index), language));
  }
}

// Writes one package and, by recursion, its children nested inside it. The element is attached
// before the id is checked, so a false answer leaves a partial tree behind; the caller has to drop
// the document, as WriteAlxFile does by returning before the save.
bool writeApplicationElement(xmlElement* parent, PackageDB* db, Package* package) {
  qi_ptr<xmlElement> application = parent->appendChildElement(Wide("application"));
  if (!application) return false;
  const char* id = package->GetText(PackageItem::kId);
  if (!id || !*id) return false;
  application->setAttribute(Wide("id"), Wide(id));
  writeApplicationTexts(application.get(), package, 0);
  for (uint32_t language : db->GetLanguages()) {
    // The texts of language 0 already stand on the application element itself.
    if (language == 0) continue;
    qi_ptr<xmlElement> element = application->appendChildElement(Wide("language"));
    if (!element) return false;
    char langid[16];
    // Sixteen characters are enough: the prefix, at most eight hex digits and the terminator take
    // 11. Language 1033 is written as "0x0409".
    std::snprintf(langid, sizeof langid, "0x%04x", language);
    element->setAttribute(Wide("langid"), Wide(langid));
    writeApplicationTexts(element.get(), package, language);
  }
  if (package->GetModuleCount() > 0) {
    qi_ptr<xmlElement> fileset = application->appendChildElement(Wide("fileset"));
    if (!fileset) return false;
    fileset->setAttribute(Wide("Java"), Wide("1.0"));
    qi_ptr<xmlElement> files = fileset->appendChildElement(Wide("files"));
    if (!files) return false;
    std::string list;
    for (int i = 0; i < package->GetModuleCount(); ++i) {
      PackageFile* file = package->GetModule(i);
      const int code = file->GetValue(PackageItem::kValueLanguageCode);
      // A file with language code 0 is listed whatever the languages are; any other code must be
      // among the database's languages.
      if (code != 0 && !db->HasLanguage(static_cast<uint32_t>(code))) continue;
      DeviceModule* module = file->GetModulePtr(1);
      if (!module) continue;
      std::string name = module->GetName();
      // A nameless module would be listed as a bare ".cod".
      if (name.empty()) continue;
      // Only Java modules get the suffix, and one already there in any letter case is not doubled:
      // "A.COD" stays, "mail" becomes "mail.cod".
      if (module->GetType() == DeviceModule::kJava && !EndsWithCod(name)) name += ".cod";
      // The line break goes before each name and one more closes the list, so every name stands on
      // a line of its own inside the element.
      list += "\r\n" + name;
    }
    if (!list.empty()) {
      list += "\r\n";
      files->put_text(Wide(list.c_str()));
    }
  }
  for (int i = 0; i < package->GetChildCount(); ++i) {
    if (!writeApplicationElement(application.get(), db, package->GetChild(i))) return false;
  }
  return true;
}

// True does not prove that a file exists: with no preserved items it returns before it even looks
// at the path. A failure in one application abandons the whole document unsaved.
bool PackageDB::WriteAlxFile(const char* path) {
  if (preservedItems_.empty()) return true;
  if (!path || !*path) return false;
  qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  if (!document) return false;
  qi_ptr<xmlElement> loader = document->appendChildElement(Wide("loader"));
  if (!loader) return false;
  loader->setAttribute(Wide("version"), Wide("1.0"));
  for (auto& [name, item] : preservedItems_) {
    // Only direct children of the root start an application here; a nested package is written
    // through the recursion from its parent. The load action is not tested again for those.
    if (item->GetParent() != root_ || item->GetLoadAction() == 0) continue;
    if (!writeApplicationElement(loader.get(), this, item)) return false;
  }
  return document->save(Wide(path)) == qorXML::xmlSuccess;
}

int PackageDB::WritePackagesXML(xmlElement* container, bool fileInformation) {
  int count = 0;
  for (int i = 0; i < root_->GetChildCount(); ++i) {
    qi_ptr<xmlElement> element = container->appendChildElement(Wide("package"));
    if (element) root_->GetChild(i)->SaveToXML(element.get(), fileInformation);
    // Counts the root's children, including one for which no element could be created.
    ++count;
  }
  return count;
}

// Answers whether at least one macro was replaced, not whether the text differs. The output may be
// null if only that answer is wanted.
bool PackageDB::ExpandText(qor::QORString* out, const qor::QORString& text, const char* appsVersion) {
  const WCHAR* wide = text.WideText();
  // Most texts hold no macro: they stay as they are.
  if (!wide || std::u16string_view(wide, static_cast<size_t>(text.Length())).find(u'%') == std::u16string_view::npos) {
    if (out) *out = qor::QORString(wide ? wide : u"");
    return false;
  }
  const std::u16string source(wide, static_cast<size_t>(text.Length()));
  std::u16string result;
  bool changed = false;
  size_t position = 0;
  while (position < source.size()) {
    const size_t open = source.find(u'%', position);
    if (open == std::u16string::npos) {
      result.append(source, position, std::u16string::npos);
      break;
    }
    result.append(source, position, open - position);
    const size_t close = source.find(u'%', open + 1);
    // A percent sign without a partner is ordinary text, so the rest is copied as it stands.
    if (close == std::u16string::npos) {
      result.append(source, open, std::u16string::npos);
      break;
    }
    // The second sign stays in play as a possible opening one: "%%_vendorID%" gives a percent sign
    // followed by the vendor id, while "a%%b" comes out unchanged.
    if (close == open + 1) {
      result.push_back(u'%');
      position = close;
      continue;
    }
    const std::u16string macro = source.substr(open + 1, close - open - 1);
    const size_t colon = macro.find(u':');
    // Without a colon the substring length is npos, which takes the whole macro as the name.
    // "_platformVersion:V2" splits into the name and the format "V2".
    qor::QORString name(macro.substr(0, colon).c_str());
    const bool hasFormat = colon != std::u16string::npos;
    qor::QORString format(hasFormat ? macro.substr(colon + 1).c_str() : u"");
    const char* narrowName = name.NarrowText();
    std::string nameText = narrowName ? narrowName : "";
    const char* value = nullptr;
    // The caller's version wins over the target's definition; when it is null, both names are
    // looked up in the target like any other.
    if ((nameText == "_appsVersion" || nameText == "_appVersion") && appsVersion) {
      value = appsVersion;
    } else if (target_) {
      value = target_->GetDefinition(nameText.c_str());
    }
    if (value) {
      std::string formatted = value;
      if (hasFormat) {
        const char* narrowFormat = format.NarrowText();
        formatVersionMacro(&formatted, narrowFormat ? narrowFormat : "", value);
      }
      qor::QORString expanded(formatted.c_str());
      const WCHAR* expandedText = expanded.WideText();
      if (expandedText) result.append(expandedText, static_cast<size_t>(expanded.Length()));
      changed = true;
      position = close + 1;
    } else {
      // The closing sign of an unknown macro is not consumed, since it may open the next one. In
      // "50% of %_vendorID%" the piece "% of " is copied, and the search resumes at the second
      // sign and finds _vendorID.
      result.append(source, open, close - open);
      position = close;
    }
  }
  if (out) *out = qor::QORString(result.c_str());
  return changed;
}

}  // namespace packagedb
