#ifndef OV_COMMON_JSONARENA_H
#define OV_COMMON_JSONARENA_H

// The memory of one parse. The values, strings, arrays, objects and member
// entries the parser makes are carved from a few large blocks instead of one
// heap allocation each; every object placed here holds a reference, and the
// blocks go with the last of them (so a part of a document kept after the
// rest is released keeps the whole document's memory). While the parse runs
// only its thread can reach the arena; the parse seals it before handing
// the tree out, and every later change of the tree takes heap memory.
// Blocks of a standard size outlive their arena in a small shared pool, so
// that a program parsing large documents one after the other does not hand
// its memory back to the system and take it fresh each time.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "HashTable.h"

class JSONArena final : public HashTable::EntrySource {
 public:
  // The first block is sized for a text of cchText bytes; later ones grow.
  explicit JSONArena(size_t cchText)
      : m_nRefs(1), m_bSealed(false), m_pBlocks(nullptr), m_pNext(nullptr), m_pEnd(nullptr),
        m_cbNextBlock(FirstBlockSize(cchText)) {}
  JSONArena(const JSONArena&) = delete;
  JSONArena& operator=(const JSONArena&) = delete;

  // cb bytes aligned to 16, or null once sealed; throws when memory runs out.
  void* Take(size_t cb) {
    if (m_bSealed.load(std::memory_order_relaxed))
      return nullptr;
    cb = (cb + 15) & ~size_t(15);
    if (cb > static_cast<size_t>(m_pEnd - m_pNext))
      Grow(cb);
    void* p = m_pNext;
    m_pNext += cb;
    return p;
  }
  void* TakeEntryMemory(size_t cb) override { return Take(cb); }

  // The reference of an object just placed here. Only the parse's thread
  // adds references, so no atomic step is needed.
  void AddObject() { m_nRefs.store(m_nRefs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
  void Release() {
    if (m_nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete this;
  }
  void Seal() { m_bSealed.store(true, std::memory_order_relaxed); }

  // The standard block; the pool keeps at most kPooledBlocks of them.
  static const size_t kBlock = size_t(1) << 20;
  static const size_t kPooledBlocks = 256;

 private:
  struct alignas(16) Block {
    Block* pNext;
    size_t cb;
  };
  static const size_t kMinBlock = 4096;

  ~JSONArena() {
    while (m_pBlocks != nullptr) {
      Block* b = m_pBlocks;
      m_pBlocks = b->pNext;
      GiveBack(b);
    }
  }
  // A small text gets a small first block; a parsed document takes a few
  // times its text in objects.
  static size_t FirstBlockSize(size_t cchText) {
    size_t cb = cchText * 2;
    return cb < kMinBlock ? kMinBlock : cb > kBlock ? kBlock : cb;
  }
  void Grow(size_t cb) {
    size_t cbBlock = m_cbNextBlock;
    if (cbBlock < cb + sizeof(Block))
      cbBlock = cb + sizeof(Block);
    Block* b = cbBlock == kBlock ? TakePooled() : nullptr;
    if (b == nullptr) {
      b = static_cast<Block*>(malloc(cbBlock));
      if (b == nullptr)
        throw std::bad_alloc();
    }
    b->cb = cbBlock;
    b->pNext = m_pBlocks;
    m_pBlocks = b;
    m_pNext = reinterpret_cast<char*>(b + 1);
    m_pEnd = reinterpret_cast<char*>(b) + cbBlock;
    m_cbNextBlock = kBlock;
  }
  // The shared pool of standard blocks (JSON.cpp).
  static Block* TakePooled();
  static void GiveBack(Block* b);

  std::atomic<size_t> m_nRefs;
  std::atomic<bool> m_bSealed;
  Block* m_pBlocks;
  char* m_pNext;
  char* m_pEnd;
  size_t m_cbNextBlock;
};

#endif
