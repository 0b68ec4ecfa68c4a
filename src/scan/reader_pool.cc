#include "scan/reader_pool.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <system_error>

#include "checksum/crc32.h"
#include "checksum/read_buffer.h"
#include "platform/process.h"
#include "scan/paired_reader.h"
#include "scan/stall_hook.h"

namespace dirtally {

#ifdef DIRTALLY_STALL_HOOKS
namespace {
StallHook<PoolStallPoint> stallHook;
}  // namespace
void setPoolStallHook(void (*hook)(PoolStallPoint)) { stallHook.set(hook); }
#endif
#define DIRTALLY_STALL(point) DIRTALLY_STALL_AT(stallHook, PoolStallPoint::point)

using Holder = DescriptorBudget::Holder;

ReaderPool::ReaderPool(FileSystem& fs, Recorder& recorder, const DescriptorBudget::Plan& plan)
    : fs_(fs),
      recorder_(recorder),
      budget_(fs.descriptorBudget() != nullptr ? *fs.descriptorBudget() : ownBudget_.emplace(plan)),
      roomEnd_(kWindow) {
  if (!ownBudget_) budget_.shareOut(plan);
  unpublished_.reserve(kWindow);
  readers_.reserve(plan.readers);
  // The committer takes the place of one reader where the readers alone
  // would fill every processor: one thread more than there are processors
  // only takes turns with the walker, which sets the pace of a tree of small
  // files.
  unsigned readers = plan.readers;
  if (readers > 2 && readers >= processorsAvailable()) --readers;
  wanted_ = readers;
  try {
    committer_ = std::thread([this] { guarded([this] { committerLoop(); }); });
  } catch (const std::system_error&) {
    return;  // no pool: readers() is 0
  }
  // The buffers first, in one block, no more than fit in the readers' share
  // of a limit on the address space; where that many cannot be had all the
  // same, as many as can, halved again, so that the rest of the run (the
  // catalogue, the threads' stacks) has room too.
  std::size_t count = static_cast<std::size_t>(
      std::min<std::uint64_t>(readers, readersWithin(addressSpaceForReaders())));
  for (bool halved = false; count > 0; count /= 2, halved = true) {
    try {
      buffers_.emplace(halved ? count / 2 : count);
      break;
    } catch (const std::bad_alloc&) {
    }
  }
  const std::size_t made = buffers_ ? buffers_->size() : 0;
  {
    const std::lock_guard lock(mutex_);
    sharers_ = made;
  }
  try {
    for (std::size_t i = 0; i < made; ++i) {
      ReadBuffer* buffer = &(*buffers_)[i];
      readers_.emplace_back([this, buffer] { guarded([this, buffer] { readerLoop(*buffer); }); });
    }
  } catch (const std::system_error&) {
    // A limit on processes, or no room for a stack: the pool reads with the
    // threads it got; the buffers of the others are never touched.
    const std::lock_guard lock(mutex_);
    sharers_ = readers_.size();
  } catch (...) {
    stop();
    throw;
  }
  // A file an older catalogue may know unchanged may turn out not to be read
  // (in a check every file is read).
  const ScanStamps* stamps = recorder_.stamps();
  stampsOnly_ = stamps != nullptr && stamps->known != nullptr && !stamps->forCheck;
  openAhead_ = wanted_ == 1 && readers_.size() == 1 && fs_.opensAhead() && !stampsOnly_;
  walkerLooksUp_ = readers_.size() == 1;
}

std::string ReaderPool::fewerReadersLine(std::size_t readers, std::size_t wanted) {
  const std::string got = readers == 0 ? std::string("the walking thread alone")
                                       : std::to_string(readers) +
                                             (readers == 1 ? " thread" : " threads");
  return "dirtally: warning: reading files with " + got + ", not " + std::to_string(wanted) +
         ": the system gives no more threads or memory for them\n";
}

ReaderPool::~ReaderPool() {
  if (!finished_) {
    // Left early (the walk ended by an exception): nothing more is recorded.
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  stop();
}

// The walker's side.

void ReaderPool::throwIfFailed() {
  if (failure_) std::rethrow_exception(failure_);
}

ReaderPool::Slot& ReaderPool::nextSlot() {
  DIRTALLY_STALL(kWalkerSlot);
  if (filled_ == roomEnd_) {
    publish();  // what the wait is for must be visible
    std::unique_lock lock(mutex_);
    if (filled_ - head_ >= kWindow) {
      // A full window waits until a quarter of it is free, not for each slot:
      // one wake-up per thousand files instead of one per few.
      roomAt_ = filled_ - kWindow + kWindow / 4;
      wakeCommitter(head_);
      SpinningMutex::wait(room_, lock, [&] { return head_ >= roomAt_ || failure_; });
      roomAt_ = 0;
    }
    throwIfFailed();
    roomEnd_ = head_ + kWindow;
  }
  std::unique_ptr<Slot[]>& block = slots_[filled_ % kWindow / kSlotBlock];
  if (!block) block = std::make_unique<Slot[]>(kSlotBlock);
  return slot(filled_);
}

void ReaderPool::file(const std::shared_ptr<const FileRun>& run, DirEntry&& entry) {
  if (run != lastRun_) {
    // A new run holds a directory handle until its last file is recorded:
    // it waits for a share of the descriptors, given back as older runs are
    // done (takeDoneRuns, here or on the committer).
    std::vector<std::unique_ptr<RunInFlight>> done;
    auto made = std::make_unique<RunInFlight>(RunInFlight{run, {}});
    std::unique_lock lock(mutex_);
    leaveRun(runHandedOn_);
    takeDoneRuns(&done);
    lastRun_ = run;
    DescriptorBudget::Share share = budget_.tryTake(Holder::kRun);
    if (!share) {
      lock.unlock();
      done.clear();
      publish();
      lock.lock();
      for (;;) {
        throwIfFailed();
        share = budget_.tryTake(Holder::kRun);
        if (share) break;
        walkerWaitsForRun_ = true;
        wakeCommitter(head_);
        SpinningMutex::wait(room_, lock);
        walkerWaitsForRun_ = false;
      }
    }
    made->share = std::move(share);
    lastRunInFlight_ = runs_.emplace_back(std::move(made)).get();
    runHandedOn_ = 0;
  }
  Slot& s = nextSlot();
  s.kind = Kind::kFile;
  s.run = lastRunInFlight_;
  ++runHandedOn_;
  s.entry = std::move(entry);
  const ScanStamps* stamps = recorder_.stamps();
  const KnownFiles* known = stamps != nullptr ? stamps->known : nullptr;
  const bool behind = stampsOnly_ && queuedAtPublish_ > 2 * kBatch * readers_.size();
  s.ordinal = filesHandedOn_++;
  s.known = KnownLine{};
  s.lookedUp = known != nullptr && (walkerLooksUp_ || behind);
  if (s.lookedUp) s.known = known->lineOf(run->relPath, s.entry, s.ordinal, &walkerNext_);
  // Where the readers are behind (more files were queued when the walker
  // last published than two batches for each), the walker stamps a file the
  // older catalogue may know itself, while the slot is still its own: the
  // question is asked either way, and a file it proves unchanged leaves the
  // reader only its record to make. One reader alone keeps a walker that
  // lists far faster than one thread stamps waiting for room otherwise.
  s.stampedAhead = false;
  if (behind && s.known.line != KnownLine::kNoLine) {
    DIRTALLY_STALL(kWalkerStamps);
    s.result = FileChecksum{};
    s.stampedAhead = takeStamp(fs_, *run->directory, s.entry, *stamps, s.known, &s.result);
  }
  if (openAhead_) openAhead(s);
  unpublished_.push_back(filled_++);
  // Where most files are only stamped, each of several readers is through a
  // batch long before the next would come: fewer, larger batches wake fewer
  // readers. One reader alone is behind anyway, and the walker tells so by
  // what is queued as it publishes (queuedAtPublish_), best at every batch.
  if (unpublished_.size() >= (stampsOnly_ && !walkerLooksUp_ ? kPublishedKnown : kBatch)) publish();
}

// Files held open beside the readers' own count as files read in pieces do:
// with one reader, pieces are read one after the other anyway.
void ReaderPool::openAhead(Slot& s) {
  DescriptorBudget::Share share = budget_.tryTake(Holder::kPiece);
  if (!share) return;  // the reader opens it
  s.ahead = fs_.openAhead(*s.run->run->directory, s.entry);
  s.aheadShare = std::move(share);
}

void ReaderPool::addText(Kind kind, std::string_view text, bool flush) {
  Slot& s = nextSlot();
  s.kind = kind;
  s.text.assign(text);
  s.flush = flush;
  unpublished_.push_back(filled_++);
  unpublishedText_ += text.size();
  publish();
  waitForTextRoom();
}

void ReaderPool::waitForTextRoom() {
  std::unique_lock lock(mutex_);
  if (textInFlight_ <= kTextInFlight) return;
  walkerWaitsForText_ = true;
  wakeCommitter(head_);
  SpinningMutex::wait(room_, lock, [&] { return textInFlight_ <= kTextInFlight / 2 || failure_; });
  walkerWaitsForText_ = false;
  throwIfFailed();
}

void ReaderPool::print(std::string_view text, bool flush) { addText(Kind::kPrint, text, flush); }
void ReaderPool::warn(std::string_view text) { addText(Kind::kWarn, text, false); }

void ReaderPool::publish() {
  if (unpublished_.empty()) return;
  const std::lock_guard lock(mutex_);
  throwIfFailed();
  std::size_t files = 0;
  for (const std::uint64_t seq : unpublished_) {
    Slot& s = slot(seq);
    if (s.kind == Kind::kFile) {
      files_.push_back(seq);
      ++files;
    } else {
      done(seq) = true;  // text needs no reader
    }
  }
  unpublished_.clear();
  queuedAtPublish_ = files_.size();
  textInFlight_ += unpublishedText_;
  unpublishedText_ = 0;
  published_ = filled_;
  roomEnd_ = head_ + kWindow;
  // One reader is woken when none is at work, or when more is queued than
  // the busy ones will soon come back for; a reader that takes a batch wakes
  // the next while much is left. The walker thus makes few of the wake-ups.
  if (files > 0 && idleReaders_ > 0 &&
      (idleReaders_ == readers_.size() || files_.size() >= 2 * kBatch)) {
    work_.notify_one();
  }
  wakeCommitter(published_ - 1);
}

// Expects mutex_ held. The committer is woken once a stretch of the window is
// done, not for every batch, unless someone waits for what it frees.
void ReaderPool::wakeCommitter(std::uint64_t doneUpTo) {
  if (!committerWaits_ || head_ >= published_ || !done(head_)) return;
  if (roomAt_ != 0 || walkerWaitsForRun_ || walkerWaitsForText_ || walkEnded_ ||
      doneUpTo >= head_ + kCommitStretch) {
    ready_.notify_one();
  }
}

void ReaderPool::leaveRun(std::size_t handedOn) {
  if (lastRunInFlight_ == nullptr) return;
  lastRunInFlight_->handedOn = handedOn;
  lastRunInFlight_->left = true;
  lastRunInFlight_ = nullptr;
}

void ReaderPool::takeDoneRuns(std::vector<std::unique_ptr<RunInFlight>>* done) {
  while (!runs_.empty() && runs_.front()->left &&
         runs_.front()->recorded == runs_.front()->handedOn) {
    done->push_back(std::move(runs_.front()));
    runs_.pop_front();
  }
}

void ReaderPool::finish() {
  if (finished_) return;
  publish();
  finished_ = true;
  {
    const std::lock_guard lock(mutex_);
    leaveRun(runHandedOn_);
  }
  lastRun_.reset();
  stop();
  runs_.clear();  // every file is recorded, or none will be
  throwIfFailed();
}

void ReaderPool::stop() {
  {
    const std::lock_guard lock(mutex_);
    walkEnded_ = true;
    ready_.notify_one();  // whatever it waits for
    if (abandoned_) work_.notify_all();
  }
  if (committer_.joinable()) committer_.join();
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    work_.notify_all();
  }
  for (std::thread& t : readers_) {
    if (t.joinable()) t.join();
  }
}

// The pool's threads.

template <class Body>
void ReaderPool::guarded(Body body) {
  try {
    body();
  } catch (...) {
    fail(std::current_exception());
  }
}

void ReaderPool::fail(std::exception_ptr failure) {
  const std::lock_guard lock(mutex_);
  if (!failure_) failure_ = failure;
  work_.notify_all();
  ready_.notify_all();
  room_.notify_all();
}

void ReaderPool::readerLoop(ReadBuffer& buffer) {
  // Several readers open and close files all the time: each keeps its
  // descriptors apart from the others' where the file system can. A file
  // one of them opens may be read in pieces and let go by others; its
  // opener outlives that, since readers leave only once everything is
  // recorded or the pool has failed (and then nothing more is recorded).
  if (wanted_ > 1) fs_.takeOwnDescriptors();
  const DescriptorBudget::Share share = budget_.tryTake(Holder::kReader);
  // One reader alone has a thread beside it that takes turns with it at
  // reading a large file and checksumming the chunks; where none can be
  // had, the reader reads alone.
  const std::unique_ptr<PairedReader> paired = wanted_ == 1 ? PairedReader::start() : nullptr;
  std::vector<std::uint64_t> batch;
  std::vector<std::uint64_t> done;
  KnownCursor olderNext;  // this reader's place in the older catalogue
  batch.reserve(kPublishedKnown);
  done.reserve(kPublishedKnown);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!done.empty()) {
      markDone(done);
      done.clear();
    }
    if (failure_ || abandoned_) return;
    // Pieces first: they finish files already at the front of the window.
    if (!pieces_.empty()) {
      const PieceJob job = pieces_.front();
      pieces_.pop_front();
      lock.unlock();
      DIRTALLY_STALL(kPieceTaken);
      if (readPiece(job, buffer)) done.push_back(job.seq);
      DIRTALLY_STALL(kBeforeDone);
      lock.lock();
      continue;
    }
    if (!files_.empty()) {
      // Where an older catalogue knows files, most cost one question of
      // their metadata: a reader takes all the walker published at once
      // (kPublishedKnown), or the readers would wake each other for a few
      // files each: with batches of kBatch, 14 readers of an unchanged tree
      // of 100,000 files took 1.15 times as long, most of it spent waking
      // one another and waiting for the lock.
      const std::size_t count = stampsOnly_ ? std::min(files_.size(), kPublishedKnown)
                                            : batchFor(files_.size(), sharers_);
      batch.assign(files_.begin(), files_.begin() + static_cast<std::ptrdiff_t>(count));
      files_.erase(files_.begin(), files_.begin() + static_cast<std::ptrdiff_t>(count));
      // The next reader's share is left: it is woken for it.
      if (!files_.empty() && idleReaders_ > 0) work_.notify_one();
      lock.unlock();
      DIRTALLY_STALL(kFilesTaken);
      for (std::size_t next = 0; next < batch.size();) {
        const std::uint64_t seq = batch[next++];
        std::unique_ptr<OpenFile> file = openFile(seq, &olderNext);
        Slot& s = slot(seq);
        if (file != nullptr && s.result.sizeLeft &&
            readFirstChunk(*file, buffer, &s.result, &s.first, recorder_.progress())) {
          // A small file, read whole by its first read.
          stampOnceRead(*file, recorder_.stamps(), s.known, &s.result);
          file.reset();
          prepare(s);
          done.push_back(seq);
          continue;
        }
        if (file != nullptr && s.result.size >= ReadBuffer::size() &&
            next < batch.size()) {
          // A file that takes a while: the rest of the batch goes back to
          // the front of the queue, still in order, before it is read.
          const std::lock_guard relock(mutex_);
          files_.insert(files_.begin(), batch.begin() + static_cast<std::ptrdiff_t>(next),
                        batch.end());
          if (idleReaders_ > 0) work_.notify_one();
          next = batch.size();
        }
        if (readOpened(seq, std::move(file), buffer, paired.get())) done.push_back(seq);
      }
      DIRTALLY_STALL(kBeforeDone);
      lock.lock();
      continue;
    }
    if (stopping_) return;
    ++idleReaders_;
    SpinningMutex::wait(work_, lock);
    --idleReaders_;
  }
}

