// The compact id set behaves as an ordinary ordered set of texts would.
#include "directoryconnector/vesk/id_set.h"
#include "support/values.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vdc::vesk {
namespace {

using Model = std::set<std::string>;

std::vector<std::string> contents(const IdSet& set) { return {set.begin(), set.end()}; }

struct Op {
  char kind;  // '+' insert, '-' erase, '*' erase every id that starts with `id`
  std::string id;
};

// Applies the step to both sets and checks that they answer alike.
void apply(const Op& op, IdSet& set, Model& model) {
  // The trace names the step, for example *pc, so a failure deep inside a table case points at the
  // operation that caused it.
  SCOPED_TRACE(std::string(1, op.kind) + op.id);
  switch (op.kind) {
    case '+':
      // Insertion answers whether the id was new: after b is erased, the first insertion of b
      // gives true and the next one false, as std::set reports through second.
      EXPECT_EQ(set.insert(op.id), model.insert(op.id).second);
      break;
    case '-':
      EXPECT_EQ(set.erase(op.id), model.erase(op.id));
      break;
    case '*': {
      const auto startsWith = [&](std::string_view id) { return id.starts_with(op.id); };
      // Both sides return the number of ids removed. With pc0, pc1, pc2, db and srv present, the
      // prefix pc gives 3, and repeating the step gives 0.
      EXPECT_EQ(set.eraseIf(startsWith), std::erase_if(model, startsWith));
      break;
    }
  }
  // For an erasure by prefix this looks up the prefix itself as a whole id, so it must be false
  // unless that exact text is still a member.
  EXPECT_EQ(set.contains(op.id), model.count(op.id) > 0);
  EXPECT_EQ(set.size(), model.size());
}

TEST(IdSetTest, AnswersAsAnOrderedSetOfTexts) {
  struct Case {
    const char* what;
    std::vector<std::string> bulk;
    std::vector<Op> ops;
  };
  const std::vector<Case> cases = {
      {"repeats in the bulk input count once", {"b", "a", "b", "a", "c", "a"}, {}},
      {"erase and insert again of a bulk id",
       {"a", "b", "c"},
       {{'-', "b"}, {'-', "b"}, {'+', "b"}, {'+', "b"}, {'-', "a"}, {'-', "c"}, {'+', "a"}}},
      {"added ids interleave with bulk ids",
       {"b", "d", "f"},
       {{'+', "c"}, {'+', "a"}, {'+', "g"}, {'+', "e"}, {'-', "d"}, {'+', "c"}, {'-', "c"}, {'+', "d"}}},
      {"every bulk id erased", {"x", "y"}, {{'-', "x"}, {'-', "y"}, {'-', "z"}, {'+', "w"}}},
      {"empty text in the bulk", {"", "a"}, {{'-', ""}, {'+', ""}, {'+', ""}}},
      {"empty text added", {"a"}, {{'+', ""}, {'-', ""}, {'+', ""}}},
      {"no bulk at all", {}, {{'+', "b"}, {'+', "a"}, {'-', "b"}, {'-', "b"}, {'+', "b"}}},
      {"non-ASCII bytes sort after ASCII, by byte",
       {"\xc3\xa4", "z", "A", "\x7f", "\xc3\xa4x"},
       {{'+', "\xe2\x82\xac"}, {'+', "a"}, {'+', "\xc3\xa3"}, {'-', "\xc3\xa4"}, {'+', "\xc3"}}},
      {"erasure by a condition in both parts",
       {"pc1", "pc2", "srv"},
       {{'+', "pc0"}, {'+', "db"}, {'*', "pc"}, {'*', "pc"}, {'+', "pc2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IdSet::Builder builder;
    for (const std::string& id : c.bulk) builder.add(id);
    // build is called on an rvalue, so the builder is given up here and each case needs a fresh
    // one.
    IdSet set = std::move(builder).build();
    Model model(c.bulk.begin(), c.bulk.end());
    for (const Op& op : c.ops) apply(op, set, model);

    // std::string compares its chars as unsigned bytes, so the model puts the byte 0xC3 after z
    // and 0x7F, and the iteration order of the set must match that.
    EXPECT_EQ(contents(set), std::vector<std::string>(model.begin(), model.end()));
    IdSet insertedOneByOne;
    for (const std::string& id : model) insertedOneByOne.insert(id);
    // Equality has to depend on the ids alone: this set went through bulk building, erasures and
    // additions, the other through plain insertions only.
    EXPECT_EQ(set, insertedOneByOne);
    EXPECT_EQ(set.empty(), model.empty());
  }
}

TEST(IdSetTest, CopiesChangeIndependently) {
  IdSet original = {"a", "b", "c", "d"};
  original.erase("b");
  IdSet copy = original;
  EXPECT_EQ(copy, (IdSet{"a", "c", "d"})) << "an erasure made before the copy is copied";

  copy.erase("a");
  // The copy takes back b, which was erased before copying, while the original must stay without
  // it.
  copy.insert("b");
  copy.insert("e");
  original.erase("d");
  original.insert("f");
  EXPECT_EQ(contents(original), (std::vector<std::string>{"a", "c", "f"}));
  // The copy started as a, c, d; without a and with b and e it holds b, c, d, e. The later erasure
  // of d and insertion of f in the original must not show here.
  EXPECT_EQ(contents(copy), (std::vector<std::string>{"b", "c", "d", "e"}));
  EXPECT_NE(original, copy);

  const IdSet taken = std::move(copy);
  EXPECT_EQ(contents(taken), (std::vector<std::string>{"b", "c", "d", "e"}));
  // Standard containers generally promise only a valid but unspecified state after a move; this
  // set is held to the stricter rule of being empty.
  EXPECT_TRUE(copy.empty()) << "a set moved from holds nothing";  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(contents(copy), std::vector<std::string>{});
}

TEST(IdSetTest, FailureMessagesShowTheIds) {
  // The ids print in set order, not in the order they were given.
  EXPECT_EQ(::testing::PrintToString(IdSet{"b", "a"}), "{'a', 'b'}");
  EXPECT_EQ(::testing::PrintToString(IdSet{}), "{}");
}

}  // namespace
}  // namespace vdc::vesk
