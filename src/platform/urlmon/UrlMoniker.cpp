/*
 * Runs a blocking libcurl GET and reports it through the bind-status callback. Both entry points
 * fill a Download on their stack and pass it to Run, which repeats the transfer with new
 * credentials after a 401 or 407. While curl works, Receive has Answer settle the status and then
 * has Deliver put the chunk into the file or the stream and notify the callback. Once
 * OnStartBinding has succeeded, Run leaves through its finish step, which closes the file and
 * calls OnStopBinding.
 */
#include "platform/urlmon/UrlMoniker.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/com/TaskMemory.h"
#include "platform/filesystem/PathMapping.h"
#include "platform/http/CredentialPrompter.h"
#include "platform/http/Internet.h"

namespace {

// Overwrites the characters in place; the length stays, so a wiped string does not become empty.
void Wipe(std::string& text) { std::fill(text.begin(), text.end(), '\0'); }

// The received bytes the callback has not read yet.
class ReceivedStream final : public IStream {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return win::E_POINTER;
    if (iid == win::IID_IUnknown || iid == win::IID_ISequentialStream || iid == win::IID_IStream) {
      *out = this;
      AddRef();
      return win::S_OK;
    }
    *out = nullptr;
    return win::E_NOINTERFACE;
  }
  // Lives on the download's stack; the count is kept for symmetry only.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return refs_ ? --refs_ : 0; }
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    // Hands out no more than is unread: with 10 bytes waiting and a size of 4, it copies 4 and
    // moves offset_ on by 4.
    size_t count = std::min<size_t>(size, data_.size() - offset_);
    if (count && !buffer) return win::E_POINTER;
    if (count) std::memcpy(buffer, data_.data() + offset_, count);
    offset_ += count;
    // Once everything is read the buffer starts over, so a reader that keeps up does not make it
    // grow.
    if (offset_ == data_.size()) {
      data_.clear();
      offset_ = 0;
    }
    if (read) *read = static_cast<ULONG>(count);
    // S_FALSE means that bytes were wanted and none were there; a partial read is still S_OK.
    return count == 0 && size != 0 ? win::S_FALSE : win::S_OK;
  }
  HRESULT Write(const void*, ULONG, ULONG*) override { return win::E_NOTIMPL; }

  bool Append(const char* bytes, size_t count) {
    // The limit counts unread bytes only; those already read, in front of offset_, are subtracted.
    if (data_.size() - offset_ + count > platform::kMaxReplyBytes) return false;
    data_.append(bytes, count);
    return true;
  }

 private:
  std::string data_;
  size_t offset_ = 0;
  ULONG refs_ = 0;
};

// Given to the callback in OnStartBinding so that it can cancel. It is a member of Download and
// never deletes itself, whatever its count, so the pointer is good only until the download call
// returns.
class Binding final : public IBinding {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return win::E_POINTER;
    if (iid == win::IID_IUnknown || iid == win::IID_IBinding) {
      *out = this;
      AddRef();
      return win::S_OK;
    }
    *out = nullptr;
    return win::E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return refs_ ? --refs_ : 0; }
  HRESULT Abort() override {
    // Only sets a flag; Deliver looks at it before handling the next chunk, and the download then
    // ends with E_ABORT.
    aborted = true;
    return win::S_OK;
  }
  bool aborted = false;

 private:
  ULONG refs_ = 0;
};

// The state of one download across all its attempts. Run resets answered and status before each
// transfer, while started, delivered and failure carry over.
struct Download {
  IBindStatusCallback* callback = nullptr;
  IHttpNegotiate* negotiate = nullptr;
  Binding binding;
  ReceivedStream stream;
  bool toStream = false;  // URLOpenStreamW: OnDataAvailable
  std::string fileName;   // URLDownloadToFileA
  int fd = -1;
  bool createdFile = false;

  long status = 0;
  bool answered = false;  // the final answer's status is known
  bool started = false;   // data notifications have begun
  DWORD delivered = 0;
  // Stays -1 when the reply does not state its length.
  curl_off_t expected = -1;
  HRESULT failure = win::S_OK;

  ~Download() {
    if (negotiate) negotiate->Release();
    // Covers a descriptor still open at destruction; finish sets fd to -1 after closing it, so it
    // is not closed twice.
    if (fd >= 0) close(fd);
  }

