/*
 * Decodes a BMP file held in memory into a 24-bit Picture in stages that share one BmpHeader.
 * ReadHeader takes the file and info headers, and ReadMasks takes the colour masks of bitfields
 * files, which may move headersEnd. CheckFormat checks the plane count, depth and compression and
 * picks each channel's byte, and CheckGeometry checks the size. DecodeBmp then checks the pixel
 * offset and length against the file and copies the rows. Each refusal leaves a one-line reason in
 * error.
 */
#include "tools/media/bmp_reader.h"

#include <cstring>

namespace {

constexpr size_t kFileHeaderBytes = 14;

// BMP's compression codes as the info header stores them: only kRgb and the two bitfields codes
// are read, and the others only name a refusal.
enum : uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitfields = 3,
  kJpeg = 4,
  kPng = 5,
  kAlphaBitfields = 6,
};

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct BmpHeader {
  uint32_t headerBytes = 0;  // size of the info header
  int64_t width = 0;
  int64_t height = 0;  // negative: top-down rows
  uint32_t planes = 0;
  uint32_t bitCount = 0;
  uint32_t compression = kRgb;
  uint32_t masks[3] = {0, 0, 0};  // red, green, blue
  size_t headersEnd = 0;          // first byte after the headers and masks
  uint32_t pixelOffset = 0;
};

std::string CompressionName(uint32_t compression) {
  switch (compression) {
    case kRle8:
      return "RLE8";
    case kRle4:
      return "RLE4";
    case kJpeg:
      return "embedded JPEG";
    case kPng:
      return "embedded PNG";
    case kBitfields:
      return "BI_BITFIELDS";
    case kAlphaBitfields:
      return "BI_ALPHABITFIELDS";
    default:
      return std::to_string(compression);
  }
}

bool ReadHeader(const uint8_t* data, size_t size, BmpHeader* header, std::string* error) {
  if (size < 2 || data[0] != 'B' || data[1] != 'M') {
    *error = "not a BMP file (no \"BM\" signature)";
    return false;
  }
  // 18 bytes: the 14-byte file header plus the 4 bytes of the info header's own size, read at byte
  // 14.
  if (size < kFileHeaderBytes + 4) {
    *error = "truncated BMP: the file ends inside its headers";
    return false;
  }
  header->pixelOffset = Le32(data + 10);
  header->headerBytes = Le32(data + 14);
  const uint32_t known[] = {12, 40, 52, 56, 108, 124};
  bool isKnown = false;
  for (uint32_t bytes : known) isKnown = isKnown || header->headerBytes == bytes;
  if (!isKnown) {
    *error = "unsupported BMP header of " + std::to_string(header->headerBytes) + " bytes";
    return false;
  }
  // The header size is one of the known ones by now, so this sum cannot overflow, and every field
  // read below lies inside the file.
  if (size < kFileHeaderBytes + header->headerBytes) {
    *error = "truncated BMP: the file ends inside its headers";
    return false;
  }
  const uint8_t* info = data + kFileHeaderBytes;
  if (header->headerBytes == 12) {  // BITMAPCOREHEADER: unsigned 16-bit sizes
    header->width = Le16(info + 4);
    header->height = Le16(info + 6);
    header->planes = Le16(info + 8);
    header->bitCount = Le16(info + 10);
  } else {
    // Later headers hold signed 32-bit sizes, widened to 64 bits so that a negative height and its
    // negation are both exact.
    header->width = int32_t(Le32(info + 4));
    header->height = int32_t(Le32(info + 8));
    header->planes = Le16(info + 12);
    header->bitCount = Le16(info + 14);
    header->compression = Le32(info + 16);
  }
  header->headersEnd = kFileHeaderBytes + header->headerBytes;
  return true;
}

// Colour masks of BI_BITFIELDS: inside the later headers, else right after
// the 40-byte one.
bool ReadMasks(const uint8_t* data, size_t size, BmpHeader* header, std::string* error) {
  // Byte 54 lies right after a 40-byte info header. Later headers (52 bytes and up) hold the masks
  // at this same place inside themselves, so their size check already covers them.
  size_t at = kFileHeaderBytes + 40;
  if (header->headerBytes == 40) {
    // BI_ALPHABITFIELDS adds a fourth (alpha) mask, which is never read but counted, so that the
    // pixel offset is checked against the true end of the headers.
    const size_t maskBytes = header->compression == kAlphaBitfields ? 16 : 12;
    if (size < at + maskBytes) {
      *error = "truncated BMP: the file ends inside its colour masks";
      return false;
    }
    header->headersEnd += maskBytes;
  }
  for (int i = 0; i < 3; ++i) header->masks[i] = Le32(data + at + 4 * size_t(i));
  return true;
}

// A colour mask we take: one whole byte of the pixel. Gives the byte's index.
bool ByteOfMask(uint32_t mask, int* byte) {
  // For example, 0x00FF0000 matches at i = 2, so the channel is the pixel's third byte; 0x0000FFFF
  // and 0 match nothing and are refused.
  for (int i = 0; i < 4; ++i)
    if (mask == 0xFFu << (8 * i)) {
      *byte = i;
      return true;
    }
  return false;
}

