#ifndef OV_LARGEBUFFERS_H
#define OV_LARGEBUFFERS_H

// Buffers that hold a whole document are written once, right after they
// are made. Their first touch costs a page fault per 4 KiB page, which on a
// virtual machine takes longer than hashing the page; asked to take huge
// pages, the kernel faults them in 2 MiB at a time. Smaller buffers are
// left alone.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

namespace ov {

constexpr size_t kLargeBufferSize = size_t(8) << 20;

// AdviseLargeBuffer asks for huge pages over the whole 2 MiB blocks inside
// the new buffer; only advice, so nothing fails.
inline void AdviseLargeBuffer(void* pData, size_t cbData) noexcept {
#ifdef MADV_HUGEPAGE
  const uintptr_t kBlock = uintptr_t(2) << 20;
  if (pData == nullptr || cbData < kLargeBufferSize)
    return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(pData) + kBlock - 1) & ~(kBlock - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(pData) + cbData) & ~(kBlock - 1);
  if (end > begin)
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)pData;
  (void)cbData;
#endif
}

// AllocateBuffer: malloc's memory (freed with free, grown with realloc),
// zeroed when asked; a large buffer starts on a 2 MiB boundary, so that
// huge pages cover it from its first byte.
inline void* AllocateBuffer(size_t cbData, bool bZeroed = false) noexcept {
  if (cbData < kLargeBufferSize)
    return bZeroed ? calloc(1, cbData) : malloc(cbData);
  void* p = nullptr;
  if (posix_memalign(&p, size_t(2) << 20, cbData) != 0)
    return nullptr;
  AdviseLargeBuffer(p, cbData);
  if (bZeroed)
    memset(p, 0, cbData);
  return p;
}

}  // namespace ov

#endif
