// Arbitrary text through the "_match" evaluator and its token and postfix
// printers.

#include <cstddef>
#include <cstdint>
#include <string>

#include "device_config/targeting/BooleanExpressionEvaluator.h"

namespace bee = BooleanExpressionEvaluator;

namespace {

bool SymbolParity(const std::string& symbol, bool* value, void*) {
  if (symbol.size() == 3) return false;
  *value = std::hash<std::string>()(symbol) & 1;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the evaluator reads C text
  bool value = false;
  std::string message;
  bee::Evaluate(text.c_str(), SymbolParity, nullptr, &value, &message);
  std::string out;
  bee::Normalize(text.c_str(), &out);
  bee::ToPostfixText(text.c_str(), &out);
  return 0;
}
