// Reads and checksums files on a pool of threads while the walker lists on,
// and hands the results to the Recorder strictly in listing order, together
// with the walker's own console text, so that the output is the same as when
// one thread does everything.
//
// The walker numbers everything it hands on (files and text) and publishes
// the numbers of files into a queue; readers take files from it in batches,
// read them and mark them done; one committer thread records the head of the
// window whenever it is done. All of the hand-over is under one mutex, held
// for short stretches, which a thread tries for a while before it sleeps. A
// window of files in flight bounds the memory, a descriptor budget bounds the
// directory handles of runs in flight and the files read in pieces. Large
// files are split into pieces that several readers read at once.
#pragma once

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checksum/read_buffer.h"
#include "platform/descriptor_budget.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/spinning_mutex.h"
#include "scan/file_crc32.h"
#include "scan/recorder.h"

namespace dirtally {

class PairedReader;

class ReaderPool final : public WalkSink {
 public:
  // Files and text in flight at most: handed on but not yet recorded.
  static constexpr std::size_t kWindow = 4096;
  // Runs of files (each holding a directory handle) in flight at most; fewer
  // where descriptors are scarce.
  static constexpr std::size_t kMaxRuns = 64;
  // Files larger than one piece are read in pieces of this size by several
  // readers at once. Small enough that the pieces of the last files keep
  // every reader busy to the end of the tree (a 64 MiB file is 32 of them),
  // large enough that taking one costs nothing beside its reading.
  static constexpr std::uint64_t kPieceSize = 2 << 20;
  // Files published by the walker at once, and taken from the queue at once
  // by one reader at most: few wake-ups and few turns of the lock for small
  // files. A reader takes no more than its share of what is queued (the
  // queue divided among the readers, rounded up), so that a short queue is
  // spread over the readers instead of waiting behind one of them, as where
  // every file costs round trips. A reader gives back the rest of its batch
  // after a file of at least one chunk, so that files that take long to read
  // are shared out.
  static constexpr std::size_t kBatch = 64;
  // The most files a reader takes at once when `queued` are queued for
  // `readers` readers: their fair share, at least 1, at most kBatch.
  static std::size_t batchFor(std::size_t queued, std::size_t readers) {
    const std::size_t among = std::max<std::size_t>(readers, 1);
    return std::clamp<std::size_t>((queued + among - 1) / among, 1, kBatch);
  }
  // Where an older catalogue knows files: the most a reader takes at once,
  // and, where several readers look them up, the files the walker publishes
  // at once.
  static constexpr std::size_t kPublishedKnown = 4 * kBatch;
  // Slots done ahead of the head before the committer is woken for them,
  // unless the walker waits for room or the walk has ended.
  static constexpr std::size_t kCommitStretch = 256;
  // The bytes of console text in flight at most, beside the one the walker
  // hands on last: a directory's Processing line holds its whole path, so
  // that a deep tree's lines in a full window would take thousands of times
  // the longest path. The walker waits until half of it is recorded.
  static constexpr std::size_t kTextInFlight = 8 << 20;
  // A slot keeps the room its strings took for the next text or line that
  // goes in it up to this size; a longer one's room is given back once it is
  // recorded, so that idle slots hold no more than the window times this.
  static constexpr std::size_t kKeptCapacity = 1024;

  // How many readers, runs in flight and files read in pieces at once a pool
  // may have when `spare` descriptors are to spare (the file system's
  // DescriptorBudget::spare, SIZE_MAX without one). Even one reader is a
  // thread beside the walker's, so that listing and reading overlap; with no
  // readers (too few descriptors for a reader, a run and a file in pieces)
  // there is to be no pool.
  using Size = DescriptorBudget::Plan;
  static Size sizeFor(unsigned readers, std::size_t spare) {
    Size size = DescriptorBudget::plan(readers, spare, kMaxRuns);
    if (std::size_t{size.readers} + size.runs + size.pieces > spare) size.readers = 0;
    return size;
  }

