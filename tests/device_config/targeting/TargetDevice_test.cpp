/*
 * Checks how a TargetDevice holds definitions, tests attributes against them, writes them to XML
 * and releases its package item. Values enter through Define, strict names through
 * SetFilterInstructions; MatchAttribute then judges one name and value, and Match a whole set,
 * with a message on failure. Stub items and modules add their names to one shared list when
 * destroyed, which shows ownership and order of release. The fixture empties that list before each
 * test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device_config/PackageFileModules.h"
#include "device_config/PackageItem.h"
#include "device_config/targeting/TargetDevice.h"
#include "programmers/modules/DeviceModule.h"
#include "device_config/targeting/TargetingTestSupport.h"

namespace {

// What the stubs saw destroyed, in order.
std::vector<std::string> g_released;

class StubModule : public DeviceModule {
 public:
  ~StubModule() override { g_released.push_back("module"); }
  int GetType() const override { return kJava; }
  bool IsOS() const override { return false; }
};

class StubItem : public PackageItem {
 public:
  explicit StubItem(std::string name) : name_(std::move(name)) {}
  ~StubItem() override { g_released.push_back(name_); }
  int GetUpdateState(PackageDB*, bool) override { return 0; }
  int GetValue(int) override { return 0; }

 private:
  std::string name_;
};

// Being both a PackageItem and a PackageFileModules, this stub lets the device find modules behind
// an item. Its modules are members of the derived class, so C++ destroys them before ~StubItem
// logs "file".
class StubFile : public StubItem, public PackageFileModules {
 public:
  // Side 0 gets a module and side 1 stays null, so destroying a file logs "module" just once.
  StubFile() : StubItem("file") { sides_[0] = std::make_shared<StubModule>(); }
  std::shared_ptr<DeviceModule>& GetModule(int side) override {
    // The method hands out a reference that a caller may assign to. Clearing the spare slot on
    // each call makes an invalid side read as null whatever was stored there before.
    none_.reset();
    return side == 0 || side == 1 ? sides_[side] : none_;
  }

 private:
  std::shared_ptr<DeviceModule> sides_[2];
  std::shared_ptr<DeviceModule> none_;
};

class TargetDeviceTest : public targetingtest::TargetingTest {
 protected:
  // The base must run first because it starts COM and the log capture. The list is global and
  // outlives a test, so it is emptied here.
  void SetUp() override {
    TargetingTest::SetUp();
    g_released.clear();
  }
};

TEST_F(TargetDeviceTest, SingleAttributesFitByTheirForm) {
  struct Case {
    const char* definitionName;
    const char* definition;
    const char* name;
    const char* value;
    // Sizes are compared after applying their unit: 64M is 65536K, so "[1024K,65536K]" fits and
    // "[1024K,65536K)" does not. 4096M is 2 to the power of 32 bytes, too much for a 32-bit count.
    // An empty value fits "Red", but the empty alternative in "blue|" fits only an empty
    // definition.
    bool fits;
  } cases[] = {
      {nullptr, nullptr, "color", "5", false},
      {nullptr, nullptr, "color", "~5", true},
      {"_vendorID", "-1", "_vendorID", "100", true},
      {"_vendorID", "-1", "_vendorID", "~100", true},
      {"_vendorID", "100", "_vendorID", "[50,150]", true},
      {"_vendorID", "100", "_vendorID", "(100,200]", false},
      {"_vendorID", "100", "_vendorID", "~101|102", true},
      {"_platformVersion", "4.2.1.37", "_platformVersion", "[4.2,)", true},
      {"_platformVersion", "4.2.1.37", "_platformVersion", "[4.2]", true},
      {"_platformVersion", "4.2.1.37", "_platformVersion", "(4.2.1.37,)", false},
      {"_platformVersion", "4.2.1.37", "_platformVersion", "[5.0,6.0)", false},
      {"_platformVersion", "4.2.1.37", "_platformVersion", "(,4.2.1.37]", true},
      {"_platformVersion", "4.2.1.37", "_platformVersion", "4.2.1.37|4.3", true},
      {"_platformVersion", "4.2.1.37", "_platformVersion", "~[5.0,)", true},
      {"_platformVersion", "4.2.1.37", "_platformVersion", "[4.2", false},
      {"_appsVersion", "2.0", "_appsVersion", "[1.0,2.0)", false},
      {"_DriftwhaleVersion", "3.1", "_DriftwhaleVersion", "[3,)", true},
      {"_driftwhaleVersion", "3.1", "_DRIFTWHALEVERSION", "[3,)", false},
      {"_flashSize", "64M", "_flashSize", "[32M,)", true},
      {"_flashSize", "64M", "_flashSize", "(64M,]", false},
      {"_flashSize", "64M", "_flashSize", "[1024K,65536K]", true},
      {"_flashSize", "64M", "_flashSize", "[1024K,65536K)", false},
      {"_flashSize", "4096M", "_flashSize", "[2048M,)", true},
      {"_flashSize", "64MB", "_flashSize", "[1M,)", false},
      {"_flashSize", "64M", "_flashSize", "[64", false},
      {"color", "Red", "JVMLevel", "anything", true},
      {"color", "Red", "langid", "9", true},
      {"color", "Red", "color", "", true},
      {"color", "Red", "color", "[1,2]", false},
      {"color", "Red", "color", "blue|RED", true},
      {"color", "Red", "color", "blue|", false},
      {"color", "", "color", "blue|", true},
      {"color", "Red", "Color", "Red", false},
  };
  for (const Case& c : cases) {
    // A new device for each row keeps one row's definition from deciding the next.
    TargetDevice device(nullptr, false);
    // Rows with a null name test an undefined attribute: "5" fails, and "~5" therefore holds.
    if (c.definitionName) device.Define(c.definitionName, c.definition);
    EXPECT_EQ(device.MatchAttribute(c.name, c.value), c.fits)
        << c.name << "=" << c.value << " against " << (c.definition ? c.definition : "nothing");
  }
  // A range without its closing bracket does not fit, and it also leaves a log line naming the
  // value.
  EXPECT_TRUE(Logged("Malformed version range attribute \"[4.2\""));
  EXPECT_TRUE(Logged("Malformed numeric range attribute \"[64\""));
  TargetDevice device(nullptr, false);
  // A null name or value sets no condition, so it counts as a fit.
  EXPECT_TRUE(device.MatchAttribute(nullptr, "x"));
  EXPECT_TRUE(device.MatchAttribute("color", nullptr));
}

TEST_F(TargetDeviceTest, DefinitionsAreReplacedAndRemoved) {
  TargetDevice device(nullptr, false);
  device.Define("color", "red");
  // The string overload acts on the same entry as the pointer one, so blue replaces red.
  device.Define(std::string("color"), std::string("blue"));
  EXPECT_STREQ(device.GetDefinition("color"), "blue");
  EXPECT_EQ(device.GetDefinition("Color"), nullptr);
  EXPECT_EQ(device.GetDefinition(""), nullptr);
  EXPECT_EQ(device.GetDefinition(nullptr), nullptr);
  device.Define(nullptr, "x");
  // A null value removes the definition, whereas the null name just above has nothing to act on.
  device.Define("color", nullptr);
  EXPECT_EQ(device.GetDefinition("color"), nullptr);
  EXPECT_TRUE(Logged("Defining \"color\" as \"blue\""));
  EXPECT_TRUE(Logged("Removing definition for \"color\""));
}

TEST_F(TargetDeviceTest, FilterInstructionsMakeNamesStrict) {
  TargetDevice device(nullptr, false);
  EXPECT_FALSE(device.HasStrictAttributes());
  // Instructions are separated by semicolons, and the empty ones between or after them add no
  // name.
  device.SetFilterInstructions("strict:a;;strict:b;");
  // The keyword is read ignoring case and the name starts after the first colon, so "strict:e:f"
  // gives "e:f". Neither "_vendorID" nor the name after "loose" becomes strict.
  device.SetFilterInstructions("strict;STRICT:c;strict:_vendorID;loose:d;strict:;strict:e:f");
  device.SetFilterInstructions(";strict:f");
  device.SetFilterInstructions(nullptr);
  device.SetFilterInstructions("");
  // Names from all the calls add up, and a null or empty instruction text clears none of them.
  EXPECT_EQ(device.GetStrictAttributes(), (std::set<std::string>{"a", "b", "c", "e:f", "f"}));
  EXPECT_TRUE(Logged("Invalid instruction: strict"));
  EXPECT_TRUE(Logged("Imposing strict matching on c"));
  EXPECT_TRUE(Logged("Invalid instruction: "));
}

TEST_F(TargetDeviceTest, AttributeSetsMatchOrSayWhyNot) {
  TargetDevice device(nullptr, false);
  device.Define("color", "red");
  device.Define("_vendorID", "100");
  device.SetFilterInstructions("strict:color");
  std::string message = "untouched";

  // The last argument turns on the check for strict names. The set has no "color", so it fails for
  // that reason before "size" is blamed.
  EXPECT_FALSE(device.Match({{"size", "2"}}, &message, true));
  EXPECT_EQ(message, "missing required attribute \"color\"");
  message = "untouched";
  // With the check off the missing strict name does not matter, and a successful match leaves the
  // message alone.
  EXPECT_TRUE(device.Match({{"size", "~2"}}, &message, false));
  EXPECT_EQ(message, "untouched");

  // Beside "_match" nothing is tested.
  EXPECT_TRUE(device.Match({{"_match", "color:red"}, {"color", "blue"}}, &message, true));
  // A bare name in an expression holds when the device defines it. The vendor term is quoted so
  // that "|" separates its values instead of acting as an operator.
  EXPECT_TRUE(device.Match({{"_match", "color & '_vendorID:99|100'"}, {"color", "RED"}}, &message, true));
  // A bare name without a definition is an error rather than a plain "no", so the message names
  // the symbol and the reason.
  EXPECT_FALSE(device.Match({{"_match", "model"}}, &message, false));
  EXPECT_EQ(message,
            "match failed for attribute \"_match\" with value \"model\". Fail to evaluate symbol: model. "
            "Error encountered: invalid symbol");
  // This expression evaluates properly to false, so the message stops after the value.
  EXPECT_FALSE(device.Match({{"_match", "~color:red"}}, &message, false));
  EXPECT_EQ(message, "match failed for attribute \"_match\" with value \"~color:red\"");
  // A name with a colon but no value is an invalid symbol in an expression, although an empty
  // value in a plain attribute fits.
  EXPECT_FALSE(device.Match({{"_match", "color:"}}, &message, false));
  EXPECT_EQ(message,
            "match failed for attribute \"_match\" with value \"color:\". Fail to evaluate symbol: color:. "
            "Error encountered: invalid symbol");

  // Attributes are tested in name order; the first failure is reported.
  EXPECT_FALSE(device.Match({{"color", "red"}, {"b", "1"}, {"a", "2"}}, &message, true));
  EXPECT_EQ(message, "match failed for attribute \"a\" with value \"2\"");
  // At 300 characters the value shows that messages are not cut to a short fixed length; the
  // expression case below needs room for it twice.
  std::string longValue(300, 'v');
  EXPECT_FALSE(device.Match({{"color", longValue}}, &message, true));
  EXPECT_EQ(message, "match failed for attribute \"color\" with value \"" + longValue + "\"");
  EXPECT_FALSE(device.Match({{"_match", longValue}, {"color", "red"}}, &message, true));
  EXPECT_NE(message.find("with value \"" + longValue + "\". Fail to evaluate symbol: " + longValue), std::string::npos);
  EXPECT_TRUE(device.Match({}, &message, false));
}

TEST_F(TargetDeviceTest, WritesDefinitionsAndStrictNames) {
  qorXML::qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  ASSERT_TRUE(document);
  qorXML::qi_ptr<qorXML::xmlElement> element = document->appendChildElement(qor::QORString("device"));
  ASSERT_TRUE(element);
  TargetDevice device(nullptr, false);
  device.Define("_vendorID", "-1");
  device.Define("model", "8700");
  device.Define("color", "red");
  device.WriteAttributes(element.get());
  qor::QORString xml = element->xml();
  // The vendor "-1" leaves no attribute behind, and the others come out in name order, not in the
  // order they were defined.
  EXPECT_STREQ(xml.NarrowText(), "<device color=\"red\" model=\"8700\"/>");

  device.SetFilterInstructions("strict:model;strict:color");
  // Writing to a new child keeps the attributes of the first call out of the second result.
  element = element->appendChildElement(qor::QORString("other"));
  ASSERT_TRUE(element);
  device.WriteAttributes(element.get());
  xml = element->xml();
  // Strict names are written sorted and in the syntax that SetFilterInstructions reads, so the
  // attribute can be fed back to it.
  EXPECT_STREQ(xml.NarrowText(), "<other color=\"red\" model=\"8700\" _filterInstr=\"strict:color;strict:model\"/>");
}

TEST_F(TargetDeviceTest, OwnedItemsAreLetGoModuleFirst) {
  {
    TargetDevice device(new StubFile(), true);
    // The device owns its first item, so setting another destroys the old file at once, the module
    // ahead of it.
    device.SetPackageItem(new StubItem("plain"));
    EXPECT_EQ(g_released, (std::vector<std::string>{"module", "file"}));
    // Setting the item already held must not destroy it, or the device would keep a dangling
    // pointer.
    device.SetPackageItem(device.GetPackageItem());
    EXPECT_EQ(g_released.size(), 2u);
  }
  // Leaving the scope destroys the device and with it the last item it owned.
  EXPECT_EQ(g_released, (std::vector<std::string>{"module", "file", "plain"}));

  g_released.clear();
  // These items live on the stack and the device is told that it does not own them, so deleting
  // either would be undefined behavior.
  StubFile kept;
  StubItem alsoKept("kept");
  {
    TargetDevice device(&kept, false);
    device.SetPackageItem(&alsoKept);
    EXPECT_EQ(device.GetPackageItem(), &alsoKept);
  }
  EXPECT_TRUE(g_released.empty());
  // The file that was replaced must also keep its module, since letting go of an item that is not
  // owned may not empty it.
  EXPECT_TRUE(kept.GetModule(0));
}

}  // namespace
