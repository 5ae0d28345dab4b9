// Vector rows of the channel-excess kernel.
//
// 24-bit pixels: loading a window three times, at byte offsets primary, otherA
// and otherB, lines the three channels of every pixel up at the pixel's first
// byte, so one saturating subtract of the larger other channel leaves each
// pixel's value there, exactly max(p - max(a, b), 0). A fixed byte shuffle
// then spreads each value over its pixel's three bytes; the channel triple
// only picks the windows. Each 16-byte (AVX-512: 64-byte) piece of output
// takes a window that starts at the first pixel the piece touches; AVX2 takes
// three 32-byte windows per 96 bytes and moves the values across its 16-byte
// lanes before the shuffle, or, on short rows, splits the block's two halves
// between its lanes so that nothing but the split and the stores crosses
// them. Where unaligned loads limit a block, windows come from byte shifts of
// the block's own loads instead. A block of 16 (SSSE3), 32 (AVX2) or 64
// (AVX-512) pixels reads only its own bytes, and it reads all of them before
// it writes any: rendering in place stays right.
//
// 32-bit pixels never straddle a 16-byte lane, so shuffles built from the
// channel triple copy the channels into the colour bytes directly.
//
// Each row is compiled for its own instruction set, with no global -m flags:
// the modules' baseline (i686 or x86-64) keeps running on any processor, and
// the dispatch runs a row only where the processor has its instructions.

#include "frame/excess_kernel_x86.h"

#include "frame/excess_rows_table.h"

#if SUND_EXCESS_X86

#include <immintrin.h>

#include <cstddef>

#define SUND_TARGET_SSSE3 __attribute__((target("ssse3")))
#define SUND_TARGET_AVX2 __attribute__((target("avx2")))
#define SUND_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))
#define SUND_INLINE inline __attribute__((always_inline))
// 32-bit Windows callers keep only 4-byte stack alignment; vector spills need 16.
#if defined(__i386__)
#define SUND_REALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define SUND_REALIGN_STACK
#endif