  bool OpenFile() {
    if (fileName.empty() || fd >= 0) return true;
    // Removing the old file first makes open create a new one with mode 0600; truncating the old
    // one would keep its permissions. It also replaces a symbolic link instead of failing on it.
    unlink(fileName.c_str());
    fd = open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Lets finish delete only a file that this download created.
    createdFile = fd >= 0;
    return fd >= 0;
  }

  // The final status is known: tell the callback once; false ends the
  // transfer without delivering a byte.
  bool Answer(CURL* curl) {
    // Runs again for later chunks and then just repeats the verdict, without a second OnResponse.
    if (answered) return status < 400;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    answered = true;
    if (negotiate) negotiate->OnResponse(static_cast<DWORD>(status), nullptr, nullptr, nullptr);
    if (status >= 400) return false;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    return true;
  }

  // Without a known length the running total doubles as the maximum: after 250 bytes the callback
  // sees 250 of 1000 when 1000 is expected, otherwise 250 of 250.
  ULONG Maximum() const { return expected > 0 ? static_cast<ULONG>(expected) : delivered; }

  // Passes one chunk on. Run ends a successful transfer with an empty chunk flagged as last, so an
  // empty body gets one notification that is both first and last. Each false return sets failure
  // first, which Run reports as the result.
  bool Deliver(const char* data, size_t count, DWORD flags) {
    if (binding.aborted) {
      failure = win::E_ABORT;
      return false;
    }
    if (!started) {
      started = true;
      if (callback) callback->OnProgress(0, Maximum(), win::BINDSTATUS_BEGINDOWNLOADDATA, nullptr);
      flags |= win::BSCF_FIRSTDATANOTIFICATION;
    } else if (!(flags & win::BSCF_LASTDATANOTIFICATION)) {
      flags |= win::BSCF_INTERMEDIATEDATANOTIFICATION;
    }
    if (!fileName.empty()) {
      // The file is opened at the first delivery, after the status was accepted, so a refused
      // reply leaves an existing file alone. An empty body still creates an empty file.
      if (!OpenFile()) {
        failure = win::E_ACCESSDENIED;
        return false;
      }
      // write may take only part of the chunk, so the loop goes on from where it stopped.
      for (size_t done = 0; done < count;) {
        ssize_t n = write(fd, data + done, count - done);
        if (n <= 0) {
          failure = win::E_FAIL;
          return false;
        }
        done += static_cast<size_t>(n);
      }
    } else if (!stream.Append(data, count)) {
      failure = win::E_OUTOFMEMORY;
      return false;
    }
    delivered += static_cast<DWORD>(count);
    if (!callback) return true;
    if (flags & win::BSCF_LASTDATANOTIFICATION)
      callback->OnProgress(delivered, delivered, win::BINDSTATUS_ENDDOWNLOADDATA, nullptr);
    else
      callback->OnProgress(delivered, Maximum(), win::BINDSTATUS_DOWNLOADINGDATA, nullptr);
    if (!toStream) return true;
    FORMATETC format{0, nullptr, 1, -1, win::TYMED_ISTREAM};
    STGMEDIUM medium{win::TYMED_ISTREAM, &stream, nullptr};
    // Passes the running total, not the size of this chunk; the callback reads the new bytes from
    // the stream.
    HRESULT hr = callback->OnDataAvailable(flags, delivered, &format, &medium);
    if (win::FAILED(hr)) {
      failure = hr;
      return false;
    }
    return true;
  }
};

// curl's write callback. Returning fewer bytes than were offered makes curl stop with a write
// error, which is how a refused status or a failed delivery ends the transfer.
size_t Receive(char* data, size_t size, size_t count, void* context) {
  auto* call = static_cast<std::pair<Download*, CURL*>*>(context);
  Download& download = *call->first;
  if (!download.Answer(call->second)) return 0;
  size_t bytes = size * count;
  return download.Deliver(data, bytes, 0) ? bytes : 0;
}

// Used only when the download recorded no failure of its own; codes not listed count as a failed
// connection.
HRESULT ResultOfCurl(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return win::INET_E_RESOURCE_NOT_FOUND;
    case CURLE_OPERATION_TIMEDOUT:
      return win::INET_E_CONNECTION_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return win::INET_E_SECURITY_PROBLEM;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return win::INET_E_INVALID_URL;
    default:
      return win::INET_E_CANNOT_CONNECT;
  }
}

