#include "contexts/ContextFrames.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "contexts/testing/LibraryContextTestSupport.h"
#include "ovsign.h"

namespace {


// A child as the context API makes them: it holds its owner, its owner's
// table holds it, and its registry entry holds the owner once more.
struct TestChild : OVObject {
  explicit TestChild(OVContext* pOwner, std::atomic<int>* pDestroyed) : owner(pOwner), destroyed(pDestroyed) {
    owner->AddRef();
  }
  ~TestChild() override {
    owner->Release();
    ++*destroyed;
  }
  OVContext* owner;
  std::atomic<int>* destroyed;
};

// Makes a hash-context child of a registered context; null on failure.
void* MakeChild(void* hContext, std::atomic<int>* pDestroyed) {
  OVObject* pOwner = ContextRegistry()->AcquireItem(hContext);
  if (pOwner == nullptr)
    return nullptr;
  auto* owner = static_cast<OVContext*>(pOwner);
  auto* child = new TestChild(owner, pDestroyed);
  bool ok = owner->AddChild(OVContext::kHashTable, child) && HashContextRegistry()->AddChild(child, owner);
  HandleRegistry::Release(pOwner);
  return ok ? child : nullptr;
}

// Reads a context's parameters through its registered handle.
std::vector<DWORD> Parameters(void* hContext) {
  OVObject* p = ContextRegistry()->AcquireItem(hContext);
  if (p == nullptr)
    return {};
  auto* c = static_cast<OVContext*>(p);
  std::vector<DWORD> v = {c->GetCheckPrivateKey(),      c->GetResolveOIDs(),          c->GetExportableContext(),
                          c->GetUseCouplePrivateKey(), c->GetEncodeECDSASignValue(), c->GetUseTessgatePrivateKey()};
  HandleRegistry::Release(p);
  return v;
}

// Memory the library hands to a caller.
void* LibraryMemory() {
  BYTE data[3] = {1, 2, 3};
  BYTE* pHash = nullptr;
  DWORD dwLength = 0;
  return OVHashData(data, sizeof data, nullptr, &pHash, &dwLength) == 0 ? pHash : nullptr;
}

class ContextFramesTest : public contexttest::LibraryContextTest {
 protected:
  DWORD Set(void* hContext, const char* pszName, uint32_t dwValue, DWORD dwSize = 4) {
    return OVCtxSetParameter(hContext, pszName, &dwValue, dwSize);
  }
};

TEST_F(ContextFramesTest, ExportsRefuseEveryHandleTheRegistryDoesNotHold) {
  void* hAlgo = nullptr;
  ASSERT_EQ(OVAlgoCtxCreate(1, &hAlgo), 0u);
  std::atomic<int> destroyed{0};
  void* hChild = MakeChild(h, &destroyed);
  ASSERT_NE(hChild, nullptr);
  void* hFreed = nullptr;
  ASSERT_EQ(OVCtxCreate(&hFreed), 0u);
  OVCtxFree(hFreed);
  OVCtxFree(hFreed);
  int madeUp = 0;
  const struct {
    const char* what;
    void* handle;
  } rows[] = {
      {"null", nullptr},
      {"made up", &madeUp},
      {"freed", hFreed},
      {"an algorithm context", hAlgo},
      {"a hash context", hChild},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Set(row.handle, "ResolveOIDs", 0), DWORD(OV_ERROR_BAD_PARAMETER));
    // A library context is no algorithm context either.
    EXPECT_EQ(OVAlgoCtxGenerateKey(row.handle == hAlgo ? h : row.handle), DWORD(OV_ERROR_BAD_PARAMETER));
    OVCtxFree(row.handle);
  }
  // Freeing a foreign handle as a context touched nothing.
  EXPECT_EQ(OVAlgoCtxGenerateKey(hAlgo), 0u);
  EXPECT_EQ(Parameters(h), (std::vector<DWORD>{1, 1, 0, 0, 1, 0}));
  ReleaseChild(HashContextRegistry, OVContext::kHashTable, hChild);
  EXPECT_EQ(destroyed.load(), 1);
  OVAlgoCtxFree(hAlgo);
}

TEST_F(ContextFramesTest, SetParameterTakesExactlyTheSixNamesWithFourBytes) {
  const struct {
    const char* name;
    uint32_t value;
    DWORD size;
    DWORD result;
    std::vector<DWORD> after;
  } rows[] = {
      {"CheckPrivateKey", 5, 4, 0, {5, 1, 0, 0, 1, 0}},
      {"ResolveOIDs", 0, 4, 0, {5, 0, 0, 0, 1, 0}},
      {"ExportableContext", 7, 4, 0, {5, 0, 1, 0, 1, 0}},
      {"UseCouplePrivateKey", 2, 4, 0, {5, 0, 1, 1, 1, 0}},
      {"EncodeECDSASignValue", 0, 4, 0, {5, 0, 1, 1, 0, 0}},
      {"UseTessgatePrivateKey", 9, 4, 0, {5, 0, 1, 1, 0, 1}},
      {"ResolveOIDs", 1, 8, 2, {5, 0, 1, 1, 0, 1}},
      {"ResolveOIDs", 1, 2, 2, {5, 0, 1, 1, 0, 1}},
      {"resolveoids", 1, 4, 2, {5, 0, 1, 1, 0, 1}},
      {"ResolveOIDs ", 1, 4, 2, {5, 0, 1, 1, 0, 1}},
      {"StringEncoding", 1, 4, 2, {5, 0, 1, 1, 0, 1}},
  };
  EXPECT_EQ(Parameters(h), (std::vector<DWORD>{1, 1, 0, 0, 1, 0}));
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " size " + std::to_string(row.size));
    EXPECT_EQ(Set(h, row.name, row.value, row.size), row.result);
    EXPECT_EQ(Parameters(h), row.after);
  }
  uint32_t one = 1;
  EXPECT_EQ(OVCtxSetParameter(h, nullptr, &one, 4), DWORD(OV_ERROR_BAD_PARAMETER));
  EXPECT_EQ(OVCtxSetParameter(h, "ResolveOIDs", nullptr, 4), DWORD(OV_ERROR_BAD_PARAMETER));
  EXPECT_EQ(Parameters(h), rows[5].after);
}

