#include "scan/reader_pool.h"

#include <algorithm>
#include <array>

#include "checksum/crc32.h"
#include "checksum/read_buffer.h"

namespace dirtally {

ReaderPool::ReaderPool(FileSystem& fs, Recorder& recorder, unsigned readers)
    : fs_(fs), recorder_(recorder), slots_(kWindow) {
  threads_.reserve(readers);
  for (unsigned i = 0; i < readers; ++i) threads_.emplace_back([this] { readerLoop(); });
}

ReaderPool::~ReaderPool() { finish(); }

// The walker's side.

ReaderPool::Slot& ReaderPool::claimSlot(const std::shared_ptr<const FileRun>* run) {
  const bool newRun = run != nullptr && *run != lastRun_;
  const auto roomy = [&] {
    return filled_ - consumed_.load(std::memory_order_acquire) < kWindow &&
           (!newRun || runsInFlight_.load(std::memory_order_acquire) < kMaxRuns);
  };
  if (!roomy()) {
    publish();  // what waits for room must be visible to the readers
    std::unique_lock lock(mutex_);
    walkerWaiting_ = true;
    space_.wait(lock, roomy);
    walkerWaiting_ = false;
  }
  Slot& s = slot(filled_);
  if (newRun) {
    lastRun_ = *run;
    runsInFlight_.fetch_add(1, std::memory_order_acq_rel);
    ++runSerial_;
  }
  s.runSerial = run != nullptr ? runSerial_ : 0;
  return s;
}

void ReaderPool::file(const std::shared_ptr<const FileRun>& run, DirEntry&& entry) {
  Slot& s = claimSlot(&run);
  s.kind = Kind::kFile;
  s.run = run;
  s.entry = std::move(entry);
  s.result = FileChecksum{};
  ++filled_;
  if (filled_ - publishedFill_ >= kBatch) publish();
}

void ReaderPool::addText(Kind kind, std::string_view text, bool flush) {
  Slot& s = claimSlot(nullptr);
  s.kind = kind;
  s.text.assign(text);
  s.flush = flush;
  s.done = true;  // nothing to read; seen by others only once published
  ++filled_;
  publish();
}

void ReaderPool::print(std::string_view text, bool flush) { addText(Kind::kPrint, text, flush); }
void ReaderPool::warn(std::string_view text) { addText(Kind::kWarn, text, false); }

void ReaderPool::publish() {
  if (filled_ == publishedFill_) return;
  const std::uint64_t fresh = filled_ - publishedFill_;
  publishedFill_ = filled_;
  std::unique_lock lock(mutex_);
  published_ = filled_;
  for (std::uint64_t n = std::min<std::uint64_t>(idleReaders_, (fresh + kBatch - 1) / kBatch);
       n > 0; --n) {
    work_.notify_one();
  }
  // Text at the head of the window is recorded at once, by the walker itself
  // unless a reader is already at it.
  if (headDone()) drainLocked(lock);
}

void ReaderPool::finish() {
  if (finished_) return;
  finished_ = true;
  publish();
  std::unique_lock lock(mutex_);
  walkerWaiting_ = true;
  space_.wait(lock, [&] { return consumed_.load(std::memory_order_relaxed) == published_; });
  walkerWaiting_ = false;
  stopping_ = true;
  work_.notify_all();
  lock.unlock();
  for (std::thread& t : threads_) t.join();
  lastRun_.reset();
}

// The readers' side.

void ReaderPool::readerLoop() {
  ReadBuffer buffer;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Pieces first: they finish files already at the front of the window.
    if (!pieces_.empty()) {
      const PieceJob job = pieces_.front();
      pieces_.pop_front();
      lock.unlock();
      readPiece(job, buffer);
      lock.lock();
      continue;
    }
    // Text needs no reader and may be recorded, and its slot filled anew,
    // before any reader comes by: the files of a batch are picked out here,
    // under the lock, and text behind the head is passed over.
    claimed_ = std::max(claimed_, consumed_.load(std::memory_order_relaxed));
    if (claimed_ < published_) {
      std::array<std::uint64_t, kBatch> files;
      std::size_t count = 0;
      const std::uint64_t last = std::min<std::uint64_t>(published_, claimed_ + kBatch);
      for (; claimed_ < last; ++claimed_) {
        if (slot(claimed_).kind == Kind::kFile) files[count++] = claimed_;
      }
      lock.unlock();
      for (std::size_t i = 0; i < count; ++i) readFile(files[i], buffer);
      lock.lock();
      continue;
    }
    if (stopping_) return;
    ++idleReaders_;
    work_.wait(lock);
    --idleReaders_;
  }
}

