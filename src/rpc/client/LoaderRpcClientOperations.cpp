/*
 * Turns each host call into one named request and its reply. An operation checks its pointers and
 * then, inside Safely, writes the parameters into a packet, passes it to Exchange and reads the
 * reply. A nonzero value from Exchange is returned as it is and the reply is left unread;
 * otherwise most operations answer the reply's loader result. Records read from a reply are handed
 * to the host as raw pointers that it then owns. GetAppDetails also keeps a spare string between
 * calls, guarded by idLock_. Callbacks from the server go the other way, through HandleCallback to
 * the host's sinks.
 */
#include "rpc/client/LoaderRpcClientOperations.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/core/WideTextLength.h"
#include "rpc/client/LoaderRpcCallbacks.h"
#include "rpc/core/records/RpcDataArray.h"
#include "rpc/core/values/LoaderRpcOptionRecords.h"
#include "rpc/core/values/LoaderRpcResultRecords.h"

using CTRPC::RpcPacket;

namespace {

// Returned before anything is sent: a required pointer is null, or an input record is not one of
// the library's own.
constexpr int32_t kNullArgument = -1;
// Stands for anything thrown in an operation's body, which includes the reading of the reply after
// Exchange.
constexpr int32_t kNotDelivered = -2;

// Runs an operation's body; running out of memory (or anything else thrown
// inside) means the request never reached a handler.
template <class Body>
int32_t Safely(Body body) {
  // Keeps exceptions from crossing the interface into the host, which sees only result codes.
  try {
    return body();
  } catch (...) {
    return kNotDelivered;
  }
}

// The host's input records are the library's own objects (made by the
// option factories); their fields travel as "param:" tags. False for an
// object that is not one of them.
template <class Interface>
bool WriteRecord(Interface* value, RpcPacket& params) {
  // A sideways cast from the host's interface to the record base, checked at run time: an object
  // that the host implemented itself gives null, and so does a null value.
  auto* record = dynamic_cast<CTRPC::RpcDataObject*>(value);
  if (record == nullptr) return false;
  record->WriteParams(params, nullptr);
  return true;
}

// At most size - 1 characters and a terminator; nothing for size <= 0.
void CopyBounded(const std::u16string& text, char16_t* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return;
  // With size 4 and "hello" the count is min(5, 3) = 3, so "hel" and a terminator are stored; size
  // 1 stores the terminator alone. The test for size <= 0 must come first, since 0 - 1 would wrap
  // to a huge count.
  const size_t count = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, text.data(), count * sizeof(char16_t));
  buffer[count] = u'\0';
}

bool IsClientId(const GUID& id) {
  return tarnwick_ids::SameId(id, IID_LoaderRpcClient) || tarnwick_ids::SameId(id, IID_LoaderRpcClientEx) ||
         tarnwick_ids::SameId(id, IID_LoaderRpcClientV2);
}

// Makes a result record of type Impl from the reply, hands it to *out, and
// answers the reply's "loader_result".
template <class Impl, class Interface>
int32_t TakeRecord(const RpcPacket& results, Interface** out) {
  // The unique_ptr frees the record if reading throws, and *out is then untouched. Once read, the
  // record goes to the host even when the loader result reports an error, so the host has an
  // object to release in that case too.
  auto record = std::make_unique<Impl>();
  record->ReadResults(results);
  *out = record.release();
  return CTRPC::GetLoaderResult(results);
}

// The plain records read their members with no element prefix.
template <class Impl>
class PlainRecord : public Impl {
 public:
  // Gives these records the one-argument form that TakeRecord calls; null stands for the absent
  // prefix. The qualified name calls RpcDataObject's own version and passes by any override in
  // Impl.
  int ReadResults(const RpcPacket& results) { return this->CTRPC::RpcDataObject::ReadResults(results, nullptr); }
};

}  // namespace

// For operations whose reply carries nothing but the loader result. It catches nothing itself, so
// callers run it inside Safely.
int32_t LoaderRpcClientOperations::Request(const char16_t* method, const RpcPacket& params) {
  RpcPacket results;
  const int32_t failed = Exchange(method, params, &results);
  return failed != 0 ? failed : CTRPC::GetLoaderResult(results);
}

