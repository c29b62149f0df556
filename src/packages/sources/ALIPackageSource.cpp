/*
 * Reads a line-oriented package descriptor in two ways: a scan that yields one summary, and a load
 * that builds the package, its components and their module files in the database. Both read the
 * descriptor anew and take it through a LineStream, splitting each line into a tag and a value. In
 * a load, the recursive calls share one stream and one line counter, so a component starts reading
 * where its parent stopped. A package joins its parent only after its own modules and components
 * are done.
 */
#include "packages/sources/ALIPackageSource.h"

#include <strings.h>

#include <algorithm>

#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "packages/model/PackageFile.h"
#include "programmers/modules/DeviceModule.h"

namespace {

// The carriage return has to be in this set: LineStream cuts at the line feed only, so lines
// ending in both characters still carry it.
constexpr std::string_view kWhiteSpace = " \f\n\r\t\v";

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

std::string Lower(std::string_view text) {
  std::string lowered(text);
  // Only ASCII letters change, so matching tags and keywords does not depend on the locale.
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

// The file text after its last separator, without its extension (a name
// that begins with its only dot keeps it).
std::string EntryName(std::string_view fileText) {
  const size_t separator = fileText.find_last_of("\\/");
  std::string_view name = separator == std::string_view::npos ? fileText : fileText.substr(separator + 1);
  // Only the last extension goes: "sub\App.Main.dll" gives "App.Main", while ".dll" stays whole
  // because its only dot is at 0.
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  return std::string(name);
}

}  // namespace

// The descriptor's lines, each without its line feed. A line too long for
// the reader's buffer ends the stream there.
class ALIPackageSource::LineStream {
 public:
  // The stream and the lines it hands out are views, so the descriptor text must outlive them.
  explicit LineStream(std::string_view text) : text_(text) {}

  bool Next(std::string_view* line) {
    if (ended_ || position_ >= text_.size()) return false;
    size_t end = text_.find('\n', position_);
    if (end == std::string_view::npos) end = text_.size();
    // A line of 511 characters is still read, one of 512 is not. To the caller this looks like the
    // normal end of the text.
    if (end - position_ >= kLineBuffer) {
      ended_ = true;
      return false;
    }
    *line = text_.substr(position_, end - position_);
    position_ = end + 1;
    return true;
  }

 private:
  std::string_view text_;
  size_t position_ = 0;
  bool ended_ = false;
};

// For example, " <Version>  1.2 " gives the tag "<Version>" and the rest "1.2"; case is left to
// the caller. Either output may be null. The tag is written before the rest is taken from the
// line, so it must not be the string that the line views.
bool parseBracketTag(std::string_view line, char open, std::string* tag, std::string* rest) {
  const std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed[0] != open) return false;
  const char close = open == '<' ? '>' : ']';
  const size_t end = trimmed.find(close, 1);
  // A closing bracket at position 1 means an empty tag such as "<>", which is refused.
  if (end == std::string_view::npos || end == 1) return false;
  if (tag) tag->assign(trimmed.substr(0, end + 1));
  if (rest) rest->assign(Trim(trimmed.substr(end + 1)));
  return true;
}

