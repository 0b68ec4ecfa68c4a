#include "scan/reader_pool.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "checksum/crc32.h"
#include "checksum/read_buffer.h"

namespace dirtally {

ReaderPool::Size ReaderPool::sizeFor(unsigned readers, std::size_t spare) {
  Size size;
  if (spare < 3) return size;
  // Readers first, leaving room for one run and one file in pieces; what is
  // left is shared between more runs and more files in pieces.
  size.readers = static_cast<unsigned>(std::min<std::size_t>(readers, spare - 2));
  const std::size_t left = spare - size.readers;
  size.runs = std::clamp<std::size_t>(left / 2, 1, kMaxRuns);
  size.splitFiles = left - size.runs;
  return size;
}

ReaderPool::ReaderPool(FileSystem& fs, Recorder& recorder, const Size& size)
    : fs_(fs), recorder_(recorder), slots_(kWindow), size_(size) {
  threads_.reserve(size.readers);
  try {
    for (unsigned i = 0; i < size.readers; ++i) threads_.emplace_back([this] { readerLoop(); });
  } catch (const std::system_error&) {
    // A limit on processes: the pool reads with the threads it got.
  }
}

ReaderPool::~ReaderPool() { finish(); }

// The walker's side.

ReaderPool::Slot& ReaderPool::claimSlot(const std::shared_ptr<const FileRun>* run) {
  const bool newRun = run != nullptr && *run != lastRun_;
  // Sequentially consistent against the drainer's store of consumed_ and its
  // look at wakeAt_, so that a wait never misses the advance that ends it.
  // A run counts as in flight until a file of a later one is recorded; with
  // everything recorded, none is.
  const auto runRoom = [&] {
    return !newRun || runsInFlight_.load() < size_.runs || consumed_.load() == filled_;
  };
  const auto roomy = [&] { return filled_ - consumed_.load() < kWindow && runRoom(); };
  if (!roomy()) {
    // What waits for room must be visible to the readers, and text at the
    // head, which no reader will come back for, is recorded before waiting.
    publish();
    drain();
    // A full window waits until a quarter of it is free, not for each slot:
    // one wake-up per thousand files instead of one per few. A wait for runs
    // to end is woken whenever the drainer advances.
    const std::uint64_t consumed = consumed_.load();
    if (filled_ - consumed >= kWindow) {
      waitFor(filled_ - kWindow + kWindow / 4, [&] {
        return filled_ - consumed_.load() <= kWindow - kWindow / 4 && runRoom();
      });
    } else {
      waitFor(consumed + 1, roomy);
    }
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

template <class Ready>
void ReaderPool::waitFor(std::uint64_t consumedAt, Ready ready) {
  std::unique_lock lock(mutex_);
  wakeAt_.store(std::max<std::uint64_t>(consumedAt, 1), std::memory_order_seq_cst);
  space_.wait(lock, ready);
  wakeAt_.store(0, std::memory_order_seq_cst);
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
  s.done.store(true, std::memory_order_relaxed);  // nothing to read; seen once published
  ++filled_;
  publish();
}

void ReaderPool::print(std::string_view text, bool flush) { addText(Kind::kPrint, text, flush); }
void ReaderPool::warn(std::string_view text) { addText(Kind::kWarn, text, false); }

void ReaderPool::publish() {
  if (filled_ == publishedFill_) return;
  const std::uint64_t fresh = filled_ - publishedFill_;
  publishedFill_ = filled_;
  {
    const std::lock_guard lock(mutex_);
    published_.store(filled_, std::memory_order_seq_cst);
    for (std::uint64_t n = std::min<std::uint64_t>(idleReaders_, (fresh + kBatch - 1) / kBatch);
         n > 0; --n) {
      work_.notify_one();
    }
  }
}

void ReaderPool::finish() {
  if (finished_) return;
  finished_ = true;
  publish();
  drain();  // text at the end, after the last file
  waitFor(filled_, [&] { return consumed_.load() == filled_; });
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    work_.notify_all();
  }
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
    if (claimed_ < published_.load(std::memory_order_relaxed)) {
      std::array<std::uint64_t, kBatch> files;
      std::size_t count = 0;
      const std::uint64_t last =
          std::min<std::uint64_t>(published_.load(std::memory_order_relaxed), claimed_ + kBatch);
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
  Result<OpenFile> opened = fs_.openForReading(directory, s.entry);
  if (!opened.ok()) {
    s.result = unopenedFile(fs_, directory, s.entry, opened.status);
    complete(seq);
    return;
  }
  const std::uint64_t size = opened->size();
  s.result.size = size;
  if (!takeRoomForPieces(size)) {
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

// A file read in pieces stays open until its last piece is read, so there are
// only as many at once as descriptors are to spare for them.
bool ReaderPool::takeRoomForPieces(std::uint64_t size) {
  if (size <= kPieceSize) return false;
  if (splitFilesOpen_.fetch_add(1, std::memory_order_relaxed) < size_.splitFiles) return true;
  splitFilesOpen_.fetch_sub(1, std::memory_order_relaxed);
  return false;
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
  splitFilesOpen_.fetch_sub(1, std::memory_order_relaxed);
}

// Handing results on, in order.

void ReaderPool::complete(std::uint64_t seq) {
  Slot& s = slot(seq);
  // The formatting needs no order: it is done here, on the reader, so that
  // the thread that records in order only appends and prints.
  recorder_.prepare(*s.run, s.entry, s.result, &s.record);
  s.done.store(true, std::memory_order_seq_cst);
  drain();
}

void ReaderPool::drain() {
  // One thread at a time records, whichever finished the file at the head of
  // the window; the others only mark theirs done and go on reading. A thread
  // that finds another at it leaves; that one looks at the head once more
  // after it has stopped, so nothing marked done in between is left waiting.
  while (!draining_.exchange(true, std::memory_order_seq_cst)) {
    bool advanced = false;
    for (;;) {
      const std::uint64_t head = consumed_.load(std::memory_order_relaxed);
      const std::uint64_t published = published_.load(std::memory_order_seq_cst);
      std::uint64_t end = head;
      while (end < published && slot(end).done.load(std::memory_order_seq_cst)) ++end;
      if (end == head) break;
      // Room is given back every few slots, so that the walker and the other
      // readers go on while a long stretch is recorded.
      for (std::uint64_t seq = head; seq < end;) {
        const std::uint64_t stop = std::min<std::uint64_t>(end, seq + kBatch * 4);
        for (; seq < stop; ++seq) consume(slot(seq));
        consumed_.store(seq, std::memory_order_seq_cst);
        notifyWalker();
      }
      advanced = true;
    }
    draining_.store(false, std::memory_order_seq_cst);
    if (advanced) notifyWalker();
    const std::uint64_t head = consumed_.load(std::memory_order_seq_cst);
    if (head >= published_.load(std::memory_order_seq_cst) ||
        !slot(head).done.load(std::memory_order_seq_cst)) {
      return;
    }
  }
}

void ReaderPool::notifyWalker() {
  const std::uint64_t at = wakeAt_.load(std::memory_order_seq_cst);
  if (at == 0 || consumed_.load(std::memory_order_relaxed) < at) return;
  const std::lock_guard lock(mutex_);  // the walker is either not yet checking, or waiting
  space_.notify_one();
}

void ReaderPool::consume(Slot& s) {
  switch (s.kind) {
    case Kind::kFile:
      recorder_.commit(s.record);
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
  s.done.store(false, std::memory_order_relaxed);
}

}  // namespace dirtally
