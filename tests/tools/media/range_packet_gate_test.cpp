// The packets of a range's other streams: those of its frames pass, and one
// that lasts past the range's end is cut short there, however many frames
// were read after it began.
#include "tools/media/range_packet_gate.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr AVRational kMillis{1, 1000};

struct Passed {
  int64_t pts, duration;
  bool operator==(const Passed& other) const {
    return pts == other.pts && duration == other.duration;
  }
};

void PrintTo(const Passed& p, std::ostream* os) { *os << p.pts << "+" << p.duration; }

// Milliseconds in AV_TIME_BASE units.
int64_t Ms(int64_t ms) { return ms * 1000; }

struct GateCase {
  const char* name;
  int64_t firstFrame, endFrame;  // ms: the range's first frame, the frame after its last
  std::vector<Passed> expected;
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class RangePacketGateCut : public ::testing::TestWithParam<GateCase> {};

// Sound packets of 96 ms from 0 and frames every 40 ms, read interleaved as
// a demuxer gives them; the range's frames go from firstFrame to endFrame.
TEST_P(RangePacketGateCut, PassesThePacketsOfItsFramesCutToItsEnd) {
  const GateCase& c = GetParam();
  RangePacketGate gate;
  std::vector<Passed> passed;
  const RangePacketGate::Sink sink = [&](AVPacket* packet) {
    passed.push_back({packet->pts, packet->duration});
    return true;
  };
  Packet packet(av_packet_alloc());
  ASSERT_TRUE(packet);
  int64_t nextSound = 0;
  bool first = true;
  for (int64_t frame = 0; frame <= c.endFrame; frame += 40) {
    for (; nextSound <= frame; nextSound += 96) {
      packet->pts = packet->dts = nextSound;
      packet->duration = 96;
      ASSERT_TRUE(gate.Hold(packet.get(), kMillis));
    }
    if (frame < c.firstFrame) {
      gate.DropBefore(Ms(frame));
    } else if (frame == c.endFrame) {
      ASSERT_TRUE(gate.EndAt(Ms(frame), sink));
      break;
    } else {
      if (first) gate.StartAt(Ms(frame));
      first = false;
      gate.PassBefore(Ms(frame));
    }
    ASSERT_TRUE(gate.Release(sink));
  }
  EXPECT_EQ(passed, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, RangePacketGateCut,
    ::testing::Values(
        // The packet at 192 begins before the last frame (200) and ends
        // past the end (240): cut to 48 ms.
        GateCase{"FromTheStart", 0, 240, {{0, 96}, {96, 96}, {192, 48}}},
        // The packet at 96 began before the first frame (120): the piece
        // before has it.
        GateCase{"Inside", 120, 400, {{192, 96}, {288, 96}, {384, 16}}},
        // Ends on a packet's boundary: nothing cut.
        GateCase{"OnABoundary", 0, 480, {{0, 96}, {96, 96}, {192, 96}, {288, 96}, {384, 96}}}),
    [](const ::testing::TestParamInfo<GateCase>& row) { return std::string(row.param.name); });

}  // namespace
