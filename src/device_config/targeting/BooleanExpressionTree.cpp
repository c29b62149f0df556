// Expression trees: building, freeing and printing, all without recursion.

#include <cctype>
#include <cstring>
#include <vector>

#include "device_config/targeting/BooleanExpressionEvaluator.h"

namespace BooleanExpressionEvaluator {

namespace {

struct OperatorRow {
  const char* text;
  int index;
  int precedence;
};

// Lookup is by exact text, so only these one-character spellings get an index; a token still
// spelled "and" would keep index -1.
constexpr OperatorRow kOperators[] = {{"~", kNot, 1}, {"&", kAnd, 2}, {"|", kOr, 3}};

constexpr const char* kWhitespace = "\f\n\r\t\v ";
constexpr const char* kOperatorChars = "~&|()";

bool HasAnyOf(const std::string& text, const char* set) {
  return text.find_first_of(set) != std::string::npos;
}

// Case is ignored, so "Or" counts as a keyword. Longer texts leave early, since no keyword has
// more than three letters.
bool IsKeyword(const std::string& text) {
  if (text.size() > 3) return false;
  std::string lowered;
  for (char c : text) lowered.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lowered == "not" || lowered == "and" || lowered == "or";
}

// Appends a leaf's text so that the tokenizer reads it back as this one
// symbol; false when no quoting can do that.
bool AppendQuotedLeaf(const std::string& text, std::string* out) {
  bool apostrophe = text.find('\'') != std::string::npos;
  bool doubleQuote = text.find('"') != std::string::npos;
  if (apostrophe && doubleQuote) return false;
  // A text such as abc goes out bare, while a b, x&y or NOT needs quotes to stay one symbol.
  if (!apostrophe && !doubleQuote && !IsKeyword(text) && !HasAnyOf(text, kWhitespace) &&
      !HasAnyOf(text, kOperatorChars)) {
    out->append(text);
    return true;
  }
  // The quote used is the one the text does not hold, so it's is written as "it's" and a b as 'a
  // b'.
  char quote = apostrophe ? '"' : '\'';
  out->push_back(quote);
  out->append(text);
  out->push_back(quote);
  return true;
}

}  // namespace

OperatorInfo::OperatorInfo(const Token& token) : kind(token.kind), text(token.text) {
  // Other tokens, and operators not in the table, keep index -1, which makes the Expression
  // constructor refuse them.
  if (kind != kOperator) return;
  for (const OperatorRow& row : kOperators) {
    if (text == row.text) {
      index = row.index;
      precedence = row.precedence;
      return;
    }
  }
}

// kind is declared before text and so is initialized first; the emptiness test therefore sees
// leafText before the move takes it.
Expression::Expression(std::string leafText) : kind(leafText.empty() ? kInvalid : kLeaf), text(std::move(leafText)) {}

Expression::Expression(const OperatorInfo& info, Expression* leftNode, Expression* rightNode) : op(info) {
  if (info.index == kNot && leftNode && !rightNode) {
    kind = kUnary;
  } else if ((info.index == kAnd || info.index == kOr) && leftNode && rightNode) {
    kind = kBinary;
  } else {
    // left and right stay null here, so destroying the refused node leaves the caller's children
    // alone.
    return;
  }
  left = leftNode;
  right = rightNode;
  left->parent = this;
  if (right) right->parent = this;
}

// Descendants move onto pending and each node is unlinked before it is deleted, so a nested
// destructor finds no children and returns at once. Children must come from new, and none may be
// deleted while its parent still points to it.
Expression::~Expression() {
  std::vector<Expression*> pending;
  if (left) pending.push_back(left);
  if (right) pending.push_back(right);
  left = right = nullptr;
  while (!pending.empty()) {
    Expression* node = pending.back();
    pending.pop_back();
    if (node->left) pending.push_back(node->left);
    if (node->right) pending.push_back(node->right);
    // Without this, the delete below would free children that pending already holds.
    node->left = node->right = nullptr;
    delete node;
  }
}

bool Expression::ToText(std::string* out, bool andAsSpace, bool unquotedRoot) const {
  out->clear();
  // Either a node to print or a fixed piece of text.
  struct Step {
    const Expression* node;
    const char* piece;
  };
  std::vector<Step> steps{{this, nullptr}};
  // Steps are popped in reverse order, so the closing parenthesis goes in first to come out last.
  auto pushChild = [&steps](const Expression* child, bool parenthesize) {
    if (parenthesize) steps.push_back({nullptr, ")"});
    steps.push_back({child, nullptr});
    if (parenthesize) steps.push_back({nullptr, "("});
  };
  while (!steps.empty()) {
    Step step = steps.back();
    steps.pop_back();
    if (step.piece) {
      out->append(step.piece);
      continue;
    }
    const Expression* node = step.node;
    switch (node->kind) {
      case kLeaf:
        // Only a root leaf goes out raw; a leaf that has a parent is quoted as needed even when
        // ToText is called on it directly.
        if (node == this && !parent && unquotedRoot) {
          out->append(node->text);
        } else if (!AppendQuotedLeaf(node->text, out)) {
          out->clear();
          return false;
        }
        break;
      case kUnary:
        pushChild(node->left, node->left->kind == kBinary);
        steps.push_back({nullptr, "~"});
        break;
      case kBinary: {
        // Only a looser child needs parentheses: a&(b|c) keeps them because 3 > 2, while (a&b)|c
        // prints as a&b|c. Equal precedence goes without, so a&(b&c) prints as a&b&c, grouped
        // differently but with the same value.
        auto needsParentheses = [node](const Expression* child) {
          return child->kind == kBinary && child->op.precedence > node->op.precedence;
        };
        pushChild(node->right, needsParentheses(node->right));
        steps.push_back({nullptr, andAsSpace && node->op.index == kAnd ? " " : node->op.text.c_str()});
        pushChild(node->left, needsParentheses(node->left));
        break;
      }
      default:
        // An invalid node prints nothing, which under an operator would
        // leave text that does not parse.
        out->clear();
        return false;
    }
  }
  return !out->empty();
}

}  // namespace BooleanExpressionEvaluator
