/*
 * Checks the wide Windows version name built from an OsRecord, and the listing of OLE DB providers
 * through COM. The provider tests register a fake enumerator class, or leave it out, and collect
 * error reports through a plain callback into a global list. They run provider_list on a fresh
 * thread because COM is initialized per thread, and join that thread before going on, so the
 * global list needs no lock.
 */
#include "foundation/system/WindowsVersionName.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/com/Apartment.h"
#include "platform/oledb/SourcesEnumerator.h"
#include "platform/system/OsRecord.h"

namespace {

// platformId comes first here: 2 is the NT family and 1 the Windows 95/98 family, as in the Win32
// version structure.
platform::OsRecord Windows(DWORD platformId, DWORD major, DWORD minor, const char* service,
                           BYTE productType = win::VER_NT_WORKSTATION, WORD suite = 0, bool wow64 = false) {
  platform::OsRecord record;
  record.platformId = platformId;
  record.majorVersion = major;
  record.minorVersion = minor;
  record.servicePack = service;
  record.productType = productType;
  record.suiteMask = suite;
  record.wow64 = wow64;
  return record;
}

TEST(WindowsVersionName, NamesEditionsServicePacksAndWordSize) {
  // The x64 ending comes from the wow64 flag, not from a processor field. The Windows 98 row has
  // no such ending, and an unknown NT version such as 3.51 still gets one.
  struct Case {
    platform::OsRecord record;
    std::u16string name;
  } cases[] = {
      {Windows(2, 5, 1, "Service Pack 2", win::VER_NT_WORKSTATION, win::VER_SUITE_PERSONAL),
       u"Windows XP Home Edition Service Pack 2 x86"},
      {Windows(2, 5, 2, "Service Pack 1", win::VER_NT_SERVER, win::VER_SUITE_ENTERPRISE, true),
       u"Microsoft\u00AE Windows\u00AE 2003 Advanced Server Service Pack 1 x64"},
      {Windows(2, 4, 0, "Service Pack 6", win::VER_NT_DOMAIN_CONTROLLER),
       u"Windows NT 4.0 Server Domain Controller Service Pack 6 x86"},
      {Windows(1, 4, 10, " A"), u"Windows 98 A"},
      {Windows(2, 5, 0, "", win::VER_NT_SERVER), u"Microsoft\u00AE Windows\u00AE 2000 Server x86"},
      {Windows(2, 5, 1, ""), u"Windows XP Professional x86"},
      {Windows(2, 4, 0, "Service Pack 3"), u"Windows NT 4.0 Service Pack 3 x86"},
      {Windows(2, 3, 51, ""), u"Unknown x86"},
  };
  for (const auto& c : cases) {
    platform::ScopedOsRecord os(c.record);
    EXPECT_EQ(GetWindowsVersionName(), c.name);
  }
}

TEST(WindowsVersionName, ALinuxHostNamesItself) {
  platform::OsRecord record;
  record.hostName = "Debian GNU/Linux 12";
  record.hostKernel = "6.1.0";
  platform::ScopedOsRecord os(record);
  EXPECT_EQ(GetWindowsVersionName(), u"Debian GNU/Linux 12 6.1.0 x86");
}

struct Reported {
  int32_t level;
  std::u16string text;
  std::string function;
};
// The callback is a plain function, so what it collects has to live outside it. Tests that count
// reports clear this list first.
std::vector<Reported> g_reports;
int Capture(int32_t level, int32_t, int32_t, int32_t, const WCHAR* text, const char* function, int32_t, void*) {
  g_reports.push_back({level, text, function});
  return 0;
}

class FakeEnumerator : public win::ComObject<platform::ISourcesEnumerator> {
 public:
  // Answers any interface id with itself. The caller receives a reference of its own, hence the
  // AddRef.
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = this;
    AddRef();
    return win::S_OK;
  }
  // Each name is a newly allocated BSTR that passes to the caller. S_FALSE after the second row
  // ends the enumeration without being an error.
  HRESULT NextSourceName(BSTR* name) override {
    static const char16_t* rows[] = {u"SQLOLEDB", u"MSDASQL"};
    if (next_ >= 2) return win::S_FALSE;
    *name = win::SysAllocString(rows[next_++]);
    return win::S_OK;
  }

 private:
  int next_ = 0;
};

TEST(ProviderList, ReadsTheEnumeratorsRows) {
  platform::RegisterComClass(platform::CLSID_OLEDB_ENUMERATOR, [](REFIID, void** out) {
    *out = static_cast<platform::ISourcesEnumerator*>(new FakeEnumerator());
    return win::S_OK;
  });
  std::thread([] {
    EXPECT_EQ(provider_list(Capture), (std::vector<std::u16string>{u"SQLOLEDB", u"MSDASQL"}));
    EXPECT_FALSE(platform::IsComInitialized());  // left as found
  }).join();
  // An empty factory takes the class away again; the next test depends on finding no enumerator.
  platform::RegisterComClass(platform::CLSID_OLEDB_ENUMERATOR, {});
}

TEST(ProviderList, FailuresGiveAnEmptyListAndOneReport) {
  g_reports.clear();
  std::thread([] {
    // No enumerator registered on this machine.
    EXPECT_TRUE(provider_list(Capture).empty());
    ASSERT_EQ(g_reports.size(), 1u);
    // -2147221164 is 0x80040154, the COM error for a class that is not registered.
    EXPECT_EQ(g_reports[0].text, u"An error occurred during enumerating OLE DB providers. [-2147221164]");
    EXPECT_EQ(g_reports[0].level, 4);
    EXPECT_EQ(g_reports[0].function, "provider_list");

    g_reports.clear();
    // Gives the thread an apartment before the call. provider_list then takes its COM
    // initialization failure path, with its own text and the code 0.
    ASSERT_EQ(win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED), win::S_OK);
    EXPECT_TRUE(provider_list(Capture).empty());
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].text,
              u"An error occurred during enumerating OLE DB providers - failure during COM initialization. [0]");
    win::CoUninitialize();
    // Still no enumerator is registered, so this walks the failure path without a callback to
    // report to.
    EXPECT_TRUE(provider_list(nullptr).empty());
  }).join();
}

}  // namespace
