/*
 * Checks how the program path, an ini file and the command line are combined into one
 * LoaderSettings record. Later sources win: the path is looked at first, then the ini file, then
 * the arguments. Parse builds a fresh record for each command line, so most cases are independent.
 * The connection timeout and the published record live outside it, and the tests that touch them
 * put them back.
 */
#include "loader/settings/LoaderSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Builds the record from "Loader" followed by the arguments.
std::unique_ptr<LoaderSettings> Parse(std::vector<std::string> arguments, const char* program = "Loader") {
  // The program becomes argv[0]. It is inserted before the pointers are collected, since inserting
  // moves the strings. They are destroyed when Parse returns, so the record must not hold on to
  // these pointers.
  arguments.insert(arguments.begin(), program);
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return std::make_unique<LoaderSettings>(static_cast<int>(argv.size()), argv.data());
}

TEST(LoaderSettings, DefaultsOfAnEmptyCommandLine) {
  auto s = Parse({});
  EXPECT_TRUE(s->parsedOk);
  EXPECT_TRUE(s->jvmEnabled);
  EXPECT_TRUE(s->portCheck);
  EXPECT_EQ(s->baudRate, 115200);
  // -1 stands for "not given" in these three, because 0 is a real value: "/forceload" without a
  // number sets 0.
  EXPECT_EQ(s->forceLoad, -1);
  EXPECT_EQ(s->switchDeviceMode, -1);
  EXPECT_EQ(s->autoCloseDelay, -1);
  EXPECT_EQ(s->registryRoot, "Software\\Orvanta\\Driftwhale");
  EXPECT_TRUE(s->unrecognizedArguments.empty());
}

TEST(LoaderSettings, OptionsMissingTheirValuesAreUnrecognised) {
  // An option at the end without its value is not switched on, and its name is reported.
  auto dump = Parse({"/dump"});
  EXPECT_FALSE(dump->parsedOk);
  EXPECT_FALSE(dump->dump);
  EXPECT_EQ(dump->unrecognizedArguments, "/dump");

  // One following argument is too few for this option, so the name and the value are both
  // reported, joined by a space.
  auto rpc = Parse({"/rpcservermode", "cs"});
  EXPECT_FALSE(rpc->parsedOk);
  EXPECT_FALSE(rpc->rpcServerMode);
  EXPECT_EQ(rpc->unrecognizedArguments, "/rpcservermode cs");

  auto mixed = Parse({"/bogus", "/USB", "extra"});
  EXPECT_FALSE(mixed->parsedOk);
  EXPECT_TRUE(mixed->useUsb);  // reading goes on
  EXPECT_EQ(mixed->unrecognizedArguments, "/bogus extra");
}

TEST(LoaderSettings, OptionalValuesAndTheirNeighbours) {
  // An optional value is taken only if it fits: "/pin" is left alone and read as the next option,
  // while "2" below is consumed.
  auto forcePin = Parse({"/forceload", "/pin", "5"});
  EXPECT_TRUE(forcePin->parsedOk);
  EXPECT_EQ(forcePin->forceLoad, 0);
  EXPECT_EQ(forcePin->pin, 5u);
  EXPECT_EQ(Parse({"/forceload", "2"})->forceLoad, 2);
  EXPECT_EQ(Parse({"/FORCELOAD"})->forceLoad, 0);
  EXPECT_EQ(Parse({"/switchdevicemode", "1"})->switchDeviceMode, 1);
  EXPECT_EQ(Parse({"/switchdevicemode"})->switchDeviceMode, 0);

  auto rpc = Parse({"/rpcservermode", "cs", "1234"});
  EXPECT_TRUE(rpc->rpcServerMode);
  EXPECT_EQ(rpc->connectString, "cs");
  EXPECT_EQ(rpc->clientProcessId, 1234);
  // "/port" makes up the needed second argument but is no process id, so the id stays 0 and "/port
  // 3" is still read.
  auto rpcPort = Parse({"/rpcservermode", "cs", "/port", "3"});
  EXPECT_TRUE(rpcPort->parsedOk);
  EXPECT_EQ(rpcPort->connectString, "cs");
  EXPECT_EQ(rpcPort->clientProcessId, 0);
  EXPECT_EQ(rpcPort->comPort, 3);

  // With two arguments after it, the option takes both, even one that looks like an option:
  // "/port" becomes the file name and no port is set. With one argument, that is the file and the
  // mode is "active".
  auto shotTwo = Parse({"/screenshot", "f", "/port"});
  EXPECT_TRUE(shotTwo->screenshot);
  EXPECT_EQ(shotTwo->screenshotMode, "f");
  EXPECT_EQ(shotTwo->outputFile, "/port");
  EXPECT_EQ(shotTwo->comPort, 0);
  auto shotOne = Parse({"/screenshot", "f"});
  EXPECT_EQ(shotOne->screenshotMode, "active");
  EXPECT_EQ(shotOne->outputFile, "f");
}

