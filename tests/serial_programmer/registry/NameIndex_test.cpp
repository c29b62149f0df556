/*
 * Checks two indexes that store only numbers and leave the names with the caller. NameIndex gets a
 * hash and a predicate saying whether a stored number stands for the wanted name; NameChains gets
 * a function from number to name. The first runs against std::map as a reference, the second on a
 * short list.
 */
#include "serial_programmer/registry/NameIndex.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "serial_programmer/registry/NameChains.h"

namespace flintmark {
namespace {

// Three hundred names in a table that grows and shrinks: runs collide,
// and erasing has to move entries back.
std::string NameOf(int i) { return "N" + std::to_string(i); }

TEST(NameIndexTest, FindsWhatWasSetAfterAnyMixOfSetsAndErases) {
  NameIndex index;
  std::vector<std::string> names;  // number -> name
  std::map<std::string, uint32_t> oracle;
  // The fixed seed makes every run take the same steps, so a failing step can be reproduced.
  std::mt19937 random(7);
  for (int step = 0; step < 20000; ++step) {
    const std::string name = NameOf(static_cast<int>(random() % 300));
    const uint32_t hash = NameIndex::Hash(name);
    // Names are only appended, so every number still in the index stays valid here.
    auto matches = [&](uint32_t v) { return names[v] == name; };
    if (random() % 3 == 0) {
      index.Erase(hash, matches);
      oracle.erase(name);
    } else {
      names.push_back(name);
      const auto value = static_cast<uint32_t>(names.size() - 1);
      // Setting a known name replaces its number, and Size therefore counts distinct names.
      index.Set(hash, value, matches);
      oracle[name] = value;
    }
    if (step % 97 == 0) {
      ASSERT_EQ(index.Size(), oracle.size()) << step;
      for (int i = 0; i < 300; ++i) {
        const std::string probe = NameOf(i);
        const uint32_t found = index.Find(NameIndex::Hash(probe), [&](uint32_t v) { return names[v] == probe; });
        auto it = oracle.find(probe);
        ASSERT_EQ(found, it == oracle.end() ? NameIndex::kNone : it->second) << probe << " at step " << step;
      }
    }
  }
}

TEST(NameChainsTest, FirstWantedEntryOfANameInListOrderWithoutRegardToCase) {
  const std::vector<std::string> names = {"A.DLL", "b.dll", "a.dll", "OS.EXE", "B.DLL"};
  auto nameOf = [&](uint32_t i) -> std::string_view { return names[i]; };
  NameChains chains;
  // Together with the calls below this gives the list order 3, 0, 1, 2, 4.
  for (uint32_t i = 0; i < 3; ++i) chains.Append(i, names[i], nameOf);
  chains.Prepend(3, names[3], nameOf);
  chains.Append(4, names[4], nameOf);
  std::vector<bool> removed(names.size(), false);
  auto live = [&](uint32_t i) { return !removed[i]; };
  EXPECT_EQ(chains.Find("A.dll", nameOf, live), 0u);
  // The entry stays in its chain; the predicate makes Find pass over it to "a.dll", number 2.
  removed[0] = true;
  EXPECT_EQ(chains.Find("A.DLL", nameOf, live), 2u);
  EXPECT_EQ(chains.Find("B.DLL", nameOf, live), 1u);
  EXPECT_EQ(chains.Find("os.exe", nameOf, live), 3u);
  EXPECT_EQ(chains.Find("C.DLL", nameOf, live), NameChains::kNone);
  std::vector<uint32_t> all;
  chains.ForEach("b.DLL", nameOf, [&](uint32_t i) { all.push_back(i); });
  EXPECT_EQ(all, (std::vector<uint32_t>{1, 4}));
}

}  // namespace
}  // namespace flintmark
