#include "serial_programmer/registry/ApiRegistry.h"

#include <algorithm>
#include <unordered_set>

#include "serial_programmer/registry/DependencyScan.h"
#include "serial_programmer/registry/ModuleName.h"

namespace flintmark {

ApiRegistry::Module& ApiRegistry::Entry(std::string_view module) {
  const std::string key = LowerName(module);
  auto found = index_.find(key);
  if (found != index_.end()) return *found->second;
  modules_.push_back(Module{std::string(module), {}, {}});
  index_.emplace(key, std::prev(modules_.end()));
  return modules_.back();
}

const ApiRegistry::Module* ApiRegistry::Find(std::string_view module) const {
  auto found = index_.find(LowerName(module));
  return found == index_.end() ? nullptr : &*found->second;
}

bool ApiRegistry::HasApi(const Module& m, std::string_view name) {
  for (const Api& a : m.apis)
    if (SameNameIgnoringCase(a.name, name)) return true;
  return false;
}

void ApiRegistry::AddImports(std::string_view module, const std::vector<std::string>& importedDlls,
                             const uint8_t* section, size_t sectionSize, const AddressMapping& mapping) {
  Module& m = Entry(module);
  // Implicit records carry the widest range and version 0, so only
  // declared records can fail the version comparison.
  if (!IsOsName(module) && !HasApi(m, module)) m.apis.push_back(Api{std::string(module), 0, kWidestVersion, true});
  for (const std::string& dll : importedDlls) {
    if (IsOsName(dll)) continue;
    const bool known = std::any_of(m.requirements.begin(), m.requirements.end(), [&](const Requirement& r) {
      return r.implicit && SameNameIgnoringCase(r.name, dll);
    });
    if (!known) m.requirements.push_back(Requirement{dll, 0, true});
  }
  ScanDependencySection(section, sectionSize, mapping, [&](const DependencyRecord& r) {
    if (r.requirement) {
      m.requirements.push_back(Requirement{r.name, r.version, false});
    } else if (!HasApi(m, r.name)) {
      m.apis.push_back(Api{r.name, r.lower, r.upper, false});
    }
  });
}

void ApiRegistry::RemoveModule(std::string_view module) {
  auto found = index_.find(LowerName(module));
  if (found == index_.end()) return;
  modules_.erase(found->second);
  index_.erase(found);
}

void ApiRegistry::Clear() {
  modules_.clear();
  index_.clear();
  message_.Clear();
}

void ApiRegistry::Fail(uint32_t id, std::initializer_list<std::string_view> texts,
                       std::initializer_list<uint32_t> numbers) {
  message_.Set(id);
  for (std::string_view t : texts) message_.AddText(std::string(t).c_str());
  for (uint32_t n : numbers) message_.AddNumber(n);
}

bool ApiRegistry::ApiCheck() {
  message_.Clear();
  // Missing DLL: every imported DLL is a module of the set with its own API.
  for (const Module& m : modules_) {
    for (const Requirement& q : m.requirements) {
      if (!q.implicit) continue;
      const Module* p = Find(q.name);
      if (!p || !HasApi(*p, q.name)) {
        Fail(api_message::kMissingDll, {m.name, q.name});
        return false;
      }
    }
  }
  // A module that declares APIs of its own no longer stands for itself;
  // an import of a module whose declared API the importer requires needs
  // no API of the module's name. The entries stay as they are, so the
  // check can run again after the set changes.
  struct Effective {
    const Module* module;
    std::vector<const Api*> apis;
    std::vector<const Requirement*> requirements;
  };
  std::vector<Effective> effective;
  effective.reserve(modules_.size());
  for (const Module& m : modules_) {
    Effective e{&m, {}, {}};
    const bool declares = std::any_of(m.apis.begin(), m.apis.end(),
                                      [&](const Api& a) { return !SameNameIgnoringCase(a.name, m.name); });
    for (const Api& a : m.apis)
      if (!(declares && a.implicit && SameNameIgnoringCase(a.name, m.name))) e.apis.push_back(&a);
    effective.push_back(std::move(e));
  }
  std::unordered_map<const Module*, const Effective*> effectiveOf;
  for (const Effective& e : effective) effectiveOf.emplace(e.module, &e);
  for (Effective& e : effective) {
    std::unordered_set<std::string> required;
    const bool anyImplicit = std::any_of(e.module->requirements.begin(), e.module->requirements.end(),
                                         [](const Requirement& q) { return q.implicit; });
    if (anyImplicit)
      for (const Requirement& q : e.module->requirements) required.insert(LowerName(q.name));
    e.requirements.reserve(e.module->requirements.size());
    for (const Requirement& q : e.module->requirements) {
      bool dropped = false;
      if (q.implicit) {
        if (const Module* p = Find(q.name)) {
          for (const Api* a : effectiveOf[p]->apis)
            if (required.count(LowerName(a->name))) dropped = true;
        }
      }
      if (!dropped) e.requirements.push_back(&q);
    }
  }
  // Where each API name is first declared, and the next module declaring it.
  struct Declared {
    size_t moduleIndex;
    size_t recordIndex;
    const Module* module;
    const Api* api;
    const Module* later;
  };
  std::unordered_map<std::string, Declared> declared;
  size_t moduleIndex = 0;
  for (const Effective& e : effective) {
    for (size_t r = 0; r < e.apis.size(); ++r) {
      auto [it, added] =
          declared.try_emplace(LowerName(e.apis[r]->name), Declared{moduleIndex, r, e.module, e.apis[r], nullptr});
      if (!added && !it->second.later && it->second.module != e.module) it->second.later = e.module;
    }
    ++moduleIndex;
  }
  const Declared* collision = nullptr;
  for (const auto& [name, d] : declared) {
    if (!d.later) continue;
    if (!collision || d.moduleIndex < collision->moduleIndex ||
        (d.moduleIndex == collision->moduleIndex && d.recordIndex < collision->recordIndex))
      collision = &d;
  }
  if (collision) {
    Fail(api_message::kCollision, {collision->module->name, collision->later->name, collision->api->name});
    return false;
  }
  for (const Effective& e : effective) {
    const Module& m = *e.module;
    for (const Requirement* qp : e.requirements) {
      const Requirement& q = *qp;
      auto found = declared.find(LowerName(q.name));
      if (found == declared.end()) {
        if (q.implicit)
          Fail(api_message::kPreviousVersion, {m.name, q.name, m.name});
        else
          Fail(api_message::kMissingApi, {m.name, q.name});
        return false;
      }
      const Module& p = *found->second.module;
      const Api& a = *found->second.api;
      const uint32_t lowerMajor = (a.lower >> 8) & 0xFF, lowerMinor = a.lower & 0xFF;
      if (q.version < a.lower) {
        Fail(api_message::kBelowRange, {m.name, p.name, a.name}, {lowerMajor, lowerMinor});
        return false;
      }
      if (q.version > a.upper) {
        Fail(api_message::kAboveRange, {m.name, a.name, p.name}, {lowerMajor, lowerMinor});
        return false;
      }
    }
  }
  return true;
}

}  // namespace flintmark
