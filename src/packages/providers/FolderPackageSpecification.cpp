// The specification of another maker's application folder.

#include "packages/providers/FolderPackageSpecification.h"

#include "foundation/files/PathHelpers.h"
#include "foundation/system/VersionValues.h"
#include "packages/providers/PackageSpecificationImpl.h"
#include "packages/providers/SpecificationFile.h"
#include "xml/qorXML.h"

std::unique_ptr<PackageSpecificationImpl> makeFolderPackageSpecification(const char* name, const std::string& parent,
                                                                         PackageProvider* provider) {
  const bool named = name && *name;
  auto specification = std::make_unique<PackageSpecificationImpl>(provider);
  specification->setName(named ? name : "unspecified");
  specification->setDirectory(named ? PathJoin(parent, std::string(name)) : PathJoin(parent, std::string()));
  specification->setType(PackageSpecification::kNormal);
  specification->setVersion(ParseVersion("0.0.0.0"));
  specification->setHardwareIds({0});
  qorXML::qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  if (!document) return specification;
  qorXML::qi_ptr<qorXML::xmlElement> root = document->appendChildElement(qor::QORString(u"packagespecification"));
  if (!root || !writeSpecificationElement(document.get(), *specification)) return specification;
  qorXML::qi_ptr<qorXML::xmlElement> top = document->documentElement();
  if (!top || top->nodeName().Compare(u"packagespecification") != 0) return specification;
  qorXML::qi_ptr<qorXML::xmlNode> package = top->selectSingleNode(qor::QORString(u"package"));
  qorXML::qi_ptr<qorXML::xmlNode> files = package ? package->selectSingleNode(qor::QORString(u"packagefiles"))
                                                  : qorXML::qi_ptr<qorXML::xmlNode>();
  qorXML::qi_ptr<qorXML::xmlElement> filesElement(files.get());
  if (filesElement) readPackageFiles(filesElement.get(), &specification->files());
  return specification;
}
