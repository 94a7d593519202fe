/*
 * Exercises GenericList and StringList through their public calls: order, lookup by contents,
 * release callbacks, size limits and use from several threads. The single-threaded tests compare
 * the whole list after each kind of change, while the threaded ones rely on final counts, since
 * the order in which threads interleave is not fixed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "GenericList.h"

namespace {

std::vector<std::string> Texts(StringList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.GetCount(); i++)
    out.push_back(list.GetString(i));
  return out;
}

TEST(GenericList, AddGetFindDeleteInOrder) {
  StringList list;
  EXPECT_EQ(list.GetItem(0), nullptr);
  ASSERT_TRUE(list.AddItem("a"));
  ASSERT_TRUE(list.AddItem("b"));
  ASSERT_TRUE(list.AddItem("a"));
  ASSERT_TRUE(list.AddItem(""));
  EXPECT_EQ(list.GetCount(), 4);
  EXPECT_EQ(list.GetItem(4), nullptr);
  EXPECT_EQ(list.GetItem(-1), nullptr);
  // The empty text still occupies one byte, its NUL.
  EXPECT_EQ(list.GetItem(3)->cbData, 1u);
  // Of two equal items the one nearer the front goes.
  GenericListItem* pFirstA = list.GetItem(0);
  EXPECT_EQ(list.FindItem("a", 2), pFirstA);
  EXPECT_EQ(list.DeleteItem("a", 1), 0);  // without its NUL it is another size
  EXPECT_EQ(list.DeleteItem("a", 2), 1);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"b", "a", ""}));
  EXPECT_EQ(list.DeleteItem(static_cast<GenericListItem*>(nullptr)), 0);
  EXPECT_EQ(list.DeleteItem(list.GetItem(1)), 1);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"b", ""}));
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  list.Clear();
  ASSERT_TRUE(list.AddItem("again"));
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"again"}));
  EXPECT_FALSE(list.AddItem(nullptr));
}

// Global because the release callback is a plain function pointer, so the lambda given to the list
// cannot capture anything.
std::vector<std::string> g_Released;

TEST(GenericList, ReleaseCallbackForEveryItemAndBinaryData) {
  g_Released.clear();
  {
    GenericList list([](void* p, size_t cb) { g_Released.push_back(std::string(static_cast<char*>(p), cb)); });
    const BYTE bytes[3] = {0, 1, 0};
    list.AddItem(bytes, 3);
    list.AddItem("xy", 2);
    list.AddItem("zz", 2);
    EXPECT_NE(list.FindItem(bytes, 3), nullptr);
    list.DeleteItem("xy", 2);
    EXPECT_EQ(g_Released, (std::vector<std::string>{"xy"}));
  }
  // The list's destructor releases the two remaining items from front to back, after the earlier
  // "xy". The explicit length 3 keeps the embedded zero bytes in the expected string.
  EXPECT_EQ(g_Released, (std::vector<std::string>{"xy", std::string("\0\1\0", 3), "zz"}));
}

TEST(GenericList, TextWithoutNulInTheLimitIsRefused) {
  const size_t cchMax = size_t(1) << 24;
  std::vector<char> text(cchMax + 2, 'x');
  // A NUL at index 2^24 ends the longest accepted text, stored as 2^24 + 1 bytes. Moved one place
  // further, it lies outside the scanned range.
  text[cchMax] = '\0';
  StringList list;
  EXPECT_TRUE(list.AddItem(text.data()));
  EXPECT_EQ(list.GetItem(0)->cbData, cchMax + 1);
  text[cchMax] = 'x';
  text[cchMax + 1] = '\0';
  EXPECT_FALSE(list.AddItem(text.data()));
}

TEST(GenericList, SizeNoAllocationCanHoldIsRefused) {
  GenericList list;
  const BYTE bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(list.AddItem(bytes, SIZE_MAX), nullptr);
  // This is one byte above the largest accepted size: header, data and the extra zero byte would
  // add up to SIZE_MAX + 1 and wrap to 0.
  EXPECT_EQ(list.AddItem(bytes, SIZE_MAX - sizeof(GenericListItem)), nullptr);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_NE(list.AddItem(bytes, 4), nullptr);
}

// The trusted sites only grow while other threads read them.
TEST(GenericList, ConcurrentCountsWhileAnotherThreadAdds) {
  StringList list;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; i++)
      list.AddItem("site");
    done = true;
  });
  int last = 0;
  while (!done) {
    const int n = list.GetCount();
    // Nothing is deleted here, so a count lower than the previous one would mean a torn or stale
    // read.
    EXPECT_GE(n, last);
    last = n;
  }
  writer.join();
  EXPECT_EQ(list.GetCount(), 2000);
}

TEST(GenericList, ConcurrentAdds) {
  StringList list;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&list] {
      for (int i = 0; i < 500; i++)
        list.AddItem("item");
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(list.GetCount(), 2000);
  int n = 0;
  // Size 5 is "item" with its NUL. Deleting until nothing is found walks the links themselves, so
  // it also shows that the chain holds all 2000 items and not just that the counter says so.
  while (list.DeleteItem("item", 5))
    n++;
  EXPECT_EQ(n, 2000);
}

} // namespace
