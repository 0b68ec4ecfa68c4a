// One turn of a thread that waits for another by looking at a value again and
// again for a short while: tells the processor so, where it has a way to be
// told (it then spends less and leaves more to a thread beside it on the same
// core), and does nothing elsewhere.
#pragma once

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif

namespace dirtally {

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
  _mm_pause();
#endif
}

}  // namespace dirtally
