// A process's open-file limit is shared out between the walk's levels,
// readers, runs in flight and files read in pieces, never more than there
// are, each holder at least one; shares are held for exactly as long as their
// holders live.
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
  // Runs and pieces need one each, so readers get at most spare - 2: 4 to spare allows 2 readers,
  // 100 allows 98 of the 256 asked for. Asking for 0 readers still gives 1.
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
    // Below 3 the minimum of one share per holder already exceeds what is to spare, so the sums
    // are not checked there.
    if (c.spare >= 3) {
      EXPECT_LE(plan.readers + plan.runs, c.spare - 1);
      EXPECT_LE(plan.pieces, c.spare - plan.readers - plan.runs);
      // Normally nothing to spare is left over, but an unlimited amount need not be used up.
      if (c.spare != SIZE_MAX) {
        EXPECT_EQ(plan.readers + plan.runs + plan.pieces, c.spare);
      }
    }
  }
}

// How many shares of `holder` can be taken at once.
std::size_t takeAll(DescriptorBudget& budget, Holder holder) {
  // Keeping the shares in the vector is what makes the count rise until tryTake returns an empty
  // one. They are all given back on return, so one call does not affect the next. A holder without
  // a limit would never end the loop.
  std::vector<DescriptorBudget::Share> shares;
  while (DescriptorBudget::Share share = budget.tryTake(holder)) shares.push_back(std::move(share));
  return shares.size();
}

TEST(DescriptorBudget, LevelsReadersRunsAndPiecesShareTheOpenFileLimit) {
  struct Case {
    std::size_t openFileLimit;
    std::size_t heldForGood;
    unsigned readers;
    std::size_t expectedLevels;
    std::size_t expectedSpare;
  };
  // Levels get half the limit, but at least 2. What is to spare is the rest less those held for
  // good and three more, never below 0: for 20 open files with 3 held, 20 - 10 - 3 - 3 = 4.
  const Case cases[] = {
      {0, 3, 8, 2, 0},        {4, 3, 8, 2, 0},       {12, 3, 8, 6, 0},
      {18, 3, 8, 9, 3},       {20, 3, 8, 10, 4},     {20, 5, 8, 10, 2},
      {32, 3, 8, 16, 10},     {48, 3, 8, 24, 18},    {64, 4, 16, 32, 25},
      {1024, 3, 16, 512, 506}, {1024, 3, 1, 512, 506}, {1u << 20, 3, 256, 1u << 19, (1u << 19) - 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.openFileLimit) + " open files, " +
                 std::to_string(c.heldForGood) + " held, " + std::to_string(c.readers) +
                 " readers");
    DescriptorBudget budget(c.openFileLimit, c.heldForGood);
    EXPECT_EQ(budget.limit(Holder::kLevel), c.expectedLevels);
    EXPECT_EQ(budget.spare(), c.expectedSpare);
    EXPECT_EQ(takeAll(budget, Holder::kReader), 0u);  // nothing shared out yet
    const DescriptorBudget::Plan plan = DescriptorBudget::plan(c.readers, budget.spare(), 64);
    // Until this call readers have no shares to take, and the plan it applies depends on spare(),
    // so the order matters.
    budget.shareOut(plan);
    const std::size_t levels = takeAll(budget, Holder::kLevel);
    const std::size_t readers = takeAll(budget, Holder::kReader);
    const std::size_t runs = takeAll(budget, Holder::kRun);
    const std::size_t pieces = takeAll(budget, Holder::kPiece);
    EXPECT_EQ(levels, c.expectedLevels);
    EXPECT_EQ(readers, plan.readers);
    EXPECT_EQ(runs, plan.runs);
    EXPECT_EQ(pieces, plan.pieces);
    EXPECT_GE(levels, 1u);
    EXPECT_GE(readers, 1u);
    EXPECT_GE(runs, 1u);
    EXPECT_GE(pieces, 1u);
    // With 20 open files and 5 held only 2 are to spare, yet readers, runs and pieces still get
    // one each. The exact sums therefore hold only from 3 upwards.
    if (budget.spare() >= 3) {
      // Beside them: those held for good, a listing, the catalogue, one to be safe.
      EXPECT_EQ(readers + runs + pieces, budget.spare());
      EXPECT_EQ(levels + readers + runs + pieces + c.heldForGood + 3, c.openFileLimit);
    } else {
      EXPECT_EQ(plan.readers, 1u);  // no pool
    }
  }
}

TEST(DescriptorBudget, ALevelThatCannotWaitIsCountedBeyondTheLimit) {
  // Half of 8 gives a limit of 4 levels, which the loop below uses up.
  DescriptorBudget budget(8, 3);
  std::vector<DescriptorBudget::Share> levels;
  for (int i = 0; i < 4; ++i) levels.push_back(budget.tryTake(Holder::kLevel));
  EXPECT_FALSE(budget.tryTake(Holder::kLevel));
  // Unlike tryTake, take hands out a share even at the limit, so the count goes to 5.
  levels.push_back(budget.take(Holder::kLevel));
  EXPECT_TRUE(levels.back());
  EXPECT_EQ(budget.held(Holder::kLevel), 5u);
  // Erasing the first share moves the others down and gives back exactly one: 5 becomes 4, which
  // is still the full limit. Only the next erase makes room.
  levels.erase(levels.begin());
  EXPECT_FALSE(budget.tryTake(Holder::kLevel));  // still at the limit
  levels.erase(levels.begin());
  // The share is a temporary that is given back at the end of this statement, so it does not stay
  // counted.
  EXPECT_TRUE(budget.tryTake(Holder::kLevel));
  levels.clear();
  EXPECT_EQ(budget.held(Holder::kLevel), 0u);
}

TEST(DescriptorBudget, AShareIsHeldUntilItsHolderEnds) {
  // Limits given directly: the takings below show one run and three pieces.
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
    // Moving empties the source without changing the count, so the share is given back once, when
    // moved goes out of scope, and not a second time for run.
    DescriptorBudget::Share moved = std::move(run);  // still one share
    EXPECT_FALSE(run);
    EXPECT_EQ(budget.held(Holder::kRun), 1u);
  }
  EXPECT_EQ(budget.held(Holder::kRun), 0u);  // given back with its holder
  pieces.pop_back();
  EXPECT_EQ(budget.held(Holder::kPiece), 2u);
  // The right side is evaluated first, while the old share is still held, so a third piece must be
  // free at that moment. The pop_back above made that room; with all three held, tryTake would
  // return an empty share.
  pieces[0] = budget.tryTake(Holder::kPiece);  // gives one back, takes one
  EXPECT_TRUE(pieces[0]);
  EXPECT_EQ(budget.held(Holder::kPiece), 2u);
  pieces.clear();
  EXPECT_EQ(budget.held(Holder::kPiece), 0u);
  EXPECT_EQ(budget.held(Holder::kReader), 0u);
}

}  // namespace
}  // namespace dirtally
