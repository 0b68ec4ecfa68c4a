#include "scan/listing_ahead.h"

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

ListingAhead::ListingAhead(FileSystem& fs, unsigned listers)
    : fs_(fs), budget_(fs.descriptorBudget()) {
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

void ListingAhead::enterLevel(const std::shared_ptr<const DirectoryHandle>& directory,
                              std::vector<DirEntry> subdirectories) {
  Level level;
  level.directory = directory;
  level.requests.resize(subdirectories.size());
  for (std::size_t i = 0; i < subdirectories.size(); ++i) {
    level.requests[i].entry = std::move(subdirectories[i]);
  }
  const bool work = !level.requests.empty() && !threads_.empty();
  {
    const std::lock_guard lock(mutex_);
    levels_.push_back(std::move(level));
  }
  if (work) work_.notify_all();
}

ListingAhead::Taken ListingAhead::take() {
  DIRTALLY_STALL(kWalkerTakes);
  std::shared_ptr<const DirectoryHandle> parent;  // set where the walker lists it itself
  std::unique_lock lock(mutex_);
  Level& level = levels_.back();
  Request& request = level.requests[level.taken++];
  if (request.state == State::kWaiting) {
    // Nobody started on it: quicker done here than handed to a thread.
    level.started = level.taken;
    parent = level.directory;
  } else {
    if (request.state == State::kListing) {
      DIRTALLY_STALL(kWalkerWaits);
      walkerWaits_ = true;
      done_.wait(lock, [&] { return request.state == State::kDone; });
      walkerWaits_ = false;
    }
    --inFlight_;
    entries_ -= request.result.listing.entries.size();
    if (request.again) parent = level.directory;
    work_.notify_one();  // room for one more
  }
  request.state = State::kTaken;
  lock.unlock();
  if (parent == nullptr) return std::move(request.result);
  Taken taken;
  openAndList(fs_, *parent, request.entry, &taken);
  return taken;
}

void ListingAhead::leave() {
  Level left;
  {
    const std::lock_guard lock(mutex_);
    left = std::move(levels_.back());
    levels_.pop_back();
  }
  // Its directory's handle goes here, outside the lock.
}

ListingAhead::Request* ListingAhead::nextToStart(
    std::shared_ptr<const DirectoryHandle>* directory) {
  if (inFlight_ >= kWindow || entries_ >= kEntries) return nullptr;
  for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
    if (level->started < level->requests.size()) {
      *directory = level->directory;
      return &level->requests[level->started++];
    }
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
    std::shared_ptr<const DirectoryHandle> parent;
    Request* request = nullptr;
    work_.wait(lock, [&] {
      if (stopping_ || (request = nextToStart(&parent)) != nullptr) return true;
      DIRTALLY_STALL(kListerIdle);
      return false;
    });
    if (stopping_ && request == nullptr) return;
    request->state = State::kListing;
    ++inFlight_;
    lock.unlock();
    DIRTALLY_STALL(kListerStarted);
    Taken result;
    bool again = false;
    try {
      openAndList(fs_, *parent, request->entry, &result);
    } catch (const std::bad_alloc&) {
      again = true;
    }
    parent.reset();
    DIRTALLY_STALL(kListerListed);
    lock.lock();
    request->again = again;
    request->result = std::move(result);
    request->state = State::kDone;
    DIRTALLY_STALL(kListerHandedOver);
    entries_ += request->result.listing.entries.size();
    if (walkerWaits_) done_.notify_one();
  }
}

}  // namespace dirtally
