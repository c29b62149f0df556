// The process-wide query factory and its reader of the data template.

#include <new>

#include "logging/debuglog/DebugLog.h"
#include "servicebooks/xml/QueryEngines.h"
#include "servicebooks/xml/ServiceBookDocument.h"

namespace XMLServiceBook {

// Feeds the query engines from the data template and hands them out, ready for use, behind one
// management engine. GetQueryEngine refreshes the template from the source; a changed text goes
// through ParseXML and ProcessTag to SetupLookupType, which gives each lookup item to the engines
// it names. The source, the engines and the last parsed text are state shared by the whole
// process. Set the source and add the engines before the first refresh, because an unchanged
// template is not parsed again for an engine that joins later unless ClearDataTemplate is called
// first.
QueryFactory& QueryFactory::Instance() {
  // Built on the first call. The language guards this construction against concurrent callers, but
  // not the later use of the members.
  static QueryFactory factory;
  return factory;
}

bool QueryFactory::SetTemplateSource(ServicebookTemplateSource* source) {
  // The source is not owned and must live until it is replaced or Reset is called. The cached text
  // stays, so a new source with the same template causes no new parse.
  source_ = source;
  return true;
}

bool QueryFactory::AddQueryEngine(std::unique_ptr<QueryEngineInterface> engine) {
  if (!engine_) {
    // The management engine is made on first need, so it is absent again after Reset until another
    // engine is added.
    engine_.reset(new (std::nothrow) QueryMgmtEngine);
    if (!engine_) return false;
  }
  return engine_->AddEngine(std::move(engine));
}

// With the cache empty, the next refresh parses any non-empty template again, even an unchanged
// one.
void QueryFactory::ClearDataTemplate() { cachedTemplate_.clear(); }

void QueryFactory::Reset() {
  source_ = nullptr;
  // This destroys the engines as well, so a pointer obtained from GetQueryEngine must not be used
  // afterwards.
  engine_.reset();
  cachedTemplate_.clear();
}

bool QueryFactory::GetDataTemplate(std::string* text) { return RefreshDataTemplate(text); }

bool QueryFactory::RefreshDataTemplate(std::string* text) {
  std::string fresh;
  if (!source_ || !source_->GetDataTemplate(&fresh)) return false;
  // The text is cached only after a successful parse, so a template that failed to load is tried
  // again at the next refresh. The caller still gets the text and true.
  if (fresh != cachedTemplate_ && ParseXML(fresh)) {
    cachedTemplate_ = fresh;
    if (engine_) engine_->RebuildValueIndex();
  }
  if (text) *text = fresh;
  return true;
}

void QueryFactory::GetTemplates(TemplateList* list, int32_t further) {
  if (source_) source_->GetTemplates(list, further);
}

void QueryFactory::GetTemplates(TemplateList* list) {
  if (source_) source_->GetTemplates(list);
}

void QueryFactory::GetTemplates(int32_t userId, TemplateList* list) {
  if (source_) source_->GetTemplates(userId, list);
}

QueryMgmtEngine* QueryFactory::GetQueryEngine() {
  if (!engine_ || engine_->Engines().empty() || !source_) return nullptr;
  if (!RefreshDataTemplate(nullptr)) return nullptr;
  // The refresh rebuilds the index only after parsing a changed template; this call also covers
  // engines added or replaced since then.
  engine_->RebuildValueIndex();
  return engine_.get();
}

// True means that the document loaded with the expected root. Errors in single items are caught
// further down and do not turn the result false.
bool QueryFactory::ParseXML(const std::string& text) {
  try {
    qorXML::qi_ptr<qorXML::xmlElement> root =
        LoadXMLDocument(text, kServiceBookDataRoot, TemplateVersion(kServiceBookDataVersion));
    if (!root) {
      DebugLogW(2, u"%s - XML Data from data template failed to load.  Service books may fail to generate properly.",
                u"QueryFactory::ParseXML");
      return false;
    }
    ProcessTag(Node(root.get()), "./lookup_item", &QueryFactory::SetupLookupType);
    return true;
  } catch (const platform::ComError& error) {
    DebugLogW(2, u"%s - Error during parsing of data template - HR[%X], CD[%d], DESC{%s}", u"QueryFactory::ParseXML",
              error.Error(), error.Code(), error.Description());
    return false;
  }
}

void QueryFactory::ProcessTag(const Node& node, const std::string& path, void (QueryFactory::*handler)(const Node&)) {
  try {
    // A ComError that escapes the handler ends the loop and leaves the remaining items out.
    // SetupLookupType catches its own, so one bad item does not stop the rest.
    for (const Node& item : Dom::SelectAll(node, path)) (this->*handler)(item);
  } catch (const platform::ComError& error) {
    DebugLogW(2,
              u"%s - Error during data template processing.  This may impact service book generation.  HR[%X], "
              u"CD[%d], DESC{%s}",
              u"QueryFactory::ProcessTag", error.Error(), error.Code(), error.Description());
  }
}

void QueryFactory::SetupLookupType(const Node& item) {
  if (!engine_) return;
  try {
    std::string name, typeKeyword;
    std::unique_ptr<TemplateVersion> start, end;
    const Node lookup = ProcessNameAndType(item, &name, &typeKeyword, &start, &end);
    // A missing lookup node is raised as a ComError so that it ends in the same log line as a
    // failed XML call, and the item is dropped.
    if (!lookup) throw platform::ComError(win::E_POINTER);
    for (const std::unique_ptr<QueryEngineInterface>& engine : engine_->Engines()) {
      if (!engine) continue;
      // The search covers the nodes below the lookup node, not the node itself. One item may hold
      // entries for several engines, for example both "server_cap" and "msgstore", and each gets
      // its own.
      const Node found = Dom::SelectSingle(lookup, ".//" + engine->GetName());
      if (!found) continue;
      // Each engine keeps versions of its own.
      engine->SetupValue(found, name, typeKeyword, start ? std::make_unique<TemplateVersion>(*start) : nullptr,
                         end ? std::make_unique<TemplateVersion>(*end) : nullptr);
    }
  } catch (const platform::ComError& error) {
    DebugLogW(2,
              u"%s - Error during parsing of data template. Possible future failures may occur with service book "
              u"generation. HR[%X], CD[%d], DESC{%sS}",
              u"QueryFactory::SetupLookupType", error.Error(), error.Code(), error.Description());
  }
}

Node QueryFactory::ProcessNameAndType(const Node& item, std::string* name, std::string* typeKeyword,
                                      std::unique_ptr<TemplateVersion>* start, std::unique_ptr<TemplateVersion>* end) {
  try {
    const Node nameNode = Dom::SelectSingle(item, "./name");
    const Node valueNode = Dom::SelectSingle(item, "./value");
    if (nameNode) {
      *name = Dom::FirstChildValue(nameNode);
      GetVersionAttribute(nameNode, start, end);
    } else {
      DebugLogW(2,
                u"%s - Missing <name> tag within data template.  May cause future failures with service book "
                u"generation.",
                u"QueryFactory::ProcessNameAndType");
      // A missing name does not stop the item: the lookup node is still returned, with an empty
      // name and no version bounds.
      name->clear();
    }
    if (!valueNode) {
      DebugLogW(2,
                u"%s - Missing <value> tag within XML Data template.  May cause future failures with service book "
                u"generation.",
                u"QueryFactory::ProcessNameAndType");
      typeKeyword->clear();
      return Node();
    }
    *typeKeyword = GetTypeAttribute(valueNode);
    return valueNode->firstChild();
  } catch (const platform::ComError& error) {
    DebugLogW(2,
              u"%s - Error during data template parsing.  Future failures with service book generation likely will "
              u"occur. HR[%X], CD[%d], DESC{%s}",
              u"QueryFactory::ProcessNameAndType", error.Error(), error.Code(), error.Description());
    // Rethrown so that SetupLookupType gives up this item instead of setting it up from half-read
    // parts.
    throw;
  }
}

// A missing attribute and a failed read both give an empty keyword, and the item is still set up
// with it.
std::string QueryFactory::GetTypeAttribute(const Node& node) {
  try {
    std::string type;
    if (Dom::Attribute(node, "type", &type)) return type;
    const std::u16string xml = Dom::Xml(node);
    DebugLogW(2, u"%s - Missing type attribute from XML node [%s].  Service book generation may fail. ",
              u"QueryFactory::GetTypeAttribute", xml.c_str());
    return std::string();
  } catch (const platform::ComError& error) {
    DebugLogW(2,
              u"%s - Failed type retrieval in data template.  May cause future failures with generation of service "
              u"books. HR[%X], CD[%d], DESC{%s}",
              u"QueryFactory::GetTypeAttribute", error.Error(), error.Code(), error.Description());
    return std::string();
  }
}

void QueryFactory::GetVersionAttribute(const Node& node, std::unique_ptr<TemplateVersion>* start,
                                       std::unique_ptr<TemplateVersion>* end) {
  // Clearing first means that an absent attribute leaves a null bound, which
  // MSQueryEngine::SelectRequest takes as open on that side.
  start->reset();
  end->reset();
  try {
    if (!Dom::HasAttributes(node)) return;
    std::string text;
    if (Dom::Attribute(node, "tamber_start_version", &text)) *start = std::make_unique<TemplateVersion>(text);
    if (Dom::Attribute(node, "tamber_end_version", &text)) *end = std::make_unique<TemplateVersion>(text);
  } catch (const platform::ComError& error) {
    // Both bounds go, so a failure on the end version does not leave the start version in force
    // alone. The value is then set up without any version limit.
    start->reset();
    end->reset();
    DebugLogW(2, u"%s - Problems with version retrieval for value. HR[%X], CD[%d], DESC{%s}",
              u"QueryFactory::GetVersionAttribute", error.Error(), error.Code(), error.Description());
  }
}

}  // namespace XMLServiceBook
