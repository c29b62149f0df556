/*
 * Tests the functions that read module files from disk, either a single cod or an archive of
 * stored cods, and the helpers that look at archives in memory. Each test builds its bytes with
 * the cod_forms helpers, writes them to a fixture folder and checks the return code and the filled
 * record or buffer. Malformed forms must be refused without overrunning the caller's buffer.
 * Offsets and digests are compared with what Python reads from the same file, so the expected
 * values do not come from the code under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "programmers/morrowkit/files/ArchiveBuffer.h"
#include "programmers/morrowkit/files/ModuleFile.h"
#include "programmers/morrowkit/files/MorrowkitFiles.h"
#include "programmers/support/CodForms.h"
#include "programmers/support/FileFixture.h"

namespace {

using cod_forms::BuildArchive;
using cod_forms::BuildCod;
using cod_forms::CodForm;
using cod_forms::EntryForm;
using file_fixture::WriteFile;

// The digest of a cod's header, code and data sections, as python reads it.
const char* kCodDigests = R"(
import hashlib, struct, sys, zipfile
def cod_sha1(b):
    code, data = struct.unpack_from('<HH', b, 38)
    return hashlib.sha1(b[:44 + code + data]).hexdigest()
path = sys.argv[1]
if sys.argv[2] == 'plain':
    print(cod_sha1(open(path, 'rb').read()))
else:
    raw = open(path, 'rb').read()
    with zipfile.ZipFile(path) as z:
        for i in z.infolist():
            n, e = struct.unpack_from('<HH', raw, i.header_offset + 26)
            print(i.header_offset + 30 + n + e, i.file_size, cod_sha1(z.read(i)))
)";

// The buffer holds names that each end in a NUL, with an empty name closing the list: "a", NUL,
// "b", NUL, NUL becomes "a|b|". Without the closing NUL the loop would run on past the list.
std::string NameList(const char* buffer) {
  std::string out;
  for (const char* p = buffer; *p; p += std::strlen(p) + 1) out += std::string(p) + "|";
  return out;
}

// The first name is the module's own; the further ones are the modules it refers to, which the
// dependency reader lists.
CodForm Named(std::string name, std::vector<std::string> further = {}, std::vector<std::string> siblings = {}) {
  CodForm form;
  form.names = {std::move(name)};
  form.names.insert(form.names.end(), further.begin(), further.end());
  form.siblings = std::move(siblings);
  return form;
}

TEST(ModuleFileReaders, APathInAnotherCaseOrWithBackslashesStillFindsItsFile) {
  const std::string path = WriteFile("CaseApp.cod", BuildCod(Named("caseapp")));
  const std::string folder = path.substr(0, path.rfind('/'));
  // The same file is asked for by its exact path, with the case of its name changed, and with a
  // backslash as the separator.
  for (const std::string& asked : {path, folder + "/caseapp.COD", folder + "\\CaseApp.cod"}) {
    MorrowkitModuleInfo info{};
    EXPECT_EQ(loaderGetFileInfo(asked.c_str(), &info), 0) << asked;
    EXPECT_STREQ(info.name, "caseapp") << asked;
  }
  MorrowkitModuleInfo info{};
  EXPECT_EQ(loaderGetFileInfo((folder + "/nothing.cod").c_str(), &info), 8);
  // Here a file stands where a folder is needed, and the answer is the same 8 as for a missing
  // file.
  EXPECT_EQ(loaderGetFileInfo((path + "/below.cod").c_str(), &info), 8);
}

TEST(ModuleFileReaders, RefusesWhatIsNoCodAndNeverReadsPastTheDataSection) {
  // Each form below starts out well-formed and is spoiled in one place, so that a case which
  // passes wrongly points at one check.
  std::vector<uint8_t> short47 = BuildCod(Named("app"));
  short47.resize(47);
  CodForm codeSize6 = Named("app");
  codeSize6.codeSize = 6;
  CodForm early = Named("app");
  early.created = 0x2FFFFFFFu;
  CodForm versionPast = Named("app");
  // The entries hold names first, then versions, then siblings. With "app" alone entry 1 is
  // therefore the version and entry 2 a sibling, while in namePast entry 1 belongs to "lib".
  versionPast.entries[1] = 0x4000;  // version 0 beyond the section
  CodForm versionNoNul = Named("app");
  versionNoNul.lastVersionNul = false;
  CodForm namePast = Named("app", {"lib"});
  namePast.entries[1] = 0xFFFC;
  CodForm siblingPast = Named("app", {}, {"app-1"});
  siblingPast.entries[2] = 0x2000;
  std::vector<uint8_t> tablePast = BuildCod(Named("app"));
  // The data section follows the 44-byte header and 64 bytes of code, and the prefix count is its
  // byte 5.
  tablePast[44 + 64 + 5] = 200;  // prefix count: the table would run far past the section
  std::vector<uint8_t> truncated = BuildCod(Named("app"));
  truncated.resize(truncated.size() - 8);  // the data section is cut short
  // One byte over 8 MiB. The start of a proper cod is copied in so that the file is not refused
  // for its magic.
  std::vector<uint8_t> oversize(0x800001, 0);
  std::memcpy(oversize.data(), BuildCod(Named("big")).data(), 48);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"47 bytes", short47},
      {"code size 6", BuildCod(codeSize6)},
      {"created 0x2FFFFFFF", BuildCod(early)},
      {"version offset past the data", BuildCod(versionPast)},
      {"version without NUL", BuildCod(versionNoNul)},
      {"name offset past the data", BuildCod(namePast)},
      {"sibling offset past the data", BuildCod(siblingPast)},
      {"table past the data", tablePast},
      {"sections past the file", truncated},
      {"8 MiB + 1", oversize},
      {"neither magic", std::vector<uint8_t>(64, 0x41)},
      {"empty", {}},
  };
  // Every reader has to refuse every form with the same 10, not only the one that uses the spoiled
  // field.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = WriteFile("bad.cod", c.bytes);
    MorrowkitModuleInfo info{};
    EXPECT_EQ(loaderGetFileInfo(path.c_str(), &info), 10);
    char names[64];
    EXPECT_EQ(loaderGetFileDependencies(path.c_str(), names, sizeof names), 10);
    EXPECT_EQ(loaderGetFileSiblings(path.c_str(), names, sizeof names), 10);
    uint8_t digest[20];
    EXPECT_EQ(loaderGetFileHash(path.c_str(), digest), 10);
    // The same cod inside an archive is refused the same way.
    if (c.bytes.size() >= 4 && c.bytes.size() < 0x20000 && c.bytes[0] == 0xDE) {
      // Reached only for forms that begin like a cod and stay below 0x20000 bytes, which leaves
      // out the oversized file, the 0x41 bytes and the empty one.
      std::string zip = WriteFile("bad-zip.cod", BuildArchive({{"bad.cod", c.bytes}}));
      EXPECT_EQ(loaderGetFileInfo(zip.c_str(), &info), 10);
      MorrowkitSiblingInfo record;
      EXPECT_EQ(loaderGetSiblingInfo(zip.c_str(), &record, 1), 10);
    }
  }
  MorrowkitModuleInfo info{};
  EXPECT_EQ(loaderGetFileInfo((file_fixture::Folder() + "/missing.cod").c_str(), &info), 8);
  // A folder and a null path count as a file that cannot be found, 8, and not as a malformed one.
  EXPECT_EQ(loaderGetFileInfo(file_fixture::Folder().c_str(), &info), 8);
  EXPECT_EQ(loaderGetFileInfo(nullptr, &info), 8);
}

TEST(ModuleFileReaders, InfoOfAPlainCod) {
  CodForm form = Named("app", {"net_qor_cldc"});
  form.versions = {"2.1.0"};
  form.created = 0x5A000001u;
  form.trailing = 10;  // counted in the size, not part of the cod
  form.prefix = 3;
  std::vector<uint8_t> cod = BuildCod(form);
  std::string path = WriteFile("app.cod", cod);
  MorrowkitModuleInfo info{};
  // Set beforehand to show that the reader leaves flags as the caller had them.
  info.flags = 77;
  ASSERT_EQ(loaderGetFileInfo(path.c_str(), &info), 0);
  EXPECT_EQ(info.size, cod.size());
  EXPECT_EQ(info.created, 0x5A000001u);
  EXPECT_STREQ(info.name, "app");
  EXPECT_STREQ(info.version, "2.1.0");
  EXPECT_EQ(info.flags, 77u);

  // Names of 128 characters and versions of 64 do not fit the record; one
  // less does.
  struct Case {
    // The record has room for 127 and 63 characters plus a NUL. A longer text is left out whole
    // instead of being cut, and the call still succeeds. The last case shows that name and version
    // are judged separately: 300 characters drop the name, but the version of 10 stays.
    size_t name, version;
    bool nameKept, versionKept;
  } cases[] = {{127, 63, true, true}, {128, 64, false, false}, {300, 10, false, true}};
  for (const Case& c : cases) {
    CodForm longer = Named(std::string(c.name, 'n'));
    longer.versions = {std::string(c.version, '7')};
    path = WriteFile("long.cod", BuildCod(longer));
    MorrowkitModuleInfo got{};
    ASSERT_EQ(loaderGetFileInfo(path.c_str(), &got), 0) << c.name;
    EXPECT_EQ(std::strlen(got.name), c.nameKept ? c.name : 0u);
    EXPECT_EQ(std::strlen(got.version), c.versionKept ? c.version : 0u);
  }
}

// Counts the entries of /proc/self/fd, so it needs Linux. The iterator's own descriptor is
// included each time, which cancels out when two counts are compared.
size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

std::string VersionOf(const std::string& path) {
  MorrowkitModuleInfo info{};
  return loaderGetFileInfo(path.c_str(), &info) == 0 ? info.version : "(failed)";
}

// Within the scope, repeated reads of one path must share a single open file. The file is replaced
// halfway through, which makes it visible whether a read came from the held file or from the disk.
TEST(ModuleFileReaders, AReuseScopeReadsAFileOnceAndClosesItAtItsEnd) {
  CodForm first = Named("app");
  first.versions = {"1.0"};
  CodForm second = Named("app");
  second.versions = {"2.0"};
  const std::string path = WriteFile("reuse.cod", BuildCod(first));
  const std::string replacement = WriteFile("reuse-next.cod", BuildCod(second));
  const std::string other = WriteFile("reuse-other.cod", BuildCod(Named("lib")));
  // Taken after the fixture files are written and before the scope opens anything, as the base for
  // both later counts.
  const size_t before = OpenDescriptors();
  uint8_t digestInScope[20] = {};
  {
    morrowkit::ModuleFileReuse reuse;
    EXPECT_EQ(VersionOf(path), "1.0");
    // Replaced on disk: the scope's readers keep to the file they opened.
    std::filesystem::rename(replacement, path);
    EXPECT_EQ(VersionOf(path), "1.0");
    ASSERT_EQ(loaderGetFileHash(path.c_str(), digestInScope), 0);
    // Three reads of the path have cost one descriptor, not three.
    EXPECT_EQ(OpenDescriptors(), before + 1);

    // A reader of another file while the held one is in use (as from a
    // progress callback) leaves both readable.
    morrowkit::ModuleFile held, nested;
    ASSERT_EQ(held.Open(path.c_str()), 0);
    ASSERT_EQ(nested.Open(other.c_str()), 0);
    morrowkit::CodBuffer heldBytes, nestedBytes;
    EXPECT_EQ(held.ReadCod(0, held.Size(), &heldBytes), 0);
    EXPECT_EQ(nested.ReadCod(0, nested.Size(), &nestedBytes), 0);
  }
  // The scope and the two readers inside it have ended by now, so none of their descriptors may
  // remain.
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(VersionOf(path), "2.0");
  uint8_t digestNow[20] = {};
  ASSERT_EQ(loaderGetFileHash(path.c_str(), digestNow), 0);
  // The two versions differ in a section the digest covers, so equal digests would mean that one
  // of the reads used the wrong file.
  EXPECT_NE(std::memcmp(digestInScope, digestNow, sizeof digestNow), 0);
}

TEST(ModuleFileReaders, DependenciesAndSiblingsAreListedOnceInTheCallersBuffer) {
  std::string path = WriteFile("app.cod", BuildCod(Named("app", {"app-1", "lib", "lib"}, {"app", "app-1", "app-2"})));
  char buffer[64];
  // Filled with a marker byte, so that NULs found later must have been written by the call.
  std::memset(buffer, 0x55, sizeof buffer);
  ASSERT_EQ(loaderGetFileDependencies(path.c_str(), buffer, sizeof buffer), 0);
  // "app-1" is missing because it is a sibling, and the repeated "lib" appears once. Five bytes
  // are compared to include the closing NUL.
  EXPECT_EQ(std::string(buffer, 5), std::string("lib\0\0", 5));
  ASSERT_EQ(loaderGetFileSiblings(path.c_str(), buffer, sizeof buffer), 0);
  // The module's own name is in the stored sibling list but is not reported.
  EXPECT_EQ(NameList(buffer), "app-1|app-2|");

  // "lib", its NUL and the closing NUL need five bytes.
  std::memset(buffer, 0x55, sizeof buffer);
  EXPECT_EQ(loaderGetFileDependencies(path.c_str(), buffer, 4), 11);
  // The buffer was declared as 4 bytes long, so the byte after them must still hold the marker
  // although the call failed.
  EXPECT_EQ(static_cast<uint8_t>(buffer[4]), 0x55);
  EXPECT_EQ(loaderGetFileDependencies(path.c_str(), buffer, 5), 0);
  EXPECT_EQ(loaderGetFileDependencies(path.c_str(), buffer, 0), 11);
  // "app-1" with its NUL fills the 6 bytes and leaves no room for the second name.
  EXPECT_EQ(loaderGetFileSiblings(path.c_str(), buffer, 6), 11);

  // Across the cods of an archive, names cut at their last "-", and names
  // read to 128 characters.
  std::string longName(200, 'L');
  std::vector<uint8_t> first = BuildCod(Named("suite", {"net_qor_os-2", "suite-1", "lib"}, {"suite", "suite-1"}));
  std::vector<uint8_t> second = BuildCod(Named("suite-1", {"lib", longName, "suite"}, {"suite", "suite-1"}));
  std::string zip = WriteFile("suite.cod", BuildArchive({{"suite.cod", first}, {"suite-1.cod", second}}));
  char large[512];
  ASSERT_EQ(loaderGetFileDependencies(zip.c_str(), large, sizeof large), 0);
  // "net_qor_os-2" loses its "-2", "lib" is named by both cods but listed once, and the name of
  // 200 characters ends after 128. The suite's own names are left out.
  EXPECT_EQ(NameList(large), "net_qor_os|lib|" + std::string(128, 'L') + "|");
  ASSERT_EQ(loaderGetFileSiblings(zip.c_str(), large, sizeof large), 0);
  // Each cod leaves out only its own name: the first contributes "suite-1" and the second "suite",
  // in that order.
  EXPECT_EQ(NameList(large), "suite-1|suite|");
}

TEST(ModuleFileReaders, TableEndDecidesTheSiblingNames) {
  // Format 0 reads the table end at 6, format 2 at 28; an end below the
  // module entries gives no sibling names.
  struct Case {
    uint8_t format;
    uint8_t prefix;
    std::optional<uint32_t> tableEnd;
    const char* siblings;
  } cases[] = {
      {0, 0, std::nullopt, "a-1|a-2|"},
      {2, 2, std::nullopt, "a-1|a-2|"},
      {0, 0, 58u, "a-1|"},
      {0, 0, 50u, ""},
      {2, 1, 52u, ""},
  };
  // In format 0 an end of 58 still includes the first sibling but not the second, while 50
  // includes neither. An early end is no error: the call succeeds with a shorter or empty list.
  for (const Case& c : cases) {
    CodForm form = Named("a", {}, {"a-1", "a-2"});
    form.format = c.format;
    form.prefix = c.prefix;
    form.tableEnd = c.tableEnd;
    std::string path = WriteFile("a.cod", BuildCod(form));
    char buffer[64];
    ASSERT_EQ(loaderGetFileSiblings(path.c_str(), buffer, sizeof buffer), 0) << int(c.format);
    EXPECT_EQ(NameList(buffer), c.siblings);
  }
}

TEST(ModuleFileReaders, ArchiveEntriesMatchWhatPythonReads) {
  std::vector<uint8_t> a = BuildCod(Named("app")), b = BuildCod(Named("app-1")), c = BuildCod(Named("app-2"));
  CodForm tail = Named("app-3");
  tail.trailing = 20;  // not part of the digest
  std::vector<uint8_t> d = BuildCod(tail);
  EntryForm withExtra{"app-1.cod", b};
  // Extra bytes in the local header push the entry's data back, so an offset worked out from the
  // name length alone would be 9 too small.
  withExtra.extra = 9;
  EntryForm withDescriptor{"app-2.cod", c};
  withDescriptor.descriptor = true;
  std::string path = WriteFile("app.cod", BuildArchive({{"app.cod", a}, withExtra, withDescriptor, {"app-3.cod", d}}));

  uint32_t count = 0;
  ASSERT_EQ(loaderGetSiblingCount(path.c_str(), &count), 0);
  EXPECT_EQ(count, 4u);
  MorrowkitSiblingInfo records[4];
  ASSERT_EQ(loaderGetSiblingInfo(path.c_str(), records, 4), 0);
  // One line per record with offset, size and digest, in the form the Python script prints, so the
  // two texts can be compared directly.
  std::string ours;
  for (const MorrowkitSiblingInfo& r : records)
    ours += std::to_string(r.offset) + " " + std::to_string(r.size) + " " + file_fixture::Hex(r.digest, 20) + "\n";
  EXPECT_EQ(ours, file_fixture::Python(kCodDigests, {path, "zip"}));
  // Room for three records is not enough for four entries; the call fails with 14.
  EXPECT_EQ(loaderGetSiblingInfo(path.c_str(), records, 3), 14);

  MorrowkitModuleInfo info{};
  ASSERT_EQ(loaderGetFileInfo(path.c_str(), &info), 0);
  // For an archive the size is the sum of the cods, without the headers and the directory around
  // them.
  EXPECT_EQ(info.size, a.size() + b.size() + c.size() + d.size());
  EXPECT_STREQ(info.name, "app");
  uint32_t kind = 9;
  ASSERT_EQ(loaderGetFileKind(path.c_str(), &kind), 0);
  EXPECT_EQ(kind, 1u);
  uint8_t digest[20];
  // There is no single digest for a whole archive, so the call is refused with 28.
  EXPECT_EQ(loaderGetFileHash(path.c_str(), digest), 28);

  // A plain cod: its own digest, and no siblings.
  std::string plain = WriteFile("tail.cod", d);
  ASSERT_EQ(loaderGetFileHash(plain.c_str(), digest), 0);
  EXPECT_EQ(file_fixture::Hex(digest, 20) + "\n", file_fixture::Python(kCodDigests, {plain, "plain"}));
  // Set to 5 so that the 0 below shows the count being cleared even though the call fails.
  count = 5;
  EXPECT_EQ(loaderGetSiblingCount(plain.c_str(), &count), 27);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(loaderGetSiblingInfo(plain.c_str(), records, 4), 28);
  ASSERT_EQ(loaderGetFileKind(plain.c_str(), &kind), 0);
  EXPECT_EQ(kind, 0u);
}

TEST(ModuleFileReaders, TheWalkEndsAtTheFirstRecordThatIsNoStoredHeader) {
  std::vector<uint8_t> a = BuildCod(Named("a")), b = BuildCod(Named("b")), c = BuildCod(Named("c"));
  // The deflated entry stands between two stored ones. The walk must stop there, so "c.cod" is not
  // counted either.
  EntryForm deflated{"b.cod", b};
  deflated.deflate = true;
  std::string longName(500, 'n');  // header and name beyond one 512-byte read
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t count;
  } cases[] = {
      {"method 8", BuildArchive({{"a.cod", a}, deflated, {"c.cod", c}}), 1},
      {"no central directory", BuildArchive({{"a.cod", a}, {"b.cod", b}}, false), 2},
      {"a long name", BuildArchive({{"a.cod", a}, {longName, b}}), 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string path = WriteFile("walk.cod", k.bytes);
    uint32_t count = 0;
    ASSERT_EQ(loaderGetSiblingCount(path.c_str(), &count), 0);
    EXPECT_EQ(count, k.count);
    MorrowkitSiblingInfo records[3];
    EXPECT_EQ(loaderGetSiblingInfo(path.c_str(), records, 3), 0);
    EXPECT_EQ(records[0].size, a.size());
    MorrowkitModuleInfo info{};
    ASSERT_EQ(loaderGetFileInfo(path.c_str(), &info), 0);
    // The cods a, b and c differ only in a one-letter name and are equally long, so the total is
    // the count times one size.
    EXPECT_EQ(info.size, k.count * a.size());
  }

  // An entry whose size runs past the file cannot be read; the walk stops
  // at the short header after it.
  std::vector<uint8_t> past = BuildArchive({{"a.cod", a}, {"b.cod", b}}, false);
  // Skips the first header of 30 bytes, its name "a.cod" of 5 and its data. Offset 22 in the
  // second header is the uncompressed size, which is raised to 0x1000, past the end of the file.
  cod_forms::Put32(past, 30 + 5 + a.size() + 22, 0x1000);
  std::string path = WriteFile("past.cod", past);
  MorrowkitSiblingInfo records[3];
  // Digests need the bytes of every entry, so the second entry makes the whole call fail with 9.
  EXPECT_EQ(loaderGetSiblingInfo(path.c_str(), records, 3), 9);
  char names[64];
  EXPECT_EQ(loaderGetFileDependencies(path.c_str(), names, sizeof names), 9);
  MorrowkitModuleInfo info{};
  ASSERT_EQ(loaderGetFileInfo(path.c_str(), &info), 0);  // later entries count with their size
  EXPECT_EQ(info.size, a.size() + 0x1000);

  // The first entry must be a readable cod.
  std::string broken = WriteFile("broken.cod", BuildArchive({{"x.cod", std::vector<uint8_t>(60, 1)}, {"a.cod", a}}));
  // The good second entry does not help, since name and version are taken from the first one.
  EXPECT_EQ(loaderGetFileInfo(broken.c_str(), &info), 10);
  // One byte more than 0x20000, or 128 KiB, is too large for an entry, although a plain file may
  // be far bigger.
  std::vector<uint8_t> bigEntry = cod_forms::CodOfSize("big", 0x20001);
  std::string big = WriteFile("big.cod", BuildArchive({{"big.cod", bigEntry}}));
  EXPECT_EQ(loaderGetFileInfo(big.c_str(), &info), 10);
}

TEST(ModuleFileReaders, ArchivesInMemory) {
  std::vector<uint8_t> a = BuildCod(Named("a"));
  // An entry whose bytes hold a false end record before the real one.
  std::vector<uint8_t> decoy = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> zip = BuildArchive({{"first-entry.cod", a}, {"decoy", decoy}, {"c.cod", a}});
  EXPECT_TRUE(morrowkit::BufferStartsWithCod(a.data(), a.size()));
  EXPECT_FALSE(morrowkit::BufferStartsWithCod(zip.data(), zip.size()));
  EXPECT_TRUE(morrowkit::BufferStartsWithStoredEntry(zip.data(), zip.size()));
  // A local header is 30 bytes before its name, so 29 cannot hold one.
  EXPECT_FALSE(morrowkit::BufferStartsWithStoredEntry(zip.data(), 29));
  // The count of 3 shows that the record at the end was used and not the false one inside the
  // second entry.
  EXPECT_EQ(morrowkit::ArchiveEntryCount(zip.data(), zip.size()), 3);
  EXPECT_EQ(morrowkit::ArchiveEntryCount(zip.data(), zip.size() - 1), -1);  // the record does not fit
  // A plain cod has no end record at all, which also gives -1.
  EXPECT_EQ(morrowkit::ArchiveEntryCount(a.data(), a.size()), -1);

  char name[8];
  // The room of 8 includes the NUL, so 7 characters of "first-entry.cod" remain.
  ASSERT_TRUE(morrowkit::StoredEntryName(zip.data(), zip.size(), name, sizeof name));
  EXPECT_STREQ(name, "first-e");
  // 34 bytes leave 4 for the name after the 30-byte header. The name is cut there instead of being
  // read past the given size.
  ASSERT_TRUE(morrowkit::StoredEntryName(zip.data(), 34, name, sizeof name));  // cut at the buffer
  EXPECT_STREQ(name, "firs");
  EXPECT_FALSE(morrowkit::StoredEntryName(a.data(), a.size(), name, sizeof name));
  std::vector<uint8_t> deflated = BuildArchive({{"d.cod", a, true}});
  EXPECT_FALSE(morrowkit::BufferStartsWithStoredEntry(deflated.data(), deflated.size()));
}

}  // namespace
