// Validating a Java load: 300 module files to load, each naming three
// dependencies (one met by the load itself, one by a module the device
// keeps, one through a device-list alias), against 100 device modules.
// Yardstick: reading the same 300 files whole (open + read), the least any
// look at their dependencies must do.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/PackageDB.h"
#include "device_config/java/JavaModule.h"
#include "device_config/targeting/DeviceXMLSrc.h"
#include "foundation/system/DesktopComponents.h"
#include "platform/com/Apartment.h"
#include "platform/com/GuidText.h"
#include "platform/devmgr/DeviceManagerServer.h"
#include "platform/devsim/java/JavaCod.h"
#include "platform/devsim/java/JavaVmState.h"
#include "platform/devsim/simulator/Simulator.h"
#include "programmers/java/JavaProgrammer.h"

namespace {

// Times JavaProgrammer::ValidateLoad for 300 module files against a simulated device with 100
// modules, beside simply reading those files. Setup does the long preparation once: it creates the
// device and stores its modules, writes the device list and the files, then connects the
// programmer and reads the device's configuration. The load is built so that every dependency can
// be met, and a pass that reports a problem counts as an error. Both benchmarks count 300 items
// per pass, so their rates compare directly.
constexpr int kFiles = 300;
constexpr int kDeviceModules = 100;
constexpr uint32_t kPin = 0xB0B1;

std::string Number(const char* prefix, int n) { return prefix + std::to_string(n); }

// The database answers: no package knows the device's modules (so they
// stay), plenty of room.
class BenchPackageDB : public PackageDB {
 public:
  // The list is only borrowed: it must outlive this object, which hands the same pointer out in
  // GetDeviceList.
  explicit BenchPackageDB(const CDeviceXMLSrc* list) : list_(list) {}
  Package* FindPackage(const char*) override { return nullptr; }
  Package* FindGroup(const char*) override { return nullptr; }
  bool FindPackageNameOfModule(const char*, std::string* name) override {
    name->clear();
    return false;
  }
  int FindPackagesOfModule(const char*, std::vector<Package*>* packages) override {
    packages->clear();
    return 0;
  }
  bool inPackageNameSet(const char*) override { return false; }
  bool notInModuleNameSet(const char*) override { return true; }
  void ComputeLoadSizes(uint32_t* add, uint32_t* remove, int, int) override { *add = *remove = 0; }
  // Answers 8 MiB whatever sizes are asked about, so space does not stand in the way of the load.
  int32_t ComputeAvailableSpace(uint32_t, uint32_t, uint32_t, bool) override { return 8 << 20; }
  bool HasSystemPackage() override { return false; }
  const CDeviceXMLSrc* GetDeviceList() override { return list_; }