int32_t LoaderRpcClientOperations::VersionCheck(LoaderRpcVersionCheckOptions* options, LoaderRpcConnectionSpec* spec,
                                                int32_t* status) {
  if (!options || !spec || !status) return kNullArgument;
  return Safely([&] {
    RpcPacket params, results;
    // Both records go into the same packet, and either one being foreign stops the request.
    if (!WriteRecord(options, params) || !WriteRecord(spec, params)) return kNullArgument;
    const int32_t failed = Exchange(u"version_check", params, &results);
    if (failed != 0) return failed;
    // The return value tells only whether the reply held a status: 0 if it did, 2 if not. The
    // outcome of the check itself is in *status.
    return results.GetResultInt("verchk_status", status) ? 0 : 2;
  });
}

int32_t LoaderRpcClientOperations::ConnectDevice(LoaderRpcConnectionSpec* spec) {
  return ConnectDeviceEx(spec, nullptr);
}

int32_t LoaderRpcClientOperations::ConnectDeviceEx(LoaderRpcConnectionSpec* spec,
                                                   LoaderRpcConnectionResult** result) {
  if (!spec) return kNullArgument;
  return Safely([&] {
    RpcPacket params, results;
    if (!WriteRecord(spec, params)) return kNullArgument;
    const int32_t failed = Exchange(u"connect_device", params, &results);
    if (failed != 0) return failed;
    // A caller that wants no record gets the code alone, and no object is made that someone would
    // have to release.
    if (!result) return CTRPC::GetLoaderResult(results);
    return TakeRecord<PlainRecord<CTRPC::LoaderRpcConnectionResultImpl>>(results, result);
  });
}

int32_t LoaderRpcClientOperations::DisconnectDevice() {
  return Safely([&] {
    RpcPacket results;
    // The reply's loader result is not read, so 0 says only that the exchange succeeded. Cancel
    // and Exit answer the same way.
    return Exchange(u"disconnect_device", RpcPacket(), &results);
  });
}

int32_t LoaderRpcClientOperations::GetUpdateSummary(LoaderRpcUpdateSummaryOptions* options,
                                                    LoaderRpcUpdateSummary** summary) {
  if (!summary) return kNullArgument;
  *summary = nullptr;
  return Safely([&] {
    RpcPacket params, results;
    // Options may be left out, and the request then has no parameters; an object that is given but
    // is not a library record is still refused.
    if (options && !WriteRecord(options, params)) return kNullArgument;
    const int32_t failed = Exchange(u"get_update_summary", params, &results);
    if (failed != 0) return failed;
    return TakeRecord<CTRPC::LoaderRpcUpdateSummaryImpl>(results, summary);
  });
}

int32_t LoaderRpcClientOperations::GetAppDetails(const char16_t* appId, LoaderRpcAppDetails** details) {
  if (!appId || !details) return kNullArgument;
  *details = nullptr;
  return Safely([&] {
    RpcPacket params, results;
    // The host's id is no secret and can be most of a megabyte: it is
    // measured as it is copied, and goes back to the spare storage without
    // the wipe the packet gives its values.
    std::u16string id;
    {
      // The swap takes the spare storage and leaves an empty string behind, so the lock is not
      // held during the exchange. A second call running meanwhile finds the empty string and
      // allocates its own storage.
      std::lock_guard<std::mutex> hold(idLock_);
      id.swap(spareId_);
    }
    platform::AssignWideText(appId, &id);
    constexpr std::string_view kIdTag = "param:app_id";
    // The tag is written with its prefix because this goes straight to the packet's tags; the same
    // tag must be used to take the string out again.
    params.tags().takeString(kIdTag, std::move(id));
    const int32_t failed = Exchange(u"get_app_details", params, &results);
    // Must come before the packet is destroyed, and stands before the test of failed so that a
    // failed exchange returns the storage too. If Exchange throws, the storage goes with the
    // packet and a later call allocates afresh.
    params.tags().extractString(kIdTag, &id);
    {
      std::lock_guard<std::mutex> hold(idLock_);
      // Keeps the larger of the two buffers, since another call may have returned its own in the
      // meantime; the smaller is freed with id.
      if (id.capacity() > spareId_.capacity()) spareId_.swap(id);
    }
    if (failed != 0) return failed;
    return TakeRecord<CTRPC::LoaderRpcAppDetailsImpl>(results, details);
  });
}

