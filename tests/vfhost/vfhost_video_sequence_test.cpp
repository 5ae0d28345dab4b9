// Picture sequences and HLS playlists: all files or none, older files of
// the same names kept on any failure or signal, no temporary name left.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>

#include "tests/support/vfhost_video_clip.h"
#include "tools/common/sequence_names.h"

namespace {

// --- sequences: all files or none, older files kept ---

// Older files named like every frame of an output sequence (and some past
// its end), each with its own content.
std::map<std::string, std::vector<uint8_t>> WriteOlderSequence(const ScratchDir& dir,
                                                               const std::string& pattern,
                                                               int count) {
  std::map<std::string, std::vector<uint8_t>> older;
  for (int number = 0; number < count; ++number) {
    const std::string path = SequenceFileName(dir / pattern, number);
    WriteText(path, "older file " + std::to_string(number) + "\n");
    older[path] = ReadBytes(path);
  }
  return older;
}

void ExpectUntouched(const std::map<std::string, std::vector<uint8_t>>& older) {
  for (const auto& [path, bytes] : older) EXPECT_EQ(ReadBytes(path), bytes) << path;
}

bool AnyTemporaryName(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& name) { return name.rfind(".vfhost-", 0) == 0; });
}

struct SequenceFailure {
  const char* name;
  const char* output;             // a pattern in the scratch folder
  const char* input;              // "CLIP", or a file of the scratch folder
  std::vector<std::string> more;  // more arguments; "@x" is the scratch folder's file x
  const char* inTheWay;           // a folder where one file must go, or ""
  std::string message;            // "@" is the scratch folder
  const char* segments = "";      // the pattern of the files a muxer writes besides, or ""
};

void PrintTo(const SequenceFailure& c, std::ostream* os) { *os << c.name; }

class VfhostSequenceFailure : public VfhostVideo,
                              public ::testing::WithParamInterface<SequenceFailure> {};

// A sequence (or an HLS playlist and its segments) that fails, at any frame
// or while its files are moved into place, leaves none of its files, no
// temporary file, and the older files of its names as they were.
TEST_P(VfhostSequenceFailure, LeavesNoFileAndOlderFilesAsTheyWere) {
  const SequenceFailure& c = GetParam();
  ScratchDir dir;
  // Damaged past the frames in flight, and refused: some files are written
  // before it.
  WriteDamagedClip(dir, "damaged.mkv", 6);
  auto older = WriteOlderSequence(dir, c.output, kFrames + 10);
  if (*c.segments != '\0') older.merge(WriteOlderSequence(dir, c.segments, kFrames + 10));
  if (*c.inTheWay != '\0') {
    older.erase(dir / c.inTheWay);
    std::filesystem::remove(dir / c.inTheWay);
    std::filesystem::create_directory(dir / c.inTheWay);
  }
  const std::vector<std::string> before = dir.Files();
  std::vector<std::string> args = {"render", "SundBlue",
                                   std::string(c.input) == "CLIP" ? Clip() : dir / c.input, "-o",
                                   dir / c.output};
  for (const std::string& arg : c.more) args.push_back(arg[0] == '@' ? dir / arg.substr(1) : arg);
  const VfhostRun run = RunVfhost(args);
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  std::string message;
  for (char ch : c.message) message += ch == '@' ? dir.path() + "/" : std::string(1, ch);
  EXPECT_TRUE(NamesWhereWithAReason(lines[0], message));
  EXPECT_EQ(dir.Files(), before);
  ExpectUntouched(older);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VfhostSequenceFailure,
    ::testing::Values(SequenceFailure{"DamagedFrameIntoPng",
                                      "out_%04d.png",
                                      "damaged.mkv",
                                      {"--strict"},
                                      "",
                                      "@damaged.mkv: frame 6: "},
                      SequenceFailure{"DamagedFrameIntoBmp",
                                      "out.%06d.bmp",
                                      "damaged.mkv",
                                      {"--strict"},
                                      "",
                                      "@damaged.mkv: frame 6: "},
                      // The last file cannot be moved into place: the ones before it,
                      // already moved, go back to their older files.
                      SequenceFailure{"LastFileBlockedByAFolder",
                                      "out_%04d.png",
                                      "CLIP",
                                      {},
                                      "out_0029.png",
                                      "cannot create @out_0029.png"},
                      SequenceFailure{"LogUnwritable",
                                      "out_%04d.png",
                                      "CLIP",
                                      {"--params-log", "@missing/log.txt"},
                                      "",
                                      "cannot write @missing/log.txt"},
                      // The log goes into place with the sequence: all or nothing.
                      SequenceFailure{"LogBlockedByAFolder",
                                      "out_%04d.png",
                                      "CLIP",
                                      {"--params-log", "@log"},
                                      "log",
                                      "cannot create @log"},
                      SequenceFailure{"DamagedFrameIntoHls",
                                      "out.m3u8",
                                      "damaged.mkv",
                                      {"--strict"},
                                      "",
                                      "@damaged.mkv: frame 6: ",
                                      "out%d.ts"},
                      // The segments go into place first; the playlist cannot follow.
                      SequenceFailure{"HlsPlaylistBlockedByAFolder",
                                      "out.m3u8",
                                      "CLIP",
                                      {},
                                      "out.m3u8",
                                      "cannot create @out.m3u8",
                                      "out%d.ts"}),
    [](const auto& c) { return std::string(c.param.name); });

