// ov: own unit (file-local names shared with other files)
#include "certificates/OwnCertificateAcquisition.h"

#include <string.h>

#include "RefHolder.h"
#include "certificates/ChainBuilding.h"
#include "certificates/KeyContainerCertificates.h"
#include "certificates/NetFacade.h"
#include "certificates/TrustedListChecks.h"
#include "certificates/cmp/CMPCertificateDownload.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

// Finds the operator's own certificate for a private key or key identifier and hands the caller a
// reference to it. The search goes first to the stores and then, if it fails in a way a download
// may cure and the operator agrees, to the CMP server. The certificate found then passes a chain
// check and, depending on settings, checks of its authority's CMP and OCSP server certificates,
// each with its own offer to download. One object per call holds the quiet mode, progress window
// and error text, and each exit goes through its End, which closes the window and logs the result.
constexpr DWORD kProgressSearch = 7;
constexpr DWORD kProgressServers = 12;
constexpr UINT kYesNo = 4;
constexpr DWORD kServerCMP = 1;
constexpr DWORD kServerOCSP = 3;

const char* const kTextCaption = OV_TEXT("Повідомлення оператору");

using CertificateRef = ov::RefHolder<IPKICertificate>;

// An entry that was never set counts as switched off.
bool Enabled(BOOL (*pfn)()) {
  return pfn != nullptr && pfn() != 0;
}

// One run: its quiet and interactive modes, its window and its text.
class Run {
 public:
  Run(HWND hParent, char* pszText, BOOL bSilent, const void* pContext)
      : m_hParent(hParent), m_pszText(pszText), m_bSilent(bSilent) {
    const BOOL bDialogs = GetCertificateDialogs();
    // Without being asked for silence, a run is still quiet when it has neither a dialog context
    // nor certificate dialogs switched on.
    m_bQuiet = bSilent || (pContext == nullptr && !bDialogs);
    if (m_pszText != nullptr)
      m_pszText[0] = '\0';
  }
  ~Run() { CloseWindow(); }
  // Two copies would both believe they own the open progress window, and each would close it.
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  bool Quiet() const { return m_bQuiet; }
  // Quiet runs give the loader no parent window, even if the caller passed one.
  HWND Window() const { return m_bQuiet ? nullptr : m_hParent; }
  void OpenWindow(DWORD dwKind, const char* pszText) {
    if (m_bQuiet)
      return;
    CloseWindow();
    ShowProgressWindow(dwKind, pszText, FALSE, 0, m_hParent);
    m_bWindow = true;
  }
  void CloseWindow() {
    if (m_bWindow)
      CloseProgressWindow(m_hParent);
    // Clearing the flag makes a repeated close harmless: End closes the window and the destructor
    // then finds nothing to do.
    m_bWindow = false;
  }
  // A report into the run's text, shown only when wanted and interactive.
  void Report(DWORD dwCode, const char* pszMessage, bool bMayShow) {
    ReportErrorEx(dwCode, nullptr, pszMessage, m_pszText, bMayShow && !m_bQuiet, m_hParent, 0);
  }
  // Quiet runs go on without asking; interactive ones ask Yes/No.
  bool Allow(const char* pszQuestion) {
    if (m_bQuiet)
      return true;
    // The progress window goes away before the question appears, and it is not reopened after the
    // answer.
    CloseWindow();
    return ShowMessageBox(m_hParent, pszQuestion, kTextCaption, kYesNo | OV_MB_DEFAULT_DESKTOP_ONLY) == IDYES;
  }
  DWORD End(DWORD dwCode, IPKICertificate* pCertificate) {
    CloseWindow();
    // The log gets an empty string in place of a null text, and a certificate only with code 0.
    // The pointer is lent, so the run's caller must still hold its reference here.
    if (const auto pfn = TheOwnCertificateEnvironment().LogRun)
      pfn(dwCode, m_pszText != nullptr ? m_pszText : "", dwCode == 0 ? pCertificate : nullptr);
    return dwCode;
  }
  BOOL Silent() const { return m_bSilent; }

 private:
  HWND m_hParent;
  char* m_pszText;
  BOOL m_bSilent;
  bool m_bQuiet = false;
  bool m_bWindow = false;
};

