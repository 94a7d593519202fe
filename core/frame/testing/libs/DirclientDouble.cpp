// Double of dirclient; the partial build lacks LDAPClientGetInterface. Its
// client reaches no directory: every connection fails.
#include "DoubleLog.h"
#include "dirclient/DirectoryClient.h"

// Hands out one static client through LDAPClientGetInterface, whose connections and searches
// answer DIRECTORY_FAILED. CancelSearches is the only client method that leaves a line, with its
// flag in the text.
DOUBLE_LIBRARY("dirclient")

namespace {

class DirectoryClient final : public IDirectoryClient {
 public:
  DWORD Initialize(void*) override { return 0; }
  void Finalize() override {}
  WORD Connect(const char*, int, const char*, const char*) override { return DIRECTORY_FAILED; }
  WORD SearchBySerialAndIssuer(const char*, const char*, DirectoryBlob*) override { return DIRECTORY_FAILED; }
  void Close() override {}
  void FreeMemory(DirectoryBlob*) override {}
  WORD SearchByEDRPOUCode(const char*, DWORD, DWORD, DirectoryBlob*) override { return DIRECTORY_FAILED; }
  void SetConnectionsTimeout(DWORD) override {}
  void CancelSearches(BOOL bCancel) override {
    DoubleRecord(bCancel ? "Directory::CancelSearches 1" : "Directory::CancelSearches 0");
  }
};

// The partial build drops the one function that uses this object, hence the attribute.
[[maybe_unused]] DirectoryClient s_Client;

}  // namespace

#ifndef DOUBLE_PARTIAL
DOUBLE_EXPORT unsigned long LDAPClientGetInterface(void** ppClient) {
  DoubleRecord("LDAPClientGetInterface");
  *ppClient = static_cast<IDirectoryClient*>(&s_Client);
  return 1;
}
#endif

// Present in both builds and leaves no line, so a version query does not show in the log.
DOUBLE_EXPORT unsigned long LDAPClientGetInterfaceVersion() {
  return 3;
}
