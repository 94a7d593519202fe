#include "RefHolder.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// A counted object that remembers how often it was released.
struct Counted {
  int refs = 1;
  int releases = 0;
  void AddRef() { ++refs; }
  void Release() {
    ++releases;
    --refs;
  }
};

TEST(RefHolder, ReleasesOnceAtItsEnd) {
  Counted c;
  { ov::RefHolder<Counted> held(&c); }
  EXPECT_EQ(c.releases, 1);
  EXPECT_EQ(c.refs, 0);
}

TEST(RefHolder, ResetOutAndReassignReleaseWhatWasHeldOnce) {
  Counted a, b;
  {
    ov::RefHolder<Counted> held(&a);
    held.Reset();
    held.Reset();
    EXPECT_EQ(a.releases, 1);
    *held.out() = &b;
    Counted** slot = held.out();  // b is given back before the slot is filled again
    EXPECT_EQ(b.releases, 1);
    EXPECT_EQ(*slot, nullptr);
  }
  EXPECT_EQ(a.releases, 1);
  EXPECT_EQ(b.releases, 1);
}

TEST(RefHolder, MovesAndDetachHandTheReferenceOn) {
  Counted a, b;
  {
    std::vector<ov::RefHolder<Counted>> all;
    all.emplace_back(&a);
    all.emplace_back(&b);  // the vector grows: a's holder moves without releasing
    EXPECT_EQ(a.releases, 0);
    ov::RefHolder<Counted> taken(std::move(all[0]));
    EXPECT_FALSE(all[0]);
    taken = std::move(all[1]);  // a is released, b is now held by `taken`
    EXPECT_EQ(a.releases, 1);
    EXPECT_EQ(b.releases, 0);
    Counted* p = taken.Detach();
    EXPECT_EQ(p, &b);
  }
  EXPECT_EQ(a.releases, 1);
  EXPECT_EQ(b.releases, 0);
}

}  // namespace