namespace {

// --- 24-bit shuffle tables. ---

// Where, within a block, output vector m of `vectorBytes` bytes finds its
// window: at the first byte of the pixel that holds the vector's first byte.
constexpr int WindowStart(int vectorBytes, int m) { return vectorBytes * m - vectorBytes * m % 3; }

// Output byte j of vector m takes the value at its pixel's first byte.
constexpr int SpreadIndex(int vectorBytes, int m, int j) {
  return (vectorBytes * m + j) / 3 * 3 - WindowStart(vectorBytes, m);
}

template <int kVectorBytes, int kVectors>
struct SpreadTable {
  alignas(64) uint8_t index[kVectors][kVectorBytes];
};

template <int kVectorBytes, int kVectors>
constexpr SpreadTable<kVectorBytes, kVectors> MakeSpreadTable() {
  SpreadTable<kVectorBytes, kVectors> table{};
  for (int m = 0; m < kVectors; ++m)
    for (int j = 0; j < kVectorBytes; ++j)
      table.index[m][j] = static_cast<uint8_t>(SpreadIndex(kVectorBytes, m, j));
  return table;
}

constexpr SpreadTable<16, 3> kSpread16 = MakeSpreadTable<16, 3>();
constexpr SpreadTable<64, 3> kSpread64 = MakeSpreadTable<64, 3>();

static_assert(WindowStart(16, 2) + 2 + 16 <= 48, "a 16-pixel block reads past its bytes");
static_assert(WindowStart(64, 2) + 2 + 64 <= 192, "a 64-pixel block reads past its bytes");

// --- 16-byte vectors (SSSE3; also inlined into the wider rows). ---

SUND_TARGET_SSSE3 SUND_INLINE __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

SUND_TARGET_SSSE3 SUND_INLINE void Store128(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

struct Spread128 {
  __m128i lane[3];
};

SUND_TARGET_SSSE3 SUND_INLINE Spread128 LoadSpread128() {
  return {{Load128(kSpread16.index[0]), Load128(kSpread16.index[1]), Load128(kSpread16.index[2])}};
}

// 16 pixels, 48 bytes.
struct Block128x24 {
  __m128i out0, out1, out2;
};

// The channel triple whose primary channel is kPrimary; the order of the
// other two does not matter, as only their maximum counts.
template <int kPrimary>
constexpr ChannelTriple kTripleOf = {kPrimary, (kPrimary + 1) % 3, (kPrimary + 2) % 3};

// Output piece m of a 16-pixel block (bytes 16m..16m+15) takes its windows
// at WindowStart(16, m) plus 0, 1 and 2: bytes 0..2, 15..17 and 30..32. The
// block's three aligned thirds are the windows at 0, 16 and 32; the middle
// piece loads its other two (15 and 17), and the outer pieces shift theirs
// out of the thirds (palignr), which balances loads against shuffles
// (alternatives measured in docs/benchmarks.md).
struct Thirds128 {
  const uint8_t* bytes;
  __m128i third[3];
};

SUND_TARGET_SSSE3 SUND_INLINE Thirds128 LoadThirds128(const uint8_t* block) {
  return {block, {Load128(block), Load128(block + 16), Load128(block + 32)}};
}

template <int kOffset>
SUND_TARGET_SSSE3 SUND_INLINE __m128i Window128(const Thirds128& block) {
  static_assert(kOffset >= 0 && kOffset <= 32, "a window past the block");
  if constexpr (kOffset % 16 == 0)
    return block.third[kOffset / 16];
  else if constexpr (kOffset == 15 || kOffset == 17)
    return Load128(block.bytes + kOffset);
  else
    return _mm_alignr_epi8(block.third[kOffset / 16 + 1], block.third[kOffset / 16], kOffset % 16);
}

template <int kPrimary, int kPiece>
SUND_TARGET_SSSE3 SUND_INLINE __m128i Piece128(const Thirds128& block, __m128i spread) {
  constexpr ChannelTriple kChannels = kTripleOf<kPrimary>;
  constexpr int kStart = WindowStart(16, kPiece);
  const __m128i other = _mm_max_epu8(Window128<kStart + kChannels.otherA>(block),
                                     Window128<kStart + kChannels.otherB>(block));
  const __m128i excess = _mm_subs_epu8(Window128<kStart + kChannels.primary>(block), other);
  return _mm_shuffle_epi8(excess, spread);
}

template <int kPrimary>
SUND_TARGET_SSSE3 SUND_INLINE Block128x24 Excess16x24(const uint8_t* src, const Spread128& spread) {
  const Thirds128 block = LoadThirds128(src);
  return {Piece128<kPrimary, 0>(block, spread.lane[0]),
          Piece128<kPrimary, 1>(block, spread.lane[1]),
          Piece128<kPrimary, 2>(block, spread.lane[2])};
}

SUND_TARGET_SSSE3 SUND_INLINE void Store16x24(uint8_t* dst, const Block128x24& block) {
  Store128(dst, block.out0);
  Store128(dst + 16, block.out1);
  Store128(dst + 32, block.out2);
}

// Byte `channel` of every 4-byte pixel in its three colour bytes; 0 in the fourth.
SUND_TARGET_SSSE3 SUND_INLINE __m128i ChannelShuffle32(int channel) {
  const uint32_t byteInPixel0 = static_cast<uint32_t>(channel) * 0x010101u | 0x80000000u;
  return _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(byteInPixel0)),
                       _mm_setr_epi32(0, 0x040404, 0x080808, 0x0c0c0c));
}

struct Shuffles128x32 {
  __m128i primary, otherA, otherB, fourthBytes;
};

SUND_TARGET_SSSE3 SUND_INLINE Shuffles128x32 MakeShuffles128x32(ChannelTriple channels) {
  return {ChannelShuffle32(channels.primary), ChannelShuffle32(channels.otherA),
          ChannelShuffle32(channels.otherB), _mm_set1_epi32(static_cast<int32_t>(0xff000000u))};
}

// 4 pixels, 16 bytes.
SUND_TARGET_SSSE3 SUND_INLINE __m128i Excess4x32(__m128i pixels, const Shuffles128x32& s) {
  const __m128i other =
      _mm_max_epu8(_mm_shuffle_epi8(pixels, s.otherA), _mm_shuffle_epi8(pixels, s.otherB));
  const __m128i grey = _mm_subs_epu8(_mm_shuffle_epi8(pixels, s.primary), other);
  return _mm_or_si128(grey, _mm_and_si128(pixels, s.fourthBytes));
}

template <int kPrimary>
SUND_TARGET_SSSE3 SUND_INLINE void Row24_SSSE3(const uint8_t* src, uint8_t* dst, int width) {
  constexpr int kPixels = 16;
  const Spread128 spread = LoadSpread128();
  const ptrdiff_t lastOffset = ptrdiff_t(width - kPixels) * 3;
  const Block128x24 last = Excess16x24<kPrimary>(src + lastOffset, spread);
  for (ptrdiff_t offset = 0; offset < lastOffset; offset += kPixels * 3)
    Store16x24(dst + offset, Excess16x24<kPrimary>(src + offset, spread));
  Store16x24(dst + lastOffset, last);
}

