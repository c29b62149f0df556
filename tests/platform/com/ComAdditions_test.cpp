/*
 * Exercises the global interface table, the dispatch defaults, sink lists, byte array variants and
 * GUID text. Counted serves as the probe: its reference count shows after each step who still
 * holds the object. The last two tests hold a sink call open on one thread while another thread
 * removes the sink, with atomics to fix the order. They pin down that Remove waits for calls on
 * other threads, and for the references those calls took, but not for a call it is made from.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/Apartment.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Dispatch.h"
#include "platform/com/GlobalInterfaceTable.h"
#include "platform/com/GuidText.h"
#include "platform/com/SafeArray.h"

namespace {

// A new object starts with one reference, which the tests hand to ComPtr through Adopt. Interfaces
// other than IUnknown and IDispatch are refused with a null result, which the tests use to provoke
// failures.
class Counted : public win::ComObject<IDispatch> {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid != win::IID_IUnknown && iid != win::IID_IDispatch) return win::E_NOINTERFACE;
    AddRef();
    *out = static_cast<IDispatch*>(this);
    return win::S_OK;
  }
  // Release returns the references that remain, so raising and lowering the count reads it: 2 goes
  // to 3 and back to 2. The caller must hold a reference, or the Release here would be the last
  // one.
  ULONG Count() {
    AddRef();
    return Release();
  }
};

TEST(ComAdditions, GlobalInterfaceTableHandsOutReferencesOnAnyThread) {
  win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
  win::ComPtr<IGlobalInterfaceTable> table;
  ASSERT_EQ(win::CoCreateInstance(win::CLSID_StdGlobalInterfaceTable, nullptr, win::CLSCTX_INPROC_SERVER,
                                  win::IID_IGlobalInterfaceTable, reinterpret_cast<void**>(table.Receive())),
            win::S_OK);
  auto object = win::ComPtr<Counted>::Adopt(new Counted);
  DWORD cookie = 0;
  ASSERT_EQ(table->RegisterInterfaceInGlobal(object.get(), win::IID_IDispatch, &cookie), win::S_OK);
  // One reference belongs to the local pointer and one to the table.
  EXPECT_EQ(object->Count(), 2u);
  // The fetch gives the same pointer on another thread and adds a reference, which this thread
  // must release for the later count of 1 to hold.
  std::thread other([&] {
    IDispatch* fetched = nullptr;
    EXPECT_EQ(table->GetInterfaceFromGlobal(cookie, win::IID_IDispatch, reinterpret_cast<void**>(&fetched)), win::S_OK);
    EXPECT_EQ(fetched, object.get());
    fetched->Release();
  });
  other.join();
  void* none = nullptr;
  // The cookie is still valid here; it is the object that refuses the interface.
  EXPECT_EQ(table->GetInterfaceFromGlobal(cookie, win::IID_IConnectionPoint, &none), win::E_NOINTERFACE);
  // Revoking drops the table's reference and ends the cookie, so a second revoke and a further
  // fetch both report a bad argument.
  ASSERT_EQ(table->RevokeInterfaceFromGlobal(cookie), win::S_OK);
  EXPECT_EQ(object->Count(), 1u);
  EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), win::E_INVALIDARG);
  EXPECT_EQ(table->GetInterfaceFromGlobal(cookie, win::IID_IDispatch, &none), win::E_INVALIDARG);
  win::CoUninitialize();
}

TEST(ComAdditions, DispatchDefaultsAndSinkLists) {
  auto object = win::ComPtr<Counted>::Adopt(new Counted);
  DISPID id = 0;
  EXPECT_EQ(object->GetIDsOfNames(win::IID_NULL, nullptr, 0, 0, &id), win::E_NOTIMPL);
  EXPECT_EQ(object->Invoke(1, win::IID_NULL, 0, 0, nullptr, nullptr, nullptr, nullptr), win::E_NOTIMPL);
  platform::SinkList sinks;
  DWORD a = 0, b = 0;
  ASSERT_EQ(sinks.Add(object.get(), win::IID_IDispatch, &a), win::S_OK);
  // Adding the same object again makes a separate entry with its own cookie and reference.
  ASSERT_EQ(sinks.Add(object.get(), win::IID_IDispatch, &b), win::S_OK);
  EXPECT_NE(a, b);
  EXPECT_EQ(sinks.Add(object.get(), win::IID_IConnectionPoint, &b), win::CONNECT_E_CANNOTCONNECT);
  // The refused Add left no reference behind: one local and two from the list make 3.
  EXPECT_EQ(object->Count(), 3u);
  EXPECT_EQ(sinks.Snapshot().size(), 2u);
  EXPECT_EQ(sinks.Remove(a), win::S_OK);
  EXPECT_EQ(sinks.Remove(a), win::CONNECT_E_NOCONNECTION);
  EXPECT_EQ(object->Count(), 2u);
}

TEST(ComAdditions, ByteArrayVariantsCopyAndClear) {
  VARIANT v;
  win::VariantInit(&v);
  // Setting the type and the pointer by hand makes the variant the owner of the array, which
  // VariantClear later frees.
  v.vt = win::VT_ARRAY | win::VT_UI1;
  v.parray = win::SafeArrayCreateVector(win::VT_UI1, 0, 3);
  ASSERT_NE(v.parray, nullptr);
  BYTE* data = nullptr;
  ASSERT_EQ(win::SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&data)), win::S_OK);
  data[0] = 1, data[1] = 2, data[2] = 3;
  // The array cannot be destroyed while its data is being accessed, and it stays usable after the
  // refusal.
  EXPECT_EQ(win::SafeArrayDestroy(v.parray), win::DISP_E_ARRAYISLOCKED);
  win::SafeArrayUnaccessData(v.parray);
  LONG upper = 0;
  EXPECT_EQ(win::SafeArrayGetUBound(v.parray, 1, &upper), win::S_OK);
  // The bound is inclusive: three elements from 0 end at 2.
  EXPECT_EQ(upper, 2);
  VARIANT copy;
  win::VariantInit(&copy);
  ASSERT_EQ(win::VariantCopy(&copy, &v), win::S_OK);
  // The copy has an array of its own, so both variants can be cleared without freeing the same one
  // twice.
  ASSERT_NE(copy.parray, v.parray);
  EXPECT_EQ(static_cast<BYTE*>(copy.parray->data)[2], 3);
  win::VariantClear(&v);
  win::VariantClear(&copy);
  EXPECT_EQ(copy.vt, win::VT_EMPTY);
  EXPECT_EQ(win::SafeArrayCreateVector(win::VT_BSTR, 0, 1), nullptr);
}

TEST(ComAdditions, GuidTextRoundTripsAndRejectsOtherForms) {
  GUID g{};
  ASSERT_TRUE(platform::GuidFromText("{2a3b4c5d-0000-4000-8000-0000D0D0D0D0}", &g));
  EXPECT_EQ(g.Data1, 0x2A3B4C5Du);
  EXPECT_EQ(g.Data4[7], 0xD0);
  EXPECT_EQ(platform::GuidToText(g), "{2A3B4C5D-0000-4000-8000-0000D0D0D0D0}");
  // In order: empty, one digit short, no braces, a plus sign in place of a hyphen, and a letter
  // that is not a hex digit.
  for (const char* bad : {"", "{2A3B4C5D-0000-4000-8000-0000D0D0D0D}", "2A3B4C5D-0000-4000-8000-0000D0D0D0D0",
                          "{2A3B4C5D-0000-4000-8000+0000D0D0D0D0}", "{2A3B4C5D-0000-4000-8000-0000D0D0D0DG}"})
    EXPECT_FALSE(platform::GuidFromText(bad, &g)) << bad;
  EXPECT_EQ(win::OleRun(nullptr), win::E_INVALIDARG);
}

}  // namespace

#include <atomic>
#include <chrono>

namespace {

TEST(ComAdditions, RemoveWaitsForCallsUnderWayButNotForItsOwn) {
  auto object = win::ComPtr<Counted>::Adopt(new Counted);
  platform::SinkList sinks;
  DWORD cookie = 0;
  ASSERT_EQ(sinks.Add(object.get(), win::IID_IDispatch, &cookie), win::S_OK);
  std::atomic<bool> inside{false}, release{false}, removed{false};
  std::thread caller([&] {
    sinks.ForEach([&](IUnknown*) {
      inside = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread remover([&] {
    sinks.Remove(cookie);
    removed = true;
  });
  // Gives the remover time to reach Remove. The callback is still held, so removed must stay
  // false.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(removed);
  // Must come before the joins, since the caller loops until it is set and the remover waits for
  // the caller.
  release = true;
  caller.join();
  remover.join();
  EXPECT_TRUE(removed);
  // A sink that unadvises itself from inside its call goes on at once.
  ASSERT_EQ(sinks.Add(object.get(), win::IID_IDispatch, &cookie), win::S_OK);
  // Remove runs on the thread that is inside the call, so waiting for that call to end would never
  // finish.
  sinks.ForEach([&](IUnknown*) { EXPECT_EQ(sinks.Remove(cookie), win::S_OK); });
  EXPECT_EQ(sinks.Count(), 0u);
}

// A sink that does not keep itself alive (an object's embedded sink) may be
// freed as soon as Remove returns, so no call may reach it after that: not
// even the release of a reference taken for a call under way.
TEST(ComAdditions, RemoveReturnsOnlyAfterTheCallersReferencesAreGone) {
  // Delays Release on the calling thread, which widens the gap between the end of the callback and
  // the loss of its reference. A Remove that returned within that gap would find releasedOnCaller
  // still false.
  class SlowToRelease : public Counted {
   public:
    std::thread::id slowOn;
    std::atomic<bool> releasedOnCaller{false};
    ULONG Release() override {
      if (std::this_thread::get_id() == slowOn) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Set before the base Release, which may destroy the object.
        releasedOnCaller = true;
      }
      return Counted::Release();
    }
  };
  auto object = win::ComPtr<SlowToRelease>::Adopt(new SlowToRelease);
  platform::SinkList sinks;
  DWORD cookie = 0;
  ASSERT_EQ(sinks.Add(object.get(), win::IID_IDispatch, &cookie), win::S_OK);
  std::atomic<bool> inside{false}, release{false}, releasedWhenRemoved{false};
  std::thread caller([&] {
    // Stored before inside is set, and the remover starts only after inside is seen, so its reads
    // of this plain field are ordered after the write.
    object->slowOn = std::this_thread::get_id();
    sinks.ForEach([&](IUnknown*) {
      inside = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread remover([&] {
    sinks.Remove(cookie);
    // Read straight after Remove returns, to record whether the caller's release had already
    // happened by then.
    releasedWhenRemoved = object->releasedOnCaller.load();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release = true;
  caller.join();
  remover.join();
  EXPECT_TRUE(releasedWhenRemoved);
}

}  // namespace
