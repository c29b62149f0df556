// The requests of the web service and the parsers of its replies.
#include <cctype>
#include <string>

#include "packages/WevonClient.h"
#include "packages/web/WevonDocument.h"
#include "foundation/system/VersionValues.h"
#include "platform/msxml/TextConversion.h"

namespace {

// Null becomes an empty string, so optional arguments can be passed straight on. Where null or
// empty must be told from real content, Given is the test.
std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }
bool Given(const char16_t* text) { return text && *text; }

// Works in one pass over the input, so the ampersands it inserts are not escaped again. Both quote
// characters are covered because the same function serves attribute values, which are written
// between double quotes. The reserved size is only a lower bound: a<b grows from 3 units to 6.
std::u16string Escaped(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::u16string Wide(const std::string& text) { return platform::msxml::Utf8ToUtf16(text); }

std::u16string Decimal(int64_t value) { return Wide(std::to_string(value)); }

// Writes lower-case digits without padding: 26 becomes 0x1a and 0 becomes 0x0. The longest result,
// 0xffffffff, takes 10 characters and a terminator, which fits the buffer.
std::u16string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return Wide(text);
}

// Builds one request document as text.
class RequestText {
 public:
  // Names go out as they are and only values pass through Escaped, so a name must already be valid
  // in XML. Open elements are not tracked: the caller has to close them in reverse order.
  RequestText& Open(const char16_t* name) {
    text_ += u"<";
    text_ += name;
    text_ += u">";
    return *this;
  }
  RequestText& OpenRoot(const char16_t* name, const std::u16string& version) {
    text_ += u"<";
    text_ += name;
    text_ += u" version=\"" + Escaped(version) + u"\">";
    return *this;
  }
  RequestText& Close(const char16_t* name) {
    text_ += u"</";
    text_ += name;
    text_ += u">";
    return *this;
  }
  // An empty value still writes the opening and the closing tag, so callers that want the element
  // left out test the value first, as they do with billingId_.
  RequestText& Element(const char16_t* name, const std::u16string& value) {
    Open(name);
    text_ += Escaped(value);
    return Close(name);
  }
  // An empty element with the attributes whose flag is set.
  struct Attribute {
    const char16_t* name;
    std::u16string value;
    // False leaves the attribute out altogether. True with an empty value still writes it, so a
    // null version passed through Text appears as scm-ver="".
    bool present;
  };
  RequestText& Empty(const char16_t* name, std::initializer_list<Attribute> attributes) {
    Start(name, attributes);
    text_ += u"/>";
    return *this;
  }
  // Differs from Empty only in leaving the element open for content, so it needs a matching Close.
  RequestText& OpenWith(const char16_t* name, std::initializer_list<Attribute> attributes) {
    Start(name, attributes);
    text_ += u">";
    return *this;
  }
  const std::u16string& Get() const { return text_; }

 private:
  void Start(const char16_t* name, std::initializer_list<Attribute> attributes) {
    text_ += u"<";
    text_ += name;
    for (const Attribute& attribute : attributes) {
      if (!attribute.present) continue;
      text_ += u" ";
      text_ += attribute.name;
      text_ += u"=\"" + Escaped(attribute.value) + u"\"";
    }
  }

  std::u16string text_;
};

// Both lengths must agree: against "true", the text "tru" fails inside the loop because it runs
// out at index 3, and "truex" fails at the end because 4 is not its size.
bool EqualsIgnoringCase(const std::u16string& text, const char* ascii) {
  size_t i = 0;
  for (; ascii[i]; ++i) {
    // std::tolower is defined only for unsigned char values and EOF, so units above 0x7F are
    // turned away before the call.
    if (i >= text.size() || text[i] > 0x7F ||
        std::tolower(static_cast<int>(text[i])) != std::tolower(static_cast<unsigned char>(ascii[i])))
      return false;
  }
  return i == text.size();
}

// Steps 1-3 of every parser: 0 and the document to read on, or the result.
int32_t ReadReply(const std::string& reply, const char* tag, WevonDocument& document, std::u16string& message,
                  bool& done) {
  message.clear();
  // Set first so that both early returns tell the parser to stop. The parsers test done and not
  // the result, because the value of ParseErrorResponse is passed on whatever it is.
  done = true;
  if (!document.Create() || !document.Load(Wide(reply))) {
    WevonClient::Log(tag, 0, "Failed to parse XML. Error %i, Ln %i, Ch %i - %s", document.ErrorCode(),
                     document.ErrorLine(), document.ErrorColumn(), document.ErrorReason().c_str());
    return 1998;
  }
  // Looked for before the parser searches for its own elements; otherwise an error reply would
  // come back as 1998 for a missing element and its message would be lost.
  if (document.First(u"errorResponse")) return WevonClient::ParseErrorResponse(document, message);
  done = false;
  return 0;
}