int32_t LoaderRpcClientOperations::AddAppSources(const char16_t* const* paths, uint32_t count, int32_t* appCount,
                                                 LoaderRpcUpdateSummary** summary) {
  // A null list is accepted when count is 0, and the request then goes out with no sources.
  if ((!paths && count != 0) || !appCount || !summary) return kNullArgument;
  *summary = nullptr;
  return Safely([&] {
    RpcPacket params, results;
    CTRPC::RpcStrArray sources(nullptr);
    // Null entries are skipped, so fewer sources may be sent than count says: {a, null, b} with
    // count 3 sends two.
    for (uint32_t i = 0; i < count; ++i)
      if (paths[i]) sources.AddString(paths[i]);
    sources.WriteParams(params);
    const int32_t failed = Exchange(u"add_sources", params, &results);
    if (failed != 0) return failed;
    // The condition covers both the presence of app_count and its sign, so a missing, zero or
    // negative count reaches the host as 0.
    int32_t added = 0;
    *appCount = results.GetResultInt("app_count", &added) && added > 0 ? added : 0;
    return TakeRecord<CTRPC::LoaderRpcUpdateSummaryImpl>(results, summary);
  });
}

int32_t LoaderRpcClientOperations::SelectApps(const char16_t* appIds, bool select, LoaderRpcUpdateSummary** summary) {
  if (!appIds || !summary) return kNullArgument;
  *summary = nullptr;
  return Safely([&] {
    RpcPacket params, results;
    // The ids travel as the one string the host gave, neither split nor checked here; an empty
    // string is sent like any other.
    params.SetParamString("app_ids", appIds);
    params.SetParamInt("select", select ? 1 : 0);
    const int32_t failed = Exchange(u"select_apps", params, &results);
    if (failed != 0) return failed;
    return TakeRecord<CTRPC::LoaderRpcUpdateSummaryImpl>(results, summary);
  });
}

int32_t LoaderRpcClientOperations::DeleteApps(const char16_t* appIds, LoaderRpcUpdateSummary** summary) {
  if (!appIds || !summary) return kNullArgument;
  *summary = nullptr;
  return Safely([&] {
    RpcPacket params, results;
    params.SetParamString("app_ids", appIds);
    const int32_t failed = Exchange(u"delete_apps", params, &results);
    if (failed != 0) return failed;
    return TakeRecord<CTRPC::LoaderRpcUpdateSummaryImpl>(results, summary);
  });
}

int32_t LoaderRpcClientOperations::ValidateUpdate(LoaderRpcValidationResult** result) {
  if (!result) return kNullArgument;
  *result = nullptr;
  return Safely([&] {
    RpcPacket results;
    const int32_t failed = Exchange(u"validate_update", RpcPacket(), &results);
    if (failed != 0) return failed;
    return TakeRecord<PlainRecord<CTRPC::LoaderRpcValidationResultImpl>>(results, result);
  });
}

int32_t LoaderRpcClientOperations::SetUpdateOptions(LoaderRpcDeviceUpdateOptions* options) {
  if (!options) return kNullArgument;
  return Safely([&] {
    RpcPacket params;
    // Only groups 0 to 2 have their fields written. Any other group, such as 3, still sends the
    // request but without parameters, and its object is never cast.
    const int32_t group = options->GetOptionGroup();
    if (group >= 0 && group <= 2 && !WriteRecord(options, params)) return kNullArgument;
    return Request(u"set_update_options", params);
  });
}

int32_t LoaderRpcClientOperations::UpdateDevice(LoaderRpcUpdateResult** result) {
  if (!result) return kNullArgument;
  *result = nullptr;
  return Safely([&] {
    RpcPacket results;
    const int32_t failed = Exchange(u"update_device", RpcPacket(), &results);
    if (failed != 0) return failed;
    return TakeRecord<PlainRecord<CTRPC::LoaderRpcUpdateResultImpl>>(results, result);
  });
}

int32_t LoaderRpcClientOperations::GetErrorDescription(int32_t loaderResult, char16_t* buffer, int32_t size) {
  return Safely([&] {
    RpcPacket params, results;
    // The code to be described travels as a parameter; the value returned at the end is the result
    // of this request, not that code.
    CTRPC::SetLoaderResultParam(params, loaderResult);
    const int32_t failed = Exchange(u"get_err_descr", params, &results);
    if (failed != 0) return failed;
    // The pointer refers to text inside results, so it is copied before the packet goes. A null
    // buffer or a reply without a message skips the copy and does not change the return value.
    if (const std::u16string* text = results.FindResultString("loader_err_msg")) CopyBounded(*text, buffer, size);
    return CTRPC::GetLoaderResult(results);
  });
}

