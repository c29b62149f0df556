/*
 * Answers tool challenges through a COM class built around a replaceable authenticator. The
 * standard installer loads the key file, wraps it in an HMAC function and registers a factory that
 * gives its clients a copy of that function. Authenticate only starts a detached thread and
 * returns; the thread runs the authenticator and calls the sink.
 */
#include "platform/toolauth/ToolAuthClient.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <thread>

#include "platform/com/Apartment.h"
#include "platform/core/LoaderHome.h"

namespace {

class ToolAuthClient : public win::ComObject<IToolAuthClient> {
 public:
  explicit ToolAuthClient(platform::ToolAuthenticator authenticator) : authenticator_(std::move(authenticator)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return win::E_POINTER;
    *out = nullptr;
    if (iid != win::IID_IUnknown && iid != win::IID_IToolAuthClient) return win::E_NOINTERFACE;
    AddRef();
    *out = static_cast<IToolAuthClient*>(this);
    return win::S_OK;
  }
  HRESULT Authenticate(const BYTE* challenge, DWORD length, IToolAuthClientEvents* sink) override {
    if ((!challenge && length) || !sink) return win::E_POINTER;
    // The caller's buffer may be gone once this method returns, so the thread works on copies of
    // the bytes and of the authenticator and never touches the client.
    std::vector<uint8_t> bytes(challenge, challenge + length);
    auto authenticator = authenticator_;
    // The sink stays valid until it has been answered.
    std::thread([authenticator, bytes, sink] {
      std::optional<platform::ToolAuthAnswer> answer = authenticator(bytes);
      if (!answer) return;
      if (win::FAILED(answer->error))
        sink->OnError(answer->error);
      else
        sink->OnReply(answer->reply.data(), static_cast<DWORD>(answer->reply.size()));
    }).detach();
    return win::S_OK;
  }

 private:
  platform::ToolAuthenticator authenticator_;
};

bool ReadPrivateKey(std::vector<uint8_t>* key) {
  std::string path = platform::LoaderHomeFolder("toolauth") / "key";
  // O_NOFOLLOW refuses a symbolic link as the last path component. The checks below use the open
  // descriptor, so the file examined is the file read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The mask 077 covers the group and other bits: modes 0600 and 0400 pass, 0640 fails.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 && st.st_uid == ::getuid() &&
            st.st_size > 0 && st.st_size <= 4096;
  if (ok) {
    key->resize(static_cast<size_t>(st.st_size));
    // A short read counts as failure, so a truncated key is not used.
    ok = ::read(fd, key->data(), key->size()) == static_cast<ssize_t>(key->size());
  }
  ::close(fd);
  return ok;
}

}  // namespace

namespace platform {

void InstallToolAuthClient(ToolAuthenticator authenticator) {
  RegisterComClass(win::CLSID_ToolAuthClient, [authenticator](REFIID iid, void** out) -> HRESULT {
    auto* client = new (std::nothrow) ToolAuthClient(authenticator);
    if (!client) return win::E_OUTOFMEMORY;
    HRESULT hr = client->QueryInterface(iid, out);
    // Gives up the factory's own hold; after a successful QueryInterface the caller's reference
    // remains.
    client->Release();
    return hr;
  });
}

bool InstallStandardToolAuthClient() {
  std::vector<uint8_t> key;
  if (!ReadPrivateKey(&key)) {
    // An unusable key file also withdraws a client installed earlier, so the old key does not stay
    // in service.
    UninstallToolAuthClient();
    return false;
  }
  // Copies of the function share this one key buffer instead of duplicating it.
  auto shared = std::make_shared<std::vector<uint8_t>>(std::move(key));
  InstallToolAuthClient([shared](const std::vector<uint8_t>& challenge) -> std::optional<ToolAuthAnswer> {
    ToolAuthAnswer answer;
    answer.reply = ToolAuthDigest(*shared, challenge.data(), challenge.size());
    return answer;
  });
  return true;
}

void UninstallToolAuthClient() { RegisterComClass(win::CLSID_ToolAuthClient, nullptr); }

std::vector<uint8_t> ToolAuthDigest(const std::vector<uint8_t>& key, const uint8_t* challenge, size_t length) {
  std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), challenge, length, digest.data(), &size))
    return {};
  // The buffer starts at the largest digest size; SHA-256 leaves 32 bytes.
  digest.resize(size);
  return digest;
}

}  // namespace platform
