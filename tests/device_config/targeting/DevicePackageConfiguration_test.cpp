/*
 * Checks how a specification document, a hardware id and a flash size in KB lead to one device
 * configuration. The first tests exercise flash ranges and version patterns on their own, since
 * block selection and version checks rest on them. The later ones assemble XML text with Document
 * and Block, hand it to Pick and inspect the configuration that comes back: its identity, package
 * lists, source descriptors and version checks. A failed selection shows as a null result, in
 * several cases together with a log line, so ClearLines has to run before a message can be tied to
 * one document.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device_config/targeting/DevicePackageConfiguration.h"
#include "device_config/targeting/FlashRange.h"
#include "foundation/system/VersionValues.h"
#include "device_config/targeting/TargetingTestSupport.h"

namespace {

using Config = std::unique_ptr<DevicePackageConfiguration>;

// The 64-bit type matters: 2048 * kMiB is 2^31, one more than a 32-bit int can hold.
constexpr int64_t kMiB = 1024 * 1024;

class DevicePackageConfigurationTest : public targetingtest::TargetingTest {
 protected:
  // Picks a configuration; null when none is delivered.
  Config Pick(uint32_t hardwareId, uint32_t flashSizeKB, const std::string& document) {
    // Starting from null lets the check below tie the returned flag to the pointer: true must come
    // with a configuration, false without one. The unique_ptr then takes ownership, so a test can
    // drop or replace its Config without deleting anything.
    DevicePackageConfiguration* result = nullptr;
    bool ok = getDevicePackageConfiguration(hardwareId, flashSizeKB, document, &result);
    EXPECT_EQ(ok, result != nullptr);
    return Config(result);
  }

  static std::string Document(const std::string& body, const std::string& version = "1.0") {
    return "<DevicePackageConfiguration version=\"" + version + "\">" + body + "</DevicePackageConfiguration>";
  }
  // The attributes go in exactly as given, so a test can leave out hardware or systemversion to
  // get a block that lacks them.
  static std::string Block(const std::string& id, const std::string& attributes, const std::string& body = "") {
    return "<Configuration id=\"" + id + "\" " + attributes + ">" + body + "</Configuration>";
  }
};

// The kinds describe each bound: 3 is inclusive, 2 exclusive, 1 present but unreadable and 0
// absent. Text around the brackets and blanks before a number are accepted, but a blank after the
// suffix or a second suffix letter makes the bound unreadable. 8796093022208M is 2^43 * 2^20 =
// 2^63, one past INT64_MAX, so it becomes kind 1 instead of wrapping. Without an opening bracket
// followed by a closing one, Parse returns false and both kinds stay 0.
TEST(FlashRangeTest, BoundsReadInSixtyFourBits) {
  struct Case {
    const char* text;
    bool read;
    int lowKind, highKind;
    int64_t low, high;
  } cases[] = {
      {"[32M,64M)", true, 3, 2, 32 * kMiB, 64 * kMiB},
      {"x (1024K, 2m] y", true, 2, 3, 1024 * 1024, 2 * kMiB},
      {"[2048M,)", true, 3, 0, 2048 * kMiB, 0},
      {"[ -5,+7]", true, 3, 3, -5, 7},
      {"[64M]", true, 3, 0, 64 * kMiB, 0},
      {"[12Q,99999999999999999999M]", true, 1, 1, 0, 0},
      {"[9223372036854775807,8796093022208M)", true, 3, 1, INT64_MAX, 0},
      {"[32M ,64MB)", true, 1, 1, 0, 0},
      {"64M", false, 0, 0, 0, 0},
      {"[64M", false, 0, 0, 0, 0},
      {")64M(", false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    FlashRange range;
    EXPECT_EQ(range.Parse(c.text), c.read) << c.text;
    EXPECT_EQ(range.lowKind, c.lowKind) << c.text;
    EXPECT_EQ(range.highKind, c.highKind) << c.text;
    // A value is compared just for kinds 2 and 3, because an absent or unreadable bound has no
    // meaningful number.
    if (c.lowKind >= 2) {
      EXPECT_EQ(range.low, c.low) << c.text;
    }
    if (c.highKind >= 2) {
      EXPECT_EQ(range.high, c.high) << c.text;
    }
  }
  // 4 * 1024 * 1024 KB is 2^32 bytes, which would wrap to 0 in 32 bits and fall below the 2048M
  // bound. 2047 * 1024 KB lies 1 MiB under that bound and must stay outside.
  FlashRange large;
  large.Parse("[2048M,)");
  EXPECT_TRUE(large.Contains(FlashSizeTestBytes(4u * 1024 * 1024)));
  EXPECT_FALSE(large.Contains(FlashSizeTestBytes(2047u * 1024)));
  // An unreadable lower bound sets no limit, so even size 0 is inside.
  FlashRange unbounded;
  unbounded.Parse("[12Q,)");
  EXPECT_TRUE(unbounded.Contains(0));
}

// A higher lower bound wins. At equal values an exclusive bound beats an inclusive one, so
// (32M,40M) ranks above [32M,999M] although its upper end is far smaller. Full ties give false,
// which lets the earlier block stay chosen. A range whose lower bound is missing does not outrank
// [0M,), and a text that did not parse, such as 64M, is not outranked by [48M,).
TEST(FlashRangeTest, RankingLooksAtLowerBoundsOnly) {
  auto ranks = [](const char* later, const char* current) {
    FlashRange a, b;
    a.Parse(later);
    b.Parse(current);
    return a.RanksAbove(b);
  };
  EXPECT_TRUE(ranks("[48M,128M]", "[32M,64M)"));
  EXPECT_FALSE(ranks("[32M,64M)", "[48M,128M]"));
  EXPECT_TRUE(ranks("(32M,40M)", "[32M,999M]"));
  EXPECT_FALSE(ranks("[32M,40M)", "(32M,999M]"));
  EXPECT_FALSE(ranks("[32M,40M)", "[32M,999M]"));
  EXPECT_FALSE(ranks("[48M,)", "64M"));
  EXPECT_FALSE(ranks("[,48M)", "[0M,)"));
}

// Parts left out of the pattern match anything, and a pattern of 0 or an empty one accepts the
// versions tried here. Parts are compared at full width: 256 must not shrink to 0 in a byte, so
// 4.256 refuses 4.0.0.0. With five parts the fourth no longer counts, as 4.2.1.3.9 accepts
// 4.2.1.7.
TEST(VersionPatternTest, PartsGivenMustAgree) {
  struct Case {
    const char* pattern;
    const char* version;
    bool accepted;
  } cases[] = {
      {"4.2.1.55", "4.2.1.55", true},  {"4.2.1.55", "4.2.1.56", false}, {"4.2.1.55", "4.2.1.54", false},
      {"4.2", "4.1.9.9", false},       {"4.2", "4.3.0.0", false},       {"4.2", "4.2.65535.65535", true},
      {"4.2", "4.2.0.0", true},        {"4.2.1", "4.2.1.9", true},      {"4.2.1", "4.2.2.0", false},
      {"4", "4.9.9.9", true},          {"4", "5.0.0.0", false},         {"0", "1.2.3.4", true},
      {"", "0.0.0.1", true},           {"4.2.1.3.9", "4.2.1.7", true},  {"4.256", "4.0.0.0", false},
      {"4.256", "4.256.1.0", true},    {"4.2.256", "4.2.0.0", false},   {"4.2.256", "4.2.256.7", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchVersionPattern(c.pattern, ParseVersion(c.version)), c.accepted) << c.pattern << " " << c.version;
}

TEST_F(DevicePackageConfigurationTest, DefaultDocumentOpensEverything) {
  std::string text;
  ASSERT_TRUE(createDefaultDevicePackageConfiguration("", &text, false));
  for (uint32_t flash : {0u, 1023u, 65536u}) {
    Config config = Pick(0x8C0A, flash, text);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->getId(), "BasicConfiguration");
    EXPECT_EQ(config->getType(), 0u);
    // The id reported is the one asked for, not one read from the document.
    EXPECT_EQ(config->getHardwareID(), 0x8C0Au);
    EXPECT_EQ(config->getSystemVersion(), "0");
    EXPECT_EQ(config->getFlashRange(), "");
    EXPECT_TRUE(config->isSystemVersionSupported(ParseVersion("4.2.1.55")));
    EXPECT_FALSE(config->isDowngradeForced());
    // Both outputs start with an entry in them, so an empty result proves that the getters replace
    // the contents instead of appending.
    PackageConfigurationList packages{PackageConfiguration()};
    config->getPackageConfigurations(&packages);
    EXPECT_TRUE(packages.empty());
    std::set<std::string> sources{"stale"};
    config->getSources(&sources);
    EXPECT_TRUE(sources.empty());
  }
}

TEST_F(DevicePackageConfigurationTest, SourcesBecomeDescriptorsWithKeys) {
  std::string text;
  ASSERT_TRUE(createDefaultDevicePackageConfiguration("", &text, true));
  Config config = Pick(1, 0, text);
  ASSERT_TRUE(config);
  std::set<std::string> sources;
  config->getSources(&sources);
  EXPECT_EQ(sources, std::set<std::string>{
                         R"(TYPE:"REGISTRY" PATH:"Software\Orvanta\Sorvane\SearchPaths" SUBPATH:"" LOAD:"")"});
  // The keys come from Python's hashlib folded the same way.
  EXPECT_TRUE(config->containsSource(0xB9F2D4));
  EXPECT_EQ(sourceKey(*sources.begin()), 0xB9F2D4u);

  // The first two sources reduce to the same descriptor: quotes around a subpath are dropped,
  // empty subpaths are skipped and the rest are joined with a semicolon, giving C:\Apps;b. The set
  // therefore holds one entry. A source with an empty type or without a path yields nothing, and
  // the second sources element is not read.
  std::string document = Document(
      R"(<sources><source type="FILESHARE" path="\\server\apps" load="now"><subpath>"C:\Apps"</subpath>)"
      R"(<subpath></subpath><subpath>b</subpath></source>)"
      R"(<source type="FILESHARE" path="\\server\apps" load="now"><subpath>C:\Apps</subpath><subpath>b</subpath></source>)"
      R"(<source type="" path="x"/><source type="REGISTRY"/></sources><sources><source type="LATER" path="p"/></sources>)" +
      Block("a", R"(hardware="0" systemversion="1")"));
  config = Pick(1, 0, document);
  ASSERT_TRUE(config);
  // The set still holds the registry descriptor from the first document, so this also shows that
  // old contents are discarded.
  config->getSources(&sources);
  EXPECT_EQ(sources, std::set<std::string>{R"(TYPE:"FILESHARE" PATH:"\\server\apps" SUBPATH:"C:\Apps;b" LOAD:"now")"});
  EXPECT_TRUE(config->containsSource(0x507DFA));
  EXPECT_FALSE(config->containsSource(0xB9F2D4));
}

// Sizes are cut down to whole MiB before the test, so 1023 KB counts as 0M: inside [0M,1M) but
// outside (0M,1M). At 51200 KB, which is 50 MiB, both ranges fit and [48M,128M] wins in either
// order. At 131072 KB, exactly 128 MiB, [64M,128M) drops out and (64M,) beats [16M,). Size 0 does
// not filter, so [128M,) is still chosen. A block without a range gives way to one with a fitting
// range, while the malformed 64M keeps its place.
TEST_F(DevicePackageConfigurationTest, FlashSizeChoosesAmongDeviceBlocks) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> blocks;  // id, flashrange
    uint32_t flashKB;
    const char* chosen;  // null: none
  } cases[] = {
      {{{"a", "[32M,64M)"}, {"b", "[48M,128M]"}}, 51200, "b"},
      {{{"b", "[48M,128M]"}, {"a", "[32M,64M)"}}, 51200, "b"},
      {{{"a", "[0M,1M)"}}, 1023, "a"},
      {{{"a", "(0M,1M)"}}, 1023, nullptr},
      {{{"a", "[128M,)"}, {"b", "[0M,1M)"}}, 0, "a"},
      {{{"a", ""}, {"b", ""}}, 65536, "a"},
      {{{"a", ""}, {"b", "[32M,)"}}, 65536, "b"},
      {{{"a", "[32M,)"}, {"b", ""}}, 65536, "a"},
      {{{"a", "64M"}, {"b", "[48M,)"}}, 65536, "a"},
      {{{"a", "[16M,)"}, {"b", "[64M,128M)"}, {"c", "(64M,)"}}, 102400, "c"},
      {{{"a", "[16M,)"}, {"b", "[64M,128M)"}, {"c", "(64M,)"}}, 131072, "c"},
      {{{"a", "(64M,)"}, {"b", "[64M,)"}}, 102400, "a"},
      {{{"a", "[64M,)"}, {"b", "[16M,)"}}, 102400, "a"},
      {{{"a", "[2048M,)"}}, 4u * 1024 * 1024, "a"},
      {{{"a", "[2048M,)"}}, 2047u * 1024, nullptr},
  };
  for (const Case& c : cases) {
    std::string body;
    // An empty range text leaves the flashrange attribute out altogether instead of writing an
    // empty one.
    for (const auto& [id, range] : c.blocks)
      body += Block(id, std::string("hardware=\"8C0A\" systemversion=\"4.2\"") +
                            (*range ? std::string(" flashrange=\"") + range + "\"" : ""));
    Config config = Pick(0x8C0A, c.flashKB, Document(body));
    SCOPED_TRACE(body + " for " + std::to_string(c.flashKB) + " KB");
    if (!c.chosen) {
      EXPECT_FALSE(config);
      continue;
    }
    ASSERT_TRUE(config);
    EXPECT_EQ(config->getId(), c.chosen);
  }
}

// Reading stops at the first character that is not a hexadecimal digit, and a result of 0 fits
// every device tried. So * and zz match 0x1234, while any reads as 0xA because its first letter is
// a digit, and it then fits device 0xA but not 0x8C0A.
TEST_F(DevicePackageConfigurationTest, HardwareTextsReadAsHexadecimal) {
  struct Case {
    const char* hardware;
    uint32_t device;
    bool fits;
  } cases[] = {
      {"0x8C0A", 0x8C0A, true}, {"8c0a", 0x8C0A, true}, {"0008C0A", 0x8C0A, true}, {"*", 0x1234, true},
      {"zz", 0x1234, true},     {"0", 7, true},          {"any", 0xA, true},       {"any", 0x8C0A, false},
      {"8C0B", 0x8C0A, false},
  };
  for (const Case& c : cases) {
    Config config = Pick(c.device, 0, Document(Block("a", std::string("hardware=\"") + c.hardware + "\" systemversion=\"4\"")));
    EXPECT_EQ(static_cast<bool>(config), c.fits) << c.hardware;
  }
}

// System packages come from the first system element of the device block, application packages
// from the first generic block, and the full list puts the system ones first. The ids late, direct
// and second sit outside those places and must not appear. A missing application policy falls back
// to appcontrol, here deny, unless the package has its own. Unknown attribute words give 0.
// Delivery is case-sensitive: Wireless gives 3, while wireless gives 1, the same as no delivery at
// all.
TEST_F(DevicePackageConfigurationTest, PackageListsCarryTheirPolicies) {
  std::string document = Document(
      Block("dev", R"(hardware="8C0A" systemversion="4.2" type="Closed" downgrade="FORCE")",
            R"(<system><package id="os" attribute="DISALLOWED" policy="" version="4.2" delivery="wireless"/>)"
            R"(<package id="radio" attribute="Required" policy="p"/></system><system><package id="late"/></system>)"
            R"(<package id="direct"/>)") +
      Block("generic", R"(hardware="0" appcontrol="deny")",
            R"(<package id="app" attribute="mandatory" delivery="Wireless"/><package id="App" policy="own"/>)") +
      Block("generic2", R"(hardware="0")", R"(<package id="second"/>)"));
  Config config = Pick(0x8C0A, 0, document);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->getType(), 1u);
  EXPECT_TRUE(config->isDowngradeForced());
  PackageConfigurationList all, system, applications;
  config->getPackageConfigurations(&all);
  config->getSystemPackageConfigurations(&system);
  config->getApplicationPackageConfigurations(&applications);
  // These sizes must hold before the loop below, which indexes the four expected rows by position
  // in the list.
  ASSERT_EQ(all.size(), 4u);
  ASSERT_EQ(system.size(), 2u);
  ASSERT_EQ(applications.size(), 2u);

  struct Expected {
    const char* id;
    const char* policy;
    uint32_t attribute;
    uint32_t delivery;
    bool system;
  } expected[] = {
      {"os", "", 5, 1, true}, {"radio", "p", 3, 1, true}, {"app", "deny", 0, 3, false}, {"App", "own", 0, 1, false}};
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].id, expected[i].id);
    EXPECT_EQ(all[i].policy, expected[i].policy) << expected[i].id;
    EXPECT_EQ(all[i].attribute, expected[i].attribute) << expected[i].id;
    EXPECT_EQ(all[i].deliveryFlags, expected[i].delivery) << expected[i].id;
    EXPECT_EQ(all[i].system, expected[i].system) << expected[i].id;
  }
  EXPECT_TRUE(all[0].isExcluded());
  EXPECT_TRUE(all[0].isVersionSupported(ParseVersion("4.2.3.4")));
  EXPECT_FALSE(all[0].isVersionSupported(ParseVersion("4.3")));
  const PackageConfiguration* found = config->getPackageConfiguration("App");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->policy, "own");
  // Ids are compared with their case, so app and App are separate packages and APP finds neither.
  EXPECT_EQ(config->getPackageConfiguration("APP"), nullptr);
  EXPECT_EQ(config->getPackageConfiguration("direct"), nullptr);
}

TEST_F(DevicePackageConfigurationTest, GenericBlockAloneHasNoSystemList) {
  std::string document = Document(Block("dev", R"(hardware="1234" systemversion="4.2" downgrade="force")") +
                                  Block("generic", R"(hardware="*" systemversion="" appcontrol="allow")",
                                        R"(<package id="a"/>)"));
  Config config = Pick(0x8C0A, 65536, document);
  ASSERT_TRUE(config);
  // The dev block is for another device, so the id, type and downgrade setting stay at their
  // defaults and the package list comes from the generic block alone.
  EXPECT_EQ(config->getId(), "");
  EXPECT_EQ(config->getHardwareID(), 0x8C0Au);
  EXPECT_EQ(config->getType(), 0u);
  EXPECT_FALSE(config->isSystemVersionSupported(ParseVersion("4.2")));
  EXPECT_FALSE(config->isSystemVersionSupported(0));
  EXPECT_FALSE(config->isDowngradeForced());
  ASSERT_TRUE(config->getPackageConfiguration("a"));
  EXPECT_EQ(config->getPackageConfiguration("a")->policy, "allow");

  // A device block with an empty system list does have one.
  config = Pick(0x1234, 0, document);
  ASSERT_TRUE(config);
  // This dev block has no system element, so even the 4.2 it names is refused. The next document
  // differs by an empty system element, and 4.2.7 is then accepted.
  EXPECT_FALSE(config->isSystemVersionSupported(ParseVersion("4.2")));
  config = Pick(0x1234, 0, Document(Block("dev", R"(hardware="1234" systemversion="4.2" downgrade="force")", "<system/>")));
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->isSystemVersionSupported(ParseVersion("4.2.7")));
  EXPECT_TRUE(config->isDowngradeForced());
}

// A null message means that just the failure is checked. A missing version is treated like a wrong
// one, and a block without hardware fails the whole document when nothing was chosen before it,
// even though the next block would fit.
TEST_F(DevicePackageConfigurationTest, BadDocumentsFailWithTheirMessage) {
  struct Case {
    std::string document;
    const char* message;
  } cases[] = {
      {Document(Block("a", R"(hardware="0" systemversion="1")"), "1.1"), "Incompatible version in specification XML"},
      {"<DevicePackageConfiguration>" + Block("a", R"(hardware="0" systemversion="1")") + "</DevicePackageConfiguration>",
       "Incompatible version in specification XML"},
      {"<Other version=\"1.0\"/>", "Semantic error in specification XML"},
      {"<DevicePackageConfiguration version=\"1.0\">\n  <Configuration id=\"a\"\n</DevicePackageConfiguration>", nullptr},
      {"", nullptr},
      {Document(Block("a", R"(systemversion="1")") + Block("b", R"(hardware="0" systemversion="1")")),
       "Missing hardware attribute in config block"},
      {Document(Block("a", R"(hardware="99" systemversion="1")")), nullptr},
  };
  for (const Case& c : cases) {
    ClearLines();
    EXPECT_FALSE(Pick(0x8C0A, 0, c.document)) << c.document;
    if (c.message) {
      EXPECT_TRUE(Logged(c.message)) << c.document;
    }
  }
  bool syntax = false;
  ClearLines();
  Pick(1, 0, cases[3].document);
  for (const std::string& line : Lines())
    syntax = syntax || line.rfind("Syntax error in xml line 3, column ", 0) == 0;
  EXPECT_TRUE(syntax);
}

TEST_F(DevicePackageConfigurationTest, ABlockWithoutHardwareKeepsTheEarlierChoice) {
  // The x delimiter is needed because [0M,)" contains the sequence that would end a plain raw
  // string.
  std::string document =
      Document(Block("chosen", R"x(hardware="8C0A" systemversion="4" type="closed" flashrange="[0M,)")x") +
               Block("broken", R"x(hardware="" systemversion="4" flashrange="[32M,)")x") +
               Block("better", R"x(hardware="8C0A" systemversion="4" flashrange="[32M,)")x") +
               Block("generic", R"(hardware="0")", R"(<package id="g"/>)"));
  for (uint32_t flash : {0u, 65536u}) {
    ClearLines();
    Config config = Pick(0x8C0A, flash, document);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->getId(), "chosen");
    EXPECT_EQ(config->getType(), 1u);
    EXPECT_EQ(config->getPackageConfiguration("g"), nullptr);
    // At 64 MiB the search goes on past chosen for a better range, meets the empty hardware text,
    // logs it and ends there, so better is not reached although [32M,) would outrank [0M,). At
    // size 0 the message must not appear. The generic package is absent in both cases.
    EXPECT_EQ(Logged("Missing hardware attribute in config block"), flash != 0);
    EXPECT_TRUE(Logged("Matched configuration id=chosen"));
  }
}

}  // namespace