// The server certificates of the found certificate's authority; a missing
// one is fetched with the chain of the certificate. 0 also when the
// operator declines the download.
DWORD CheckServer(Run* pRun, IPKICertificate* pCertificate, DWORD dwSubKind, const char* pszReport,
                  const char* pszQuestion) {
  const DWORD e = CheckAuthorityServerCertificates(TheTrustedListServices(), pCertificate, dwSubKind);
  if (e == 0)
    return 0;
  // Recorded in the text but not shown, since a question to the operator may follow directly.
  pRun->Report(e, pszReport, false);
  // Only a bad or missing certificate can be cured by a download, and only when loaded
  // certificates may be saved; any other failure ends the check with its own code.
  if ((e != OV_ERROR_BAD_CERTIFICATE && e != OV_ERROR_CERTIFICATE_NOT_FOUND) || !CMPSaveLoadedCertificates())
    return e;
  if (!pRun->Allow(pszQuestion))
    return 0;
  const DWORD r = LoadCertificatesFromCMP(nullptr, 0, nullptr, pCertificate, nullptr, nullptr, pRun->Window(), TRUE,
                                          nullptr, pRun->Silent(), FALSE, nullptr, nullptr);
  // Cancelling inside the download counts the same as answering No before it: the run goes on.
  if (r == 0 || r == OV_ERROR_CANCELED)
    return 0;
  // If the loader could not show its dialog, the code of the failed check is returned, as it names
  // the real cause.
  return r == OV_ERROR_NO_OPERATOR_DIALOG ? e : r;
}

}  // namespace

OwnCertificateEnvironment& TheOwnCertificateEnvironment() {
  // Shared by the whole process and null until set: without LogRun nothing is logged, without
  // IsOCSPInUse the OCSP server check is skipped.
  static OwnCertificateEnvironment s_Environment = {nullptr, nullptr};
  return s_Environment;
}

