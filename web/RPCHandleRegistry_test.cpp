/*
 * Follows tokens through issue, resolve and revoke, and checks that refused calls leave the output
 * alone.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "RPCHandleRegistry.h"

namespace {

TEST(RPCHandleRegistry, TokenResolvesOnlyForItsClassUntilRevoked) {
  RPCHandleRegistry registry;
  // The objects serve as distinct addresses; their contents are not used.
  int aObjects[2] = {};
  ULONGLONG qwToken = 0, qwAgain = 0, qwOther = 0;
  ASSERT_TRUE(registry.Issue(RPC_HANDLE_OPERATION_CONTEXT, &aObjects[0], &qwToken));
  EXPECT_NE(qwToken, 0u);
  EXPECT_NE(qwToken, reinterpret_cast<uintptr_t>(&aObjects[0]));
  // Written again while alive: the token the page already holds.
  ASSERT_TRUE(registry.Issue(RPC_HANDLE_OPERATION_CONTEXT, &aObjects[0], &qwAgain));
  EXPECT_EQ(qwAgain, qwToken);
  // The same address in another class is another token.
  ASSERT_TRUE(registry.Issue(RPC_HANDLE_SESSION, &aObjects[0], &qwOther));
  // Were the token shared, one class's token would resolve as the other's.
  EXPECT_NE(qwOther, qwToken);

  struct Case {
    const char* pszWhat;
    ULONGLONG qwToken;
    RPCHandleClass dwClass;
    bool bResolves;
  } cases[] = {
      {"its own class", qwToken, RPC_HANDLE_OPERATION_CONTEXT, true},
      {"another class", qwToken, RPC_HANDLE_SESSION, false},
      {"the address itself", reinterpret_cast<uintptr_t>(&aObjects[0]), RPC_HANDLE_OPERATION_CONTEXT, false},
      {"one more than the token", qwToken + 1, RPC_HANDLE_OPERATION_CONTEXT, false},
  };
  for (const Case& c : cases) {
    // Starts at the second object, so the check below can tell an untouched output from one set to
    // null or to the first object.
    void* h = &aObjects[1];
    EXPECT_EQ(registry.Resolve(c.qwToken, c.dwClass, &h) != 0, c.bResolves) << c.pszWhat;
    EXPECT_EQ(h, c.bResolves ? static_cast<void*>(&aObjects[0]) : static_cast<void*>(&aObjects[1])) << c.pszWhat;
  }

  registry.Revoke(RPC_HANDLE_OPERATION_CONTEXT, &aObjects[0]);
  void* h = nullptr;
  EXPECT_FALSE(registry.Resolve(qwToken, RPC_HANDLE_OPERATION_CONTEXT, &h));
  // Revoking the operation context leaves the same address alive as a session, hence the count of
  // 1.
  EXPECT_TRUE(registry.Resolve(qwOther, RPC_HANDLE_SESSION, &h));
  EXPECT_EQ(registry.GetCount(), 1u);
  // A handle freed and made again is a new token: the old one stays dead.
  ASSERT_TRUE(registry.Issue(RPC_HANDLE_OPERATION_CONTEXT, &aObjects[0], &qwAgain));
  EXPECT_NE(qwAgain, qwToken);
  // The address is live again under its new token, yet the old token must not reach it.
  EXPECT_FALSE(registry.Resolve(qwToken, RPC_HANDLE_OPERATION_CONTEXT, &h));
}

TEST(RPCHandleRegistry, NullHandleIsTokenZeroAndNotKept) {
  RPCHandleRegistry registry;
  ULONGLONG qwToken = 1;
  ASSERT_TRUE(registry.Issue(RPC_HANDLE_CONTEXT, nullptr, &qwToken));
  EXPECT_EQ(qwToken, 0u);
  EXPECT_EQ(registry.GetCount(), 0u);
  // Starts non-null, so that the null seen afterwards was written by Resolve.
  void* h = &qwToken;
  // Token 0 is null in any valid class, here a different one from the class it was issued for.
  ASSERT_TRUE(registry.Resolve(0, RPC_HANDLE_SESSION, &h));
  EXPECT_EQ(h, nullptr);
  // 7 is one past RPC_HANDLE_SESSION, the last class.
  EXPECT_FALSE(registry.Issue(static_cast<RPCHandleClass>(7), &qwToken, &qwToken));
}

}  // namespace
