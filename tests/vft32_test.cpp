// Our host library's contracts, as the modules and hosts rely on them. The
// four functions the modules import are called as the modules call them,
// so the tests hold for either build of the library.
#include "host/vft32.h"

#include <gtest/gtest.h>

#include <vector>

#include "keys/key_proc.h"
#include "plugin/host_library_call.h"
#include "tests/support/test_support.h"

namespace {

// A host sequence with keys at `positions`, levels 10 * index.
struct Sequence {
  // Checks the host library's key-sequence functions through CallHostLibrary, the path the modules
  // use. The Sequence fixture builds a host sequence with vft32NewKeySeq, fills in positions and
  // levels, and frees it when it leaves scope. The tests look keys up with vft32FindKey, copy
  // sequences with vft32DupKeySeq, compare the parameters in force with IsSameOption, and render
  // frames through MakeFilm. Each test builds its own Sequence; only CountingFrameProc keeps state
  // between calls, a static counter reset at each VFF_BEGIN.
  KeySequence seq{};
  explicit Sequence(const std::vector<int32_t>& positions) {
    // The host allocates the keys array and each key's params block of the given size, and the
    // loop below writes through both.
    EXPECT_EQ(vft32NewKeySeq(&seq, int32_t(positions.size()), KeyProc, sizeof(KeyParams)), 1);
    for (size_t i = 0; i < positions.size(); ++i) {
      seq.keys[i].position = positions[i];
      *seq.keys[i].params = {0, int32_t(10 * i)};
    }
  }
  ~Sequence() { vft32FreeKeySeq(&seq); }
  int32_t FoundIndex(uint32_t keyCount, int32_t position) {
    KeyRecord* found = nullptr;
    CallHostLibrary(vft32FindKey, &seq, &found, keyCount, position);
    // Pointer difference turns the returned record back into its index; -1 means no key, which
    // matches the -1 entries in the table below.
    return found == nullptr ? -1 : int32_t(found - seq.keys);
  }
};

TEST(Vft32FindKey, KeyInForceAndItsPredecessorBracketThePosition) {
  Sequence keys({0, 10, 20, 30});
  // Example: count 4 at position 11 yields index 2 (position 20). Count 2 at position 99 searches
  // only the first two keys, so it stops at index 1.
  const struct {
    uint32_t keyCount;
    int32_t position, index;
  } cases[] = {
      // No count: the key in force as it is, the last at or before the position.
      {0, -3, 0},
      {0, 0, 0},
      {0, 9, 0},
      {0, 10, 1},
      {0, 25, 2},
      {0, 99, 3},
      {1, 25, 0},
      // More: the key at or after the position, never the first.
      {4, -3, 1},
      {4, 0, 1},
      {4, 1, 1},
      {4, 10, 1},
      {4, 11, 2},
      {4, 20, 2},
      {4, 29, 3},
      {4, 30, 3},
      {4, 99, 3},
      {2, 99, 1},
      {5, 10, -1},  // more keys than the sequence holds
  };
  for (auto c : cases)
    EXPECT_EQ(keys.FoundIndex(c.keyCount, c.position), c.index)
        << c.keyCount << " keys, position " << c.position;
  // `found` is preset to a real key, so each check shows that a null or empty sequence clears the
  // result rather than leaving a stale pointer.
  for (uint32_t keyCount : {0u, 1u}) {
    KeyRecord* found = &keys.seq.keys[0];
    CallHostLibrary(vft32FindKey, nullptr, &found, keyCount, 0);
    EXPECT_EQ(found, nullptr) << keyCount;
    KeySequence empty{};
    found = &keys.seq.keys[0];
    CallHostLibrary(vft32FindKey, &empty, &found, keyCount, 0);
    EXPECT_EQ(found, nullptr) << keyCount;
  }
}

TEST(Vft32DupKeySeq, CopiesIntoNewBlocks) {
  Sequence keys({0, 5, 9});
  // Distinct header values check that the copy carries the sequence fields, not just the keys.
  keys.seq.hostWord0 = 0xC0FFEE;
  keys.seq.extent = 9;
  KeySequence copy{};
  ASSERT_EQ(CallHostLibrary(vft32DupKeySeq, &keys.seq, &copy, sizeof(KeyParams)), 1);
  EXPECT_EQ(copy.hostWord0, 0xC0FFEEu);
  EXPECT_EQ(copy.extent, 9);
  ASSERT_EQ(copy.count, 3);
  // The copy owns its own keys array and params blocks, so freeing it leaves the original for the
  // fixture's destructor to free.
  EXPECT_NE(copy.keys, keys.seq.keys);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(copy.keys[i].position, keys.seq.keys[i].position);
    EXPECT_NE(copy.keys[i].params, keys.seq.keys[i].params);
    EXPECT_EQ(copy.keys[i].params->level, 10 * i);
  }
  vft32FreeKeySeq(&copy);
}

