// Opens and lists the subdirectories the walker comes to next on a few
// threads of its own, while the walker is still busy before them, and hands
// each to the walker when it gets there, in the walker's own order: what the
// walker does with them, and so everything printed and stored, is the same
// as when it opens and lists them itself. Where listing waits on the storage
// (a share answers every request after a round trip) the listings of many
// folders are then in flight at once; where it waits on the processors, the
// listing is off the walker's thread, which then only hands the files on.
//
// The walker tells it of every directory it goes down into, with that
// directory's listing, and of every one it leaves;
// on the way it takes the subdirectories one after another. The threads
// open and list the subdirectories not yet taken in the order the walk comes
// to them: a subdirectory a thread has listed has its own subdirectories
// listed next, before those of the directories above it, so that the walker
// finds a whole stretch of the tree ahead of it listed, not only the
// directories beside the one it is in. A window of subdirectories listed
// ahead and not yet taken bounds the handles held, the memory of their
// listings and the work spent on any the walker does not go into (a way
// back into the tree, a directory met again); one descriptor share per
// thread bounds what listing takes beside. A subdirectory that no thread
// has started on when the walker comes to it is opened and listed by the
// walker itself, so the walker never waits for a thread to begin.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/descriptor_budget.h"
#include "platform/file_system.h"
#include "platform/spinning_mutex.h"

namespace dirtally {

class ListingAhead {
 public:
  // Subdirectories opened ahead and not yet taken, at most.
  static constexpr std::size_t kWindow = 256;
  // Entries of listings made ahead and not yet taken, beyond which no more
  // listing is started, unless fewer are asked for: where listing costs
  // round trips, many folders' worth; where it only costs the processor, a
  // few folders ahead of the walker are enough (kLocalEntries).
  static constexpr std::size_t kEntries = 1 << 17;
  static constexpr std::size_t kLocalEntries = 1 << 13;

  // A subdirectory as the walker takes it: opened or not (`opened`), and when
  // it was, listed or not (`listed`, with the entries in `listing`).
  struct Taken {
    std::shared_ptr<const DirectoryHandle> handle;  // null when it could not be opened
    Status opened;
    Status listed;
    Listing listing;
  };

  // Which entries of a listing are subdirectories the walker goes down into.
  using Entered = std::function<bool(const DirEntry&)>;

  // Starts up to `listers` threads (as many as the system gives, each with a
  // share of the file system's descriptor budget where it has one), which
  // list ahead the subdirectories that `entered` picks out of each listing,
  // while the listings not yet taken hold fewer than `entries` entries.
  ListingAhead(FileSystem& fs, unsigned listers, Entered entered,
               std::size_t entries = kEntries);
  // Stops the threads, once each has finished what it was listing.
  ~ListingAhead();
  ListingAhead(const ListingAhead&) = delete;
  ListingAhead& operator=(const ListingAhead&) = delete;

  // The threads listing; with none, the walker does it all itself.
  std::size_t listers() const { return threads_.size(); }

  // The walker's side, all from one thread.
  // The walker went down into `directory`, whose listing is `entries`: the
  // subdirectory it took last, or the scanned directory.
  void enter(const std::shared_ptr<const DirectoryHandle>& directory,
             const std::vector<DirEntry>& entries);
  // The next subdirectory of the directory entered last and not yet left,
  // opened and, if that went well, listed. Waits while a thread lists it. The
  // subdirectory taken before, if the walker did not go down into it, is
  // let go with everything listed below it.
  Taken take();
  // The walker left the directory entered last, having taken every one of
  // its subdirectories.
  void leave();

 private:
  enum class State : unsigned char { kWaiting, kListing, kDone, kTaken };

  struct Level;
  struct Request {
    DirEntry entry;
    State state = State::kWaiting;  // guarded by mutex_
    // The thread ran out of memory on it: the walker does it again itself,
    // where running out of memory ends the walk. Guarded by mutex_.
    bool again = false;
    // Written by the thread that listed it while kListing, then read by the
    // walker alone.
    Taken result;
    // Its own subdirectories, where a thread listed it: made by that thread
    // as it hands it over, then listed ahead in turn. Guarded by mutex_.
    std::shared_ptr<Level> below;
  };

