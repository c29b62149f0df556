/*
 * Answers a download client's requests on a loopback HTTPS server: version text and files are
 * scripted by path, while a POST is answered by the root element of its body. Each root has a
 * reply list and a position in it, guarded by one mutex because Answer() and AnswerPost() both
 * change them. Point() has to run before the client reads its settings.
 */
#include "packages/support/WevonTestService.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>

#include "foundation/registry/RegKey.h"
#include "platform/http/Internet.h"
#include "platform/registry/Registry.h"

WevonTestService::WevonTestService() {
  // The handler holds this, so the object must stay alive while requests can arrive; its mutex
  // member already rules out copying and moving.
  server_.Handle(kServicePath, [this](const LoopbackRequest& request) { return AnswerPost(request); });
}

std::u16string WevonTestService::ServiceUrlW() const {
  std::string url = ServiceUrl();
  return std::u16string(url.begin(), url.end());
}

void WevonTestService::Point(const std::string& httpServer) {
  platform::SetCaFile(server_.CaFile());
  RegKey service(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Sorvane", true, win::KEY_ALL_ACCESS);
  service.SetString("_WevonURL", ServiceUrl());
  service.SetString("_DeviceListURL", server_.Url(kDeviceListPath));
  // With no argument the HTTPServer value is left as it is, so one written by an earlier call
  // stays in force.
  if (!httpServer.empty()) {
    RegKey manager(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Manager", true, win::KEY_ALL_ACCESS);
    manager.SetString("HTTPServer", httpServer);
  }
}

void WevonTestService::SetLatestVersion(const std::string& text) {
  server_.Script(std::string(kServicePath) + "/LATEST_SUPPORTED_VERSION", {Reply(200, text)});
}

void WevonTestService::Answer(const std::string& root, std::vector<LoopbackReply> replies) {
  std::lock_guard<std::mutex> guard(lock_);
  answers_[root] = {std::move(replies), 0};
}

std::string WevonTestService::ErrorResponse(int code, const std::string& text) {
  return "<errorResponse><code error=\"" + std::to_string(code) + "\">" + text + "</code></errorResponse>";
}

void WevonTestService::AddFile(const std::string& bundle, const std::string& file,
                               std::vector<LoopbackReply> replies) {
  server_.Script("/dl/" + bundle + "/" + file, std::move(replies));
}

std::string WevonTestService::FileUrl(const std::string& bundle, const std::string& file) const {
  return server_.Url("/dl/" + bundle + "/" + file);
}

std::vector<std::string> WevonTestService::Posts() const {
  std::vector<std::string> bodies;
  for (const auto& request : server_.RequestsFor(kServicePath))
    if (request.method == "POST") bodies.push_back(request.body);
  return bodies;
}

LoopbackReply WevonTestService::AnswerPost(const LoopbackRequest& request) {
  if (request.method != "POST") return Reply(405);
  std::lock_guard<std::mutex> guard(lock_);
  auto found = answers_.find(RootElementName(request.body));
  if (found == answers_.end() || found->second.first.empty()) return Reply(200, "<errorResponse/>");
  auto& [replies, next] = found->second;
  // The position keeps counting while the index stops at the last reply: two replies are used as
  // 0, 1, 1. The check for an empty list above keeps size() - 1 from wrapping around.
  LoopbackReply reply = replies[std::min(next, replies.size() - 1)];
  ++next;
  return reply;
}

std::string RootElementName(const std::string& xml) {
  size_t at = 0;
  while ((at = xml.find('<', at)) != std::string::npos) {
    // Declarations, comments and processing instructions are stepped over, so an XML declaration
    // followed by a ping element gives "ping". A namespace prefix stays part of the name.
    if (at + 1 < xml.size() && xml[at + 1] != '?' && xml[at + 1] != '!') {
      size_t end = xml.find_first_of(" \t\r\n/>", at + 1);
      return xml.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    }
    ++at;
  }
  return {};
}

std::string CanonicalXml(const std::string& xml) {
  // Dropping blank nodes makes indentation irrelevant, and the canonical form puts attributes in a
  // set order, so documents differing just in those compare equal.
  xmlDocPtr document = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!document) return "not XML";
  xmlChar* text = nullptr;
  int length = xmlC14NDocDumpMemory(document, nullptr, XML_C14N_1_0, nullptr, 0, &text);
  // A negative length means failure. The text is copied before xmlFree releases libxml2's buffer.
  std::string canonical = length >= 0 ? std::string(reinterpret_cast<char*>(text), static_cast<size_t>(length))
                                      : "not XML";
  xmlFree(text);
  xmlFreeDoc(document);
  return canonical;
}