std::unique_ptr<OpenFile> ReaderPool::openFile(std::uint64_t seq, KnownCursor* next) {
  Slot& s = slot(seq);
  // Proved unchanged by the walker: done, unopened. Otherwise asked again,
  // and read where the stamp tells a change.
  if (s.stampedAhead && !recorder_.stopped()) return nullptr;
  s.result = FileChecksum{};
  s.first = ReadSoFar{};
  if (recorder_.stopped()) {
    // The scan is to stop: recorded as read empty, a file opened ahead closed
    // unread.
    s.ahead.reset();
    return nullptr;
  }
  const ScanStamps* stamps = recorder_.stamps();
  if (stamps != nullptr && stamps->known != nullptr && !s.lookedUp) {
    DIRTALLY_STALL(kLookingUp);
    s.known = stamps->known->lineOf(s.run->run->relPath, s.entry, s.ordinal, next);
  }
  // A file known unchanged is done without being opened.
  if (stamps != nullptr &&
      takeStamp(fs_, *s.run->run->directory, s.entry, *stamps, s.known, &s.result)) {
    return nullptr;
  }
  const bool stamp = stampsBeforeRead(stamps);
  if (!s.ahead) return openListedFile(fs_, *s.run->run->directory, s.entry, &s.result, stamp);
  Result<OpenFile> opened = std::move(*s.ahead);
  s.ahead.reset();
  return claimListedFile(fs_, *s.run->run->directory, s.entry, std::move(opened), &s.result,
                         stamp);
}

