/*
 * These tests pin down what callers of the two tables depend on: the exact order of a walk, the
 * counts at which buckets grow and shrink, which calls reach the callbacks, and how named entries
 * are told apart. Most build a table, drive it through its public operations and compare the
 * result with literal numbers worked out beforehand. A change to hashing, placement or load rules
 * therefore shows up here as a changed order or bucket count. The last test runs one locked table
 * from several threads.
 */
#include "HashTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// Values are plain numbers dressed as pointers; they are stored, compared and handed back but not
// dereferenced, so nothing has to exist behind them.
void* V(uintptr_t n) { return reinterpret_cast<void*>(n); }

// The callback is a plain function pointer, so the output vector travels through the context
// argument. Returning 1 keeps the walk going to the end.
std::vector<uintptr_t> Walk(HashTable& t) {
  std::vector<uintptr_t> out;
  t.ForEach(
      [](void* ctx, void* v) {
        static_cast<std::vector<uintptr_t>*>(ctx)->push_back(reinterpret_cast<uintptr_t>(v));
        return 1;
      },
      &out);
  return out;
}

// The callbacks get no context argument, so the counters have to be static, and each test that
// reads them sets them to 0 first.
struct Counts {
  static int added, released;
  static void OnAdd(void*) { added++; }
  static void OnRelease(void*) { released++; }
};
int Counts::added = 0, Counts::released = 0;

TEST(HashTable, NameHashKeepsAllBits) {
  // The state is multiplied first and the character XORed in after, with no cut to 32 bits:
  // 0x811C9DC5 * 0x01000193 is 0x00811D69050C5D1F, and XOR with 0x61 gives the value here.
  EXPECT_EQ(HashTable::NameHash("a"), 0x00811D69050C5D7EULL);
  EXPECT_EQ(HashTable::NameHash(""), 0x811C9DC5ULL);
  EXPECT_EQ(HashTable::NameHash(L"a"), HashTable::NameHash("a"));
  // Bytes from 0x80 up are sign-extended into the state.
  EXPECT_EQ(HashTable::NameHash("\xE9"), (0x811C9DC5ULL * 0x01000193ULL) ^ 0xFFFFFFFFFFFFFFE9ULL);
}

TEST(HashTable, FirstKeysFallIntoTheirOwnBuckets) {
  for (ULONGLONG k = 1; k <= 5; k++)
    EXPECT_EQ(HashTableRuns::BucketOf(k, 8), k);
}

// A key whose bucket is empty goes to the end of the list, so 3, 2, 1 stay as inserted. A key
// whose bucket is in use joins that run: 9 lands behind 1 in the second row, while in the third 2
// goes in front of 10 and 1 in front of 9.
TEST(HashTable, WalkOrderFollowsBucketsAndInsertions) {
  struct Row {
    std::vector<uintptr_t> keys;
    std::vector<uintptr_t> walk;
  } rows[] = {
      {{3, 2, 1}, {3, 2, 1}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 9, 2, 10, 3, 4, 5, 6, 7, 8}},
      {{10, 9, 2, 1}, {2, 10, 1, 9}},
  };
  for (const Row& row : rows) {
    HashTable t;
    for (uintptr_t k : row.keys)
      ASSERT_TRUE(t.Add(k, V(k)));
    EXPECT_EQ(Walk(t), row.walk);
  }
}