  // The readers whose buffers and stacks fit in `room` bytes of address
  // space (UINT64_MAX: any number).
  static std::uint64_t readersWithin(std::uint64_t room) {
    return room == UINT64_MAX ? UINT64_MAX : room / readerReserve();
  }
  // What one reader reserves: its buffer, as the allocator maps it (aligned
  // and with the byte past a chunk), and its thread's stack.
  static std::uint64_t readerReserve() {
    return ReadBuffer::size() + 3 * ReadBuffer::kAlignment + threadStackReserve();
  }

  // Shares the file system's descriptor budget out as planned (or keeps one
  // of its own where it has none), then starts plan.readers threads (one
  // fewer where they would fill every processor, for the committer's sake:
  // readersWanted()) and the committer, or as many as fit in the readers'
  // share of a limit on the address space and the system gives a thread and
  // a read buffer (readers() says how many readers; 0 when the committer
  // could not start).
  ReaderPool(FileSystem& fs, Recorder& recorder, const DescriptorBudget::Plan& plan);
  ~ReaderPool() override;
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  // The walker's side, all from one thread. May wait while the window is full
  // or every run share is taken. Rethrows what ended a pool thread.
  void file(const std::shared_ptr<const FileRun>& run, DirEntry&& entry) override;
  void print(std::string_view text, bool flush) override;
  void warn(std::string_view text) override;
  void publish() override;

  // Waits until everything handed on is recorded, then stops the threads.
  // Rethrows what ended a pool thread (such as running out of memory), once
  // they have all stopped.
  void finish();

  // The threads reading; with none, nothing handed on would ever be read.
  std::size_t readers() const { return readers_.size(); }
  std::size_t readersWanted() const { return wanted_; }
  // The line on standard error when fewer readers than wanted could be had.
  static std::string fewerReadersLine(std::size_t readers, std::size_t wanted);

 private:
  enum class Kind : std::uint8_t { kFile, kPrint, kWarn };

  // A run of files in the window: its directory handle is held, and counted,
  // until the last of its files is recorded and the walker has left it. The
  // slots of its files point to it; runs_ owns it.
  struct RunInFlight {
    std::shared_ptr<const FileRun> run;
    DescriptorBudget::Share share;
    // Guarded by mutex_: the files the committer has recorded, and, once the
    // walker has left the run (`left`), how many it handed on in all. The
    // run is done when both are the same.
    std::size_t recorded = 0;
    std::size_t handedOn = 0;
    bool left = false;
  };

  struct Piece {
    PieceChecksum sum;
    std::uint64_t expected = 0;  // bytes it should hold
  };

  // One place in the window. Who may touch it follows from its number n
  // (cursors below): the walker while n >= published_; once published, a
  // file's slot belongs to the reader that took it from files_ until it is
  // marked done, then to the committer; text is done when published. The
  // hand-overs all go through mutex_.
  struct Slot {
    Kind kind = Kind::kFile;
    bool flush = false;
    // A file's run, held by runs_ until the file is recorded; then null.
    RunInFlight* run = nullptr;
    DirEntry entry;
    // The older catalogue's line for the file, looked up by the walker
    // (lookedUp) or else by its reader; `ordinal` is the file's place among
    // the files handed on, the line it has where the tree did not change.
    KnownLine known;
    bool lookedUp = false;
    std::size_t ordinal = 0;
    // The walker took its stamp, which proved it unchanged: `result` is final.
    bool stampedAhead = false;
    std::string text;
    FileChecksum result;
    ReadSoFar first;  // a file's first chunk, read before its size was known
    // Opened by the walker ahead of the one reader (openAhead_), with a share
    // of the descriptors for it, given back once the file is closed.
    std::optional<Result<OpenFile>> ahead;
    DescriptorBudget::Share aheadShare;
    PreparedRecord record;  // worked out by the reader, committed in order
    // A large file while its pieces are read.
    std::unique_ptr<OpenFile> file;
    DescriptorBudget::Share pieceShare;
    std::vector<Piece> pieces;
    std::size_t piecesLeft = 0;  // guarded by mutex_
  };

  struct PieceJob {
    std::uint64_t seq;
    std::size_t index;
  };