int32_t LoaderRpcClientOperations::Cancel() {
  return Safely([&] {
    RpcPacket results;
    return Exchange(u"cancel", RpcPacket(), &results);
  });
}

int32_t LoaderRpcClientOperations::SaveDevice(LoaderRpcDeviceSaveOptions* options) {
  if (!options) return kNullArgument;
  return Safely([&] {
    RpcPacket params;
    if (!WriteRecord(options, params)) return kNullArgument;
    return Request(u"save_device", params);
  });
}

int32_t LoaderRpcClientOperations::Exit() {
  return Safely([&] {
    RpcPacket results;
    return Exchange(u"exit", RpcPacket(), &results);
  });
}

bool LoaderRpcClientOperations::QueryInterface(GUID id, void** out) {
  // On a false answer *out keeps its value. On success the cast fixes which base's address is
  // stored, since a bare this placed in a void pointer need not be the same address. No reference
  // is counted here.
  if (!out || !IsClientId(id)) return false;
  *out = static_cast<LoaderRpcClientV2*>(this);
  return true;
}

int32_t LoaderRpcClientOperations::CheckSorvaneUpgrade(char16_t* url) {
  if (!url) return kNullArgument;
  return Safely([&] {
    RpcPacket results;
    const int32_t failed = Exchange(u"check_sorvaneupgrade", RpcPacket(), &results);
    if (failed != 0) return failed;
    // No size comes from the host, so its buffer must hold kUrlBufferSize characters; a longer
    // address is cut to one less. Without a url in the reply the buffer stays as it was.
    if (const std::u16string* text = results.FindResultString("url")) CopyBounded(*text, url, kUrlBufferSize);
    return CTRPC::GetLoaderResult(results);
  });
}

int32_t LoaderRpcClientOperations::GetSubscriptionInfo(bool* subscribed, char16_t* email) {
  if (!subscribed || !email) return kNullArgument;
  *subscribed = false;
  // Both outputs are cleared before the request, so after any failure the host reads false and an
  // empty address.
  email[0] = u'\0';
  return Safely([&] {
    RpcPacket results;
    const int32_t failed = Exchange(u"get_subscription", RpcPacket(), &results);
    if (failed != 0) return failed;
    int32_t flag = 0;
    std::u16string text;
    // The two values count only together: a flag of 1 without an email leaves the cleared outputs.
    // The host's buffer must hold kEmailBufferSize characters.
    if (results.GetResultInt("subscribed", &flag) && results.GetResultString("email", &text)) {
      *subscribed = flag == 1;
      CopyBounded(text, email, kEmailBufferSize);
    }
    return CTRPC::GetLoaderResult(results);
  });
}

int32_t LoaderRpcClientOperations::SetSubscriptionInfo(bool subscribed, const char16_t* email, bool delay,
                                                       bool update) {
  // An address is required even to unsubscribe, though it may be an empty string.
  if (!email) return kNullArgument;
  return Safely([&] {
    RpcPacket params;
    params.SetParamInt("subscribed", subscribed ? 1 : 0);
    params.SetParamInt("delay", delay ? 1 : 0);
    params.SetParamInt("update", update ? 1 : 0);
    params.SetParamString("email", email);
    return Request(u"set_subscription", params);
  });
}

int32_t LoaderRpcClientOperations::GetBundleSummary(LoaderRpcBundleSummary** summary) {
  if (!summary) return kNullArgument;
  *summary = nullptr;
  return Safely([&] {
    RpcPacket results;
    const int32_t failed = Exchange(u"get_bundle_summary", RpcPacket(), &results);
    if (failed != 0) return failed;
    return TakeRecord<CTRPC::LoaderRpcBundleSummaryImpl>(results, summary);
  });
}

int32_t LoaderRpcClientOperations::SetPreferredBundle(const char16_t* bundleVersion) {
  if (!bundleVersion) return kNullArgument;
  return Safely([&] {
    RpcPacket params;
    params.SetParamString("bundle_version", bundleVersion);
    return Request(u"set_preferred_bundle", params);
  });
}

bool LoaderRpcClientOperations::HandleCallback(const std::u16string& method, const CTRPC::RpcParams& params,
                                               CTRPC::RpcResults& results) {
  // Passes this object as the client that the sinks receive. Either sink pointer may be null, and
  // exceptions from the host's sinks are caught inside the call.
  return HandleLoaderRpcCallback(this, sink_, host_, method, params, results);
}
