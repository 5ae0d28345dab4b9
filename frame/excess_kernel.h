// The channel-excess kernel, one row at a time: each output pixel is grey,
// v = max(src[primary] - max(src[otherA], src[otherB]), 0) in all three colour
// bytes. Rows may overlap exactly (src == dst renders in place).
#pragma once

#include <cstdint>

struct ChannelTriple {
  int primary;  // byte index of the measured channel within a pixel
  int otherA;   // the two channels it must rise above
  int otherB;
};

// 3 bytes per pixel.
void ExcessRow24(const uint8_t* src, uint8_t* dst, int width, ChannelTriple channels);
// 4 bytes per pixel: the fourth byte is copied from the source.
void ExcessRow32(const uint8_t* src, uint8_t* dst, int width, ChannelTriple channels);

// Plain reference rows, which every faster row must equal.
void ExcessRow24_C(const uint8_t* src, uint8_t* dst, int width, ChannelTriple channels);
void ExcessRow32_C(const uint8_t* src, uint8_t* dst, int width, ChannelTriple channels);

inline uint8_t ChannelExcess(const uint8_t* pixel, ChannelTriple channels) {
  int other = pixel[channels.otherA] > pixel[channels.otherB] ? pixel[channels.otherA]
                                                              : pixel[channels.otherB];
  int excess = pixel[channels.primary] - other;
  return static_cast<uint8_t>(excess > 0 ? excess : 0);
}
