#include "tools/media/pixel_conversion.h"

#include <cstring>

bool IsYuv(AVPixelFormat format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  return descriptor != nullptr && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB) &&
         descriptor->nb_components >= 3;
}

bool IsFullRangeYuv(AVPixelFormat format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
         format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
         format == AV_PIX_FMT_YUVJ411P;
}

namespace {

// The YUV side's range as the converter takes it; the RGB side has none.
int ConverterRange(AVPixelFormat format, bool yuvFullRange) {
  return IsYuv(format) && yuvFullRange ? 1 : 0;
}

}  // namespace

Scaler NewScaler(int width, int height, AVPixelFormat from, AVPixelFormat to, AVColorSpace space,
                 bool yuvFullRange) {
  Scaler scaler(sws_alloc_context());
  if (!scaler) return nullptr;
  SwsContext* context = scaler.get();
  // The ranges go in before the converter sets up: it picks its way of
  // converting by them (a full-range YUV output set only afterwards would
  // hold limited-range values).
  const int fromRange = ConverterRange(from, yuvFullRange),
            toRange = ConverterRange(to, yuvFullRange);
  const bool set = av_opt_set_int(context, "srcw", width, 0) >= 0 &&
                   av_opt_set_int(context, "srch", height, 0) >= 0 &&
                   av_opt_set_int(context, "src_format", from, 0) >= 0 &&
                   av_opt_set_int(context, "dstw", width, 0) >= 0 &&
                   av_opt_set_int(context, "dsth", height, 0) >= 0 &&
                   av_opt_set_int(context, "dst_format", to, 0) >= 0 &&
                   av_opt_set_int(context, "sws_flags", kScalerFlags, 0) >= 0 &&
                   av_opt_set_int(context, "src_range", fromRange, 0) >= 0 &&
                   av_opt_set_int(context, "dst_range", toRange, 0) >= 0;
  if (!set || sws_init_context(context, nullptr, nullptr) < 0) return nullptr;
  if (!IsYuv(from) && !IsYuv(to)) return scaler;
  // The same matrix both ways, so that a frame's colours survive a round
  // trip.
  const int* table = sws_getCoefficients(space == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : space);
  if (sws_setColorspaceDetails(context, table, fromRange, table, toRange, 0, 1 << 16, 1 << 16) < 0)
    return nullptr;
  return scaler;
}

bool ConvertInto(SwsContext* scaler, const Picture& given, AVFrame* frame) {
  Picture copy;
  if (!given.hasOverreadRoom()) {
    copy = Picture::Blank(given.width, given.height);
    std::memcpy(copy.bits.data(), given.bits.data(), given.bits.size());
  }
  const Picture& picture = given.hasOverreadRoom() ? given : copy;
  const uint8_t* source[4] = {picture.row(0), nullptr, nullptr, nullptr};
  const int sourceStride[4] = {-int(picture.stride()), 0, 0, 0};
  return sws_scale(scaler, source, sourceStride, 0, picture.height, frame->data, frame->linesize) >
         0;
}
