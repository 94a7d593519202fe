// The C exports of the CMP client.

#include "certificates/cmp/CMPClient.h"
#include "frame/ExportGuard.h"
#include "ovsign.h"

OV_EXPORT OVErrorCode OVSelectCMPServer(char* pszCommonName, char* pszDNSName) {
  return OVExport([&]() -> DWORD { return SelectCMPServer(pszCommonName, pszDNSName); });
}