SUND_TARGET_SSSE3 SUND_REALIGN_STACK void Row32_SSSE3(const uint8_t* src, uint8_t* dst, int width,
                                                      ChannelTriple channels) {
  const Shuffles128x32 shuffles = MakeShuffles128x32(channels);
  int x = 0;
  for (; x + 4 <= width; x += 4)
    Store128(dst + ptrdiff_t(x) * 4, Excess4x32(Load128(src + ptrdiff_t(x) * 4), shuffles));
  ExcessRow32_C(src + ptrdiff_t(x) * 4, dst + ptrdiff_t(x) * 4, width - x, channels);
}

// 24-bit rows in blocks of 16 pixels; the last block may overlap the one
// before it, and is computed before anything is stored so that it still
// reads the source.
template <int kPrimary>
struct Ssse3Rows {
  static SUND_TARGET_SSSE3 SUND_REALIGN_STACK void Row24(const uint8_t* src, uint8_t* dst,
                                                         int width, ChannelTriple channels) {
    if (width < 16) return ExcessRow24_C(src, dst, width, channels);
    Row24_SSSE3<kPrimary>(src, dst, width);
  }
  static constexpr ExcessRowFunction Row32 = Row32_SSSE3;
};

// --- 32-byte vectors (AVX2). ---

SUND_TARGET_AVX2 SUND_INLINE __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