std::string Narrow(const WCHAR* text) {
  std::string out;
  if (text) platform::WidePathToNarrow(text, out);
  return out;
}

// Credentials for a 401 or 407: the caller's IAuthenticate, then the
// prompter over the window it names. False when nobody answered.
bool AskCredentials(IBindStatusCallback* callback, platform::CredentialKind kind, const std::string& host,
                    std::string& user, std::string& password) {
  if (!callback) return false;
  IAuthenticate* authenticate = nullptr;
  if (win::FAILED(callback->QueryInterface(win::IID_IAuthenticate, reinterpret_cast<void**>(&authenticate))) ||
      !authenticate)
    return false;
  HWND window = nullptr;
  WCHAR* givenUser = nullptr;
  WCHAR* givenPassword = nullptr;
  HRESULT hr = authenticate->Authenticate(&window, &givenUser, &givenPassword);
  authenticate->Release();
  user = Narrow(givenUser);
  password = Narrow(givenPassword);
  // The wide password is zeroed before its memory is freed, after the narrow copy was taken.
  if (givenPassword) {
    for (WCHAR* p = givenPassword; *p; ++p) *p = 0;
  }
  win::CoTaskMemFree(givenUser);
  win::CoTaskMemFree(givenPassword);
  if (win::FAILED(hr)) return false;
  // Success without a user name means that the caller left the question to the prompter, shown
  // over the window it returned.
  if (!user.empty()) return true;
  platform::CredentialPrompt prompt;
  prompt.kind = kind;
  prompt.host = host;
  prompt.ownerWindow = window;
  return platform::PromptForCredentials(prompt, user, password) == platform::PromptAnswer::Credentials;
}

