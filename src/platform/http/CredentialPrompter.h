#pragma once
// The one prompter for credentials that a proxy (407) or a server (401)
// asks for. The front end installs it; without one every prompt ends as
// cancelled. Credentials live in memory only: on the request that asked,
// and server credentials also per host until the session that asked is
// closed, so a later download from that host sends them.

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

enum class CredentialKind { Proxy, Server };

struct CredentialPrompt {
  CredentialKind kind = CredentialKind::Server;
  // The server's host name, or the proxy as configured.
  std::string host;
  void* ownerWindow = nullptr;
};

enum class PromptAnswer {
  Credentials,  // user and password were filled in
  Cancel,       // the user declined
  NoPrompt,     // the prompter will not ask (nobody to ask)
};

using CredentialPrompter =
    std::function<PromptAnswer(const CredentialPrompt& prompt, std::string& user, std::string& password)>;

void SetCredentialPrompter(CredentialPrompter prompter);
// Cancel when none is installed.
PromptAnswer PromptForCredentials(const CredentialPrompt& prompt, std::string& user, std::string& password);

// The earlier form: a callback for the proxy's (or server's) host that
// answers credentials (true) or cancel (false).
using ProxyCredentialCallback =
    std::function<bool(const std::string& proxy, std::string& user, std::string& password)>;
void SetProxyCredentialCallback(ProxyCredentialCallback callback);

// The window that owns prompts, as the front end registers it; null when it
// has none, which turns prompting off where a caller asks for the
// foreground window.
void SetPromptOwnerWindow(void* window);
void* PromptOwnerWindow();

// Server credentials kept for `host` (without regard to case) on behalf of
// the session `owner`; the newest answer for a host wins.
void KeepHostCredentials(const std::string& host, const std::string& user, const std::string& password,
                         uint64_t owner);
bool FindHostCredentials(const std::string& host, std::string& user, std::string& password);
// Wipes and forgets every entry kept for `owner`.
void ForgetHostCredentials(uint64_t owner);

}  // namespace platform
