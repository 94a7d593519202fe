// ov: own unit (file-local names shared with other files)
#include "certificates/ServerAddresses.h"

#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "certificates/NetFacade.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"
#include "ovsign.h"

namespace {

// The entry in place until a settings reader is put there: the lookup can call it without a null
// test and finds no record.
BOOL NoAccessInfo(LPCSTR, char*, char*) {
  return FALSE;
}

// Cuts the text to cbOut - 1 characters and terminates it; a null source gives an empty text, and
// a zero size writes nothing.
void CopyText(char* pszOut, size_t cbOut, const char* pszIn) {
  if (cbOut == 0)
    return;
  size_t n = pszIn ? strnlen(pszIn, cbOut - 1) : 0;
  if (n)
    memcpy(pszOut, pszIn, n);
  pszOut[n] = '\0';
}

// The time as one 64-bit count of 100 ns units since 1601, so that dates compare as plain numbers;
// 0 when the date cannot be converted.
ULONGLONG FileTimeOf(const SYSTEMTIME& st) {
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft))
    return 0;
  return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

ULONGLONG Now() {
  SYSTEMTIME st;
  GetSystemTime(&st);
  return FileTimeOf(st);
}

// The library must be initialised and the store open as well: either one alone is not enough to
// search for certificates.
bool StoreReady() {
  const FileStoreState& s = TheFileStoreState();
  return s.dwRefCount.load() != 0 && s.bOpened.load() != 0;
}

// The newest valid server certificate of a sub-kind in the store whose
// issuer is the one given (and, with a key identifier, whose authority key
// identifier is that one); null when there is none. The caller releases it.
IPKICertificate* FindServerCertificate(SPKIFormats* pFormats, DWORD dwSubKind, LPCSTR pszIssuer,
                                       const BYTE* pAuthorityKeyID) {
  if (pszIssuer == nullptr)
    return nullptr;
  IPKICertificate* pBest = nullptr;
  // The comparison below is strict, so a certificate whose start date converts to 0 is not chosen,
  // and of two with the same start the first one found stays.
  ULONGLONG qwBest = 0;  // 1601-01-01
  const ULONGLONG qwNow = Now();
  IPKICertificate* pCertificate = nullptr;
  // Each certificate handed out by the enumeration carries a reference that this loop must either
  // keep in pBest or release before asking for the next one.
  for (DWORD r = EnumStoreCertificatesFirst(TRUE, 2, dwSubKind, &pCertificate); r == 0 && pCertificate != nullptr;
       r = EnumStoreCertificatesNext(TRUE, 2, dwSubKind, &pCertificate)) {
    std::vector<char> issuer(kSPKINameChars * 2);
    BYTE aki[32] = {};
    uint32_t present = 0;
    SYSTEMTIME notBefore, notAfter;
    // The validity is read last, and only for a matching issuer, so notBefore and notAfter hold
    // dates only while keep is true.
    bool keep = pFormats->GetCertificateIssuerAndSerial(pCertificate, issuer.data(), nullptr, nullptr) &&
                strcmp(issuer.data(), pszIssuer) == 0 &&
                pFormats->GetCertificateValidity(pCertificate, &notBefore, &notAfter, nullptr, nullptr, nullptr);
    // When the caller names an authority key, a certificate without an authority key identifier
    // does not match.
    if (keep && pAuthorityKeyID != nullptr)
      keep = pFormats->GetCertificateKeyIdentifierFlag(pCertificate, &present, aki) && present &&
             memcmp(aki, pAuthorityKeyID, sizeof aki) == 0;
    const ULONGLONG qwFrom = keep ? FileTimeOf(notBefore) : 0;
    if (keep && qwFrom <= qwNow && qwNow <= FileTimeOf(notAfter) && qwFrom > qwBest) {
      // The earlier best gives up its reference here, so that one certificate at most is held when
      // the loop ends.
      if (pBest)
        pBest->Release();
      pBest = pCertificate;
      qwBest = qwFrom;
    } else {
      pCertificate->Release();
    }
    pCertificate = nullptr;
  }
  return pBest;
}

// The DNS names of a certificate's subject alternative name, ";"-joined.
bool ReadDNSNames(SPKIFormats* pFormats, IPKICertificate* pCertificate, std::string* pNames) {
  std::vector<char> dns(kSPKITextBytes);
  if (!pFormats->GetCertificateSubjectInfo(pCertificate, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           dns.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr))
    return false;
  *pNames = dns.data();
  return true;
}

// Reduces an address to its host, so that two addresses can be compared whatever their paths and
// ports.
std::string HostOf(const char* pszURL) {
  char szHost[SPLIT_URL_HOST_SIZE] = "";
  SplitURL(pszURL, nullptr, szHost, nullptr, nullptr);
  return szHost;
}

}  // namespace

ServerAddressEnvironment& TheServerAddressEnvironment() {
  // Made on first use, so the entry may be replaced from another unit's start-up code whatever the
  // order in which units are initialised.
  static ServerAddressEnvironment s_env = {NoAccessInfo};
  return s_env;
}