  // A directory's subdirectories to list; what follows `requests` is
  // guarded by mutex_, as each request's state is.
  struct Level {
    std::shared_ptr<const DirectoryHandle> directory;
    std::vector<Request> requests;  // never resized once made
    std::size_t taken = 0;    // requests the walker has taken
    std::size_t started = 0;  // requests before it are started or taken: taken <= started
    // The walker will never come to it: what is listed in it is let go, and
    // a thread listing one of its requests lets go of what it listed.
    bool dropped = false;
    // Where it was listed ahead, the level of the request it lists below,
    // until the walker goes down into it; null for the walker's own levels.
    const Level* above = nullptr;
  };

  std::shared_ptr<Level> makeLevel(const std::shared_ptr<const DirectoryHandle>& directory,
                                   const std::vector<DirEntry>& entries, const Level* above) const;
  // Whether a directory of identity `id`, listed as a request of `level`, is
  // one the walker or the listing ahead is in already: the walker will not
  // go down into it, so nothing below it is listed ahead. Expects mutex_
  // held.
  bool leadsBack(const Level& level, const DirectoryId& id) const;
  // Marks `level` and every level listed below it dropped, and moves what
  // their listed requests hold to `released`, to be let go outside the lock.
  // Expects mutex_ held.
  void drop(Level& level, std::vector<Taken>* released);
  void dropPending(std::vector<Taken>* released);  // expects mutex_ held
  // Wakes the threads that found no room, where there is room again.
  // Expects mutex_ held.
  void roomMade();
  void listerLoop();
  void stop();  // once each thread has finished what it was listing
  // The first request of the walk's order that nobody has started on, with
  // its level; null when there is none or no room. Expects mutex_ held.
  Request* nextToStart(std::shared_ptr<Level>* level);
  static Request* firstToStart(const std::shared_ptr<Level>& level,
                               std::shared_ptr<Level>* found);
  static void openAndList(FileSystem& fs, const DirectoryHandle& parent, const DirEntry& entry,
                          Taken* result);

  FileSystem& fs_;
  DescriptorBudget* budget_;  // null where the file system has none
  const Entered entered_;
  const std::size_t entriesBound_;

  // Guards everything below but the threads. The levels are the walker's
  // directories from the scanned one down, each with the requests for its
  // subdirectories; `pending_` is the level below the request the walker
  // took last, until it goes down into it (and it becomes the deepest
  // level) or takes the next (and it is dropped). A request is the walker's
  // until a thread starts it (kListing: the thread's until it is kDone, then
  // the walker's again), or the walker's for good once it took it first
  // (kTaken). inFlight_ counts the requests started by a thread and neither
  // taken nor dropped, entries_ the entries of the kDone ones among them: a
  // thread starts one only while inFlight_ < kWindow and entries_ <
  // entriesBound_. `open_` holds the levels of levels_ with requests not yet
  // taken, deepest last: the only ones where the walk's order may still find
  // one to start, so that finding it never looks at every level of a deep
  // walk.
  SpinningMutex mutex_;
  std::condition_variable work_;  // threads wait for a request to start or for room
  std::condition_variable done_;  // the walker waits for the request it takes
  std::vector<std::shared_ptr<Level>> levels_;  // deepest last
  std::vector<std::shared_ptr<Level>> open_;
  // The identities of the walker's levels' directories.
  std::unordered_multiset<DirectoryId, DirectoryIdHash> walkedInto_;
  std::shared_ptr<Level> pending_;
  std::size_t inFlight_ = 0;
  std::size_t entries_ = 0;
  unsigned idle_ = 0;         // threads waiting for a request or for room
  bool full_ = false;         // a thread found no room since room was last made
  bool walkerWaits_ = false;  // the walker waits for its request to be done
  bool stopping_ = false;

  std::vector<std::thread> threads_;
};

#ifdef DIRTALLY_STALL_HOOKS
// Test builds only: points where a listing thread, or the walker, may be held
// up on purpose, to make the races of the hand-over happen. The hook runs
// outside the lock on the thread at that point, except at kWalkerWaits,
// kListerHandedOver and kListerIdle, where it runs under the lock and must
// not wait; null: none.
enum class ListingStallPoint {
  kListerStarted,      // a thread has started on a request, not yet opened it
  kListerListed,       // a thread has listed it, not yet said so
  kListerHandedOver,   // a thread has said so: the walker finds it done
  kWalkerTakes,        // the walker is about to take a request
  kWalkerWaits,        // the walker found its request being listed and waits for it
  kListerIdle,         // a thread found nothing to start, or no room, and waits
};
void setListingStallHook(void (*hook)(ListingStallPoint));
#endif

}  // namespace dirtally