// A missing attribute counts as false, and so does any text other than the word itself: "TRUE" is
// true, "1" is not.
bool TrueText(IXMLDOMElement* element, const char16_t* name) {
  std::u16string value;
  return WevonDocument::Attribute(element, name, value) && EqualsIgnoringCase(value, "true");
}

}  // namespace

// Asks only for a well-formed reply without an errorResponse element, then hands over the original
// text instead of anything rebuilt from the parsed tree. In the other cases output keeps its
// former content.
int32_t WevonClient::ParseWevonXML(const std::string& reply, std::string& output, std::u16string& message) {
  WevonDocument document;
  bool done;
  int32_t result = ReadReply(reply, "WevonClient::ParseWevonXML", document, message, done);
  if (done) return result;
  output = reply;
  return 0;
}

int32_t WevonClient::ParseWevonVersionCheckXML(const std::string& reply, std::u16string& output,
                                               std::u16string& message) {
  WevonDocument document;
  bool done;
  int32_t result = ReadReply(reply, "WevonClient::ParseWevonVersionCheckXML", document, message, done);
  if (done) return result;
  auto element = document.First(u"sorvane");
  if (!element) return 1998;
  std::u16string status;
  // The address is read only for the status "old". With any other status the result is still 0 and
  // output is not touched, so a caller that tells the cases apart by the address should pass in an
  // empty string.
  if (WevonDocument::Attribute(element.get(), u"status", status) && EqualsIgnoringCase(status, "old"))
    WevonDocument::Attribute(element.get(), u"url", output);
  return 0;
}

int32_t WevonClient::ParseWevonResultCodeXML(const std::string& reply, std::u16string& output,
                                             std::u16string& message) {
  WevonDocument document;
  bool done;
  int32_t result = ReadReply(reply, "WevonClient::ParseWevonResultCodeXML", document, message, done);
  if (done) return result;
  // The code is handed on as text and not interpreted here: a result of 0 means only that the
  // element was found, not that the service reported success.
  auto element = document.First(u"resultCode");
  if (!element) return 1998;
  output = WevonDocument::Text(element.get());
  return 0;
}

int32_t WevonClient::ParseWevonNotifCheckXML(const std::string& reply, std::u16string& output,
                                             std::u16string& message) {
  WevonDocument document;
  bool done;
  int32_t result = ReadReply(reply, "WevonClient::ParseWevonNotifCheckXML", document, message, done);
  if (done) return result;
  auto response = document.First(u"notificationCheckResponse");
  std::u16string supported;
  // An unsupported device does not end the parsing: the status is still read and returned along
  // with 1010. Without a status element, 1998 takes the place of 1010. A missing response element
  // or attribute counts as supported.
  if (response && WevonDocument::Attribute(response.get(), u"supportedDevice", supported) &&
      EqualsIgnoringCase(supported, "false"))
    result = 1010;
  auto status = document.First(u"status");
  if (!status) return 1998;
  output = WevonDocument::Text(status.get());
  return result;
}

int32_t WevonClient::ParseWevonBundleInfoXML(const std::string& reply, std::vector<WevonBundleInfo>& output,
                                             std::u16string& message) {
  WevonDocument document;
  bool done;
  int32_t result = ReadReply(reply, "WevonClient::ParseWevonBundleInfoXML", document, message, done);
  if (done) return result;
  auto response = document.First(u"bundleVersionResponse");
  std::u16string supported;
  if (response && WevonDocument::Attribute(response.get(), u"supportedDevice", supported) &&
      EqualsIgnoringCase(supported, "false"))
    result = 1010;
  // Entries are appended to what output already holds. A reply without any bundle element adds
  // nothing and is no error, so the result stays 0 or 1010.
  for (const auto& element : document.Elements(u"bundle")) {
    WevonBundleInfo info;
    WevonDocument::Attribute(element.get(), u"id", info.id);
    WevonDocument::Attribute(element.get(), u"platform-ver", info.platformVersion);
    WevonDocument::Attribute(element.get(), u"apps-ver", info.appsVersion);
    info.preferred = TrueText(element.get(), u"preferred");
    info.current = TrueText(element.get(), u"current");
    // Child names are compared without regard to case, unlike the exact tags that Elements finds.
    // If a name occurs twice, the later child overwrites the earlier one.
    for (const auto& child : WevonDocument::Children(element.get())) {
      std::u16string name = WevonDocument::Name(child.get());
      if (EqualsIgnoringCase(name, "name")) info.name = WevonDocument::Text(child.get());
      if (EqualsIgnoringCase(name, "description")) info.description = WevonDocument::Text(child.get());
    }
    output.push_back(std::move(info));
  }
  return result;
}