HRESULT Run(const std::string& url, Download& download) {
  IBindStatusCallback* callback = download.callback;
  if (callback) {
    // A failure here returns before finish exists, so OnStopBinding is not called.
    HRESULT hr = callback->OnStartBinding(0, &download.binding);
    if (win::FAILED(hr)) return hr;
    BINDINFO info{};
    info.cbSize = sizeof info;
    DWORD flags = 0;
    callback->GetBindInfo(&flags, &info);
    // Judged by the pointer rather than the result: later uses test negotiate for null.
    callback->QueryInterface(win::IID_IHttpNegotiate, reinterpret_cast<void**>(&download.negotiate));
  }
  // Closes the file before deleting it or telling the callback, so OnStopBinding finds either a
  // finished, closed file or, after a failure, none left by this download.
  auto finish = [&](HRESULT hr) {
    if (download.fd >= 0) {
      close(download.fd);
      download.fd = -1;
    }
    if (win::FAILED(hr) && download.createdFile) unlink(download.fileName.c_str());
    if (callback) callback->OnStopBinding(hr, nullptr);
    return hr;
  };

  platform::UrlParts parts;
  if (!platform::CrackUrl(url.c_str(), parts) || (parts.scheme != "http" && parts.scheme != "https"))
    return finish(win::INET_E_INVALID_URL);

  std::string extraHeaders;
  if (download.negotiate) {
    WCHAR* added = nullptr;
    std::u16string wideUrl = platform::NarrowPathToWide(url);
    if (win::SUCCEEDED(download.negotiate->BeginningTransaction(wideUrl.c_str(), nullptr, 0, &added)))
      extraHeaders = Narrow(added);
    win::CoTaskMemFree(added);
  }

  std::string serverUser, serverPassword, proxyUser, proxyPassword;
  platform::FindHostCredentials(parts.host, serverUser, serverPassword);
  CURL* curl = curl_easy_init();
  if (!curl) return finish(win::E_OUTOFMEMORY);
  HRESULT result = win::S_OK;
  // Each turn is a whole transfer. Credentials are asked for while prompts is 0, 1 or 2, so there
  // are at most four transfers.
  for (int prompts = 0;; ++prompts) {
    // Reset clears the options but keeps live connections, so everything must be set again on each
    // turn.
    curl_easy_reset(curl);
    platform::ApplyTransferLimits(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, parts.scheme == "https" ? "https" : "http,https");
    // curl stores only the address, so the pair must outlive curl_easy_perform.
    std::pair<Download*, CURL*> context{&download, curl};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    size_t start = 0;
    // Splits the caller's headers at CRLF and skips empty pieces: "A: 1\r\nB: 2\r\n" adds "A: 1"
    // and "B: 2". A last line without CRLF is taken up to the end.
    while (start < extraHeaders.size()) {
      size_t end = extraHeaders.find("\r\n", start);
      if (end == std::string::npos) end = extraHeaders.size();
      if (end > start) headers = curl_slist_append(headers, extraHeaders.substr(start, end - start).c_str());
      start = end + 2;
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!serverUser.empty()) {
      curl_easy_setopt(curl, CURLOPT_USERNAME, serverUser.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, serverPassword.c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
      // Credentials go to the host they were given for only.
      curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
    }
    if (!proxyUser.empty()) {
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    }
    // Cleared so that the reply to this attempt is reported anew instead of reusing the last
    // status.
    download.answered = false;
    download.status = 0;
    CURLcode rc = curl_easy_perform(curl);
    long proxyStatus = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
    // curl does not copy the list, so it is detached before being freed.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);

    // For https a proxy can refuse the CONNECT itself. The transfer then fails before Receive
    // runs, so the 407 is taken from the CONNECT code and reported here.
    if (rc != CURLE_OK && proxyStatus == 407 && !download.answered) {
      download.answered = true;
      download.status = 407;
      if (download.negotiate) download.negotiate->OnResponse(407, nullptr, nullptr, nullptr);
    }
    if (rc == CURLE_OK && !download.answered) {
      // No body: the status decides alone.
      if (download.Answer(curl) && !download.Deliver("", 0, win::BSCF_LASTDATANOTIFICATION)) {
        result = download.failure;
        break;
      }
    } else if (rc == CURLE_OK) {
      // The body has already been delivered; this empty chunk only carries the last-data flag.
      if (!download.Deliver("", 0, win::BSCF_LASTDATANOTIFICATION)) {
        result = download.failure;
        break;
      }
    }
    // The status is checked before rc, because refusing the body of a 401 makes curl report a
    // write error, which would hide the real reason.
    if (download.answered && (download.status == 401 || download.status == 407)) {
      auto kind = download.status == 401 ? platform::CredentialKind::Server : platform::CredentialKind::Proxy;
      std::string& user = kind == platform::CredentialKind::Server ? serverUser : proxyUser;
      std::string& password = kind == platform::CredentialKind::Server ? serverPassword : proxyPassword;
      // The refused password is cleared before a new one is asked for.
      Wipe(password);
      if (prompts < 3 && AskCredentials(callback, kind, parts.host, user, password)) continue;
      result = win::E_ACCESSDENIED;
      break;
    }
    if (download.answered && download.status >= 400) {
      result = download.status == 404 || download.status == 410 ? win::INET_E_RESOURCE_NOT_FOUND
                                                                 : win::INET_E_DOWNLOAD_FAILURE;
      break;
    }
    if (rc != CURLE_OK) {
      // A recorded failure is more exact than curl's write error: an Abort yields E_ABORT, not
      // INET_E_CANNOT_CONNECT.
      result = win::FAILED(download.failure) ? download.failure : ResultOfCurl(rc);
      break;
    }
    result = win::S_OK;
    break;
  }
  curl_easy_cleanup(curl);
  Wipe(serverPassword);
  Wipe(proxyPassword);
  return finish(result);
}

}  // namespace

namespace win {

HRESULT URLOpenStreamW(IUnknown*, const WCHAR* url, DWORD, IBindStatusCallback* callback) {
  if (!url || !callback) return E_INVALIDARG;
  std::string narrow;
  if (!platform::WidePathToNarrow(url, narrow)) return INET_E_INVALID_URL;
  // The binding and stream handed to the callback live inside this object, so they end when the
  // function returns.
  Download download;
  download.callback = callback;
  download.toStream = true;
  return Run(narrow, download);
}

HRESULT URLDownloadToFileA(IUnknown*, const char* url, const char* fileName, DWORD,
                           IBindStatusCallback* callback) {
  // A null callback is accepted here. A 401 then ends in E_ACCESSDENIED, since there is nobody to
  // ask for credentials.
  if (!url || !fileName || !*fileName) return E_INVALIDARG;
  Download download;
  download.callback = callback;
  download.fileName = platform::ResolvePath(fileName);
  return Run(url, download);
}

}  // namespace win