// Takes the common name out of the issuer's distinguished name, asks the environment's entry for
// its record and adjusts the address. The outputs are written only on success, and both must be
// buffers of the full sizes, since they are not tested for null.
BOOL FindOCSPAccessInfoForIssuer(LPCSTR pszIssuer, char* pszAddress, char* pszPort) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pszIssuer == nullptr || pFormats == nullptr)
    return FALSE;
  std::vector<char> name(kSPKINameChars * 2);
  pFormats->ParseDistinguishedName(pszIssuer, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, name.data(),
                                   nullptr, nullptr, nullptr);
  char szAddress[SERVER_ADDRESS_SIZE] = "";
  char szPort[SERVER_PORT_SIZE] = "";
  if (name[0] == '\0' || !TheServerAddressEnvironment().FindOCSPAccessInfo(name.data(), szAddress, szPort))
    return FALSE;
  // The entry is replaceable, so its texts are terminated here before they are read as strings.
  szAddress[sizeof szAddress - 1] = '\0';
  szPort[sizeof szPort - 1] = '\0';
  std::string address = szAddress;
  // The scheme is stepped over so that its own slashes do not count as the start of a path. "host"
  // then becomes "host/ ", "host/" becomes "host/ " and "host/ocsp" stays as it is.
  const char* pszRest = strncasecmp(szAddress, "http://", 7) == 0 ? szAddress + 7 : szAddress;
  const char* pszSlash = strchr(pszRest, '/');
  // The connectors take a bare host or one ending in a slash only with a
  // path after it: a blank stands in for the path.
  if (pszSlash == nullptr)
    address += "/ ";
  else if (pszSlash[1] == '\0')
    address += " ";
  CopyText(pszAddress, SERVER_ADDRESS_SIZE, address.c_str());
  CopyText(pszPort, SERVER_PORT_SIZE, szPort);
  return TRUE;
}

// Fills in the settings' values first and lets better sources overwrite them: the certificate's
// own access information, then the access list, then the DNS names of the authority's server
// certificate. A certificate that cannot be read ends the search with the settings' values left in
// place.
void GetOCSPServerAddress(IPKICertificate* pCertificate, LPCSTR pszIssuer, const BYTE* pAuthorityKeyID,
                          char* pszAddress, char* pszPort, BOOL bNoDefault, BOOL* pbNotDefault) {
  if (pszAddress)
    pszAddress[0] = '\0';
  if (pszPort)
    pszPort[0] = '\0';
  if (pbNotDefault)
    *pbNotDefault = FALSE;
  SPKIFormats* pFormats = ThePKIFormats();
  if (pszAddress == nullptr || pszPort == nullptr || pFormats == nullptr || !StoreReady())
    return;
  char szAddress[SERVER_ADDRESS_SIZE] = "";
  char szPort[SERVER_PORT_SIZE] = "";
  if (TheNetEnvironment().GetServerSettings(NET_KIND_OCSP, szAddress, szPort)) {
    // Only the address is held back by bNoDefault. The port is still filled in, so callers must
    // tell a missing server by the empty address.
    if (!bNoDefault)
      CopyText(pszAddress, SERVER_ADDRESS_SIZE, szAddress);
    CopyText(pszPort, SERVER_PORT_SIZE, szPort);
  }
  std::vector<char> issuer(kSPKINameChars * 2);
  BYTE aki[32] = {};
  const BYTE* pAKI = pAuthorityKeyID;
  LPCSTR pszIssuerName = pszIssuer;
  if (pCertificate != nullptr) {
    std::vector<char> ocsp(kSPKITextBytes);
    if (!pFormats->GetCertificateAccessInfo(pCertificate, ocsp.data(), nullptr, nullptr))
      return;
    // An address in the certificate itself ends the search: the access list may still adjust it,
    // but no server certificate is looked for.
    if (ocsp[0] != '\0') {
      CopyText(pszAddress, SERVER_ADDRESS_SIZE, ocsp.data());
      if (pbNotDefault)
        *pbNotDefault = TRUE;
      char szRecordAddress[SERVER_ADDRESS_SIZE] = "";
      char szRecordPort[SERVER_PORT_SIZE] = "";
      if (pFormats->GetCertificateIssuerAndSerial(pCertificate, issuer.data(), nullptr, nullptr) &&
          FindOCSPAccessInfoForIssuer(issuer.data(), szRecordAddress, szRecordPort)) {
        char szHost[SPLIT_URL_HOST_SIZE] = "";
        SplitURL(ocsp.data(), nullptr, szHost, pszPort, nullptr);
        // An address without a port takes the port of the issuer's record.
        if (pszPort[0] == '\0')
          CopyText(pszPort, SERVER_PORT_SIZE, szRecordPort);
        // The list corrects the port of the certificate's own server.
        if (HostOf(szRecordAddress) == szHost && strcmp(pszPort, szRecordPort) != 0) {
          // With port 80 in the certificate and 8080 in the record for the same host, the record's
          // address and 8080 are handed out. For another host the certificate's own address and
          // port stay.
          CopyText(pszAddress, SERVER_ADDRESS_SIZE, szRecordAddress);
          CopyText(pszPort, SERVER_PORT_SIZE, szRecordPort);
        }
      }
      return;
    }
    uint32_t present = 0;
    if (!pFormats->GetCertificateIssuerAndSerial(pCertificate, issuer.data(), nullptr, nullptr))
      return;
    pszIssuerName = issuer.data();
    // A certificate without an authority key identifier gives null, and the search below then goes
    // by the issuer's name alone.
    pAKI = pFormats->GetCertificateKeyIdentifierFlag(pCertificate, &present, aki) && present ? aki : nullptr;
  }
  char szRecordAddress[SERVER_ADDRESS_SIZE] = "";
  char szRecordPort[SERVER_PORT_SIZE] = "";
  if (FindOCSPAccessInfoForIssuer(pszIssuerName, szRecordAddress, szRecordPort)) {
    CopyText(pszAddress, SERVER_ADDRESS_SIZE, szRecordAddress);
    CopyText(pszPort, SERVER_PORT_SIZE, szRecordPort);
    if (pbNotDefault)
      *pbNotDefault = TRUE;
    return;
  }
  // The last source. The flag stays FALSE for an address found this way, and the port remains the
  // one from the settings, as a DNS name brings none.
  IPKICertificate* pServer = FindServerCertificate(pFormats, 3, pszIssuerName, pAKI);
  if (pServer == nullptr)
    return;
  std::string names;
  // All the names go out as one ";"-joined text, cut to the address buffer if need be; without
  // names the default address stays.
  if (ReadDNSNames(pFormats, pServer, &names) && !names.empty())
    CopyText(pszAddress, SERVER_ADDRESS_SIZE, names.c_str());
  pServer->Release();
}

