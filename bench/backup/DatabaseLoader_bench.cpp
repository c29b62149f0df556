// A restore of "Messages" against a scripted device that takes records at
// once: version-3 records, every other one moved to the end, room for half,
// at 10,000 and 50,000 records. The work per record must stay flat: the
// 50,000 run should take at most about five times the 10,000 run.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "backup/databases/DeviceDatabaseImpl.h"
#include "backup/loader/DeviceDatabaseLoaderImpl.h"
#include "backup/support/ScriptedDatabaseAccess.h"

namespace {

void BM_MessagesRestore(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  auto* access = new backup_test::ScriptedDatabaseAccess();
  DatabaseInfo info;
  info.id = 3;
  std::strcpy(info.name, "Messages");
  access->databases.push_back(info);
  managed_object_ptr<IDeviceDatabaseLoader> loader(new IDeviceDatabaseLoaderImpl(access, nullptr));
  access->Release();
  managed_object_ptr<IDeviceDatabases> source;
  create_device_databases(&source);
  managed_object_ptr<IDeviceDatabase> messages(new DeviceDatabaseImpl("Messages", -1));
  std::string field(64, 'm');
  int32_t size = 0;
  for (uint32_t uid = 0; uid < count; ++uid) {
    auto* r = new DatabaseRecord();
    r->unique_id = uid;
    r->version = 3;
    field[2] = (uid & 1) ? 0x00 : 0x02;
    r->add_field(0, field.data(), static_cast<uint32_t>(field.size()), false);
    size += r->storage_size();
    messages->add_record(r);
  }
  source->add_database(messages.get());
  for (auto _ : state) {
    state.PauseTiming();
    access->added.clear();
    access->free_memory = {102400u + static_cast<uint32_t>(size / 2)};
    state.ResumeTiming();
    if (loader->set_device_database_system(source.get(), nullptr, 0, nullptr) != 0) state.SkipWithError("restore");
  }
  state.counters["sent"] = static_cast<double>(access->added.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

BENCHMARK(BM_MessagesRestore)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
