/*
 * Checks how a service name is turned into the path of its program. Small unit files are written
 * to folders under the loader's home, and ServiceProgramPath searches these in the order given and
 * reads ExecStart. ExecStartProgram, tested alone first, reduces such a value to the bare program
 * path.
 */
#include "platform/services/ServiceConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/core/LoaderHome.h"

namespace {

TEST(ServiceConfig, ExecStartProgramDropsPrefixesAndQuotes) {
  // Leading marks are stripped even when several are combined, as in "+!!/opt/prog". Arguments end
  // the path at the first blank, unless quotes enclose it.
  const struct {
    const char* value;
    const char* program;
  } cases[] = {{"/usr/sbin/daemon --flag", "/usr/sbin/daemon"},
               {"-/usr/bin/x", "/usr/bin/x"},
               {"@/usr/bin/x argv0 -a", "/usr/bin/x"},
               {"+!!/opt/prog", "/opt/prog"},
               {"\"/opt/with space/prog\" -x", "/opt/with space/prog"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(platform::ExecStartProgram(c.value), c.program) << c.value;
}

TEST(ServiceConfig, FirstFolderWithTheUnitWinsAndOnlyItsServiceSectionCounts) {
  const std::filesystem::path first = platform::LoaderHomeFolder("units1");
  const std::filesystem::path second = platform::LoaderHomeFolder("units2");
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // searched.
  std::ofstream(second / "dm.service") << "[Service]\nExecStart=/second/dm\n";
  // Just the last line counts: the others are in the wrong section, commented out or empty.
  std::ofstream(second / "other.service") << "[Unit]\nExecStart=/not/this\n[Service]\n# ExecStart=/nor/this\n"
                                             "ExecStart=\nExecStart=-/usr/bin/other run\n";
  std::ofstream(first / "dm.service") << "[Unit]\nDescription=x\n\n[Service]\nType=simple\nExecStart = /first/dm -d\n";
  const std::vector<std::string> folders{first.string(), second.string()};
  std::string program;
  ASSERT_TRUE(platform::ServiceProgramPath("dm", program, folders));
  EXPECT_EQ(program, "/first/dm");
  ASSERT_TRUE(platform::ServiceProgramPath("other", program, folders));
  EXPECT_EQ(program, "/usr/bin/other");
}

TEST(ServiceConfig, MissingUnitsAndNamesThatLeaveTheFoldersFail) {
  const std::filesystem::path folder = platform::LoaderHomeFolder("units");
  std::ofstream(folder / "idle.service") << "[Service]\nType=oneshot\n";
  // Lies in the home itself, so that "../outside" names a real file and fails because of the name
  // rather than a missing unit.
  std::ofstream(platform::LoaderHome() / "outside.service") << "[Service]\nExecStart=/outside\n";
  const std::vector<std::string> folders{folder.string()};
  // A marker value: failed lookups must leave the output as it was.
  std::string program = "unchanged";
  for (const char* name : {"", "missing", "idle", "../outside", ".hidden"})
    EXPECT_FALSE(platform::ServiceProgramPath(name, program, folders)) << name;
  EXPECT_EQ(program, "unchanged");
}

TEST(ServiceConfig, EnvironmentReplacesTheSearchFolders) {
  setenv("LOADER_SERVICE_UNIT_PATH", "/a::/b", 1);
  // The empty entry between the two colons is dropped.
  EXPECT_EQ(platform::ServiceUnitFolders(), (std::vector<std::string>{"/a", "/b"}));
  unsetenv("LOADER_SERVICE_UNIT_PATH");
  EXPECT_EQ(platform::ServiceUnitFolders().front(), "/etc/systemd/system");
}

}  // namespace
