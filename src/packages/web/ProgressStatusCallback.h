#pragma once
// The callback object of a URL download: it writes the received bytes to a
// target file or to a memory sink, lets the download ask for credentials
// over the owner's window, asks for a fresh copy (no cache), and records
// the HTTP status and the bytes delivered. It lives in its owner's scope;
// Release never destroys it.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/com/BindStatusCallback.h"

// Receives downloaded bytes in place of a file.
class DownloadSink {
 public:
  virtual ~DownloadSink() = default;
  // Called when the binding starts, before anything is sent; false aborts
  // the download.
  virtual bool Begin() { return true; }
  // False when the bytes cannot be kept; the download then fails.
  virtual bool Append(const void* data, size_t length) = 0;
};

// A growable memory buffer, capped at the largest reply kept in memory.
class GrowableBuffer : public DownloadSink {
 public:
  explicit GrowableBuffer(size_t initialCapacity = 128) { bytes_.reserve(initialCapacity); }
  bool Append(const void* data, size_t length) override;
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

using ProgressFunction = void (*)(uint32_t progress, uint32_t maximum);

class CProgressStatusCallback : public IBindStatusCallback {
 public:
  // Writes into `targetPath` (created owner-only when the binding starts).
  CProgressStatusCallback(HWND* ownerWindow, const std::u16string& targetPath, ProgressFunction progress);
  // Hands the bytes to `sink`; no file is opened.
  CProgressStatusCallback(HWND* ownerWindow, DownloadSink* sink, ProgressFunction progress);
  ~CProgressStatusCallback();
  CProgressStatusCallback(const CProgressStatusCallback&) = delete;
  CProgressStatusCallback& operator=(const CProgressStatusCallback&) = delete;

  uint32_t HttpStatus() const { return httpStatus_; }
  uint32_t BytesDelivered() const { return bytesDelivered_; }

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT OnStartBinding(DWORD reserved, IBinding* binding) override;
  HRESULT GetPriority(LONG* priority) override;
  HRESULT OnLowResource(DWORD reserved) override;
  HRESULT OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode, const WCHAR* statusText) override;
  HRESULT OnStopBinding(HRESULT result, const WCHAR* error) override;
  HRESULT GetBindInfo(DWORD* bindFlags, BINDINFO* info) override;
  HRESULT OnDataAvailable(DWORD flags, DWORD size, FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT OnObjectAvailable(REFIID iid, IUnknown* object) override;

 private:
  class Authentication : public IAuthenticate {
   public:
    explicit Authentication(CProgressStatusCallback& owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return owner_.QueryInterface(iid, out); }
    ULONG AddRef() override { return owner_.AddRef(); }
    ULONG Release() override { return owner_.Release(); }
    HRESULT Authenticate(HWND* window, WCHAR** user, WCHAR** password) override;

   private:
    CProgressStatusCallback& owner_;
  };
  class Negotiation : public IHttpNegotiate {
   public:
    explicit Negotiation(CProgressStatusCallback& owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return owner_.QueryInterface(iid, out); }
    ULONG AddRef() override { return owner_.AddRef(); }
    ULONG Release() override { return owner_.Release(); }
    HRESULT BeginningTransaction(const WCHAR* url, const WCHAR* headers, DWORD reserved,
                                 WCHAR** additionalHeaders) override;
    HRESULT OnResponse(DWORD responseCode, const WCHAR* responseHeaders, const WCHAR* requestHeaders,
                       WCHAR** additionalRequestHeaders) override;

   private:
    CProgressStatusCallback& owner_;
  };

  int32_t references_ = 0;
  ProgressFunction progress_ = nullptr;
  HWND* ownerWindow_ = nullptr;
  FILE* outputFile_ = nullptr;
  std::u16string targetPath_;
  DownloadSink* sink_ = nullptr;
  uint32_t httpStatus_ = 0;
  IStream* dataStream_ = nullptr;
  std::unique_ptr<char[]> readBuffer_;  // reused for every notification
  size_t readBufferSize_ = 0;
  uint32_t bytesDelivered_ = 0;
  Authentication authentication_{*this};
  Negotiation negotiation_{*this};
};