TEST(HashTable, GrowsAtLoad32AndShrinksBelowHalf) {
  HashTable t;
  for (uintptr_t k = 1; k <= 256; k++)
    t.Add(k, V(k));
  // 256 entries in 8 buckets are a load of exactly 32, which is still allowed; entry 257 goes over
  // it and brings 64 buckets.
  EXPECT_EQ(t.GetBucketCount(), 8u);
  t.Add(257, V(257));
  EXPECT_EQ(t.GetBucketCount(), 64u);
  EXPECT_EQ(t.GetCount(), 257u);
  // This leaves keys 1 to 32, a load of exactly one half in 64 buckets, which does not shrink yet.
  // Removing one more makes it 31 and takes the table back to 8.
  for (uintptr_t k = 257; k > 32; k--)
    ASSERT_TRUE(t.RemoveKey(k));
  EXPECT_EQ(t.GetBucketCount(), 64u);
  ASSERT_TRUE(t.RemoveKey(32));
  EXPECT_EQ(t.GetBucketCount(), 8u);
  EXPECT_EQ(t.GetCount(), 31u);
  for (uintptr_t k = 1; k <= 31; k++)
    EXPECT_TRUE(t.ContainsKey(k)) << k;
  t.Clear();
  EXPECT_EQ(t.GetCount(), 0u);
}

// An unlocked table, and one whose first entries come from an outside
// source, walk, grow, shrink back to their built-in buckets and clear as a
// locked heap table does; sourced entries are never handed to free.
TEST(HashTable, UnlockedAndSourcedTablesBehaveAsTheLockedOne) {
  // The source hands out 100 pieces and then answers null, so the remaining 200 entries of that
  // table come from the heap. It is declared before the tables because its buffers must outlive
  // them.
  struct Source : HashTable::EntrySource {
    std::vector<std::vector<char>> taken;
    size_t left = 100;
    void* TakeEntryMemory(size_t cb) override {
      if (left == 0)
        return nullptr;
      left--;
      taken.emplace_back(cb);
      return taken.back().data();
    }
  } source;
  source.taken.reserve(100);
  HashTable locked, unlocked(false), sourced(false);
  sourced.SetEntrySource(&source);
  auto each = [&](auto&& f) {
    for (HashTable* t : {&locked, &unlocked, &sourced})
      f(*t);
  };
  // 7919 shares no factor with 1000, so the 300 names are all different, in a scattered order. 300
  // entries exceed the 256 that 8 buckets hold, hence the 64 expected below.
  for (uintptr_t k = 1; k <= 300; k++)
    each([&](HashTable& t) { ASSERT_TRUE(t.AddByName(("n" + std::to_string(k * 7919 % 1000)).c_str(), V(k))); });
  EXPECT_EQ(source.left, 0u);
  each([&](HashTable& t) { EXPECT_EQ(t.GetBucketCount(), 64u); });
  EXPECT_EQ(Walk(unlocked), Walk(locked));
  EXPECT_EQ(Walk(sourced), Walk(locked));
  // The same formula names the first 280 entries again; the 20 left are below the 32 at which 64
  // buckets are kept.
  for (uintptr_t k = 1; k <= 280; k++)
    each([&](HashTable& t) { ASSERT_TRUE(t.RemoveByName(("n" + std::to_string(k * 7919 % 1000)).c_str())); });
  each([&](HashTable& t) { EXPECT_EQ(t.GetBucketCount(), 8u); });
  EXPECT_EQ(Walk(unlocked), Walk(locked));
  EXPECT_EQ(Walk(sourced), Walk(locked));
  each([&](HashTable& t) {
    t.Clear();
    ASSERT_TRUE(t.Add(5, V(5)));
    EXPECT_EQ(Walk(t), std::vector<uintptr_t>{5});
  });
}

