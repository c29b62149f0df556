#pragma once
// The web software-download service for tests, on the loopback HTTPS
// server: GET "<service>/LATEST_SUPPORTED_VERSION", POST "<service>"
// answered by the request's root element (or with an errorResponse), GET
// "/dl/<bundle>/<file>", and the vendor and device lists at their default
// paths and under "/HTTPServer/". Point() makes the process trust its CA
// and writes the settings that lead the client to it.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/LoopbackHttpsServer.h"

class WevonTestService {
 public:
  static constexpr const char* kServicePath = "/cs/cs";
  static constexpr const char* kVendorListPath = "/cs/cs/LATEST_VENDOR_XML";
  static constexpr const char* kDeviceListPath = "/Desktop/Download/XML/Device.xml";
  static constexpr const char* kOverridePath = "/HTTPServer/";

  WevonTestService();

  LoopbackHttpsServer& Server() { return server_; }
  std::string ServiceUrl() const { return server_.Url(kServicePath); }
  std::u16string ServiceUrlW() const;

  // Trusts the service's CA and writes HKLM "Software\Orvanta\Sorvane"
  // "_WevonURL" (the service) and "_DeviceListURL" and, when given, HKCU
  // "Software\Orvanta\Driftwhale\Manager" "HTTPServer".
  void Point(const std::string& httpServer = "");

  // The text of LATEST_SUPPORTED_VERSION; without one the path answers 404.
  void SetLatestVersion(const std::string& text);
  // The replies to POSTs whose root element is `root`, in turn (the last
  // repeats); a request with no reply of its root answers 200 with an
  // errorResponse without children.
  void Answer(const std::string& root, std::vector<LoopbackReply> replies);
  void Answer(const std::string& root, const std::string& body) { Answer(root, {Reply(200, body)}); }
  static std::string ErrorResponse(int code, const std::string& text);

  void AddFile(const std::string& bundle, const std::string& file, std::vector<LoopbackReply> replies);
  std::string FileUrl(const std::string& bundle, const std::string& file) const;

  // The bodies POSTed to the service, in order.
  std::vector<std::string> Posts() const;

 private:
  LoopbackReply AnswerPost(const LoopbackRequest& request);

  LoopbackHttpsServer server_;
  mutable std::mutex lock_;
  std::map<std::string, std::pair<std::vector<LoopbackReply>, size_t>> answers_;
};

// The root element's name of an XML text ("" when none).
std::string RootElementName(const std::string& xml);
// The canonical form (C14N) of an XML text, for comparing documents;
// "not XML" when it does not parse.
std::string CanonicalXml(const std::string& xml);
