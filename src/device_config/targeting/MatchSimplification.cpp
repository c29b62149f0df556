/*
 * Reduces match attributes to the part a device leaves undecided and merges two attribute sets
 * into one. simplifyMatchAttributes hands the "_match" text to the expression evaluator with three
 * callbacks, which settle symbols, negations and pairs of operands. getMatchExpression builds on
 * it to turn a set into one text, and mergeMatchAttribute joins two such texts and simplifies the
 * result again. The callbacks share a MatchContext naming the device, the attributes and the names
 * that must stay open.
 */
#include "device_config/targeting/MatchSimplification.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>

#include "device_config/targeting/BooleanExpressionEvaluator.h"
#include "foundation/system/VersionValues.h"
#include "foundation/text/TextHelpers.h"

namespace bee = BooleanExpressionEvaluator;

namespace {

bool IsAnyVendorDevice(const TargetDevice* target) {
  return target && ParseNumber(target->GetDefinition("_vendorID")) == 0xFFFFFFFFu;
}

// Splits "name:value" at its first colon; false without one.
bool SplitTerm(const std::string& term, std::string* name, std::string* value) {
  size_t colon = term.find(':');
  if (colon == std::string::npos) return false;
  *name = term.substr(0, colon);
  *value = term.substr(colon + 1);
  return true;
}

// Name and value are filled in for any term with a colon, so they mean a vendor term only when the
// result is true.
bool IsVendorTerm(const std::string& term, std::string* name, std::string* value) {
  return SplitTerm(term, name, value) && EqualsIgnoringCase(*name, "_vendorID");
}

bool SimplifySymbol(const std::string& symbol, std::string* out, void* context) {
  const auto* match = static_cast<const MatchContext*>(context);
  std::string name, value;
  lookupSymbol(*match, symbol, &name, &value);
  if (name.empty()) return false;
  // With a device, a name not in the keep set is decided at once and becomes a literal. Otherwise
  // a name that takes no part in matching counts as true, and the rest stay as "name:value" text,
  // with a bare name's value filled in from the attributes.
  if (match->target && match->keep.count(name) == 0) {
    *out = bee::BooleanLiteral(match->target->MatchAttribute(name, value), true);
  } else if (!isMatchableAttribute(name)) {
    *out = bee::BooleanLiteral(true, true);
  } else {
    *out = name + ":" + value;
  }
  return true;
}

bool SimplifyNot(int op, const std::string& operand, std::string* out, void*) {
  if (op != bee::kNot) return false;
  bool value;
  if (bee::ParseBooleanLiteral(operand.c_str(), &value)) {
    *out = bee::BooleanLiteral(!value, true);
    return true;
  }
  std::string name, vendors;
  // Only a vendor term can absorb the negation, by gaining or losing its tilde: "12|34" becomes
  // "~12|34" and back again. For other terms the callback reports that it has no reduction.
  if (!IsVendorTerm(operand, &name, &vendors) || vendors.empty()) return false;
  *out = name + ":" + (vendors[0] == '~' ? vendors.substr(1) : "~" + vendors);
  return true;
}

// Two vendor terms into one: a set of vendor ids, or its negation.
std::string CombineVendorTerms(int op, const std::string& leftName, const std::string& leftValue,
                               const std::string& rightValue) {
  auto read = [](const std::string& value, std::set<std::string>* ids) {
    size_t tildes = value.find_first_not_of('~');
    // A value made up only of tildes gives npos, which would put the pointer below far outside the
    // string; the size puts it on the terminator.
    if (tildes == std::string::npos) tildes = value.size();
    SplitToStringSet("|", value.c_str() + tildes, ids);
    // Each tilde negates once more, so an odd number means every vendor except those listed.
    return tildes % 2 == 1;
  };
  std::set<std::string> a, b, result;
  bool leftNegated = read(leftValue, &a);
  bool rightNegated = read(rightValue, &b);
  auto intersect = [&] { std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(result, result.end())); };
  auto unite = [&] { std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::inserter(result, result.end())); };
  auto minus = [&result](const std::set<std::string>& x, const std::set<std::string>& y) {
    std::set_difference(x.begin(), x.end(), y.begin(), y.end(), std::inserter(result, result.end()));
  };
  bool negated;
  // For "and", "1|2" with "~2" leaves 1, and "~1" with "~2" excludes both, giving "~1|2".
  if (op == bee::kAnd) {
    negated = leftNegated && rightNegated;
    if (!leftNegated && !rightNegated) intersect();
    else if (!leftNegated) minus(a, b);
    else if (!rightNegated) minus(b, a);
    else unite();
  } else {
    // For "or", the result is a negated set as soon as one side is: "~1|2" with "2|3" shuts out
    // only 1, giving "~1".
    negated = leftNegated || rightNegated;
    if (!leftNegated && !rightNegated) unite();
    else if (!rightNegated) minus(a, b);
    else if (!leftNegated) minus(b, a);
    else intersect();
  }
  // An empty plain set admits no vendor and is false; an empty negated set excludes none and is
  // true. So "1" and "2" gives false, while "~1" or "~2" gives true.
  if (result.empty()) return bee::BooleanLiteral(negated, true);
  std::string term = leftName + ":" + (negated ? "~" : "");
  bool first = true;
  for (const std::string& id : result) {
    if (!first) term.push_back('|');
    term += id;
    first = false;
  }
  return term;
}

