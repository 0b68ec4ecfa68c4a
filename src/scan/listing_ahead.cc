#include "scan/listing_ahead.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "scan/stall_hook.h"

namespace dirtally {

#ifdef DIRTALLY_STALL_HOOKS
namespace {
StallHook<ListingStallPoint> stallHook;
}  // namespace
void setListingStallHook(void (*hook)(ListingStallPoint)) { stallHook.set(hook); }
#endif
#define DIRTALLY_STALL(point) DIRTALLY_STALL_AT(stallHook, ListingStallPoint::point)

ListingAhead::ListingAhead(FileSystem& fs, unsigned listers, Entered entered,
                           std::size_t entries)
    : fs_(fs),
      budget_(fs.descriptorBudget()),
      entered_(std::move(entered)),
      entriesBound_(entries) {
  threads_.reserve(listers);
  try {
    for (unsigned i = 0; i < listers; ++i) threads_.emplace_back([this] { listerLoop(); });
  } catch (const std::system_error&) {
    // A limit on processes: the walk lists ahead with the threads it got.
  } catch (...) {
    stop();
    throw;
  }
}

ListingAhead::~ListingAhead() { stop(); }

void ListingAhead::stop() {
  {
    // Set under the lock, so that a thread between testing its condition and going to sleep cannot
    // miss the wake-up.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void ListingAhead::openAndList(FileSystem& fs, const DirectoryHandle& parent,
                               const DirEntry& entry, Taken* result) {
  Result<DirectoryHandle> opened = fs.openSubdirectory(parent, entry);
  result->opened = opened.status;
  result->handle = std::move(opened.value);
  if (result->handle) result->listed = fs.list(*result->handle, &result->listing);
}

std::shared_ptr<ListingAhead::Level> ListingAhead::makeLevel(
    const std::shared_ptr<const DirectoryHandle>& directory, const std::vector<DirEntry>& entries,
    const Level* above) const {
  auto level = std::make_shared<Level>();
  level->directory = directory;
  level->above = above;
  level->requests.resize(
      static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), entered_)));
  std::size_t i = 0;
  for (const DirEntry& entry : entries) {
    if (entered_(entry)) level->requests[i++].entry = entry;
  }
  return level;
}

bool ListingAhead::leadsBack(const Level& level, const DirectoryId& id) const {
  if (walkedInto_.contains(id)) return true;
  // Up to the first of the walker's own levels, whose identity is in
  // walkedInto_: no further than the window listed ahead.
  for (const Level* at = &level; at != nullptr; at = at->above) {
    if (at->directory->id() == id) return true;
  }
  return false;
}

void ListingAhead::drop(Level& level, std::vector<Taken>* released) {
  level.dropped = true;
  for (Request& request : level.requests) {
    if (request.state == State::kDone) {
      --inFlight_;
      entries_ -= request.result.listing.entries.size();
      released->push_back(std::move(request.result));
      request.state = State::kTaken;
    }
    if (request.below) {
      drop(*request.below, released);
      request.below.reset();
    }
  }
}

void ListingAhead::dropPending(std::vector<Taken>* released) {
  if (!pending_) return;
  drop(*pending_, released);
  pending_.reset();
  roomMade();
}

void ListingAhead::roomMade() {
  if (full_ && inFlight_ < kWindow && entries_ < entriesBound_) {
    full_ = false;
    work_.notify_all();
  }
}

void ListingAhead::enter(const std::shared_ptr<const DirectoryHandle>& directory,
                         const std::vector<DirEntry>& entries) {
  std::vector<Taken> released;  // let go once the lock is
  std::shared_ptr<Level> level;
  {
    const std::lock_guard lock(mutex_);
    if (pending_ && pending_->directory == directory) {
      level = std::move(pending_);
    } else {
      dropPending(&released);
    }
  }
  // Not listed by a thread (the scanned directory, or one the walker listed
  // itself): its subdirectories are new work.
  const bool made = level == nullptr;
  if (made) level = makeLevel(directory, entries, nullptr);
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    level->above = nullptr;  // the walker's own from now on
    walkedInto_.insert(directory->id());
    levels_.push_back(level);
    if (level->taken < level->requests.size()) open_.push_back(level);
    wake = made && idle_ > 0 && level->started < level->requests.size();
  }
  if (wake) work_.notify_all();
}