 private:
  const CDeviceXMLSrc* list_;
};

// Builds the whole scene in its constructor and aborts on the checked failures, since a partly
// built scene would give meaningless times.
struct Setup {
  Setup() {
    char folder[] = "/tmp/javaplan-bench-XXXXXX";
    home = mkdtemp(folder);
    setenv("LOADER_HOME", home.c_str(), 1);
    win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    CLSID desktop{}, usb{};
    platform::GuidFromText(GetDesktopComponentSettings().deviceManagerClassId.c_str(), &desktop);
    platform::GuidFromText(GetDesktopComponentSettings().usbManagerClassId.c_str(), &usb);
    // Installs the device manager servers under the class ids read from the component settings.
    // This comes before the programmer connects.
    platform::InstallDeviceManagerServers(desktop, usb);

    devsim::DeviceIdentity id;
    id.pin = kPin;
    id.guid = "{0000B0B1-0000-4000-8000-000000000001}";
    id.hardwareId = 0x04001503;
    id.mtu = id.mru = 4096;
    std::string error;
    // The name "bench-plan" ties the parts together: the module store below is opened under the
    // same name.
    device = devsim::Simulator::Instance().Create("bench-plan", id, devsim::DeviceMode::Os, &error);
    if (!device) std::abort();
    {
      // The inner block ends the state object's life once the modules are stored, well before the
      // programmer reads the device.
      devsim::JavaVmState state("bench-plan");
      for (int i = 0; i < kDeviceModules; ++i) {
        devsim::CodSpec spec;
        spec.name = Number("net_dev_module_", i);
        uint16_t handle = 0;
        if (!state.StoreCod(devsim::BuildCod(spec), 0, &handle)) std::abort();
      }
    }

    std::string xml = home + "/device.xml";
    std::ofstream out(xml);
    // Each alias entry ties an old name to a device module: net_old_alias_7 stands for
    // net_dev_module_7. The third dependency of every file relies on this.
    out << "<devicesrc><languagekeys><lang keycodfile=\"keys\">0409</lang></languagekeys>"
           "<osfiles><os>0x1503</os></osfiles><modulealiases>";
    for (int i = 0; i < kDeviceModules; ++i)
      out << "<alias module=\"" << Number("net_dev_module_", i) << "\"><aliases module=\""
          << Number("net_old_alias_", i) << "\"/></alias>";
    out << "</modulealiases></devicesrc>";
    // Closing flushes the text to disk, which must happen before the device list is loaded from
    // the same path.
    out.close();
    deviceList = std::make_unique<CDeviceXMLSrc>(xml.c_str());
    if (!deviceList->IsLoaded()) std::abort();
    packages = std::make_unique<BenchPackageDB>(deviceList.get());

    std::filesystem::create_directories(home + "/files");
    for (int i = 0; i < kFiles; ++i) {
      devsim::CodSpec spec;
      spec.name = Number("net_app_module_", i);
      spec.version = "4.2.0." + std::to_string(i);
      spec.codeSize = 4096;
      // File 299 shows all three kinds: it needs net_app_module_0 (the index wraps around),
      // net_dev_module_99 and net_old_alias_93, as 299 * 7 = 2093. The wrap keeps the first
      // dependency inside the load for the last file too.
      spec.dependencies = {Number("net_app_module_", (i + 1) % kFiles), Number("net_dev_module_", i % kDeviceModules),
                           Number("net_old_alias_", (i * 7) % kDeviceModules)};
      std::vector<uint8_t> bytes = devsim::BuildCod(spec);
      std::string path = home + "/files/" + spec.name + ".cod";
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      paths.push_back(path);
      // The module is made from the file just written, and both its validity and its acceptance
      // into the target are checked.
      auto module = std::make_shared<JavaModule>(path.c_str(), false, false);
      if (!module->IsValid() || !target.AddModule(module)) std::abort();
    }

    programmer = JavaProgrammer::GetInstance();
    ConnectParams params;
    params.kind = ConnectParams::kUsb;
    // The same pin the simulated device was given, so the programmer finds that device.
    params.pin = kPin;
    if (!programmer || programmer->Connect(params, 15) != 0 || programmer->ReadConfiguration() != 0) std::abort();
    // Makes sure the programmer saw exactly the 100 stored modules; with fewer, dependencies would
    // go unmet.
    if (programmer->GetModules().size() != kDeviceModules) std::abort();
  }

  std::string home;
  std::shared_ptr<devsim::SimulatedDevice> device;
  std::unique_ptr<CDeviceXMLSrc> deviceList;
  std::unique_ptr<BenchPackageDB> packages;
  std::vector<std::string> paths;
  DeviceConfig target;
  JavaProgrammer* programmer = nullptr;
};

Setup& TheSetup() {
  // Allocated once and never deleted, so no destructor runs at exit while the programmer and
  // simulator may still be in use.
  static Setup* setup = new Setup;
  return *setup;
}

void BM_ValidateLoad(benchmark::State& state) {
  Setup& s = TheSetup();
  std::vector<LoadProblem> problems;
  for (auto _ : state) {
    // The vector is reused to keep its capacity, so it must be emptied or old entries would count
    // against this pass.
    problems.clear();
    int rc = s.programmer->ValidateLoad(s.target, problems, false, false, *s.packages);
    // Success needs both a zero result and an empty problem list.
    if (rc != 0 || !problems.empty()) return state.SkipWithError("the load did not validate");
    benchmark::DoNotOptimize(problems.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles);
}
BENCHMARK(BM_ValidateLoad);

void BM_Yardstick_ReadFilesWhole(benchmark::State& state) {
  Setup& s = TheSetup();
  // A 64 KiB buffer shared by all files. The read loop goes on until read returns 0, so larger
  // files would also be read to the end.
  std::vector<uint8_t> buffer(1 << 16);
  for (auto _ : state) {
    size_t total = 0;
    for (const std::string& path : s.paths) {
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return state.SkipWithError("open failed");
      ssize_t n;
      while ((n = read(fd, buffer.data(), buffer.size())) > 0) total += static_cast<size_t>(n);
      close(fd);
    }
    // Uses the byte count, so the reading loop has a visible result.
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles);
}
BENCHMARK(BM_Yardstick_ReadFilesWhole);

}  // namespace
