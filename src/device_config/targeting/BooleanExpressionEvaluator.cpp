// Tokens, postfix order, evaluation and simplification of the "_match"
// language.

#include "device_config/targeting/BooleanExpressionEvaluator.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

namespace BooleanExpressionEvaluator {

namespace {

constexpr std::string_view kWhitespace = "\f\n\r\t\v ";
constexpr std::string_view kOperatorChars = "~&|()";
constexpr std::string_view kQuotes = "'\"";

struct Keyword {
  const char* word;
  const char* op;
};
constexpr Keyword kKeywords[] = {{"not", "~"}, {"and", "&"}, {"or", "|"}};

bool IsIn(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

bool EqualsIgnoringCase(const char* text, const char* word) {
  size_t length = std::strlen(word);
  if (std::strlen(text) != length) return false;
  return Lowered(text) == word;
}

void AppendFailure(std::string* message, int code) {
  if (!message->empty()) message->append(". ");
  message->append("Error encountered: ");
  message->append(ErrorName(code));
}

void SetSyntaxError(std::string* message, size_t position, int code) {
  message->assign("Syntax error at ch ");
  message->append(std::to_string(position));
  message->append(": ");
  message->append(ErrorName(code));
}

// Operands an operator takes, or 0 for a record outside the table.
int OperandCount(const OperatorInfo& info) {
  if (info.index == kNot) return 1;
  if (info.index == kAnd || info.index == kOr) return 2;
  return 0;
}

// Checks an operator against the operand stack; 0 when it may run.
int CheckOperator(const OperatorInfo& info, size_t available, std::string* message) {
  int needed = OperandCount(info);
  if (needed == 0) {
    message->append("Invalid operator: ");
    message->append(info.text);
    return kInvalidOperator;
  }
  if (available < static_cast<size_t>(needed)) {
    message->append("Insufficent value(s) for operator: ");
    message->append(info.text);
    return kBadSyntax;
  }
  return kOk;
}

void AppendTokenLine(const TokenQueue& tokens, std::string* out) {
  out->clear();
  for (const Token& token : tokens) {
    if (!out->empty()) out->push_back(' ');
    bool quote = token.text.find_first_of(kWhitespace) != std::string::npos;
    if (quote) out->push_back('\'');
    out->append(token.text);
    if (quote) out->push_back('\'');
  }
}

}  // namespace

Token NextToken(std::string_view text, size_t* pos) {
  size_t at = *pos;
  while (at < text.size() && IsIn(kWhitespace, text[at])) ++at;
  if (at >= text.size()) {
    *pos = text.size();
    return {};
  }
  char first = text[at];
  if (IsIn(kOperatorChars, first)) {
    *pos = at + 1;
    int kind = first == '(' ? kOpenParenthesis : first == ')' ? kCloseParenthesis : kOperator;
    return {kind, std::string(1, first)};
  }
  size_t end;
  if (IsIn(kQuotes, first)) {
    size_t closing = text.find(first, at + 1);
    if (closing == std::string_view::npos) {
      *pos = at;
      return {kUnclosedQuote, {}};
    }
    end = closing + 1;
  } else {
    end = at;
    while (end < text.size() && !IsIn(kWhitespace, text[end]) && !IsIn(kOperatorChars, text[end]) &&
           !IsIn(kQuotes, text[end]))
      ++end;
  }
  *pos = end;
  Token token{kSymbol, std::string(text.substr(at, end - at))};
  if (token.text.size() <= 8) {
    std::string lowered = Lowered(token.text);
    for (const Keyword& keyword : kKeywords) {
      if (lowered == keyword.word) return {kOperator, keyword.op};
    }
  }
  if (!token.text.empty() && IsIn(kQuotes, token.text.front())) token.text.erase(0, 1);
  if (!token.text.empty() && IsIn(kQuotes, token.text.back())) token.text.pop_back();
  return token;
}

int Tokenize(std::string_view text, TokenQueue* tokens, size_t* consumed) {
  tokens->clear();
  size_t pos = 0;
  int previous = kEnd;
  Token token;
  for (;;) {
    token = NextToken(text, &pos);
    if (token.kind < 0) break;
    bool startsTerm = token.kind == kSymbol || token.kind == kOpenParenthesis ||
                      (token.kind == kOperator && token.text == "~");
    if (startsTerm && (previous == kSymbol || previous == kCloseParenthesis)) tokens->push_back({kOperator, "&"});
    previous = token.kind;
    tokens->push_back(std::move(token));
  }
  if (consumed) *consumed = pos;
  if (token.kind == kUnclosedQuote) return kMismatchQuotes;
  return pos == text.size() ? kOk : kBadSyntax;
}

int ToPostfix(const TokenQueue& tokens, TokenQueue* postfix) {
  postfix->clear();
  std::vector<const Token*> stack;
  for (const Token& token : tokens) {
    switch (token.kind) {
      case kSymbol:
        postfix->push_back(token);
        break;
      case kOperator: {
        int precedence = OperatorInfo(token).precedence;
        while (!stack.empty() && stack.back()->kind == kOperator &&
               OperatorInfo(*stack.back()).precedence < precedence) {
          postfix->push_back(*stack.back());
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
          postfix->push_back(*stack.back());
          stack.pop_back();
        }
        if (stack.empty()) return kMismatchParentheses;
        stack.pop_back();
        break;
      default:
        break;
    }
  }
  while (!stack.empty()) {
    if (stack.back()->kind == kOpenParenthesis) return kMismatchParentheses;
    postfix->push_back(*stack.back());
    stack.pop_back();
  }
  return kOk;
}

int EvaluatePostfix(const TokenQueue& postfix, SymbolCallback symbol, void* context, bool* value,
                    std::string* message) {
  std::vector<char> stack;
  for (const Token& token : postfix) {
    if (token.kind == kSymbol) {
      bool truth = false;
      if (!symbol || !symbol(token.text, &truth, context)) {
        message->append("Fail to evaluate symbol: ");
        message->append(token.text);
        return kInvalidSymbol;
      }
      stack.push_back(truth);
      continue;
    }
    OperatorInfo info(token);
    int code = CheckOperator(info, stack.size(), message);
    if (code != kOk) return code;
    if (info.index == kNot) {
      stack.back() = !stack.back();
    } else {
      bool right = stack.back();
      stack.pop_back();
      bool left = stack.back();
      stack.back() = info.index == kAnd ? (left && right) : (left || right);
    }
  }
  if (stack.size() != 1) {
    message->append("Too many value(s)");
    return kBadSyntax;
  }
  *value = stack.back();
  return kOk;
}

int SimplifyPostfix(const TokenQueue& postfix, SymbolTextCallback symbol, NotCallback notOp, BinaryCallback binaryOp,
                    void* context, Expression** tree, std::string* message) {
  std::vector<std::unique_ptr<Expression>> stack;
  std::string out;
  for (const Token& token : postfix) {
    out.clear();
    if (token.kind == kSymbol) {
      if (!symbol || !symbol(token.text, &out, context) || out.empty()) {
        message->append("Fail to evaluate symbol: ");
        message->append(token.text);
        return kInvalidSymbol;
      }
      stack.push_back(std::make_unique<Expression>(std::move(out)));
      continue;
    }
    OperatorInfo info(token);
    int code = CheckOperator(info, stack.size(), message);
    if (code != kOk) return code;
    if (info.index == kNot) {
      std::unique_ptr<Expression> operand = std::move(stack.back());
      stack.pop_back();
      if (notOp && notOp(info.index, operand->text, &out, context)) {
        stack.push_back(std::make_unique<Expression>(std::move(out)));
      } else {
        auto node = std::make_unique<Expression>(info, operand.get(), nullptr);
        operand.release();
        stack.push_back(std::move(node));
      }
    } else {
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
  return ToPostfix(tokens, postfix);
}

namespace {

// The shared front of Evaluate and Simplify: tokens into postfix order.
int PrepareExpression(const char* text, TokenQueue* postfix, std::string* message) {
  message->clear();
  if (!text) {
    message->assign("Invalid expression");
    return kBadSyntax;
  }
  std::string_view view(text);
  TokenQueue tokens;
  size_t consumed = 0;
  int code = Tokenize(view, &tokens, &consumed);
  if (code != kOk) {
    SetSyntaxError(message, consumed, code);
    return code;
  }
  code = ToPostfix(tokens, postfix);
  if (code != kOk) AppendFailure(message, code);
  return code;
}

}  // namespace

int Evaluate(const char* text, SymbolCallback symbol, void* context, bool* value, std::string* message) {
  TokenQueue postfix;
  int code = PrepareExpression(text, &postfix, message);
  if (code != kOk) return code;
  code = EvaluatePostfix(postfix, symbol, context, value, message);
  if (code != kOk) AppendFailure(message, code);
  return code;
}

int Simplify(const char* text, SymbolTextCallback symbol, NotCallback notOp, BinaryCallback binaryOp, void* context,
             Expression** tree, std::string* message) {
  TokenQueue postfix;
  int code = PrepareExpression(text, &postfix, message);
  if (code != kOk) return code;
  code = SimplifyPostfix(postfix, symbol, notOp, binaryOp, context, tree, message);
  if (code != kOk) AppendFailure(message, code);
  return code;
}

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
    default:
      return "ok";
  }
}

bool IsBooleanLiteral(const char* text) {
  bool ignored;
  return ParseBooleanLiteral(text, &ignored);
}

const char* BooleanLiteral(bool value, bool numeric) {
  if (numeric) return value ? "1" : "0";
  return value ? "true" : "false";
}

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
