/*
 * Checks the CRC-32 kernels against sources that do not depend on them: fixed values, a
 * bit-at-a-time reference and zlib. The folding constants are compared with literals at compile
 * time and derived a second way at run time. Crc32KernelTest repeats its tests for the kernels
 * crc32Kernels() lists, skipping those the processor lacks. The remaining tests cover the choice
 * of kernel, the AVX-512 stages, and crc32Combine, which joins the checksums of adjacent parts.
 * Random data comes from fixed seeds, so a failure can be repeated.
 */
#include "checksum/crc32.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "checksum/crc32_internal.h"
#include "test_support.h"

namespace dirtally {
namespace {

using crc32_internal::foldConstant;

// The folding constants, derived at compile time, against the published values.
static_assert(crc32_internal::kFold512.low == 0x154442bd4 &&
              crc32_internal::kFold512.high == 0x1c6e41596);
static_assert(crc32_internal::kFold128.low == 0x1751997d0 &&
              crc32_internal::kFold128.high == 0x0ccaa009e);
static_assert(crc32_internal::kFold64 == 0x163cd6124);
// The polynomial with all 33 coefficients: 0xEDB88320 << 1 | 1 = 0x1DB710641, where bitwiseCrc
// needs only the 32-bit form.
static_assert(crc32_internal::kMu == 0x1F7011641 && crc32_internal::kPolyReflected == 0x1DB710641);
static_assert(crc32_internal::kFold256.low == 0x0f1da05aa &&
              crc32_internal::kFold256.high == 0x15a546366);
static_assert(crc32_internal::kFold1024.low == 0x1e88ef372 &&
              crc32_internal::kFold1024.high == 0x14a7fe880);
static_assert(crc32_internal::kFold2048.low == 0x11542778a &&
              crc32_internal::kFold2048.high == 0x1322d1430);

// One bit at a time, straight from the definition: the reference every kernel
// is compared with.
std::uint32_t bitwiseCrc(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  // Inverting here undoes the inversion at the return, so an earlier result passed as crc carries
  // on where it stopped, and an empty buffer gives crc back unchanged.
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // The lowest bit goes first, as the CRC is reflected. A set bit shifted out stands for the
    // leading term, which the 32-bit constant leaves out; a register of 1 becomes 0xEDB88320.
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

TEST(Crc32Constants, EachEqualsTheChecksumOfAShiftedBit) {
  // x^n mod P, reflected and shifted, is the raw CRC of one set bit followed by
  // zero bytes: k(n) = rawCrc(byte 1 << j, then z zero bytes) << 1, 8z + 39 - j = n.
  for (unsigned n : {64u, 96u, 160u, 224u, 288u, 352u, 416u, 480u, 544u, 992u, 1056u, 2016u,
                     2080u}) {
    // j is the bit that makes z a whole number of bytes. For n = 64, j = 39 % 8 = 7 and z = (64 +
    // 7 - 39) / 8 = 4, and back again 8 * 4 + 39 - 7 = 64.
    const unsigned j = (39 - n % 8) % 8;
    const unsigned z = (n + j - 39) / 8;
    std::vector<unsigned char> data(1 + z, 0);
    data[0] = static_cast<unsigned char>(1u << j);
    // The initial 0xFFFFFFFF is inverted to 0 inside, and the outer ~ cancels the final inversion,
    // leaving the bare remainder.
    const std::uint32_t raw = ~bitwiseCrc(0xFFFFFFFFu, data.data(), data.size());
    // Widened before the shift because the result may need 33 bits: 0xB1E6B092 becomes
    // 0x163CD6124.
    EXPECT_EQ(foldConstant(n), std::uint64_t{raw} << 1) << "n=" << n;
  }
}

}  // namespace

// Outside the unnamed namespace on purpose: argument-dependent lookup searches the namespace of
// the enum, not an unnamed one nested in it.
void PrintTo(Crc32Kernel kernel, std::ostream* os) { *os << crc32KernelName(kernel); }

namespace {

class Crc32KernelTest : public ::testing::TestWithParam<Crc32Kernel> {
 protected:
  // A skip in SetUp keeps the test body from running, so no instruction the processor lacks is
  // executed.
  void SetUp() override {
    if (!crc32KernelSupported(GetParam()))
      GTEST_SKIP() << "CPU lacks " << crc32KernelName(GetParam());
  }
  std::uint32_t crc(std::uint32_t init, const void* data, std::size_t n) {
    return crc32ExtendWith(GetParam(), init, data, n);
  }
};

TEST_P(Crc32KernelTest, GivesTheKnownValues) {
  struct Case {
    // A std::string with its own length, since some inputs consist of zero bytes.
    std::string data;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"", 0},
      {"123456789", 0xCBF43926},
      {"a", 0xE8B7BE43},
      {"abc", 0x352441C2},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
      {std::string(32, '\0'), 0x190A55AD},
      {std::string(32, '\xFF'), 0xFF6CAB0B},
      {std::string(1 << 20, '\x55'), 0x0026D5FB},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crc(0, c.data.data(), c.data.size()), c.crc) << "length " << c.data.size();
  }
}

TEST_P(Crc32KernelTest, MatchesTheBitwiseReferenceAtEveryLengthAndOffset) {
  std::mt19937 random(20261222);
  // The farthest read ends at 63 + 1100 = 1163, within these 1180 bytes.
  std::vector<unsigned char> data(1100 + 64 + 16);
  for (auto& b : data) b = static_cast<unsigned char>(random());
  const std::uint32_t inits[] = {0, 0xFFFFFFFF, 0x12345678};
  for (std::uint32_t init : inits) {
    for (std::size_t offset = 0; offset < 64; ++offset) {
      for (std::size_t n = 0; n <= 1100; ++n) {
        const unsigned char* p = data.data() + offset;
        ASSERT_EQ(crc(init, p, n), bitwiseCrc(init, p, n))
            << "offset " << offset << " length " << n << " init " << init;
      }
    }
  }
  for (std::size_t n : {4095u, 4096u, 4097u, 65536u + 123u, (1u << 20) - 7u, (1u << 20) + 7u}) {
    std::vector<unsigned char> big(n);
    for (auto& b : big) b = static_cast<unsigned char>(random());
    ASSERT_EQ(crc(0, big.data(), n), bitwiseCrc(0, big.data(), n)) << "length " << n;
  }
}

TEST_P(Crc32KernelTest, StreamingAtAnySplitEqualsOneShot) {
  std::mt19937 random(7);
  std::vector<unsigned char> data(5000);
  for (auto& b : data) b = static_cast<unsigned char>(random());
  const std::uint32_t whole = crc(0, data.data(), data.size());
  ASSERT_EQ(whole, static_cast<std::uint32_t>(::crc32(0, data.data(), data.size())));
  for (std::size_t split = 0; split <= data.size(); ++split) {
    const std::uint32_t first = crc(0, data.data(), split);
    ASSERT_EQ(crc(first, data.data() + split, data.size() - split), whole) << "split " << split;
  }
  for (int round = 0; round < 200; ++round) {
    std::uint32_t running = 0;
    for (std::size_t at = 0; at < data.size();) {
      // A piece may be 0 to 699 bytes long; an empty one must leave the running checksum as it is,
      // and the loop simply draws again.
      const std::size_t take = std::min<std::size_t>(data.size() - at, random() % 700);
      running = crc(running, data.data() + at, take);
      at += take;
    }
    ASSERT_EQ(running, whole);
  }
}

TEST_P(Crc32KernelTest, NeverReadsPastTheEndOfTheBuffer) {
  // The data ends right at a page that faults when read.
  const std::size_t span = 16384;
  const testing::GuardedMemory memory(span);
  ASSERT_TRUE(memory.ok());
  unsigned char* base = memory.end() - span;
  for (std::size_t i = 0; i < span; ++i) base[i] = static_cast<unsigned char>(i * 31 + 7);
  for (std::size_t n = 0; n <= 1100; ++n) {
    // The last byte of each input touches the faulting page. With n = 0, p itself points at that
    // page, so even one byte read would fault.
    const unsigned char* p = base + span - n;
    ASSERT_EQ(crc(0, p, n), bitwiseCrc(0, p, n)) << "length " << n;
  }
}

// GoogleTest accepts only letters, digits and underscores in these names, and no duplicates, which
// binds what crc32KernelName may return.
INSTANTIATE_TEST_SUITE_P(AllKernels, Crc32KernelTest,
                         ::testing::ValuesIn(crc32Kernels().begin(), crc32Kernels().end()),
                         [](const auto& info) { return std::string(crc32KernelName(info.param)); });

TEST(Crc32Dispatch, ChoosesASupportedKernelAndAgreesWithIt) {
  const Crc32Kernel active = crc32ActiveKernel();
  EXPECT_TRUE(crc32KernelSupported(active));
  const std::string data(100000, 'x');
  EXPECT_EQ(crc32Extend(0, data.data(), data.size()),
            crc32ExtendWith(Crc32Kernel::kPortable, 0, data.data(), data.size()));
}

// Where the processor has 512-bit carry-less multiplication, that kernel is
// the one used, and the ways through it (the four accumulators, the single
// one, the lanes' collapse, the 128-bit finish) agree with the 128-bit
// kernel on every length that ends in each of them.
TEST(Crc32Avx512, IsChosenWhereTheProcessorHasItAndAgreesAcrossItsStages) {
  if (!crc32KernelSupported(Crc32Kernel::kAvx512)) GTEST_SKIP() << "CPU lacks avx512";
  // With the variable set, the choice of kernel is not checked; the comparison below runs either
  // way.
  if (std::getenv("DIRTALLY_CRC32") == nullptr) {
    EXPECT_EQ(crc32ActiveKernel(), Crc32Kernel::kAvx512);
  }
  std::mt19937 random(512);
  std::vector<unsigned char> data(8192 + 64);
  for (auto& b : data) b = static_cast<unsigned char>(random());
  for (std::size_t offset : {0u, 1u, 17u, 63u}) {
    // Every length up to 1100, then steps of 61. Being odd, 61 shares no factor with 64, so the
    // longer lengths still pass through every remainder modulo 64.
    for (std::size_t n = 240; n <= 8192; n += (n < 1100 ? 1 : 61)) {
      const unsigned char* p = data.data() + offset;
      ASSERT_EQ(crc32ExtendWith(Crc32Kernel::kAvx512, 0x9E3779B9u, p, n),
                crc32ExtendWith(Crc32Kernel::kPclmul, 0x9E3779B9u, p, n))
          << "offset " << offset << " length " << n;
    }
  }
}

}  // namespace
}  // namespace dirtally

