/*
 * Takes boolean expressions from text through tokens and postfix order to a value or a tree, and
 * from the tree back to text. Two texts count as the same expression when TruthTable gives the
 * same string for both. The callbacks at the top decide what a symbol is worth and whether
 * Simplify keeps an operator as a node or folds it into a literal. Trees made by Simplify belong
 * to the caller, so the tests hold them in a unique_ptr or delete them. Very deep inputs run on a
 * thread with a small stack.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "device_config/targeting/BooleanExpressionEvaluator.h"

namespace bee = BooleanExpressionEvaluator;

namespace {

using Assignment = std::map<std::string, bool>;

// Symbols take their value from the assignment; "1" and "0" are literals;
// anything else cannot be evaluated.
bool LookUp(const std::string& symbol, bool* value, void* context) {
  if (symbol == "1" || symbol == "0") {
    *value = symbol == "1";
    return true;
  }
  auto* assignment = static_cast<Assignment*>(context);
  auto it = assignment->find(symbol);
  // Returning false makes the evaluation end with code 4 and a message naming the symbol.
  if (it == assignment->end()) return false;
  *value = it->second;
  return true;
}

// Symbol callback for Simplify that keeps the text of each symbol as its leaf.
bool Identity(const std::string& symbol, std::string* out, void*) {
  *out = symbol;
  return true;
}
// An operator callback that returns false declines to fold, so the operator stays in the tree as a
// node.
bool NeverNot(int, const std::string&, std::string*, void*) { return false; }
bool NeverBinary(int, const std::string&, const std::string&, std::string*, void*) { return false; }

// Folds only over a literal: ~ over "1" gives "0", while ~ over "p" is declined and stays a node.
bool FoldNot(int, const std::string& operand, std::string* out, void*) {
  bool value;
  if (!bee::ParseBooleanLiteral(operand.c_str(), &value)) return false;
  *out = bee::BooleanLiteral(!value, true);
  return true;
}
// Both operands have to be literals. "0 & p" is left as it is, even though its value does not
// depend on p.
bool FoldBinary(int op, const std::string& left, const std::string& right, std::string* out, void*) {
  bool l, r;
  if (!bee::ParseBooleanLiteral(left.c_str(), &l) || !bee::ParseBooleanLiteral(right.c_str(), &r)) return false;
  *out = bee::BooleanLiteral(op == bee::kAnd ? (l && r) : (l || r), true);
  return true;
}

// The value of the expression under every assignment of the symbols, as a
// string of '0'/'1'; "E" plus the message when it does not evaluate.
std::string TruthTable(const std::string& text, const std::vector<std::string>& symbols) {
  bool value = false;
  std::string message;
  Assignment assignment;
  for (const std::string& symbol : symbols) assignment[symbol] = false;
  // A first run with every symbol false finds out whether the text evaluates at all and yields the
  // message if not. A symbol missing from `symbols` fails here, unless it is one of the literals 1
  // and 0.
  if (bee::Evaluate(text.c_str(), LookUp, &assignment, &value, &message) != bee::kOk) return "E" + message;
  bee::TokenQueue postfix;
  EXPECT_EQ(bee::Parse(text.c_str(), &postfix), bee::kOk);
  std::string table;
  // Bit i of the row number is the value of symbol i, so the first symbol changes fastest. For a
  // and b the rows are neither, a alone, b alone and both, which makes "a & b" come out as "0001".
  for (unsigned bits = 0; bits < (1u << symbols.size()); ++bits) {
    for (size_t i = 0; i < symbols.size(); ++i) assignment[symbols[i]] = (bits >> i) & 1;
    // The same queue serves all the rows, so an evaluation must not use it up.
    EXPECT_EQ(bee::EvaluatePostfix(postfix, LookUp, &assignment, &value, &message), bee::kOk) << message;
    table.push_back(value ? '1' : '0');
  }
  return table;
}

// Takes over the tree that Simplify allocates. A failure is reported with EXPECT, which does not
// stop the caller, and the pointer returned is then null.
std::unique_ptr<bee::Expression> SimplifyOrFail(const char* text, bee::NotCallback notOp = NeverNot,
                                                bee::BinaryCallback binaryOp = NeverBinary) {
  bee::Expression* tree = nullptr;
  std::string message;
  EXPECT_EQ(bee::Simplify(text, Identity, notOp, binaryOp, nullptr, &tree, &message), bee::kOk) << message;
  return std::unique_ptr<bee::Expression>(tree);
}

std::string Print(const bee::Expression& tree, bool andAsSpace, bool unquotedRoot) {
  std::string out;
  EXPECT_TRUE(tree.ToText(&out, andAsSpace, unquotedRoot));
  return out;
}

// Runs the body on a thread whose stack is 256 KiB, so any recursion over
// the depth of the input overflows it.
void RunOnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  // A thread entry point takes a single pointer, so the body travels as a heap copy that the
  // thread owns and frees.
  auto* task = new std::function<void()>(body);
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(arg));
                  (*owned)();
                  return nullptr;
                },
                task),
            0);
  // Waiting here lets a body refer to the locals of its caller.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace

// Each text goes through both Evaluate and Simplify, which must agree on code and message. The
// position in a quote error is the index of the opening quote, 2 for "x 'abc". In "() a" the
// symbol after the closing parenthesis implies an &, which then has only one value to work on.
TEST(BooleanExpressionTest, FailuresGiveTheirCodeAndMessage) {
  struct Case {
    const char* text;
    int code;
    const char* message;
  } cases[] = {
      {"", 1, "Too many value(s). Error encountered: bad syntax"},
      {"   ", 1, "Too many value(s). Error encountered: bad syntax"},
      {nullptr, 1, "Invalid expression"},
      {"'abc", 3, "Syntax error at ch 0: mismatch quotes"},
      {"x 'abc", 3, "Syntax error at ch 2: mismatch quotes"},
      {"(a", 2, "Error encountered: mismatch parentheses"},
      {"a)", 2, "Error encountered: mismatch parentheses"},
      {"a |", 1, "Insufficent value(s) for operator: |. Error encountered: bad syntax"},
      {"() a", 1, "Insufficent value(s) for operator: &. Error encountered: bad syntax"},
      {"x", 4, "Fail to evaluate symbol: x. Error encountered: invalid symbol"},
      {"a & ''", 4, "Fail to evaluate symbol: . Error encountered: invalid symbol"},
      {"~", 1, "Insufficent value(s) for operator: ~. Error encountered: bad syntax"},
  };
  for (const Case& c : cases) {
    Assignment assignment{{"a", true}, {"b", true}, {"c", true}};
    bool value = true;
    // Old text has to be replaced by the message, not added to.
    std::string message = "stale";
    EXPECT_EQ(bee::Evaluate(c.text, LookUp, &assignment, &value, &message), c.code) << (c.text ? c.text : "null");
    EXPECT_EQ(message, c.message);
    EXPECT_TRUE(value) << "the value is left alone on failure";

    // This address is never followed; it only shows that a failed Simplify does not touch its
    // result.
    bee::Expression* tree = reinterpret_cast<bee::Expression*>(0x1);
    // Refuses the symbols of these cases that LookUp does not find, so that Simplify fails where
    // Evaluate does.
    int simplified = bee::Simplify(c.text, [](const std::string& s, std::string* out, void*) {
      if (s == "x" || s.empty()) return false;
      *out = s;
      return true;
    }, NeverNot, NeverBinary, nullptr, &tree, &message);
    EXPECT_EQ(simplified, c.code);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(tree, reinterpret_cast<bee::Expression*>(0x1));
  }
}

// Terms side by side mean AND, AND binds tighter than OR, and NOT binds tightest, so "a | b & c"
// is a | (b & c). Every table runs over a, b and c, even for a text that uses one of them, so all
// have 8 rows and can be compared.
TEST(BooleanExpressionTest, SpellingsOfTheSameExpressionHaveOneTruthTable) {
  const std::vector<std::string> abc{"a", "b", "c"};
  const std::vector<std::vector<std::string>> groups{
      {"a b", "a & b", "a AND b", "a and b", "a&b", "(a)(b)"},
      {"NOT a", "not a", "~a", "~~~a"},
      {"a OR b", "a|b", "a or b"},
      {"~~a", "a", "'a'", "\"a\""},
      {"a | b & c", "a | (b & c)", "a or b c"},
      {"~a & b", "(~a) & b", "b ~a"},
      {"~(a|b)", "~a ~b"},
      {"a & b & c", "a & (b & c)", "(a b) c"},
  };
  for (const auto& group : groups) {
    std::string expected = TruthTable(group[0], abc);
    // Without this, texts that all fail with the same message would pass as equal.
    ASSERT_NE(expected[0], 'E') << group[0] << ": " << expected;
    for (const std::string& text : group) EXPECT_EQ(TruthTable(text, abc), expected) << text;
  }
  // Keywords are whole unquoted words only; everything else is a symbol.
  for (const char* symbol : {"NOTHING", "ANDROID", "'not'", "\"or\"", "a:1", "'a b'", "'x\"y'", "\"x'y\""}) {
    std::string bare = symbol;
    // LookUp gets the symbol without its quotes, so the table must know it by the bare text.
    if (bare.front() == '\'' || bare.front() == '"') bare = bare.substr(1, bare.size() - 2);
    EXPECT_EQ(TruthTable(symbol, {bare}), "01") << symbol;
  }
  // The colon is part of the first symbol. The result is "a:" AND "b", true only in the last of
  // the four rows.
  EXPECT_EQ(TruthTable("a: b", {"a:", "b"}), "0001");
}

TEST(BooleanExpressionTest, TokensAndPostfixOrderAsText) {
  std::string out;
  EXPECT_TRUE(bee::ToPostfixText("a | b & c", &out));
  EXPECT_EQ(out, "a b c & |");
  EXPECT_TRUE(bee::ToPostfixText("~a & ~(b | c)", &out));
  EXPECT_EQ(out, "a ~ b c | ~ &");
  EXPECT_TRUE(bee::Normalize("a b", &out));
  EXPECT_EQ(out, "a & b");
  // The keyword ends at the parenthesis even with no space between them. 'x y' keeps its quotes,
  // since without them it would read as two symbols.
  EXPECT_TRUE(bee::Normalize("not 'x y' OR(z)", &out));
  EXPECT_EQ(out, "~ 'x y' | ( z )");
  // On failure the output holds the error message in place of an expression.
  EXPECT_FALSE(bee::Normalize("a \"b", &out));
  EXPECT_EQ(out, "Syntax error at ch 2: mismatch quotes");
  EXPECT_FALSE(bee::ToPostfixText("(a", &out));
  EXPECT_EQ(out, "Error encountered: mismatch parentheses");
}

TEST(BooleanExpressionTest, PostfixThatTheTableDoesNotKnowIsAnInvalidOperator) {
  // Built by hand to hand the evaluator an operator it has no entry for. Both symbols resolve, so
  // the operator alone causes the failure.
  bee::TokenQueue postfix{{bee::kSymbol, "a"}, {bee::kSymbol, "b"}, {bee::kOperator, "^"}};
  Assignment assignment{{"a", true}, {"b", true}};
  bool value = false;
  std::string message;
  EXPECT_EQ(bee::EvaluatePostfix(postfix, LookUp, &assignment, &value, &message), bee::kInvalidOperator);
  EXPECT_EQ(message, "Invalid operator: ^");
}

// In these trees parentheses appear only where a looser operator sits under a tighter one: the |
// in "(a|b) c" needs them, while the AND in "a b|c" does not. The second argument of ToText writes
// AND as a space, and the third leaves the quotes off a tree that is a single leaf.
TEST(BooleanExpressionTest, TreesPrintWithTheFewestParentheses) {
  auto notOfOr = SimplifyOrFail("~(a|b)");
  ASSERT_EQ(notOfOr->kind, bee::Expression::kUnary);
  EXPECT_EQ(notOfOr->left->kind, bee::Expression::kBinary);
  EXPECT_EQ(notOfOr->left->parent, notOfOr.get());
  EXPECT_EQ(Print(*notOfOr, true, true), "~(a|b)");

  auto orUnderAnd = SimplifyOrFail("(a|b) c");
  EXPECT_EQ(Print(*orUnderAnd, true, true), "(a|b) c");
  EXPECT_EQ(Print(*orUnderAnd, false, true), "(a|b)&c");
  EXPECT_EQ(Print(*SimplifyOrFail("a b | c"), true, true), "a b|c");
  EXPECT_EQ(Print(*SimplifyOrFail("~(a b)"), false, false), "~(a&b)");

  auto spaced = SimplifyOrFail("'a b' & c");
  // The quotes stay although the third argument is true, because the leaf is not the root: "a b c"
  // would read as three symbols.
  EXPECT_EQ(Print(*spaced, true, true), "'a b' c");
  bee::Expression leaf("a b");
  EXPECT_EQ(Print(leaf, true, true), "a b");
  EXPECT_EQ(Print(leaf, true, false), "'a b'");
}

// A leaf is quoted when its bare text would read as a keyword, an operator or several symbols.
// Single quotes are used unless the text contains one, so it's is put in double quotes. "nota"
// only begins like a keyword and stays bare.
TEST(BooleanExpressionTest, LeavesThatWouldReadAsSomethingElseAreQuoted) {
  struct Case {
    const char* leaf;
    const char* printed;
  } cases[] = {
      {"not", "'not'"}, {"OR", "'OR'"},     {"And", "'And'"}, {"it's", "\"it's\""},
      {"x\"y", "'x\"y'"}, {"a|b", "'a|b'"}, {"nota", "nota"}, {"x\ty", "'x\ty'"},
  };
  for (const Case& c : cases) {
    bee::Expression leaf(c.leaf);
    EXPECT_EQ(Print(leaf, true, false), c.printed) << c.leaf;
    // Read back, the printed text is the one symbol again.
    EXPECT_EQ(TruthTable(c.printed, {c.leaf}), "01") << c.printed;
  }
  std::string out = "stale";
  // Text with both kinds of quote fits inside neither, and an empty leaf has nothing to print.
  // Both are refused, and the old output is cleared.
  EXPECT_FALSE(bee::Expression("it's \"so\"").ToText(&out, true, false));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(bee::Expression("").ToText(&out, true, false));

  // An operator node over an invalid node would print as "~" alone.
  bee::Token notToken{bee::kOperator, "~"};
  bee::Expression node(bee::OperatorInfo(notToken), new bee::Expression(""), nullptr);
  ASSERT_EQ(node.kind, bee::Expression::kUnary);
  EXPECT_FALSE(node.ToText(&out, true, true));
}

TEST(BooleanExpressionTest, InvalidOperatorNodesAdoptNothing) {
  bee::Token andToken{bee::kOperator, "&"};
  auto child = std::make_unique<bee::Expression>("a");
  // An & with one operand gives an invalid node. The leaf stays with `child`, which still frees
  // it; had the node adopted it too, it would have two owners.
  bee::Expression node(bee::OperatorInfo(andToken), child.get(), nullptr);
  EXPECT_EQ(node.kind, bee::Expression::kInvalid);
  EXPECT_EQ(node.left, nullptr);
  EXPECT_EQ(child->parent, nullptr);
}

TEST(BooleanExpressionTest, SimplifiedTreesParseBackWithTheSameTruthTable) {
  // Mixes literals, texts that need quotes and plain symbols. The `names` below must hold the bare
  // text of each one that is not a literal, or the truth table fails with an unknown symbol.
  const std::vector<std::string> pool{"1", "0", "'not'", "'OR'", "'x y'", "\"it's\"", "'a|b'", "p", "q", "r"};
  const std::vector<std::string> joins{" & ", " | ", " ", " and ", " or ", "&", "|"};
  // The fixed seed, and a plain remainder in place of a library distribution, give the same 300
  // expressions on every run.
  std::mt19937 random(35);
  auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
  for (int round = 0; round < 300; ++round) {
    // A random expression of up to 12 symbols with random NOTs and
    // parentheses that always pair.
    std::string text;
    int open = 0;
    size_t symbols = 1 + pick(12);
    for (size_t i = 0; i < symbols; ++i) {
      if (i) text += joins[pick(joins.size())];
      // The NOT is written before a possible parenthesis, so it can apply to a whole group as well
      // as to one symbol.
      if (pick(4) == 0) text += pick(2) ? "~" : "not ";
      if (pick(4) == 0) {
        text += "(";
        ++open;
      }
      text += pool[pick(pool.size())];
      // Closing right after a symbol means a pair is never empty. Parentheses still open at the
      // end are closed together after the loop.
      if (open && pick(3) == 0) {
        text += ")";
        --open;
      }
    }
    text.append(open, ')');

    const std::vector<std::string> names{"not", "OR", "x y", "it's", "a|b", "p", "q", "r"};
    std::string original = TruthTable(text, names);
    ASSERT_NE(original[0], 'E') << text << ": " << original;
    // The tree is built once with its operators kept and once with literals folded. Each is
    // printed with AND as & and as a space, and all four texts must give the original table of 256
    // rows.
    for (bool fold : {false, true}) {
      std::unique_ptr<bee::Expression> tree = fold ? SimplifyOrFail(text.c_str(), FoldNot, FoldBinary)
                                                   : SimplifyOrFail(text.c_str());
      ASSERT_TRUE(tree) << text;
      for (bool andAsSpace : {false, true}) {
        std::string printed;
        ASSERT_TRUE(tree->ToText(&printed, andAsSpace, false)) << text;
        EXPECT_EQ(TruthTable(printed, names), original) << text << " printed as " << printed;
      }
    }
  }
}

TEST(BooleanExpressionTest, DeepInputsRunWithoutRecursion) {
  // A stack of 256 KiB has 262144 bytes, about a quarter of a byte for each of a million levels,
  // so one call per level cannot fit.
  const size_t kDepth = 1000000;
  struct Input {
    std::string text;
    bool value;
  };
  std::vector<Input> inputs;
  // The number of NOTs is even, so they cancel out and the value is that of a.
  inputs.push_back({std::string(kDepth, '~') + "a", true});
  inputs.push_back({std::string(kDepth, '(') + "a" + std::string(kDepth, ')'), true});
  // Makes 100001 symbols joined in turn by an implied and a written AND. The text has no nesting,
  // but its tree is one long chain.
  std::string chain = "a";
  for (int i = 0; i < 100000; ++i) chain += i % 2 ? " & a" : " a";
  inputs.push_back({chain, true});

  for (const Input& input : inputs) {
    RunOnSmallStack([&input] {
      Assignment assignment{{"a", true}};
      bool value = false;
      std::string message;
      // A failed ASSERT leaves only this body, and the loop goes on with the next input.
      ASSERT_EQ(bee::Evaluate(input.text.c_str(), LookUp, &assignment, &value, &message), bee::kOk) << message;
      EXPECT_EQ(value, input.value);

      bee::Expression* tree = nullptr;
      ASSERT_EQ(bee::Simplify(input.text.c_str(), Identity, NeverNot, NeverBinary, nullptr, &tree, &message),
                bee::kOk);
      std::string printed;
      EXPECT_TRUE(tree->ToText(&printed, true, false));
      EXPECT_FALSE(printed.empty());
      // Freed inside the body, because destroying the tree must not recurse either.
      delete tree;
    });
  }
  // A tree folded to one literal as it is built.
  RunOnSmallStack([&inputs] {
    bee::Expression* tree = nullptr;
    std::string message;
    std::string ones = inputs[0].text;
    // Puts the literal 1 in place of the a at the end, so the even run of NOTs folds back to "1".
    ones.back() = '1';
    ASSERT_EQ(bee::Simplify(ones.c_str(), Identity, FoldNot, FoldBinary, nullptr, &tree, &message), bee::kOk);
    EXPECT_EQ(tree->text, "1");
    delete tree;
  });
}

TEST(BooleanExpressionTest, LongInputsTokenizeInOnePass) {
  // A megabyte of short symbols: consuming the text from its front by
  // erasing would copy the rest for every token.
  std::string text;
  while (text.size() < (1u << 20)) text += "ab | ";
  text += "ab";
  bee::TokenQueue tokens;
  size_t consumed = 0;
  ASSERT_EQ(bee::Tokenize(text, &tokens, &consumed), bee::kOk);
  EXPECT_EQ(consumed, text.size());
  // Each "ab | " is 5 characters and 2 tokens. The loop stops after 209716 rounds with 1048580
  // characters, and the last "ab" makes 1048582. The division drops those two, which leaves 2 *
  // 209716 + 1 = 419433 tokens.
  EXPECT_EQ(tokens.size(), 2 * (text.size() / 5) + 1);
}

// The digits 1 and 0 and the words true and false count as literals, the words without regard to
// case. The whole text has to match, so "10" and "truth" do not.
TEST(BooleanExpressionTest, Literals) {
  for (const char* yes : {"1", "0", "TRUE", "False", "true"}) EXPECT_TRUE(bee::IsBooleanLiteral(yes)) << yes;
  for (const char* no : {"yes", "2", "", "10", "truth"}) EXPECT_FALSE(bee::IsBooleanLiteral(no)) << no;
  EXPECT_FALSE(bee::IsBooleanLiteral(nullptr));
  // Starts as true so that a write by the failing parse would show.
  bool value = true;
  EXPECT_FALSE(bee::ParseBooleanLiteral("2", &value));
  EXPECT_TRUE(value);
  EXPECT_TRUE(bee::ParseBooleanLiteral("FALSE", &value));
  EXPECT_FALSE(value);
  // The second argument chooses between digits and words.
  EXPECT_STREQ(bee::BooleanLiteral(true, true), "1");
  EXPECT_STREQ(bee::BooleanLiteral(false, false), "false");
  // A code without a name also reads as "ok", so the name alone does not tell success.
  EXPECT_STREQ(bee::ErrorName(99), "ok");
  EXPECT_STREQ(bee::ErrorName(5), "invalid operator");
}