TEST(LoaderSettings, WordValuesAreConsumedEvenWhenUnknown) {
  // An unknown word sets neither flag, yet it counts as the option's value and the command line
  // remains valid.
  auto radio = Parse({"/radio", "maybe"});
  EXPECT_TRUE(radio->parsedOk);
  EXPECT_FALSE(radio->radioOn || radio->radioOff);
  EXPECT_TRUE(Parse({"/radio", "ON"})->radioOn);
  EXPECT_TRUE(Parse({"/debugmode", "Off"})->debugModeOff);
  EXPECT_TRUE(Parse({"/flow", "Modify"})->flowModify);

  auto invoker = Parse({"/invoker", "Desktop"});  // compared exactly
  EXPECT_TRUE(invoker->parsedOk);
  EXPECT_EQ(invoker->invoker, 0);
  EXPECT_EQ(Parse({"/invoker", "desktop"})->invoker, 2);
  EXPECT_EQ(Parse({"/invoker", "skyrack"})->invoker, 1);
}

TEST(LoaderSettings, PortAndUsbReplaceEachOther) {
  // The later of the two wins and also clears what the earlier one set.
  auto portThenUsb = Parse({"/port", "3", "/USB"});
  EXPECT_EQ(portThenUsb->comPort, 0);
  EXPECT_TRUE(portThenUsb->useUsb);
  auto usbThenPort = Parse({"/usb", "/port", "3"});
  EXPECT_EQ(usbThenPort->comPort, 3);
  EXPECT_FALSE(usbThenPort->useUsb);
}

// A PIN is hex after "0x" and decimal otherwise, read up to the first character that doesn't fit:
// "12ab" gives 12 and "zz" gives 0. "/parenthwnd" is read as hex without a prefix, so "1F" is 31.
TEST(LoaderSettings, NumbersAndHexText) {
  struct Case {
    const char* text;
    uint32_t pin;
  } pins[] = {{"0x10", 16}, {"16", 16}, {"zz", 0}, {"0X2A3B4C5D", 0x2A3B4C5D}, {"12ab", 12}};
  for (const Case& c : pins) EXPECT_EQ(Parse({"/pin", c.text})->pin, c.pin) << c.text;
  EXPECT_EQ(Parse({"/language", "0x407"})->language, 0x407);
  EXPECT_EQ(Parse({"/parenthwnd", "1F"})->parentWindow, 0x1Fu);
  EXPECT_EQ(Parse({"/autoclosedelay", "x"})->autoCloseDelay, 0);
  EXPECT_EQ(Parse({"/autoclose"})->autoCloseDelay, 30);

  // Text is read in pairs of hex digits up to the first bad or incomplete pair: "0AZZ" and "0A1"
  // both give the single byte 0x0A, and "Z0" gives none.
  struct Bytes {
    const char* text;
    std::string bytes;
  } configs[] = {{"0A1b", std::string("\x0A\x1B", 2)}, {"0AZZ", "\x0A"}, {"0A1", "\x0A"}, {"", ""}, {"Z0", ""}};
  for (const Bytes& c : configs)
    EXPECT_EQ(Parse({"/deviceconfiguration", c.text})->deviceConfiguration, c.bytes) << c.text;

  EXPECT_EQ(Parse({"/GUID", "{ab-CD}"})->deviceGuid, u"{ab-CD}");
  // The timeout is process-wide and outlives the discarded record. It is set to -1 before, so that
  // 4500 must come from this command line, and again after, so that later tests don't inherit it.
  SetDeviceConnectionTimeout(-1);
  Parse({"/timeout_device", "4500"});
  EXPECT_EQ(GetDeviceConnectionTimeout(), 4500);
  SetDeviceConnectionTimeout(-1);
}

