/*
 * Holds the process-wide prompter, the window that owns its prompts and the server credentials
 * kept per host, in one state object behind one mutex. A prompt copies the prompter under the
 * mutex and runs the copy unlocked. The older true/false callback is wrapped into a prompter, so
 * both forms replace each other in the same slot. Kept credentials are found by lower-cased host
 * name and removed by the owner number they were stored with.
 */
#include "platform/http/CredentialPrompter.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

namespace platform {
namespace {

struct KeptCredentials {
  std::string host;
  std::string user;
  std::string password;
  uint64_t owner = 0;
};

void Wipe(std::string& text) { std::fill(text.begin(), text.end(), '\0'); }

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct State {
  std::mutex lock;
  CredentialPrompter prompter;
  void* ownerWindow = nullptr;
  std::vector<KeptCredentials> kept;
};

State& Shared() {
  static State* state = new State;  // used from handles closed at exit
  return *state;
}

}  // namespace

void SetCredentialPrompter(CredentialPrompter prompter) {
  std::lock_guard<std::mutex> guard(Shared().lock);
  Shared().prompter = std::move(prompter);
}

PromptAnswer PromptForCredentials(const CredentialPrompt& prompt, std::string& user, std::string& password) {
  CredentialPrompter prompter;
  {
    // The copy lets the call below run without the mutex, which is not recursive: a prompter that
    // calls PromptOwnerWindow would otherwise lock it twice, and other threads would wait for the
    // user's answer.
    std::lock_guard<std::mutex> guard(Shared().lock);
    prompter = Shared().prompter;
  }
  if (!prompter) return PromptAnswer::Cancel;
  PromptAnswer answer = prompter(prompt, user, password);
  // An empty user name counts as declined, because HttpSendRequestA passes credentials on only
  // when the user name is not empty.
  if (answer == PromptAnswer::Credentials && user.empty()) answer = PromptAnswer::Cancel;
  if (answer != PromptAnswer::Credentials) {
    Wipe(user);
    Wipe(password);
    user.clear();
    password.clear();
  }
  return answer;
}

void SetProxyCredentialCallback(ProxyCredentialCallback callback) {
  if (!callback) {
    SetCredentialPrompter(nullptr);
    return;
  }
  SetCredentialPrompter([callback](const CredentialPrompt& prompt, std::string& user, std::string& password) {
    return callback(prompt.host, user, password) ? PromptAnswer::Credentials : PromptAnswer::Cancel;
  });
}

void SetPromptOwnerWindow(void* window) {
  std::lock_guard<std::mutex> guard(Shared().lock);
  Shared().ownerWindow = window;
}

void* PromptOwnerWindow() {
  std::lock_guard<std::mutex> guard(Shared().lock);
  return Shared().ownerWindow;
}

void KeepHostCredentials(const std::string& host, const std::string& user, const std::string& password,
                         uint64_t owner) {
  std::lock_guard<std::mutex> guard(Shared().lock);
  auto& kept = Shared().kept;
  std::string key = Lower(host);
  // Removing the old entry before the push keeps one entry per host. The entry may belong to
  // another session, which then no longer has one for this host.
  for (auto it = kept.begin(); it != kept.end();) {
    if (it->host == key) {
      Wipe(it->password);
      it = kept.erase(it);
    } else {
      ++it;
    }
  }
  kept.push_back({key, user, password, owner});
}

bool FindHostCredentials(const std::string& host, std::string& user, std::string& password) {
  std::lock_guard<std::mutex> guard(Shared().lock);
  std::string key = Lower(host);
  for (const auto& entry : Shared().kept) {
    if (entry.host == key) {
      user = entry.user;
      password = entry.password;
      return true;
    }
  }
  return false;
}

void ForgetHostCredentials(uint64_t owner) {
  std::lock_guard<std::mutex> guard(Shared().lock);
  auto& kept = Shared().kept;
  for (auto it = kept.begin(); it != kept.end();) {
    if (it->owner == owner) {
      Wipe(it->password);
      it = kept.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace platform
