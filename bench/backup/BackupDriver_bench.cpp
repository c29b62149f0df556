// The backup driver's full database backup and its restore of five
// databases of 20,000 records of about 1 KiB (ten fields) on a simulated
// device, with a host whose front end only counts and drops the progress
// records; beside the yardstick of the same run: the database loader's own
// read and restore on the same device with a notify that only counts.
// Target: the driver within 1.2 times the loader.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchDatabase.h"
#include "backup/driver/BackupRestoreDriver.h"
#include "backup/loader/DeviceDatabaseLoader.h"
#include "device_connection/DeviceInterfaces.h"
#include "foundation/managed/ManagedObjects.h"
#include "foundation/system/DesktopComponents.h"
#include "platform/com/Apartment.h"
#include "platform/com/GuidText.h"
#include "platform/devmgr/DeviceManagerServer.h"
#include "platform/devsim/desktop/DatabaseStore.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/simulator/Simulator.h"

namespace {

// Five databases of 20,000 records make the 100,000 records that each run must move; the record
// checks and the items-per-second figures below both rest on this product.
constexpr int kDatabases = 5;
constexpr int kRecords = 20000;

// Answers the channel's callbacks without doing any work, so that the connection shared by both
// sides adds nothing of its own to the times. A request for a password is refused.
class QuietNotify : public desktop_device_connection::IDesktopChannelConnectionNotify {
 public:
  void on_disconnected(desktop_device_connection::IDevice*) override {}
  void on_data(desktop_device_connection::IDevice*) override {}
  bool password_required(desktop_device_connection::IDevice*, int32_t, int32_t, WCHAR*) override { return false; }
};

// The host given to the driver. Its answers are fixed, so no dialog, file choice or abort request
// can hold up a timed run.
class CountingHost : public BackupDriverHost {
 public:
  int MessageBox(const char*, const char*, UINT) override { return 0; }
  int ChooseFile(win::OPENFILENAMEA*) override { return 0; }
  bool QuerySinkInterface(int) override { return false; }
  int PromptOverwriteFile(const WCHAR*, const WCHAR*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                          uint32_t, uint32_t) override {
    return 1;
  }
  const char* DevicePassword() override { return ""; }
  const char* BackupPassword() override { return nullptr; }
  void ClearBackupPassword() override {}
  bool IsAbortRequested() override { return false; }
  // The record arrives by value and is unnamed, so it is destroyed with the call. Building and
  // freeing progress records therefore stays part of the driver's measured time.
  bool ReportProgress(std::unique_ptr<LoaderProgress>) override {
    ++count;
    return true;
  }
  uint64_t count = 0;
};

// The yardstick's counterpart of CountingHost: it counts and returns true, which keeps the cost of
// progress on the loader's side down to the callback itself.
class CountingNotify : public IDeviceDatabaseLoaderNotify {
 public:
  bool on_progress(IDeviceDatabaseProgress*) override {
    ++count;
    return true;
  }
  uint64_t count = 0;
};

// Ids run from 1 to kDatabases, which gives the names "Bench 1" to "Bench 5" that AllNames asks
// for.
devsim::SimDatabase MakeDatabase(uint16_t id) { return MakeBenchDatabase(id, kRecords); }

// The simulated device with one open channel, shared by the four benchmarks. The loader reaches
// the channel through access and the driver through set_connection, so both sides talk to the same
// device over the same connection.
struct World {
  World() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/loader-bench-XXXXXX";
    home = mkdtemp(folder);
    // Set before the simulator is first touched, so that whatever reads LOADER_HOME later finds
    // the temporary folder, which the destructor removes.
    setenv("LOADER_HOME", home.c_str(), 1);
    win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    CLSID devmgr{}, usbmgr{};
    platform::GuidFromText(GetDesktopComponentSettings().deviceManagerClassId.c_str(), &devmgr);
    platform::GuidFromText(GetDesktopComponentSettings().usbManagerClassId.c_str(), &usbmgr);
    // The servers are installed under the class ids from the desktop settings, which therefore
    // have to be parsed first. This has to be done before create_device_monitor is called.
    platform::InstallDeviceManagerServers(devmgr, usbmgr);
    devsim::DeviceIdentity id;
    id.pin = 0x46470001;
    id.guid = "{46470001-0000-4000-8000-000000000003}";
    std::string error;
    sim = devsim::Simulator::Instance().Create("driverbench", id, devsim::DeviceMode::Os, &error);
    // The databases are written under the name the device was just created with; the same name
    // must be used here, in Create and in WriteDatabaseSettings.
    for (uint16_t d = 1; d <= kDatabases; ++d) devsim::WriteSimDatabase("driverbench", MakeDatabase(d));
    devsim::DatabaseSettings settings;
    settings.memoryFree = 0xF0000000u;
    devsim::WriteDatabaseSettings("driverbench", settings);
    create_device_monitor(nullptr, &monitor);
    monitor->start_monitor();
    // Looks the device up by the pin set in its identity above, so changing the pin there is
    // enough to change it here.
    monitor->get_device(id.pin, 0, &device);
    device->open_channel(&notify, &connection);
    create_device_database_access(connection.get(), nullptr, &access);
    driver = std::make_unique<loader_backup_restore>(nullptr);
    driver->set(&host);
    driver->set_connection(connection.get());
    // What both restores write back.
    managed_object_ptr<IDeviceDatabaseLoader> loader;
    create_device_database_loader(access.get(), nullptr, &loader);
    // Reads the device once through a loader of its own, outside any timed loop. The collection
    // stays in held for the whole program, so both restores write back identical records.
    loader->get_device_databases(&held);
  }
  // Goes backwards through the construction: the driver first, since it was given the connection,
  // then the collection, the channel objects and the device. The resets are explicit because
  // members are otherwise destroyed after this body, which would be after Unload and after the
  // folder is gone.
  ~World() {
    driver.reset();
    held.reset();
    access.reset();
    connection.reset();
    device.reset();
    monitor.reset();
    sim.reset();
    devsim::Simulator::Instance().Unload();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  std::string home;
  std::shared_ptr<devsim::SimulatedDevice> sim;
  QuietNotify notify;
  managed_object_ptr<desktop_device_connection::IDeviceMonitor> monitor;
  managed_object_ptr<desktop_device_connection::IDevice> device;
  managed_object_ptr<desktop_device_connection::IDesktopChannelConnection> connection;
  managed_object_ptr<IDeviceDatabaseAccess> access;
  managed_object_ptr<IDeviceDatabases> held;
  CountingHost host;
  std::unique_ptr<loader_backup_restore> driver;
};

// Built on the first call and kept until the program exits. Each benchmark calls it ahead of its
// loop, so the costly setup is not timed.
World& TheWorld() {
  static World world;
  return world;
}

// The names must match those MakeBenchDatabase gives, "Bench " followed by an id from 1 to 5. A
// change to either side would make the yardstick read fewer records and fail its count check.
managed_object_ptr<managed_objects::IListString> AllNames() {
  managed_object_ptr<managed_objects::IListString> names;
  CreateListString(&names);
  for (int d = 1; d <= kDatabases; ++d) names->AddNarrow(("Bench " + std::to_string(d)).c_str());
  return names;
}

void BM_LoaderBackupYardstick(benchmark::State& state) {
  World& w = TheWorld();
  CountingNotify notify;
  managed_object_ptr<IDeviceDatabaseLoader> loader;
  create_device_database_loader(w.access.get(), &notify, &loader);
  const auto names = AllNames();
  for (auto _ : state) {
    // Declared inside the loop, so each collection is released before the next read starts. The
    // release counts towards the time here and in BM_DriverBackup alike.
    managed_object_ptr<IDeviceDatabases> all;
    // A zero result is not enough: the collection must also hold all 100,000 records, or a short
    // read would pass for a fast one.
    if (loader->get_device_databases(names.get(), &all, nullptr, 0, nullptr) != 0 || !all ||
        all->get_record_count() != kDatabases * kRecords)
      state.SkipWithError("read failed");
  }
  state.SetItemsProcessed(state.iterations() * kDatabases * kRecords);
}

void BM_DriverBackup(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    managed_object_ptr<IDeviceDatabases> all;
    std::string failed;
    // The same three checks as in the yardstick, so a run that counts as good has delivered the
    // same number of records on both sides.
    if (w.driver->backup_databases(&all, true, &failed, nullptr, nullptr, nullptr, nullptr, 0) != 0 || !all ||
        all->get_record_count() != kDatabases * kRecords)
      state.SkipWithError("backup failed");
  }
  state.SetItemsProcessed(state.iterations() * kDatabases * kRecords);
}

