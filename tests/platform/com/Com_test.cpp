/*
 * Tests COM initialisation, class registration and creation, BSTR allocation, variants and the
 * exception that carries an HRESULT. Counted reports its destruction through an int outside the
 * object, so a test can see when the last reference goes. The apartment tests work in new threads
 * because initialisation is counted per thread and each needs a clean start. Class registration
 * and planned allocation failures outlive the call that sets them, so the tests undo or use them
 * up before they end.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/com/Apartment.h"
#include "platform/com/AtlException.h"
#include "platform/com/Bstr.h"
#include "platform/com/Variant.h"

namespace {

constexpr CLSID kTestClass = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

// The int must outlive the object, because the destructor writes through the pointer. Only
// IUnknown is answered, so a request for IDispatch gives the creation test its failure after
// construction.
class Counted : public win::ComObject<IUnknown> {
 public:
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { ++*destroyed_; }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid != win::IID_IUnknown) return win::E_NOINTERFACE;
    AddRef();
    *out = this;
    return win::S_OK;
  }

 private:
  int* destroyed_;
};

TEST(Apartment, InitialisationCountsAndRefusesTheOtherMode) {
  std::thread([] {
    EXPECT_FALSE(platform::IsComInitialized());
    EXPECT_EQ(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED), win::S_OK);
    // S_FALSE still counts as an initialisation, so this thread needs two CoUninitialize calls.
    // The refused call after it does not count.
    EXPECT_EQ(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED), win::S_FALSE);
    EXPECT_EQ(win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED), win::RPC_E_CHANGED_MODE);
    win::CoUninitialize();
    EXPECT_TRUE(platform::IsComInitialized());
    win::CoUninitialize();
    EXPECT_FALSE(platform::IsComInitialized());
    // Out of COM again, the other mode is accepted.
    EXPECT_EQ(win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED), win::S_OK);
    win::CoUninitialize();
  }).join();
}

TEST(Apartment, CreationNeedsCOMAndAKnownInProcessClass) {
  int destroyed = 0;
  platform::RegisterComClass(kTestClass, [&](REFIID iid, void** out) {
    // The object is born with one reference and QueryInterface adds another on success. The
    // Release below drops the first, leaving the caller with one, or destroying the object if the
    // interface was refused.
    auto* object = new Counted(&destroyed);
    HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
  });
  std::thread([&] {
    // Starts as a non-null value, so the null check below proves that a failed creation clears it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(win::CoCreateInstance(kTestClass, nullptr, win::CLSCTX_INPROC_SERVER, win::IID_IUnknown, &out),
              win::CO_E_NOTINITIALIZED);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED), win::S_OK);
    // The class is registered for in-process use, so asking for a local server alone finds
    // nothing.
    EXPECT_EQ(win::CoCreateInstance(kTestClass, nullptr, win::CLSCTX_LOCAL_SERVER, win::IID_IUnknown, &out),
              win::REGDB_E_CLASSNOTREG);
    EXPECT_EQ(win::CoCreateInstance(kTestClass, nullptr, win::CLSCTX_INPROC_SERVER, win::IID_IDispatch, &out),
              win::E_NOINTERFACE);
    // The refused interface must not leak the object that the factory had already made.
    EXPECT_EQ(destroyed, 1);
    ASSERT_EQ(win::CoCreateInstance(kTestClass, nullptr, win::CLSCTX_INPROC_SERVER, win::IID_IUnknown, &out),
              win::S_OK);
    auto* object = static_cast<IUnknown*>(out);
    // A result of 2 shows that creation handed over exactly one reference.
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(destroyed, 2);
    win::CoUninitialize();
  }).join();
  // An empty factory unregisters the class. This must happen before the test returns, because the
  // registered lambda refers to the local destroyed.
  platform::RegisterComClass(kTestClass, {});
  std::thread([] {
    win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    void* out = nullptr;
    EXPECT_EQ(win::CoCreateInstance(kTestClass, nullptr, win::CLSCTX_INPROC_SERVER, win::IID_IUnknown, &out),
              win::REGDB_E_CLASSNOTREG);
    win::CoUninitialize();
  }).join();
}

TEST(Bstr, KeepsLengthAndTellsNullFromEmpty) {
  BSTR empty = win::SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(win::SysStringLen(empty), 0u);
  // A null source gives a null string, unlike the empty source above, though both have length 0.
  EXPECT_EQ(win::SysAllocString(nullptr), nullptr);
  EXPECT_EQ(win::SysStringLen(nullptr), 0u);
  // The length is passed in, so the zero in the middle is kept as data. The terminator sits after
  // it at index 3 and is not counted.
  BSTR withZero = win::SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(win::SysStringLen(withZero), 3u);
  EXPECT_EQ(withZero[2], u'b');
  EXPECT_EQ(withZero[3], 0);
  win::SysFreeString(withZero);
  win::SysFreeString(empty);
  win::SysFreeString(nullptr);

  // Only the next allocation fails; the one after it must succeed again.
  platform::FailNextBstrAllocations(1);
  EXPECT_EQ(win::SysAllocString(u"x"), nullptr);
  BSTR after = win::SysAllocString(u"x");
  EXPECT_NE(after, nullptr);
  win::SysFreeString(after);
}

TEST(Bstr, LocalCopiesReadLikeAllocatedOnes) {
  using platform::LocalBstr;
  // The two lengths sit on either side of the limit: the first still fits inline, and one unit
  // more needs an allocation.
  const std::u16string shortest(LocalBstr::kInlineUnits, u'a');
  const std::u16string longer(LocalBstr::kInlineUnits + 1, u'b');
  for (const std::u16string& text : {std::u16string(), std::u16string(u"id"), shortest, longer}) {
    LocalBstr local(text.c_str());
    ASSERT_NE(local.get(), nullptr);
    EXPECT_FALSE(local.failed());
    EXPECT_EQ(win::SysStringLen(local.get()), text.size());
    EXPECT_EQ(std::u16string(local.get()), text);
    EXPECT_EQ(local.get()[text.size()], 0);
  }
  EXPECT_EQ(LocalBstr(nullptr).get(), nullptr);
  // A null source is not a failure, so failed() tells a missing string from an allocation that did
  // not succeed.
  EXPECT_FALSE(LocalBstr(nullptr).failed());

  // A short copy allocates nothing, so it leaves a planned failure to the
  // next allocation; a long one takes it.
  platform::FailNextBstrAllocations(1);
  EXPECT_FALSE(LocalBstr(u"name").failed());
  LocalBstr failed(longer.c_str());
  EXPECT_TRUE(failed.failed());
  EXPECT_EQ(failed.get(), nullptr);
  // The planned failure was used up by the copy before, so the same text now succeeds.
  LocalBstr after(longer.c_str());
  EXPECT_FALSE(after.failed());
}

TEST(Variant, ClearFreesStringsAndReleasesObjects) {
  int destroyed = 0;
  VARIANT v;
  win::VariantInit(&v);
  EXPECT_EQ(v.vt, win::VT_EMPTY);
  v.vt = win::VT_UNKNOWN;
  // The variant takes over the first reference of the new object, so there is no Release here.
  v.punkVal = new Counted(&destroyed);
  VARIANT copy;
  win::VariantInit(&copy);
  // Copying adds a reference to the same object. Clearing v leaves one, so destroyed stays 0 until
  // the copy is cleared too.
  ASSERT_EQ(win::VariantCopy(&copy, &v), win::S_OK);
  win::VariantClear(&v);
  EXPECT_EQ(destroyed, 0);
  win::VariantClear(&copy);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(copy.vt, win::VT_EMPTY);

  v.vt = win::VT_BSTR;
  v.bstrVal = win::SysAllocString(u"text");
  ASSERT_EQ(win::VariantCopy(&copy, &v), win::S_OK);
  // Strings are duplicated where objects are shared, so each variant frees its own.
  EXPECT_NE(copy.bstrVal, v.bstrVal);
  EXPECT_EQ(std::u16string(copy.bstrVal), u"text");
  win::VariantClear(&v);
  win::VariantClear(&copy);
}

TEST(AtlException, CarriesItsResult) {
  try {
    throw ATL::CAtlException(win::E_OUTOFMEMORY);
  } catch (const ATL::CAtlException& e) {
    // The exception converts to HRESULT, which gives a handler the code it was thrown with.
    EXPECT_EQ(static_cast<HRESULT>(e), win::E_OUTOFMEMORY);
  }
}

}  // namespace
