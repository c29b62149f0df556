/*
 * Checks both directions of WevonClient's XML traffic with the service. The first test calls the
 * request methods on initialised clients and compares what the service received with the expected
 * text. The second feeds reply strings straight to the static parsers and checks result code,
 * output and message. The third sends scripted replies through a client and follows how code and
 * message end up in GetErrorText. Result codes run through all three: 0 is success, 1998 a reply
 * that cannot be used and 1999 a remote error without a code of its own.
 */
#include <gtest/gtest.h>

#include "packages/WevonClient.h"
#include "packages/web/WevonClientFixture.h"

namespace {

using WevonRequestsTest = WevonClientFixture;

const std::string kResult = "<r><resultCode>OK</resultCode></r>";

// Brings the last request into canonical form, in which the expected strings are written:
// attributes in sorted order and empty elements with a closing tag. With no post at all it gives
// an empty string, so the comparison fails instead of reading from an empty list.
std::string LastPost(const WevonTestService& service) {
  auto posts = service.Posts();
  return posts.empty() ? "" : CanonicalXml(posts.back());
}

TEST_F(WevonRequestsTest, BuildsEveryRequestFromItsArgumentsAndTheIdentity) {
  // Set before the clients are initialised; the expected requests carry this number in their
  // version attribute.
  service.SetLatestVersion("2.0");
  for (const char* root : {"notificationSubscriptionRequest", "upgradeStatusRequest", "notificationCheckRequest"})
    service.Answer(root, kResult + "");
  // A notification check succeeds only with a status element, so it needs a reply other than the
  // general one from the loop.
  service.Answer("notificationCheckRequest", "<r><status>yes</status></r>");
  service.Answer("sorvaneCheckRequest", "<r><sorvane status=\"current\"/></r>");
  service.Answer("bundleVersionRequest", "<bundleVersionResponse/>");
  service.Answer("bundleUpgradeRequest", "<bundles/>");
  WevonClient client;
  ASSERT_EQ(Init(client, 1, u"4.2", u"B-1"), 0);
  WevonClient unbilled;
  // Null billing ID and PIN 0: requests of this client have no billingID element but still send
  // the PIN, as 0x0.
  ASSERT_EQ(Init(unbilled, 1, u"4.2", nullptr, 0), 0);
  // The lambdas of the table capture these by reference, and the cases overwrite them one after
  // another; the test looks at the requests, not at these results.
  std::u16string out;
  std::string raw;
  std::vector<WevonBundleInfo> bundles;

  struct Case {
    const char* name;
    std::function<int32_t()> call;
    std::string expected;
  };
  // The table shows when parts are left out. A null or empty version drops its attribute, and a
  // null or empty e-mail drops the email element. The last flag of NotificationSubscription picks
  // the element: false writes newState; true, here without an e-mail, writes previousState with
  // neither langid nor email.
  const std::vector<Case> cases = {
      {"sorvane check at 2.0", [&] { return client.SorvaneCheck(u"4.2.0.1", out); },
       "<sorvaneCheckRequest version=\"2.0\"><hwid>0xa04001e</hwid><pin>0x2100000a</pin><os>Windows</os>"
       "<sorvaneVersion>4.2.0.1</sorvaneVersion></sorvaneCheckRequest>"},
      {"bundle upgrade, PIN 0", [&] { return unbilled.BundleUpgrade(u"1.2.3", raw); },
       "<bundleUpgradeRequest version=\"2.0\"><hwid>0xa04001e</hwid><pin>0x0</pin><vendorid>0x64</vendorid>"
       "<bundle scm-ver=\"1.2.3\"></bundle></bundleUpgradeRequest>"},
      {"subscribe", [&] { return client.NotificationSubscription(nullptr, u"5.0", u"5.1", u"a&b@x", out, false); },
       "<notificationSubscriptionRequest version=\"2.0\"><newState><hwid>0xa04001e</hwid>"
       "<bundle apps-ver=\"5.1\" platform-ver=\"5.0\"></bundle><vendorid>0x64</vendorid><pin>0x2100000a</pin>"
       "<billingID>B-1</billingID><langid>1033</langid><email>a&amp;b@x</email></newState>"
       "</notificationSubscriptionRequest>"},
      {"change without e-mail unsubscribes",
       [&] { return unbilled.NotificationSubscription(u"7.7", nullptr, nullptr, u"", out, true); },
       "<notificationSubscriptionRequest version=\"2.0\"><previousState><hwid>0xa04001e</hwid>"
       "<bundle scm-ver=\"7.7\"></bundle><vendorid>0x64</vendorid><pin>0x0</pin></previousState>"
       "</notificationSubscriptionRequest>"},
      {"both states, only versions",
       [&] {
         // The three zeros mean that the identity stays the same, so newState has no pin, hwid or
         // vendorid. The next case passes 5, 6 and 7, and there they appear as 0x5, 0x6 and 0x7
         // together with the billing ID.
         return client.NotificationSubscriptionChange(nullptr, u"5.0", u"5.1", nullptr, true, 0, 0, 0, out);
       },
       "<notificationSubscriptionRequest version=\"2.0\"><previousState><pin>0x2100000a</pin><hwid>0xa04001e</hwid>"
       "<vendorid>0x64</vendorid><billingID>B-1</billingID></previousState><newState><langid>1033</langid>"
       "<bundle apps-ver=\"5.1\" platform-ver=\"5.0\"></bundle></newState></notificationSubscriptionRequest>"},
      {"both states, new identity",
       [&] { return client.NotificationSubscriptionChange(u"9", nullptr, nullptr, u"e@x", true, 5, 6, 7, out); },
       "<notificationSubscriptionRequest version=\"2.0\"><previousState><pin>0x2100000a</pin><hwid>0xa04001e</hwid>"
       "<vendorid>0x64</vendorid><billingID>B-1</billingID></previousState><newState><langid>1033</langid>"
       "<pin>0x5</pin><hwid>0x6</hwid><vendorid>0x7</vendorid><billingID>B-1</billingID>"
       "<bundle scm-ver=\"9\"></bundle><email>e@x</email></newState></notificationSubscriptionRequest>"},
      {"upgrade status, no message, no retries",
       [&] { return unbilled.UpgradeStatus(u"5.1", u"5.0", 0, nullptr, false, 0, out); },
       "<upgradeStatusRequest version=\"2.0\"><status code=\"0\"></status><remote>false</remote>"
       "<from><hwid>0xa04001e</hwid><pin>0x0</pin><vendorid>0x64</vendorid>"
       "<bundle apps-ver=\"5.1\" platform-ver=\"5.0\"></bundle></from></upgradeStatusRequest>"},
      {"upgrade status with a new identity",
       [&] {
         // The first two versions describe the "from" bundle and the next three the "to" bundle,
         // whose empty apps version is left out. The numbers 5, 6 and 7 are PIN, hardware ID and
         // vendor ID. The message is escaped, and the retry count 2 is written, while the 0 of the
         // case before gives no retries element.
         return client.UpgradeStatusChange(u"5.1", u"5.0", u"9", u"", u"6.0", -3, u"it <failed>", 5, 6, 7, true, 2,
                                           out);
       },
       "<upgradeStatusRequest version=\"2.0\"><status code=\"-3\"><message>it &lt;failed&gt;</message></status>"
       "<remote>true</remote><retries>2</retries><from><hwid>0xa04001e</hwid><pin>0x2100000a</pin>"
       "<vendorid>0x64</vendorid><bundle apps-ver=\"5.1\" platform-ver=\"5.0\"></bundle></from><to><hwid>0x6</hwid>"
       "<pin>0x5</pin><vendorid>0x7</vendorid><bundle platform-ver=\"6.0\" scm-ver=\"9\"></bundle></to>"
       "</upgradeStatusRequest>"},
      {"notification check by scm version", [&] { return client.NotificationCheck(u"9.9", u"", out); },
       "<notificationCheckRequest version=\"2.0\"><hwid>0xa04001e</hwid><bundle scm-ver=\"9.9\"></bundle>"
       "<billingID>B-1</billingID><vendorid>0x64</vendorid><pin>0x2100000a</pin><langid>1033</langid>"
       "</notificationCheckRequest>"},
      {"bundle list", [&] { return unbilled.BundleVersion(u"5.0", u"5.1", bundles); },
       "<bundleVersionRequest version=\"2.0\"><hwid>0xa04001e</hwid><vendorid>0x64</vendorid><pin>0x0</pin>"
       "<langid>1033</langid><bundle apps-ver=\"5.1\" platform-ver=\"5.0\"></bundle></bundleVersionRequest>"},
  };
  for (const Case& c : cases) {
    // Checked before the post: a call that fails without sending would leave the post of the
    // previous case as the last one.
    EXPECT_EQ(c.call(), 0) << c.name;
    EXPECT_EQ(LastPost(service), c.expected) << c.name;
  }

  // With version 1.1 the sorvane check has no os element, unlike the 2.0 request at the head of
  // the table.
  service.SetLatestVersion("1.1");
  WevonClient old;
  ASSERT_EQ(Init(old), 0);
  ASSERT_EQ(old.SorvaneCheck(u"4.2", out), 0);
  EXPECT_EQ(LastPost(service),
            "<sorvaneCheckRequest version=\"1.1\"><hwid>0xa04001e</hwid><pin>0x2100000a</pin>"
            "<sorvaneVersion>4.2</sorvaneVersion></sorvaneCheckRequest>");
}

TEST_F(WevonRequestsTest, ParsesEachReplyAndItsErrors) {
  struct Case {
    const char* reply;
    int32_t result;
    std::string output;
    std::string message;
  };
  // Generic because the parsers are passed as function pointers; it needs nothing but the call
  // with reply, output and message.
  auto run = [](auto parser, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // The message starts with old text, so the cases that expect an empty one prove that the
      // parser clears it.
      std::u16string output, message = u"stale";
      EXPECT_EQ(parser(c.reply, output, message), c.result) << c.reply;
      EXPECT_EQ(Text(output), c.output) << c.reply;
      EXPECT_EQ(Text(message), c.message) << c.reply;
    }
  };
  // An errorResponse is found below another root too, and its code element in any letter case.
  // 1005 and 1008 are passed on, but 1010 becomes 1999, as does a response without a code. The
  // message is the text inside, or a fixed sentence if there is none. Text that is not XML gives
  // 1998 and no message.
  const Case errors[] = {
      {"<x><errorResponse><code error=\"1005\">not registered</code></errorResponse></x>", 1005, "",
       "not registered"},
      {"<errorResponse><CODE error=\"1008\">up</CODE></errorResponse>", 1008, "", "up"},
      {"<errorResponse><code error=\"1010\">unsupported</code></errorResponse>", 1999, "", "unsupported"},
      {"<errorResponse><text>odd</text></errorResponse>", 1999, "", "odd"},
      {"<errorResponse/>", 1999, "", "Unknow remote error."},
      {"not xml", 1998, "", ""},
  };
  // The three parsers must treat error replies alike, so they run through the same table.
  for (auto parser : {&WevonClient::ParseWevonVersionCheckXML, &WevonClient::ParseWevonResultCodeXML,
                      &WevonClient::ParseWevonNotifCheckXML})
    run(parser, std::vector<Case>(std::begin(errors), std::end(errors)));

