// The argument string the HTML application reads: its keyed fields, their
// order, and a command line that could forge fields.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device_config/LogCapture.h"
#include "loader/engine/Loader.h"
#include "loader/settings/LoaderSettings.h"
#include "loader/support/EngineFakes.h"
#include "rpc/htmlfrontend/LoaderExtLauncher.h"

namespace {

// Each UTF-16 unit is cut down to one char, which is exact only for ASCII. The expected texts in
// these tests are all ASCII, so they can be compared as plain strings.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class ArgumentStringTest : public ::testing::Test {
 protected:
  ArgumentStringTest() : engine(rig.Environment(), Loader::Arguments()) {}

  // The text for the options after the program name, with the command line
  // the entry would hand over.
  std::string Text(const std::vector<std::string>& options) {
    // argv holds pointers into the caller's option strings. They stay valid here because options
    // outlives settings and launcher, which both end with this call.
    std::vector<const char*> argv{"Loader"};
    std::string commandLine;
    for (const std::string& option : options) {
      argv.push_back(option.c_str());
      // The options are joined by single spaces and the program name is left out: {"/newui",
      // "/wevon"} gives "/newui /wevon".
      commandLine += (commandLine.empty() ? "" : " ") + option;
    }
    LoaderSettings settings(static_cast<int>(argv.size()), argv.data());
    LoaderExtLauncher launcher(settings, engine);
    // The text starts non-empty, so the exact comparisons in the tests also show that
    // BuildArgumentString replaces what was there and does not append to it.
    std::u16string text = u"stale";
    EXPECT_TRUE(launcher.BuildArgumentString(&text, commandLine));
    return Narrow(text);
  }

  // The rig must stay declared before the engine: members are built in this order and destroyed in
  // reverse, and the engine is built from the rig's environment.
  EngineTestRig rig;
  Loader engine;
};

TEST_F(ArgumentStringTest, FieldsFollowTheOptionsInTheirOrder) {
  // The fields come out in a fixed order, whatever the order of the options. Numbers are written
  // in decimal: "/pin 0x2A" gives USB 42 and "usb:0x1234" gives DST 4660. A pin is dropped when
  // "/defaultUSB" is given, so USB is 0 there, and for "/flow" the last one counts.
  const struct {
    std::vector<std::string> options;
    std::string text;
  } cases[] = {
      {{"/newui"}, "WEVON:\"0\"INVOKER:\"0\""},
      {{"/newui", "/forceload"}, "UPDATEDECLINES:\"0\"WEVON:\"0\"INVOKER:\"0\""},
      {{"/newui", "/forceload", "3", "/autoclose"}, "UPDATEDECLINES:\"3\"CLOSETIMEOUT:\"30\"WEVON:\"0\"INVOKER:\"0\""},
      {{"/newui", "/USB", "/pin", "0x2A", "/provision", "/autokeygen"},
       "USB:\"42\"PROVISON:\"1\"KEYGEN:\"1\"PROVISION:\"1\"WEVON:\"0\"INVOKER:\"0\""},
      {{"/newui", "/provision"}, "PROVISON:\"1\"PROVISION:\"1\"WEVON:\"0\"INVOKER:\"0\""},
      {{"/newui", "/USB"}, "USB:\"0\"WEVON:\"0\"INVOKER:\"0\""},
      {{"/newui", "/defaultUSB", "/USB", "/pin", "5"}, "USB:\"0\"WEVON:\"0\"INVOKER:\"0\""},
      {{"/newui", "/switchdevicemode", "1", "/srcdevice", "com:3", "/dstdevice", "usb:0x1234"},
       "MODE:\"1\"SRC:\"0\"DST:\"4660\"WEVON:\"0\"INVOKER:\"0\""},
      {{"/newui", "/switchdevicemode", "2", "/dstdevice", "usb:7"}, "MODE:\"1\"DST:\"7\"WEVON:\"0\"INVOKER:\"0\""},
      {{"/newui", "/switchdevicemode", "0", "/srcdevice", "com:3"}, "WEVON:\"0\"INVOKER:\"0\""},
      {{"/newui", "/vercheck", "/forceBackup", "/autoclosedelay", "0"},
       "VERCHECK:\"1\"AUTOBACKUP:\"1\"CLOSETIMEOUT:\"0\"WEVON:\"0\"INVOKER:\"0\""},
      {{"/newui", "/disableBackup"}, "AUTOBACKUP:\"1\"WEVON:\"0\"INVOKER:\"0\""},
      {{"/newui", "/wevon", "/invoker", "skyrack"},
       "WEVON:\"1\"INVOKER:\"1\"SORVANEARG:\"/newui /wevon /invoker skyrack\""},
      // Only the first invoker passes the command line on.
      {{"/newui", "/wevon", "/invoker", "desktop"}, "WEVON:\"1\"INVOKER:\"2\""},
      {{"/newui", "/invoker", "skyrack"}, "WEVON:\"0\"INVOKER:\"1\""},
      {{"/newui", "/invoker", "elsewhere"}, "WEVON:\"0\"INVOKER:\"0\""},
      {{"/newui", "/flow", "modify"}, "WEVON:\"0\"INVOKER:\"0\"FLOW:\"MODIFY\""},
      {{"/newui", "/flow", "modify", "/flow", "update"}, "WEVON:\"0\"INVOKER:\"0\"FLOW:\"UPDATE\""},
      {{"/newui", "/flow", "sideways"}, "WEVON:\"0\"INVOKER:\"0\""},
  };
  for (const auto& c : cases) {
    std::string options;
    for (const std::string& option : c.options) options += option + " ";
    EXPECT_EQ(Text(c.options), c.text) << options;
  }
}

TEST_F(ArgumentStringTest, ACommandLineWithADoubleQuoteIsLeftOut) {
  LogCapture log;
  // The last option is a"b, so the joined command line holds a quote that would end the SORVANEARG
  // value early. WEVON and INVOKER still appear, and only the field that would carry the command
  // line is missing.
  EXPECT_EQ(Text({"/newui", "/wevon", "/invoker", "skyrack", "a\"b"}), "WEVON:\"1\"INVOKER:\"1\"");
  bool noted = false;
  for (const LogCapture::Line& line : log.Lines())
    noted = noted || (line.priority == 10 && line.text == "SORVANEARG omitted: the command line holds a double quote");
  EXPECT_TRUE(noted);
  // The line list above has no component, so the log file is checked as well for the name the note
  // is filed under.
  EXPECT_TRUE(log.FileHas("LoaderExtLauncher::LauchExt", "SORVANEARG omitted"));
}

}  // namespace
