#include "packages/WevonClient.h"

#include <gtest/gtest.h>

#include "packages/web/ProgressStatusCallback.h"
#include "packages/web/WevonClientFixture.h"

namespace {

using WevonClientTest = WevonClientFixture;

const std::string kVendorReply = "<vendorXmlFetchResponse><vendors/></vendorXmlFetchResponse>";

TEST_F(WevonClientTest, NegotiatesTheLowerProtocolVersion) {
  struct Case {
    LoopbackReply latest;
    const char16_t* version;
  };
  for (const Case& c : {Case{Reply(200, "1.5"), u"1.5"}, Case{Reply(200, "3.0"), u"2.0"},
                        Case{Reply(200, "2.0"), u"2.0"}, Case{Reply(404, "1.5"), u"1.1"},
                        Case{Reply(200, ""), u"1.1"}}) {
    service.Server().Script("/cs/cs/LATEST_SUPPORTED_VERSION", {c.latest});
    WevonClient client;
    EXPECT_EQ(Init(client), 0);
    EXPECT_EQ(client.ProtocolVersion(), c.version) << c.latest.body;
    EXPECT_EQ(Text(client.GetErrorText()), "No Error.");
  }
  EXPECT_EQ(flushes, std::vector<std::u16string>(5, u"127.0.0.1"));
}

TEST_F(WevonClientTest, AnAddressThatCannotBeSplitClosesEverythingAndHidesItsPassword) {
  WevonClient client;
  client.SetSleeper([this](uint32_t ms) { waits.push_back(ms); });
  EXPECT_EQ(client.Initialize(nullptr, 1, 2, 1033, 3, nullptr, u"1", 1, u"https://me:secret@host:99999/cs"), 2);
  EXPECT_FALSE(client.HasOpenSession());
  EXPECT_EQ(client.ProtocolVersion(), u"1.1");
  EXPECT_EQ(Text(client.GetErrorText()), "No Internet connectivity available.");
  ASSERT_FALSE(Lines().empty());
  EXPECT_EQ(Lines().back(), "WevonClient::InitHttpSession|1|Error cracking URL: 0x2EE5 - \"https://host:99999/cs\"");
  std::string reply;
  EXPECT_EQ(client.VendorXmlFetch(reply), 2);
  EXPECT_TRUE(service.Posts().empty());
}

TEST_F(WevonClientTest, SendsTheUserAgentOfItsKindAndReusesOneConnection) {
  service.Answer("vendorXmlFetchRequest", kVendorReply);
  struct Case {
    int32_t kind;
    const char16_t* version;
    const char* agent;
  };
  for (const Case& c : {Case{1, u"4.2", "v4.2/plinder"}, Case{2, u"4.2", "v4.2/desktop"}, Case{0, u"", "v"},
                        Case{7, u"4.2", "v4.2"}}) {
    WevonClient client;
    ASSERT_EQ(Init(client, c.kind, c.version), 0);
    std::string reply;
    ASSERT_EQ(client.VendorXmlFetch(reply), 0);
    EXPECT_EQ(reply, kVendorReply);
    ASSERT_EQ(client.VendorXmlFetch(reply), 0);
    auto posts = service.Server().RequestsFor("/cs/cs");
    ASSERT_GE(posts.size(), 2u);
    const auto& last = posts.back();
    EXPECT_EQ(last.Header("User-Agent"), c.agent);
    EXPECT_EQ(last.Header("Content-Type"), "text/xml");
    EXPECT_EQ(last.body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><vendorXmlFetchRequest", 0), 0u);
    EXPECT_EQ(posts[posts.size() - 2].connection, last.connection) << "one TLS connection for a client's requests";
  }
}

TEST_F(WevonClientTest, RetriesByStatusWithTheInjectedWaits) {
  struct Case {
    int status;
    int32_t result;
    size_t sends;
    size_t waits;
    size_t flushes;  // after the one of Initialize
  };
  for (const Case& c : {Case{403, 1997, 1, 0, 0}, Case{503, 2, 5, 4, 0}, Case{500, 2, 5, 4, 4},
                        Case{404, 2, 5, 4, 4}}) {
    WevonTestService own;
    own.Point();
    own.Answer("vendorXmlFetchRequest", {Reply(c.status, "<errorPage/>")});
    WevonClient client;
    client.SetSleeper([this](uint32_t ms) { waits.push_back(ms); });
    waits.clear();
    flushes.clear();
    ASSERT_EQ(client.Initialize(nullptr, 1, 2, 1033, 3, nullptr, u"1", 1, own.ServiceUrlW().c_str()), 0);
    std::string reply;
    EXPECT_EQ(client.VendorXmlFetch(reply), c.result) << c.status;
    EXPECT_EQ(reply, "") << c.status;
    EXPECT_EQ(own.Posts().size(), c.sends) << c.status;
    EXPECT_EQ(waits, std::vector<uint32_t>(c.waits, 10000)) << c.status;
    EXPECT_EQ(flushes.size(), 1 + c.flushes) << c.status;
  }
}

TEST_F(WevonClientTest, AProxyPromptResendsWithoutCountingOrEndsWithSix) {
  service.Answer("vendorXmlFetchRequest", {Reply(407), Reply(200, kVendorReply)});
  int prompts = 0;
  platform::SetCredentialPrompter([&](const platform::CredentialPrompt& prompt, std::string& user, std::string& pw) {
    ++prompts;
    EXPECT_EQ(prompt.kind, platform::CredentialKind::Proxy);
    user = "proxyuser";
    pw = "proxypw";
    return platform::PromptAnswer::Credentials;
  });
  WevonClient client;
  ASSERT_EQ(Init(client), 0);
  std::string reply;
  EXPECT_EQ(client.VendorXmlFetch(reply), 0);
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(service.Posts().size(), 2u);

  service.Answer("vendorXmlFetchRequest", {Reply(407)});
  platform::SetCredentialPrompter(nullptr);
  EXPECT_EQ(client.VendorXmlFetch(reply), 6);
  EXPECT_EQ(service.Posts().size(), 3u);
  EXPECT_TRUE(waits.empty());
}

TEST_F(WevonClientTest, FollowsHttpsRedirectsUpToTheLimitAndNeverHttp) {
  service.Server().Handle("/moved", [this](const LoopbackRequest&) {
    return Reply(302, "", {{"Location", service.Server().Url("/moved")}});
  });
  service.Server().Handle("/once", [](const LoopbackRequest&) { return Reply(200, kVendorReply); });
  service.Answer("vendorXmlFetchRequest", {Reply(302, "", {{"Location", service.Server().Url("/once")}})});
  WevonClient client;
  ASSERT_EQ(Init(client), 0);
  std::string reply;
  EXPECT_EQ(client.VendorXmlFetch(reply), 0);
  EXPECT_EQ(reply, kVendorReply);
  EXPECT_EQ(client.RedirectCount(), 1);
  EXPECT_EQ(client.VendorXmlFetch(reply), 0) << "later requests go to the redirected address";
  EXPECT_EQ(client.RedirectCount(), 1) << "a success does not reset the count";
  EXPECT_EQ(service.Server().RequestsFor("/once").size(), 2u);

  // Every attempt follows eleven redirects, the twelfth counts as failed;
  // the fifth attempt's redirect is not followed.
  service.Answer("vendorXmlFetchRequest", {Reply(302, "", {{"Location", service.Server().Url("/moved")}})});
  WevonClient looping;
  ASSERT_EQ(Init(looping), 0);
  waits.clear();
  EXPECT_EQ(looping.VendorXmlFetch(reply), 2);
  EXPECT_EQ(service.Server().RequestsFor("/moved").size(), 4u * 11);
  EXPECT_EQ(waits.size(), 4u);

  std::string plain = "http://127.0.0.1:" + std::to_string(service.Server().Port()) + "/plain";
  service.Answer("vendorXmlFetchRequest", {Reply(301, "", {{"Location", plain}})});
  WevonClient downgraded;
  ASSERT_EQ(Init(downgraded), 0);
  waits.clear();
  size_t before = service.Posts().size();
  EXPECT_EQ(downgraded.VendorXmlFetch(reply), 2);
  EXPECT_EQ(service.Posts().size() - before, 5u);
  EXPECT_TRUE(service.Server().RequestsFor("/plain").empty());
}

TEST_F(WevonClientTest, ABodyThatIsNotXmlIsNeverSent) {
  WevonClient client;
  ASSERT_EQ(Init(client), 0);
  int parsed = 0;
  EXPECT_EQ(client.PostRequest(u"<open>", [&](const std::string&, std::u16string&) { return ++parsed; }), 3);
  EXPECT_EQ(parsed, 0);
  EXPECT_TRUE(service.Posts().empty());
  ASSERT_FALSE(Lines().empty());
  EXPECT_EQ(Lines().back().rfind("WevonClient::SendHttpRequest|0|Failed to parse XML. Error ", 0), 0u);
}

TEST_F(WevonClientTest, DownloadsJudgeTheStatusAndNeverKeepAnErrorPage) {
  service.AddFile("b", "ok.cod", {Reply(200, "module bytes")});
  service.AddFile("b", "busy.cod", {Reply(503, "busy page")});
  service.AddFile("b", "empty.cod", {Reply(204)});
  WevonClient client;  // DownloadFile needs no Initialize
  struct Case {
    std::string file;
    int32_t result;
    std::string error;
    std::string bytes;
  };
  for (const Case& c : {Case{"ok.cod", 0, "", "module bytes"},
                        Case{"missing.cod", 1995, "Error 0x800C0005, HTTP response 404", ""},
                        Case{"busy.cod", 1996, "Error 0x800C0008, HTTP response 503", ""},
                        Case{"empty.cod", 0, "", ""}}) {
    GrowableBuffer buffer;
    CProgressStatusCallback callback(nullptr, &buffer, nullptr);
    std::string error = "stale";
    std::string url = service.FileUrl("b", c.file);
    EXPECT_EQ(client.DownloadFile(std::u16string(url.begin(), url.end()), &callback, &error), c.result) << c.file;
    EXPECT_EQ(error, c.error) << c.file;
    EXPECT_EQ(buffer.Bytes(), c.bytes) << c.file;
  }

  std::string url = service.FileUrl("b", "ok.cod");
  CProgressStatusCallback unwritable(nullptr, u"/no/such/folder/ok.cod", nullptr);
  std::string error;
  EXPECT_EQ(client.DownloadFile(std::u16string(url.begin(), url.end()), &unwritable, &error), 4);
  EXPECT_EQ(service.Server().RequestsFor("/dl/b/ok.cod").size(), 1u) << "aborted before a request";
}

TEST_F(WevonClientTest, WithoutTheCaEveryRequestAndDownloadFails) {
  service.SetLatestVersion("2.0");
  service.Answer("vendorXmlFetchRequest", kVendorReply);
  service.AddFile("b", "ok.cod", {Reply(200, "module bytes")});
  platform::SetCaFile("");
  WevonClient client;
  EXPECT_EQ(Init(client), 0);
  EXPECT_EQ(client.ProtocolVersion(), u"1.1");
  std::string reply;
  EXPECT_EQ(client.VendorXmlFetch(reply), 2);
  GrowableBuffer buffer;
  CProgressStatusCallback callback(nullptr, &buffer, nullptr);
  std::string url = service.FileUrl("b", "ok.cod");
  EXPECT_EQ(client.DownloadFile(std::u16string(url.begin(), url.end()), &callback, nullptr), 4);
  EXPECT_TRUE(service.Server().Requests().empty());
  EXPECT_EQ(service.Server().Handshakes(), 0);
}

}  // namespace