bool SimplifyBinary(int op, const std::string& left, const std::string& right, std::string* out, void*) {
  bool l, r;
  bool leftLiteral = bee::ParseBooleanLiteral(left.c_str(), &l);
  bool rightLiteral = bee::ParseBooleanLiteral(right.c_str(), &r);
  if (leftLiteral && rightLiteral) {
    *out = bee::BooleanLiteral(op == bee::kAnd ? (l && r) : (l || r), true);
    return true;
  }
  // One literal either settles the result, as false does for "and" and true for "or", or drops out
  // and leaves the other operand.
  if (leftLiteral || rightLiteral) {
    bool literal = leftLiteral ? l : r;
    const std::string& other = leftLiteral ? right : left;
    if (op == bee::kAnd && !literal) {
      *out = "0";
    } else if (op == bee::kOr && literal) {
      *out = "1";
    } else {
      if (other.empty()) return false;
      *out = other;
    }
    return true;
  }
  std::string leftName, leftValue, rightName, rightValue;
  // Two undecided operands are merged only when both are vendor terms.
  if (!IsVendorTerm(left, &leftName, &leftValue) || !IsVendorTerm(right, &rightName, &rightValue)) return false;
  *out = CombineVendorTerms(op, leftName, leftValue, rightValue);
  return true;
}

// Returns false so that callers can write the message and fail in a single return statement.
bool Failure(const std::string& expression, const std::string& evaluatorMessage, std::string* message) {
  *message = "Failed to simplify attribute \"_match\" with value \"" + expression + "\"";
  if (!evaluatorMessage.empty()) *message += ". " + evaluatorMessage;
  return false;
}

}  // namespace

