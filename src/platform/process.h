// What the process needs set up once, before a run starts: on POSIX, a closed
// standard output must show as a stream error rather than end the process
// unseen, a writer breaking a read lease must not end it either, and the
// open-file limit is raised as far as it may be, since every directory level
// of the walk holds a descriptor; on Windows, no error dialog may wait for the
// user, and console text is in the platform's text mode.
#pragma once

#include <cstdint>

namespace dirtally {

// Called once by main before anything else but the setting up of the
// standard streams.
void prepareProcess();

// Under a limit on the address space (ulimit -v): what the buffers and
// stacks of the threads that read files may take of it, a quarter of it less
// what the allocator reserves for their arenas; UINT64_MAX without a limit.
std::uint64_t addressSpaceForReaders();

// The address space a thread of the program reserves for its stack.
std::uint64_t threadStackReserve();

// The processors this process may run on: those of its affinity mask, which
// a caller such as taskset may have narrowed, at least 1.
unsigned processorsAvailable();

// This process's id, as the system numbers processes.
std::uint64_t processId();

}  // namespace dirtally
