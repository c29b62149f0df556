#pragma once
// The APIs the modules of a planned set declare and require, one entry per
// module (names without regard to case), and the check that the set is
// consistent: every imported DLL present, no API declared twice, every
// requirement met by a declared version range.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/registry/AddressMapping.h"
#include "serial_programmer/registry/DependencyScan.h"
#include "serial_programmer/registry/NameIndex.h"

namespace flintmark {

namespace api_message {
inline constexpr uint32_t kCollision = 0xc000001e;
inline constexpr uint32_t kBelowRange = 0xc000001f;
inline constexpr uint32_t kAboveRange = 0xc0000020;
inline constexpr uint32_t kPreviousVersion = 0xc0000021;
inline constexpr uint32_t kMissingApi = 0xc0000022;
inline constexpr uint32_t kMissingDll = 0xc0000023;
}  // namespace api_message

class ApiRegistry {
 public:
  struct Api {
    std::string name;
    uint32_t lower = 0;
    uint32_t upper = 0;
    bool implicit = false;
  };
  struct Requirement {
    std::string name;
    uint32_t version = 0;
    bool implicit = false;
  };
  struct Module {
    std::string name;
    // The API named after the module (0.0 to the widest version), the
    // first of its APIs; an OS has none. Kept as a mark, as nearly every
    // module has it.
    bool hasImplicitApi = false;
    // The others, in record order.
    std::vector<Api> apis;
    std::vector<Requirement> requirements;
    bool live = true;
  };

  ApiRegistry() = default;
  ApiRegistry(const ApiRegistry&) = delete;
  ApiRegistry& operator=(const ApiRegistry&) = delete;

  // Finds or creates the module's entry, adds the implicit API named after
  // the module (not for an OS) and an implicit requirement per imported DLL
  // (not ".EXE" names), then the records of the dependency section (an API
  // only when the entry has none of that name yet).
  void AddImports(std::string_view module, const std::vector<std::string>& importedDlls, const uint8_t* section,
                  size_t sectionSize, const AddressMapping& mapping);
  // A hint for a walk: the module's entry is wanted soon (its name given
  // by NameIndex::HashIgnoringCase).
  void PrefetchModule(uint32_t moduleHash) const;
  void RemoveModule(std::string_view module);
  void Clear();
  // Room for this many modules.
  void Reserve(size_t modules);
  const Module* Find(std::string_view module) const;
  size_t ModuleCount() const { return live_; }

  // True when the set links; otherwise Message() says why.
  bool ApiCheck();
  FlintmarkMessage& Message() { return message_; }

 private:
  // `created` tells whether the entry is new.
  Module& Entry(std::string_view module, bool* created);
  uint32_t PositionOf(std::string_view module) const;
  uint32_t PositionOf(std::string_view module, uint32_t hash) const;
  static bool HasApi(const Module& m, std::string_view name);
  // An API as the check reads it.
  struct ApiView {
    std::string_view name;
    uint32_t lower;
    uint32_t upper;
    bool implicit;
  };
  // Whether `f` holds for one of the module's APIs, in order.
  template <class F>
  static bool AnyApi(const Module& m, F f) {
    if (m.hasImplicitApi && f(ApiView{m.name, 0, kWidestVersion, true})) return true;
    for (const Api& a : m.apis)
      if (f(ApiView{a.name, a.lower, a.upper, a.implicit})) return true;
    return false;
  }
  void Fail(uint32_t id, std::initializer_list<std::string_view> texts, std::initializer_list<uint32_t> numbers = {});

  // In the order the modules came; a removed one stays in place, emptied.
  std::vector<Module> modules_;
  NameIndex index_;
  size_t live_ = 0;
  FlintmarkMessage message_;
};

}  // namespace flintmark