// Clears the outputs, then tries the certificate's own access information and after it the
// authority's server certificate. Unlike the OCSP search it does not fall back on the settings'
// address: the settings supply just the port.
DWORD GetTSPServerAddressBody(IPKICertificate* pCertificate, char* pszAddress, char* pszPort,
                              BOOL* pbFromCertificate) {
  if (pszAddress)
    pszAddress[0] = '\0';
  if (pszPort)
    pszPort[0] = '\0';
  if (pbFromCertificate)
    *pbFromCertificate = FALSE;
  SPKIFormats* pFormats = ThePKIFormats();
  const FileStoreState& s = TheFileStoreState();
  if (s.dwRefCount.load() == 0 || pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (s.bOpened.load() == 0)
    return OV_ERROR_FILE_STORE;
  if (pCertificate == nullptr || pszAddress == nullptr || pszPort == nullptr)
    return OV_ERROR_TSP_CERTIFICATE_NOT_FOUND;
  char szDefaultAddress[SERVER_ADDRESS_SIZE] = "";
  char szDefaultPort[SERVER_PORT_SIZE] = "";
  // The result is not tested because the settings' port is merely a filler for an address that
  // names none.
  TheNetEnvironment().GetServerSettings(NET_KIND_TSP, szDefaultAddress, szDefaultPort);
  std::vector<char> tsp(kSPKITextBytes);
  if (!pFormats->GetCertificateAccessInfo(pCertificate, nullptr, nullptr, tsp.data()))
    return OV_ERROR_BAD_CERTIFICATE;
  if (tsp[0] != '\0') {
    CopyText(pszAddress, SERVER_ADDRESS_SIZE, tsp.data());
    SplitURL(tsp.data(), nullptr, nullptr, pszPort, nullptr);
    // An address with a port keeps it; one without takes the settings' port.
    if (pszPort[0] == '\0')
      CopyText(pszPort, SERVER_PORT_SIZE, szDefaultPort);
    if (pbFromCertificate)
      *pbFromCertificate = TRUE;
    return 0;
  }
  std::vector<char> issuer(kSPKINameChars * 2);
  BYTE aki[32] = {};
  uint32_t present = 0;
  if (!pFormats->GetCertificateIssuerAndSerial(pCertificate, issuer.data(), nullptr, nullptr))
    return OV_ERROR_TSP_CERTIFICATE_NOT_FOUND;
  const BYTE* pAKI = pFormats->GetCertificateKeyIdentifierFlag(pCertificate, &present, aki) && present ? aki : nullptr;
  IPKICertificate* pServer = FindServerCertificate(pFormats, 2, issuer.data(), pAKI);
  if (pServer == nullptr)
    return OV_ERROR_TSP_CERTIFICATE_NOT_FOUND;
  std::string names;
  const bool bRead = ReadDNSNames(pFormats, pServer, &names);
  // Released before the results are judged, so that both failing returns below need no release of
  // their own.
  pServer->Release();
  if (!bRead)
    return OV_ERROR_TSP_CERTIFICATE_INVALID;
  // A certificate that can be read but has no DNS name counts as no server found, not as an
  // unreadable one.
  if (names.empty())
    return OV_ERROR_TSP_CERTIFICATE_NOT_FOUND;
  CopyText(pszAddress, SERVER_ADDRESS_SIZE, names.c_str());
  CopyText(pszPort, SERVER_PORT_SIZE, szDefaultPort);
  return 0;
}