// For example, "[large, datatac] sub\App.dll" gives an entry named "App" with the large-screen and
// Datatac conditions combined. Without a prefix the conditions are 0, which ParsePackage takes as
// a file that must be there.
std::unique_ptr<ModuleFileEntry> parseFileLine(const FilePackageSource& source, std::string_view line) {
  uint32_t conditions = 0;
  std::string fileText(line);
  if (!line.empty() && line[0] == '[') {
    std::string list;
    if (!parseBracketTag(line, '[', &list, &fileText)) return nullptr;
    // The bracket rule guarantees at least one character between the brackets, so cutting off both
    // ends stays in range.
    const std::string keywords = Lower(std::string_view(list).substr(1, list.size() - 2));
    size_t start = 0;
    while (true) {
      const size_t comma = keywords.find(',', start);
      const std::string_view keyword =
          Trim(std::string_view(keywords).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (keyword == "datatac") {
        conditions |= ModuleFileEntry::kDatatac;
      } else if (keyword == "mobitex") {
        conditions |= ModuleFileEntry::kMobitex;
      } else if (keyword == "large") {
        conditions |= ModuleFileEntry::kLargeScreen;
      } else if (keyword == "small") {
        conditions |= ModuleFileEntry::kSmallScreen;
      } else {
        // An empty keyword ends up here too, so "[large,]" is as invalid as an unknown word.
        return nullptr;
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  auto entry = std::make_unique<ModuleFileEntry>();
  entry->path = source.PathInFolder(fileText);
  entry->name = EntryName(fileText);
  entry->conditions = conditions;
  return entry;
}

ALIPackageSource::ALIPackageSource(const char* path, uint32_t hardwareId, uint64_t systemVersion) {
  Open(path, hardwareId, systemVersion);
}

void ALIPackageSource::Open(const char* path, uint32_t hardwareId, uint64_t systemVersion) {
  SetPath(path);
  // A hardware id of 0 means that none was given, and it is not added to the source's list.
  if (hardwareId != 0) AddHardwareId(hardwareId);
  systemVersion_ = systemVersion;
  status_ = kOk;
  valid_ = true;
  models_ = ScreenModelLists::Read();
}

int ALIPackageSource::GetPackageSummaries(std::list<PackageSummary>* summaries) {
  summaries->clear();
  std::string text;
  if (!ReadDescriptor(&text)) return kUnreadable;
  LineStream stream(text);
  PackageSummary summary;
  bool named = false;
  bool badLine = false;
  std::string_view line;
  while (stream.Next(&line)) {
    if (Trim(line).empty()) continue;
    std::string tag;
    std::string value;
    if (!parseBracketTag(line, '<', &tag, &value)) {
      badLine = true;
      break;
    }
    tag = Lower(tag);
    // The first display name wins, so the name of a component further down does not replace that
    // of the package. Tags not handled here are passed over, whereas a load refuses unknown ones.
    if (tag == "<display_name>" && !named) {
      summary.id = value;
      summary.name = value;
      named = true;
    } else if (tag == "<version>") {
      summary.version = value;
    }
  }
  // A display name read before a bad line still makes the summary.
  if (named && !summary.id.empty()) {
    summaries->push_back(summary);
    return kOk;
  }
  // Without a usable name, the result tells a line that broke the tag rule from a text that ended
  // without a name.
  return badLine ? kNotATagLine : kSummaryWithoutId;
}

int ALIPackageSource::Load(PackageDB* db, uint32_t flags, const std::atomic<bool>*) {
  if (!db || !(flags & PackageDB::loadApplications)) return 0;
  std::string text;
  if (!ReadDescriptor(&text)) return 0;
  LineStream stream(text);
  int lineCounter = 0;
  // Stands in when the package lists no files: a base name of "Mail" gives "Mail.DLL". Components
  // get no such default.
  const std::string defaultFileName = baseName_ + ".DLL";
  // The result is not passed on; a failure recorded in the source's status and error line is what
  // callers can look at.
  ParsePackage(db, nullptr, stream, &lineCounter, defaultFileName.c_str());
  return 0;
}

void ALIPackageSource::DiscardPackage(PackageDB* db, Package* package) {
  // Module files made for it (and its components) are the database's:
  // take them back so that none is left without its package.
  for (int i = package->GetChildCount() - 1; i >= 0; --i) {
    // The index runs downwards because every pass detaches a child. Detaching comes before the
    // recursive call, which deletes the child.
    Package* child = package->GetChild(i);
    package->RemovePackage(child);
    DiscardPackage(db, child);
  }
  while (package->GetModuleCount() > 0) {
    // The file leaves both the package and the database before it is deleted, so neither keeps a
    // pointer to it. Taking the first file each time works because removal shortens the list.
    packagedb::PackageFile* file = package->GetModule(0);
    package->RemoveModuleFile(file);
    db->RemovePackageFile(file);
    delete file;
  }
  delete package;
}

// Reads one package up to its first "<component>", a "</component>" or the end of the stream, then
// builds it. A package's own tags must therefore precede its components. A null parent marks the
// top package, which goes under the database's root; a component gets the package being built.
bool ALIPackageSource::ParsePackage(PackageDB* db, Package* parent, LineStream& stream, int* lineCounter,
                                    const char* defaultFileName) {
  std::string displayName;
  std::string description;
  std::string version;
  uint32_t screenSize = 0;
  std::map<std::string, std::unique_ptr<ModuleFileEntry>> entries;
  auto addEntry = [&entries](std::unique_ptr<ModuleFileEntry> entry) {
    std::string key = entry->name;
    // Names that occur again get a number: three files called "App" become "App", "App1" and
    // "App2". The suffix is added to the original name each time, so the entry is renamed only
    // after the search.
    for (int suffix = 1; entries.count(key) != 0; ++suffix) key = entry->name + std::to_string(suffix);
    entry->name = key;
    entries.emplace(key, std::move(entry));
  };
  auto fail = [this, lineCounter](int status) {
    status_ = status;
    errorLine_ = *lineCounter;
    return false;
  };

  bool componentFollows = false;
  std::string_view line;
  while (stream.Next(&line)) {
    ++*lineCounter;
    if (Trim(line).empty()) continue;
    std::string tag;
    std::string value;
    if (!parseBracketTag(line, '<', &tag, &value)) return fail(kNotATagLine);
    tag = Lower(tag);
    if (tag == "<display_name>") {
      displayName = value;
    } else if (tag == "<description>") {
      description = value;
    } else if (tag == "<version>") {
      version = value;
    } else if (tag == "<screen_size>") {
      const std::string size = Lower(value);
      // "any" withdraws an earlier screen size, while an unrecognised word leaves it as it was.
      if (size == "large") screenSize = ModuleFileEntry::kLargeScreen;
      else if (size == "small") screenSize = ModuleFileEntry::kSmallScreen;
      else if (size == "any") screenSize = 0;
    } else if (tag == "<file>") {
      std::unique_ptr<ModuleFileEntry> entry = parseFileLine(*this, value);
      if (!entry) return fail(kBadFileLine);
      addEntry(std::move(entry));
    } else if (tag == "<component>") {
      // The tag is already consumed, so the component's own call starts on the line after it.
      componentFollows = true;
      break;
    } else if (tag == "</component>") {
      break;
    } else {
      return fail(kUnknownTag);
    }
  }
  if (entries.empty() && defaultFileName) {
    if (std::unique_ptr<ModuleFileEntry> entry = parseFileLine(*this, defaultFileName)) addEntry(std::move(entry));
  }
  if (!parent) {
    // Leaves without touching the status when the package has no name or another source is
    // preferred for it. Components are not tested and may be nameless.
    if (displayName.empty() || !db->IsPreferredSource(displayName.c_str(), GetLocation())) return false;
    parent = db->GetRoot();
  }

  auto* package = new Package(db, this);
  package->SetText(PackageItem::kName, qor::QORString(displayName.c_str()));
  package->SetText(PackageItem::kId, qor::QORString(displayName.c_str()));
  package->SetText(PackageItem::kDescription, qor::QORString(description.c_str()));
  package->SetText(PackageItem::kVersion, qor::QORString(version.c_str()));

  const TargetDevice* target = db->GetTargetDevice();
  int counted = 0;
  for (auto& [name, entry] : entries) {
    // The package's screen size is added to the conditions of each file, so from here on a file
    // without keywords can be conditional as well.
    entry->conditions |= screenSize;
    if (!PassesConditions(target, entry->conditions, models_)) continue;
    std::shared_ptr<DeviceModule> module = db->CreateModule(entry->path.c_str(), 0);
    if (module) {
      // The file is registered with both the package and the database, which is why later failures
      // must go through DiscardPackage rather than a plain delete.
      auto* file = new packagedb::PackageFile(db, std::move(module), nullptr);
      package->AddModuleFile(file, false);
      db->AddPackageFile(file);
      ++counted;
    } else if (entry->conditions == 0 || entries.size() == 1) {
      // A missing module is fatal when its file is unconditional or the only one listed. With two
      // files, a missing "[large]" one is passed over and the other can still carry the package.
      status_ = kModuleMissing;
      SetErrorText(entry->path.c_str());
      DiscardPackage(db, package);
      return false;
    }
  }
  // Files were listed but none produced a module, whether ruled out by conditions or missing. A
  // component that lists no files at all is allowed through.
  if (!entries.empty() && counted == 0) {
    status_ = kNoModules;
    DiscardPackage(db, package);
    return false;
  }
  while (componentFollows) {
    // The component attaches itself to this package at the end of its own call, so there is
    // nothing to take over here.
    ParsePackage(db, package, stream, lineCounter, nullptr);
    std::string_view next;
    if (!stream.Next(&next)) break;
    ++*lineCounter;
    std::string tag;
    // After a component, the very next line must open another one; a blank line does not qualify.
    // Only the end of the stream closes the list normally.
    if (!parseBracketTag(next, '<', &tag, nullptr) || Lower(tag) != "<component>") {
      fail(kNoComponentNext);
      DiscardPackage(db, package);
      return false;
    }
  }
  parent->AddPackage(package, nullptr);
  AddPackage(package);
  return true;
}
