// The local policy file: the first 16 bytes are the key, the rest the
// enciphered file. Deciphering and reading lines never crash; every rule
// has a name, and enciphering the text again gives the file back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "servicebooks/policy/Pc1Cipher.h"
#include "servicebooks/policy/PolicyText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  uint8_t key[16];
  std::memcpy(key, data, sizeof key);
  const std::vector<uint8_t> file(data + 16, data + size);
  std::vector<uint8_t> text = file;
  PolicyRuleList rules;
  DecipherPolicyText(text.data(), text.size(), key, rules);
  for (const auto& rule : rules) {
    if (rule.name.empty()) abort();
  }
  Pc1Cipher cipher(key);
  cipher.Encipher(text.data(), text.size());
  if (text != file) abort();
  PolicyRuleList plain;
  ParsePolicyText(reinterpret_cast<const char*>(file.data()), file.size(), plain);
  return 0;
}
