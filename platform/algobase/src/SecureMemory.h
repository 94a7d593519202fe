#pragma once
// Wiping of secrets that the optimiser must not drop, and a byte buffer that
// wipes itself.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovalgo {

inline void SecureZero(void* p, size_t n) {
  if (p == nullptr || n == 0) return;
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// A heap buffer for keys and derived values; zeroed before it is freed.
class SecureBytes {
 public:
  SecureBytes() = default;
  explicit SecureBytes(size_t n) : m_data(n, 0) {}
  SecureBytes(const uint8_t* p, size_t n) : m_data(p, p + n) {}
  SecureBytes(const SecureBytes&) = default;
  SecureBytes& operator=(const SecureBytes& o) {
    if (this != &o) { Clear(); m_data = o.m_data; }
    return *this;
  }
  ~SecureBytes() { Clear(); }
  void Clear() {
    SecureZero(m_data.data(), m_data.size());
    m_data.clear();
  }
  void Assign(const uint8_t* p, size_t n) {
    Clear();
    m_data.assign(p, p + n);
  }
  void Resize(size_t n) {
    if (n < m_data.size()) SecureZero(m_data.data() + n, m_data.size() - n);
    std::vector<uint8_t> next(n, 0);
    for (size_t i = 0; i < n && i < m_data.size(); ++i) next[i] = m_data[i];
    Clear();
    m_data.swap(next);
  }
  uint8_t* data() { return m_data.data(); }
  const uint8_t* data() const { return m_data.data(); }
  size_t size() const { return m_data.size(); }
  bool empty() const { return m_data.empty(); }
  uint8_t& operator[](size_t i) { return m_data[i]; }
  const uint8_t& operator[](size_t i) const { return m_data[i]; }

 private:
  std::vector<uint8_t> m_data;
};

}  // namespace ovalgo
