#pragma once
// The "_match" language: symbols, NOT ("~", "not"), AND ("&", "and", or two
// terms side by side) and OR ("|", "or") with parentheses. Text is split
// into tokens, turned into postfix order, and then either evaluated with a
// callback that gives each symbol's truth, or simplified with callbacks
// that know only part of the answer into a tree that prints back as
// expression text. Symbols mean nothing here; the callbacks decide.
//
// Nothing recurses: trees a million levels deep are built, printed and
// freed with explicit stacks, and the tokenizer runs in linear time.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace BooleanExpressionEvaluator {

enum ResultCode : int {
  kOk = 0,
  kBadSyntax = 1,
  kMismatchParentheses = 2,
  kMismatchQuotes = 3,
  kInvalidSymbol = 4,
  kInvalidOperator = 5,
};

// Token kinds.
inline constexpr int kUnclosedQuote = -2;
inline constexpr int kEnd = -1;
inline constexpr int kSymbol = 0;
inline constexpr int kOperator = 1;
inline constexpr int kOpenParenthesis = 2;
inline constexpr int kCloseParenthesis = 3;

// Operator indexes; a smaller precedence binds tighter.
inline constexpr int kNot = 0;
inline constexpr int kAnd = 1;
inline constexpr int kOr = 2;

struct Token {
  int kind = kEnd;
  std::string text;
};

struct OperatorInfo {
  OperatorInfo() = default;
  explicit OperatorInfo(const Token& token);

  int kind = kEnd;
  std::string text;
  int index = -1;
  int precedence = 255;
};

// A node of an expression tree. A node owns its children; the caller that
// receives a tree owns its root.
class Expression {
 public:
  static constexpr int kInvalid = -1;
  static constexpr int kLeaf = 0;
  static constexpr int kUnary = 1;
  static constexpr int kBinary = 2;

  // A leaf; an empty text gives an invalid node.
  explicit Expression(std::string text);
  // NOT over `left` alone, or AND/OR over both: the node adopts them. Any
  // other combination gives an invalid node that adopts nothing, so the
  // caller keeps the children it passed.
  Expression(const OperatorInfo& op, Expression* left, Expression* right);
  virtual ~Expression();
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  // The tree as expression text that parses back into the same value.
  // Leaves that would not read back as one symbol are quoted; at the root
  // that quoting is left out when `unquotedRoot` is set. False (and an
  // empty text) when the text would be empty, when a leaf holds both quote
  // characters, or when an operator node has an invalid child.
  bool ToText(std::string* out, bool andAsSpace, bool unquotedRoot) const;

  int kind = kInvalid;
  std::string text;
  OperatorInfo op;
  Expression* parent = nullptr;
  Expression* left = nullptr;
  Expression* right = nullptr;
};

using TokenQueue = std::deque<Token>;

// Symbol callback of evaluation: false when the symbol cannot be evaluated.
using SymbolCallback = bool (*)(const std::string& symbol, bool* value, void* context);
// Symbol callback of simplification: the replacement becomes a leaf's text;
// false or an empty replacement means the symbol cannot be evaluated.
using SymbolTextCallback = bool (*)(const std::string& symbol, std::string* out, void* context);
// True replaces the NOT by a leaf holding `out`.
using NotCallback = bool (*)(int op, const std::string& operand, std::string* out, void* context);
// True replaces the AND or OR by a leaf holding `out`.
using BinaryCallback = bool (*)(int op, const std::string& left, const std::string& right, std::string* out,
                                void* context);

// Reads the token that starts at *pos in `text` and moves *pos past it.
Token NextToken(std::string_view text, size_t* pos);
// Reads every token, inserting the AND between two terms side by side. On
// failure *consumed tells how far reading came.
int Tokenize(std::string_view text, TokenQueue* tokens, size_t* consumed);
int ToPostfix(const TokenQueue& tokens, TokenQueue* postfix);
int EvaluatePostfix(const TokenQueue& postfix, SymbolCallback symbol, void* context, bool* value,
                    std::string* message);
int SimplifyPostfix(const TokenQueue& postfix, SymbolTextCallback symbol, NotCallback notOp, BinaryCallback binaryOp,
                    void* context, Expression** tree, std::string* message);

// `value` (or `tree`) is written only on success; the message is cleared on
// entry and explains any failure.
int Evaluate(const char* text, SymbolCallback symbol, void* context, bool* value, std::string* message);
int Simplify(const char* text, SymbolTextCallback symbol, NotCallback notOp, BinaryCallback binaryOp, void* context,
             Expression** tree, std::string* message);
int Parse(const char* text, TokenQueue* postfix);
// The tokens, or the postfix tokens, on one line; on failure the message.
bool Normalize(const char* text, std::string* out);
bool ToPostfixText(const char* text, std::string* out);

const char* ErrorName(int code);
bool IsBooleanLiteral(const char* text);
const char* BooleanLiteral(bool value, bool numeric);
bool ParseBooleanLiteral(const char* text, bool* value);

}  // namespace BooleanExpressionEvaluator