// Shows the pattern of the requests below: take the lock, build the text from the client's
// identity fields, post it, and let a parser fill the caller's output. The lock is held until
// PostRequest returns, so these requests run one at a time on a client.
int32_t WevonClient::VendorXmlFetch(std::string& reply) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  RequestText request;
  request.OpenRoot(u"vendorXmlFetchRequest", protocolVersion_)
      .Element(u"hwid", Hex(hardwareId_))
      .Element(u"vendorid", Hex(vendorId_))
      .Close(u"vendorXmlFetchRequest");
  // The lambda holds references to the caller's output and to this call, so it must have run
  // before the method returns and must not be kept for later.
  return PostRequest(request.Get(), [&](const std::string& text, std::u16string& message) {
    return ParseWevonXML(text, reply, message);
  });
}

int32_t WevonClient::SorvaneCheck(const char16_t* programVersion, std::u16string& url) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  RequestText request;
  request.OpenRoot(u"sorvaneCheckRequest", protocolVersion_)
      .Element(u"hwid", Hex(hardwareId_))
      .Element(u"pin", Hex(pin_));
  // The os element goes out from protocol 2.0 on. The test uses protocolVersionValue_ while the
  // root element carries protocolVersion_, so the two have to be kept in step.
  if (protocolVersionValue_ >= ParseVersion("2.0")) request.Element(u"os", u"Windows");
  request.Element(u"sorvaneVersion", Text(programVersion)).Close(u"sorvaneCheckRequest");
  return PostRequest(request.Get(), [&](const std::string& text, std::u16string& message) {
    return ParseWevonVersionCheckXML(text, url, message);
  });
}

// The scm-ver attribute is always written, empty for a null version. On success reply receives the
// whole answer unread, as in VendorXmlFetch.
int32_t WevonClient::BundleUpgrade(const char16_t* scmVersion, std::string& reply) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  RequestText request;
  request.OpenRoot(u"bundleUpgradeRequest", protocolVersion_)
      .Element(u"hwid", Hex(hardwareId_))
      .Element(u"pin", Hex(pin_))
      .Element(u"vendorid", Hex(vendorId_))
      .Empty(u"bundle", {{u"scm-ver", Text(scmVersion), true}})
      .Close(u"bundleUpgradeRequest");
  return PostRequest(request.Get(), [&](const std::string& text, std::u16string& message) {
    return ParseWevonXML(text, reply, message);
  });
}

// The address decides the direction. With one, the data goes out as newState together with
// language and address; with a null or empty one, the same identity and bundle go out as
// previousState, without those two elements.
int32_t WevonClient::NotificationSubscribe(const char16_t* scmVersion, const char16_t* platformVersion,
                                           const char16_t* appsVersion, const char16_t* email,
                                           std::u16string& resultCode) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const bool subscribe = Given(email);
  const char16_t* state = subscribe ? u"newState" : u"previousState";
  RequestText request;
  request.OpenRoot(u"notificationSubscriptionRequest", protocolVersion_).Open(state);
  request.Element(u"hwid", Hex(hardwareId_));
  // Tests for null, not for content: an empty scmVersion still wins over the platform and apps
  // versions and is sent as an empty attribute.
  if (scmVersion)
    request.Empty(u"bundle", {{u"scm-ver", Text(scmVersion), true}});
  else
    request.Empty(u"bundle", {{u"platform-ver", Text(platformVersion), true}, {u"apps-ver", Text(appsVersion), true}});
  request.Element(u"vendorid", Hex(vendorId_)).Element(u"pin", Hex(pin_));
  if (!billingId_.empty()) request.Element(u"billingID", billingId_);
  if (subscribe) request.Element(u"langid", Decimal(languageId_)).Element(u"email", Text(email));
  request.Close(state).Close(u"notificationSubscriptionRequest");
  return PostRequest(request.Get(), [&](const std::string& text, std::u16string& message) {
    return ParseWevonResultCodeXML(text, resultCode, message);
  });
}