void BM_LoaderRestoreYardstick(benchmark::State& state) {
  World& w = TheWorld();
  CountingNotify notify;
  managed_object_ptr<IDeviceDatabaseLoader> loader;
  // The loader is created once, ahead of the loop, so only the restore of the held collection is
  // timed.
  create_device_database_loader(w.access.get(), &notify, &loader);
  for (auto _ : state)
    if (loader->set_device_database_system(w.held.get(), nullptr, 0, nullptr) != 0) state.SkipWithError("restore");
  state.SetItemsProcessed(state.iterations() * kDatabases * kRecords);
}

void BM_DriverRestore(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    std::string failed;
    // The driver is handed a raw pointer, and one reference is added per run for that call to use
    // up. The reference held by the world then remains for the next run, for the yardstick and for
    // the destructor.
    w.held->AddRef();
    // A restore may return zero and still name databases in failed, so the text must be empty as
    // well for the run to count.
    if (w.driver->restore_databases(w.held.get(), &failed, nullptr, false, nullptr, 0) != 0 || !failed.empty())
      state.SkipWithError("restore");
  }
  state.SetItemsProcessed(state.iterations() * kDatabases * kRecords);
}

// Yardstick and measured side by side, each twice, their repetitions
// interleaved (see main) so a load change of the machine shows in both.
BENCHMARK(BM_LoaderBackupYardstick)->Iterations(2)->Repetitions(2)->Unit(benchmark::kMillisecond);
// Two repetitions of two iterations give four full backups on each side. The iteration count is
// fixed and equal for both, so the library does not choose a different one for each.
BENCHMARK(BM_DriverBackup)->Iterations(2)->Repetitions(2)->Unit(benchmark::kMillisecond);
// One iteration per repetition, so each side restores the collection twice in all. The counts of
// this line and the next should be changed together.
BENCHMARK(BM_LoaderRestoreYardstick)->Iterations(1)->Repetitions(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriverRestore)->Iterations(1)->Repetitions(2)->Unit(benchmark::kMillisecond);

}  // namespace

// Puts the interleaving flag in front of the user's own arguments, so the repetitions of different
// benchmarks are mixed without anyone having to ask for it.
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  // Position 1 is just behind the program name. Flags are taken in order, so one given on the
  // command line comes later and wins. The string must outlive Initialize, since args holds only a
  // pointer into it.
  args.insert(args.begin() + 1, interleave.data());
  // Taken after the insertion: started without arguments, the program passes a count of 2.
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
