// The CMP server's certificate for the own certificate, and the server's
// address derived from it or from the settings (CMPClient.h).
// ov: own unit (file-local names shared with other files)

#include <string.h>

#include "certificates/IssuerSearch.h"
#include "certificates/cmp/CMPClient.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "frame/ErrorCodes.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/OperatorMessages.h"

namespace {

// Texts from a certificate are first read into buffers of this size; CopyCMPText then carries them
// to the caller's buffer with that buffer's own size.
constexpr size_t kTextRoom = 2048;
constexpr DWORD kUsageSignature = 1;
constexpr DWORD kUsageAgreement = 16;

// The CMP server's certificate of the temporary store for one key usage,
// checked: a certificate named by a downloaded file speaks for the server
// only once it chains to a held authority.
DWORD FindServerCertificate(const TrustedListServices& services, IFSCertificates* pStore, DWORD dwKeyKind,
                            DWORD dwUsage, IPKICertificate** ppCertificate) {
  // The code is passed on unchanged, so a certificate that fails its check stops
  // FindCMPServerCertificateByAIA just as a missing one does.
  return FindAndCheckCertificate(services, pStore, nullptr, nullptr, 2, 1, dwKeyKind, dwUsage, ppCertificate, TRUE,
                                 nullptr, 0);
}

}  // namespace

// Downloads the authority's certificates for the own certificate, loads them into a temporary
// store and searches that store for the server's certificate by key kind and usage. It asks and
// reports nothing; callers choose whether to fall back to a dialog or to the settings. The output
// is cleared first, so it is null after each failure.
DWORD FindCMPServerCertificateByAIA(IPKICertificate* pOwnCertificate, IPKICertificate** ppServerCertificate,
                                    HWND hParent) {
  (void)hParent;
  if (ppServerCertificate != nullptr)
    *ppServerCertificate = nullptr;
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || pOwnCertificate == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  DWORD dwKeyKind = 0;
  // The kind of the own key is handed to both searches below, so signature and agreement
  // certificates are looked for under the same kind.
  if (pOwnCertificate->GetPublicKeyKind(&dwKeyKind) != 0)
    return OV_ERROR_DATA_FORMAT;
  const TrustedListServices services = TheTrustedListServices();
  Blob bundle = {0, nullptr};
  DWORD r = DownloadCACertificates(services, pOwnCertificate, &bundle);
  if (r != 0)
    return r;
  IFSCertificates* pStore = nullptr;
  r = CreateTemporaryStore(services, &bundle, &pStore);
  // Freed before the result is looked at, so the bundle is released whether or not the store could
  // be made.
  pFormats->FreeBlob(&bundle);
  if (r != 0)
    return r;
  PKIRef<IPKICertificate> found;
  r = FindServerCertificate(services, pStore, dwKeyKind, kUsageSignature, found.out());
  if (r == 0) {
    // A certificate fit for both signature and agreement ends the search. One fit for signature
    // only leads to the second search, and a failure to read the usages is an error, not a "no".
    uint32_t bBoth = 0;
    if (!pFormats->CertificateHasSignatureAndAgreementUsage(found.get(), &bBoth)) {
      r = OV_ERROR_DATA_FORMAT;
    } else if (!bBoth) {
      // The server may keep its agreement key apart; then both searches
      // must come to the same certificate.
      PKIRef<IPKICertificate> second;
      r = FindServerCertificate(services, pStore, dwKeyKind, kUsageAgreement, second.out());
      BOOL bEqual = FALSE;
      // A comparison that fails counts as a difference. If the signature search gives one
      // certificate and the agreement search another, the result is a data format error and
      // neither is returned.
      if (r == 0 && (!pFormats->CompareCertificateEncodings(found.get(), second.get(), &bEqual) || !bEqual))
        r = OV_ERROR_DATA_FORMAT;
    }
  }
  // Both outcomes of the searches meet here, so the store is deleted once on success and on
  // failure. A return added between its creation and this line would leak it.
  services.pCertificates->DeleteNew(pStore);
  if (r != 0)
    return r;
  if (ppServerCertificate != nullptr)
    *ppServerCertificate = found.Detach();
  return 0;
}

