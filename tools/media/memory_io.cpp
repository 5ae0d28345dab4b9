/*
 * Gives libav a read-only, seekable view of bytes in memory. Open wraps a 64 KiB buffer in an
 * AVIOContext whose Read and Seek callbacks move the cursor in file_, and the destructor frees
 * both the buffer and the context.
 */
#include "tools/media/memory_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

std::unique_ptr<MemoryIo> MemoryIo::Open(const uint8_t* data, size_t size) {
  std::unique_ptr<MemoryIo> io(new MemoryIo(data, size));
  constexpr int kBufferBytes = 1 << 16;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferBytes));
  if (buffer == nullptr) return nullptr;
  // Write flag 0 and no write callback make the context read-only. If the context cannot be
  // allocated, the buffer is freed here, because no context owns it yet.
  io->context_ = avio_alloc_context(buffer, kBufferBytes, 0, &io->file_, Read, nullptr, Seek);
  if (io->context_ == nullptr) {
    av_free(buffer);
    return nullptr;
  }
  return io;
}

MemoryIo::~MemoryIo() {
  if (context_ == nullptr) return;
  // libav may swap the context's buffer, so the one it holds now is freed, not the one Open
  // allocated.
  av_freep(&context_->buffer);
  avio_context_free(&context_);
}

int MemoryIo::Read(void* opaque, uint8_t* buffer, int size) {
  auto* file = static_cast<File*>(opaque);
  const size_t left = file->size - file->at;
  // With size 100 and at 90, a 64-byte read copies 10 bytes and sets at to 100; the next call
  // returns AVERROR_EOF.
  if (left == 0) return AVERROR_EOF;
  const size_t taken = std::min(left, size_t(size));
  std::memcpy(buffer, file->data + file->at, taken);
  file->at += taken;
  return int(taken);
}

int64_t MemoryIo::Seek(void* opaque, int64_t offset, int whence) {
  auto* file = static_cast<File*>(opaque);
  if (whence == AVSEEK_SIZE) return int64_t(file->size);
  int64_t base = 0;
  // AVSEEK_FORCE is masked off, so a forced seek is handled like a plain one.
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = int64_t(file->at);
      break;
    case SEEK_END:
      base = int64_t(file->size);
      break;
    default:
      return AVERROR(EINVAL);
  }
  const int64_t target = base + offset;
  // size itself is a valid target (end of file); for example, SEEK_END with offset -10 on 100
  // bytes lands at 90.
  if (target < 0 || target > int64_t(file->size)) return AVERROR(EINVAL);
  file->at = size_t(target);
  return target;
}