SUND_TARGET_AVX2 SUND_INLINE void Store256(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// A 96-byte block (32 pixels) as three excess vectors, each from one 32-byte
// window: E0 at byte 0, E1 at 32 and E2 at 62, so the loads at channel offsets
// up to 2 stay inside the block. Output vector m needs the values at the pixel
// starts its two 16-byte lanes touch; those span 16 bytes per lane, but the
// lanes' spans lie 15 or 18 bytes apart rather than 16, and vpshufb only
// picks within a lane. One lane swap (vperm2i128) and one byte alignment
// (vpalignr) per vector bring every needed value into its lane, some rotated
// round, which the shuffle then spreads:
//   vector 0: lanes 0..15 and 15..30, from E0;
//   vector 1: lanes 30..45 and 48..63, from E0's high lane and E1;
//   vector 2: lanes 63..78 and 78..93, from E2.
constexpr int kWindow256[3] = {0, 32, 62};

// Which block byte each byte of a 32-byte vector holds, to model the fix-up
// above when building the shuffle tables.
struct Positions256 {
  int at[32];
};

constexpr Positions256 WindowPositions(int start) {
  Positions256 p{};
  for (int k = 0; k < 32; ++k) p.at[k] = start + k;
  return p;
}

// vperm2i128: each result lane picks lane (selector & 3) of a:b.
constexpr Positions256 PermuteLanes(const Positions256& a, const Positions256& b, int selector) {
  Positions256 p{};
  for (int lane = 0; lane < 2; ++lane) {
    const int pick = (selector >> (4 * lane)) & 3;
    const Positions256& from = pick < 2 ? a : b;
    for (int k = 0; k < 16; ++k) p.at[16 * lane + k] = from.at[16 * (pick & 1) + k];
  }
  return p;
}

// vpalignr: each lane of high:low shifted right by `shift` bytes.
constexpr Positions256 AlignLanes(const Positions256& high, const Positions256& low, int shift) {
  Positions256 p{};
  for (int lane = 0; lane < 2; ++lane)
    for (int k = 0; k < 16; ++k)
      p.at[16 * lane + k] =
          k + shift < 16 ? low.at[16 * lane + k + shift] : high.at[16 * lane + k + shift - 16];
  return p;
}

// The three fix-ups, as constants shared by the table and the code.
constexpr int kLaneSelector0 = 0x00, kShift0 = 15;  // align(E0, [E0.lo, E0.lo])
constexpr int kLaneSelector1 = 0x31, kShift1 = 14;  // align(E1, [E0.hi, E1.hi])
constexpr int kLaneSelector2 = 0x11, kShift2 = 1;   // align([E2.hi, E2.hi], E2)

constexpr Positions256 FixedUpPositions(int m) {
  const Positions256 e0 = WindowPositions(kWindow256[0]);
  const Positions256 e1 = WindowPositions(kWindow256[1]);
  const Positions256 e2 = WindowPositions(kWindow256[2]);
  if (m == 0) return AlignLanes(e0, PermuteLanes(e0, e0, kLaneSelector0), kShift0);
  if (m == 1) return AlignLanes(e1, PermuteLanes(e0, e1, kLaneSelector1), kShift1);
  return AlignLanes(PermuteLanes(e2, e2, kLaneSelector2), e2, kShift2);
}

struct Spread256Table {
  alignas(32) uint8_t index[3][32];
  bool complete;  // every output byte found its pixel's value in its lane
};

constexpr Spread256Table MakeSpread256Table() {
  Spread256Table table{};
  table.complete = true;
  for (int m = 0; m < 3; ++m) {
    const Positions256 held = FixedUpPositions(m);
    for (int j = 0; j < 32; ++j) {
      const int pixelStart = (32 * m + j) / 3 * 3;
      const int lane = j / 16;
      int found = -1;
      for (int k = 0; k < 16; ++k)
        if (held.at[16 * lane + k] == pixelStart) found = k;
      if (found < 0) table.complete = false;
      table.index[m][j] = static_cast<uint8_t>(found < 0 ? 0x80 : found);
    }
  }
  return table;
}

constexpr Spread256Table kSpread256 = MakeSpread256Table();
static_assert(kSpread256.complete, "the lane fix-up misses a pixel's value");
static_assert(kWindow256[2] + 2 + 32 <= 96, "a 32-pixel block reads past its bytes");

struct Spread256 {
  __m256i vector[3];
};

SUND_TARGET_AVX2 SUND_INLINE Spread256 LoadSpread256() {
  return {
      {Load256(kSpread256.index[0]), Load256(kSpread256.index[1]), Load256(kSpread256.index[2])}};
}

SUND_TARGET_AVX2 SUND_INLINE __m256i ExcessAtPixelStarts256(const uint8_t* window,
                                                            ChannelTriple channels) {
  const __m256i other =
      _mm256_max_epu8(Load256(window + channels.otherA), Load256(window + channels.otherB));
  return _mm256_subs_epu8(Load256(window + channels.primary), other);
}

// 32 pixels, 96 bytes.
struct Block256x24 {
  __m256i out0, out1, out2;
};

// E0's three windows come from the block's first two 32-byte loads, shifted
// by vpalignr, rather than from loads of their own: the loads, many of which
// straddle cache lines, limit this block more than the shuffles do, and this
// split balances the two (alternatives measured in docs/benchmarks.md). On
// short rows the split blocks below take its place.
template <int kPrimary>
SUND_TARGET_AVX2 SUND_INLINE Block256x24 Excess32x24(const uint8_t* src, const Spread256& spread) {
  constexpr ChannelTriple kChannels = kTripleOf<kPrimary>;
  static_assert(kWindow256[0] == 0 && kWindow256[1] == 32, "E0's windows are built elsewhere");
  const __m256i first = Load256(src);
  const __m256i second = Load256(src + 32);
  const __m256i from16 = _mm256_permute2x128_si256(first, second, 0x21);
  const __m256i window0[3] = {first, _mm256_alignr_epi8(from16, first, 1),
                              _mm256_alignr_epi8(from16, first, 2)};
  const __m256i e0 =
      _mm256_subs_epu8(window0[kChannels.primary],
                       _mm256_max_epu8(window0[kChannels.otherA], window0[kChannels.otherB]));
  const __m256i e1 = ExcessAtPixelStarts256(src + kWindow256[1], kChannels);
  const __m256i e2 = ExcessAtPixelStarts256(src + kWindow256[2], kChannels);
  const __m256i held0 =
      _mm256_alignr_epi8(e0, _mm256_permute2x128_si256(e0, e0, kLaneSelector0), kShift0);
  const __m256i held1 =
      _mm256_alignr_epi8(e1, _mm256_permute2x128_si256(e0, e1, kLaneSelector1), kShift1);
  const __m256i held2 =
      _mm256_alignr_epi8(_mm256_permute2x128_si256(e2, e2, kLaneSelector2), e2, kShift2);
  return {_mm256_shuffle_epi8(held0, spread.vector[0]),
          _mm256_shuffle_epi8(held1, spread.vector[1]),
          _mm256_shuffle_epi8(held2, spread.vector[2])};
}

SUND_TARGET_AVX2 SUND_INLINE void Store32x24(uint8_t* dst, const Block256x24& block) {
  Store256(dst, block.out0);
  Store256(dst + 32, block.out1);
  Store256(dst + 64, block.out2);
}

// The same 96-byte block with its halves side by side: each 16-byte lane
// holds 48 contiguous bytes, 16 whole pixels, the low lane bytes 0..47 and
// the high lane bytes 48..95. As 48 is a multiple of 3, the two lanes look
// alike, so every step after the split stays within lanes: the windows are
// byte alignments of neighbouring vectors, and the 16-byte spread tables
// serve both lanes. Per block this takes 10 shuffle-port operations where
// Excess32x24 takes 12, and 3 loads where it takes 8, most of them
// unaligned; but the result leaves in 6 stores instead of 3, which costs more
// than it saves on frames streamed from memory (see Avx2Rows).
struct SplitBlock256x24 {
  __m256i a, b, c;  // block bytes 0..15 | 48..63, 16..31 | 64..79, 32..47 | 80..95
};

// GCC would otherwise fold each load into the instructions that use it as a
// memory operand, loading the same bytes up to three times.
SUND_TARGET_AVX2 SUND_INLINE __m256i KeepInRegister(__m256i v) {
  asm("" : "+x"(v));
  return v;
}

SUND_TARGET_AVX2 SUND_INLINE SplitBlock256x24 LoadSplit256x24(const uint8_t* src) {
  const __m256i first = KeepInRegister(Load256(src));
  const __m256i second = KeepInRegister(Load256(src + 32));
  const __m256i third = KeepInRegister(Load256(src + 64));
  return {_mm256_blend_epi32(first, second, 0xf0), _mm256_permute2x128_si256(first, third, 0x21),
          _mm256_blend_epi32(second, third, 0xf0)};
}

// The 16 bytes from `kOffset` on in each half (0 <= kOffset <= 32).
template <int kOffset>
SUND_TARGET_AVX2 SUND_INLINE __m256i SplitWindow(const SplitBlock256x24& block) {
  static_assert(kOffset >= 0 && kOffset <= 32, "a window past the block's halves");
  if constexpr (kOffset == 0)
    return block.a;
  else if constexpr (kOffset < 16)
    return _mm256_alignr_epi8(block.b, block.a, kOffset);
  else if constexpr (kOffset == 16)
    return block.b;
  else if constexpr (kOffset < 32)
    return _mm256_alignr_epi8(block.c, block.b, kOffset - 16);
  else
    return block.c;
}

// Output piece m of each half (bytes 16m..16m+15 and 48+16m..63+16m), from
// the windows at the first pixel it touches.
template <int kPrimary, int kPiece>
SUND_TARGET_AVX2 SUND_INLINE __m256i SplitPiece(const SplitBlock256x24& block, __m256i spread) {
  constexpr ChannelTriple kChannels = kTripleOf<kPrimary>;
  constexpr int kStart = WindowStart(16, kPiece);
  const __m256i other = _mm256_max_epu8(SplitWindow<kStart + kChannels.otherA>(block),
                                        SplitWindow<kStart + kChannels.otherB>(block));
  const __m256i excess = _mm256_subs_epu8(SplitWindow<kStart + kChannels.primary>(block), other);
  return _mm256_shuffle_epi8(excess, spread);
}

// out0..out2 hold output pieces 0..2 of both halves.
template <int kPrimary>
SUND_TARGET_AVX2 SUND_INLINE Block256x24 ExcessSplit32x24(const uint8_t* src,
                                                          const Spread256& spread) {
  const SplitBlock256x24 block = LoadSplit256x24(src);
  return {SplitPiece<kPrimary, 0>(block, spread.vector[0]),
          SplitPiece<kPrimary, 1>(block, spread.vector[1]),
          SplitPiece<kPrimary, 2>(block, spread.vector[2])};
}

// Rejoining the halves would take two more lane shuffles; overlapping stores
// take none. The 32-byte stores put the high halves in place, later ones
// overwriting the low halves the earlier ones wrote, and the 16-byte stores
// then put the low halves.
SUND_TARGET_AVX2 SUND_INLINE void StoreSplit32x24(uint8_t* dst, const Block256x24& block) {
  Store256(dst + 64, block.out2);
  Store256(dst + 48, block.out1);
  Store256(dst + 32, block.out0);
  Store128(dst, _mm256_castsi256_si128(block.out0));
  Store128(dst + 16, _mm256_castsi256_si128(block.out1));
  Store128(dst + 32, _mm256_castsi256_si128(block.out2));
}

// Each 16-byte piece's spread table in both lanes.
SUND_TARGET_AVX2 SUND_INLINE Spread256 LoadSplitSpread256() {
  const Spread128 narrow = LoadSpread128();
  return {{_mm256_broadcastsi128_si256(narrow.lane[0]), _mm256_broadcastsi128_si256(narrow.lane[1]),
           _mm256_broadcastsi128_si256(narrow.lane[2])}};
}

struct Shuffles256x32 {
  __m256i primary, otherA, otherB, fourthBytes;
};

SUND_TARGET_AVX2 SUND_INLINE Shuffles256x32 Widen(const Shuffles128x32& s) {
  return {_mm256_broadcastsi128_si256(s.primary), _mm256_broadcastsi128_si256(s.otherA),
          _mm256_broadcastsi128_si256(s.otherB), _mm256_broadcastsi128_si256(s.fourthBytes)};
}

// 8 pixels, 32 bytes.
SUND_TARGET_AVX2 SUND_INLINE __m256i Excess8x32(__m256i pixels, const Shuffles256x32& s) {
  const __m256i other =
      _mm256_max_epu8(_mm256_shuffle_epi8(pixels, s.otherA), _mm256_shuffle_epi8(pixels, s.otherB));
  const __m256i grey = _mm256_subs_epu8(_mm256_shuffle_epi8(pixels, s.primary), other);
  return _mm256_or_si256(grey, _mm256_and_si256(pixels, s.fourthBytes));
}

// The block kinds a 24-bit AVX2 row is made of.
template <int kPrimary>
struct JoinedBlocks {
  static SUND_TARGET_AVX2 SUND_INLINE Spread256 LoadSpread() { return LoadSpread256(); }
  static SUND_TARGET_AVX2 SUND_INLINE Block256x24 Excess(const uint8_t* src, const Spread256& s) {
    return Excess32x24<kPrimary>(src, s);
  }
  static SUND_TARGET_AVX2 SUND_INLINE void Store(uint8_t* dst, const Block256x24& block) {
    Store32x24(dst, block);
  }
};

template <int kPrimary>
struct SplitBlocks {
  static SUND_TARGET_AVX2 SUND_INLINE Spread256 LoadSpread() { return LoadSplitSpread256(); }
  static SUND_TARGET_AVX2 SUND_INLINE Block256x24 Excess(const uint8_t* src, const Spread256& s) {
    return ExcessSplit32x24<kPrimary>(src, s);
  }
  static SUND_TARGET_AVX2 SUND_INLINE void Store(uint8_t* dst, const Block256x24& block) {
    StoreSplit32x24(dst, block);
  }
};

template <typename Blocks>
SUND_TARGET_AVX2 SUND_INLINE void Row24_AVX2(const uint8_t* src, uint8_t* dst, int width) {
  constexpr int kPixels = 32;
  const Spread256 spread = Blocks::LoadSpread();
  const ptrdiff_t lastOffset = ptrdiff_t(width - kPixels) * 3;
  const Block256x24 last = Blocks::Excess(src + lastOffset, spread);
  for (ptrdiff_t offset = 0; offset < lastOffset; offset += kPixels * 3)
    Blocks::Store(dst + offset, Blocks::Excess(src + offset, spread));
  Blocks::Store(dst + lastOffset, last);
}

SUND_TARGET_AVX2 SUND_REALIGN_STACK void Row32_AVX2(const uint8_t* src, uint8_t* dst, int width,
                                                    ChannelTriple channels) {
  const Shuffles128x32 narrow = MakeShuffles128x32(channels);
  const Shuffles256x32 shuffles = Widen(narrow);
  int x = 0;
  for (; x + 8 <= width; x += 8)
    Store256(dst + ptrdiff_t(x) * 4, Excess8x32(Load256(src + ptrdiff_t(x) * 4), shuffles));
  if (x + 4 <= width) {
    Store128(dst + ptrdiff_t(x) * 4, Excess4x32(Load128(src + ptrdiff_t(x) * 4), narrow));
    x += 4;
  }
  ExcessRow32_C(src + ptrdiff_t(x) * 4, dst + ptrdiff_t(x) * 4, width - x, channels);
}

// 24-bit rows in blocks of 32 pixels; the last block may overlap the one
// before it, and is computed before anything is stored. Short rows mostly
// come from frames that stay in the caches, where the block's own work is
// the limit, and take the split blocks; long rows come from frames streamed
// from memory, where the stores in flight are, and take the joined ones
// (docs/benchmarks.md).
template <int kPrimary>
struct Avx2Rows {
  static SUND_TARGET_AVX2 SUND_REALIGN_STACK void Row24(const uint8_t* src, uint8_t* dst, int width,
                                                        ChannelTriple channels) {
    if (width < 32) return Ssse3Rows<kPrimary>::Row24(src, dst, width, channels);
    if (width <= kExcessShortRowPixels)
      Row24_AVX2<SplitBlocks<kPrimary>>(src, dst, width);
    else
      Row24_AVX2<JoinedBlocks<kPrimary>>(src, dst, width);
  }
  static constexpr ExcessRowFunction Row32 = Row32_AVX2;
};

}  // namespace