void ReaderPool::readFile(std::uint64_t seq, ReadBuffer& buffer) {
  Slot& s = slot(seq);
  const DirectoryHandle& directory = *s.run->directory;
  Result<OpenFile> opened = fs_.openForReading(directory, s.entry.name);
  if (!opened.ok()) {
    s.result = unopenedFile(fs_, directory, s.entry, opened.status);
    complete(seq);
    return;
  }
  const std::uint64_t size = opened->size();
  s.result.size = size;
  if (size <= kPieceSize) {
    s.result.status =
        checksumOpenFile(*opened, expectedSize(s.entry, *opened), buffer, &s.result.crc);
    opened.value.reset();  // closed before the result goes on
    complete(seq);
    return;
  }
  // A large file: its pieces go to the front of the work, this reader takes
  // the first, and whoever finishes the last one joins their checksums.
  const std::size_t count = static_cast<std::size_t>((size + kPieceSize - 1) / kPieceSize);
  s.pieces.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    s.pieces[i].sum = PieceChecksum{};
    s.pieces[i].expected = std::min<std::uint64_t>(kPieceSize, size - i * kPieceSize);
  }
  s.piecesLeft.store(count, std::memory_order_relaxed);
  s.file = std::move(opened.value);
  {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 1; i < count; ++i) pieces_.push_back({seq, i});
    for (std::size_t n = std::min<std::size_t>(idleReaders_, count - 1); n > 0; --n) {
      work_.notify_one();
    }
  }
  readPiece({seq, 0}, buffer);
}

void ReaderPool::readPiece(PieceJob job, ReadBuffer& buffer) {
  Slot& s = slot(job.seq);
  Piece& piece = s.pieces[job.index];
  const bool last = job.index + 1 == s.pieces.size();
  piece.sum = checksumPiece(*s.file, job.index * kPieceSize, piece.expected, last, buffer);
  if (s.piecesLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    finishPieces(s);
    complete(job.seq);
  }
}

void ReaderPool::finishPieces(Slot& s) {
  std::uint32_t crc = 0;
  Status status;
  for (const Piece& piece : s.pieces) {
    if (!piece.sum.status.ok()) {
      status = piece.sum.status;
      crc = 0;
      break;
    }
    crc = crc32Combine(crc, piece.sum.crc, piece.sum.length);
    if (piece.sum.length < piece.expected) break;  // the file ended here
  }
  s.result.crc = crc;
  s.result.status = status;
  s.file.reset();
}

// Handing results on, in order.

void ReaderPool::complete(std::uint64_t seq) {
  std::unique_lock lock(mutex_);
  slot(seq).done = true;
  if (headDone()) drainLocked(lock);
}

bool ReaderPool::headDone() {
  if (draining_) return false;  // the thread at it will see the rest
  const std::uint64_t head = consumed_.load(std::memory_order_relaxed);
  return head < published_ && slot(head).done;
}

void ReaderPool::drainLocked(std::unique_lock<std::mutex>& lock) {
  // One thread at a time records, whichever finished the file at the head of
  // the window; the others only mark theirs done and go on reading.
  draining_ = true;
  for (;;) {
    const std::uint64_t head = consumed_.load(std::memory_order_relaxed);
    std::uint64_t end = head;
    while (end < published_ && slot(end).done) ++end;
    if (end == head) break;
    lock.unlock();
    for (std::uint64_t seq = head; seq < end; ++seq) consume(slot(seq));
    lock.lock();
    consumed_.store(end, std::memory_order_release);
    if (walkerWaiting_) space_.notify_one();
  }
  draining_ = false;
}

void ReaderPool::consume(Slot& s) {
  switch (s.kind) {
    case Kind::kFile:
      recorder_.record(*s.run, s.entry, s.result);
      break;
    case Kind::kPrint:
      recorder_.print(s.text, s.flush);
      break;
    case Kind::kWarn:
      recorder_.warn(s.text);
      break;
  }
  if (s.runSerial != 0 && s.runSerial != lastConsumedRun_) {
    // The run before this one is over: none of its files is in flight now.
    if (lastConsumedRun_ != 0) runsInFlight_.fetch_sub(1, std::memory_order_acq_rel);
    lastConsumedRun_ = s.runSerial;
  }
  s.run.reset();
  s.done = false;
}

}  // namespace dirtally
