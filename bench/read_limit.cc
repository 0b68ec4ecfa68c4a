// The read limit for a whole-run benchmark: walks a tree the way dirtally does
// (descriptors relative to their directory, names in listing order) and reads
// every regular file into a page-aligned 1 MiB buffer, computing nothing.
// With a thread count, that many threads read the files the walk lists (in no
// particular order, each with its own buffer): the limit for dirtally with as
// many readers. Prints the number of files and bytes read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "checksum/read_buffer.h"

namespace {

struct Totals {
  std::atomic<unsigned long long> files{0};
  std::atomic<unsigned long long> bytes{0};
};

void readFile(int dirFd, const char* name, dirtally::ReadBuffer& buffer, Totals* totals) {
  const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t got;
  unsigned long long bytes = 0;
  while ((got = ::read(fd, buffer.data(), buffer.size())) > 0)
    bytes += static_cast<unsigned long long>(got);
  ::close(fd);
  totals->bytes += bytes;
  ++totals->files;
}

// Files listed and not yet read, for the reader threads: a directory
// descriptor (shared, closed by the last reader of its files) and a name.
struct Job {
  std::shared_ptr<int> dir;
  std::string name;
};

class Queue {
 public:
  void push(std::vector<Job>&& jobs) {
    std::lock_guard lock(mutex_);
    for (Job& job : jobs) jobs_.push_back(std::move(job));
    ready_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }
  // Up to 16 jobs at once; false once closed and empty.
  bool pop(std::vector<Job>* out) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
    if (jobs_.empty()) return false;
    for (int n = 0; n < 16 && !jobs_.empty(); ++n) {
      out->push_back(std::move(jobs_.front()));
      jobs_.pop_front();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  bool closed_ = false;
};

void walk(int dirFd, dirtally::ReadBuffer& buffer, Totals* totals, Queue* queue) {
  const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) return;
  std::vector<std::pair<std::string, unsigned char>> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name, entry->d_type);
  }
  ::closedir(dir);
  std::shared_ptr<int> shared;
  std::vector<Job> jobs;
  for (const auto& [name, type] : names) {
    // One thread looks every name up, as the first plain reading did; with
    // reader threads the walk trusts the listing's type for plain files and
    // directories, as dirtally does, so that it does not become the limit.
    bool directory = type == DT_DIR;
    if (queue == nullptr || (type != DT_DIR && type != DT_REG)) {
      struct stat st;
      if (::fstatat(dirFd, name.c_str(), &st, 0) != 0) continue;
      directory = S_ISDIR(st.st_mode);
    }
    if (directory) {
      const int child = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (child >= 0) {
        walk(child, buffer, totals, queue);
        ::close(child);
      }
      continue;
    }
    if (queue == nullptr) {
      readFile(dirFd, name.c_str(), buffer, totals);
      continue;
    }
    if (!shared) {
      shared = std::shared_ptr<int>(new int(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0)), [](int* fd) {
        ::close(*fd);
        delete fd;
      });
    }
    jobs.push_back({shared, name});
  }
  if (queue != nullptr && !jobs.empty()) queue->push(std::move(jobs));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: read_limit <directory> [threads]\n");
    return 2;
  }
  const int root = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const int threads = argc == 3 ? std::atoi(argv[2]) : 0;
  dirtally::ReadBuffer buffer;
  Totals totals;
  if (threads <= 0) {
    walk(root, buffer, &totals, nullptr);
  } else {
    Queue queue;
    std::vector<std::thread> readers;
    for (int i = 0; i < threads; ++i) {
      readers.emplace_back([&] {
        dirtally::ReadBuffer own;
        std::vector<Job> jobs;
        while (queue.pop(&jobs)) {
          for (const Job& job : jobs) readFile(*job.dir, job.name.c_str(), own, &totals);
          jobs.clear();
        }
      });
    }
    walk(root, buffer, &totals, &queue);
    queue.close();
    for (std::thread& t : readers) t.join();
  }
  std::printf("%llu files, %llu bytes\n", totals.files.load(), totals.bytes.load());
  return 0;
}
