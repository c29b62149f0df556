// Tokens, postfix order, evaluation and simplification of the "_match"
// language.

#include "device_config/targeting/BooleanExpressionEvaluator.h"

#include <strings.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace BooleanExpressionEvaluator {

namespace {

// Character classes of the tokenizer, one table lookup per character.
enum CharClass : uint8_t { kPlain = 0, kSpace = 1, kOperatorChar = 2, kQuote = 4 };

// Built at compile time. A character in none of the sets stays 0, which is kPlain, so letters,
// digits, '-' and bytes above 127 belong to words.
constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> classes{};
  for (unsigned char c : std::string_view("\f\n\r\t\v ")) classes[c] = kSpace;
  for (unsigned char c : std::string_view("~&|()")) classes[c] = kOperatorChar;
  classes['\''] = classes['"'] = kQuote;
  return classes;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

// Where char is signed, a byte such as 0xE9 would be a negative index without the cast.
uint8_t ClassOf(char c) { return kClasses[static_cast<unsigned char>(c)]; }

// The operator a keyword stands for, or null.
const char* KeywordOperator(std::string_view text) {
  // The keywords have two or three characters; this check also keeps the loop below inside
  // `lowered`.
  if (text.size() < 2 || text.size() > 3) return nullptr;
  char lowered[3];
  for (size_t i = 0; i < text.size(); ++i) lowered[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  std::string_view word(lowered, text.size());
  if (word == "not") return "~";
  if (word == "and") return "&";
  if (word == "or") return "|";
  return nullptr;
}

// The operator table row of a token: index and precedence, -1 and 255 for
// anything else.
struct OperatorRow {
  int index;
  // A smaller number binds tighter: ~ before & before |.
  int precedence;
};

// A token that views the expression text instead of owning a copy; the
// evaluation of a whole expression works on these.
struct TokenView {
  int kind = kEnd;
  // Points into the expression text, or at a literal for a keyword or an inserted AND, so the
  // expression must outlive the token.
  std::string_view text;
};

template <class T>
OperatorRow RowOf(const T& token) {
  // The kind is tested as well as the text, so a quoted '&', which is a symbol, is not taken for
  // the operator.
  if (token.kind == kOperator && token.text.size() == 1) {
    switch (token.text[0]) {
      case '~':
        return {kNot, 1};
      case '&':
        return {kAnd, 2};
      case '|':
        return {kOr, 3};
      default:
        break;
    }
  }
  return {-1, 255};
}

bool EqualsIgnoringCase(const char* text, const char* word) {
  return strcasecmp(text, word) == 0;
}

// Adds the code's name behind a detail already in the message, as in "Too many value(s). Error
// encountered: bad syntax".
void AppendFailure(std::string* message, int code) {
  if (!message->empty()) message->append(". ");
  message->append("Error encountered: ");
  message->append(ErrorName(code));
}

// Replaces the message. The position counts from 0, so a text that starts with an unclosed quote
// gives "Syntax error at ch 0: mismatch quotes".
void SetSyntaxError(std::string* message, size_t position, int code) {
  message->assign("Syntax error at ch ");
  message->append(std::to_string(position));
  message->append(": ");
  message->append(ErrorName(code));
}

// Operands an operator takes, or 0 for a record outside the table.
int OperandCount(int index) {
  if (index == kNot) return 1;
  if (index == kAnd || index == kOr) return 2;
  return 0;
}

// Checks an operator against the operand stack; 0 when it may run.
int CheckOperator(std::string_view text, int index, size_t available, std::string* message) {
  int needed = OperandCount(index);
  // Reached for a token that is neither symbol nor known operator, such as a parenthesis in a
  // postfix queue the caller built.
  if (needed == 0) {
    message->append("Invalid operator: ");
    message->append(text);
    return kInvalidOperator;
  }
  // This is where "a &" fails: its postfix form is the same two tokens, and & finds one value
  // where it needs two.
  if (available < static_cast<size_t>(needed)) {
    message->append("Insufficent value(s) for operator: ");
    message->append(text);
    return kBadSyntax;
  }
  return kOk;
}

void AppendTokenLine(const TokenQueue& tokens, std::string* out) {
  out->clear();
  for (const Token& token : tokens) {
    if (!out->empty()) out->push_back(' ');
    // A text with whitespace gets its quotes back, single ones whichever kind the expression used.
    bool quote = false;
    for (char c : token.text) quote = quote || ClassOf(c) == kSpace;
    if (quote) out->push_back('\'');
    out->append(token.text);
    if (quote) out->push_back('\'');
  }
}

// The two specializations let TokenizeInto fill either container: Token copies the characters,
// TokenView only refers to them.
template <class T>
T MakeToken(int kind, std::string_view text);
template <>
Token MakeToken<Token>(int kind, std::string_view text) {
  return {kind, std::string(text)};
}
template <>
TokenView MakeToken<TokenView>(int kind, std::string_view text) {
  return {kind, text};
}

// Returns the token at *pos and moves *pos behind it. At the end of the text it gives kEnd; for an
// unclosed quote *pos stays on the opening quote, so that the caller can report the place.
TokenView NextTokenView(std::string_view text, size_t* pos) {
  size_t at = *pos;
  while (at < text.size() && ClassOf(text[at]) == kSpace) ++at;
  if (at >= text.size()) {
    *pos = text.size();
    return {};
  }
  char first = text[at];
  uint8_t firstClass = ClassOf(first);
  // Each of these characters is a token by itself, so "a&b" needs no spaces and "~~a" holds two
  // NOTs.
  if (firstClass == kOperatorChar) {
    *pos = at + 1;
    int kind = first == '(' ? kOpenParenthesis : first == ')' ? kCloseParenthesis : kOperator;
    return {kind, text.substr(at, 1)};
  }
  size_t end;
  if (firstClass == kQuote) {
    // Only the same quote character closes, so a double-quoted text may contain single quotes and
    // the other way round.
    size_t closing = text.find(first, at + 1);
    if (closing == std::string_view::npos) {
      *pos = at;
      return {kUnclosedQuote, {}};
    }
    end = closing + 1;
  } else {
    // A word ends at whitespace, an operator or a quote: ab'c d' is read as the two symbols ab and
    // c d.
    end = at;
    while (end < text.size() && ClassOf(text[end]) == kPlain) ++end;
  }
  *pos = end;
  std::string_view word = text.substr(at, end - at);
  // The word still has its quotes here, so 'or' is four characters long and stays a symbol;
  // quoting is how a keyword can serve as a name.
  if (const char* op = KeywordOperator(word)) return {kOperator, op};
  // Symbol texts carry no quotes.
  if (!word.empty() && ClassOf(word.front()) == kQuote) word.remove_prefix(1);
  // An empty pair of quotes loses one quote in each of the two steps and becomes a symbol with
  // empty text.
  if (!word.empty() && ClassOf(word.back()) == kQuote) word.remove_suffix(1);
  return {kSymbol, word};
}

// Reads every token, inserting the AND between two terms side by side.
template <class Tokens>
int TokenizeInto(std::string_view text, Tokens* tokens, size_t* consumed) {
  tokens->clear();
  size_t pos = 0;
  // kEnd stands for "nothing before", so no AND is put in front of the first term.
  int previous = kEnd;
  TokenView token;
  for (;;) {
    token = NextTokenView(text, &pos);
    // Relies on kEnd and kUnclosedQuote being negative; otherwise the end of the text would not
    // leave the loop.
    if (token.kind < 0) break;
    // A term starts with a symbol, "(" or "~". So "a b" becomes a & b, and "(a) ~b" becomes ( a )
    // & ~ b, while in "a | b" the b follows an operator and nothing is inserted.
    bool startsTerm = token.kind == kSymbol || token.kind == kOpenParenthesis ||
                      (token.kind == kOperator && token.text == "~");
    if (startsTerm && (previous == kSymbol || previous == kCloseParenthesis))
      tokens->push_back(MakeToken<typename Tokens::value_type>(kOperator, "&"));
    previous = token.kind;
    tokens->push_back(MakeToken<typename Tokens::value_type>(token.kind, token.text));
  }
  // Set on failure too, where it is the position named in the syntax error.
  if (consumed) *consumed = pos;
  if (token.kind == kUnclosedQuote) return kMismatchQuotes;
  return pos == text.size() ? kOk : kBadSyntax;
}

// The postfix conversion, taking the tokens over.
template <class Tokens>
int MoveToPostfix(Tokens&& tokens, Tokens* postfix, std::vector<typename Tokens::value_type*>* operators) {
  using T = typename Tokens::value_type;
  // Symbols go out at once; operators wait on the stack until a weaker operator, a closing
  // parenthesis or the end releases them. "a | b & c" gives a b c & |, since & does not release
  // the weaker |. The stack holds pointers into `tokens`, so that container must not grow or be
  // freed during the loop.
  postfix->clear();
  std::vector<T*>& stack = *operators;
  stack.clear();
  for (T& token : tokens) {
    switch (token.kind) {
      case kSymbol:
        postfix->push_back(std::move(token));
        break;
      case kOperator: {
        int precedence = RowOf(token).precedence;
        // The comparison must be strict. In "~~a" the second ~ has the same precedence as the
        // first, and releasing the first would put it before its operand. Equal operators
        // therefore pile up: "a & b & c" gives a b c & &.
        while (!stack.empty() && stack.back()->kind == kOperator && RowOf(*stack.back()).precedence < precedence) {
          postfix->push_back(std::move(*stack.back()));
          stack.pop_back();
        }
        stack.push_back(&token);
        break;
      }
      case kOpenParenthesis:
        stack.push_back(&token);
        break;
      case kCloseParenthesis:
        while (!stack.empty() && stack.back()->kind != kOpenParenthesis) {
          postfix->push_back(std::move(*stack.back()));
          stack.pop_back();
        }
        // No "(" was waiting, as in "a)".
        if (stack.empty()) return kMismatchParentheses;
        // Drops the "(" itself, so parentheses do not reach the postfix order.
        stack.pop_back();
        break;
      default:
        break;
    }
  }
  while (!stack.empty()) {
    // A "(" still waiting at the end was never closed, as in "(a".
    if (stack.back()->kind == kOpenParenthesis) return kMismatchParentheses;
    postfix->push_back(std::move(*stack.back()));
    stack.pop_back();
  }
  return kOk;
}

// Runs the postfix tokens over a stack of truth values. There is no short cut: in "a | b" the
// callback is asked for b even when a is true, and its refusal fails the whole evaluation. `value`
// is written only on success.
template <class Tokens>
int EvaluateTokens(const Tokens& postfix, SymbolCallback symbol, void* context, bool* value, std::string* message,
                   std::vector<char>* values, std::string* symbolBuffer) {
  std::vector<char>& stack = *values;
  stack.clear();
  std::string& symbolText = *symbolBuffer;
  for (const auto& token : postfix) {
    if (token.kind == kSymbol) {
      bool truth = false;
      // The buffer is reused from symbol to symbol, so its capacity is too.
      symbolText.assign(token.text);
      if (!symbol || !symbol(symbolText, &truth, context)) {
        message->append("Fail to evaluate symbol: ");
        message->append(token.text);
        return kInvalidSymbol;
      }
      stack.push_back(truth);
      continue;
    }
    int index = RowOf(token).index;
    int code = CheckOperator(token.text, index, stack.size(), message);
    if (code != kOk) return code;
    if (index == kNot) {
      stack.back() = !stack.back();
    } else {
      bool right = stack.back();
      stack.pop_back();
      bool left = stack.back();
      stack.back() = index == kAnd ? (left && right) : (left || right);
    }
  }
  // Also catches an expression without terms: "" and "()" leave no postfix tokens, so the stack
  // holds 0 values and not 1.
  if (stack.size() != 1) {
    message->append("Too many value(s)");
    return kBadSyntax;
  }
  *value = stack.back();
  return kOk;
}

}  // namespace

Token NextToken(std::string_view text, size_t* pos) {
  TokenView token = NextTokenView(text, pos);
  return {token.kind, std::string(token.text)};
}

int Tokenize(std::string_view text, TokenQueue* tokens, size_t* consumed) {
  return TokenizeInto(text, tokens, consumed);
}

int ToPostfix(const TokenQueue& tokens, TokenQueue* postfix) {
  // MoveToPostfix moves the texts out of its input, so the caller's queue is copied first.
  TokenQueue copy = tokens;
  std::vector<Token*> operators;
  return MoveToPostfix(std::move(copy), postfix, &operators);
}

int EvaluatePostfix(const TokenQueue& postfix, SymbolCallback symbol, void* context, bool* value,
                    std::string* message) {
  std::vector<char> values;
  std::string symbolText;
  return EvaluateTokens(postfix, symbol, context, value, message, &values, &symbolText);
}

// The same walk as EvaluateTokens, with expression trees on the stack. When a callback returns
// true, the text it left in `out` replaces the operands as a single leaf; otherwise a node keeps
// the operator and its operands. The unique_ptrs free the partial trees on an early return. `tree`
// is set only on success, and the caller then owns it.
int SimplifyPostfix(const TokenQueue& postfix, SymbolTextCallback symbol, NotCallback notOp, BinaryCallback binaryOp,
                    void* context, Expression** tree, std::string* message) {
  std::vector<std::unique_ptr<Expression>> stack;
  std::string out;
  for (const Token& token : postfix) {
    // Removes what a callback that declined may have written, or what a move left behind.
    out.clear();
    if (token.kind == kSymbol) {
      // An empty text counts as a failure even when the callback returned true.
      if (!symbol || !symbol(token.text, &out, context) || out.empty()) {
        message->append("Fail to evaluate symbol: ");
        message->append(token.text);
        return kInvalidSymbol;
      }
      stack.push_back(std::make_unique<Expression>(std::move(out)));
      continue;
    }
    int code = CheckOperator(token.text, RowOf(token).index, stack.size(), message);
    if (code != kOk) return code;
    OperatorInfo info(token);
    if (info.index == kNot) {
      std::unique_ptr<Expression> operand = std::move(stack.back());
      stack.pop_back();
      if (notOp && notOp(info.index, operand->text, &out, context)) {
        stack.push_back(std::make_unique<Expression>(std::move(out)));
      } else {
        auto node = std::make_unique<Expression>(info, operand.get(), nullptr);
        // Given up only after the node exists, so the operand is still owned here if creating the
        // node throws.
        operand.release();
        stack.push_back(std::move(node));
      }
    } else {
      // The right operand was pushed last and comes off first; the callback and the node get both
      // in written order.
      std::unique_ptr<Expression> right = std::move(stack.back());
      stack.pop_back();
      std::unique_ptr<Expression> left = std::move(stack.back());
      stack.pop_back();
      if (binaryOp && binaryOp(info.index, left->text, right->text, &out, context)) {
        stack.push_back(std::make_unique<Expression>(std::move(out)));
      } else {
        auto node = std::make_unique<Expression>(info, left.get(), right.get());
        left.release();
        right.release();
        stack.push_back(std::move(node));
      }
    }
  }
  if (stack.size() != 1) {
    message->append("Too many value(s)");
    return kBadSyntax;
  }
  *tree = stack.back().release();
  return kOk;
}

int Parse(const char* text, TokenQueue* postfix) {
  if (!text) return kBadSyntax;
  TokenQueue tokens;
  int code = Tokenize(text, &tokens, nullptr);
  if (code != kOk) return code;
  std::vector<Token*> operators;
  // No copy is needed as in ToPostfix, because `tokens` is local and can be emptied.
  return MoveToPostfix(std::move(tokens), postfix, &operators);
}

namespace {

// The shared front of Evaluate and Simplify: tokens into postfix order.
template <class Tokens>
int PrepareExpression(const char* text, Tokens* tokens, Tokens* postfix,
                      std::vector<typename Tokens::value_type*>* operators, std::string* message) {
  // Later steps append their details, so text from an earlier call must be gone first.
  message->clear();
  if (!text) {
    message->assign("Invalid expression");
    return kBadSyntax;
  }
  size_t consumed = 0;
  int code = TokenizeInto(std::string_view(text), tokens, &consumed);
  if (code != kOk) {
    SetSyntaxError(message, consumed, code);
    return code;
  }
  code = MoveToPostfix(std::move(*tokens), postfix, operators);
  if (code != kOk) AppendFailure(message, code);
  return code;
}

// Working storage of Evaluate, kept per thread so that matching allocates
// nothing once it is warm. A callback that evaluates again on the same
// thread gets storage of its own.
struct EvaluationStorage {
  std::vector<TokenView> tokens;
  std::vector<TokenView> postfix;
  std::vector<TokenView*> operators;
  std::vector<char> values;
  std::string symbol;
  bool busy = false;

