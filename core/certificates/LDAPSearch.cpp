/*
 * Looks up certificates in an LDAP directory, either one by issuer and serial number or a bundle
 * by EDRPOU code, and can keep the result in the file store. The single lookup and the connection
 * test share one connect helper driven by the settings; the bundle search connects on its own,
 * without credentials, so that it can also go to a host the caller names. Both searches then
 * search, close the connection and only afterwards examine the answer. The answer's memory belongs
 * to the directory client and goes back to it once the data has been decoded, stored or copied.
 */
#include "certificates/LDAPSearch.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "SecureWipe.h"
#include "formats/names/CertificateInfoText.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"
#include "frame/ErrorCodes.h"
#include "frame/FrameText.h"

namespace {

// Also the result of the EDRPOU search when the client is older than version 2.
const DWORD kNoClient = 65534;

// Connects with the settings; anonymous access sends no credentials.
DWORD Connect(const LDAPSearchServices& services) {
  LDAPSearchEnvironment& env = TheLDAPSearchEnvironment();
  if (!services.bInitialized)
    return 1;
  if (env.LoadSettings == nullptr)
    return 1;
  const DWORD dwSettings = env.LoadSettings(FALSE);
  if (dwSettings != 0)
    return dwSettings;
  if (services.pClient == nullptr)
    return kNoClient;
  LDAPDirectorySettings settings = {};
  if (env.GetDirectorySettings == nullptr || !env.GetDirectorySettings(&settings))
    return 1;
  // The settings come from a replaceable callback, so each text is ended here before atoi and the
  // client read up to the NUL. A five-digit port such as 65535 fills szPort exactly, with the
  // sixth byte for the NUL.
  settings.szAddress[sizeof(settings.szAddress) - 1] = '\0';
  settings.szPort[sizeof(settings.szPort) - 1] = '\0';
  settings.szUser[sizeof(settings.szUser) - 1] = '\0';
  settings.szPassword[sizeof(settings.szPassword) - 1] = '\0';
  const bool anonymous = settings.bAnonymous != 0;
  if (services.dwClientVersion >= kDirectoryCancelVersion)
    services.pClient->SetConnectionsTimeout(services.dwTimeoutSeconds);
  const WORD wResult = services.pClient->Connect(settings.szAddress, atoi(settings.szPort),
                                                 anonymous ? nullptr : settings.szUser,
                                                 anonymous ? nullptr : settings.szPassword);
  // The wipe has to follow Connect, which is handed a pointer into this buffer.
  ov::SecureWipe(settings.szPassword, sizeof(settings.szPassword));
  // On 0 the connection is left open and the caller has to close it; on any other result there is
  // nothing to close.
  return wResult == DIRECTORY_BAD_ARGUMENT || wResult == DIRECTORY_FAILED ? 97 : 0;
}

// Hands dwCode back unchanged, so that a caller can write the text and return in one statement.
// Without a buffer no text is built.
DWORD Fail(const LDAPSearchServices& services, DWORD dwCode, LPCSTR pszIssuer, const BYTE* pSerial, char* pszInfo,
           size_t cbInfo) {
  if (pszInfo != nullptr && cbInfo != 0) {
    const std::string message =
        FormatErrorMessage(dwCode, OV_TEXT("Виникла помилка при пошуку сертифіката у LDAP-каталозі"), TRUE, 0);
    FormatCertificateInfoText(services.pFormats, message.c_str(), nullptr, nullptr, pszIssuer, pSerial, nullptr,
                              nullptr, nullptr, nullptr, nullptr, pszInfo, cbInfo);
  }
  return dwCode;
}

// Whether the certificate is the one of the issuer and serial number asked.
bool IsAskedCertificate(SPKIFormats* pFormats, IPKICertificate* pCertificate, LPCSTR pszIssuer,
                        const BYTE* pSerial) {
  std::string issuer(kSPKITextBytes, '\0');
  BYTE serial[20] = {};
  // The issuer text must match byte for byte, case and spacing included, and all 20 serial bytes
  // must be equal.
  return pFormats->GetCertificateIssuerAndSerial(pCertificate, &issuer[0], serial, nullptr) &&
         strcmp(issuer.c_str(), pszIssuer) == 0 && memcmp(serial, pSerial, sizeof(serial)) == 0;
}

} // namespace

LDAPSearchEnvironment& TheLDAPSearchEnvironment() {
  // Static storage starts with every entry null, which is why the searches test an entry before
  // calling it. Callers get a reference, so an entry set through it counts for all later searches.
  static LDAPSearchEnvironment s_Environment = {};
  return s_Environment;
}