DWORD FindCMPServerCertificate(IPKICertificate* pOwnCertificate, IPKICertificate** ppServerCertificate,
                               BOOL bSilent, BOOL bNoReport, HWND hParent, char* pszErrorText) {
  ClearErrorOutputs(nullptr, pszErrorText);
  PKIRef<IPKICertificate> found;
  DWORD r = FindCMPServerCertificateByAIA(pOwnCertificate, found.out(), hParent);
  // Any failure of the automatic search, not just "not found", brings up the choice when the call
  // is not silent. The code of the choice then replaces the first one, so a successful choice
  // clears the error.
  if (r != 0 && !bSilent)
    r = ChooseCMPServerCertificate(hParent, found.out());
  if (r != 0) {
    // The error goes to ReportErrorEx in each case; the flag only decides on the box. With
    // bNoReport but not bSilent the operator may still be asked to choose, yet sees no error box,
    // and a cancelled choice shows none either.
    ReportErrorEx(r, nullptr, OV_TEXT("Виникла помилка при визначенні сертифіката CMP-сервера"), pszErrorText,
                  !bSilent && !bNoReport && r != OV_ERROR_CANCELED, hParent, 0);
    return r;
  }
  if (ppServerCertificate != nullptr)
    *ppServerCertificate = found.Detach();
  return 0;
}

DWORD GetCMPServerCertificate(IPKICertificate* pOwnCertificate, IPKICertificate** ppServerCertificate,
                              BOOL bSilent, BOOL bNoReport, HWND hParent, char* pszErrorText) {
  // Cleared before the initialisation check, so the caller finds null even when the services are
  // not running.
  if (ppServerCertificate != nullptr)
    *ppServerCertificate = nullptr;
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  return FindCMPServerCertificate(pOwnCertificate, ppServerCertificate, bSilent, bNoReport, hParent, pszErrorText);
}

// Looks for a server certificate in order: the one given, the one downloaded for the own
// certificate, the one the operator picks. A DNS name in it wins over the settings, which serve
// only when no certificate gives an address. The caller's buffers are written only on success.
DWORD DetermineCMPServer(IPKICertificate* pOwnCertificate, IPKICertificate* pServerCertificate, char* pszAddress,
                         char* pszPort, char* pszEMail, BOOL bSilent, BOOL bNoReport, HWND hParent,
                         char* pszErrorText, BOOL bContextDialogs) {
  ClearErrorOutputs(nullptr, pszErrorText);
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  const BOOL bQuiet = bSilent || (!bContextDialogs && !GetCertificateDialogs());
  const CMPEnvironment& env = TheCMPEnvironment();
  UINT bUse = 0;
  char szSettingsAddress[CMP_ADDRESS_SIZE] = "", szSettingsPort[CMP_PORT_SIZE] = "";
  // Settings that cannot be read count as not in use. They are read before the search because bUse
  // helps decide whether the operator is asked.
  if (env.ReadCMPSettings == nullptr || !env.ReadCMPSettings(&bUse, szSettingsAddress, szSettingsPort))
    bUse = 0;

  PKIRef<IPKICertificate> found;
  IPKICertificate* pServer = pServerCertificate;
  if (pServer == nullptr && pOwnCertificate != nullptr) {
    if (!bQuiet)
      ShowProgressWindow(13, OV_TEXT("Завантаження сертифіката CMP-сервера ЦСК"), FALSE, 0, hParent);
    // A failure here is neither reported nor final; the operator's choice or the settings may
    // still give the address.
    if (FindCMPServerCertificateByAIA(pOwnCertificate, found.out(), hParent) != 0)
      found.Reset();
    if (!bQuiet)
      CloseProgressWindow(nullptr);
    pServer = found.get();
  }
  // The operator is asked when the settings give no address, or when the caller wants the e-mail,
  // which only a certificate can supply. With settings in use and pszEMail null, no question
  // appears.
  if (pServer == nullptr && !bQuiet && (pszEMail != nullptr || !bUse)) {
    DWORD r = ChooseCMPServerCertificate(hParent, found.out());
    // Cancelling ends the whole operation even if the settings could have served. Any other
    // failure of the choice goes on to the settings.
    if (r == OV_ERROR_CANCELED) {
      ReportErrorEx(r, nullptr, OV_TEXT("Виникла помилка при визначенні параметрів CMP-сервера"), pszErrorText,
                    !bNoReport, hParent, 0);
      return r;
    }
    pServer = r == 0 ? found.get() : nullptr;
  }

  char szDNS[kTextRoom] = "", szEMail[kTextRoom] = "";
  const char* pszFoundAddress = nullptr;
  const char* pszFoundPort = nullptr;
  if (pServer != nullptr &&
      pFormats->GetCertificateSubjectInfo(pServer, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, szDNS,
                                          szEMail, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr) &&
      szDNS[0] != '\0') {
    // The certificate gives only a host name, so the port is fixed at 80, the standard HTTP port.
    // A port from the settings is not mixed in.
    pszFoundAddress = szDNS;
    pszFoundPort = "80";
  } else {
    // The certificate may have given an e-mail but no DNS name; clearing it keeps that e-mail from
    // being returned with an address from the settings.
    szEMail[0] = '\0';
    if (!bUse) {
      ReportErrorEx(OV_ERROR_READ_SETTINGS, nullptr, OV_TEXT("Виникла помилка при визначенні параметрів CMP-сервера"),
                    pszErrorText, !bQuiet && !bNoReport, hParent, 0);
      return OV_ERROR_READ_SETTINGS;
    }
    pszFoundAddress = szSettingsAddress;
    pszFoundPort = szSettingsPort;
  }
  CopyCMPText(pszAddress, CMP_ADDRESS_SIZE, pszFoundAddress);
  CopyCMPText(pszPort, CMP_PORT_SIZE, pszFoundPort);
  CopyCMPText(pszEMail, CMP_EMAIL_SIZE, szEMail);
  return 0;
}

