/*
 * Turns the notifications of one URL binding into stored bytes. OnStartBinding prepares the sink
 * or opens the target file, OnDataAvailable copies each new stretch of the stream there, and
 * OnStopBinding closes the file. A storage error reaches the binding as the failed HRESULT of a
 * notification. The authentication and negotiation helpers forward reference counting and
 * interface queries to the callback, so the three act as one COM object. An object serves one
 * binding, since the delivered count is not reset.
 */
#include "packages/web/ProgressStatusCallback.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "platform/filesystem/PathMapping.h"
#include "platform/http/Internet.h"

bool GrowableBuffer::Append(const void* data, size_t length) {
  // Compared by subtraction because the sum of both lengths could wrap around. The difference
  // cannot, as no append lets the buffer grow past the limit. With 10 bytes of room left, a block
  // of 11 is refused whole and the earlier bytes stay.
  if (length > platform::kMaxReplyBytes - bytes_.size()) return false;
  bytes_.append(static_cast<const char*>(data), length);
  return true;
}

CProgressStatusCallback::CProgressStatusCallback(HWND* ownerWindow, const std::u16string& targetPath,
                                                 ProgressFunction progress)
    : progress_(progress), ownerWindow_(ownerWindow), targetPath_(targetPath) {}

// Keeps sink and window only as pointers, so both must outlive the binding.
CProgressStatusCallback::CProgressStatusCallback(HWND* ownerWindow, DownloadSink* sink, ProgressFunction progress)
    : progress_(progress), ownerWindow_(ownerWindow), sink_(sink) {}

CProgressStatusCallback::~CProgressStatusCallback() {
  if (dataStream_) dataStream_->Release();
  // A binding that never stopped must not leave the file open.
  if (outputFile_) std::fclose(outputFile_);
}

HRESULT CProgressStatusCallback::QueryInterface(REFIID iid, void** out) {
  if (!out) return win::E_POINTER;
  if (iid == win::IID_IUnknown || iid == win::IID_IBindStatusCallback) {
    *out = static_cast<IBindStatusCallback*>(this);
  } else if (iid == win::IID_IAuthenticate) {
    *out = static_cast<IAuthenticate*>(&authentication_);
  } else if (iid == win::IID_IHttpNegotiate) {
    *out = static_cast<IHttpNegotiate*>(&negotiation_);
  } else {
    *out = nullptr;
    return win::E_NOINTERFACE;
  }
  AddRef();
  return win::S_OK;
}

ULONG CProgressStatusCallback::AddRef() { return static_cast<ULONG>(++references_); }

ULONG CProgressStatusCallback::Release() { return static_cast<ULONG>(--references_); }

// A sink takes precedence over a path. With neither, the binding still starts, but the first bytes
// that arrive fail it in OnDataAvailable.
HRESULT CProgressStatusCallback::OnStartBinding(DWORD, IBinding*) {
  if (sink_) return sink_->Begin() ? win::S_OK : win::E_FAIL;
  if (targetPath_.empty()) return win::S_OK;
  std::string path;
  if (!platform::WidePathToNarrow(targetPath_.c_str(), path)) return win::E_FAIL;
  path = platform::ResolvePath(path);
  // An existing file is emptied, and a symbolic link as the last path component makes the open
  // fail. The mode counts only when the file is created here.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return win::E_FAIL;
  outputFile_ = fdopen(fd, "wb");
  if (!outputFile_) {
    // A failed fdopen does not close the descriptor.
    close(fd);
    return win::E_FAIL;
  }
  return win::S_OK;
}

HRESULT CProgressStatusCallback::GetPriority(LONG*) { return win::E_NOTIMPL; }

HRESULT CProgressStatusCallback::OnLowResource(DWORD) { return win::E_NOTIMPL; }

