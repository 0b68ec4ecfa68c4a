// The descriptors to spare are shared out between readers, runs in flight and
// files read in pieces, never more than there are, each holder at least one;
// shares are held for exactly as long as their holders live.
#include "platform/descriptor_budget.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace dirtally {
namespace {

using Holder = DescriptorBudget::Holder;

TEST(DescriptorBudget, SharesOutWhatIsToSpareEachHolderAtLeastOne) {
  struct Case {
    unsigned readers;
    std::size_t spare;
    unsigned expectedReaders;  // 1: no pool
  };
  const Case cases[] = {
      {16, SIZE_MAX, 16}, {16, 0, 1},  {16, 2, 1},     {16, 3, 1},     {16, 4, 2},
      {16, 5, 3},         {16, 18, 16}, {16, 19, 16},  {16, 1000, 16}, {1, 1000, 1},
      {0, 1000, 1},       {256, 100, 98}, {4, 7, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.readers) + " readers, " + std::to_string(c.spare) + " to spare");
    const DescriptorBudget::Plan plan = DescriptorBudget::plan(c.readers, c.spare, 64);
    EXPECT_EQ(plan.readers, c.expectedReaders);
    EXPECT_GE(plan.runs, 1u);
    EXPECT_LE(plan.runs, 64u);
    EXPECT_GE(plan.pieces, 1u);
    if (c.spare >= 3) {
      EXPECT_LE(plan.readers + plan.runs, c.spare - 1);
      EXPECT_LE(plan.pieces, c.spare - plan.readers - plan.runs);
      if (c.spare != SIZE_MAX) {
        EXPECT_EQ(plan.readers + plan.runs + plan.pieces, c.spare);
      }
    }
  }
}

TEST(DescriptorBudget, AShareIsHeldUntilItsHolderEnds) {
  DescriptorBudget budget({2, 1, 3});
  std::vector<DescriptorBudget::Share> pieces;
  for (int i = 0; i < 3; ++i) {
    pieces.push_back(budget.tryTake(Holder::kPiece));
    EXPECT_TRUE(pieces.back());
  }
  EXPECT_FALSE(budget.tryTake(Holder::kPiece));  // all three held
  EXPECT_EQ(budget.held(Holder::kPiece), 3u);
  {
    DescriptorBudget::Share run = budget.tryTake(Holder::kRun);
    ASSERT_TRUE(run);
    EXPECT_FALSE(budget.tryTake(Holder::kRun));
    DescriptorBudget::Share moved = std::move(run);  // still one share
    EXPECT_FALSE(run);
    EXPECT_EQ(budget.held(Holder::kRun), 1u);
  }
  EXPECT_EQ(budget.held(Holder::kRun), 0u);  // given back with its holder
  pieces.pop_back();
  EXPECT_EQ(budget.held(Holder::kPiece), 2u);
  pieces[0] = budget.tryTake(Holder::kPiece);  // gives one back, takes one
  EXPECT_TRUE(pieces[0]);
  EXPECT_EQ(budget.held(Holder::kPiece), 2u);
  pieces.clear();
  EXPECT_EQ(budget.held(Holder::kPiece), 0u);
  EXPECT_EQ(budget.held(Holder::kReader), 0u);
}

}  // namespace
}  // namespace dirtally
