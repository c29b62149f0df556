// Opening an ".alx" descriptor, its summaries and its attribute queries.

#include "packages/sources/XMLPackageSource.h"

#include <limits>

#include "device_config/targeting/TargetDevice.h"
#include "device_config/targeting/XmlText.h"
#include "logging/clogger/CLogger.h"
#include "packages/sources/DescriptorElements.h"

namespace {

// Opens a descriptor once, during construction, and answers queries from the tree it keeps. Open
// tries the raw bytes, then the same bytes as Windows-1252, and keeps the document only when its
// first node is "loader". The queries start from that root and return status_ at once when it is
// not kOk. The summary query also writes status_, so one element without an id makes later calls
// answer with that failure.
constexpr const char* kComponent = "XMLPackageSource";

std::string ChildText(qorXML::xmlElement* element, const char16_t* name) { return FirstChildText(element, name); }

// Calls visit(child) for every child element, in document order.
template <class Visit>
void ForEachElement(qorXML::xmlNode* parent, Visit visit) {
  // The sibling is asked for after the visit, so a visitor must leave the node in its place in the
  // tree.
  for (qorXML::qi_ptr<qorXML::xmlNode> node = parent->firstChild(); node; node = node->nextSibling()) {
    qorXML::qi_ptr<qorXML::xmlElement> element(node.get());
    if (element) visit(element.get());
  }
}

// Walks depth first and adds to *names without clearing it. An "os" element is skipped with
// everything below it; a "system" element gives none of its own attributes, though its children
// are still visited. Names keep their spelling, so "Java" and "java" become two entries.
int CollectAttributeNames(qorXML::xmlElement* element, std::set<std::string>* names) {
  const std::string name = NodeName(element);
  if (EqualsIgnoringCase(name, "os")) return 0;
  if (name != "system") {
    ForEachAttribute(element, [names](const std::string& attribute, const std::string&) {
      if (!EqualsIgnoringCase(attribute, "id") && !EqualsIgnoringCase(attribute, "syslangid")) names->insert(attribute);
    });
  }
  int result = 0;
  ForEachElement(element, [&](qorXML::xmlElement* child) {
    if (result == 0) result = CollectAttributeNames(child, names);
  });
  return result;
}

// Takes the same path as CollectAttributeNames but does not exclude "id" and "syslangid": asked
// for "ID", it gathers the id values, since the name is compared without case.
int CollectAttributeValues(qorXML::xmlElement* element, const std::string& wanted, std::set<std::string>* values) {
  const std::string name = NodeName(element);
  if (EqualsIgnoringCase(name, "os")) return 0;
  if (name != "system") {
    ForEachAttribute(element, [&](const std::string& attribute, const std::string& value) {
      if (EqualsIgnoringCase(attribute, wanted)) values->insert(value);
    });
  }
  int result = 0;
  ForEachElement(element, [&](qorXML::xmlElement* child) {
    if (result == 0) result = CollectAttributeValues(child, wanted, values);
  });
  return result;
}

}  // namespace

// The two flags are set but never cleared, so the caller passes a fresh summary. The texts are
// filled in even when kSummaryWithoutId is returned.
int readPackageSummary(qorXML::xmlElement* element, PackageSummary* summary) {
  summary->id = AttributeText(element, u"id");
  summary->name = ChildText(element, u"name");
  summary->version = ChildText(element, u"version");
  const std::string type = ChildText(element, u"apptype");
  if (EqualsIgnoringCase(type, "driftwhale_system")) summary->system = true;
  if (EqualsIgnoringCase(type, "system_independent")) summary->systemIndependent = true;
  return summary->id.empty() ? PackageSource::kSummaryWithoutId : PackageSource::kOk;
}

XMLPackageSource::XMLPackageSource(const char* path, uint32_t hardwareId, uint64_t systemVersion,
                                   int specificationType) {
  Open(path, hardwareId, systemVersion, specificationType);
}

XMLPackageSource::~XMLPackageSource() = default;

