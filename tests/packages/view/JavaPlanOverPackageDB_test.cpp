/*
 * Plans a Java module load against a package database and checks that the load follows the device
 * action of the package holding the module. PlanWith() runs the planner with fresh lists and
 * returns the names to be loaded. The test plans first with no package, then with an unselected
 * one, then with the same one selected.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device_config/java/JavaModule.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "packages/model/PackageFile.h"
#include "programmers/java/JavaPlanFixture.h"

namespace {

using Strings = std::vector<std::string>;

devsim::CodSpec Cod(const std::string& name) {
  devsim::CodSpec spec;
  spec.name = name;
  spec.version = "1.0";
  return spec;
}

class JavaPlanOverPackageDB : public java_plan::JavaPlanFixture {
 protected:
  Strings PlanWith(::PackageDB& db) {
    JavaProgrammer::ModuleList load, erase, keep;
    EXPECT_EQ(programmer->PlanLoad(target, false, load, erase, keep, db), 0);
    return Names(load);
  }
};

TEST_F(JavaPlanOverPackageDB, SelfDestructingModuleFollowsItsPackagesDeviceAction) {
  ConnectTo({});
  Add(Cod("boom"), true);
  Add(Cod("plain"));

  packagedb::PackageDB db(nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr);
  EXPECT_EQ(PlanWith(db), (Strings{"boom", "plain"}));

  auto* package = new packagedb::Package(&db, nullptr);
  package->SetText(PackageItem::kId, qor::QORString("Boom"));
  db.GetRoot()->AddPackage(package, nullptr);
  db.AddPackage(package);
  // The pair of versions, 1.0 and 0.9, lets the selection alone decide the action: unselected
  // gives kRemoved, selected gives kUpdated.
  auto* file = new packagedb::PackageFile(
      &db, std::make_shared<JavaModule>(nullptr, "BOOM", "1.0", nullptr, nullptr, 0, false),
      std::make_shared<JavaModule>(nullptr, "boom", "0.9", nullptr, nullptr, 0, false));
  package->AddModuleFile(file, false);
  db.AddPackageFile(file);

  // On the device and not chosen: the package goes, and the module with it.
  ASSERT_EQ(package->GetDeviceAction(&db, false), PackageItem::kRemoved);
  EXPECT_EQ(PlanWith(db), (Strings{"plain"}));

  // Chosen in a newer version: the module stays in the load.
  package->SetSelected(true);
  ASSERT_EQ(package->GetDeviceAction(&db, false), PackageItem::kUpdated);
  EXPECT_EQ(PlanWith(db), (Strings{"boom", "plain"}));
}

}  // namespace
