/*
 * Turns one Picture into a picture file's bytes through a libav encoder. Open picks the encoder
 * and a pixel format it takes, then prepares the context, the frame and a converter from BGR24.
 * Encode converts the picture, encodes it and leaves the file in packet_ for bytes(). Open must
 * succeed before Encode.
 */
#include "tools/media/picture_encoder.h"

#include "tools/media/encoder_settings.h"
#include "tools/media/libav_compat.h"
#include "tools/media/pixel_conversion.h"

bool PictureEncoder::Open(AVCodecID id, int32_t width, int32_t height, std::string* error) {
  CaptureLibavLog();
  // WebP: the single-picture encoder, not the animated one libav may list first.
  const AVCodec* codec =
      id == AV_CODEC_ID_WEBP ? avcodec_find_encoder_by_name("libwebp") : avcodec_find_encoder(id);
  if (codec == nullptr) {
    *error = std::string("no ") + avcodec_get_name(id) + " encoder in this libav";
    return false;
  }
  // 24-bit RGB as it is where the format holds it; JPEG as full-range
  // 4:4:4 at its best quality.
  AVPixelFormat format = EncoderTakes(codec, AV_PIX_FMT_RGB24)   ? AV_PIX_FMT_RGB24
                         : EncoderTakes(codec, AV_PIX_FMT_BGR24) ? AV_PIX_FMT_BGR24
                         : EncoderTakes(codec, AV_PIX_FMT_YUVJ444P)
                             ? AV_PIX_FMT_YUVJ444P
                             : avcodec_find_best_pix_fmt_of_list(SupportedPixelFormats(codec),
                                                                 AV_PIX_FMT_BGR24, 0, nullptr);
  encoder_.reset(avcodec_alloc_context3(codec));
  if (!encoder_ || !frame_ || !packet_) {
    *error = std::string("out of memory for the ") + codec->name + " encoder";
    return false;
  }
  AVCodecContext* encoder = encoder_.get();
  encoder->width = width;
  encoder->height = height;
  encoder->pix_fmt = format;
  encoder->time_base = AVRational{1, 25};
  // BITEXACT asks for output that does not vary with the libav build, such as a version tag in the
  // file.
  encoder->flags |= AV_CODEC_FLAG_BITEXACT;
  AVDictionary* options = nullptr;
  if (id == AV_CODEC_ID_MJPEG) {
    encoder->flags |= AV_CODEC_FLAG_QSCALE;
    // QSCALE with global_quality of FF_QP2LAMBDA * 2 fixes the quantiser at 2, instead of letting
    // rate control choose it.
    encoder->global_quality = FF_QP2LAMBDA * 2;
    encoder->color_range = AVCOL_RANGE_JPEG;
  }
  ClearLibavLog(LibavSide::kOutput);
  // For other codecs, opened starts at 0 and the dictionary stays empty. A failing av_dict_set
  // skips avcodec_open2 and is reported as an open failure.
  int opened = id == AV_CODEC_ID_WEBP ? av_dict_set(&options, "lossless", "1", 0) : 0;
  if (opened >= 0) opened = avcodec_open2(encoder, codec, &options);
  // Freed whether or not opening worked, since unused options remain in it.
  av_dict_free(&options);
  if (opened < 0) {
    *error = std::string("cannot open the ") + codec->name + " encoder (" +
             LibavReason(opened, LibavSide::kOutput) + ")";
    return false;
  }
  frame_->format = format;
  frame_->width = width;
  frame_->height = height;
  // Our frames are BGR24. A YUV target is treated as full range with the BT.470BG matrix, matching
  // color_range above; an RGB target gets no matrix.
  scaler_ = NewScaler(width, height, AV_PIX_FMT_BGR24, format, AVCOL_SPC_BT470BG, true);
  if (av_frame_get_buffer(frame_.get(), 0) < 0 || !scaler_) {
    *error = "out of memory for a " + std::to_string(width) + " x " + std::to_string(height) +
             " picture";
    return false;
  }
  return true;
}

bool PictureEncoder::Encode(const Picture& picture, std::string* error) {
  if (av_frame_make_writable(frame_.get()) < 0) {
    *error = "out of memory";
    return false;
  }
  // Releases the last packet, which ends the span an earlier bytes() returned.
  av_packet_unref(packet_.get());
  if (!ConvertInto(scaler_.get(), picture, frame_.get())) {
    *error =
        std::string("cannot convert the picture for the ") + encoder_->codec->name + " encoder";
    return false;
  }
  ClearLibavLog(LibavSide::kOutput);
  int status = avcodec_send_frame(encoder_.get(), frame_.get());
  if (status >= 0) status = avcodec_receive_packet(encoder_.get(), packet_.get());
  // An encoder that holds frames back gives them up when drained.
  if (status == AVERROR(EAGAIN)) {
    status = avcodec_send_frame(encoder_.get(), nullptr);
    if (status >= 0) status = avcodec_receive_packet(encoder_.get(), packet_.get());
  }
  if (status < 0) {
    *error = std::string("cannot encode the picture as ") + encoder_->codec->name + " (" +
             LibavReason(status, LibavSide::kOutput) + ")";
    return false;
  }
  // The frame goes now: only the packet is needed any longer.
  av_frame_unref(frame_.get());
  return true;
}