  Slot& slot(std::uint64_t seq) {
    const std::size_t n = static_cast<std::size_t>(seq % kWindow);
    return slots_[n / kSlotBlock][n % kSlotBlock];
  }
  // Whether slot `seq` is done: read and worked out, or text. Expects mutex_
  // held.
  bool& done(std::uint64_t seq) { return done_[static_cast<std::size_t>(seq % kWindow)]; }
  void openAhead(Slot& s);  // the walker's, where openAhead_
  Slot& nextSlot();  // the walker's: waits for room
  void addText(Kind kind, std::string_view text, bool flush);
  void waitForTextRoom();  // the walker's, while too much text is in flight
  void throwIfFailed();  // the walker's: rethrows a pool thread's failure

  void readerLoop(ReadBuffer& buffer);
  void committerLoop();
  template <class Body>
  void guarded(Body body);  // runs a pool thread's loop; a failure stops the pool
  void fail(std::exception_ptr failure);

  // Opens a file taken from the queue (null when it cannot be opened, its
  // result filled for that), then reads it: true when it is done, false when
  // its pieces went to the queue of pieces.
  // `next` is the reader's own cursor into the older catalogue (see
  // KnownFiles::lineOf).
  std::unique_ptr<OpenFile> openFile(std::uint64_t seq, KnownCursor* next);
  bool readOpened(std::uint64_t seq, std::unique_ptr<OpenFile> file, ReadBuffer& buffer,
                  PairedReader* paired);
  bool readPiece(PieceJob job, ReadBuffer& buffer);  // true when it was the file's last
  void finishPieces(Slot& s);
  void prepare(Slot& s);
  void markDone(const std::vector<std::uint64_t>& seqs);  // expects mutex_ held
  // Expects mutex_ held: the walker leaves its run, having handed on
  // `handedOn` files of it.
  void leaveRun(std::size_t handedOn);
  // Expects mutex_ held: moves the runs done at the front of runs_ to `done`,
  // to be let go (their directories closed) once the lock is given up.
  void takeDoneRuns(std::vector<std::unique_ptr<RunInFlight>>* done);
  void wakeCommitter(std::uint64_t doneUpTo);              // expects mutex_ held
  std::size_t commit(Slot& s);  // the bytes of text it recorded
  void stop();

  FileSystem& fs_;
  Recorder& recorder_;
  std::optional<DescriptorBudget> ownBudget_;  // where the file system has none
  DescriptorBudget& budget_;
  // The window's slots, made a block at a time when the walker first comes
  // to one, so that a tree of few files costs the slots it fills, not the
  // whole window: block b is made by the walker before it fills the block's
  // first slot (nextSlot) and stays while the pool lives, and no other
  // thread reaches a slot before the walker has published it, under mutex_.
  static constexpr std::size_t kSlotBlock = 64;
  std::array<std::unique_ptr<Slot[]>, kWindow / kSlotBlock> slots_;