TEST(LoaderSettings, DeviceSpecifications) {
  struct Case {
    const char* text;
    bool result;
    int kind;
    int port;
    int baud;
    uint32_t pin;
  } cases[] = {
      {"com:3", true, ConnectParams::kSerial, 3, 115200, 0},
      {"COM:3:57600", true, ConnectParams::kSerial, 3, 57600, 0},
      {"com", true, ConnectParams::kSerial, 0, 0, 0},
      {"usb:0x1234", true, ConnectParams::kUsb, 0, 0, 0x1234},
      {"USB", true, ConnectParams::kUsb, 0, 0, 0},
      {"xyz", false, ConnectParams::kUsb, 0, 0, 0},
      {"4660", false, ConnectParams::kUsb, 0, 0, 4660},
  };
  // A port without a speed gets 115200, but "com" alone leaves both at 0. "4660" is refused
  // although its PIN has been stored, so callers have to go by the result and not by the fields.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ConnectParams device;
    EXPECT_EQ(LoaderSettings::ParseDeviceSpec(c.text, device), c.result);
    EXPECT_EQ(device.kind, c.kind);
    EXPECT_EQ(device.port, c.port);
    EXPECT_EQ(device.baudRate, c.baud);
    EXPECT_EQ(device.pin, c.pin);
  }
  auto s = Parse({"/srcdevice", "com:3:57600", "/dstdevice", "usb:7"});
  EXPECT_EQ(s->sourceDevice.port, 3);
  EXPECT_EQ(s->sourceDevice.baudRate, 57600);
  EXPECT_EQ(s->targetDevice.pin, 7u);
}

TEST(LoaderSettings, SwitchesAndTexts) {
  auto s = Parse({"/servicebook", "0102AB", "/policy", "p", "/noprovision", "/wevon", "/nojvm", "/noportcheck",
                  "/reindex", "/keeplog", "/desktopCommV2", "dc", "/forceBackup", "/clearpackagecache"});
  EXPECT_TRUE(s->parsedOk);
  EXPECT_EQ(s->serviceBook, "0102AB");
  EXPECT_EQ(s->policy, "p");
  // Some switches set more than their own field: "/wevon" also sets newUi, "/reindex" also asks
  // for building, and "/desktopCommV2" fills both texts.
  EXPECT_TRUE(s->wevon && s->newUi);
  EXPECT_FALSE(s->jvmEnabled);
  EXPECT_FALSE(s->portCheck);
  EXPECT_TRUE(s->buildIndex && s->forceReindex);
  EXPECT_TRUE(s->retainLog);
  EXPECT_EQ(s->desktopComm, "dc");
  EXPECT_EQ(s->desktopCommV2, "dc");
  EXPECT_EQ(s->backupMode, 2);
  // Naming a directory is enough to ask for the index, but doesn't force it to be built again.
  auto index = Parse({"/indexdir", "d"});
  EXPECT_TRUE(index->buildIndex);
  EXPECT_FALSE(index->forceReindex);
  EXPECT_EQ(index->indexDirectory, "d");
}

class LoaderSettingsIni : public ::testing::Test {
 protected:
  // Replaces the file on each call and adds the section header; `body` brings its own line ends.
  // The stream is a temporary, so the file is closed before the path is returned for parsing.
  std::string Write(const std::string& body) {
    std::string path = std::string(std::getenv("LOADER_HOME")) + "/loader.ini";
    std::ofstream(path) << "[Loader]\n" << body;
    return path;
  }
};