TEST(HashTable, SameKeyTwiceKeepsTheFirstValue) {
  Counts::added = Counts::released = 0;
  {
    HashTable t;
    t.SetCallbacks(Counts::OnAdd, Counts::OnRelease);
    EXPECT_TRUE(t.Add(7, V(100)));
    // The second add reports success, yet 100 stays stored; the on-add call still happens, which
    // is why the counter reads 2 with one entry.
    EXPECT_TRUE(t.Add(7, V(200)));
    EXPECT_EQ(t.GetCount(), 1u);
    EXPECT_EQ(Counts::added, 2);
    void* p = nullptr;
    EXPECT_TRUE(t.FindEntry(7, 0, &p));
    EXPECT_EQ(p, V(100));
    EXPECT_FALSE(t.FindEntry(7, 1, &p));
    // Removal by key and value needs both to match, and 200 was not stored.
    EXPECT_FALSE(t.Remove(7, V(200)));
    EXPECT_TRUE(t.Contains(7, V(100)));
    BOOL existed = FALSE;
    EXPECT_FALSE(t.AddIfAbsent(7, V(300), &existed));
    EXPECT_TRUE(existed);
    EXPECT_EQ(Counts::added, 3);  // only the find's
  }
  // Leaving the block destroys the table, which makes one on-release call for its single entry,
  // however many on-add calls there were.
  EXPECT_EQ(Counts::released, 1);
}

TEST(HashTable, AcquireItemTakesAReferenceOnlyOnLiveItems) {
  Counts::added = Counts::released = 0;
  HashTable t;
  int a = 0, b = 0;
  // Added before the callbacks are set, so that the counter shows nothing but the calls
  // AcquireItem makes.
  t.AddItem(&a);
  t.SetCallbacks(Counts::OnAdd, Counts::OnRelease);
  EXPECT_TRUE(t.AcquireItem(&a));
  EXPECT_FALSE(t.AcquireItem(&b));
  EXPECT_EQ(Counts::added, 1);
  t.Release(&a);
  EXPECT_EQ(Counts::released, 1);
  EXPECT_TRUE(t.RemoveItem(&a));
  EXPECT_FALSE(t.ContainsItem(&a));
}

TEST(HashTable, NamesWithOneHashStayTwoEntries) {
  HashTable t;
  ULONGLONG key = HashTable::NameHash("alpha");
  ASSERT_TRUE(t.AddByName("alpha", V(1)));
  // Files a second name under the hash of the first, standing in for a real collision, which would
  // be hard to find.
  ASSERT_TRUE(t.AddNamed(key, "omega", V(2)));
  EXPECT_EQ(t.GetCount(), 2u);
  void* p = nullptr;
  EXPECT_TRUE(t.FindNamed(key, "omega", &p));
  EXPECT_EQ(p, V(2));
  EXPECT_TRUE(t.FindByName("alpha", 0, &p));
  EXPECT_EQ(p, V(1));
  // A key-only lookup does not take a named entry.
  EXPECT_FALSE(t.ContainsKey(key));
  EXPECT_TRUE(t.RemoveByName("alpha"));
  EXPECT_TRUE(t.FindNamed(key, "omega", nullptr));
  EXPECT_TRUE(t.FindByName(L"", 0, nullptr) == FALSE);
  // This entry sits under the real hash of its name, so the lookup by name below reaches 3 and not
  // the 2 filed under the other key. Wide and narrow spellings find each other.
  EXPECT_TRUE(t.AddByName(L"omega", V(3)));
  EXPECT_TRUE(t.FindByName("omega", 0, &p));
  EXPECT_EQ(p, V(3));
}

TEST(HashTable, ForEachMayRemoveTheEntryItIsGiven) {
  HashTable t;
  for (uintptr_t k = 1; k <= 40; k++)
    t.Add(k, V(k));
  // RemoveKey runs inside the walk, on the thread that already holds the lock, so this needs the
  // lock to be re-entrant as well as the next entry to be read early.
  EXPECT_TRUE(t.ForEach(
      [](void* ctx, void* v) {
        return static_cast<HashTable*>(ctx)->RemoveKey(reinterpret_cast<uintptr_t>(v)) ? 1 : 0;
      },
      &t));
  EXPECT_EQ(t.GetCount(), 0u);
  t.Add(1, V(1));
  EXPECT_FALSE(t.ForEach([](void*, void*) { return 0; }, nullptr));
}

