// Double of authlink; the partial build lacks CAConnectorsGetVersion. Its
// connectors transfer nothing: every request and download fails.
#include "DoubleLog.h"
#include "authlink/CAConnectors.h"

DOUBLE_LIBRARY("authlink")

namespace {

// Stands in for the connectors without holding any state, so one static object can serve every
// caller.
class Connectors final : public ICAConnectors {
 public:
  // Empty because the object is static and must outlive any release.
  void Release() override {}
  // Nothing to free: no method here ever fills a blob.
  DWORD FreeMemory(CAConnectorsBlob*) override { return CONNECTORS_OK; }
  DWORD SendRequestDirect(const CAConnectorsBlob*, const char*, const char*, CAConnectorsBlob*) override {
    // The output blob is left as the caller passed it.
    return CONNECTORS_CONNECT_FAILED;
  }
  DWORD SendRequest(const CAConnectorsBlob*, const char*, const char*, DWORD, UINT, const char*, const char*, UINT,
                    const char*, const char*, CAConnectorsBlob*) override {
    return CONNECTORS_CONNECT_FAILED;
  }
  DWORD PostData(const char*, const char*, const CAConnectorsBlob*, DWORD, CAConnectorsBlob*) override {
    return CONNECTORS_CONNECT_FAILED;
  }
  DWORD HTTPGet(const char*, UINT, const char*, const char*, UINT, const char*, const char*, CAConnectorsBlob*,
                DWORD) override {
    return CONNECTORS_CONNECT_FAILED;
  }
  DWORD SendRequestViaProxy(const CAConnectorsBlob*, const char*, const char*, UINT, const char*, const char*, UINT,
                            const char*, const char*, CAConnectorsBlob*) override {
    return CONNECTORS_CONNECT_FAILED;
  }
  // This and the other setters accept a value and drop it, so configuring the connectors succeeds
  // even though transfers fail.
  DWORD SetCodePage(DWORD) override { return CONNECTORS_OK; }
  DWORD SendRequestEx(const CAConnectorsBlob*, const char*, const char*, DWORD, DWORD, UINT, const char*, const char*,
                      UINT, const char*, const char*, CAConnectorsBlob*) override {
    return CONNECTORS_CONNECT_FAILED;
  }
  DWORD SetConnectionsTimeout(DWORD) override { return CONNECTORS_OK; }
  DWORD SetLogEventsThreshold(DWORD) override { return CONNECTORS_OK; }
  DWORD CancelTransfers(DWORD) override { return CONNECTORS_OK; }
  DWORD HTTPGetEx(const char*, DWORD, UINT, const char*, const char*, UINT, const char*, const char*,
                  CAConnectorsBlob*, DWORD) override {
    return CONNECTORS_CONNECT_FAILED;
  }
};

Connectors s_Connectors;

} // namespace

// Returns 1 for success and 0 for failure, the reverse of PKIGetInterface in the asnforms double.
// The cast to the interface comes before the pointer turns into void*, so that the caller can read
// it back as ICAConnectors*.
DOUBLE_EXPORT unsigned long CAConnectorsGetInterface(void** ppConnectors) {
  DoubleRecord("CAConnectorsGetInterface");
  if (DoubleFails("CAConnectorsGetInterface"))
    return 0;
  *ppConnectors = static_cast<ICAConnectors*>(&s_Connectors);
  return 1;
}

#ifndef DOUBLE_PARTIAL
// 11 differs from both 0 (not loaded) and 7 (no version entry point), so a test can tell that the
// call really arrived here.
DOUBLE_EXPORT unsigned long CAConnectorsGetVersion() {
  return 11;
}
#endif
