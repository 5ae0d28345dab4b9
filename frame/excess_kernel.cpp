#include "frame/excess_kernel.h"

void ExcessRow24_C(const uint8_t* src, uint8_t* dst, int width, ChannelTriple channels) {
  for (int x = 0; x < width; ++x, src += 3, dst += 3) {
    uint8_t v = ChannelExcess(src, channels);  // read the whole pixel before writing
    dst[0] = v;
    dst[1] = v;
    dst[2] = v;
  }
}

void ExcessRow32_C(const uint8_t* src, uint8_t* dst, int width, ChannelTriple channels) {
  for (int x = 0; x < width; ++x, src += 4, dst += 4) {
    uint8_t v = ChannelExcess(src, channels);
    uint8_t fourth = src[3];
    dst[0] = v;
    dst[1] = v;
    dst[2] = v;
    dst[3] = fourth;
  }
}

void ExcessRow24(const uint8_t* src, uint8_t* dst, int width, ChannelTriple channels) {
  ExcessRow24_C(src, dst, width, channels);
}

void ExcessRow32(const uint8_t* src, uint8_t* dst, int width, ChannelTriple channels) {
  ExcessRow32_C(src, dst, width, channels);
}
