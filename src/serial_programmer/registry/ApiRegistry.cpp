/*
 * Collects what modules declare and require and checks that it fits together. AddImports() fills
 * one entry per module. ApiCheck() then works in passes: imported modules are looked up, an index
 * of the declared API names is built, collisions are reported, and last the requirements are
 * matched against that index. The first problem found ends the check and leaves its message in
 * message_. index_ leads from a name's hash to a position in modules_, so positions must not shift
 * while it is in use.
 */
#include "serial_programmer/registry/ApiRegistry.h"

#include <algorithm>
#include <unordered_set>

#include "serial_programmer/registry/DependencyScan.h"
#include "serial_programmer/registry/ModuleName.h"

namespace flintmark {

uint32_t ApiRegistry::PositionOf(std::string_view module, uint32_t hash) const {
  // The hash only narrows the search; the name comparison decides, so two names with equal hashes
  // stay apart.
  return index_.Find(hash, [&](uint32_t v) { return SameNameIgnoringCase(modules_[v].name, module); });
}

uint32_t ApiRegistry::PositionOf(std::string_view module) const {
  return PositionOf(module, NameIndex::HashIgnoringCase(module));
}

// The returned reference points into modules_ and holds only until the next entry is added, which
// may move the vector.
ApiRegistry::Module& ApiRegistry::Entry(std::string_view module, bool* created) {
  const uint32_t hash = NameIndex::HashIgnoringCase(module);
  const uint32_t found = PositionOf(module, hash);
  *created = found == NameIndex::kNone;
  if (!*created) return modules_[found];
  const auto position = static_cast<uint32_t>(modules_.size());
  // Entries are mostly made one after the other: the room for the next
  // ones is wanted soon.
  constexpr size_t kAhead = 2;
  // Checked against the capacity, so only room already allocated is prefetched. The first and the
  // last byte are both named because an entry can span more than one cache line.
  if (position + kAhead < modules_.capacity()) {
    const auto* next = reinterpret_cast<const char*>(modules_.data() + position + kAhead);
    __builtin_prefetch(next, 1);
    __builtin_prefetch(next + sizeof(Module) - 1, 1);
  }
  modules_.emplace_back();
  modules_.back().name = module;
  index_.Set(hash, position, [](uint32_t) { return false; });
  ++live_;
  return modules_.back();
}

void ApiRegistry::PrefetchModule(uint32_t moduleHash) const { index_.Prefetch(moduleHash); }

const ApiRegistry::Module* ApiRegistry::Find(std::string_view module) const {
  const uint32_t found = PositionOf(module);
  return found == NameIndex::kNone ? nullptr : &modules_[found];
}

bool ApiRegistry::HasApi(const Module& m, std::string_view name) {
  return AnyApi(m, [&](const ApiView& a) { return SameNameIgnoringCase(a.name, name); });
}

void ApiRegistry::AddImports(std::string_view module, const std::vector<std::string>& importedDlls,
                             const uint8_t* section, size_t sectionSize, const AddressMapping& mapping) {
  bool created = false;
  Module& m = Entry(module, &created);
  // Implicit records carry the widest range and version 0, so only
  // declared records can fail the version comparison.
  // A new entry has no API yet, so the implicit one comes first.
  if (!IsOsName(module) && (created || !HasApi(m, module))) {
    // AnyApi() visits the mark before the list, so the mark is set only while the list is empty.
    // Otherwise the API goes to the end of the list and the order of arrival holds.
    if (!created && (m.hasImplicitApi || !m.apis.empty())) {
      m.apis.push_back(Api{std::string(module), 0, kWidestVersion, true});
    } else {
      m.hasImplicitApi = true;
    }
  }
  for (const std::string& dll : importedDlls) {
    if (IsOsName(dll)) continue;
    // Importing the same DLL twice adds one requirement. A declared requirement of that name does
    // not count here, as ApiCheck() treats the two kinds differently.
    const bool known = std::any_of(m.requirements.begin(), m.requirements.end(), [&](const Requirement& r) {
      return r.implicit && SameNameIgnoringCase(r.name, dll);
    });
    if (!known) m.requirements.push_back(Requirement{dll, 0, true});
  }
  if (!section || sectionSize == 0) return;
  // Requirements are added as they come, duplicates included. For APIs the first record of a name
  // wins, and one named like the module gives way to the implicit API already there.
  ScanDependencySection(section, sectionSize, mapping, [&](const DependencyRecord& r) {
    if (r.requirement) {
      m.requirements.push_back(Requirement{r.name, r.version, false});
    } else if (!HasApi(m, r.name)) {
      m.apis.push_back(Api{r.name, r.lower, r.upper, false});
    }
  });
}

void ApiRegistry::RemoveModule(std::string_view module) {
  const uint32_t found = PositionOf(module);
  if (found == NameIndex::kNone) return;
  index_.Erase(NameIndex::HashIgnoringCase(module), [&](uint32_t v) { return v == found; });
  // The slot is emptied instead of erased, because erasing would shift the positions index_ holds.
  // With no APIs or requirements left it adds nothing to ApiCheck(), and adding the module again
  // makes a new entry at the end.
  modules_[found] = Module{};
  modules_[found].live = false;
  --live_;
}

void ApiRegistry::Reserve(size_t modules) {
  modules_.reserve(modules);
  index_.Reserve(modules);
}

void ApiRegistry::Clear() {
  modules_.clear();
  index_.Clear();
  live_ = 0;
  message_.Clear();
}

void ApiRegistry::Fail(uint32_t id, std::initializer_list<std::string_view> texts,
                       std::initializer_list<uint32_t> numbers) {
  message_.Set(id);
  // Texts and numbers go in as passed, so swapping arguments in a Fail() call swaps them in the
  // message.
  for (std::string_view t : texts) message_.AddText(std::string(t).c_str());
  for (uint32_t n : numbers) message_.AddNumber(n);
}

bool ApiRegistry::ApiCheck() {
  message_.Clear();
  // Missing DLL: every imported DLL is a module of the set with its own API.
  for (const Module& m : modules_) {
    for (const Requirement& q : m.requirements) {
      if (!q.implicit) continue;
      // A removed module is not found here, as its name has left the index, so a DLL still
      // imported from it is reported as missing.
      const Module* p = Find(q.name);
      if (!p || !HasApi(*p, q.name)) {
        Fail(api_message::kMissingDll, {m.name, q.name});
        return false;
      }
    }
  }
  // A module that declares APIs of its own no longer stands for itself.
  // The entries stay as they are, so the check can run again after the
  // set changes.
  // (An implicit API is always named after its module.)
  std::vector<uint8_t> declares(modules_.size(), 0);
  size_t apiCount = 0;
  for (size_t i = 0; i < modules_.size(); ++i) {
    const Module& m = modules_[i];
    apiCount += m.apis.size() + (m.hasImplicitApi ? 1 : 0);
    // If net.dll declares NetApi it is marked here, and its implicit API net.dll stops counting
    // below. A declared API named like the module does not mark it.
    declares[i] = std::any_of(m.apis.begin(), m.apis.end(),
                              [&](const Api& a) { return !a.implicit && !SameNameIgnoringCase(a.name, m.name); });
  }
  auto counts = [&](size_t module, const ApiView& a) { return !(declares[module] && a.implicit); };
  // An import of a module whose declared API the importer requires needs
  // no API of the module's name.
  auto dropped = [&](const Module& m, const Requirement& q, const std::unordered_set<std::string>* required) {
    if (!q.implicit) return false;
    const uint32_t p = PositionOf(q.name);
    if (p == NameIndex::kNone) return false;
    // q is itself among the requirements, so a module that still stands for itself meets its
    // import here. If net.dll declares NetApi instead, the import is dropped only when m also
    // requires NetApi.
    return AnyApi(modules_[p], [&](const ApiView& a) {
      if (!counts(p, a)) return false;
      return required ? required->count(LowerName(a.name)) != 0
                      : std::any_of(m.requirements.begin(), m.requirements.end(),
                                    [&](const Requirement& r) { return SameNameIgnoringCase(r.name, a.name); });
    });
  };
  // Where each API name is first declared (in module and record order),
  // and the next module declaring it.
  struct Declared {
    const Module* module;
    ApiView api;
    const Module* later;
  };
  // Positions in this vector are the values stored in declaredIndex. The API names are views into
  // modules_, which stay valid because the check does not change modules_.
  std::vector<Declared> declared;
  declared.reserve(apiCount);
  NameIndex declaredIndex;
  declaredIndex.Reserve(apiCount);
  for (size_t i = 0; i < modules_.size(); ++i) {
    const Module& m = modules_[i];
    // The callback returns false throughout, which turns AnyApi() into a walk over the module's
    // APIs.
    AnyApi(m, [&](const ApiView& a) {
      if (!counts(i, a)) return false;
      const uint32_t hash = NameIndex::HashIgnoringCase(a.name);
      const uint32_t found =
          declaredIndex.Find(hash, [&](uint32_t v) { return SameNameIgnoringCase(declared[v].api.name, a.name); });
      if (found == NameIndex::kNone) {
        declaredIndex.Set(hash, static_cast<uint32_t>(declared.size()), [](uint32_t) { return false; });
        declared.push_back(Declared{&m, a, nullptr});
      } else if (!declared[found].later && declared[found].module != &m) {
        // Only the first other module is kept, as one is enough for the message.
        declared[found].later = &m;
      }
      return false;
    });
  }
  // Scanned in order of first declaration, so which of several collisions is reported follows from
  // the order the modules were added.
  for (const Declared& d : declared) {
    if (!d.later) continue;
    Fail(api_message::kCollision, {d.module->name, d.later->name, d.api.name});
    return false;
  }
  // Large requirement lists are matched through a set of their names.
  constexpr size_t kSetFrom = 16;
  for (const Module& m : modules_) {
    const bool anyImplicit = std::any_of(m.requirements.begin(), m.requirements.end(),
                                         [](const Requirement& q) { return q.implicit; });
    std::unordered_set<std::string> required;
    // Only implicit requirements consult the set, so without one it is not built. From 16
    // requirements on, a lookup replaces a scan of the list for each API.
    if (anyImplicit && m.requirements.size() >= kSetFrom)
      for (const Requirement& q : m.requirements) required.insert(LowerName(q.name));
    for (const Requirement& q : m.requirements) {
      if (anyImplicit && dropped(m, q, m.requirements.size() >= kSetFrom ? &required : nullptr)) continue;
      const uint32_t found = declaredIndex.Find(NameIndex::HashIgnoringCase(q.name), [&](uint32_t v) {
        return SameNameIgnoringCase(declared[v].api.name, q.name);
      });
      // An import left without an API of its name gets a different message from a declared
      // requirement that no module offers.
      if (found == NameIndex::kNone) {
        if (q.implicit)
          Fail(api_message::kPreviousVersion, {m.name, q.name, m.name});
        else
          Fail(api_message::kMissingApi, {m.name, q.name});
        return false;
      }
      const Module& p = *declared[found].module;
      const ApiView& a = declared[found].api;
      // The low byte is the minor number and the next one the major: 0x0102 gives 1 and 2.
      const uint32_t lowerMajor = (a.lower >> 8) & 0xFF, lowerMinor = a.lower & 0xFF;
      // Both ends of the range are allowed: with 0x0100 to 0x0105, version 0x0105 passes and
      // 0x0106 is above.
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
