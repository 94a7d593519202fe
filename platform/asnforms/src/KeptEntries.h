#pragma once
// A few recent results kept for public inputs asked for again and again,
// replaced in turn; safe across threads. Never for secrets.

#include <cstddef>
#include <mutex>
#include <utility>

namespace asn {

template <class Key, class Value, size_t N>
class KeptEntries {
 public:
  // The value of the first kept entry whose key `match` accepts.
  template <class Match>
  bool Find(const Match& match, Value& value) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Entry& e : m_entries)
      if (e.used && match(e.key)) {
        value = e.value;
        return true;
      }
    return false;
  }
  void Keep(Key key, Value value) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_entries[m_next] = Entry{true, std::move(key), std::move(value)};
    m_next = (m_next + 1) % N;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (Entry& e : m_entries) e = Entry();
    m_next = 0;
  }

 private:
  struct Entry {
    bool used = false;
    Key key{};
    Value value{};
  };
  std::mutex m_lock;
  Entry m_entries[N];
  size_t m_next = 0;
};

}  // namespace asn