// --- 64-byte vectors (AVX-512 BW and VBMI). ---

// GCC 12's AVX-512 headers fill don't-care operands from a self-initialised
// variable, which its own uninitialised-use warnings then report at every
// call.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define SUND_AVX512_WARNINGS_PUSHED 1
#endif

namespace {

// The first `bytes` bytes of a 64-byte vector.
SUND_INLINE __mmask64 PrefixMask(ptrdiff_t bytes) {
  if (bytes <= 0) return 0;
  if (bytes >= 64) return ~__mmask64(0);
  return (__mmask64(1) << bytes) - 1;
}

SUND_TARGET_AVX512 SUND_INLINE __m512i Load512(const uint8_t* p) { return _mm512_loadu_si512(p); }

// Bytes of the row from `p` on, `available` of them at most; the rest 0.
SUND_TARGET_AVX512 SUND_INLINE __m512i LoadPrefix512(const uint8_t* p, ptrdiff_t available) {
  return _mm512_maskz_loadu_epi8(PrefixMask(available), p);
}

SUND_TARGET_AVX512 SUND_INLINE void Store512(uint8_t* p, __m512i v) { _mm512_storeu_si512(p, v); }

// Each pixel's value at its first byte, for the pixels that start within the
// 64 bytes at `window` and end within the `available` bytes left in the row.
SUND_TARGET_AVX512 SUND_INLINE __m512i ExcessAtPixelStartsPrefix512(const uint8_t* window,
                                                                    ptrdiff_t available,
                                                                    ChannelTriple channels) {
  const __m512i other =
      _mm512_max_epu8(LoadPrefix512(window + channels.otherA, available - channels.otherA),
                      LoadPrefix512(window + channels.otherB, available - channels.otherB));
  return _mm512_subs_epu8(LoadPrefix512(window + channels.primary, available - channels.primary),
                          other);
}

struct Spread512 {
  __m512i vector[3];
};

SUND_TARGET_AVX512 SUND_INLINE Spread512 LoadSpread512() {
  return {{Load512(kSpread64.index[0]), Load512(kSpread64.index[1]), Load512(kSpread64.index[2])}};
}

// One output vector's window (WindowStart) at channel offsets 0, 1 and 2.
struct Windows512 {
  __m512i at[3];
};

// A block's three windows, from one load of each of its 64-byte thirds
// rather than nine loads off the block's 64-byte steps, most straddling cache
// lines (docs/benchmarks.md): the shifted windows come from byte alignments
// within 16-byte lanes (vpalignr of each lane and the lane after it, brought
// alongside by valignq).
struct BlockWindows512 {
  Windows512 vector[3];
};

static_assert(WindowStart(64, 1) == 63 && WindowStart(64, 2) == 126,
              "the windows below start elsewhere");

SUND_TARGET_AVX512 SUND_INLINE BlockWindows512 LoadBlockWindows512(const uint8_t* block) {
  const __m512i third0 = Load512(block);
  const __m512i third1 = Load512(block + 64);
  const __m512i third2 = Load512(block + 128);
  // The block from byte 16, 48, 80 and 112 on.
  const __m512i from16 = _mm512_alignr_epi64(third1, third0, 2);
  const __m512i from48 = _mm512_alignr_epi64(third1, third0, 6);
  const __m512i from80 = _mm512_alignr_epi64(third2, third1, 2);
  const __m512i from112 = _mm512_alignr_epi64(third2, third1, 6);
  return {{
      {{third0, _mm512_alignr_epi8(from16, third0, 1), _mm512_alignr_epi8(from16, third0, 2)}},
      {{_mm512_alignr_epi8(third1, from48, 15), third1, _mm512_alignr_epi8(from80, third1, 1)}},
      {{_mm512_alignr_epi8(third2, from112, 14), _mm512_alignr_epi8(third2, from112, 15), third2}},
  }};
}

// The value of each pixel that starts in `windows`, at its first byte. The
// other two channels enter only through their maximum.
template <int kPrimary>
SUND_TARGET_AVX512 SUND_INLINE __m512i ExcessOfWindows512(const Windows512& windows) {
  constexpr int kOtherA = (kPrimary + 1) % 3;
  constexpr int kOtherB = (kPrimary + 2) % 3;
  return _mm512_subs_epu8(windows.at[kPrimary],
                          _mm512_max_epu8(windows.at[kOtherA], windows.at[kOtherB]));
}

// 64 pixels, 192 bytes.
template <int kPrimary>
SUND_TARGET_AVX512 SUND_INLINE void Excess64x24(const uint8_t* src, uint8_t* dst,
                                                const Spread512& spread) {
  const BlockWindows512 windows = LoadBlockWindows512(src);
  const __m512i out0 =
      _mm512_permutexvar_epi8(spread.vector[0], ExcessOfWindows512<kPrimary>(windows.vector[0]));
  const __m512i out1 =
      _mm512_permutexvar_epi8(spread.vector[1], ExcessOfWindows512<kPrimary>(windows.vector[1]));
  const __m512i out2 =
      _mm512_permutexvar_epi8(spread.vector[2], ExcessOfWindows512<kPrimary>(windows.vector[2]));
  Store512(dst, out0);
  Store512(dst + 64, out1);
  Store512(dst + 128, out2);
}

// The row's last `bytes` bytes, 0 < bytes < 192. Every output vector that
// has a byte to write starts its window on a whole pixel inside the row.
SUND_TARGET_AVX512 SUND_INLINE void ExcessTail64x24(const uint8_t* src, uint8_t* dst,
                                                    ptrdiff_t bytes, ChannelTriple channels,
                                                    const Spread512& spread) {
  __m512i out[3];
  for (int m = 0; m < 3 && 64 * m < bytes; ++m) {
    const ptrdiff_t start = WindowStart(64, m);
    out[m] = _mm512_permutexvar_epi8(
        spread.vector[m], ExcessAtPixelStartsPrefix512(src + start, bytes - start, channels));
  }
  for (int m = 0; m < 3 && 64 * m < bytes; ++m)
    _mm512_mask_storeu_epi8(dst + 64 * m, PrefixMask(bytes - 64 * m), out[m]);
}

struct Shuffles512x32 {
  __m512i primary, otherA, otherB, fourthBytes;
};

SUND_TARGET_AVX512 SUND_INLINE Shuffles512x32 Widen512(const Shuffles128x32& s) {
  return {_mm512_broadcast_i32x4(s.primary), _mm512_broadcast_i32x4(s.otherA),
          _mm512_broadcast_i32x4(s.otherB), _mm512_broadcast_i32x4(s.fourthBytes)};
}

// 16 pixels, 64 bytes.
SUND_TARGET_AVX512 SUND_INLINE __m512i Excess16x32(__m512i pixels, const Shuffles512x32& s) {
  const __m512i other =
      _mm512_max_epu8(_mm512_shuffle_epi8(pixels, s.otherA), _mm512_shuffle_epi8(pixels, s.otherB));
  const __m512i grey = _mm512_subs_epu8(_mm512_shuffle_epi8(pixels, s.primary), other);
  return _mm512_or_si512(grey, _mm512_and_si512(pixels, s.fourthBytes));
}

// Blocks of 64 pixels, then masked loads and stores for the rest.
template <int kPrimary>
SUND_TARGET_AVX512 SUND_INLINE void Row24_AVX512(const uint8_t* src, uint8_t* dst, int width,
                                                 ChannelTriple channels) {
  constexpr ptrdiff_t kBlockBytes = 64 * 3;
  const Spread512 spread = LoadSpread512();
  const ptrdiff_t bytes = ptrdiff_t(width) * 3;
  ptrdiff_t offset = 0;
  for (; offset + kBlockBytes <= bytes; offset += kBlockBytes)
    Excess64x24<kPrimary>(src + offset, dst + offset, spread);
  if (offset < bytes) ExcessTail64x24(src + offset, dst + offset, bytes - offset, channels, spread);
}

SUND_TARGET_AVX512 SUND_REALIGN_STACK void Row32_AVX512(const uint8_t* src, uint8_t* dst, int width,
                                                        ChannelTriple channels) {
  const Shuffles512x32 shuffles = Widen512(MakeShuffles128x32(channels));
  int x = 0;
  for (; x + 16 <= width; x += 16)
    Store512(dst + ptrdiff_t(x) * 4, Excess16x32(Load512(src + ptrdiff_t(x) * 4), shuffles));
  if (x < width) {
    const __mmask64 rest = PrefixMask(ptrdiff_t(width - x) * 4);
    const __m512i pixels = _mm512_maskz_loadu_epi8(rest, src + ptrdiff_t(x) * 4);
    _mm512_mask_storeu_epi8(dst + ptrdiff_t(x) * 4, rest, Excess16x32(pixels, shuffles));
  }
}

template <int kPrimary>
struct Avx512Rows {
  static SUND_TARGET_AVX512 SUND_REALIGN_STACK void Row24(const uint8_t* src, uint8_t* dst,
                                                          int width, ChannelTriple channels) {
    Row24_AVX512<kPrimary>(src, dst, width, channels);
  }
  static constexpr ExcessRowFunction Row32 = Row32_AVX512;
};

}  // namespace

constexpr ExcessRows kExcessRowsSsse3 = MakeExcessRows<Ssse3Rows>(ExcessPath::kSsse3, "ssse3");
constexpr ExcessRows kExcessRowsAvx2 = MakeExcessRows<Avx2Rows>(ExcessPath::kAvx2, "avx2");
constexpr ExcessRows kExcessRowsAvx512 = MakeExcessRows<Avx512Rows>(ExcessPath::kAvx512, "avx512");

#if SUND_AVX512_WARNINGS_PUSHED
#pragma GCC diagnostic pop
#endif

#endif  // SUND_EXCESS_X86
