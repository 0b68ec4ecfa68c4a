// Reads and checksums files on a pool of threads while the walker lists on,
// and hands the results to the Recorder strictly in listing order, together
// with the walker's own console text, so that the output is the same as when
// one thread does everything. A window of files in flight bounds the memory;
// directory handles stay open only while files of theirs are in it. Large
// files are split into pieces that several readers read at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "scan/file_crc32.h"
#include "scan/recorder.h"

namespace dirtally {

class ReaderPool final : public WalkSink {
 public:
  // Files in flight at most: listed but not yet recorded.
  static constexpr std::size_t kWindow = 4096;
  // Runs of files (each holding a directory handle) in flight at most; fewer
  // where descriptors are scarce (sizeFor).
  static constexpr std::size_t kMaxRuns = 64;
  // Files larger than one piece are read in pieces of this size by several
  // readers at once.
  static constexpr std::uint64_t kPieceSize = 8 << 20;
  // Files taken from the queue at once by one reader.
  static constexpr std::size_t kBatch = 16;

  // How many readers, runs in flight and files read in pieces at once a pool
  // may have when `spare` descriptors are to spare
  // (FileSystem::descriptorsToSpare): each reader holds one file at a time,
  // each run a directory handle, each file being read in pieces one more.
  // With fewer than two readers there is to be no pool.
  struct Size {
    unsigned readers = 1;
    std::size_t runs = kMaxRuns;
    std::size_t splitFiles = SIZE_MAX;
  };
  static Size sizeFor(unsigned readers, std::size_t spare);

  // Starts size.readers threads, or as many as the system gives (readers()).
  ReaderPool(FileSystem& fs, Recorder& recorder, const Size& size);
  ~ReaderPool() override;
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  // The walker's side, all from one thread. May wait while the window is full.
  void file(const std::shared_ptr<const FileRun>& run, DirEntry&& entry) override;
  void print(std::string_view text, bool flush) override;
  void warn(std::string_view text) override;
  void publish() override;

  // Waits until everything handed on is recorded, then stops the readers.
  void finish();

  // The threads reading; with none, nothing handed on would ever be read.
  std::size_t readers() const { return threads_.size(); }

 private:
  enum class Kind : std::uint8_t { kFile, kPrint, kWarn };

  struct Piece {
    PieceChecksum sum;
    std::uint64_t expected = 0;  // bytes it should hold
  };

  struct Slot {
    Kind kind = Kind::kFile;
    bool flush = false;
    std::atomic<bool> done{false};  // read, or text: ready to be recorded
    std::uint64_t runSerial = 0;    // which run of files it belongs to; 0 for text
    std::shared_ptr<const FileRun> run;
    DirEntry entry;
    std::string text;
    FileChecksum result;
    PreparedRecord record;  // worked out by the reader, committed in order
    // A large file while its pieces are read.
    std::shared_ptr<OpenFile> file;
    std::vector<Piece> pieces;
    std::atomic<std::size_t> piecesLeft{0};
  };

  struct PieceJob {
    std::uint64_t seq;
    std::size_t index;
  };

  Slot& slot(std::uint64_t seq) { return slots_[seq % kWindow]; }
  Slot& claimSlot(const std::shared_ptr<const FileRun>* run);  // waits for room
  void addText(Kind kind, std::string_view text, bool flush);

  void readerLoop();
  void readFile(std::uint64_t seq, ReadBuffer& buffer);
  bool takeRoomForPieces(std::uint64_t size);  // false: read the file whole
  void readPiece(PieceJob job, ReadBuffer& buffer);
  void finishPieces(Slot& s);
  void complete(std::uint64_t seq);  // prepares a read file's record and hands it on
  void drain();  // records what is ready at the head, unless another thread is at it
  void notifyWalker();
  template <class Ready>
  void waitFor(std::uint64_t consumedAt, Ready ready);  // the walker's wait for the drainer
  void consume(Slot& s);

  FileSystem& fs_;
  Recorder& recorder_;
  std::vector<Slot> slots_;

  std::mutex mutex_;
  std::condition_variable work_;             // readers wait for files or pieces
  std::condition_variable space_;            // the walker waits for room, finish() for the end
  std::atomic<std::uint64_t> published_{0};  // slots others may see; written under mutex_
  std::uint64_t claimed_ = 0;                // slots taken by a reader (or needing none)
  std::atomic<std::uint64_t> consumed_{0};   // slots recorded; written under mutex_
  std::deque<PieceJob> pieces_;
  std::atomic<bool> draining_{false};
  // While the walker waits: how far consumed_ must come before it is woken; 0 otherwise.
  std::atomic<std::uint64_t> wakeAt_{0};
  bool stopping_ = false;
  unsigned idleReaders_ = 0;
  std::atomic<std::size_t> runsInFlight_{0};
  std::atomic<std::size_t> splitFilesOpen_{0};
  const Size size_;

  std::uint64_t lastConsumedRun_ = 0;  // the drainer's own

  // The walker's own, outside the lock.
  std::uint64_t filled_ = 0;         // slots filled, published or not
  std::uint64_t publishedFill_ = 0;  // filled_ at the last publish
  std::shared_ptr<const FileRun> lastRun_;
  std::uint64_t runSerial_ = 0;
  bool finished_ = false;

  std::vector<std::thread> threads_;
};

}  // namespace dirtally