TEST_F(ContextFramesTest, ARefusedRegistrationGivesNoHandle) {
  ContextRegistry()->RefuseNewEntries(true);
  void* hNew = &hNew;
  EXPECT_EQ(OVCtxCreate(&hNew), DWORD(OV_ERROR_MEMORY));
  EXPECT_EQ(hNew, &hNew);
  void* hAlgo = &hAlgo;
  AlgoContextRegistry()->RefuseNewEntries(true);
  EXPECT_EQ(OVAlgoCtxCreate(1, &hAlgo), DWORD(OV_ERROR_MEMORY));
  EXPECT_EQ(hAlgo, &hAlgo);
  ContextRegistry()->RefuseNewEntries(false);
  // The refused context itself is left to the leak checker: it must be gone.
  EXPECT_EQ(OVCtxCreate(nullptr), DWORD(OV_ERROR_BAD_PARAMETER));
}

TEST_F(ContextFramesTest, AChildOutlivesItsOwnersFreeAndTakesTheOwnerWithIt) {
  std::atomic<int> destroyed{0};
  void* hChild = MakeChild(h, &destroyed);
  ASSERT_NE(hChild, nullptr);
  OVCtxFree(h);
  EXPECT_EQ(Set(h, "ResolveOIDs", 0), DWORD(OV_ERROR_BAD_PARAMETER));
  // Memory handed out on the child is freed through the child's handle.
  void* pMemory = LibraryMemory();
  ASSERT_NE(pMemory, nullptr);
  OVCtxFreeMemory(hChild, pMemory);
  OVContext* pOwner = CtxOwnerOf(hChild);
  ASSERT_NE(pOwner, nullptr);
  HandleRegistry::Release(pOwner);
  ReleaseChild(HashContextRegistry, OVContext::kHashTable, hChild);
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(CtxOwnerOf(hChild), nullptr);
  ReleaseChild(HashContextRegistry, OVContext::kHashTable, hChild);
  h = nullptr;
}

// Contexts and children the caller never freed go with OVFinalize.
TEST_F(ContextFramesTest, FinalizeFreesWhatCallersLeftOpen) {
  std::atomic<int> destroyed{0};
  void* hFreedOwner = nullptr;
  ASSERT_EQ(OVCtxCreate(&hFreedOwner), 0u);
  ASSERT_NE(MakeChild(hFreedOwner, &destroyed), nullptr);
  OVCtxFree(hFreedOwner);
  ASSERT_NE(MakeChild(h, &destroyed), nullptr);
  OVFinalize();
  EXPECT_EQ(destroyed.load(), 2);
  EXPECT_EQ(OVCtxCreate(&hFreedOwner), DWORD(OV_ERROR_NOT_INITIALIZED));
  EXPECT_EQ(Set(h, "ResolveOIDs", 0), DWORD(OV_ERROR_NOT_INITIALIZED));
  OVCtxFree(h);
  OVCtxFreeMemory(nullptr, &destroyed);
  h = nullptr;
}

TEST_F(ContextFramesTest, FreeExportsWithoutAKnownHandleFreeNothing) {
  OrvelCertificateInfoEx info = {};
  info.isFilled = 0;
  // Unfilled: left alone (a stack record, so freeing it would abort).
  OVCtxFreeCertificateInfoEx(h, &info);
  OrvelSignInfo sign = {};
  OVCtxFreeSignInfo(h, &sign);
  OVCtxFreeSenderInfo(nullptr, &sign);
  int madeUp = 0;
  // Not the library's memory: freeing it would fail under the sanitizer.
  OVCtxFreeMemory(&madeUp, &madeUp);
  void* hAlgo = nullptr;
  ASSERT_EQ(OVAlgoCtxCreate(1, &hAlgo), 0u);
  OVCtxFreeMemory(hAlgo, &madeUp);
  OVAlgoCtxFree(hAlgo);
  void* pMemory = LibraryMemory();
  OVCtxFreeMemory(h, pMemory);
}

// Parent and child freed from two threads at once, many times: the one lock
// order holds and nothing is freed twice or left behind.
TEST_F(ContextFramesTest, ParentAndChildFreedFromTwoThreads) {
  for (int i = 0; i < 200; i++) {
    void* hOwner = nullptr;
    ASSERT_EQ(OVCtxCreate(&hOwner), 0u);
    std::atomic<int> destroyed{0};
    void* hChild = MakeChild(hOwner, &destroyed);
    ASSERT_NE(hChild, nullptr);
    std::thread a([&] { OVCtxFree(hOwner); });
    std::thread b([&] { ReleaseChild(HashContextRegistry, OVContext::kHashTable, hChild); });
    a.join();
    b.join();
    ASSERT_EQ(destroyed.load(), 1);
    ASSERT_EQ(CtxOwnerOf(hOwner), nullptr);
  }
}

} // namespace