// A clip and its log go into place together too: a log that cannot be
// moved into place takes the clip back, and an older clip returns.
TEST_F(VfhostVideo, AClipWhoseLogCannotBePlacedLeavesTheOlderClip) {
  ScratchDir dir;
  WriteText(dir / "out.mkv", "older clip\n");
  std::filesystem::create_directory(dir / "log");
  const VfhostRun run =
      RunVfhost({"render", "SundBlue", Clip(), "-o", dir / "out.mkv", "--params-log", dir / "log"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.err),
            std::vector<std::string>{"vfhost: cannot create " + dir / "log" + ": Is a directory"});
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"log", "out.mkv"}));
  EXPECT_EQ(Text(dir / "out.mkv"), "older clip\n");
}

// A signal during a sequence render removes every file written so far and
// leaves older files of the same names as they were.
TEST_F(VfhostVideo, InterruptedSequenceLeavesOlderFilesAsTheyWere) {
  ScratchDir dir;
  const std::string clip = dir / "long.mkv";
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25",
                    "-frames:v", "1500", "-c:v", "ffv1", clip});
  const struct {
    const char* output;
    int signalNumber;
    const char* segments;  // the files a muxer writes besides, or ""
  } cases[] = {{"out_%04d.png", SIGTERM, ""},
               {"out_%04d.bmp", SIGINT, ""},
               {"out_%04d.png", SIGHUP, ""},
               {"out.m3u8", SIGTERM, "out%d.ts"}};
  for (const auto& [output, signalNumber, segments] : cases) {
    SCOPED_TRACE(std::string(output) + " " + strsignal(signalNumber));
    auto older = WriteOlderSequence(dir, output, 5);
    if (*segments != '\0') older.merge(WriteOlderSequence(dir, segments, 5));
    const std::vector<std::string> before = dir.Files();
    ASSERT_NO_FATAL_FAILURE(
        InterruptOnceUnderWay(dir, clip, dir / output, signalNumber, before.size()));
    EXPECT_EQ(dir.Files(), before);
    ExpectUntouched(older);
  }
}

// An HLS playlist lists its segments by their own names, and neither it nor
// the folder keeps a temporary name; it plays every frame.
TEST_F(VfhostVideo, AnHlsPlaylistNamesItsSegmentsAsTheyAre) {
  ScratchDir dir;
  const VfhostRun run = RunVfhost({"render", "SundBlue", Clip(), "-o", dir / "out.m3u8"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"out.m3u8", "out0.ts"}));
  const std::string playlist = Text(dir / "out.m3u8");
  EXPECT_NE(playlist.find("\nout0.ts\n"), std::string::npos) << playlist;
  EXPECT_EQ(playlist.find(".vfhost"), std::string::npos) << playlist;
  EXPECT_NE(playlist.find("#EXT-X-ENDLIST"), std::string::npos) << playlist;
  // ffprobe shows the stream once in its program and once on its own.
  const std::vector<std::string> counts = Lines(RunOrFail(
      {"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames",
       "-select_streams", "v", "-of", "csv=p=0", dir / "out.m3u8"}));
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.front(), std::to_string(kFrames));
}

// A segment that would take the input's name is refused: moved into place,
// it would replace the input.
TEST_F(VfhostVideo, AnHlsSegmentNamedLikeTheInputIsRefused) {
  ScratchDir dir;
  std::filesystem::copy_file(Clip(), dir / "out0.ts");
  const VfhostRun run = RunVfhost({"render", "SundBlue", dir / "out0.ts", "-o", dir / "out.m3u8"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.err), std::vector<std::string>{"vfhost: the output " + dir / "out.m3u8" +
                                                     " would replace the input " + dir / "out0.ts" +
                                                     " with its file " + dir / "out0.ts"});
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"out0.ts"});
  EXPECT_EQ(ReadBytes(dir / "out0.ts"), ReadBytes(Clip()));
}

// While a sequence renders, its frames wait under hidden temporary names;
// once complete, every file has its own name and none is left hidden.
TEST_F(VfhostVideo, ACompleteSequenceLeavesNoTemporaryName) {
  ScratchDir dir;
  const auto older = WriteOlderSequence(dir, "out_%04d.png", 3);
  const VfhostRun run = RunVfhost({"render", "SundBlue", Clip(), "-o", dir / "out_%04d.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> files = dir.Files();
  EXPECT_FALSE(AnyTemporaryName(files));
  EXPECT_EQ(files.size(), size_t(kFrames));
  for (const auto& [path, bytes] : older) EXPECT_NE(ReadBytes(path), bytes) << path;
}

}  // namespace