HRESULT CProgressStatusCallback::OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode, const WCHAR*) {
  if (progress_ && statusCode >= win::BINDSTATUS_BEGINDOWNLOADDATA && statusCode <= win::BINDSTATUS_ENDDOWNLOADDATA)
    progress_(progress, progressMax);
  return win::S_OK;
}

HRESULT CProgressStatusCallback::OnStopBinding(HRESULT, const WCHAR*) {
  if (outputFile_) {
    std::fclose(outputFile_);
    // Cleared so that the destructor does not close it a second time.
    outputFile_ = nullptr;
  }
  return win::S_OK;
}

HRESULT CProgressStatusCallback::GetBindInfo(DWORD* bindFlags, BINDINFO*) {
  if (bindFlags)
    *bindFlags = win::BINDF_GETNEWESTVERSION | win::BINDF_NOWRITECACHE | win::BINDF_PRAGMA_NO_CACHE;
  return win::S_OK;
}

// The size is the total received so far, not the length of the new part. Totals of 1000 and then
// 2500 lead to reads of 1000 and 1500 bytes; if the first read gives only 900, the second asks for
// 1600.
HRESULT CProgressStatusCallback::OnDataAvailable(DWORD flags, DWORD size, FORMATETC*, STGMEDIUM* medium) {
  if ((flags & win::BSCF_FIRSTDATANOTIFICATION) && !dataStream_ && medium && medium->tymed == win::TYMED_ISTREAM &&
      medium->pstm) {
    dataStream_ = medium->pstm;
    dataStream_->AddRef();
  }
  HRESULT result = win::S_OK;
  if (dataStream_ && size > bytesDelivered_) {
    DWORD count = size - bytesDelivered_;
    if (count > readBufferSize_) {
      readBuffer_.reset(new (std::nothrow) char[count]);
      readBufferSize_ = readBuffer_ ? count : 0;
      if (!readBuffer_) return win::E_OUTOFMEMORY;
    }
    char* buffer = readBuffer_.get();
    ULONG read = 0;
    result = dataStream_->Read(buffer, count, &read);
    if (win::SUCCEEDED(result) && read > 0) {
      // Bytes that cannot be kept fail the download instead of leaving a
      // short file or reply behind as if complete.
      if (sink_) {
        if (!sink_->Append(buffer, read)) result = win::E_OUTOFMEMORY;
      } else if (!outputFile_ || std::fwrite(buffer, 1, read, outputFile_) != read) {
        result = win::E_FAIL;
      }
      // Counts what was taken from the stream, stored or not, because the next length is measured
      // from the stream's position.
      bytesDelivered_ += read;
    }
  }
  // Comes after the read, so the last bytes are fetched before the stream is let go.
  if ((flags & win::BSCF_LASTDATANOTIFICATION) && dataStream_) {
    dataStream_->Release();
    dataStream_ = nullptr;
  }
  return result;
}

HRESULT CProgressStatusCallback::OnObjectAvailable(REFIID, IUnknown*) { return win::E_NOTIMPL; }

HRESULT CProgressStatusCallback::Authentication::Authenticate(HWND* window, WCHAR** user, WCHAR** password) {
  if (window) *window = owner_.ownerWindow_ ? *owner_.ownerWindow_ : nullptr;
  if (user) *user = nullptr;
  if (password) *password = nullptr;
  return win::S_OK;
}

HRESULT CProgressStatusCallback::Negotiation::BeginningTransaction(const WCHAR*, const WCHAR*, DWORD,
                                                                   WCHAR** additionalHeaders) {
  if (additionalHeaders) *additionalHeaders = nullptr;
  return win::S_OK;
}

HRESULT CProgressStatusCallback::Negotiation::OnResponse(DWORD responseCode, const WCHAR*, const WCHAR*,
                                                         WCHAR** additionalRequestHeaders) {
  owner_.httpStatus_ = responseCode;
  if (additionalRequestHeaders) *additionalRequestHeaders = nullptr;
  return win::S_OK;
}