DWORD FindCertificateInLDAP(const LDAPSearchServices& services, LPCSTR pszIssuer, const BYTE* pSerial,
                            IPKICertificate** ppCertificate, char* pszInfo, size_t cbInfo) {
  // Cleared before any check, so that the caller sees null after every failure.
  if (ppCertificate != nullptr)
    *ppCertificate = nullptr;
  if (!services.bInitialized || services.pFormats == nullptr)
    return Fail(services, 1, pszIssuer, pSerial, pszInfo, cbInfo);
  if (pszIssuer == nullptr || pSerial == nullptr || ppCertificate == nullptr)
    return Fail(services, 51, pszIssuer, pSerial, pszInfo, cbInfo);
  const DWORD dwConnect = Connect(services);
  if (dwConnect != 0)
    return Fail(services, dwConnect, pszIssuer, pSerial, pszInfo, cbInfo);

  // Twenty bytes give 40 hex digits and a NUL, 41 characters; the other 20 are spare room.
  char szSerial[41 + 20] = {};
  services.pFormats->FormatSerialHex(pSerial, FALSE, szSerial);
  DirectoryBlob answer = {0, nullptr};
  const WORD wSearch = services.pClient->SearchBySerialAndIssuer(szSerial, pszIssuer, &answer);
  services.pClient->Close();
  DWORD dwCode = 0;
  IPKICertificate* pCertificate = nullptr;
  if (wSearch == DIRECTORY_FAILED) {
    dwCode = 97;
  } else if (wSearch == DIRECTORY_NOT_FOUND) {
    dwCode = 51;
  } else {
    Blob encoded = {static_cast<DWORD>(answer.cbData), answer.pbData};
    // The length was already narrowed to a DWORD above, so the range test must come before
    // decoding: a 64-bit length of 0x100000001 would otherwise pass as 1 byte.
    if (answer.pbData == nullptr || answer.cbData == 0 || answer.cbData > 0xFFFFFFFFu ||
        !services.pFormats->DecodeCertificate(&encoded, &pCertificate) || pCertificate == nullptr) {
      dwCode = 50;
    } else if (!IsAskedCertificate(services.pFormats, pCertificate, pszIssuer, pSerial)) {
      // A directory may answer with another certificate: it is neither kept
      // nor handed out.
      dwCode = 51;
    } else {
      LDAPSearchEnvironment& env = TheLDAPSearchEnvironment();
      if (services.pStore != nullptr && env.SaveLoadedCertificates != nullptr && env.SaveLoadedCertificates() &&
          env.CheckFetchedCertificate != nullptr && env.CheckFetchedCertificate(pCertificate) == 0) {
        // Saving is a side effect: its result is ignored and the lookup still succeeds. The
        // encoded bytes lie in the client's answer, so this must happen before FreeMemory.
        services.pStore->SaveCertificate(&encoded, nullptr);
      }
    }
  }
  if (answer.pbData != nullptr)
    services.pClient->FreeMemory(&answer);
  if (dwCode != 0) {
    // Reached with a certificate when the answer decoded but was not the one asked for; its
    // reference is dropped here because the caller gets none.
    if (pCertificate != nullptr)
      pCertificate->Release();
    return Fail(services, dwCode, pszIssuer, pSerial, pszInfo, cbInfo);
  }
  *ppCertificate = pCertificate;
  return 0;
}

DWORD GetCertificatesFromLDAPByEDRPOU(const LDAPSearchServices& services, LPCSTR pszCode, DWORD dwScope,
                                      DWORD dwMaxCertificates, LPCSTR pszHost, LPCSTR pszPort, BOOL bSave,
                                      Blob* pBundle) {
  LDAPSearchEnvironment& env = TheLDAPSearchEnvironment();
  if (!services.bInitialized || services.pFormats == nullptr)
    return 1;
  // Tested before the settings and the network are touched, so offline mode gives 13 even when the
  // caller names a host.
  if (env.IsOffline != nullptr && env.IsOffline())
    return 13;
  LDAPDirectorySettings settings = {};
  if (pszHost == nullptr) {
    if (env.LoadSettings == nullptr || env.GetDirectorySettings == nullptr)
      return 1;
    const DWORD dwSettings = env.LoadSettings(FALSE);
    if (dwSettings != 0)
      return dwSettings;
    if (!env.GetDirectorySettings(&settings))
      return 1;
    // This search connects without credentials, so the password is wiped before anything else can
    // return.
    ov::SecureWipe(settings.szPassword, sizeof(settings.szPassword));
    if (!settings.bUse)
      return 97;
    settings.szAddress[sizeof(settings.szAddress) - 1] = '\0';
    settings.szPort[sizeof(settings.szPort) - 1] = '\0';
    // Both pointers now refer to the local settings, which live until the function returns; a port
    // passed along with a null host is replaced.
    pszHost = settings.szAddress;
    pszPort = settings.szPort;
  }
  if (services.pClient == nullptr || services.dwClientVersion < 2)
    return kNoClient;
  if (pszCode == nullptr)
    return 51;
  // A null or non-numeric port becomes 0, while "636" becomes 636.
  const WORD wConnect = services.pClient->Connect(pszHost, pszPort != nullptr ? atoi(pszPort) : 0, nullptr, nullptr);
  if (wConnect != DIRECTORY_OK)
    return 97;
  DirectoryBlob answer = {0, nullptr};
  const WORD wSearch = services.pClient->SearchByEDRPOUCode(pszCode, dwScope, dwMaxCertificates, &answer);
  services.pClient->Close();
  if (wSearch != DIRECTORY_OK) {
    if (answer.pbData != nullptr)
      services.pClient->FreeMemory(&answer);
    return wSearch == DIRECTORY_NOT_FOUND ? 51 : 97;
  }
  DWORD dwCode = 0;
  Blob found = {static_cast<DWORD>(answer.cbData), answer.pbData};
  if (answer.pbData == nullptr || answer.cbData == 0 || answer.cbData > 0xFFFFFFFFu)
    dwCode = 97;
  // The store comes before the copy, so with a missing or refusing store the result is 49 and
  // pBundle stays untouched.
  if (dwCode == 0 && bSave && (services.pStore == nullptr || services.pStore->SaveCertificates(&found) != 0))
    dwCode = 49;
  if (dwCode == 0 && pBundle != nullptr) {
    // The caller gets its own copy, because the client's answer is freed below.
    if (!services.pFormats->AllocBlob(pBundle, found.length))
      dwCode = 6;
    else
      memcpy(pBundle->data, found.data, found.length);
  }
  services.pClient->FreeMemory(&answer);
  return dwCode;
}

DWORD CheckDirectoryConnection(const LDAPSearchServices& services) {
  const DWORD dwConnect = Connect(services);
  if (dwConnect == 0)
    services.pClient->Close();
  return dwConnect;
}
