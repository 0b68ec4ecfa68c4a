// The descriptors a run may hold at once beside those it holds for good,
// shared out between their holders: reader threads (a file each), runs of
// files in flight (a directory handle each) and files read in pieces (one
// more each, open until the last piece is read). Each holder takes its share
// as a Share, which gives it back when destroyed, so nothing is counted that
// is not held and nothing held goes uncounted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace dirtally {

class DescriptorBudget {
 public:
  enum class Holder : std::uint8_t { kReader, kRun, kPiece };
  static constexpr std::size_t kHolders = 3;

  // What each kind of holder may hold at most.
  struct Plan {
    unsigned readers = 1;
    std::size_t runs = 1;
    std::size_t pieces = 1;
  };
  // How `spare` descriptors (SIZE_MAX: no limit) are shared out among up to
  // `readers` readers, up to `maxRuns` runs and files read in pieces: readers
  // first, leaving at least one for a run and one for a file in pieces;
  // readers + runs + pieces never exceed `spare`, and each is at least 1.
  // Fewer than 3 to spare gives one reader: no pool.
  static Plan plan(unsigned readers, std::size_t spare, std::size_t maxRuns);

  explicit DescriptorBudget(const Plan& plan);
  DescriptorBudget(const DescriptorBudget&) = delete;
  DescriptorBudget& operator=(const DescriptorBudget&) = delete;

  // One descriptor held by one holder, or nothing (false). Given back when
  // destroyed or reset. The budget must outlive it.
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept : budget_(other.budget_), holder_(other.holder_) {
      other.budget_ = nullptr;
    }
    Share& operator=(Share&& other) noexcept;
    ~Share() { reset(); }
    explicit operator bool() const { return budget_ != nullptr; }
    void reset();

   private:
    friend class DescriptorBudget;
    Share(DescriptorBudget* budget, Holder holder) : budget_(budget), holder_(holder) {}
    DescriptorBudget* budget_ = nullptr;
    Holder holder_ = Holder::kReader;
  };

  // A share if one is free now, else an empty one. Any thread; a holder that
  // must wait for one waits for whoever gives shares back to tell it.
  Share tryTake(Holder holder);

  std::size_t limit(Holder holder) const { return limits_[index(holder)]; }
  std::size_t held(Holder holder) const;

 private:
  static std::size_t index(Holder holder) { return static_cast<std::size_t>(holder); }
  void giveBack(Holder holder);

  const std::array<std::size_t, kHolders> limits_;
  mutable std::mutex mutex_;
  // Guarded by mutex_: held_[h] <= limits_[h] for every holder.
  std::array<std::size_t, kHolders> held_{};
};

}  // namespace dirtally
