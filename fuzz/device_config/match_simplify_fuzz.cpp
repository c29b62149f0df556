// Arbitrary text simplified into a tree and printed: the printed text must
// parse back and have the value of the original expression.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "device_config/targeting/BooleanExpressionEvaluator.h"

namespace bee = BooleanExpressionEvaluator;

namespace {

// Checks that simplifying an expression keeps its value. The entry point evaluates the text with
// symbol values derived from a hash, simplifies it through the three callbacks below, prints the
// tree and evaluates the print with the same symbol values. Input that does not evaluate is
// dropped first, so any later failure aborts.
bool SymbolParity(const std::string& symbol, bool* value, void*) {
  if (symbol.empty()) return false;
  // Folding writes literals into the tree, so they must keep their own value here; a hashed one
  // could change the result.
  if (bee::ParseBooleanLiteral(symbol.c_str(), value)) return true;
  *value = std::hash<std::string>()(symbol) & 1;
  return true;
}

bool Identity(const std::string& symbol, std::string* out, void*) {
  *out = symbol;
  return true;
}

// The context pointer serves only as a switch: null declines every fold, as does an operand that
// is not a literal.
bool FoldNot(int, const std::string& operand, std::string* out, void* fold) {
  bool value;
  if (!fold || !bee::ParseBooleanLiteral(operand.c_str(), &value)) return false;
  *out = bee::BooleanLiteral(!value, true);
  return true;
}

bool FoldBinary(int op, const std::string& left, const std::string& right, std::string* out, void* fold) {
  bool l, r;
  if (!fold || !bee::ParseBooleanLiteral(left.c_str(), &l) || !bee::ParseBooleanLiteral(right.c_str(), &r))
    return false;
  *out = bee::BooleanLiteral(op == bee::kAnd ? (l && r) : (l || r), true);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool fold = data[0] & 1;
  bool andAsSpace = data[0] & 2;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.c_str();
  bool original = false;
  std::string message;
  if (bee::Evaluate(text.c_str(), SymbolParity, nullptr, &original, &message) != bee::kOk) return 0;
  bee::Expression* root = nullptr;
  int code = bee::Simplify(text.c_str(), Identity, FoldNot, FoldBinary, fold ? &fold : nullptr, &root, &message);
  if (code != bee::kOk) std::abort();  // it evaluated, so it simplifies
  std::unique_ptr<bee::Expression> tree(root);
  std::string printed;
  if (!tree->ToText(&printed, andAsSpace, false)) std::abort();
  // Starting from the opposite value exposes an evaluation that reports success without setting
  // its result.
  bool reread = !original;
  if (bee::Evaluate(printed.c_str(), SymbolParity, nullptr, &reread, &message) != bee::kOk || reread != original)
    std::abort();
  return 0;
}
