#pragma once
// The server's callbacks to the client, as both clients serve them: each
// name reads its parameters, calls the host's sink of the level it needs
// and writes the answer. A callback whose parameters are incomplete, whose
// level the host lacks, or whose sink throws is not handled (status 0) and
// the server applies its default.

#include <string>

#include "rpc/core/engine/RpcPacket.h"
#include "tarnwick/Tarnwick.h"

// The eleven callback names, in the order a client registers them.
inline constexpr const char16_t* kLoaderRpcCallbackNames[] = {
    u"get_password",          u"get_password_ex",       u"update_tasks",        u"update_progress",
    u"enable_cancel",         u"get_provision_options", u"set_provision_status", u"message_box",
    u"promote_pending_key",   u"prompt_overwrite_file", u"handle_loader_event"};

// The password buffer a sink writes into holds this many characters.
inline constexpr int kLoaderRpcPasswordBufferSize = 256;

// Serves one callback. `sink` is the host's level-0 sink (null: the host
// has none); `host` is asked for the higher levels at the moment they are
// needed (null: a level-0 host). True when handled.
bool HandleLoaderRpcCallback(LoaderRpcClientV2* client, LoaderRpcClientSink* sink, LoaderRpcClientSink2* host,
                             const std::u16string& method, const CTRPC::RpcParams& params,
                             CTRPC::RpcResults& results);

// The host's object of a level (1-4) through its QueryInterface, or null
// when it answers false, gives null, or throws.
void* QueryLoaderRpcSinkLevel(LoaderRpcClientV2* client, LoaderRpcClientSink2* host, const GUID& id);

