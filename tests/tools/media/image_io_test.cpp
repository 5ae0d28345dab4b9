// Pictures in and out of files through libav: damaged files refused,
// output by extension, and no half-written files.
#include "tools/media/image_io.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/picture_files.h"
#include "tests/support/vfhost_test_support.h"
#include "tools/common/atomic_file.h"

namespace {

// Encodes to PNG, recording a failure with the encoder's error text if it fails.
std::vector<uint8_t> Png(const Picture& picture) {
  std::vector<uint8_t> png;
  std::string error;
  EXPECT_TRUE(EncodePng(picture, &png, &error)) << error;
  return png;
}

// Expects DecodePicture to refuse the bytes and returns its error text.
std::string Refusal(const std::vector<uint8_t>& file) {
  Picture picture;
  std::string error;
  EXPECT_FALSE(DecodePicture(file.data(), file.size(), &picture, &error));
  return error;
}

// Refused while decoding, with a reason: named like the picture, and not
// refused before it was found to be one.
::testing::AssertionResult IsDecodingRefusal(const std::string& error) {
  // A refusal fails the check if it lacks the "picture: " prefix or is the not-a-picture refusal,
  // which is given before the content is recognised.
  if (error.rfind("picture: ", 0) != 0 || error.rfind("picture: not a picture", 0) == 0)
    return ::testing::AssertionFailure() << error;
  return NamesWhereWithAReason(error, "picture: ");
}

TEST(ImageIo, PngRoundTripKeepsEveryPixel) {
  const Picture source = MakeTestPicture(53, 17);
  const std::vector<uint8_t> png = Png(source);
  Picture decoded;
  std::string error;
  ASSERT_TRUE(DecodePicture(png.data(), png.size(), &decoded, &error)) << error;
  EXPECT_TRUE(SamePixels(source, decoded));
}

TEST(ImageIo, JpegDecodesCloseToTheSource) {
  // A flat single-colour square keeps JPEG's loss small enough for a tolerance of 4 per channel.
  Picture flat = Picture::Blank(16, 16);
  const uint8_t orange[3] = {30, 140, 240};
  FillRect(&flat, 0, 0, 16, 16, orange);
  const std::vector<uint8_t> jpeg = EncodeJpeg(flat);
  Picture decoded;
  std::string error;
  ASSERT_TRUE(DecodePicture(jpeg.data(), jpeg.size(), &decoded, &error)) << error;
  ASSERT_EQ(decoded.width, 16);
  ASSERT_EQ(decoded.height, 16);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(decoded.pixel(5, 9)[c], orange[c], 4) << "channel " << c;
}

// A PNG with a bad checksum or cut short and a cut JPEG are refused with
// libav's reason (in its words, which are its own), not shown half decoded.
// (A JPEG that lacks only its end marker decodes as libavcodec decodes it.)
TEST(ImageIo, RefusesDamagedPngAndJpeg) {
  const Picture source = MakeTestPicture(40, 30);
  std::vector<uint8_t> png = Png(source);
  std::vector<uint8_t> flipped = png;
  // Flips one bit of the middle byte; the test expects this to be refused while decoding.
  flipped[png.size() / 2] ^= 0x10;
  EXPECT_TRUE(IsDecodingRefusal(Refusal(flipped)));
  // Drops the last 20 bytes. PNG's closing IEND chunk is 12 bytes, so the cut reaches into the
  // data before it.
  std::vector<uint8_t> cut(png.begin(), png.begin() + std::ptrdiff_t(png.size() - 20));
  EXPECT_TRUE(IsDecodingRefusal(Refusal(cut)));

  const std::vector<uint8_t> jpeg = EncodeJpeg(source);
  // Cuts the JPEG at half its size and at a fixed 200 bytes; each cut must be refused with a
  // decoding reason.
  for (size_t keep : {jpeg.size() / 2, size_t(200)}) {
    std::vector<uint8_t> cutJpeg(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(keep));
    EXPECT_TRUE(IsDecodingRefusal(Refusal(cutJpeg))) << "kept " << keep << " bytes";
  }
  // A bare GIF signature is not recognised at all, so its refusal takes the unreadable-file form,
  // whose libav reason follows the opening parenthesis.
  const std::string gif = Refusal({'G', 'I', 'F', '8', '9', 'a'});
  const std::string unreadable = "picture: not a picture or a video libav can read (";
  EXPECT_EQ(gif.rfind(unreadable, 0), 0u) << gif;
  EXPECT_TRUE(NamesWhereWithAReason(gif, unreadable));
  // An empty buffer gets its own exact message.
  EXPECT_EQ(Refusal({}), "picture: empty file");
}

// The content decides, not the name: a PNG named .bmp is read as the PNG
// it is.
TEST(ImageIo, ReadPictureGoesByContentAndNamesTheFile) {
  ScratchDir dir;
  const Picture source = MakeTestPicture(8, 8);
  WriteBytes(dir / "looks.bmp", Png(source));
  Picture picture;
  std::string error;
  ASSERT_TRUE(ReadPicture(dir / "looks.bmp", &picture, &error)) << error;
  EXPECT_TRUE(SamePixels(source, picture));
  EXPECT_FALSE(ReadPicture(dir / "missing.png", &picture, &error));
  // The message ends with the system's text for a missing file.
  EXPECT_EQ(error, "cannot read " + (dir / "missing.png") + ": No such file or directory");
  // A folder is refused with its own reason.
  EXPECT_FALSE(ReadPicture(dir.path(), &picture, &error));
  EXPECT_EQ(error, "cannot read " + dir.path() + ": it is a folder");
}

TEST(ImageIo, WritesByExtensionAndLeavesNothingOnFailure) {
  ScratchDir dir;
  const Picture source = MakeTestPicture(21, 9);
  std::string error;
  // Each of these formats must round-trip every pixel. out.BMP shows that the extension is matched
  // without regard to case, and both .tif and .tiff are taken.
  const std::vector<std::string> lossless = {"out.png",  "out.BMP", "out.tif", "out.tiff",
                                             "out.webp", "out.ppm", "out.tga"};
  for (const std::string& name : lossless) {
    ASSERT_TRUE(WritePicture(source, dir / name, &error)) << error;
    Picture back;
    ASSERT_TRUE(ReadPicture(dir / name, &back, &error)) << error;
    EXPECT_TRUE(SamePixels(source, back)) << name;
  }
  // JPEG: full-range 4:4:4 at the best quality stays within a few levels.
  ASSERT_TRUE(WritePicture(source, dir / "out.jpg", &error)) << error;
  Picture back;
  ASSERT_TRUE(ReadPicture(dir / "out.jpg", &back, &error)) << error;
  ASSERT_EQ(back.width, source.width);
  for (int32_t y = 0; y < source.height; ++y)
    for (int32_t x = 0; x < source.width; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(back.pixel(x, y)[c], source.pixel(x, y)[c], 24) << x << "," << y;

  // An unknown extension is refused, and the message lists the extensions that can be written.
  EXPECT_FALSE(WritePicture(source, dir / "out.gif", &error));
  EXPECT_EQ(error, "cannot write " + (dir / "out.gif") +
                       ": pictures are written as .bmp, .png, .tif, .jpg, .webp, .ppm, .tga");
  // Writing into a folder that does not exist must fail.
  EXPECT_FALSE(WritePicture(source, dir / "no/such/folder/out.png", &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos);
  // The folder must hold exactly the successful outputs: no temporary files, and nothing from the
  // two failed writes. dir.Files() is compared after sorting.
  std::vector<std::string> written = lossless;
  written.push_back("out.jpg");
  std::sort(written.begin(), written.end());
  EXPECT_EQ(dir.Files(), written);
}

TEST(PictureTools, ShrinkAveragesTheCoveredPixels) {
  Picture source = Picture::Blank(4, 2);
  const uint8_t colours[8][3] = {{0, 0, 0}, {10, 20, 30}, {100, 0, 0}, {0, 100, 0},
                                 {2, 4, 6}, {4, 8, 12},   {0, 0, 100}, {0, 0, 0}};
  // Colour i goes to x = i % 4, y = i / 4, so each output pixel averages a 2 x 2 block.
  for (int32_t i = 0; i < 8; ++i) FillRect(&source, i % 4, i / 4, 1, 1, colours[i]);
  const Picture shrunk = Shrink(source, 2, 1);
  ASSERT_EQ(shrunk.width, 2);
  ASSERT_EQ(shrunk.height, 1);
  // Left half: (0 + 10 + 2 + 4) / 4 = 4, (0 + 20 + 4 + 8) / 4 = 8, (0 + 30 + 6 + 12) / 4 = 12.
  EXPECT_EQ(std::vector<int>(shrunk.pixel(0, 0), shrunk.pixel(0, 0) + 3),
            (std::vector<int>{4, 8, 12}));
  // Right half: 100 / 4 = 25 in each channel.
  EXPECT_EQ(std::vector<int>(shrunk.pixel(1, 0), shrunk.pixel(1, 0) + 3),
            (std::vector<int>{25, 25, 25}));
}

TEST(AtomicFile, TemporaryNamesKeepTheFolderAndTheExtension) {
  const std::string temporary = TemporaryPathFor("some/dir/clip.mp4");
  // The temporary sits in the target's folder with a .vfhost- prefix.
  EXPECT_EQ(temporary.rfind("some/dir/.vfhost-", 0), 0u) << temporary;
  // The last 9 characters are -clip.mp4, so the extension is kept.
  EXPECT_EQ(temporary.substr(temporary.size() - 9), "-clip.mp4") << temporary;
  // Two calls for the same target give different names.
  EXPECT_NE(TemporaryPathFor("clip.mp4"), TemporaryPathFor("clip.mp4"));
}

// A PendingOutput destroyed without Commit leaves nothing behind; Commit puts the temporary's
// content under the final name.
TEST(AtomicFile, PendingOutputDisappearsUnlessCommitted) {
  ScratchDir dir;
  {
    PendingOutput output(dir / "a.bin");
    WriteText(output.temporary(), "partial");
  }
  EXPECT_TRUE(dir.Files().empty());
  {
    PendingOutput output(dir / "b.bin");
    WriteText(output.temporary(), "whole");
    std::string error;
    ASSERT_TRUE(output.Commit(&error)) << error;
  }
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"b.bin"});
  const std::vector<uint8_t> content = ReadBytes(dir / "b.bin");
  EXPECT_EQ(std::string(content.begin(), content.end()), "whole");
}

}  // namespace
