#pragma once
// The query side of the XML service-book builder: the source of the
// templates, the engine interface with its results store, the management
// engine that fronts every engine for the builder, the mail-server engine
// (the server's capabilities document or the user's mail store), and the
// process-wide factory that reads the data template.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/streams/ByteStream.h"
#include "servicebooks/xml/ServiceBookDom.h"
#include "servicebooks/xml/ServiceBookValues.h"
#include "servicebooks/xml/TemplateVersion.h"

class PostwickConnector;

namespace XMLServiceBook {

using TemplateList = std::vector<std::string>;

class ServicebookTemplateSource {
 public:
  virtual ~ServicebookTemplateSource() = default;
  // False when there is none.
  virtual bool GetDataTemplate(std::string* text) = 0;
  // The application templates: the list becomes a copy of the source's
  // when that is not empty and is left as it is otherwise.
  virtual void GetTemplates(TemplateList* list, int32_t further) = 0;
  virtual void GetTemplates(TemplateList* list) = 0;
  virtual void GetTemplates(int32_t userId, TemplateList* list) = 0;
};

class QueryEngineInterface {
 public:
  virtual ~QueryEngineInterface() = default;
  virtual std::string GetName() = 0;
  // Learns where a value is found; the base learns nothing.
  virtual void SetupValue(const Node& lookup, const std::string& name, const std::string& typeKeyword,
                          std::unique_ptr<TemplateVersion> start, std::unique_ptr<TemplateVersion> end);
  // True when the engine will try to obtain the value.
  virtual bool QueueRequest(const std::string& name, const TemplateVersion& version) = 0;
  // The number of results, or a negative number on failure.
  virtual int32_t ExecuteQueuedRequests(int32_t userId, int32_t passOn) = 0;
  virtual bool GetValue(const std::string& name, ByteStream* out) = 0;
  virtual bool GetValue(const std::string& name, int32_t* out) = 0;
  virtual bool GetValue(const std::string& name, std::string* out) = 0;
  virtual bool GetValue(const std::string& name, uint8_t* out) = 0;
  virtual std::vector<std::string> GetValueNames() = 0;
};

// An engine with its results store, read by the four GetValue.
class QueryEngineInterfaceImpl : public QueryEngineInterface {
 public:
  bool GetValue(const std::string& name, ByteStream* out) override;
  bool GetValue(const std::string& name, int32_t* out) override;
  bool GetValue(const std::string& name, std::string* out) override;
  bool GetValue(const std::string& name, uint8_t* out) override;

 protected:
  // Null (after the level-1 line) when the engine holds no results at all;
  // null without a line when it holds none for the name.
  const TypedValue* Result(const std::string& name, const char16_t* form);

  std::map<std::string, std::unique_ptr<TypedValue>> results_;
};

// Every engine, in the order they were added, behind one interface.
class QueryMgmtEngine : public QueryEngineInterface {
 public:
  QueryMgmtEngine() = default;
  ~QueryMgmtEngine() override;

  std::string GetName() override { return "QueryMgmtEngine"; }
  // An engine of the same name replaces the old one, which is destroyed.
  bool AddEngine(std::unique_ptr<QueryEngineInterface> engine);
  void RebuildValueIndex();
  bool QueueRequest(const std::string& name, const TemplateVersion& version) override;
  // Every engine's pass; the sum of their non-negative results.
  int32_t ExecuteQueuedRequests(int32_t userId, int32_t passOn) override;
  bool GetValue(const std::string& name, ByteStream* out) override;
  bool GetValue(const std::string& name, int32_t* out) override;
  bool GetValue(const std::string& name, std::string* out) override;
  bool GetValue(const std::string& name, uint8_t* out) override;
  std::vector<std::string> GetValueNames() override;

  const std::vector<std::unique_ptr<QueryEngineInterface>>& Engines() const { return engines_; }

 private:
  QueryEngineInterface* EngineFor(const std::string& name);