DWORD FindOwnCertificate(IPKIPrivateKey* pKey, const BYTE* pKeyID, IPKICertificate** ppCertificate, HWND hParent,
                         char* pszErrorText, BOOL bCheckUsagePeriod, BOOL bSilent, BOOL bCheckServers,
                         const void* pDialogContext) {
  // Cleared before any check, so a failing call leaves null and not a stale pointer.
  if (ppCertificate != nullptr)
    *ppCertificate = nullptr;
  // Created ahead of the parameter checks so that their failures are logged too.
  Run run(hParent, pszErrorText, bSilent, pDialogContext);
  if (!TheTrustedListServices().bInitialized || ThePKIFormats() == nullptr)
    return run.End(OV_ERROR_NOT_INITIALIZED, nullptr);
  if (ppCertificate == nullptr || (pKey == nullptr && pKeyID == nullptr))
    return run.End(OV_ERROR_BAD_PARAMETER, nullptr);
  const BOOL bQuietSearch = run.Quiet() ? TRUE : FALSE;

  CertificateRef certificate;
  run.OpenWindow(kProgressSearch, OV_TEXT("Пошук сертифіката"));
  DWORD r = FindKeyCertificates(pKey, pKeyID, certificate.out(), TRUE, hParent, FALSE, nullptr, bCheckUsagePeriod,
                                bQuietSearch, pszErrorText);
  run.CloseWindow();
  if (r != 0) {
    // Offline, even a missing certificate ends the run here, because the server cannot be asked.
    if ((r != OV_ERROR_BAD_CERTIFICATE && r != OV_ERROR_CERTIFICATE_NOT_FOUND) || CMPOffline()) {
      // The search has already put its message in the buffer, so it is only displayed here, with
      // no buffer to write to.
      if (!run.Quiet() && pszErrorText != nullptr && pszErrorText[0] != '\0')
        ReportErrorEx(0, nullptr, pszErrorText, nullptr, TRUE, hParent, 0);
      return run.End(r, nullptr);
    }
    const char* pszQuestion =
        r == OV_ERROR_CERTIFICATE_NOT_FOUND
            ? OV_TEXT("Власний сертифікат не знайдено у файловому сховищі\nсертифікатів та СВС.\nЗавантажити "
                      "власний сертифікат з CMP-сервера ЦСК?")
            : OV_TEXT("Діючий власний сертифікат не знайдено у файловому\nсховищі сертифікатів та СВС.\n"
                      "Завантажити власний сертифікат з CMP-сервера ЦСК?");
    if (!run.Allow(pszQuestion))
      return run.End(OV_ERROR_CANCELED, nullptr);
    Blob bundle = {0, nullptr};
    // Used only when there is no key: with a null pKey the loader gets a count of 1 and this
    // array, otherwise 0 and null, and works from the key.
    const BYTE* ids[1] = {pKeyID};
    const DWORD dwLoad =
        LoadCertificatesFromCMP(pKey, pKey == nullptr ? 1 : 0, pKey == nullptr ? ids : nullptr, nullptr, nullptr,
                                nullptr, run.Window(), CMPSaveLoadedCertificates(), &bundle, bSilent, FALSE,
                                pszErrorText, pDialogContext);
    if (dwLoad != 0)
      return run.End(dwLoad == OV_ERROR_NO_OPERATOR_DIALOG ? r : dwLoad, nullptr);
    // The second search also receives the downloaded bundle. With loaded certificates not being
    // saved, that is how the search gets to see them.
    r = FindKeyCertificates(pKey, pKeyID, certificate.out(), TRUE, hParent, FALSE, &bundle, bCheckUsagePeriod,
                            bQuietSearch, pszErrorText);
    // Freed before the result is tested, so a failed search releases the bundle as well.
    ThePKIFormats()->FreeBlob(&bundle);
    if (r != 0)
      return run.End(r, nullptr);
  }

  const DWORD e = CheckStoreChainToRoot(TheTrustedListServices(), certificate.get());
  if (e != 0) {
    run.Report(e, OV_TEXT("Виникла помилка при перевірці ланцюжка сертифікатів"), true);
    // Unlike the first download, this one takes no bundle back, so it is offered only when loaded
    // certificates may be saved.
    const bool bDownload = CMPSaveLoadedCertificates() && !CMPOffline();
    if ((e != OV_ERROR_BAD_CERTIFICATE && e != OV_ERROR_CERTIFICATE_NOT_FOUND) || !bDownload)
      return run.End(e, nullptr);
    if (!run.Allow(OV_TEXT("Завантажити власний сертифікат з CMP-сервера ЦСК?")))
      return run.End(OV_ERROR_CANCELED, nullptr);
    const DWORD dwLoad = LoadCertificatesFromCMP(nullptr, 0, nullptr, certificate.get(), nullptr, nullptr,
                                                 run.Window(), TRUE, nullptr, bSilent, FALSE, pszErrorText,
                                                 pDialogContext);
    // As with the search, a loader that lacks its dialog leaves the earlier code standing, here
    // that of the chain check.
    if (dwLoad != 0)
      return run.End(dwLoad == OV_ERROR_NO_OPERATOR_DIALOG ? e : dwLoad, nullptr);
  }

  run.OpenWindow(kProgressServers, OV_TEXT("Перевірка сертифікатів серверів"));
  const OwnCertificateEnvironment& env = TheOwnCertificateEnvironment();
  // The caller's flag governs only the CMP server check; the OCSP one below depends on the
  // environment entry and on being online.
  if (bCheckServers && !CMPOffline() && CMPClientInUse()) {
    if (const DWORD s = CheckServer(&run, certificate.get(), kServerCMP,
                                    OV_TEXT("Виникла помилка при перевірці сертифіката CMP-сервера ЦСК"),
                                    OV_TEXT("Завантажити сертифікат CMP-сервера з CMP-сервера ЦСК?")))
      return run.End(s, nullptr);
  }
  if (!CMPOffline() && Enabled(env.IsOCSPInUse)) {
    if (const DWORD s = CheckServer(&run, certificate.get(), kServerOCSP,
                                    OV_TEXT("Виникла помилка при перевірці сертифіката OCSP-сервера ЦСК"),
                                    OV_TEXT("Завантажити сертифікат OCSP-сервера з CMP-сервера ЦСК?")))
      return run.End(s, nullptr);
  }
  // Logged before Detach, while the holder still has the certificate; afterwards the reference
  // belongs to the caller, who must release it.
  run.End(0, certificate.get());
  *ppCertificate = certificate.Detach();
  return 0;
}
