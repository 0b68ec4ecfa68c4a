// The descriptors a process may hold at once, shared out between their
// holders: the walk's directory levels (one each while held), reader threads
// (a file each), runs of files in flight (a directory handle each), files
// read in pieces (one more each, open until the last piece is read) and
// threads that list directories ahead of the walk (one each while listing). Each
// holder takes its share as a Share, which gives it back when destroyed, so
// nothing is counted that is not held and nothing held goes uncounted.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace dirtally {

class DescriptorBudget {
 public:
  enum class Holder : std::uint8_t { kLevel, kReader, kRun, kPiece, kLister };
  static constexpr std::size_t kHolders = 5;

  // What readers, runs and files in pieces may hold at most.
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
  // How many of `spare` descriptors up to `listers` threads listing ahead
  // may have: at most a quarter, the rest left to plan().
  static std::size_t listersWithin(unsigned listers, std::size_t spare) {
    return std::min<std::size_t>(listers, spare / 4);
  }

  // For a process that may hold `openFileLimit` descriptors, `heldForGood` of
  // them held already: half the limit (at least 2) for levels; beside them
  // those held for good, a directory being listed, the catalogue's temporary
  // and one to be safe; the rest to spare (spare()), for a plan to share out.
  // Until then readers, runs and files in pieces get none.
  DescriptorBudget(std::size_t openFileLimit, std::size_t heldForGood);
  // Readers, runs and files in pieces as planned; levels without limit.
  explicit DescriptorBudget(const Plan& plan);
  DescriptorBudget(const DescriptorBudget&) = delete;
  DescriptorBudget& operator=(const DescriptorBudget&) = delete;

  // What readers, runs and files in pieces may share out beside the levels.
  std::size_t spare() const { return spare_; }
  // The open-file limit a budget was made for (the first constructor's),
  // and the fewest it takes to read at all: beside those held for good, the
  // starting directory, the one directory a walk cannot let go (the one it
  // is in) and one file. Below that not one file can be read. 0 for a
  // budget made by plan alone, which has no limit.
  std::size_t openFileLimit() const { return openFileLimit_; }
  std::size_t fewestToRead() const { return openFileLimit_ == 0 ? 0 : heldForGood_ + 3; }
  // Sets what readers, runs and files in pieces may hold from now on, within
  // spare().
  void shareOut(const Plan& plan);
  // Sets what threads listing ahead may hold from now on, as listersWithin
  // gave it; what plan() shares out is what is left beside them.
  void shareOutListers(std::size_t listers);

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
  // A share even beyond the limit, for a descriptor that is held already and
  // cannot be given up, such as the level the walk is in when no other can
  // be let go: held() then exceeds limit() until shares come back.
  Share take(Holder holder);

  std::size_t limit(Holder holder) const;
  std::size_t held(Holder holder) const;

 private:
  static std::size_t index(Holder holder) { return static_cast<std::size_t>(holder); }
  void giveBack(Holder holder);

  const std::size_t spare_;
  const std::size_t openFileLimit_ = 0;
  const std::size_t heldForGood_ = 0;
  mutable std::mutex mutex_;
  // Guarded by mutex_: held_[h] <= limits_[h] for every holder, unless
  // shares were taken beyond it (take) or the limit lowered (shareOut) while
  // they were held; none is then given out until enough came back.
  std::array<std::size_t, kHolders> limits_;
  std::array<std::size_t, kHolders> held_{};
};

}  // namespace dirtally
