// The frame callback on its own, built as the blue module: the render job's
// life cycle, the row tables, and the frames it renders or refuses.
#include "frame/frame_proc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/test_support.h"

namespace {

// Fill byte of every destination; a byte still holding it was never written by the frame callback.
constexpr uint8_t kUntouched = 0xEE;

// One render job over a source picture and a destination of the same
// geometry, the destination pre-filled so any write shows.
class FrameJob {
 public:
  // `out_` is copied from the source so both share geometry, then overwritten with kUntouched.
  // `ctx_` holds pointers into this object's own pictures and params, so a copy of a FrameJob
  // would still point at the original's buffers.
  FrameJob(const Picture& source, int32_t mode = 0) : source_(source), out_(source) {
    std::fill(out_.bits.begin(), out_.bits.end(), kUntouched);
    params_ = {mode, 10};
    ctx_ = Context(source_.width, source_.height);
  }
  // A test that stops early (a failed ASSERT) still ends a job it began. A job that was never
  // begun, or was already ended, is left alone because its `work` is null.
  ~FrameJob() {
    if (ctx_.work != nullptr) End();
  }

  // A row's bytes, kept within range for widths no row has (INT32_MIN):
  // nothing is visited there.
  static int32_t RowBytes(int32_t width, int32_t bytesPerPixel) {
    // Non-positive widths give 0, so INT32_MIN never reaches the multiplication and overflows. For
    // example, width 5 at 3 bytes gives 15: the unpadded row, not the picture's 16-byte stride.
    return width > 0 ? width * bytesPerPixel : 0;
  }
  // Every field left unset (op, work, row tables, frame kinds) starts at zero. The pixel size
  // always comes from the source picture. Tests pass other sizes here while the buffers stay those
  // of the 4x3 source.
  FrameContext Context(int32_t width, int32_t height) {
    FrameContext ctx{};
    ctx.srcBits = source_.bits.data();
    ctx.dstBits = out_.bits.data();
    ctx.params = &params_;
    ctx.width = width;
    ctx.bytesPerPixel = source_.bitsPerPixel / 8;
    ctx.rowBytes = RowBytes(width, ctx.bytesPerPixel);
    ctx.height = height;
    return ctx;
  }
  // The same `ctx_` is handed to every call. The work area and row tables that begin writes there
  // are what render and end see later.
  int32_t Call(int32_t op) {
    ctx_.op = op;
    return FrameProc(&ctx_);
  }
  int32_t Begin() { return Call(VFF_BEGIN); }
  int32_t Render() { return Call(VFF_RENDER); }
  int32_t End() { return Call(VFF_END); }
  bool Untouched() const {
    return std::all_of(out_.bits.begin(), out_.bits.end(),
                       [](uint8_t b) { return b == kUntouched; });
  }