  // Large inputs do not keep their memory.
  void Release() {
    busy = false;
    // Counted in elements of each vector, not in bytes; `symbol` is not part of the test.
    constexpr size_t kKept = 4096;
    if (tokens.capacity() > kKept || postfix.capacity() > kKept || operators.capacity() > kKept ||
        values.capacity() > kKept)
      *this = EvaluationStorage();
  }
};

}  // namespace

// The views left in the shared storage point into `text` and are stale after the return; the steps
// clear each vector before they fill it again.
int Evaluate(const char* text, SymbolCallback symbol, void* context, bool* value, std::string* message) {
  thread_local EvaluationStorage shared;
  EvaluationStorage own;
  EvaluationStorage& storage = shared.busy ? own : shared;
  storage.busy = true;
  // Runs on every way out, including an exception from the callback; otherwise `busy` would stay
  // set and later calls on this thread would not use the shared storage.
  struct Release {
    EvaluationStorage& storage;
    ~Release() { storage.Release(); }
  } release{storage};
  int code = PrepareExpression(text, &storage.tokens, &storage.postfix, &storage.operators, message);
  if (code != kOk) return code;
  code = EvaluateTokens(storage.postfix, symbol, context, value, message, &storage.values, &storage.symbol);
  // With the detail already there, a refused symbol x reads "Fail to evaluate symbol: x. Error
  // encountered: invalid symbol".
  if (code != kOk) AppendFailure(message, code);
  return code;
}

int Simplify(const char* text, SymbolTextCallback symbol, NotCallback notOp, BinaryCallback binaryOp, void* context,
             Expression** tree, std::string* message) {
  TokenQueue tokens, postfix;
  std::vector<Token*> operators;
  int code = PrepareExpression(text, &tokens, &postfix, &operators, message);
  if (code != kOk) return code;
  code = SimplifyPostfix(postfix, symbol, notOp, binaryOp, context, tree, message);
  if (code != kOk) AppendFailure(message, code);
  return code;
}

// Only tokenizes, so "not x  y" gives "~ x & y", and a text with unbalanced parentheses still
// passes. On failure `out` holds the error text.
bool Normalize(const char* text, std::string* out) {
  out->clear();
  if (!text) {
    SetSyntaxError(out, 0, kBadSyntax);
    return false;
  }
  TokenQueue tokens;
  size_t consumed = 0;
  int code = Tokenize(text, &tokens, &consumed);
  if (code != kOk) {
    SetSyntaxError(out, consumed, code);
    return false;
  }
  AppendTokenLine(tokens, out);
  return true;
}

// For example, "a or b and c" gives "a b c & |". The error text has no position, since Parse does
// not hand one back.
bool ToPostfixText(const char* text, std::string* out) {
  out->clear();
  TokenQueue postfix;
  int code = Parse(text, &postfix);
  if (code != kOk) {
    AppendFailure(out, code);
    return false;
  }
  AppendTokenLine(postfix, out);
  return true;
}

const char* ErrorName(int code) {
  switch (code) {
    case kBadSyntax:
      return "bad syntax";
    case kMismatchParentheses:
      return "mismatch parentheses";
    case kMismatchQuotes:
      return "mismatch quotes";
    case kInvalidSymbol:
      return "invalid symbol";
    case kInvalidOperator:
      return "invalid operator";
    // Covers kOk and also any code not listed above.
    default:
      return "ok";
  }
}

bool IsBooleanLiteral(const char* text) {
  bool ignored;
  return ParseBooleanLiteral(text, &ignored);
}

// Gives the same texts that ParseBooleanLiteral accepts, so a written value can be read back.
const char* BooleanLiteral(bool value, bool numeric) {
  if (numeric) return value ? "1" : "0";
  return value ? "true" : "false";
}

// The whole text must match: " true" with a space is no literal. When the result is false, `value`
// is left as it was.
bool ParseBooleanLiteral(const char* text, bool* value) {
  if (!text) return false;
  if (std::strcmp(text, "1") == 0 || EqualsIgnoringCase(text, "true")) {
    *value = true;
    return true;
  }
  if (std::strcmp(text, "0") == 0 || EqualsIgnoringCase(text, "false")) {
    *value = false;
    return true;
  }
  return false;
}

}  // namespace BooleanExpressionEvaluator
