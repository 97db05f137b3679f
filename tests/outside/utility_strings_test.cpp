/*
 * Checks QuorStrings, a list counted from 1 that splits added text at its delimiter and joins the
 * items again with the same delimiter. The delimiter is set before the first Add, since Add splits
 * by it. The last test repeats the main operations by name through dispatch.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outside/utility/QuorStream.h"
#include "outside/utility/QuorStrings.h"
#include "platform/ClassTable.h"
#include "platform/Enumerator.h"

namespace quor {
namespace {

struct SplitCase {
  std::string delimiter;
  std::string text;
  std::vector<std::string> items;
};

class QuorStringsSplit : public testing::TestWithParam<SplitCase> {};

// Splitting must lose nothing, because All has to give back the text exactly. Neighbouring
// delimiters are therefore not merged: "my  docs" with two spaces makes three items, the middle
// one blank.
TEST_P(QuorStringsSplit, AddSplitsAndAllJoinsBackExactly) {
  const SplitCase& c = GetParam();
  auto strings = MakeRef<QuorStrings>();
  strings->SetDelimiter(c.delimiter);
  strings->Add(c.text);
  EXPECT_EQ(strings->items(), c.items);
  EXPECT_EQ(strings->All(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuorStringsSplit,
    testing::Values(SplitCase{" ", "RETR a.txt", {"RETR", "a.txt"}},
                    SplitCase{" ", "my  docs", {"my", "", "docs"}},
                    SplitCase{" ", " lead trail ", {"", "lead", "trail", ""}},
                    SplitCase{" ", "", {""}}, SplitCase{"\r\n", "one\r\ntwo", {"one", "two"}},
                    SplitCase{"", "no delimiter keeps it whole", {"no delimiter keeps it whole"}}));

TEST(QuorStringsTest, AddInsertsBeforeAnIndexAndAppendsForZeroOrPastTheEnd) {
  auto strings = MakeRef<QuorStrings>();
  strings->SetDelimiter(" ");
  strings->Add("b d");
  // "b d" becomes "a b d", then "c" goes in before item 3, giving "a b c d". The indexes 0 and 99
  // name no item, so "e" and "f" go to the end.
  strings->Add("a", 1);
  strings->Add("c", 3);
  strings->Add("e", 0);
  strings->Add("f", 99);
  EXPECT_EQ(strings->All(), "a b c d e f");
}

TEST(QuorStringsTest, FindRemoveAndItemRespectBounds) {
  auto strings = MakeRef<QuorStrings>();
  strings->SetDelimiter(",");
  strings->Add("apple,banana,grape,pineapple");

  // Find matches part of an item and starts after the index given: past item 1, "apple" is next
  // found within "pineapple" at 4. A result of 0 means no match, which cannot be confused with an
  // item.
  EXPECT_EQ(strings->Find("apple"), 1);
  EXPECT_EQ(strings->Find("apple", 1), 4);
  EXPECT_EQ(strings->Find("apple", 4), 0);
  EXPECT_EQ(strings->Find("cherry"), 0);

  EXPECT_EQ(strings->Item(0), "");
  EXPECT_EQ(strings->Item(5), "");
  // Four items make 1 to 4 valid, so 0 and 5 are the nearest bad indexes. Setting item 5 does not
  // append.
  EXPECT_EQ(strings->SetItem(5, "x"), kBadIndex);
  EXPECT_EQ(strings->Remove(0), kBadIndex);
  EXPECT_EQ(strings->Remove(5), kBadIndex);

  // Removing "banana" moves the later items down by one, while "apple" stays at 1 and is then
  // replaced.
  ASSERT_EQ(strings->Remove(2), kOk);
  ASSERT_EQ(strings->SetItem(1, "pear"), kOk);
  EXPECT_EQ(strings->All(), "pear,grape,pineapple");
}

TEST(QuorStringsTest, DispatchDrivesTheCollectionByName) {
  RegisterUtilityClasses();
  Ref<DispatchObject> object;
  ASSERT_EQ(ClassTable::CreateByClassId(kQuorStringsClassId, &object), kOk);

  ASSERT_EQ(object->PutByName("delimiter", Variant(" ")), kOk);
  ASSERT_EQ(object->CallByName("Add", {Variant("x y")}), kOk);
  ASSERT_EQ(object->CallByName("Add", {Variant("w"), Variant(1)}), kOk);

  Variant v;
  ASSERT_EQ(object->GetByName("All", &v), kOk);
  EXPECT_EQ(v.Text(), "w x y");
  ASSERT_EQ(object->CallByName("Find", {Variant("y")}, &v), kOk);
  EXPECT_EQ(v.ToInt32(), 3);
  // The default member takes an index, as in list(2), and returns that item. After "w" went in
  // before item 1 the list is "w x y", so item 2 is "x".
  std::vector<Variant> index{Variant(2)};
  ASSERT_EQ(object->Invoke(kDispIdValue, InvokeKind::PropertyGet, index, &v), kOk);
  EXPECT_EQ(v.Text(), "x");

  ASSERT_EQ(object->GetProperty(kDispIdNewEnum, &v), kOk);
  Ref<Enumerator> items = v.ObjectAs<Enumerator>();
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 3u);
}

}  // namespace
}  // namespace quor
