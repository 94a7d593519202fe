// The agent's loader of libtlsaux, which lies beside this program.

#include <gtest/gtest.h>

#include "SSL.h"

namespace {

bool MakesAContext() {
  ISSLContext* p = nullptr;
  if (!SSLGetContext(SSL_CONTEXT_TYPE_SERVER, &p) || p == nullptr)
    return false;
  const bool bNative = p->GetNativeContext() != nullptr;
  p->Release();
  return bNative;
}

TEST(SSLLoader, EachLoadIsUndoneByOneUnload) {
  EXPECT_FALSE(MakesAContext());
  ASSERT_TRUE(SSLLoad());
  ASSERT_TRUE(SSLLoad());
  EXPECT_TRUE(MakesAContext());
  ISSLContext* p = nullptr;
  EXPECT_FALSE(SSLGetContext(2, &p));  // only server contexts
  ISSLKeyManager* pManager = nullptr;
  ASSERT_TRUE(SSLGetKeyManager(&pManager));
  ASSERT_NE(pManager, nullptr);
  EXPECT_EQ(pManager->Release(), 0u);
  SSLUnload();
  EXPECT_TRUE(MakesAContext());
  SSLUnload();
  EXPECT_FALSE(MakesAContext());
  SSLUnload();  // one too many: nothing happens
  EXPECT_FALSE(MakesAContext());
}

}  // namespace
