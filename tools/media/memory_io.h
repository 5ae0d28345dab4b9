// A file held in memory, read by libav through an I/O context of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tools/media/libav.h"

class MemoryIo {
 public:
  // The I/O context of `size` bytes at `data`, which outlive it; null when
  // memory runs out.
  static std::unique_ptr<MemoryIo> Open(const uint8_t* data, size_t size);
  ~MemoryIo();
  MemoryIo(const MemoryIo&) = delete;
  MemoryIo& operator=(const MemoryIo&) = delete;

  // Handed to a demuxer with AVFMT_FLAG_CUSTOM_IO, which leaves it to us.
  AVIOContext* context() const { return context_; }

 private:
  struct File {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
  };
  MemoryIo(const uint8_t* data, size_t size) : file_{data, size} {}
  static int Read(void* opaque, uint8_t* buffer, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  File file_;
  AVIOContext* context_ = nullptr;
};
