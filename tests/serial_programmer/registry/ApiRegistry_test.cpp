/*
 * Checks how the registry judges whether a set of modules fits together, and how dependency
 * records are found in a section's bytes. Section builds such bytes and maps them at a fixed
 * address; AddImports takes a module's name, imports and section, and ApiCheck then leaves the
 * number and inserts of its finding in Message. The scan tests hand the same kind of bytes
 * straight to ScanDependencySection. A mapping points into the section's own vector, so a section
 * must be complete before Mapping is called and must stay alive while the mapping is used.
 */
#include "serial_programmer/registry/ApiRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "serial_programmer/registry/DependencyScan.h"

namespace flintmark {
namespace {

// Records hold absolute addresses, so Here and Mapping both have to count from this value;
// otherwise no record would point at itself.
constexpr uint32_t kSectionAddress = 0x10004000;

// A ".qordep" section built record by record, each pointing at itself.
class Section {
 public:
  // Callers give the lower bound first, but the record stores the upper bound ahead of the lower
  // one, hence the swapped pairs.
  Section& Api(const std::string& name, uint16_t lowMajor, uint16_t lowMinor, uint16_t upMajor, uint16_t upMinor) {
    return Add(false, name, upMajor, upMinor, lowMajor, lowMinor);
  }
  Section& Requires(const std::string& name, uint16_t major, uint16_t minor) {
    return Add(true, name, major, minor, 0, 0);
  }
  // Appends bytes unchecked, which lets a test plant malformed records between good ones.
  Section& Raw(std::vector<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  size_t Size() const { return bytes_.size(); }
  std::vector<uint8_t>& Bytes() { return bytes_; }
  AddressMapping Mapping() {
    AddressMapping m;
    m.Add(kSectionAddress, static_cast<uint32_t>(bytes_.size()), bytes_.data());
    return m;
  }
  // The address that the next appended byte will get. A record must ask for it before it is
  // appended.
  uint32_t Here() const { return kSectionAddress + static_cast<uint32_t>(bytes_.size()); }

 private:
  // Lays out one record: its own address at 0, its length at 4, the kind at 5, a version at 6 and
  // 8, for an API the lower bound at 14 and 16, then the name. An API "Net" takes 18 + 3 + 1 = 22
  // bytes, a requirement "Gfx" 14. The length is a single byte, so a record can have at most 255.
  Section& Add(bool requirement, const std::string& name, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    const size_t fixed = requirement ? 10 : 18;
    // The extra zero byte ends the name, since the copy below leaves the terminator out.
    std::vector<uint8_t> r(fixed + name.size() + 1, 0);
    StoreWord(r.data(), Here());
    r[4] = static_cast<uint8_t>(r.size());
    r[5] = requirement ? 1 : 0;
    StoreHalf(r.data() + 6, a);
    StoreHalf(r.data() + 8, b);
    if (!requirement) {
      StoreHalf(r.data() + 14, c);
      StoreHalf(r.data() + 16, d);
    }
    std::memcpy(r.data() + fixed, name.c_str(), name.size());
    return Raw(r);
  }
  std::vector<uint8_t> bytes_;
};

struct ModuleSpec {
  std::string name;
  std::vector<std::string> imports;
  Section section;
};

// Turns the untyped inserts into texts. A value above 0xFFFF is taken as a pointer to a string and
// a smaller one as a number, so this works only for numbers of up to 16 bits.
std::vector<std::string> Arguments(FlintmarkMessage& m) {
  std::vector<std::string> out;
  const uintptr_t* a = m.Arguments();
  for (size_t i = 0; i < m.ArgumentCount(); ++i) {
    // Texts come first in every message of the check, numbers last.
    if (a[i] > 0xFFFF)
      out.emplace_back(reinterpret_cast<const char*>(a[i]));
    else
      out.push_back(std::to_string(a[i]));
  }
  return out;
}

TEST(ApiRegistryTest, TheCheckNamesTheFirstInconsistency) {
  struct Case {
    const char* what;
    std::vector<ModuleSpec> modules;
    uint32_t id;
    std::vector<std::string> arguments;
  };
  std::vector<Case> cases;
  cases.push_back({"imported DLL absent", {{"A.DLL", {"C.DLL"}, {}}}, api_message::kMissingDll, {"A.DLL", "C.DLL"}});
  cases.push_back({"API declared twice",
                   {{"A.DLL", {}, Section().Api("Net", 1, 0, 1, 9)}, {"B.DLL", {}, Section().Api("Net", 1, 0, 1, 9)}},
                   api_message::kCollision,
                   {"A.DLL", "B.DLL", "Net"}});
  // 1.2 lies just under the declared 1.3 to 1.9, and the two numbers in the message are the lower
  // bound.
  cases.push_back({"required version below the range",
                   {{"A.DLL", {"B.DLL"}, Section().Requires("Net", 1, 2)}, {"B.DLL", {}, Section().Api("Net", 1, 3, 1, 9)}},
                   api_message::kBelowRange,
                   {"A.DLL", "B.DLL", "Net", "1", "3"}});
  // 2.0 exceeds 1.5. The API's name precedes the declaring module here, unlike in the case above,
  // and the numbers are again the lower bound.
  cases.push_back({"required version above the range",
                   {{"A.DLL", {"B.DLL"}, Section().Requires("Net", 2, 0)}, {"B.DLL", {}, Section().Api("Net", 1, 0, 1, 5)}},
                   api_message::kAboveRange,
                   {"A.DLL", "Net", "B.DLL", "1", "0"}});
  cases.push_back({"required API declared nowhere",
                   {{"A.DLL", {}, Section().Requires("Gfx", 1, 0)}},
                   api_message::kMissingApi,
                   {"A.DLL", "Gfx"}});
  // Importing B.DLL is not enough: it declares an API, so A.DLL has to state a requirement for it.
  cases.push_back({"import of a module whose API is not required",
                   {{"A.DLL", {"B.DLL"}, {}}, {"B.DLL", {}, Section().Api("Net", 1, 0, 1, 9)}},
                   api_message::kPreviousVersion,
                   {"A.DLL", "B.DLL", "A.DLL"}});
  // "c.dll" matches C.DLL, and modules that declare no API may be imported without a requirement.
  // 1.4 lies within 1.3 to 1.9.
  cases.push_back({"every requirement met",
                   {{"A.DLL", {"B.DLL", "c.dll", "OS.EXE"}, Section().Requires("Net", 1, 4)},
                    {"B.DLL", {}, Section().Api("Net", 1, 3, 1, 9)},
                    {"C.DLL", {}, {}},
                    {"OS.EXE", {}, {}}},
                   0,
                   {}});
  for (Case& c : cases) {
    ApiRegistry r;
    for (ModuleSpec& m : c.modules) {
      AddressMapping mapping = m.section.Mapping();
      r.AddImports(m.name, m.imports, m.section.Bytes().data(), m.section.Size(), mapping);
    }
    EXPECT_EQ(r.ApiCheck(), c.id == 0) << c.what;
    EXPECT_EQ(r.Message().Id(), c.id) << c.what;
    EXPECT_EQ(Arguments(r.Message()), c.arguments) << c.what;
  }
}

TEST(ApiRegistryTest, CollisionsAreReportedForTheEarliestDeclaration) {
  // X is declared by the first and the last module, Y by the two middle
  // ones: the first module's X is checked first.
  std::vector<ModuleSpec> modules = {{"A.DLL", {}, Section().Api("X", 0, 0, 1, 0)},
                                     {"B.DLL", {}, Section().Api("Y", 0, 0, 1, 0)},
                                     {"C.DLL", {}, Section().Api("Y", 0, 0, 1, 0)},
                                     {"D.DLL", {}, Section().Api("X", 0, 0, 1, 0)}};
  ApiRegistry r;
  for (ModuleSpec& m : modules) {
    AddressMapping mapping = m.section.Mapping();
    r.AddImports(m.name, m.imports, m.section.Bytes().data(), m.section.Size(), mapping);
  }
  EXPECT_FALSE(r.ApiCheck());
  // Y is the first pair to be complete in the order of adding, at C.DLL, yet X is reported because
  // A.DLL comes first.
  EXPECT_EQ(Arguments(r.Message()), (std::vector<std::string>{"A.DLL", "D.DLL", "X"}));
}

TEST(ApiRegistryTest, ModuleNamesAreFoundWithoutRegardToCaseAndRemoved) {
  ApiRegistry r;
  AddressMapping none;
  r.AddImports("Net.dll", {}, nullptr, 0, none);
  r.AddImports("A.DLL", {"NET.DLL"}, nullptr, 0, none);
  EXPECT_NE(r.Find("NET.DLL"), nullptr);
  EXPECT_TRUE(r.ApiCheck());
  r.RemoveModule("net.DLL");
  EXPECT_EQ(r.Find("Net.dll"), nullptr);
  // A.DLL still imports the module just removed, so a check that passed before now fails.
  EXPECT_FALSE(r.ApiCheck());
  EXPECT_EQ(r.Message().Id(), api_message::kMissingDll);
}

std::vector<std::string> Scan(Section& s) {
  std::vector<std::string> names;
  AddressMapping m = s.Mapping();
  ScanDependencySection(s.Bytes().data(), s.Size(), m, [&](const DependencyRecord& r) {
    names.push_back((r.requirement ? "req " : "api ") + r.name);
  });
  return names;
}

TEST(DependencyScanTest, RecordsAreFoundOnlyWhereTheirFirstWordPointsAtThem) {
  Section s;
  s.Api("Net", 1, 0, 2, 0);
  // A record whose word points elsewhere is skipped byte by byte.
  s.Raw({0x00, 0x00, 0x00, 0x00, 11, 1, 0, 0, 0, 0, 'Z', 0});
  // The 22 bytes of "Net" and the 12 raw ones put this record at offset 34, which a scan in steps
  // of four would miss.
  s.Requires("Gfx", 1, 2);
  EXPECT_EQ(Scan(s), (std::vector<std::string>{"api Net", "req Gfx"}));
}

TEST(DependencyScanTest, MalformedRecordsAreNoRecordsAndTheScanGoesOn) {
  struct Case {
    const char* what;
    uint8_t length;
    uint8_t flags;
    bool terminated;
  } cases[] = {
      {"length byte 0", 0, 1, true},
      {"shorter than a requirement's fixed part", 9, 1, true},
      {"shorter than an API's fixed part", 17, 0, true},
      {"name not ended inside the record", 12, 1, false},
      {"running past the section", 250, 1, true},
  };
  for (const Case& c : cases) {
    Section s;
    std::vector<uint8_t> bad(12, 0);
    // The word does point at its own record, so the scan can reject it only for the defect of the
    // case. Lengths 9 and 17 are one short of the fixed parts of 10 and 18 bytes.
    StoreWord(bad.data(), s.Here());
    bad[4] = c.length;
    bad[5] = c.flags;
    bad[10] = 'Q';
    bad[11] = c.terminated ? 0 : 'Q';
    s.Raw(bad);
    // Starts right after the 12 bad bytes. A scan that trusted the bad length, such as 17, would
    // jump past its start.
    s.Requires("Gfx", 1, 0);
    EXPECT_EQ(Scan(s), std::vector<std::string>{"req Gfx"}) << c.what;
  }
}

TEST(DependencyScanTest, VersionsCombineMajorAndMinor) {
  Section s;
  s.Api("Net", 1, 3, 1, 9).Requires("Gfx", 2, 5);
  std::vector<DependencyRecord> records;
  AddressMapping m = s.Mapping();
  ScanDependencySection(s.Bytes().data(), s.Size(), m, [&](const DependencyRecord& r) { records.push_back(r); });
  ASSERT_EQ(records.size(), 2u);
  // The major number sits above the low eight bits, so 1.3 becomes 0x103 and two versions compare
  // as plain numbers.
  EXPECT_EQ(records[0].lower, 0x103u);
  EXPECT_EQ(records[0].upper, 0x109u);
  EXPECT_EQ(records[1].version, 0x205u);
}

}  // namespace
}  // namespace flintmark
