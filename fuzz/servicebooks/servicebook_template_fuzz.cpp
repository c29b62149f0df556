// A mail server's service-book template, as the builder reads and encodes
// it: one part of the input is the template, the other the data template,
// and an engine that answers every declared value with a text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/Apartment.h"
#include "servicebooks/xml/QueryEngines.h"
#include "servicebooks/xml/SBBuilder.h"

namespace {

// Serves the two halves of the fuzz input. The overloads with a number ignore it and forward to
// the plain one, so each gives the same list.
class Source : public XMLServiceBook::ServicebookTemplateSource {
 public:
  bool GetDataTemplate(std::string* text) override {
    *text = data;
    return !data.empty();
  }
  void GetTemplates(XMLServiceBook::TemplateList* list, int32_t) override { GetTemplates(list); }
  void GetTemplates(XMLServiceBook::TemplateList* list) override { *list = templates; }
  void GetTemplates(int32_t, XMLServiceBook::TemplateList* list) override { GetTemplates(list); }
  std::string data;
  XMLServiceBook::TemplateList templates;
};

class Engine : public XMLServiceBook::QueryEngineInterfaceImpl {
 public:
  std::string GetName() override { return "server_cap"; }
  void SetupValue(const XMLServiceBook::Node&, const std::string& name, const std::string&,
                  std::unique_ptr<XMLServiceBook::TemplateVersion>,
                  std::unique_ptr<XMLServiceBook::TemplateVersion>) override {
    names_.push_back(name);
  }
  // Results of the last batch stay readable until the next request is queued, which clears them.
  bool QueueRequest(const std::string& name, const XMLServiceBook::TemplateVersion&) override {
    results_.clear();
    pending_.push_back(name);
    return true;
  }
  // Each pending name is answered with itself as text. Results are keyed by name, so a name queued
  // twice counts once: "a", "a", "b" returns 2.
  int32_t ExecuteQueuedRequests(int32_t, int32_t) override {
    for (const std::string& name : pending_) {
      auto value = std::make_unique<XMLServiceBook::TypedValue>(XMLServiceBook::kStringType);
      value->SetText(name);
      results_[name] = std::move(value);
    }
    pending_.clear();
    return static_cast<int32_t>(results_.size());
  }
  std::vector<std::string> GetValueNames() override { return names_; }

 private:
  std::vector<std::string> names_, pending_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool com = (win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED), true);
  (void)com;
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The first byte of value 1 separates template from data. Without one, the whole input is the
  // template and a minimal data document stands in; with one as the last byte, data is empty and
  // GetDataTemplate returns false.
  const size_t split = input.find('\x01');
  Source source;
  source.templates = {input.substr(0, split)};
  source.data = split == std::string::npos ? "<ServiceBookData version='1'/>" : input.substr(split + 1);
  XMLServiceBook::QueryFactory& factory = XMLServiceBook::QueryFactory::Instance();
  factory.Reset();
  // The factory is shared by all runs but is given the address of a local, so the Reset at the end
  // must come before source goes out of scope. The inner block destroys the builder before that
  // Reset.
  factory.SetTemplateSource(&source);
  factory.AddQueryEngine(std::make_unique<Engine>());
  {
    XMLServiceBook::SBBuilder builder(1, 0, "4.1", "exchange");
    ByteStream out;
    std::vector<std::string> services;
    builder.BuildServiceBooks(&out, &services, nullptr, nullptr);
  }
  factory.Reset();
  return 0;
}
