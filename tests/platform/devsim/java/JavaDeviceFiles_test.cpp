/*
 * Builds Java cod files, stored archives and group records in memory, reads them back, and checks
 * that damaged copies are refused. The archive is also written to disk so that bsdtar can list and
 * extract it as an independent reader. The last test runs the simulator's command-line tool in
 * child processes, then reads the device folder in this process, so the two meet only through
 * files on disk. Paths are built from the LOADER_HOME environment variable, which has to be set
 * before these tests run.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "platform/devsim/DeviceSimTestSupport.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/java/JavaCod.h"
#include "platform/devsim/java/JavaVmState.h"

namespace {

// Runs the command through popen and gathers its standard output in pieces of up to 255
// characters; standard error is dropped. The exit code is -1 when the pipe could not be opened or
// the process did not end by a normal exit, so a caller that expects 0 or 2 also notices a crash.
std::string Shell(const std::string& command, int* exit) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  std::string output;
  std::array<char, 256> buffer;
  while (pipe && std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
  int status = pipe ? pclose(pipe) : -1;
  *exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

TEST(JavaCodTest, BuiltCodsReadBackAndBrokenOnesAreRefused) {
  devsim::CodSpec spec;
  spec.name = "app";
  spec.version = "2.0.1";
  spec.dependencies = {"net_qor_cldc", "lib"};
  spec.siblings = {"app", "app-1"};
  std::vector<uint8_t> cod = devsim::BuildCod(spec);
  devsim::CodFacts facts;
  ASSERT_TRUE(devsim::ReadCod(cod, &facts));
  EXPECT_EQ(facts.name, "app");
  EXPECT_EQ(facts.version, "2.0.1");
  EXPECT_EQ(facts.dependencies, spec.dependencies);
  EXPECT_EQ(facts.siblings, spec.siblings);
  EXPECT_EQ(facts.created, spec.created);
  struct Broken {
    size_t at;
    uint8_t value;
  } cases[] = {{0, 0x00}, {15, 0x2F}, {38, 0x06}, {40, 0xFF}};
  // Every case spoils a single byte in a fresh copy of the good cod, so a refusal can only come
  // from that byte. The offset is printed on failure to tell the cases apart.
  for (const Broken& b : cases) {
    std::vector<uint8_t> bad = cod;
    bad[b.at] = b.value;
    EXPECT_FALSE(devsim::ReadCod(bad, &facts)) << b.at;
  }
  cod.resize(47);
  EXPECT_FALSE(devsim::ReadCod(cod, &facts));
}

TEST(JavaCodTest, StoredArchiveIsAZipThatBsdtarReads) {
  std::vector<devsim::ArchiveEntry> entries;
  for (const char* name : {"suite", "suite-1", "suite-2"}) {
    devsim::CodSpec spec;
    spec.name = name;
    entries.emplace_back(std::string(name) + ".cod", devsim::BuildCod(spec));
  }
  std::vector<uint8_t> archive = devsim::BuildStoredArchive(entries);
  std::vector<devsim::ArchiveEntry> back;
  ASSERT_TRUE(devsim::ReadStoredArchive(archive, &back));
  // Compares names, contents and order, since the entries are pairs in a vector.
  EXPECT_EQ(back, entries);
  std::string path = std::string(std::getenv("LOADER_HOME")) + "/suite.zip";
  // The stream is a temporary that closes at the end of this statement, so the whole archive is on
  // disk before bsdtar opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(archive.data()),
                                              static_cast<std::streamsize>(archive.size()));
  int exit = -1;
  EXPECT_EQ(Shell("bsdtar -tf " + path, &exit), "suite.cod\nsuite-1.cod\nsuite-2.cod\n");
  EXPECT_EQ(exit, 0);
  // bsdtar checks each entry's CRC-32 as it extracts.
  Shell("bsdtar -xOf " + path + " suite-2.cod > /dev/null", &exit);
  EXPECT_EQ(exit, 0);
  archive.resize(archive.size() / 2);
  EXPECT_FALSE(devsim::ReadStoredArchive(archive, &back));
}

TEST(JavaCodTest, GroupRecordsAreCheckedWithZlib) {
  std::vector<uint8_t> record = devsim::BuildGroupRecord("suite", 3);
  std::string name;
  ASSERT_TRUE(devsim::IsValidGroupRecord(record, &name));
  EXPECT_EQ(name, "suite");
  EXPECT_EQ(record.size() % 4, 0u);
  // Flips one bit at each of three offsets, again in a fresh copy, and the record must be refused
  // each time.
  for (size_t at : {size_t{0}, size_t{4}, size_t{12}}) {
    std::vector<uint8_t> bad = record;
    bad[at] ^= 0x10;
    EXPECT_FALSE(devsim::IsValidGroupRecord(bad, &name)) << at;
  }
}

class JavaDeviceTool : public devsim_test::SimulatorFixture {};

TEST_F(JavaDeviceTool, JavaAddOfAnArchiveGivesEachCodItsHandle) {
  int exit = -1;
  Shell(std::string(LOADER_DEVSIM) + " create jd --pin 0x55 --os-version 0x04020038 --java-info-length 24", &exit);
  ASSERT_EQ(exit, 0);
  std::vector<devsim::ArchiveEntry> entries;
  // Every cod lists the full set as its siblings, its own name included; the sibling check at the
  // end of the test relies on that.
  const std::vector<std::string> set{"suite", "suite-1", "suite-2"};
  for (const std::string& name : set) {
    devsim::CodSpec spec;
    spec.name = name;
    spec.siblings = set;
    entries.emplace_back(name + ".cod", devsim::BuildCod(spec));
  }
  std::vector<uint8_t> archive = devsim::BuildStoredArchive(entries);
  std::string path = std::string(std::getenv("LOADER_HOME")) + "/suite.cod";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(archive.data()),
                                              static_cast<std::streamsize>(archive.size()));
  Shell(std::string(LOADER_DEVSIM) + " java-add jd " + path, &exit);
  EXPECT_EQ(exit, 0);
  // The tool's own executable serves as an existing, readable file that holds no cod. The failed
  // call must leave the modules from the first java-add in place, as the show output then
  // confirms.
  Shell(std::string(LOADER_DEVSIM) + " java-add jd " + std::string(LOADER_DEVSIM), &exit);
  EXPECT_EQ(exit, 2);  // no cod
  std::string shown = Shell(std::string(LOADER_DEVSIM) + " show jd", &exit);
  // Handles follow the archive's order from 1, so suite-2, the third entry, gets handle 3. The
  // version 1.0 is the spec's default, as the test sets none.
  EXPECT_NE(shown.find("java module = 1 suite 1.0"), std::string::npos) << shown;
  EXPECT_NE(shown.find("java module = 3 suite-2 1.0"), std::string::npos) << shown;
  devsim::DeviceIdentity id;
  devsim::DeviceMode mode;
  std::string error;
  ASSERT_TRUE(devsim::ReadDeviceFolder("jd", &id, &mode, &error)) << error;
  EXPECT_EQ(id.javaInfoLength, 24u);
  EXPECT_EQ(id.osVersion, 0x04020038u);

  devsim::JavaVmState state("jd");
  ASSERT_EQ(state.Modules().size(), 3u);
  for (const devsim::JavaModule& m : state.Modules()) {
    std::vector<uint16_t> siblings = state.SiblingSet(m.handle);
    ASSERT_EQ(siblings.size(), 3u);
    // A module's own handle comes first in its sibling set, whatever its place in the archive.
    EXPECT_EQ(siblings[0], m.handle);
  }
}

}  // namespace
