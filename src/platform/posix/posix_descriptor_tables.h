// Descriptor tables of reader threads' own (Linux).
//
// Every open and every close takes the lock of the descriptor table it
// changes, and the threads of a process share one table: many threads
// opening small files queue on that one lock. A reader thread may take a
// table of its own (takeOwnTable); the files it opens are numbered in it,
// and its opens and closes queue on nothing.
//
// Directories stay in the process's table, where the walk opens them: a
// reader keeps a copy of its own of the one it opens files in now
// (directoryCopy). A file opened in one reader's table and read or let go on
// another thread (a large file read in pieces) is reached through the
// table it was opened in (Borrowed), and its closing is left to the thread
// that opened it (closeIn).
#pragma once

#include <cstdint>
#include <memory>

namespace dirtally::posix {

class OwnTable;  // one thread's own table, while the thread lives

// Gives the calling thread a descriptor table of its own, holding only the
// standard streams, where the system has all that it takes (unsharing by
// close_range, and pidfd_getfd for thread and process descriptors). False:
// the thread goes on sharing the process's table, as before.
bool takeOwnTable();

// The calling thread's own table; null while it shares the process's.
const std::shared_ptr<OwnTable>& currentTable();

// On a thread of its own table: its copy of the directory `key` (a number no
// other directory of the process has), or -1 where it holds none. A thread
// keeps a copy of one directory at a time.
int directoryCopy(std::uint64_t key);
// Makes `fd`, a descriptor of the calling thread's own table, its copy of the
// directory `key`, in place of the copy it held, which is closed.
void keepDirectory(int fd, std::uint64_t key);
// A copy in the calling thread's own table of the descriptor `fd` of the
// process's table, or -1 with errno set.
int copyFromProcess(int fd);

// The descriptor `fd` of the table `home` (null: the process's), the open
// file `key` (a number no other open file of the process has), as the
// calling thread may use it while this lives: `fd` itself in that table, else
// a copy made through `home`'s thread, which is made only while that thread
// is known to live. A thread of its own table keeps its copy of the last file
// it borrowed for the next time (a file read in pieces is borrowed for every
// chunk of every piece), until it borrows another or ends.
class Borrowed {
 public:
  Borrowed(const std::shared_ptr<OwnTable>& home, int fd, std::uint64_t key);
  ~Borrowed();
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  // -1 with errno set where no copy could be made.
  int fd() const { return fd_; }

 private:
  int fd_;
  bool copy_ = false;
};

// Closes `fd` of the table `home` (null: the process's): at once on a thread
// of that table, else left to a thread of it, which closes it at its next
// open (closeLeftHere); a thread's own table is closed whole as it ends.
void closeIn(const std::shared_ptr<OwnTable>& home, int fd);

// Closes what other threads left to the calling thread to close. Cheap
// where there is nothing.
void closeLeftHere();

// Files open for reading in the process's table, counted as they are opened
// and as they are closed there or left to be closed (closeIn): what a thread
// of that table that finds no descriptor free may wait for.
void countOpened(const std::shared_ptr<OwnTable>& home);
void countClosed(const std::shared_ptr<OwnTable>& home);
// On a thread of the process's table whose open found no descriptor free:
// waits until one of the files open there is given back, and closes what
// was left to it (closeLeftHere), for the open to be tried again: true.
// False at once where no file is open there (none will come back), or where
// a second passes and none comes back (those open wait on the caller, as
// files the walker opened ahead and has not yet handed on do), and from then
// on at once until one is; false at once on a thread of its own table,
// where no other thread gives anything back.
bool awaitGivenBack();

}  // namespace dirtally::posix