bool ReaderPool::readOpened(std::uint64_t seq, std::unique_ptr<OpenFile> file,
                            ReadBuffer& buffer, PairedReader* paired) {
  Slot& s = slot(seq);
  // One reader reads the pieces of a file one after the other anyway: it
  // reads the file whole, taking turns with the thread paired with it.
  if (file && s.result.size > kPieceSize && wanted_ > 1) {
    // A large file: its pieces go to the front of the work if a descriptor is
    // to spare for keeping it open; this reader takes the first, and whoever
    // reads the last one joins their checksums.
    if (DescriptorBudget::Share share = budget_.tryTake(Holder::kPiece)) {
      const std::uint64_t size = s.result.size;
      const std::size_t count = static_cast<std::size_t>((size + kPieceSize - 1) / kPieceSize);
      s.pieces.resize(count);
      for (std::size_t i = 0; i < count; ++i) {
        s.pieces[i].sum = PieceChecksum{};
        s.pieces[i].expected = std::min<std::uint64_t>(kPieceSize, size - i * kPieceSize);
      }
      s.file = std::move(file);
      s.pieceShare = std::move(share);
      {
        const std::lock_guard lock(mutex_);
        s.piecesLeft = count;
        for (std::size_t i = 1; i < count; ++i) pieces_.push_back({seq, i});
        for (std::size_t n = std::min<std::size_t>(idleReaders_, count - 1); n > 0; --n) {
          work_.notify_one();
        }
      }
      return readPiece({seq, 0}, buffer);
    }
  }
  if (file) {
    // Only a file of more than one chunk has a chunk to read while another
    // is checksummed; a smaller one would only wait for the hand-over.
    checksumWholeFile(*file, buffer, &s.result, s.first, recorder_.progress(),
                      s.result.size - s.first.length > ReadBuffer::size() ? paired : nullptr);
    stampOnceRead(*file, recorder_.stamps(), s.known, &s.result);
  }
  file.reset();  // closed before the result goes on
  prepare(s);
  return true;
}