#ifdef SUND_HAVE_PLATFORM_HOOKS
TEST(Vft32DupKeySeq, FailureAtAnyAllocationLeavesNothingBehind) {
  // Covers a sequence with KeyProc and one without, so both copy paths must clean up.
  for (bool throughKeyProc : {true, false}) {
    Sequence keys({0, 5, 9});
    if (!throughKeyProc) keys.seq.keyProc = nullptr;
    for (int successes = 0; successes < 4; ++successes) {
      // Sevens in the copy reveal any partial write before the failure.
      KeySequence copy{7, 7, 7, nullptr, nullptr};
      const size_t live = PlatformLiveBlockCount();
      // Makes allocation fail after `successes` good allocations, moving the failure point from
      // the first allocation to the fourth.
      PlatformFailAllocationAfter(successes);
      EXPECT_EQ(CallHostLibrary(vft32DupKeySeq, &keys.seq, &copy, sizeof(KeyParams)), 0)
          << successes;
      EXPECT_EQ(PlatformLiveBlockCount(), live) << successes;
      EXPECT_EQ(copy.count, 7) << "copy untouched";
    }
    // Restores KeyProc before the fixture's destructor runs.
    if (!throughKeyProc) keys.seq.keyProc = KeyProc;
  }
  // -1 turns failure injection off so later tests allocate normally.
  PlatformFailAllocationAfter(-1);
}
#endif

TEST(Vft32IsSameOption, ComparesTheParametersInForce) {
  Sequence keys({0, 10});
  *keys.seq.keys[1].params = {0, 70};  // levels 0 .. 70
  const struct {
    int32_t position;
    KeyParams against;
    int32_t same;
  } cases[] = {{0, {0, 0}, 1}, {5, {0, 35}, 1}, {5, {0, 36}, 0}, {5, {1, 35}, 0}, {10, {0, 70}, 1}};
  for (auto c : cases) {
    KeyParams against = c.against;
    EXPECT_EQ(
        CallHostLibrary(IsSameOption, &keys.seq, KeyProc, &against, c.position, sizeof(KeyParams)),
        c.same)
        << c.position;
  }
  KeyParams any{0, 0};
  EXPECT_EQ(CallHostLibrary(IsSameOption, nullptr, KeyProc, &any, 0, 8), 0);
  EXPECT_EQ(CallHostLibrary(IsSameOption, &keys.seq, KeyProc, nullptr, 0, 8), 0);
}

// Stamps the render count since VFF_BEGIN into the first output byte, so each frame shows which
// render produced it.
int32_t WINAPI CountingFrameProc(FrameContext* ctx) {
  static int32_t renders = 0;
  if (ctx->op == VFF_BEGIN) renders = 0;
  if (ctx->op == VFF_RENDER) ++renders;
  if (ctx->op == VFF_RENDER && ctx->dstBits != nullptr) ctx->dstBits[0] = uint8_t(renders);
  return 1;
}

TEST(Vft32MakeFilm, FramesFollowTheKeysAtEvenlySpreadPositions) {
  Sequence keys({0, 100});
  *keys.seq.keys[1].params = {0, 50};
  Picture source = Picture::Blank(2, 2);
  BITMAPINFOHEADER header = source.header();
  std::vector<uint8_t> film(source.bits.size() * 5);
  std::vector<KeyParams> params(5);
  std::vector<int32_t> positions(5);
  FilmRequest request{5,           &header,       &keys.seq,       source.bits.data(),
                      film.data(), params.data(), positions.data()};
  ASSERT_EQ(CallHostLibrary(MakeFilm, &request, KeyProc, CountingFrameProc, -1), 1);
  // Five frames spread over 0..100 fall at 100*i/4.
  EXPECT_EQ(positions, (std::vector<int32_t>{0, 25, 50, 75, 100}));
  std::vector<int32_t> levels;
  for (auto p : params) levels.push_back(p.level);
  // Levels follow 50*i/4 and round halves up: 12.5 becomes 13, 37.5 becomes 38.
  EXPECT_EQ(levels, (std::vector<int32_t>{0, 13, 25, 38, 50}));
  // Frame f holds f+1, which proves each frame got its own render.
  for (size_t frame = 0; frame < 5; ++frame)
    EXPECT_EQ(film[frame * source.bits.size()], frame + 1) << "each frame its own render";
}

TEST(Vft32MakeFilm, RefusesBadRequests) {
  Sequence keys({0, 9});
  Picture source = Picture::Blank(2, 2);
  std::vector<uint8_t> film(source.bits.size());
  const struct {
    const char* what;
    int32_t frames, width, height, bits;
    bool withKeys;
  } cases[] = {{"no frames", 0, 2, 2, 24, true},
               {"no width", 1, 0, 2, 24, true},
               {"no height", 1, 2, 0, 24, true},
               {"8-bit", 1, 2, 2, 8, true},
               {"no keys", 1, 2, 2, 24, false}};
  for (auto c : cases) {
    BITMAPINFOHEADER header = source.header();
    header.biWidth = c.width;
    header.biHeight = c.height;
    header.biBitCount = WORD(c.bits);
    // Each case breaks one requirement; the params and positions outputs are null because no frame
    // should be produced.
    FilmRequest request{
        c.frames, &header, c.withKeys ? &keys.seq : nullptr, source.bits.data(), film.data(),
        nullptr,  nullptr};
    EXPECT_EQ(CallHostLibrary(MakeFilm, &request, KeyProc, CountingFrameProc, -1), 0) << c.what;
  }
}

}  // namespace