// The previousState part always names the client's current identity. The newState part is added
// only when there is something to put in it; with null versions, a null address and no new
// identity, the request holds previousState alone.
int32_t WevonClient::NotificationSubscriptionChange(const char16_t* scmVersion, const char16_t* platformVersion,
                                                    const char16_t* appsVersion, const char16_t* email,
                                                    bool billingInNewState, uint32_t newPin, uint32_t newHardwareId,
                                                    uint32_t newVendorId, std::u16string& resultCode) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  RequestText request;
  request.OpenRoot(u"notificationSubscriptionRequest", protocolVersion_)
      .Open(u"previousState")
      .Element(u"pin", Hex(pin_))
      .Element(u"hwid", Hex(hardwareId_))
      .Element(u"vendorid", Hex(vendorId_));
  if (!billingId_.empty()) request.Element(u"billingID", billingId_);
  request.Close(u"previousState");
  // Both the pin and the hardware id must be non-zero for the new identity to count. The vendor id
  // is not tested and is sent along as it is, so 0 would go out as 0x0.
  const bool identity = newPin != 0 && newHardwareId != 0;
  const bool versions = scmVersion || platformVersion || appsVersion;
  if (identity || versions || email) {
    request.Open(u"newState").Element(u"langid", Decimal(languageId_));
    if (identity) {
      request.Element(u"pin", Hex(newPin)).Element(u"hwid", Hex(newHardwareId)).Element(u"vendorid", Hex(newVendorId));
      if (billingInNewState && !billingId_.empty()) request.Element(u"billingID", billingId_);
    }
    if (scmVersion)
      request.Empty(u"bundle", {{u"scm-ver", Text(scmVersion), true}});
    else if (versions)
      request.Empty(u"bundle",
                    {{u"platform-ver", Text(platformVersion), true}, {u"apps-ver", Text(appsVersion), true}});
    // Any non-null address is sent, even an empty one, whereas NotificationSubscribe treats an
    // empty address like none.
    if (email) request.Element(u"email", Text(email));
    request.Close(u"newState");
  }
  request.Close(u"notificationSubscriptionRequest");
  return PostRequest(request.Get(), [&](const std::string& text, std::u16string& message) {
    return ParseWevonResultCodeXML(text, resultCode, message);
  });
}

int32_t WevonClient::NotificationSubscription(const char16_t* scmVersion, const char16_t* platformVersion,
                                              const char16_t* appsVersion, const char16_t* email,
                                              std::u16string& resultCode, bool change) {
  // A change needs an address with content. Without one the call falls through to
  // NotificationSubscribe, which then sends previousState, so change set to true has no effect
  // there. The zeros passed on mean that the identity stays as it is.
  if (change && Given(email))
    return NotificationSubscriptionChange(scmVersion, platformVersion, appsVersion, email, false, 0, 0, 0,
                                          resultCode);
  return NotificationSubscribe(scmVersion, platformVersion, appsVersion, email, resultCode);
}

namespace {

// The message decides the shape of the status element: with text it encloses a message element,
// otherwise it is empty and carries only the code. A retry count of 0 is left out rather than sent
// as 0.
void StatusPart(RequestText& request, int32_t statusCode, const char16_t* message, bool remote, int32_t retries) {
  if (Given(message)) {
    request.OpenWith(u"status", {{u"code", Decimal(statusCode), true}});
    request.Element(u"message", Text(message)).Close(u"status");
  } else {
    request.Empty(u"status", {{u"code", Decimal(statusCode), true}});
  }
  request.Element(u"remote", remote ? u"true" : u"false");
  if (retries != 0) request.Element(u"retries", Decimal(retries));
}

}  // namespace

// The nulls and zeros for the target keep the "to" element out of the report.
int32_t WevonClient::UpgradeStatus(const char16_t* fromAppsVersion, const char16_t* fromPlatformVersion,
                                   int32_t statusCode, const char16_t* message, bool remote, int32_t retries,
                                   std::u16string& resultCode) {
  return UpgradeStatusChange(fromAppsVersion, fromPlatformVersion, nullptr, nullptr, nullptr, statusCode, message, 0,
                             0, 0, remote, retries, resultCode);
}