  SpinningMutex mutex_;
  std::condition_variable work_;   // readers wait for files or pieces
  std::condition_variable ready_;  // the committer waits for the head to be done
  std::condition_variable room_;   // the walker waits for room
  // Cursors, all guarded by mutex_: head_ <= published_ <= filled_ (the
  // walker's own) and filled_ - head_ <= kWindow. Slots [head_, published_)
  // are shared out as Slot says; files_ holds, in order, the published files
  // no reader has taken, pieces_ the pieces no reader has taken.
  std::uint64_t head_ = 0;       // recorded; written by the committer alone
  std::uint64_t published_ = 0;  // visible to the readers and the committer
  // Which slots are done (done()), kept apart from the slots, so that
  // marking a batch done or a stretch recorded under the lock touches a few
  // lines of memory, not one for each slot.
  std::array<bool, kWindow> done_{};
  // The runs in flight, oldest first, one for each run of files the walker
  // has begun and not all of whose files are recorded: they are done in
  // this order, since files are recorded in the order handed on and the
  // walker leaves a run before it begins the next. A slot's file counts as
  // recorded once the committer has moved the head past it, so that each
  // run costs a turn of the lock and no atomic count for each of its files.
  std::deque<std::unique_ptr<RunInFlight>> runs_;
  std::deque<std::uint64_t> files_;
  std::deque<PieceJob> pieces_;
  std::uint64_t roomAt_ = 0;  // while the walker waits for room: the head that wakes it, else 0
  bool walkerWaitsForRun_ = false;  // the walker waits for a run's share to be given back
  // The bytes of the text in slots published and not yet recorded; while
  // the walker waits for it to fall to half of kTextInFlight,
  // walkerWaitsForText_.
  std::size_t textInFlight_ = 0;
  bool walkerWaitsForText_ = false;
  bool committerWaits_ = false;
  unsigned idleReaders_ = 0;
  // The readers the queue is shared among: those to be started, set before
  // the first starts, then those that did start; at least 1 while any runs.
  std::size_t sharers_ = 0;
  bool walkEnded_ = false;  // nothing more will be published
  bool stopping_ = false;   // readers leave when nothing is queued
  std::exception_ptr failure_;  // what ended a pool thread; then everything stops
  bool abandoned_ = false;      // the walk ended early: nothing more is recorded

  // The walker's own.
  std::uint64_t filled_ = 0;           // slots filled, published or not
  std::uint64_t roomEnd_ = 0;          // filled_ may reach this without waiting
  std::vector<std::uint64_t> unpublished_;  // slots filled since the last publish
  std::size_t unpublishedText_ = 0;         // the bytes of their text
  std::shared_ptr<const FileRun> lastRun_;
  RunInFlight* lastRunInFlight_ = nullptr;  // the back of runs_, until left
  std::size_t runHandedOn_ = 0;             // the files handed on of it
  bool finished_ = false;

  std::size_t wanted_ = 0;
  // With one reader, the walker opens each file as it hands it on (where a
  // descriptor is to spare and the file system opens ahead), so that the
  // opening overlaps the reading; the reader claims it, then reads. Several
  // readers open their own files, as fast as the walk or faster. Set before
  // the walk.
  bool openAhead_ = false;
  // An older catalogue knows files (ScanStamps::known): most are only
  // stamped, not read. Set before the walk.
  bool stampsOnly_ = false;
  // The walker's own: files_.size() when it last published, by which it
  // tells that the readers are behind; the files handed on; the older
  // catalogue's line after the one it found last.
  std::size_t queuedAtPublish_ = 0;
  std::size_t filesHandedOn_ = 0;
  KnownCursor walkerNext_;
  // The walker looks each file up in the older catalogue itself where one
  // reader alone, not the walker, sets the pace; with more, each reader
  // looks up the files it takes (but those the walker stamps). Set before
  // the walk.
  bool walkerLooksUp_ = false;
  std::thread committer_;
  // One for each reader, made before it starts; the reader is not started
  // without it.
  std::optional<ReadBuffers> buffers_;
  std::vector<std::thread> readers_;
};

#ifdef DIRTALLY_STALL_HOOKS
// Test builds only: points where a pool thread, or the walker, may be held up
// on purpose, to make the races of the hand-over happen. The hook runs on the
// thread at that point, outside the lock, except at kCommitted, where it runs
// under the lock and must not wait; null: none.
enum class PoolStallPoint {
  kFilesTaken,     // a reader has taken a batch of files, not yet read
  kPieceTaken,     // a reader has taken a piece, not yet read
  kBeforeDone,     // a reader has read its batch or piece, not yet said so
  kCommitting,     // the committer has taken done slots, not yet recorded
  kCommitted,      // the committer has moved the head past what it recorded
  kLastPieceRead,  // the last piece of a file is read, its checksum not yet joined
  kWalkerSlot,     // the walker is about to take the next slot, before its room check
  kWalkerStamps,   // the walker, the readers being behind, is about to stamp a file itself
  kLookingUp,      // a reader is about to look a file up in the older catalogue
};
void setPoolStallHook(void (*hook)(PoolStallPoint));
#endif

}  // namespace dirtally
