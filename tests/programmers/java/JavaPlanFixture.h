#pragma once
// A Java programmer connected over USB to a simulated device whose Java VM
// holds the cods and groups a test plants, a new configuration made of
// module files, and the scripted package database.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/java/JavaModule.h"
#include "device_config/support/ScriptedPackageDB.h"
#include "platform/devsim/java/JavaCod.h"
#include "platform/devsim/java/JavaVmState.h"
#include "programmers/java/JavaProgrammerTestSupport.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"
#include "programmers/support/FileFixture.h"

namespace java_plan {

inline constexpr uint32_t kPin = 0x2A3B4C5D;
inline constexpr const char* kDevice = "javaplan";

struct GroupSpec {
  std::string name;
  std::vector<std::string> modules;
  uint32_t flags = 0;
};

inline DeviceConfig::GroupPtr MakeGroup(const GroupSpec& spec) {
  MorrowkitModuleGroup* made = nullptr;
  EXPECT_EQ(loaderNewModuleGroup(spec.name.c_str(), spec.flags, &made), 0);
  for (const std::string& module : spec.modules) made->AddModule(module.c_str());
  return DeviceConfig::ShareGroup(made);
}

inline std::vector<uint8_t> GroupRecord(const GroupSpec& spec) {
  DeviceConfig::GroupPtr group = MakeGroup(spec);
  uint32_t size = 0;
  const uint8_t* bytes = group->Finish(&size);
  return std::vector<uint8_t>(bytes, bytes + size);
}

class JavaPlanFixture : public java_test::JavaProgrammerFixture {
 protected:
  // Plants the cods and groups, connects and reads the device.
  void ConnectTo(const std::vector<devsim::CodSpec>& cods, const std::vector<GroupSpec>& groups = {}) {
    device = MakeJava(kDevice, kPin);
    {
      devsim::JavaVmState state(kDevice);
      for (const devsim::CodSpec& cod : cods) {
        uint16_t handle = 0;
        ASSERT_TRUE(state.StoreCod(devsim::BuildCod(cod), 0, &handle)) << cod.name;
        handles[cod.name] = handle;
      }
      for (const GroupSpec& group : groups) {
        uint16_t handle = 0;
        ASSERT_TRUE(state.StoreGroup(GroupRecord(group), &handle)) << group.name;
      }
    }
    devsim::ClearJavaFrameJournal(kDevice);
    ASSERT_EQ(ConnectUsb(kPin), 0);
    ASSERT_EQ(programmer->ReadConfiguration(), 0);
  }

  // A module of the new configuration, from a cod file of its own.
  std::shared_ptr<JavaModule> Add(const devsim::CodSpec& cod, bool selfDestruct = false) {
    std::string path = file_fixture::WriteFile(cod.name + ".cod", devsim::BuildCod(cod));
    auto module = std::make_shared<JavaModule>(path.c_str(), false, false);
    EXPECT_TRUE(module->IsValid()) << cod.name;
    module->SetSelfDestruct(selfDestruct);
    EXPECT_TRUE(target.AddModule(module)) << cod.name;
    return module;
  }

  // The names of a plan list, in order.
  static std::vector<std::string> Names(const JavaProgrammer::ModuleList& list) {
    std::vector<std::string> names;
    for (DeviceModule* module : list) names.push_back(module->GetName());
    return names;
  }

  struct Plan {
    std::vector<std::string> load, erase, keep;
  };
  Plan RunPlan(bool applicationAreaErased = false) {
    JavaProgrammer::ModuleList load, erase, keep;
    EXPECT_EQ(programmer->PlanLoad(target, applicationAreaErased, load, erase, keep, packages), 0);
    return {Names(load), Names(erase), Names(keep)};
  }

  // A package of the database that holds a module file of this name.
  pkgtest::ScriptedPackage* Known(const std::string& package, const std::string& module, const char* version = "1.0",
                                  int updateState = 0) {
    auto* p = packages.AddPackage(package, updateState);
    p->AddFile(std::make_shared<JavaModule>(nullptr, module.c_str(), version, nullptr, nullptr, 0, false));
    return p;
  }

  std::shared_ptr<devsim::SimulatedDevice> device;
  std::map<std::string, uint16_t> handles;  // of the planted cods
  DeviceConfig target;
  pkgtest::ScriptedPackageDB packages;
};

}  // namespace java_plan