  // The address is handed out just for an old version, with the status compared in any letter
  // case. A current version gives success with an empty output, and a reply without the sorvane
  // element is unusable.
  run(&WevonClient::ParseWevonVersionCheckXML,
      {{"<r><sorvane status=\"OLD\" url=\"https://x/new\"/></r>", 0, "https://x/new", ""},
       {"<r><sorvane status=\"current\" url=\"https://x/new\"/></r>", 0, "", ""},
       {"<r/>", 1998, "", ""}});
  run(&WevonClient::ParseWevonResultCodeXML, {{"<r><resultCode>Subscribed</resultCode></r>", 0, "Subscribed", ""},
                                              {"<r/>", 1998, "", ""}});
  // An unsupported device gives 1010 yet still fills in the status. A missing status weighs more:
  // the last case is unsupported as well and yields 1998.
  run(&WevonClient::ParseWevonNotifCheckXML,
      {{"<notificationCheckResponse supportedDevice=\"False\"><status>no</status></notificationCheckResponse>", 1010,
        "no", ""},
       {"<notificationCheckResponse><status>yes</status></notificationCheckResponse>", 0, "yes", ""},
       {"<notificationCheckResponse supportedDevice=\"false\"/>", 1998, "", ""}});

  std::string whole;
  std::u16string message;
  // The two bytes are a UTF-8 encoded letter; the reply has to come back byte for byte.
  const std::string vendor = "<vendors version=\"1\">\xc3\xa9</vendors>";
  EXPECT_EQ(WevonClient::ParseWevonXML(vendor, whole, message), 0);
  EXPECT_EQ(whole, vendor);