  // Members are public so tests can read and tamper with the context between calls.
  Picture source_;
  Picture out_;
  KeyParams params_;
  FrameContext ctx_;
};

// The sizes include single pixels, odd widths whose 24-bit rows need padding, and 65 and 31x17 for
// longer rows. Each case gets its own seed.
TEST(FrameProc, RendersFramesOfAwkwardSizesLikeThePerPixelFormula) {
  const struct {
    int32_t width, height;
  } sizes[] = {{1, 1}, {3, 1}, {5, 1}, {2, 2}, {7, 3}, {13, 5}, {6, 4}, {65, 3}, {31, 17}};
  for (int32_t bits : {24, 32})
    for (auto size : sizes) {
      FrameJob job(RandomPicture(size.width, size.height, bits, uint32_t(size.width * 131 + bits)));
      ASSERT_EQ(job.Begin(), 1);
      EXPECT_EQ(job.Render(), 1);
      EXPECT_TRUE(IsEffectOf(job.out_, job.source_, Primary::Blue, kUntouched))
          << bits << "-bit " << size.width << "x" << size.height;
    }
}

// Bytes are stored blue, green, red. Grey is blue minus the larger of green and red, floored at 0:
// 200 - max(100,150) = 50, and 10 - 9 = 1. The fourth byte must stay kUntouched.
TEST(FrameProc, KnownPixels) {
  const struct {
    uint8_t b, g, r, grey;
  } cases[] = {
      {200, 100, 150, 50}, {255, 0, 0, 255}, {255, 255, 255, 0}, {90, 90, 90, 0},
      {0, 0, 255, 0},      {10, 9, 9, 1},    {100, 100, 0, 0},
  };
  for (auto c : cases) {
    Picture source = Picture::Blank(1, 1);
    source.bits = {c.b, c.g, c.r, 0};
    FrameJob job(source);
    ASSERT_EQ(job.Begin(), 1);
    ASSERT_EQ(job.Render(), 1);
    EXPECT_EQ(job.out_.bits, (std::vector<uint8_t>{c.grey, c.grey, c.grey, kUntouched}))
        << int(c.b) << "," << int(c.g) << "," << int(c.r);
  }
}

// At 24 bits a 5-pixel row is 15 bytes, stored in a 16-byte stride. Rows lie bottom-up in memory,
// so table entry 0 is at offset 48 and entry 3 at 0.
TEST(FrameProc, RowTablesListRowsTopFirst) {
  FrameJob job(RandomPicture(5, 4, 24, 1));
  ASSERT_EQ(job.Begin(), 1);
  ASSERT_EQ(job.Render(), 1);
  const size_t stride = job.source_.stride();
  ASSERT_EQ(stride, 16u);
  for (int32_t entry = 0; entry < 4; ++entry) {
    const size_t offset = stride * size_t(3 - entry);  // entry 0: the last row in memory
    EXPECT_EQ(job.ctx_.srcRows[entry], job.source_.bits.data() + offset);
    EXPECT_EQ(job.ctx_.dstRows[entry], job.out_.bits.data() + offset);
  }
}

// Render and end before any begin return 0 and write nothing. End clears `work`, so a second end,
// or a render after it, is refused the same way.
TEST(FrameProc, JobLifeCycle) {
  FrameJob job(RandomPicture(4, 3, 24, 2));
  EXPECT_EQ(job.Render(), 0) << "render before begin";
  EXPECT_EQ(job.End(), 0) << "end before begin";
  EXPECT_TRUE(job.Untouched());

  ASSERT_EQ(job.Begin(), 1);
  EXPECT_NE(job.ctx_.work, nullptr);
  EXPECT_EQ(job.End(), 1);
  EXPECT_EQ(job.ctx_.work, nullptr);
  EXPECT_EQ(job.End(), 0) << "second end";
  EXPECT_EQ(job.Render(), 0) << "render after end";
  EXPECT_TRUE(job.Untouched());
}

// Only VFF_BEGIN and VFF_END are special. Every other op value renders, negatives and INT32_MIN
// included.
TEST(FrameProc, EveryOpOtherThanBeginAndEndRenders) {
  for (int32_t op : {0, 2, 4, 6, 11, -1, INT32_MIN}) {
    FrameJob job(RandomPicture(3, 2, 24, uint32_t(op)));
    ASSERT_EQ(job.Begin(), 1);
    EXPECT_EQ(job.Call(op), 1) << "op " << op;
    EXPECT_TRUE(IsEffectOf(job.out_, job.source_, Primary::Blue, kUntouched)) << "op " << op;
  }
}

// Each table entry, top row first, against the rows of `ctx`'s frames.
::testing::AssertionResult TablesListRowsOf(const FrameContext& ctx, size_t stride) {
  if (ctx.srcRows == nullptr || ctx.dstRows == nullptr)
    return ::testing::AssertionFailure() << "no row tables";
  for (int32_t entry = 0; entry < ctx.height; ++entry) {
    const size_t offset = stride * size_t(ctx.height - 1 - entry);
    if (ctx.srcRows[entry] != ctx.srcBits + offset || ctx.dstRows[entry] != ctx.dstBits + offset)
      return ::testing::AssertionFailure() << "entry " << entry << " is not row " << entry;
  }
  return ::testing::AssertionSuccess();
}

// Only mode 0 renders; a job begun with any other mode still refreshes the
// row tables for every frame it is handed.
TEST(FrameProc, JobBegunWithNonZeroModeOnlyRefreshesTheRowTables) {
  // Render returns 0 for these modes, yet it rebuilds the tables from whatever `srcBits` and
  // `dstBits` hold at that moment. Swapping in other pictures and checking again shows that.
  // Neither destination gets a byte.
  for (int32_t mode : {1, -1, 2, INT32_MIN, INT32_MAX}) {
    FrameJob job(RandomPicture(3, 3, 24, 3), mode);
    Picture otherSource = RandomPicture(3, 3, 24, 4);
    Picture otherOut = FilledLike(otherSource, kUntouched);
    const Picture untouched = otherOut;
    EXPECT_EQ(job.Begin(), 1) << mode;
    EXPECT_EQ(job.Render(), 0) << mode;
    EXPECT_TRUE(TablesListRowsOf(job.ctx_, job.source_.stride())) << mode;
    job.ctx_.srcBits = otherSource.bits.data();
    job.ctx_.dstBits = otherOut.bits.data();
    EXPECT_EQ(job.Render(), 0) << mode;
    EXPECT_TRUE(TablesListRowsOf(job.ctx_, job.source_.stride())) << mode << ", second frame";
    EXPECT_TRUE(job.Untouched()) << mode;
    EXPECT_EQ(otherOut.bits, untouched.bits) << mode;
    EXPECT_EQ(job.End(), 1) << mode;
  }
}

// A frame is skipped only when `frameKindSet` is non-zero and the kind is 11 or 12; it still
// returns 1. The sentinel tables stay in place, so a skipped frame does not rebuild them. A frame
// that is not skipped must rebuild them to render correctly.
TEST(FrameProc, SkippedFrameKindsLeaveEverythingAlone) {
  const struct {
    int32_t kindSet, kind;
    bool skipped;
  } cases[] = {{1, 11, true},  {1, 12, true},  {7, 12, true}, {1, 10, false},
               {1, 13, false}, {0, 11, false}, {0, 12, false}};
  for (auto c : cases) {
    FrameJob job(RandomPicture(3, 2, 24, 4));
    ASSERT_EQ(job.Begin(), 1);
    uint8_t* sentinel[1] = {};
    job.ctx_.srcRows = sentinel;
    job.ctx_.dstRows = sentinel;
    job.ctx_.frameKindSet = c.kindSet;
    job.ctx_.frameKind = c.kind;
    EXPECT_EQ(job.Render(), 1);
    if (c.skipped) {
      EXPECT_TRUE(job.Untouched()) << c.kindSet << "/" << c.kind;
      EXPECT_EQ(job.ctx_.srcRows, sentinel);
      EXPECT_EQ(job.ctx_.dstRows, sentinel);
    } else {
      EXPECT_TRUE(IsEffectOf(job.out_, job.source_, Primary::Blue, kUntouched))
          << c.kindSet << "/" << c.kind;
    }
  }
}

// Nothing to visit, whatever the pixel size: success, nothing written.
TEST(FrameProc, EmptyFramesSucceedWithoutWriting) {
  // The context claims each size while the buffers stay those of the 4x3 picture. RowBytes keeps
  // `rowBytes` at 0 for non-positive widths, including INT32_MIN.
  const struct {
    int32_t width, height;
  } cases[] = {{0, 3}, {4, 0}, {4, -3}, {-2, 3}, {0, 0}, {4, INT32_MIN}, {INT32_MIN, 3}};
  for (int32_t bytesPerPixel : {1, 2, 3, 4})
    for (auto c : cases) {
      FrameJob job(RandomPicture(4, 3, 24, 5));
      job.ctx_ = job.Context(c.width, c.height);
      job.ctx_.bytesPerPixel = bytesPerPixel;
      job.ctx_.rowBytes = FrameJob::RowBytes(c.width, bytesPerPixel);
      ASSERT_EQ(job.Begin(), 1);
      EXPECT_EQ(job.Render(), 1) << bytesPerPixel * 8 << "-bit " << c.width << "x" << c.height;
      EXPECT_TRUE(job.Untouched()) << bytesPerPixel * 8 << "-bit " << c.width << "x" << c.height;
    }
}

// Source and destination are one buffer. The padding is set to 0x5A, which must survive, and the
// untouched copy `source` is the reference.
TEST(FrameProc, RendersInPlace) {
  for (int32_t bits : {24, 32}) {
    Picture source = RandomPicture(9, 5, bits, 6);
    SetPadding(source, 0x5A);
    FrameJob job(source);
    Picture inPlace = source;
    job.ctx_.srcBits = inPlace.bits.data();
    job.ctx_.dstBits = inPlace.bits.data();
    ASSERT_EQ(job.Begin(), 1);
    ASSERT_EQ(job.Render(), 1);
    EXPECT_TRUE(IsEffectOf(inPlace, source, Primary::Blue, 0x5A)) << bits << "-bit";
  }
}

// Each case keeps `rowBytes` equal to width times pixel size except where noted, so only the named
// fault is refused. 3 * 0x55555556 needs 33 bits. 0x20000000 * 4 rows is 2^31, past INT32_MAX. The
// sentinel still being in place shows the refusal comes before the tables are touched.
TEST(FrameProc, RefusesFramesItCannotTake) {
  const struct {
    const char* what;
    int32_t bytesPerPixel, width, rowBytes, height;
  } cases[] = {
      {"8-bit pixels", 1, 4, 4, 3},
      {"16-bit pixels", 2, 4, 8, 3},
      {"48-bit pixels", 6, 4, 24, 3},
      {"row bytes not matching the width", 3, 4, 9, 3},
      {"more rows than begin made room for", 3, 4, 12, 5},
      {"row size overflowing 32 bits", 3, 0x55555556, 2, 3},
      {"frame size overflowing 32 bits", 4, 0x08000000, 0x20000000, 4},
  };
  for (auto c : cases) {
    FrameJob job(RandomPicture(4, 3, 24, 7));
    ASSERT_EQ(job.Begin(), 1);  // room for 3 + 1 rows
    uint8_t* sentinel[1] = {};
    job.ctx_.srcRows = sentinel;
    job.ctx_.bytesPerPixel = c.bytesPerPixel;
    job.ctx_.width = c.width;
    job.ctx_.rowBytes = c.rowBytes;
    job.ctx_.height = c.height;
    EXPECT_EQ(job.Render(), 0) << c.what;
    EXPECT_TRUE(job.Untouched()) << c.what;
    EXPECT_EQ(job.ctx_.srcRows, sentinel) << c.what;
  }
}

// Pixels of under 8 bits give rows of 0 bytes: the row tables are filled,
// nothing is visited, and the render succeeds.
TEST(FrameProc, RowsOfNoBytesFillTheTablesAndVisitNothing) {
  for (int32_t width : {0, 1, 4, 1000}) {
    FrameJob job(RandomPicture(4, 3, 24, 11));
    ASSERT_EQ(job.Begin(), 1);
    job.ctx_.bytesPerPixel = 0;
    job.ctx_.width = width;
    job.ctx_.rowBytes = 0;
    EXPECT_EQ(job.Render(), 1) << width;
    EXPECT_TRUE(job.Untouched()) << width;
    ASSERT_NE(job.ctx_.srcRows, nullptr);
    ASSERT_NE(job.ctx_.dstRows, nullptr);
    for (int i = 0; i < 3; ++i) {  // stride 0: every row starts at the first byte
      EXPECT_EQ(job.ctx_.srcRows[i], job.ctx_.srcBits) << width;
      EXPECT_EQ(job.ctx_.dstRows[i], job.ctx_.dstBits) << width;
    }
  }
}

// Begin saw 3 rows; a frame of 4 still renders, the one spare row noted in the refusal test.
TEST(FrameProc, AcceptsOneRowMoreThanBeginSaw) {
  Picture tall = RandomPicture(4, 4, 24, 8);
  FrameJob job(tall);
  job.ctx_.height = 3;
  ASSERT_EQ(job.Begin(), 1);
  job.ctx_.height = 4;
  EXPECT_EQ(job.Render(), 1);
  EXPECT_TRUE(IsEffectOf(job.out_, job.source_, Primary::Blue, kUntouched));
}

#ifdef SUND_HAVE_PLATFORM_HOOKS
// `work` is preset to a non-null value so the test shows begin replaces it. On failure begin must
// leave `work` null; otherwise the destructor would end on this bogus pointer. The failed begin
// returns the string id and leaves no extra block behind.
TEST(FrameProc, BeginWithoutMemoryReportsTheOutOfMemoryText) {
  FrameJob job(RandomPicture(4, 3, 24, 9));
  job.ctx_.work = reinterpret_cast<WorkArea*>(&job);  // an earlier value is overwritten
  const size_t live = PlatformLiveBlockCount();
  PlatformFailAllocationAfter(0);
  EXPECT_EQ(job.Begin(), int32_t(IDS_OUT_OF_MEMORY));
  EXPECT_EQ(job.ctx_.work, nullptr);
  EXPECT_EQ(PlatformLiveBlockCount(), live);
}

// Begin overwrites what `work` held and releases nothing: a work area the
// caller has not ended is still the caller's, whether the new begin gets
// memory or not.
TEST(FrameProc, BeginLeavesAnEarlierWorkAreaAlone) {
  // `live` is counted after the first begin. The second adds one block unless its allocation
  // fails. Either way the earlier block stays allocated and locked once.
  for (bool memoryRunsOut : {false, true}) {
    FrameJob job(RandomPicture(4, 3, 24, 12));
    ASSERT_EQ(job.Begin(), 1);
    WorkArea* const earlier = job.ctx_.work;
    const size_t live = PlatformLiveBlockCount();
    if (memoryRunsOut) PlatformFailAllocationAfter(0);
    EXPECT_EQ(job.Begin(), memoryRunsOut ? int32_t(IDS_OUT_OF_MEMORY) : 1) << memoryRunsOut;
    EXPECT_NE(job.ctx_.work, earlier) << memoryRunsOut;
    ASSERT_EQ(PlatformLockCount(GlobalHandle(earlier)), 1) << memoryRunsOut << ": still locked";
    EXPECT_EQ(PlatformLiveBlockCount(), live + (memoryRunsOut ? 0 : 1)) << memoryRunsOut;
    if (job.ctx_.work != nullptr) {
      EXPECT_EQ(job.End(), 1);
    }
    // The earlier area is put back and ended by hand. Without this it would stay allocated, since
    // the destructor only sees `ctx_.work`.
    job.ctx_.work = earlier;
    EXPECT_EQ(job.Render(), 1) << memoryRunsOut << ": the earlier job still renders";
    EXPECT_TRUE(IsEffectOf(job.out_, job.source_, Primary::Blue, kUntouched)) << memoryRunsOut;
    EXPECT_EQ(job.End(), 1) << memoryRunsOut;
  }
}

// Begin makes one block, locked once. Renders allocate nothing more, and end frees that block.
TEST(FrameProc, WorkAreaIsOneLockedBlockFromBeginToEnd) {
  FrameJob job(RandomPicture(4, 3, 24, 10));
  const size_t live = PlatformLiveBlockCount();
  ASSERT_EQ(job.Begin(), 1);
  EXPECT_EQ(PlatformLiveBlockCount(), live + 1);
  EXPECT_EQ(PlatformLockCount(GlobalHandle(job.ctx_.work)), 1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(job.Render(), 1);
  EXPECT_EQ(PlatformLiveBlockCount(), live + 1) << "no allocation per frame";
  ASSERT_EQ(job.End(), 1);
  EXPECT_EQ(PlatformLiveBlockCount(), live);
}
#endif

}  // namespace
