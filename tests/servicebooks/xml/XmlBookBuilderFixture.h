/*
 * Runs SBBuilder end to end without a real data source. A test declares value names, gives some of
 * them values, fills source.templates with XML from the text helpers and calls Build, which
 * returns the output bytes. The builder is not handed the source or the engine; both are
 * registered with the process-wide QueryFactory, so the fixture resets that factory at both ends
 * of its life. Declare and Give must come before the Build they are meant to affect.
 */
#pragma once
// A query factory set up for builder tests: a template source whose
// templates and data template a test sets, and one engine that serves the
// values a test scripts and counts its passes.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "servicebooks/xml/QueryEngines.h"
#include "servicebooks/xml/SBBuilder.h"
#include "servicebooks/xml/XmlBookTestSupport.h"

namespace xmlbook_test {

class ScriptedSource : public XMLServiceBook::ServicebookTemplateSource {
 public:
  // An empty text is reported as no data template, so a test can clear dataTemplate to get that
  // case.
  bool GetDataTemplate(std::string* text) override {
    *text = dataTemplate;
    return !dataTemplate.empty();
  }
  void GetTemplates(XMLServiceBook::TemplateList* list, int32_t) override { GetTemplates(list); }
  void GetTemplates(XMLServiceBook::TemplateList* list) override {
    // Without templates the caller's list is left as it was, not emptied.
    if (!templates.empty()) *list = templates;
  }
  void GetTemplates(int32_t, XMLServiceBook::TemplateList* list) override { GetTemplates(list); }

  std::string dataTemplate = "<ServiceBookData version='1'/>";
  XMLServiceBook::TemplateList templates;
};

// Knows every name of the data template; answers those a test gave values.
class ScriptedEngine : public XMLServiceBook::QueryEngineInterfaceImpl {
 public:
  // The counter belongs to the fixture and must outlive the engine.
  explicit ScriptedEngine(int* executions) : executions_(executions) {}
  std::string GetName() override { return "server_cap"; }
  void SetupValue(const XMLServiceBook::Node&, const std::string& name, const std::string&,
                  std::unique_ptr<XMLServiceBook::TemplateVersion>,
                  std::unique_ptr<XMLServiceBook::TemplateVersion>) override {
    // Only the name is kept; the node and both version bounds are dropped on return.
    names_.push_back(name);
  }
  // Nothing is recorded as queued, so a pass serves every scripted value, asked for or not.
  bool QueueRequest(const std::string& name, const XMLServiceBook::TemplateVersion&) override {
    for (const std::string& known : names_)
      if (known == name) return true;
    return false;
  }
  int32_t ExecuteQueuedRequests(int32_t, int32_t) override {
    ++*executions_;
    // Copies each value, so the script can serve further passes. A declared name without a value
    // simply gets no result.
    for (const auto& [name, value] : values) results_[name] = std::make_unique<XMLServiceBook::TypedValue>(value);
    return static_cast<int32_t>(results_.size());
  }
  std::vector<std::string> GetValueNames() override { return names_; }

  std::map<std::string, XMLServiceBook::TypedValue> values;

 private:
  int* executions_;
  std::vector<std::string> names_;
};

class BuilderFixture : public ::testing::Test {
 protected:
  BuilderFixture() {
    XMLServiceBook::QueryFactory& factory = XMLServiceBook::QueryFactory::Instance();
    // Clears whatever an earlier user left in the shared factory.
    factory.Reset();
    auto engine = std::make_unique<ScriptedEngine>(&executions);
    // Taken before the move, because Give still needs the engine once the factory owns it.
    engine_ = engine.get();
    factory.SetTemplateSource(&source);
    factory.AddQueryEngine(std::move(engine));
  }
  // Runs before the members are destroyed, so the factory does not keep a pointer to a dead
  // source.
  ~BuilderFixture() override { XMLServiceBook::QueryFactory::Instance().Reset(); }

  // Declares value names in the data template (the engine knows them).
  void Declare(const std::vector<std::string>& names) {
    // Builds the whole data template anew, so a second call replaces the names of the first. Names
    // go into the XML unescaped.
    std::string items;
    for (const std::string& name : names)
      items += "<lookup_item><name>" + name +
               "</name><value type='string'><l><server_cap><service>s</service><element>e</element></server_cap></l>"
               "</value></lookup_item>";
    source.dataTemplate = "<ServiceBookData version='1'>" + items + "</ServiceBookData>";
  }
  void Give(const std::string& name, XMLServiceBook::TypedValue value) { engine_->values[name] = std::move(value); }

  // The output of a build of the current templates.
  Bytes Build(const std::string& mailStore = "exchange", std::vector<std::string>* services = nullptr,
              const XMLServiceBook::ContentIdSet* exclude = nullptr,
              const XMLServiceBook::ContentIdSet* include = nullptr) {
    XMLServiceBook::SBBuilder builder(1234, 0, "4.1", mailStore);
    ByteStream out;
    std::vector<std::string> unused;
    // The builder gets a vector to write to even when the caller does not want the services; the
    // two id sets are passed on as they are, null included.
    builder.BuildServiceBooks(&out, services ? services : &unused, exclude, include);
    // Every build must leave the stream at its start. BytesOf reads the whole buffer whatever the
    // position.
    EXPECT_EQ(out.Position(), 0);
    return BytesOf(out);
  }

  ComScope com;
  ScriptedSource source;
  int executions = 0;

 private:
  // Not owned; valid until the factory lets go of the engine.
  ScriptedEngine* engine_ = nullptr;
};

// A field element; `attributes` go into its start tag as they stand.
inline std::string Field(const std::string& attributes, const std::string& tag, const std::string& source,
                         const std::string& value, const std::string& name = "item") {
  std::string xml = "<" + name + (attributes.empty() ? "" : " " + attributes) + ">";
  // A "-" leaves the element out altogether, while an empty text still writes an empty
  // <tag></tag>. The same holds for the source.
  if (tag != "-") xml += "<tag>" + tag + "</tag>";
  if (source != "-") xml += "<source>" + source + "</source>";
  return xml + value + "</" + name + ">";
}

// The text is not escaped, so a caller must write & and < as entities.
inline std::string Value(const std::string& type, const std::string& text) {
  return "<value type='" + type + "'>" + text + "</value>";
}

// ContentId("X") gives <Content_ID required='true'><tag>08</tag><source>static</source><value
// type='string'>X</value></Content_ID>.
inline std::string ContentId(const std::string& id) {
  return Field("required='true'", "08", "static", Value("string", id), "Content_ID");
}

inline std::string Template(const std::string& fields, const std::string& version = "4") {
  return "<ServiceBookApp version='" + version + "'>" + fields + "</ServiceBookApp>";
}

}  // namespace xmlbook_test
