/*
 * Counts descriptors per kind of holder against a limit for each kind. The constructor sets the
 * limits, shareOut() and shareOutListers() change them later, and tryTake() and take() hand out
 * Shares whose end lowers the count again. One mutex guards limits and counts.
 */
#include "platform/descriptor_budget.h"

#include <algorithm>
#include <cstdint>

namespace dirtally {

namespace {

std::size_t levelsWithin(std::size_t openFileLimit) {
  return std::max<std::size_t>(openFileLimit / 2, 2);
}

}  // namespace

DescriptorBudget::Plan DescriptorBudget::plan(unsigned readers, std::size_t spare,
                                              std::size_t maxRuns) {
  Plan plan;
  // From 3 up, spare - 2 is at least 1, so the bounds given to clamp below are in order.
  if (spare < 3) return plan;
  // Readers first, leaving room for one run and one file in pieces; what is
  // left is shared between more runs and more files in pieces.
  plan.readers = static_cast<unsigned>(std::clamp<std::size_t>(readers, 1, spare - 2));
  const std::size_t left = spare - plan.readers;
  // For 8 readers, 20 to spare and at most 4 runs: 12 are left, half of them is cut to 4 runs, and
  // 8 go to pieces.
  plan.runs = std::clamp<std::size_t>(left / 2, 1, std::max<std::size_t>(maxRuns, 1));
  plan.pieces = left - plan.runs;
  return plan;
}

DescriptorBudget::DescriptorBudget(std::size_t openFileLimit, std::size_t heldForGood)
    : spare_([&] {
        // A limit of 1024 with 10 held for good gives 512 + 10 + 3 = 525 others and 499 to spare.
        const std::size_t others = levelsWithin(openFileLimit) + heldForGood + 3;
        return openFileLimit > others ? openFileLimit - others : 0;
      }()),
      openFileLimit_(openFileLimit),
      heldForGood_(heldForGood),
      limits_{levelsWithin(openFileLimit), 0, 0, 0, 0} {}

DescriptorBudget::DescriptorBudget(const Plan& plan)
    : spare_(plan.readers + plan.runs + plan.pieces),
      limits_{SIZE_MAX, plan.readers, plan.runs, plan.pieces, 0} {}

void DescriptorBudget::shareOut(const Plan& plan) {
  const std::lock_guard lock(mutex_);
  limits_[index(Holder::kReader)] = plan.readers;
  limits_[index(Holder::kRun)] = plan.runs;
  limits_[index(Holder::kPiece)] = plan.pieces;
}

void DescriptorBudget::shareOutListers(std::size_t listers) {
  const std::lock_guard lock(mutex_);
  limits_[index(Holder::kLister)] = listers;
}

DescriptorBudget::Share& DescriptorBudget::Share::operator=(Share&& other) noexcept {
  // Without this test, assigning a share to itself would give it back and leave it empty.
  if (this != &other) {
    reset();
    budget_ = other.budget_;
    holder_ = other.holder_;
    other.budget_ = nullptr;
  }
  return *this;
}

void DescriptorBudget::Share::reset() {
  if (budget_ != nullptr) budget_->giveBack(holder_);
  budget_ = nullptr;
}

DescriptorBudget::Share DescriptorBudget::tryTake(Holder holder) {
  const std::lock_guard lock(mutex_);
  // Test and increment share one lock, or two threads could both take the last one.
  if (held_[index(holder)] >= limits_[index(holder)]) return {};
  ++held_[index(holder)];
  return Share(this, holder);
}

DescriptorBudget::Share DescriptorBudget::take(Holder holder) {
  const std::lock_guard lock(mutex_);
  ++held_[index(holder)];
  return Share(this, holder);
}

std::size_t DescriptorBudget::limit(Holder holder) const {
  const std::lock_guard lock(mutex_);
  return limits_[index(holder)];
}

std::size_t DescriptorBudget::held(Holder holder) const {
  const std::lock_guard lock(mutex_);
  return held_[index(holder)];
}

// Locks mutex_ itself, so no Share that holds something may be destroyed while the budget's lock
// is held.
void DescriptorBudget::giveBack(Holder holder) {
  const std::lock_guard lock(mutex_);
  --held_[index(holder)];
}

}  // namespace dirtally