// The apps version comes before the platform version here, the reverse of the notification
// methods. All are plain text pointers, so swapped arguments compile without a word.
int32_t WevonClient::UpgradeStatusChange(const char16_t* fromAppsVersion, const char16_t* fromPlatformVersion,
                                         const char16_t* toScmVersion, const char16_t* toAppsVersion,
                                         const char16_t* toPlatformVersion, int32_t statusCode,
                                         const char16_t* message, uint32_t toPin, uint32_t toHardwareId,
                                         uint32_t toVendorId, bool remote, int32_t retries,
                                         std::u16string& resultCode) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The report of an upgrade that changed the identity names where it went.
  const bool to = toScmVersion || toAppsVersion || toPlatformVersion || toPin || toHardwareId || toVendorId;
  RequestText request;
  request.OpenRoot(u"upgradeStatusRequest", protocolVersion_);
  StatusPart(request, statusCode, message, remote, retries);
  request.Open(u"from")
      .Element(u"hwid", Hex(hardwareId_))
      .Element(u"pin", Hex(pin_))
      .Element(u"vendorid", Hex(vendorId_))
      .Empty(u"bundle", {{u"platform-ver", Text(fromPlatformVersion), true}, {u"apps-ver", Text(fromAppsVersion), true}})
      .Close(u"from");
  // One non-null version, even an empty one, or one non-zero id is enough to open this element.
  // The three ids are then all written, a zero one as 0x0, while null or empty versions are
  // dropped by their flags.
  if (to) {
    request.Open(u"to")
        .Element(u"hwid", Hex(toHardwareId))
        .Element(u"pin", Hex(toPin))
        .Element(u"vendorid", Hex(toVendorId))
        .Empty(u"bundle", {{u"scm-ver", Text(toScmVersion), Given(toScmVersion)},
                           {u"platform-ver", Text(toPlatformVersion), Given(toPlatformVersion)},
                           {u"apps-ver", Text(toAppsVersion), Given(toAppsVersion)}})
        .Close(u"to");
  }
  request.Close(u"upgradeStatusRequest");
  return PostRequest(request.Get(), [&](const std::string& text, std::u16string& parsed) {
    return ParseWevonResultCodeXML(text, resultCode, parsed);
  });
}

int32_t WevonClient::NotificationCheck(const char16_t* version, const char16_t* platformVersion,
                                       std::u16string& status) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  RequestText request;
  request.OpenRoot(u"notificationCheckRequest", protocolVersion_).Element(u"hwid", Hex(hardwareId_));
  // The meaning of version depends on its companion: without a platform version it is sent as
  // scm-ver, with one it is sent as apps-ver. An empty platform version counts as none.
  if (!Given(platformVersion))
    request.Empty(u"bundle", {{u"scm-ver", Text(version), true}});
  else
    request.Empty(u"bundle", {{u"platform-ver", Text(platformVersion), true}, {u"apps-ver", Text(version), true}});
  if (!billingId_.empty()) request.Element(u"billingID", billingId_);
  request.Element(u"vendorid", Hex(vendorId_))
      .Element(u"pin", Hex(pin_))
      .Element(u"langid", Decimal(languageId_))
      .Close(u"notificationCheckRequest");
  return PostRequest(request.Get(), [&](const std::string& text, std::u16string& message) {
    return ParseWevonNotifCheckXML(text, status, message);
  });
}

// The parser appends to bundles, so a vector reused from an earlier call keeps its old entries. A
// result of 1010 can come with entries filled in.
int32_t WevonClient::BundleVersion(const char16_t* platformVersion, const char16_t* appsVersion,
                                   std::vector<WevonBundleInfo>& bundles) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  RequestText request;
  request.OpenRoot(u"bundleVersionRequest", protocolVersion_)
      .Element(u"hwid", Hex(hardwareId_))
      .Element(u"vendorid", Hex(vendorId_))
      .Element(u"pin", Hex(pin_))
      .Element(u"langid", Decimal(languageId_))
      .Empty(u"bundle", {{u"platform-ver", Text(platformVersion), true}, {u"apps-ver", Text(appsVersion), true}})
      .Close(u"bundleVersionRequest");
  return PostRequest(request.Get(), [&](const std::string& text, std::u16string& message) {
    return ParseWevonBundleInfoXML(text, bundles, message);
  });
}