  std::vector<WevonBundleInfo> bundles;
  // The device is unsupported, yet the bundle list is filled besides the 1010 result.
  EXPECT_EQ(WevonClient::ParseWevonBundleInfoXML(
                "<bundleVersionResponse supportedDevice=\"FALSE\"><bundle id=\"b1\" platform-ver=\"5.0\" "
                "apps-ver=\"5.1\" preferred=\"true\" current=\"TRUE\"><name>One</name><Description>First</Description>"
                "<name>Uno</name></bundle><bundle id=\"b2\" current=\"yes\"/></bundleVersionResponse>",
                bundles, message),
            1010);
  ASSERT_EQ(bundles.size(), 2u);
  EXPECT_EQ(bundles[0].id, u"b1");
  // The bundle has two name elements, and the later one wins.
  EXPECT_EQ(bundles[0].name, u"Uno");
  EXPECT_EQ(bundles[0].description, u"First");
  EXPECT_EQ(bundles[0].platformVersion, u"5.0");
  EXPECT_EQ(bundles[0].appsVersion, u"5.1");
  EXPECT_TRUE(bundles[0].preferred);
  EXPECT_TRUE(bundles[0].current);
  EXPECT_EQ(bundles[1].id, u"b2");
  // "yes" does not count as true, whereas "TRUE" above does; a missing attribute is false as well.
  EXPECT_FALSE(bundles[1].current);
  EXPECT_FALSE(bundles[1].preferred);
}