bool ReaderPool::readPiece(PieceJob job, ReadBuffer& buffer) {
  Slot& s = slot(job.seq);
  Piece& piece = s.pieces[job.index];
  const bool last = job.index + 1 == s.pieces.size();
  // The first piece goes on from the first chunk, where that was read.
  piece.sum = checksumPiece(*s.file, job.index * kPieceSize, piece.expected, last, buffer,
                            job.index == 0 ? s.first : ReadSoFar{}, recorder_.progress());
  {
    const std::lock_guard lock(mutex_);
    if (--s.piecesLeft != 0) return false;
  }
  DIRTALLY_STALL(kLastPieceRead);
  finishPieces(s);
  prepare(s);
  return true;
}

// Joins the pieces' checksums as checksumWholeFile would have read them: a
// failure anywhere fails the file, a piece short of its length means the file
// shrank, and the last piece tells whether it grew.
void ReaderPool::finishPieces(Slot& s) {
  std::uint32_t crc = 0;
  std::uint64_t total = 0;
  bool longer = false;
  Status status;
  for (const Piece& piece : s.pieces) {
    if (!piece.sum.status.ok()) {
      status = piece.sum.status;
      break;
    }
    crc = crc32Combine(crc, piece.sum.crc, piece.sum.length);
    total += piece.sum.length;
    longer = piece.sum.longer;
    if (piece.sum.length < piece.expected) break;
  }
  s.result.status = status;
  s.result.changed = status.ok() && (longer || total < s.result.size);
  s.result.crc = status.ok() && total == s.result.size ? crc : 0;
  stampOnceRead(*s.file, recorder_.stamps(), s.known, &s.result);
  s.file.reset();
  s.pieceShare.reset();
  s.pieces.clear();
}