ListingAhead::Taken ListingAhead::take() {
  DIRTALLY_STALL(kWalkerTakes);
  std::vector<Taken> released;  // let go once the lock is
  std::shared_ptr<const DirectoryHandle> parent;  // set where the walker lists it itself
  Request* request = nullptr;
  Taken taken;
  {
    std::unique_lock lock(mutex_);
    dropPending(&released);
    Level& level = *levels_.back();
    request = &level.requests[level.taken++];
    // The deepest level is the last open one.
    if (level.taken == level.requests.size()) open_.pop_back();
    if (request->state == State::kWaiting) {
      // Nobody started on it: quicker done here than handed to a thread.
      level.started = level.taken;
      parent = level.directory;
    } else {
      if (request->state == State::kListing) {
        DIRTALLY_STALL(kWalkerWaits);
        walkerWaits_ = true;
        SpinningMutex::wait(done_, lock, [&] { return request->state == State::kDone; });
        walkerWaits_ = false;
      }
      --inFlight_;
      entries_ -= request->result.listing.entries.size();
      if (request->again) {
        parent = level.directory;
      } else {
        taken = std::move(request->result);
        pending_ = std::move(request->below);
      }
      roomMade();
    }
    request->state = State::kTaken;
  }
  if (parent != nullptr) openAndList(fs_, *parent, request->entry, &taken);
  return taken;
}

void ListingAhead::leave() {
  std::vector<Taken> released;  // let go once the lock is
  std::shared_ptr<Level> left;  // its directory's handle goes here, outside the lock
  {
    const std::lock_guard lock(mutex_);
    dropPending(&released);
    left = std::move(levels_.back());
    levels_.pop_back();
    if (const auto id = walkedInto_.find(left->directory->id()); id != walkedInto_.end()) {
      walkedInto_.erase(id);
    }
    if (!open_.empty() && open_.back() == left) open_.pop_back();
  }
}

ListingAhead::Request* ListingAhead::firstToStart(const std::shared_ptr<Level>& level,
                                                  std::shared_ptr<Level>* found) {
  // In the walk's order: each request started and not taken, then what is
  // listed below it, comes before the level's next request.
  for (std::size_t i = level->taken; i < level->started; ++i) {
    if (const std::shared_ptr<Level>& below = level->requests[i].below) {
      if (Request* request = firstToStart(below, found)) return request;
    }
  }
  if (level->started == level->requests.size()) return nullptr;
  *found = level;
  return &level->requests[level->started++];
}

ListingAhead::Request* ListingAhead::nextToStart(std::shared_ptr<Level>* level) {
  if (inFlight_ >= kWindow || entries_ >= entriesBound_) {
    full_ = true;
    return nullptr;
  }
  if (pending_) {
    if (Request* request = firstToStart(pending_, level)) return request;
  }
  for (auto open = open_.rbegin(); open != open_.rend(); ++open) {
    if (Request* request = firstToStart(*open, level)) return request;
  }
  return nullptr;
}

void ListingAhead::listerLoop() {
  DescriptorBudget::Share share;
  if (budget_ != nullptr) {
    share = budget_->tryTake(DescriptorBudget::Holder::kLister);
    if (!share) return;  // none to spare for this thread
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    std::shared_ptr<Level> level;
    Request* request = stopping_ ? nullptr : nextToStart(&level);
    if (request == nullptr) {
      if (stopping_) return;
      DIRTALLY_STALL(kListerIdle);
      ++idle_;
      SpinningMutex::wait(work_, lock);
      --idle_;
      continue;
    }
    request->state = State::kListing;
    ++inFlight_;
    // More to start where this one came from: another thread may start on it.
    if (idle_ > 0 && level->started < level->requests.size()) work_.notify_one();
    lock.unlock();
    DIRTALLY_STALL(kListerStarted);
    Taken result;
    std::shared_ptr<Level> below;
    bool again = false;
    try {
      openAndList(fs_, *level->directory, request->entry, &result);
      if (result.listed.ok() && result.handle) {
        below = makeLevel(result.handle, result.listing.entries, level.get());
      }
    } catch (const std::bad_alloc&) {
      again = true;
      result = Taken{};
    }
    DIRTALLY_STALL(kListerListed);
    lock.lock();
    if (level->dropped) {
      // The walker went past it: nobody takes what was listed.
      --inFlight_;
      request->state = State::kTaken;
      roomMade();
      lock.unlock();
      result = Taken{};
      below.reset();
      lock.lock();
      continue;
    }
    // Below a way back into the tree the walker goes no further, nor does
    // the listing ahead.
    if (below && leadsBack(*level, result.handle->id())) below.reset();
    request->again = again;
    request->result = std::move(result);
    request->below = std::move(below);
    request->state = State::kDone;
    DIRTALLY_STALL(kListerHandedOver);
    entries_ += request->result.listing.entries.size();
    if (walkerWaits_) done_.notify_one();
    if (idle_ > 0 && request->below && !request->below->requests.empty()) work_.notify_one();
  }
}

}  // namespace dirtally
