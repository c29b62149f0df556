// Reading and writing the package specification file "specification.pkg".

#include "packages/providers/SpecificationFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device_config/targeting/XmlText.h"
#include "foundation/files/FileContents.h"
#include "foundation/files/FolderHelpers.h"
#include "foundation/files/PathHelpers.h"
#include "foundation/system/VersionValues.h"
#include "foundation/text/TextHelpers.h"
#include "logging/clogger/CLogger.h"
#include "packages/providers/FileSystem.h"
#include "packages/providers/PackageSpecificationImpl.h"
#include "packages/providers/SpecificationSearch.h"
#include "platform/filesystem/DirectoryApi.h"
#include "platform/filesystem/PathMapping.h"
#include "xml/TextWrites.h"

using qorXML::qi_ptr;
using qorXML::xmlElement;

namespace {

qor::QORString Wide(const std::string& text) { return qor::QORString(text.c_str()); }

// The name after the last separator.
std::string BaseName(const std::string& path) {
  // Both kinds of separator count, so "data\img/boot.bin" gives "boot.bin"; a path that ends in a
  // separator gives an empty name.
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Compares the bare name, letter case included. Both the reading of a file list and the listing of
// a folder ask here, so the two ways of filling a tree leave out the same names.
bool IsSkippedName(const std::string& path) {
  const std::string name = BaseName(path);
  return name == kSpecificationFileName || name == kPackageCacheFileName;
}

std::string ElementText(xmlElement* element) {
  // A missing element and an empty one both give an empty text, which is why callers test required
  // children with empty() alone.
  if (!element) return {};
  qor::QORString text = element->text();
  return NarrowXmlText(text);
}

std::string ChildText(xmlElement* parent, const char16_t* name) {
  qi_ptr<xmlElement> child = FirstChildElement(parent, name);
  return ElementText(child.get());
}

// Size of a file that can be opened for reading; false (with the line on
// the standard output, naming the file by its full path) when it cannot.
// 0 when the file at `path` could be opened for reading (its status in
// *info), else the error the opening would meet. Nothing is opened: a pipe
// in the folder cannot hold the listing.
int ReadableStatus(const std::string& path, struct stat* info) {
  if (::stat(path.c_str(), info) != 0) return errno;
  // Opening a socket file fails with ENXIO although its status can be read, so that error is
  // returned without trying.
  if (S_ISSOCK(info->st_mode)) return ENXIO;
  // AT_EACCESS tests with the effective user and group, as a real open would; the default would
  // use the real ones.
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

bool FileLength(const std::string& path, uint64_t* size) {
  // The listing gave the name as it is on the disk: the search without
  // regard to case only when it is gone.
  struct stat info {};
  int error = ReadableStatus(platform::NativePath(path), &info);
  // Only a missing file or path part starts the second search. Another error, such as a denied
  // permission, means that the name was found, so it is reported straight away.
  if (error == ENOENT || error == ENOTDIR) error = ReadableStatus(platform::ResolvePath(path), &info);
  if (error != 0) {
    std::string full;
    NormalizePathOrUrl(&full, path.c_str());
    std::printf("error opening file: %s\n", full.c_str());
    return false;
  }
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

// Joins the numbers with semicolons in the given format: 16 and 42 with "%X" become "10;2A". The
// buffer is large enough, as a 32-bit number takes at most eight hexadecimal digits, or ten
// decimal digits and a sign.
template <class Numbers>
std::string JoinNumbers(const Numbers& numbers, const char* format) {
  std::string out;
  char piece[16];
  for (uint32_t number : numbers) {
    if (!out.empty()) out += ';';
    std::snprintf(piece, sizeof piece, format, number);
    out += piece;
  }
  return out;
}

}  // namespace

int32_t packageTypeFromKeyword(const std::string& keyword) {
  if (keyword == "SYSTEM") return PackageSpecification::kSystem;
  if (keyword == "SYSTEM_DEPENDENT" || keyword == "VERSION_SPECIFIC") return PackageSpecification::kSystemDependent;
  return PackageSpecification::kNormal;
}

// The reverse of packageTypeFromKeyword except for one spelling: a file that said
// "VERSION_SPECIFIC" is written back as "SYSTEM_DEPENDENT", and an unknown keyword comes back as
// "NORMAL".
const char* packageTypeKeyword(int32_t type) {
  switch (type) {
    case PackageSpecification::kSystem:
      return "SYSTEM";
    case PackageSpecification::kSystemDependent:
      return "SYSTEM_DEPENDENT";
    default:
      return "NORMAL";
  }
}

// Parses the file and checks the required parts before anything is constructed, so a caller gets
// either a filled specification or null. Each type needs an id and a "packagefiles" element;
// system and system-dependent packages also need a version and a hardware list. A normal package
// without those two is accepted.
std::unique_ptr<PackageSpecificationImpl> createPackageSpecification(const std::string& path,
                                                                     PackageProvider* provider) {
  std::string bytes;
  if (!ReadFileToString(path.c_str(), &bytes)) return nullptr;
  qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  if (!document) {
    LOG_PRINT("createPackageSpecification", 1, "Error creating xml document");
    return nullptr;
  }
  // The bytes already read stand for the file; the text is the fallback.
  if (document->loadBytes(bytes.data(), bytes.size()) != qorXML::xmlSuccess &&
      document->loadXML(qor::QORString(bytes.c_str())) != qorXML::xmlSuccess) {
    qi_ptr<qorXML::xmlParseError> error = document->parseError();
    qor::QORString reason = error ? error->reason() : qor::QORString();
    LOG_PRINT("createPackageSpecification", 1,
              "Syntax error in specification file file: %s line %d, column %d.  Reason: %S", path.c_str(),
              error ? error->line() : 0, error ? error->linepos() : 0, WideLogText(reason));
    return nullptr;
  }
  qi_ptr<xmlElement> root = document->documentElement();
  if (!root || NodeName(root.get()) != "packagespecification") return nullptr;
  qi_ptr<xmlElement> package = FirstChildElement(root.get(), u"package");
  if (!package) return nullptr;

  const std::string id = AttributeText(package.get(), u"id");
  if (id.empty()) return nullptr;
  const int32_t type = packageTypeFromKeyword(AttributeText(package.get(), u"type"));
  const bool system = type == PackageSpecification::kSystem;
  const bool needsVersion = system || type == PackageSpecification::kSystemDependent;
  const std::string version = AttributeText(package.get(), u"version");
  if (needsVersion && version.empty()) return nullptr;
  std::string platformVersion, appsVersion;
  // The two system versions, and further down the models, memory sizes and flags, are looked at
  // for system packages only; on other types they are ignored even if the file has them.
  if (system) {
    platformVersion = AttributeText(package.get(), u"platform-ver");
    appsVersion = AttributeText(package.get(), u"apps-ver");
  }
  const std::string hardware = ChildText(package.get(), u"Hardware");
  if (needsVersion && hardware.empty()) return nullptr;
  std::string models, memorySizes;
  uint32_t flags = 0;
  if (system) {
    models = ChildText(package.get(), u"Models");
    memorySizes = ChildText(package.get(), u"MemorySizes");
    const std::string flagText = AttributeText(package.get(), u"flags");
    // Base 16 takes the text with or without its prefix: "0x00000010" and "10" both give 16. The
    // writer uses the prefixed form.
    flags = flagText.empty() ? 0 : static_cast<uint32_t>(std::strtoul(flagText.c_str(), nullptr, 16));
  }
  qi_ptr<xmlElement> packageFiles = FirstChildElement(package.get(), u"packagefiles");
  if (!packageFiles) return nullptr;

  auto specification = std::make_unique<PackageSpecificationImpl>(provider);
  readPackageFiles(packageFiles.get(), &specification->files());
  specification->setName(id);
  specification->setType(type);
  specification->setVersion(ParseVersion(version.c_str()));
  // The package folder is not stored in the file; it is the folder that the file was found in, so
  // a moved package stays valid.
  std::string folder;
  SplitPath(path.c_str(), &folder, nullptr);
  specification->setDirectory(PathJoin(folder, std::string()));
  std::vector<uint32_t> ids;
  // Hardware ids are hexadecimal without a prefix, matching the "%X" of the writer: "10" is read
  // as 16. Memory sizes below are decimal, so there "10" is ten.
  SplitToNumberList(";, ", hardware.c_str(), 16, &ids);
  specification->setHardwareIds(std::move(ids));
  specification->setSystemVersions(platformVersion, appsVersion);
  if (!models.empty()) {
    std::vector<std::string> names;
    SplitToStringList(";, ", models.c_str(), &names);
    specification->setModelNames(std::move(names));
  }
  if (!memorySizes.empty()) {
    std::set<uint32_t> sizes;
    SplitToNumberSet(";, ", memorySizes.c_str(), 10, &sizes);
    specification->setMemorySizes(std::move(sizes));
  }
  specification->setFlags(flags);
  return specification;
}

// Fills the tree from the "file" and "directory" children of the element and calls itself for each
// directory, so the tree takes on the nesting of the XML. Entries are added to what the tree
// already holds.
void readPackageFiles(xmlElement* element, FileSystem* tree) {
  if (!element || !tree) return;
  ForEachChildElement(element, u"file", [tree](xmlElement* file) {
    const std::string name = AttributeText(file, u"id");
    const std::string size = AttributeText(file, u"size");
    // A missing size attribute reads as an empty text and gives 0. Sizes are parsed as 64-bit
    // numbers, so files over 4 GB keep their length.
    if (!IsSkippedName(name)) tree->addFile(name, std::strtoull(size.c_str(), nullptr, 10));
  });
  ForEachChildElement(element, u"directory", [tree](xmlElement* directory) {
    // The parent takes ownership of the new folder first; the returned pointer is then used to
    // fill it.
    FileSystem* child = tree->addDirectory(std::make_unique<FileSystem>(AttributeText(directory, u"id")));
    readPackageFiles(directory, child);
  });
}

void readFolderFiles(const std::string& folder, FileSystem* tree) {
  if (!tree) return;
  // One listing serves both: the files (links to files too) and the
  // sub-folders (not links), each in name order.
  std::set<std::string> files, folders;
  auto sort = [&](const std::string& name, bool isFolder, bool isLink) {
    // A link to a folder lands in neither set, so a link that points back up cannot make the
    // recursion endless. The "." and ".." entries are dropped for the same reason.
    if (!isFolder) files.insert(name);
    else if (!isLink && !IsDotEntry(name.c_str())) folders.insert(name);
  };
  const std::string pattern = PathJoin(folder, std::string("*"));
  // The kinds of the entries are all that is read of the listing.
  if (!platform::ListEntryKinds(pattern.c_str(), sort)) {
    // Reached only when the quicker listing reports failure. A name that it had already delivered
    // does no harm, since the sets keep one copy.
    win::WIN32_FIND_DATAA data;
    HANDLE find = win::FindFirstFileA(pattern.c_str(), &data);
    // A folder that cannot be listed leaves both sets empty, so nothing is added to the tree and
    // no error is returned.
    if (find != win::INVALID_HANDLE_VALUE) {
      // The first entry already arrives with FindFirstFileA, so it has to be handled before the
      // next one is requested.
      do {
        sort(data.cFileName, (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0,
             (data.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT) != 0);
      } while (win::FindNextFileA(find, &data));
      win::FindClose(find);
    }
  }
  for (const std::string& name : files) {
    uint64_t size = 0;
    // The length is asked for before the name is tested, so an unreadable generated file still
    // gets its line on the standard output although it would not be listed anyway.
    if (FileLength(PathJoin(folder, name), &size) && !IsSkippedName(name)) tree->addFile(name, size);
  }
  // A sub-folder is added before its contents are read, so an empty one still appears in the tree.
  for (const std::string& sub : folders)
    readFolderFiles(PathJoin(folder, sub), tree->addDirectory(std::make_unique<FileSystem>(sub)));
}

// Writes the layout that readPackageFiles reads: for each level the files with id and size, then
// the directories with their contents nested inside.
void writePackageFileTree(xmlElement* parent, const FileSystem& tree) {
  if (!parent) return;
  for (const auto& [name, size] : tree.getFiles()) {
    qi_ptr<xmlElement> file = qorXML::appendChildElementUtf8(parent, "file");
    if (!file) continue;
    qorXML::setAttributeUtf8(file.get(), "id", qorXML::utf8FromNarrow(name));
    qorXML::setAttributeUtf8(file.get(), "size", std::to_string(size));
  }
  for (const auto& directory : tree.getDirectories()) {
    qi_ptr<xmlElement> element = qorXML::appendChildElementUtf8(parent, "directory");
    // When the element cannot be made, the whole branch below it is left out and the remaining
    // directories are still written.
    if (!element) continue;
    qorXML::setAttributeUtf8(element.get(), "id", qorXML::utf8FromNarrow(directory->getName()));
    writePackageFileTree(element.get(), *directory);
  }
}

void writePackageFiles(xmlElement* parent, const char* name, const std::string& folder) {
  if (!parent) return;
  qi_ptr<xmlElement> target(parent);
  // With a name, the listing goes into a new "directory" element that carries it as id; with null,
  // the entries go directly into the parent, as the "packagefiles" element needs.
  if (name) {
    target = parent->appendChildElement(qor::QORString(u"directory"));
    if (!target) return;
    target->setAttribute(qor::QORString(u"id"), qor::QORString(name));
  }
  FileSystem tree;
  readFolderFiles(folder, &tree);
  writePackageFileTree(target.get(), tree);
}

// Adds a "package" element to the root that the caller has already created. Without a document or
// root nothing is written and the result is still true, so true does not prove that the element
// exists.
bool writeSpecificationElement(qorXML::xmlDocument* document, PackageSpecificationImpl& specification,
                               const FileSystem* tree) {
  qi_ptr<xmlElement> root = document ? document->documentElement() : qi_ptr<xmlElement>();
  if (!root) return true;
  root->setAttribute(qor::QORString(u"version"), qor::QORString(u"1.0"));
  qi_ptr<xmlElement> package = root->appendChildElement(qor::QORString(u"package"));
  if (!package) return true;
  package->setAttribute(qor::QORString(u"id"), Wide(specification.getName()));
  package->setAttribute(qor::QORString(u"type"), qor::QORString(packageTypeKeyword(specification.getType())));
  char version[32] = {};
  FormatVersion(specification.getVersion(), version, sizeof version);
  package->setAttribute(qor::QORString(u"version"), qor::QORString(version));
  // These attributes are limited to the type for which the reader looks at them.
  if (specification.getType() == PackageSpecification::kSystem) {
    std::string platformVersion, appsVersion;
    specification.getSystemVersions(&platformVersion, &appsVersion);
    if (!platformVersion.empty()) package->setAttribute(qor::QORString(u"platform-ver"), Wide(platformVersion));
    if (!appsVersion.empty()) package->setAttribute(qor::QORString(u"apps-ver"), Wide(appsVersion));
    char flags[16];
    // Padded to eight digits: flags of 31 are written as "0x0000001F".
    std::snprintf(flags, sizeof flags, "0x%08X", specification.getFlags());
    package->setAttribute(qor::QORString(u"flags"), qor::QORString(flags));
  }
  qi_ptr<xmlElement> hardware = package->appendChildElement(qor::QORString(u"Hardware"));
  std::vector<uint32_t> ids;
  specification.getHardwareIds(&ids);
  // The element is added even when there are no ids and then stays empty. The reader accepts that
  // for a normal package but refuses it for the two system types.
  if (hardware && !ids.empty()) hardware->put_text(Wide(JoinNumbers(ids, "%X")));
  std::vector<std::string> models;
  if (specification.getModelNames(&models) > 0) {
    std::string joined;
    // The separator goes before each name but the first: "A" and "B" become "A;B".
    for (const std::string& model : models) joined += (joined.empty() ? "" : ";") + model;
    qi_ptr<xmlElement> element = package->appendChildElement(qor::QORString(u"Models"));
    if (element) element->put_text(Wide(joined));
  }
  std::set<uint32_t> sizes;
  // Unlike the hardware list, the models and memory sizes get no element at all when they are
  // empty; the reader treats a missing element as an empty list.
  if (specification.getMemorySizes(&sizes) > 0) {
    qi_ptr<xmlElement> element = package->appendChildElement(qor::QORString(u"MemorySizes"));
    if (element) element->put_text(Wide(JoinNumbers(sizes, "%d")));
  }
  qi_ptr<xmlElement> packageFiles = package->appendChildElement(qor::QORString(u"packagefiles"));
  // A caller that has just listed the folder passes its tree and saves a second walk over the
  // disk. Both writers return at once when the "packagefiles" element could not be created.
  if (tree) writePackageFileTree(packageFiles.get(), *tree);
  else writePackageFiles(packageFiles.get(), nullptr, specification.getDirectory());
  return true;
}
