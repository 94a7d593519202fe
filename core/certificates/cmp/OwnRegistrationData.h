#ifndef OVSIGN_CERTIFICATES_CMP_OWNREGISTRATIONDATA_H
#define OVSIGN_CERTIFICATES_CMP_OWNREGISTRATIONDATA_H

// The owner's registration data at the authority's CMP server, read and
// changed with a key and its own certificate: the library's current key
// keeps what it read last in one cache, each key context in its own.

#include <cstdint>
#include <vector>

#include "SecureWipe.h"
#include "formats/ISPKIFormats.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"
#include "winport.h"

// The whole registration data read last; it holds the operator's pass
// phrase, so it is wiped whenever it goes.
class RegistrationDataCache {
 public:
  ~RegistrationDataCache() { Release(); }
  void Release() {
    ov::SecureWipe(m_data.data(), m_data.size());
    m_data.clear();
    m_data.shrink_to_fit();
  }
  // Takes the formats adapter's blob over, wiping and freeing it.
  void Take(SPKIFormats* pFormats, Blob* pData) {
    Release();
    m_data.assign(pData->data, pData->data + pData->length);
    ov::SecureWipe(pData->data, size_t(pData->length));
    pFormats->FreeBlob(pData);
  }
  void Replace(std::vector<uint8_t>& data) {
    Release();
    m_data.swap(data);
  }
  const std::vector<uint8_t>& Data() const { return m_data; }

 private:
  std::vector<uint8_t> m_data;
};


// ReadOwnRegistrationData: the data from the CMP server into the cache (the
// old data dropped first), and a new record of it (freed with
// OVFreeOrvelParams) when ppParams is given. 0; the server certificate's
// codes unreported; the database's or the read's reported; 6 reported.
// bSilent: no dialogs of the CMP client.
DWORD ReadOwnRegistrationData(SPKIFormats* pFormats, BOOL bSilent, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                              RegistrationDataCache& cache, OrvelParams** ppParams);
// ChangeOwnRegistrationData: the cached data with the phone (at most 32
// characters) and e-mail (128) given, sent when either differs (0 without a
// request otherwise); on success the cache holds the new data, or nothing
// with bDropAfterChange. 2 reported without cached data or for a text too
// long; the request's code.
DWORD ChangeOwnRegistrationData(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, RegistrationDataCache& cache,
                                const char* pszPhone, const char* pszEMail, bool bDropAfterChange);

#endif