  std::vector<std::unique_ptr<QueryEngineInterface>> engines_;
  std::map<std::string, QueryEngineInterface*> index_;
};

// The mail-server engine: kind 0 reads the server's capabilities document
// ("server_cap"), kind 1 the user's mail store ("msgstore"). It asks the
// connector for its configuration afresh on every use; the connector is not
// owned and must outlive the engine's use.
class MSQueryEngine : public QueryEngineInterfaceImpl, public ServicebookTemplateSource {
 public:
  static constexpr int kServerCapabilities = 0;
  static constexpr int kMessageStore = 1;
  // The longest capabilities path built from a request.
  static constexpr size_t kMaxPathLength = 1024;

  explicit MSQueryEngine(PostwickConnector* connector, int kind = kServerCapabilities);

  std::string GetName() override;
  void SetupValue(const Node& lookup, const std::string& name, const std::string& typeKeyword,
                  std::unique_ptr<TemplateVersion> start, std::unique_ptr<TemplateVersion> end) override;
  bool QueueRequest(const std::string& name, const TemplateVersion& version) override;
  int32_t ExecuteQueuedRequests(int32_t userId, int32_t passOn) override;
  std::vector<std::string> GetValueNames() override;

  bool GetDataTemplate(std::string* text) override;
  void GetTemplates(TemplateList* list, int32_t further) override;
  void GetTemplates(TemplateList* list) override;
  void GetTemplates(int32_t userId, TemplateList* list) override;

 private:
  struct Request {
    std::string name;
    uint32_t type = kNoValueType;
    std::string service, element;
    std::unique_ptr<TemplateVersion> start, end;
  };
  const Request* SelectRequest(const std::string& name, const TemplateVersion& version) const;
  void StoreResult(const std::string& name, uint32_t type, const std::string& text);
  int32_t ExecuteCapabilities();
  int32_t ExecuteMessageStore();

  PostwickConnector* connector_;
  const int kind_;
  std::map<std::string, std::vector<std::unique_ptr<Request>>> requests_;
  std::map<std::string, TemplateVersion> pending_;
};

// The process-wide holder of the template source and the engines, and the
// reader of the data template. Used by one provisioning at a time.
class QueryFactory : public ServicebookTemplateSource {
 public:
  static QueryFactory& Instance();

  bool SetTemplateSource(ServicebookTemplateSource* source);
  // Ownership passes; false only when no management engine could be made.
  bool AddQueryEngine(std::unique_ptr<QueryEngineInterface> engine);
  void ClearDataTemplate();
  // The management engine after a refresh of the data template, or null
  // without engines, without a source or when the source has no data
  // template.
  QueryMgmtEngine* GetQueryEngine();
  // Drops the source, the engines and the cached template (the engines
  // point at a connector that may go away).
  void Reset();

  // As RefreshDataTemplate.
  bool GetDataTemplate(std::string* text) override;
  // Parses the source's data template when it changed; false without a
  // source or template (the parse's success does not count).
  bool RefreshDataTemplate(std::string* text);
  void GetTemplates(TemplateList* list, int32_t further) override;
  void GetTemplates(TemplateList* list) override;
  void GetTemplates(int32_t userId, TemplateList* list) override;

  // The data-template reader.
  bool ParseXML(const std::string& text);
  void ProcessTag(const Node& node, const std::string& path, void (QueryFactory::*handler)(const Node&));
  void SetupLookupType(const Node& item);
  // The lookup node (the first child of "value"), or an empty pointer.
  Node ProcessNameAndType(const Node& item, std::string* name, std::string* typeKeyword,
                          std::unique_ptr<TemplateVersion>* start, std::unique_ptr<TemplateVersion>* end);
  std::string GetTypeAttribute(const Node& node);
  void GetVersionAttribute(const Node& node, std::unique_ptr<TemplateVersion>* start,
                           std::unique_ptr<TemplateVersion>* end);

 private:
  QueryFactory() = default;

  std::unique_ptr<QueryMgmtEngine> engine_;
  ServicebookTemplateSource* source_ = nullptr;
  std::string cachedTemplate_;
};

}  // namespace XMLServiceBook