TEST_F(LoaderSettingsIni, ProvisionValues) {
  // A recognised word sets or clears the flag; an unknown or empty value keeps what was there.
  // "maybe" is tried from both starting states, as one alone couldn't tell keeping from setting or
  // clearing.
  struct Case {
    const char* value;
    bool before;  // set by an earlier source
    bool after;
  } cases[] = {{"yes", false, true}, {"True", false, true}, {"1", false, true}, {"0", true, false},
               {"no", true, false}, {"maybe", true, true}, {"maybe", false, false}, {"", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string file = Write(std::string("Provision=") + c.value + "\n");
    std::vector<std::string> args{"/inifile", file};
    // The network install is the earlier source that sets provisioning.
    auto s = Parse(args, c.before ? "\\\\server\\share\\Sorvane\\Loader.exe" : "Loader");
    EXPECT_EQ(s->provision, c.after);
  }
}

TEST_F(LoaderSettingsIni, TextLengthsAndTheCommandLineWins) {
  // The longest text accepted has 259 characters. One of 260 is dropped whole, not cut short, and
  // the rest of the file is still read.
  const std::string longest(259, 'c'), tooLong(260, 'd');
  std::string file = Write("CacheDirectory=" + longest + "\nLogDirectory=" + tooLong +
                           "\nZedaruruSoftwareDirectory=\\\\srv\\apps\nBackupRestore=1\nLanguage=1031\n");
  auto s = Parse({"/inifile", file});
  EXPECT_TRUE(s->parsedOk);
  EXPECT_EQ(s->iniFile, file);
  EXPECT_EQ(s->cacheDirectory, longest);
  EXPECT_TRUE(s->logDirectory.empty());
  EXPECT_EQ(s->uncAppDirectory, "\\\\srv\\apps");
  EXPECT_EQ(s->backupMode, 1);
  EXPECT_EQ(s->language, 1031);

  // The ini file is read before the arguments, wherever "/inifile" stands.
  auto overridden = Parse({"/cacheDirectory", "mine", "/language", "1036", "/inifile", file});
  EXPECT_EQ(overridden->cacheDirectory, "mine");
  EXPECT_EQ(overridden->language, 1036);
}

TEST_F(LoaderSettingsIni, MissingFilesReadNothing) {
  // A file that doesn't exist is no error: the command line stays valid and the defaults remain.
  auto missing = Parse({"/inifile", std::string(std::getenv("LOADER_HOME")) + "/none.ini"});
  EXPECT_TRUE(missing->parsedOk);
  EXPECT_TRUE(missing->cacheDirectory.empty());
  EXPECT_EQ(missing->backupMode, 0);

  // A readable loader.ini is put in place so that the empty cacheDirectory below shows it isn't
  // picked up when "/inifile" has no value.
  Write("CacheDirectory=c\n");
  auto last = Parse({"/inifile"});
  EXPECT_FALSE(last->parsedOk);
  EXPECT_TRUE(last->iniFile.empty());
  EXPECT_TRUE(last->cacheDirectory.empty());
}

TEST(LoaderSettings, NetworkInstallFromTheProgramPath) {
  // The share is the path without its last two parts, "Sorvane" and "Loader.exe". Starting from
  // there turns on three flags, which arguments can still turn off, as the next case shows.
  auto share = Parse({}, "\\\\server\\share\\Sorvane\\Loader.exe");
  EXPECT_EQ(share->uncAppDirectory, "\\\\server\\share");
  EXPECT_TRUE(share->nonModal && share->provision && share->autoKeyGen);
  auto modal = Parse({"/modal", "/noprovision"}, "\\\\server\\share\\Sorvane\\Loader.exe");
  EXPECT_FALSE(modal->nonModal || modal->provision || modal->autoKeyGen);

  // The first three are no network install: one has no "Sorvane" folder, one has another folder in
  // its place and one is a local path. The fourth is accepted and is handled apart.
  for (const char* program : {"\\\\server\\Loader.exe", "\\\\server\\share\\Other\\Loader.exe", "/usr/bin/Loader",
                              "\\\\a\\b\\c\\Sorvane\\Loader.exe"}) {
    SCOPED_TRACE(program);
    auto s = Parse({}, program);
    if (std::string(program) == "\\\\a\\b\\c\\Sorvane\\Loader.exe") {
      EXPECT_EQ(s->uncAppDirectory, "\\\\a\\b\\c");  // deeper shares work too
      continue;
    }
    EXPECT_TRUE(s->uncAppDirectory.empty());
    EXPECT_FALSE(s->nonModal || s->provision || s->autoKeyGen);
  }
}

TEST(LoaderSettings, PublishedRecord) {
  auto s = Parse({});
  PublishLoaderSettings(s.get());
  EXPECT_EQ(GetLoaderSettings(), s.get());
  // The published pointer is the caller's own record, not a copy, so it is cleared before `s` goes
  // out of scope and destroys it.
  PublishLoaderSettings(nullptr);
}

}  // namespace