bool simplifyMatchAttributes(const TargetDevice* target, const AttributeMap& attributes, AttributeMap* out,
                             std::string* message) {
  bool anyVendor = IsAnyVendorDevice(target);
  auto match = attributes.find("_match");
  if (match == attributes.end()) {
    if (!target) {
      *out = attributes;
      return true;
    }
    // With a device, plain attributes are dropped without being matched here; only the vendor
    // survives, and only when the device leaves it open. The result is built apart from out, so
    // out may be the same map as attributes.
    AttributeMap result;
    auto vendor = attributes.find("_vendorID");
    if (vendor != attributes.end() && anyVendor) result.insert(*vendor);
    *out = std::move(result);
    return true;
  }

  MatchContext context;
  context.target = target;
  // Beside a "_match", the other attributes serve only as values for bare names in the expression
  // and are not carried into the result.
  context.attributes = &attributes;
  if (anyVendor) context.keep.insert("_vendorID");
  bee::Expression* root = nullptr;
  std::string evaluatorMessage;
  if (bee::Simplify(match->second.c_str(), SimplifySymbol, SimplifyNot, SimplifyBinary, &context, &root,
                    &evaluatorMessage) != bee::kOk)
    return Failure(match->second, evaluatorMessage, message);
  std::unique_ptr<bee::Expression> tree(root);
  std::string text;
  if (!tree->ToText(&text, true, true)) return Failure(match->second, "", message);
  AttributeMap result;
  // A single leaf needs no expression. A true literal leaves the result empty, a false one is a
  // failure, and a term such as "_vendorID:12" becomes a plain attribute again.
  if (tree->kind == bee::Expression::kLeaf) {
    bool value;
    if (bee::ParseBooleanLiteral(text.c_str(), &value)) {
      if (!value) return Failure(match->second, "", message);
    } else {
      std::string name, attributeValue;
      if (!SplitTerm(text, &name, &attributeValue)) name = text;
      result[name] = attributeValue;
    }
  } else {
    result["_match"] = text;
  }
  *out = std::move(result);
  return true;
}

bool getMatchExpression(const TargetDevice* target, const AttributeMap& attributes, std::string* text,
                        std::string* message) {
  text->clear();
  auto match = attributes.find("_match");
  // A lone "_match" is returned as it stands. With other attributes beside it, bare names may
  // refer to them, so the set is simplified first to write their values into the text.
  if (match != attributes.end() && attributes.size() == 1) {
    *text = match->second;
    return true;
  }
  AttributeMap simplified;
  if (!simplifyMatchAttributes(target, attributes, &simplified, message)) return false;
  match = simplified.find("_match");
  if (match != simplified.end()) {
    *text = match->second;
    return true;
  }
  for (const auto& [name, value] : simplified) {
    std::string term;
    if (!bee::Expression(name + ":" + value).ToText(&term, true, false)) {
      text->clear();
      *message = "Failed to simplify attribute \"" + name + "\" with value \"" + value + "\"";
      return false;
    }
    // All attributes of a set must fit, so the terms are put side by side as a conjunction.
    if (!text->empty()) text->push_back(' ');
    *text += term;
  }
  return true;
}

bool mergeMatchAttribute(const TargetDevice* target, const AttributeMap& first, const AttributeMap& second,
                         AttributeMap* out, std::string* message) {
  // An empty set demands nothing, so the other one is taken over unsimplified.
  if (first.empty() || second.empty()) {
    *out = first.empty() ? second : first;
    return true;
  }
  if (first.count("_match") == 0 && second.count("_match") == 0) {
    bool conflict = false;
    for (const auto& [name, value] : first) {
      auto other = second.find(name);
      // One map cannot hold two values for a name, so differing values send both sets through the
      // expression path. Without a device, vendors "1|2" and "2|3" end as "_vendorID" with value
      // "2", while "1" and "3" fail.
      if (other != second.end() && !EqualsIgnoringCase(other->second, value)) {
        conflict = true;
        break;
      }
    }
    if (!conflict) {
      AttributeMap merged = first;
      merged.insert(second.begin(), second.end());
      *out = std::move(merged);
      return true;
    }
  }
  std::string firstText, secondText;
  if (!getMatchExpression(target, first, &firstText, message) ||
      !getMatchExpression(target, second, &secondText, message))
    return false;
  // A side simplified to nothing left to decide counts as true.
  if (firstText.empty() && secondText.empty()) {
    out->clear();
    return true;
  }
  std::string combined;
  if (firstText.empty() || secondText.empty()) {
    combined = firstText.empty() ? secondText : firstText;
  } else {
    // The parentheses keep an "or" within one side from reaching into the other.
    combined = "(" + firstText + ") (" + secondText + ")";
  }
  return simplifyMatchAttributes(target, AttributeMap{{"_match", combined}}, out, message);
}