namespace dirtally {
namespace {

TEST(Crc32Combine, JoinsTwoPartsAtEverySplitPoint) {
  std::string data(300, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
  const std::uint32_t whole = crc32Extend(0, data.data(), data.size());
  for (std::size_t split = 0; split <= data.size(); ++split) {
    const std::uint32_t a = crc32Extend(0, data.data(), split);
    const std::uint32_t b = crc32Extend(0, data.data() + split, data.size() - split);
    // The length given is that of the second part, whose checksum started from 0. Both ends are
    // included: at split 300 the second part is empty.
    EXPECT_EQ(crc32Combine(a, b, data.size() - split), whole) << "split at " << split;
  }
}

TEST(Crc32Combine, JoinsLargePiecesAndManyOfThem) {
  std::string data((40 << 20) + 12345, '\0');
  // A xorshift state must not be 0, or it would stay 0 and fill the data with zero bytes.
  std::uint64_t x = 88172645463325252ull;
  for (char& c : data) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  const std::uint32_t whole = crc32Extend(0, data.data(), data.size());
  for (std::size_t split :
       {std::size_t{1}, std::size_t{8} << 20, data.size() - 1, std::size_t{(33 << 20) + 5}}) {
    const std::uint32_t a = crc32Extend(0, data.data(), split);
    const std::uint32_t b = crc32Extend(0, data.data() + split, data.size() - split);
    EXPECT_EQ(crc32Combine(a, b, data.size() - split), whole) << "split at " << split;
  }
  // Pieces of 8 MiB joined in order, as the readers join a large file.
  const std::size_t piece = 8 << 20;
  // 0 is the checksum of no data, so the first round gives the first piece's own checksum. Five
  // full pieces follow one another, then one of 12345 bytes.
  std::uint32_t joined = 0;
  for (std::size_t at = 0; at < data.size(); at += piece) {
    const std::size_t n = std::min(piece, data.size() - at);
    joined = crc32Combine(joined, crc32Extend(0, data.data() + at, n), n);
  }
  EXPECT_EQ(joined, whole);
  EXPECT_EQ(crc32Combine(whole, 0, 0), whole);  // an empty second part changes nothing
}

}  // namespace
}  // namespace dirtally