void XMLPackageSource::Open(const char* path, uint32_t hardwareId, uint64_t systemVersion, int specificationType) {
  if (hardwareId != 0) AddHardwareId(hardwareId);
  systemVersion_ = systemVersion;
  specificationType_ = specificationType;
  SetPath(path);
  std::string bytes;
  if (!ReadDescriptor(&bytes)) return;
  qorXML::qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  if (!document) {
    LOG_PRINT(kComponent, 1, "Error creating xml document: %s", path_.c_str());
    status_ = kNoDocument;
    return;
  }
  // One read, one parse: the bytes as a file of them is read, else the
  // same bytes taken as Windows-1252 text.
  if (document->loadBytes(bytes.data(), bytes.size()) != qorXML::xmlSuccess) {
    qor::QORString text;
    // The length goes in as an int. A larger descriptor leaves the text empty, which is no
    // well-formed document, so it ends as a syntax error.
    if (bytes.size() <= static_cast<size_t>(std::numeric_limits<int>::max())) {
      text = qor::QORString(bytes.data(), static_cast<int>(bytes.size()), 1252);
    }
    if (document->loadXML(text) != qorXML::xmlSuccess) {
      status_ = kXmlSyntax;
      // Asked after the second attempt, so line and column refer to the Windows-1252 text, not to
      // the first parse.
      qorXML::qi_ptr<qorXML::xmlParseError> error = document->parseError();
      qor::QORString reason;
      if (error) {
        errorLine_ = error->line();
        errorColumn_ = error->linepos();
        reason = error->reason();
      }
      LOG_PRINT(kComponent, 1, "Syntax error in \"%s\": line %d, column %d.  Reason: %S", path_.c_str(), errorLine_,
                errorColumn_, WideLogText(reason));
      return;
    }
  }
  qorXML::qi_ptr<qorXML::xmlNode> first = document->firstChild();
  if (!first || NodeName(first.get()) != "loader") {
    status_ = kNoDocument;
    LOG_PRINT(kComponent, 1, "Semantic error in \"%s\": root tag is not <loader>", path_.c_str());
    return;
  }
  // document_, root_ and valid_ are set only after the checks have passed, so an early return
  // above leaves document_ empty.
  root_ = qorXML::qi_ptr<qorXML::xmlElement>(first.get());
  document_ = std::move(document);
  status_ = kOk;
  valid_ = true;
}

qorXML::qi_ptr<qorXML::xmlElement> XMLPackageSource::Root() const {
  if (!document_) return {};
  return root_;
}

// Elements under "system" come first, then the top-level ones, applications before libraries
// within each parent. An element without an id is left out and the walk goes on: of three
// applications with the second lacking its id, two summaries are listed and kSummaryWithoutId is
// returned.
int XMLPackageSource::GetPackageSummaries(std::list<PackageSummary>* summaries) {
  summaries->clear();
  if (status_ != kOk) return status_;
  qorXML::qi_ptr<qorXML::xmlElement> root = Root();
  if (!root) {
    status_ = kNoDocument;
    return status_;
  }
  auto read = [this, summaries](qorXML::xmlElement* element, bool underSystem) {
    PackageSummary summary;
    const int result = readPackageSummary(element, &summary);
    if (result != kOk) {
      status_ = result;
      return;
    }
    if (underSystem) summary.system = true;
    summaries->push_back(std::move(summary));
  };
  ForEachChildElement(root.get(), u"system", [&](qorXML::xmlElement* system) {
    ForEachChildElement(system, u"application", [&](qorXML::xmlElement* element) { read(element, true); });
    ForEachChildElement(system, u"library", [&](qorXML::xmlElement* element) { read(element, true); });
  });
  ForEachChildElement(root.get(), u"application", [&](qorXML::xmlElement* element) { read(element, false); });
  ForEachChildElement(root.get(), u"library", [&](qorXML::xmlElement* element) { read(element, false); });
  return status_;
}

// The root's own attributes are not collected, because the walk starts at its children.
int XMLPackageSource::GetAttributeNames(std::set<std::string>* names) {
  if (status_ != kOk) return status_;
  qorXML::qi_ptr<qorXML::xmlElement> root = Root();
  if (!root) return kNoDocument;
  int result = 0;
  ForEachElement(root.get(), [&](qorXML::xmlElement* child) {
    if (result == 0) result = CollectAttributeNames(child, names);
  });
  return result;
}

int XMLPackageSource::GetAttributeValues(const char* name, std::set<std::string>* values) {
  if (status_ != kOk) return status_;
  qorXML::qi_ptr<qorXML::xmlElement> root = Root();
  if (!root) return kNoDocument;
  // A null name becomes an empty one, which equals no attribute's name, so nothing is collected.
  const std::string wanted = name ? name : "";
  int result = 0;
  ForEachElement(root.get(), [&](qorXML::xmlElement* child) {
    if (result == 0) result = CollectAttributeValues(child, wanted, values);
  });
  return result;
}