TEST(DataHashTable, SetGetReplaceAndEmptyValues) {
  DataHashTable t(10);
  const BYTE k1[] = {1, 2}, k2[] = {3}, v1[] = {9, 9, 9}, v2[] = {7};
  t.Set(HashTableData(k1, 2, v1, 3));
  // A key without a value is still an entry: Contains finds it further down, while Get answers
  // FALSE.
  t.Set(HashTableData(k2, 1));
  HashTableData q(k1, 2);
  ASSERT_TRUE(t.Get(q));
  EXPECT_EQ(q.GetValueLength(), 3u);
  t.Set(HashTableData(k1, 2, v2, 1));
  EXPECT_EQ(t.GetCount(), 2u);
  ASSERT_TRUE(t.Get(q));
  EXPECT_EQ(q.GetValueLength(), 1u);
  EXPECT_EQ(q.GetValue()[0], 7);
  HashTableData e(k2, 1);
  EXPECT_TRUE(t.Contains(e));
  EXPECT_FALSE(t.Get(e));
  EXPECT_TRUE(t.Remove(e));
  EXPECT_FALSE(t.Remove(e));
  EXPECT_EQ(t.GetCount(), 1u);
}

TEST(DataHashTable, GrowsAndKeepsEveryKey) {
  DataHashTable t(0);
  for (DWORD i = 0; i < 600; i++)
    t.Set(HashTableData(reinterpret_cast<const BYTE*>(&i), sizeof i, reinterpret_cast<const BYTE*>(&i), sizeof i));
  // 600 entries pass the 256 that 8 buckets take and stay well below the 2048 that 64 buckets
  // take.
  EXPECT_EQ(t.GetBucketCount(), 64u);
  for (DWORD i = 0; i < 600; i++) {
    HashTableData q(reinterpret_cast<const BYTE*>(&i), sizeof i);
    ASSERT_TRUE(t.Get(q));
    EXPECT_EQ(*reinterpret_cast<const DWORD*>(q.GetValue()), i);
  }
  // The expected count is divided by the load limit: 1024 / 32 = 32 buckets.
  EXPECT_EQ(DataHashTable(1024).GetBucketCount(), 32u);
  t.Clear();
  EXPECT_EQ(t.GetBucketCount(), 8u);
}

TEST(HashTableData, SettersAndReferences) {
  const BYTE k[] = {1};
  // A new object starts with one reference, so AddRef gives 2 and the second Release deletes it; d
  // must not be used after that.
  auto* d = new HashTableData(k, 1);
  EXPECT_EQ(d->SetValue(k, 0), 0);
  EXPECT_EQ(d->GetValue(), nullptr);
  EXPECT_EQ(d->SetValue(k, 1), 1);
  EXPECT_EQ(d->AddRef(), 2);
  EXPECT_EQ(d->Release(), 1);
  EXPECT_EQ(d->Release(), 0);
}

}  // namespace

namespace {

// Each thread adds, finds and removes its own keys while the table grows
// and shrinks under all of them; the count ends where it started.
TEST(HashTableThreads, ConcurrentAddFindRemove) {
  HashTable t;
  std::atomic<int> misses{0};
  std::vector<std::thread> threads;
  for (uintptr_t n = 0; n < 4; n++) {
    threads.emplace_back([&t, &misses, n] {
      for (int round = 0; round < 3; round++) {
        // Thread n owns the keys n * 1000 + 1 to n * 1000 + 400, so the ranges do not overlap and
        // a failed find or removal can only come from the table.
        for (uintptr_t k = 1; k <= 400; k++)
          t.Add(n * 1000 + k, V(k));
        for (uintptr_t k = 1; k <= 400; k++) {
          void* p = nullptr;
          if (!t.Find(n * 1000 + k, 0, &p) || p != V(k))
            misses++;
        }
        for (uintptr_t k = 1; k <= 400; k++)
          if (!t.RemoveKey(n * 1000 + k))
            misses++;
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(t.GetCount(), 0u);
  EXPECT_EQ(t.GetBucketCount(), 8u);
}

}  // namespace