TEST_F(WevonRequestsTest, TheServiceMessageOrTheCodesTextBecomesTheLastErrorText) {
  // The replies are used up in order, one per SorvaneCheck below, so adding or moving a call
  // shifts the later expectations.
  service.Answer("sorvaneCheckRequest", {Reply(200, WevonTestService::ErrorResponse(1005, "vendor unknown")),
                                         Reply(200, "<errorResponse/>"), Reply(200, "{not xml"),
                                         Reply(200, "<r><sorvane status=\"old\" url=\"https://n\"/></r>")});
  WevonClient client;
  ASSERT_EQ(Init(client), 0);
  std::u16string url;
  EXPECT_EQ(client.SorvaneCheck(u"1", url), 1005);
  EXPECT_EQ(client.GetErrorText(), u"vendor unknown");
  EXPECT_EQ(client.SorvaneCheck(u"1", url), 1999);
  EXPECT_EQ(client.GetErrorText(), u"Unknow remote error.");
  // Drops the lines of the first two calls, so that the count below covers the failed parse alone.
  Lines().clear();
  EXPECT_EQ(client.SorvaneCheck(u"1", url), 1998);
  // The parser gives no message for text that is not XML, so the client falls back on the text
  // that belongs to the code.
  EXPECT_EQ(client.GetErrorText(), u"Can't parse the server response.");
  ASSERT_EQ(Lines().size(), 1u);
  // Compares the beginning of the line and leaves open the error details that follow it.
  EXPECT_EQ(Lines()[0].rfind("WevonClient::ParseWevonVersionCheckXML|0|Failed to parse XML. Error ", 0), 0u);
  EXPECT_EQ(client.SorvaneCheck(u"1", url), 0);
  EXPECT_EQ(url, u"https://n");
  // A success replaces the error text of the call before it.
  EXPECT_EQ(client.GetErrorText(), u"No Error.");
  // Looks for the request's root element in the lines gathered since the clear, as the request
  // itself must not be logged.
  for (const std::string& line : Lines()) EXPECT_EQ(line.find("sorvaneCheckRequest"), std::string::npos);
}

}  // namespace