DWORD LoadCMPServerCertificate(IPKICertificate* pOwnCertificate, IPKICertificate* pServerCertificate,
                               char* pszAddress, char* pszPort, char* pszEMail, BOOL bSilent, BOOL bNoReport,
                               HWND hParent, char* pszErrorText) {
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  // The last argument leaves the decision on dialogs to bSilent and the certificate-dialog flag,
  // with no wish of a context.
  return DetermineCMPServer(pOwnCertificate, pServerCertificate, pszAddress, pszPort, pszEMail, bSilent, bNoReport,
                            hParent, pszErrorText, FALSE);
}

DWORD SelectCMPServer(char* pszCommonName, char* pszDNS) {
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  PKIRef<IPKICertificate> chosen;
  DWORD r = ChooseCMPServerCertificate(nullptr, chosen.out());
  // A cancelled choice returns without a message; other failures are shown to the operator.
  if (r == OV_ERROR_CANCELED)
    return r;
  if (r != 0) {
    ReportError(OV_TEXT("Виникла помилка при визначенні сертифіката"), r, FALSE);
    return r;
  }
  char szSubject[kTextRoom] = "", szDNS[kTextRoom] = "";
  // Only an unreadable certificate is refused. One without a DNS name passes and gives the caller
  // an empty text, while DetermineCMPServer would turn to the settings.
  if (!ThePKIFormats()->GetCertificateSubjectInfo(chosen.get(), szSubject, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, szDNS, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr)) {
    ReportError(OV_TEXT("Виникла помилка при розборі сертифіката CMP-сервера"), OV_ERROR_BAD_CERTIFICATE, FALSE);
    return OV_ERROR_BAD_CERTIFICATE;
  }
  char szCommonName[kTextRoom] = "";
  // The result is not checked: the common name starts out empty, and a subject without one still
  // counts as a successful selection.
  ThePKIFormats()->ParseDistinguishedName(szSubject, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          szCommonName, nullptr, nullptr, nullptr);
  CopyCMPText(pszCommonName, CMP_COMMON_NAME_SIZE, szCommonName);
  CopyCMPText(pszDNS, CMP_ADDRESS_SIZE, szDNS);
  return 0;
}