bool CheckFormat(BmpHeader* header, int channelBytes[3], std::string* error) {
  if (header->planes != 1) {
    *error = "corrupt BMP: " + std::to_string(header->planes) + " colour planes (must be 1)";
    return false;
  }
  if (header->bitCount != 24 && header->bitCount != 32) {
    *error = "unsupported bit depth " + std::to_string(header->bitCount) +
             " (vfhost reads 24- and 32-bit BMP)";
    return false;
  }
  channelBytes[0] = 0;  // blue, green, red: the plain layout
  channelBytes[1] = 1;
  channelBytes[2] = 2;
  if (header->compression == kRgb) return true;
  if ((header->compression == kBitfields || header->compression == kAlphaBitfields) &&
      header->bitCount == 32) {
    int red = 0, green = 0, blue = 0;
    // The usual masks (red 0x00FF0000, green 0x0000FF00, blue 0x000000FF) give red 2, green 1,
    // blue 0, the plain layout; two channels on one byte are refused.
    if (!ByteOfMask(header->masks[0], &red) || !ByteOfMask(header->masks[1], &green) ||
        !ByteOfMask(header->masks[2], &blue) || red == green || green == blue || red == blue) {
      *error = "unsupported BMP colour masks (each channel must be one whole byte)";
      return false;
    }
    channelBytes[0] = blue;
    channelBytes[1] = green;
    channelBytes[2] = red;
    return true;
  }
  *error = "unsupported BMP compression " + CompressionName(header->compression) + " at " +
           std::to_string(header->bitCount) + " bits";
  return false;
}

bool CheckGeometry(const BmpHeader& header, std::string* error) {
  if (header.width <= 0) {
    *error = "invalid BMP width " + std::to_string(header.width);
    return false;
  }
  // The sign of the height only gives the row order; INT32_MIN has no
  // positive counterpart.
  if (header.height == 0 || header.height == INT32_MIN) {
    *error = "invalid BMP height " + std::to_string(header.height);
    return false;
  }
  const int64_t rows = header.height < 0 ? -header.height : header.height;
  // A 16-bit core header can give width 0, refused above; whatever passes here fits a Picture at
  // the file's depth.
  if (!PictureSizeFits(header.width, rows, int32_t(header.bitCount))) {
    *error = "BMP too large: " + std::to_string(header.width) + " x " + std::to_string(rows) +
             " pixels at " + std::to_string(header.bitCount) + " bits";
    return false;
  }
  return true;
}

}  // namespace

bool DecodeBmp(const uint8_t* data, size_t size, Picture* out, std::string* error) {
  BmpHeader header;
  if (!ReadHeader(data, size, &header, error)) return false;
  if ((header.compression == kBitfields || header.compression == kAlphaBitfields) &&
      header.headerBytes != 12 && !ReadMasks(data, size, &header, error))
    return false;
  int channelBytes[3];
  if (!CheckFormat(&header, channelBytes, error) || !CheckGeometry(header, error)) return false;

  // These casts are exact: the width came from 16 or 32 bits and was checked positive, and
  // INT32_MIN heights were refused.
  const int32_t width = int32_t(header.width);
  const int32_t rows = int32_t(header.height < 0 ? -header.height : header.height);
  const size_t bytesPerPixel = header.bitCount / 8;
  const size_t stride = Picture::StrideOf(width, int32_t(header.bitCount));
  // Computed in 64 bits so that stride times rows cannot wrap before it is compared with the bytes
  // the file holds.
  const uint64_t pixelBytes = uint64_t(stride) * uint64_t(rows);
  // Checking the offset first keeps size - pixelOffset below from wrapping.
  if (header.pixelOffset < header.headersEnd || header.pixelOffset > size) {
    *error =
        "corrupt BMP: pixel data offset " + std::to_string(header.pixelOffset) +
        (header.pixelOffset > size ? " lies past the end of the file" : " lies inside the headers");
    return false;
  }
  if (pixelBytes > size - header.pixelOffset) {
    *error = "truncated BMP: " + std::to_string(width) + " x " + std::to_string(rows) +
             " pixels need " + std::to_string(pixelBytes) + " bytes, the file holds " +
             std::to_string(size - header.pixelOffset);
    return false;
  }

  Picture picture = Picture::Blank(width, rows);
  const uint8_t* pixels = data + header.pixelOffset;
  for (int32_t fileRow = 0; fileRow < rows; ++fileRow) {
    // File rows come bottom-up unless the height is negative.
    const int32_t y = header.height > 0 ? rows - 1 - fileRow : fileRow;
    // Rows lie stride bytes apart in the file, and only width pixels of each are read. For a
    // positive height with rows = 3, file row 0 lands on y = 2.
    const uint8_t* in = pixels + stride * size_t(fileRow);
    uint8_t* to = picture.row(y);
    if (bytesPerPixel == 3) {
      // A 24-bit file can only be BI_RGB, whose byte order channelBytes maps unchanged, so the row
      // is copied as it is.
      std::memcpy(to, in, size_t(width) * 3);
      continue;
    }
    // 32-bit pixels: the three bytes channelBytes names become blue, green and red, and the fourth
    // byte is dropped.
    for (int32_t x = 0; x < width; ++x, in += bytesPerPixel, to += 3) {
      to[0] = in[channelBytes[0]];
      to[1] = in[channelBytes[1]];
      to[2] = in[channelBytes[2]];
    }
  }
  *out = std::move(picture);
  return true;
}
