#include "packages/web/ProgressStatusCallback.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/http/Internet.h"

namespace {

// A stream over fixed bytes that counts its references.
class BytesStream : public IStream {
 public:
  explicit BytesStream(std::string bytes) : bytes_(std::move(bytes)) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return win::E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    size_t count = std::min<size_t>(size, bytes_.size() - offset_);
    std::memcpy(buffer, bytes_.data() + offset_, count);
    offset_ += count;
    *read = static_cast<ULONG>(count);
    return win::S_OK;
  }
  HRESULT Write(const void*, ULONG, ULONG*) override { return win::E_NOTIMPL; }
  void Add(const std::string& more) { bytes_ += more; }
  int refs = 0;

 private:
  std::string bytes_;
  size_t offset_ = 0;
};

uint32_t g_progress = 0;
uint32_t g_maximum = 0;
void RecordProgress(uint32_t progress, uint32_t maximum) {
  g_progress = progress;
  g_maximum = maximum;
}

HRESULT Notify(CProgressStatusCallback& callback, BytesStream& stream, DWORD flags, DWORD total) {
  STGMEDIUM medium{win::TYMED_ISTREAM, &stream, nullptr};
  FORMATETC format{0, nullptr, 1, -1, win::TYMED_ISTREAM};
  return callback.OnDataAvailable(flags, total, &format, &medium);
}

TEST(ProgressStatusCallback, AnswersItsInterfacesAndIsNeverDestroyedByRelease) {
  HWND owner = reinterpret_cast<HWND>(0x1234);
  GrowableBuffer sink;
  CProgressStatusCallback callback(&owner, &sink, nullptr);
  void* out = nullptr;
  EXPECT_EQ(callback.QueryInterface(win::IID_IBindStatusCallback, &out), win::S_OK);
  EXPECT_EQ(out, static_cast<IBindStatusCallback*>(&callback));
  IAuthenticate* authenticate = nullptr;
  ASSERT_EQ(callback.QueryInterface(win::IID_IAuthenticate, reinterpret_cast<void**>(&authenticate)), win::S_OK);
  HWND window = nullptr;
  WCHAR* user = reinterpret_cast<WCHAR*>(1);
  WCHAR* password = reinterpret_cast<WCHAR*>(1);
  EXPECT_EQ(authenticate->Authenticate(&window, &user, &password), win::S_OK);
  EXPECT_EQ(window, owner);
  EXPECT_EQ(user, nullptr);
  EXPECT_EQ(password, nullptr);
  IHttpNegotiate* negotiate = nullptr;
  ASSERT_EQ(callback.QueryInterface(win::IID_IHttpNegotiate, reinterpret_cast<void**>(&negotiate)), win::S_OK);
  negotiate->OnResponse(503, nullptr, nullptr, nullptr);
  EXPECT_EQ(callback.HttpStatus(), 503u);
  out = &callback;
  EXPECT_EQ(callback.QueryInterface(win::IID_IStream, &out), win::E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // Three references taken; releasing them all (and one more) frees nothing.
  for (int i = 0; i < 2; ++i) callback.Release();
  EXPECT_EQ(authenticate->Release(), 0u);
  callback.Release();
  DWORD flags = 0;
  EXPECT_EQ(callback.GetBindInfo(&flags, nullptr), win::S_OK);
  EXPECT_EQ(flags, 0x2030u);
  EXPECT_EQ(callback.GetPriority(nullptr), win::E_NOTIMPL);
}

TEST(ProgressStatusCallback, DeliversOnlyTheNewBytesAndHoldsTheStreamBetweenFirstAndLast) {
  GrowableBuffer sink;
  CProgressStatusCallback callback(nullptr, &sink, &RecordProgress);
  BytesStream stream("abc");
  ASSERT_EQ(callback.OnStartBinding(0, nullptr), win::S_OK);
  EXPECT_EQ(Notify(callback, stream, win::BSCF_FIRSTDATANOTIFICATION, 3), win::S_OK);
  EXPECT_EQ(stream.refs, 1);
  stream.Add("defg");
  EXPECT_EQ(Notify(callback, stream, win::BSCF_INTERMEDIATEDATANOTIFICATION, 7), win::S_OK);
  EXPECT_EQ(Notify(callback, stream, win::BSCF_LASTDATANOTIFICATION, 7), win::S_OK);
  EXPECT_EQ(stream.refs, 0);
  EXPECT_EQ(sink.Bytes(), "abcdefg");
  EXPECT_EQ(callback.BytesDelivered(), 7u);
  callback.OnProgress(7, 9, win::BINDSTATUS_DOWNLOADINGDATA, nullptr);
  EXPECT_EQ(g_progress, 7u);
  callback.OnProgress(1, 1, 1, nullptr);
  EXPECT_EQ(g_maximum, 9u) << "other status codes are not progress";
}

TEST(ProgressStatusCallback, WritesAPrivateFileAndFailsWhatCannotBeKept) {
  std::string path = std::string(std::getenv("LOADER_HOME")) + "/module.cod";
  {
    CProgressStatusCallback callback(nullptr, std::u16string(path.begin(), path.end()), nullptr);
    ASSERT_EQ(callback.OnStartBinding(0, nullptr), win::S_OK);
    BytesStream stream("module");
    EXPECT_EQ(Notify(callback, stream, win::BSCF_FIRSTDATANOTIFICATION | win::BSCF_LASTDATANOTIFICATION, 6),
              win::S_OK);
    EXPECT_EQ(callback.OnStopBinding(win::S_OK, nullptr), win::S_OK);
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "module");
  struct stat info{};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  CProgressStatusCallback unwritable(nullptr, u"/no/such/folder/x.cod", nullptr);
  EXPECT_EQ(unwritable.OnStartBinding(0, nullptr), win::E_FAIL);

  GrowableBuffer full;
  EXPECT_TRUE(full.Append(std::string(platform::kMaxReplyBytes - 1, 'x').data(), platform::kMaxReplyBytes - 1));
  CProgressStatusCallback capped(nullptr, &full, nullptr);
  BytesStream stream("yz");
  EXPECT_EQ(Notify(capped, stream, win::BSCF_FIRSTDATANOTIFICATION | win::BSCF_LASTDATANOTIFICATION, 2),
            win::E_OUTOFMEMORY);
  EXPECT_EQ(full.Bytes().size(), platform::kMaxReplyBytes - 1);
}

}  // namespace