void ReaderPool::prepare(Slot& s) {
  s.aheadShare.reset();  // its file is closed by now
  // The formatting needs no order: it is done here, on the reader, so that
  // the committer only appends and prints.
  recorder_.prepare(*s.run->run, s.entry, s.result, &s.record);
}

void ReaderPool::markDone(const std::vector<std::uint64_t>& seqs) {
  std::uint64_t last = 0;
  for (const std::uint64_t seq : seqs) {
    done(seq) = true;
    last = std::max(last, seq);
  }
  wakeCommitter(last);
}

// The committer: the one thread that records, in listing order.
void ReaderPool::committerLoop() {
  std::vector<std::unique_ptr<RunInFlight>> doneRuns;
  // The runs of the files of the stretch being recorded, each with the
  // number of them, counted outside the lock.
  std::vector<std::pair<RunInFlight*, std::size_t>> recordedRuns;
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!failure_ && !abandoned_ && !(head_ < published_ && done(head_)) &&
           !(walkEnded_ && head_ == published_)) {
      committerWaits_ = true;
      SpinningMutex::wait(ready_, lock);
      committerWaits_ = false;
    }
    if (failure_ || abandoned_ || head_ == published_) return;
    // A stretch of done slots at once, but not so long that the walker, or
    // a full window, waits for all of it.
    const std::uint64_t from = head_;
    std::uint64_t end = from + 1;
    while (end < published_ && end - from < kBatch * 4 && done(end)) ++end;
    lock.unlock();
    DIRTALLY_STALL(kCommitting);
    std::size_t text = 0;
    recordedRuns.clear();
    for (std::uint64_t seq = from; seq < end; ++seq) {
      Slot& s = slot(seq);
      text += commit(s);
      if (s.run == nullptr) continue;
      if (recordedRuns.empty() || recordedRuns.back().first != s.run) {
        recordedRuns.emplace_back(s.run, 0);
      }
      ++recordedRuns.back().second;
      s.run = nullptr;
    }
    lock.lock();
    for (std::uint64_t seq = from; seq < end; ++seq) done(seq) = false;
    for (const auto& [run, files] : recordedRuns) run->recorded += files;
    head_ = end;
    textInFlight_ -= text;
    takeDoneRuns(&doneRuns);
    if (!doneRuns.empty()) {
      // Their directories are closed, and their shares given back, outside
      // the lock, before the walker is told.
      lock.unlock();
      doneRuns.clear();
      lock.lock();
    }
    if ((roomAt_ != 0 && head_ >= roomAt_) || walkerWaitsForRun_ ||
        (walkerWaitsForText_ && textInFlight_ <= kTextInFlight / 2)) {
      room_.notify_one();
    }
    DIRTALLY_STALL(kCommitted);
  }
}

namespace {

// What a slot keeps of a string it is done with: its room up to a bound.
void keepSmallRoom(std::string& text) {
  if (text.capacity() > ReaderPool::kKeptCapacity) std::string().swap(text);
}

}  // namespace

std::size_t ReaderPool::commit(Slot& s) {
  std::size_t text = 0;
  switch (s.kind) {
    case Kind::kFile:
      recorder_.commit(s.record);
      keepSmallRoom(s.record.line);
      keepSmallRoom(s.record.warning);
      keepSmallRoom(s.record.reason);
      break;
    case Kind::kPrint:
      recorder_.print(s.text, s.flush);
      text = s.text.size();
      keepSmallRoom(s.text);
      break;
    case Kind::kWarn:
      recorder_.warn(s.text);
      text = s.text.size();
      keepSmallRoom(s.text);
      break;
  }
  return text;
}

}  // namespace dirtally
