// The C export that fetches a legal person's certificates from the CA's LDAP
// directory by EDRPOU code, trying the caller's servers in turn.

#include <string.h>

#include "certificates/LDAPSearch.h"
#include "certificates/stores/FileStoreStartup.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

// The text after the current one in a list of NUL-terminated texts ended by
// an empty text.
const char* NextText(const char* pszText) {
  return pszText + strlen(pszText) + 1;
}

DWORD GetCertificatesByEDRPOUCode(const char* pszCode, DWORD dwScope, DWORD dwMaxCertificates,
                                  const char* pszAddresses, const char* pszPorts, BYTE** ppData, DWORD* pdwLength) {
  if (pszCode == nullptr || pszCode[0] == '\0' || ppData == nullptr || pdwLength == nullptr) {
    ReportError(OV_TEXT("Виникла помилка при отриманні сертифікатів з LDAP-сервера ЦСК за кодом ЄДРПОУ"),
                OV_ERROR_BAD_PARAMETER, FALSE);
    return OV_ERROR_BAD_PARAMETER;
  }
  const LDAPSearchServices services = TheLDAPSearchServices();
  Blob bundle = {0, nullptr};
  DWORD r = 0;
  if (pszAddresses == nullptr || pszAddresses[0] == '\0') {
    // The settings' directory.
    r = GetCertificatesFromLDAPByEDRPOU(services, pszCode, dwScope, dwMaxCertificates, nullptr, nullptr, FALSE,
                                        &bundle);
  } else if (pszPorts == nullptr || pszPorts[0] == '\0') {
    // Callers give both lists or neither; without ports the first address
    // is asked once, on the client's standard port.
    r = GetCertificatesFromLDAPByEDRPOU(services, pszCode, dwScope, dwMaxCertificates, pszAddresses, nullptr, FALSE,
                                        &bundle);
  } else {
    const char* pszPort = pszPorts;
    for (const char* pszAddress = pszAddresses; pszAddress[0] != '\0'; pszAddress = NextText(pszAddress)) {
      r = GetCertificatesFromLDAPByEDRPOU(services, pszCode, dwScope, dwMaxCertificates, pszAddress, pszPort, FALSE,
                                          &bundle);
      if (r == 0)
        break;
      // The last port serves the remaining addresses.
      if (NextText(pszPort)[0] != '\0')
        pszPort = NextText(pszPort);
    }
  }
  if (r != 0)
    return r;
  *ppData = bundle.data;
  *pdwLength = bundle.length;
  return 0;
}

} // namespace

OV_EXPORT OVErrorCode OVGetCertificatesFromLDAPByEDRPOUCode(const char* pszEDRPOUCode, DWORD dwScope,
                                                            DWORD dwMaxCertificates, const char* pszAddresses,
                                                            const char* pszPorts, BYTE** ppData, DWORD* pdwLength) {
  return OVExport([&]() -> DWORD {
    return GetCertificatesByEDRPOUCode(pszEDRPOUCode, dwScope, dwMaxCertificates, pszAddresses, pszPorts, ppData,
                                       pdwLength);
  });
}
