#ifndef OV_COMMON_SECUREBUFFER_H
#define OV_COMMON_SECUREBUFFER_H

// The one heap buffer for secrets: its bytes are wiped whenever they are
// dropped (destruction, Clear, Assign, Reset, a shrinking Resize), and no
// copy of them is left behind when it grows.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "SecureWipe.h"

namespace ov {

class SecureBytes {
 public:
  SecureBytes() = default;
  explicit SecureBytes(size_t n) : m_data(n, 0) {}
  SecureBytes(const void* p, size_t n) { Assign(p, n); }
  SecureBytes(const SecureBytes& o) : m_data(o.m_data) {}
  SecureBytes(SecureBytes&& o) noexcept : m_data(std::move(o.m_data)) { o.m_data.clear(); }
  SecureBytes& operator=(const SecureBytes& o) {
    if (this != &o)
      Assign(o.data(), o.size());
    return *this;
  }
  SecureBytes& operator=(SecureBytes&& o) noexcept {
    if (this != &o) {
      Clear();
      m_data.swap(o.m_data);
    }
    return *this;
  }
  ~SecureBytes() { Clear(); }

  // Clear wipes the bytes and leaves the buffer empty.
  void Clear() noexcept {
    SecureWipe(m_data.data(), m_data.size());
    m_data.clear();
  }
  // Assign wipes the old bytes and holds a copy of `n` bytes at `p`.
  void Assign(const void* p, size_t n) {
    Clear();
    const uint8_t* b = static_cast<const uint8_t*>(p);
    if (n > m_data.capacity()) {
      std::vector<uint8_t> next(b, b + n);
      m_data.swap(next);
    } else {
      m_data.assign(b, b + n);
    }
  }
  // Reset wipes the old bytes and holds `n` zero bytes.
  void Reset(size_t n) {
    Clear();
    if (n > m_data.capacity()) {
      std::vector<uint8_t> next(n, 0);
      m_data.swap(next);
    } else {
      m_data.assign(n, 0);
    }
  }
  // Resize keeps the first min(n, size()) bytes; new bytes are zero, bytes
  // cut off are wiped.
  void Resize(size_t n) {
    if (n <= m_data.size()) {
      SecureWipe(m_data.data() + n, m_data.size() - n);
      m_data.resize(n);
      return;
    }
    if (n <= m_data.capacity()) {
      m_data.resize(n, 0);
      return;
    }
    std::vector<uint8_t> next(n, 0);
    for (size_t i = 0; i < m_data.size(); ++i)
      next[i] = m_data[i];
    Clear();
    m_data.swap(next);
  }

  uint8_t* data() { return m_data.data(); }
  const uint8_t* data() const { return m_data.data(); }
  size_t size() const { return m_data.size(); }
  bool empty() const { return m_data.empty(); }
  uint8_t& operator[](size_t i) { return m_data[i]; }
  const uint8_t& operator[](size_t i) const { return m_data[i]; }
  uint8_t* begin() { return m_data.data(); }
  uint8_t* end() { return m_data.data() + m_data.size(); }
  const uint8_t* begin() const { return m_data.data(); }
  const uint8_t* end() const { return m_data.data() + m_data.size(); }

 private:
  std::vector<uint8_t> m_data;
};

// SecureArray is the fixed-size form, for a secret of known length kept on
// the stack or inside another object.
template <size_t N>
struct SecureArray {
  uint8_t b[N] = {};
  SecureArray() = default;
  SecureArray(const SecureArray&) = delete;
  SecureArray& operator=(const SecureArray&) = delete;
  ~SecureArray() { SecureWipe(b, N); }
  uint8_t* get() { return b; }
  uint8_t* data() { return b; }
  const uint8_t* data() const { return b; }
  static constexpr size_t size() { return N; }
};

// WipeOnExit wipes a buffer the caller owns when the scope ends, on every
// path out of it.
template <class Buffer>
class WipeOnExit {
 public:
  explicit WipeOnExit(Buffer& b) : m_b(b) {}
  ~WipeOnExit() { SecureWipe(m_b.data(), m_b.size() * sizeof(*m_b.data())); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  Buffer& m_b;
};

}  // namespace ov

#endif
