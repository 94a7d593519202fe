// ov: own unit (file-local names shared with other files)
#include "certificates/TrustedListChecks.h"

#include <string.h>

#include <string>

#include "RefHolder.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"
#include "formats/names/CertificateInfoText.h"
#include "frame/ErrorCodes.h"
#include "frame/FrameText.h"
#include "settings/SettingsStartup.h"

// A list of this territory is treated apart in VerifyTSLSignature: its signer may be of any
// country but must be in the file store. The same code finds the stored list of lists.
const wchar_t kListOfListsTerritory[] = L"EU";

namespace {

// Used by GetTSLServiceCertificate. It decides the territory only for a search by key identifier,
// as a name brings its own country.
const wchar_t kNationalTerritory[] = L"UA";

// Writes the message with the certificate's description when there is a buffer and returns the
// code unchanged, so that a failing path is a single return statement.
DWORD Fail(const TrustedListServices& services, DWORD dwCode, const char* pszMessage, IPKICertificate* pCertificate,
           char* pszText, size_t cbText) {
  if (pszText != nullptr && cbText != 0) {
    const std::string message = FormatErrorMessage(dwCode, pszMessage, TRUE, 0);
    FormatCertificateInfoText(services.pFormats, message.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, pCertificate, pszText, cbText);
  }
  return dwCode;
}

const char* CheckMessage() { return OV_TEXT("Виникла помилка при перевірці сертифіката з використанням довірчого списку"); }
const char* ParseMessage() { return OV_TEXT("Виникла помилка при розборі сертифіката"); }

// What the searches read of a certificate.
struct Facts {
  // Both names begin as full-size buffers for the formats calls to write into and are cut to their
  // text length afterwards; before that their size says nothing of the text.
  std::string issuer = std::string(kSPKITextBytes, '\0');
  std::string subject = std::string(kSPKITextBytes, '\0');
  BYTE serial[20] = {};
  BYTE subjectKeyID[32] = {};
  BYTE authorityKeyID[32] = {};
  // When false, authorityKeyID holds no identifier, and the search must be given null instead of
  // it.
  bool hasAuthorityKeyID = false;
  ULONGLONG type = 0, subtype = 0;
};

// Keeps the subject name and, if asked, the key identifier; the local arrays merely receive the
// other outputs. After a failure the subject is still an untrimmed buffer and must not be used.
bool ReadSubject(SPKIFormats* f, IPKICertificate* c, std::string& subject, BYTE* pKeyID) {
  char a[1024], b[1024], d[1024], e[1024], g[1024], h[1024], i[1024], j[1024], k[1024], l[1024], m[1024], n[1024];
  subject.assign(kSPKITextBytes, '\0');
  if (!f->GetCertificateSubjectInfo(c, &subject[0], pKeyID, nullptr, nullptr, a, b, d, e, g, h, i, j, k, l, m, n))
    return false;
  subject.resize(strlen(subject.c_str()));
  return true;
}

// Stops at the first part that cannot be read, so after a failure the facts may be half filled and
// must be dropped.
bool ReadFacts(SPKIFormats* f, IPKICertificate* c, Facts& out) {
  uint32_t present = 0;
  if (!f->GetCertificateIssuerAndSerial(c, &out.issuer[0], out.serial, nullptr) ||
      !ReadSubject(f, c, out.subject, out.subjectKeyID) ||
      !f->GetCertificateKeyIdentifierFlag(c, &present, out.authorityKeyID) ||
      !f->GetCertificateSubjectType(c, &out.type, &out.subtype))
    return false;
  out.issuer.resize(strlen(out.issuer.c_str()));
  out.hasAuthorityKeyID = present != 0;
  return true;
}

// The territory of a name: its country, "GR" read as "EL".
std::wstring TerritoryOf(SPKIFormats* f, LPCSTR pszName) {
  // Zeroed because the parser's result is not looked at: a name without a country then gives an
  // empty territory.
  char country[8] = {};
  f->ParseDistinguishedName(pszName, nullptr, country, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr);
  std::wstring out;
  // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended into an
  // unrelated wide character.
  for (const char* p = country; *p; ++p) out.push_back((wchar_t)(unsigned char)*p);
  return out == L"GR" ? L"EL" : out;
}

// The same reading for a territory written by a list or a caller, so that a signer whose country
// is "GR" matches a list marked "EL". Null gives an empty text.
std::wstring Territory(LPCWSTR p) {
  std::wstring out = p ? p : L"";
  return out == L"GR" ? L"EL" : out;
}

// One way of searching a list: by issuer and serial, or by subject and key identifier. The
// pointers are borrowed from the facts or the caller's arguments, which must outlive the pass. The
// own flag tells that a match stands for the certificate sought itself and not for its issuer.
struct Pass {
  LPCSTR issuer = nullptr;
  const BYTE* serial = nullptr;
  LPCSTR subject = nullptr;
  const BYTE* keyID = nullptr;
  DWORD type = 0, subtype = 0;
  bool own = false;
};

}  // namespace

// Starts with null entries, so each entry has to be tested before it is called.
TrustedListEnvironment& TheTrustedListEnvironment() {
  static TrustedListEnvironment s_Environment = {};
  return s_Environment;
}

namespace {

// Hands out both stores or neither, so a scope never starts with one of them missing.
ScopeStores OpenStores() {
  const TrustedListServices services = TheTrustedListServices();
  if (!services.bInitialized)
    return {};
  return {services.pLists, services.pCertificates};
}

// Run for its side effect when the unit is initialised: it registers OpenStores as the source of a
// scope's stores. The variable itself is not read.
[[maybe_unused]] const bool s_bStoresBound = [] {
  SetScopeStoresSource(OpenStores);
  return true;
}();

}  // namespace

namespace {

// The settings keep the base as bytes; the lists' texts are wide. A byte
// outside ASCII cannot be part of the URI a list writes, so such a base
// matches nothing.
std::wstring WideBase(const char* pszBase) {
  std::wstring wide;
  for (const char* p = pszBase; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80)
      return std::wstring();
    wide.push_back(static_cast<wchar_t>(*p));
  }
  return wide;
}

}  // namespace

// Built from the scope's own formats, stores and settings instead of the process-wide ones, so
// that an operation keeps to what its scope holds. Without settings caches the national base stays
// empty.
TrustedListServices TrustedListServicesOf(const OperationScope& scope) {
  TrustedListServices services = {};
  services.pFormats = scope.pFormats;
  services.pLists = scope.stores.pLists;
  services.pCertificates = scope.stores.pCertificates;
  services.bInitialized = services.pFormats && services.pLists && services.pCertificates;
  if (scope.settings.pCaches != nullptr)
    services.nationalBase = WideBase(scope.settings.pCaches->szTSLNationalURIBase);
  services.VerifyList = VerifyTSLThroughXMLLibrary;
  return services;
}

TrustedListServices TheTrustedListServices() {
  TrustedListServices services = {};
  services.pFormats = ThePKIFormats();
  services.pLists = TheStoreTSLs();
  services.pCertificates = TheStoreCertificates();
  // Pointers alone are not enough here: the file store must also count at least one user, which
  // the scope's variant does not ask for.
  services.bInitialized =
      TheFileStoreState().dwRefCount != 0 && services.pFormats && services.pLists && services.pCertificates;
  // Sized by the settings field itself, so the two stay in step if the field changes.
  char szBase[sizeof(SettingsCaches::szTSLNationalURIBase)];
  CopyTSLNationalURIBase(szBase, sizeof szBase);
  services.nationalBase = WideBase(szBase);
  services.VerifyList = VerifyTSLThroughXMLLibrary;
  return services;
}

// Searches the stored lists of one territory for a service that matches the certificate or its
// issuer, or without a certificate the keys given. No match is still a 0, so callers must test the
// service as well as the code. The list and service handed out carry references that the caller
// has to release.
DWORD FindTSLService(const TrustedListServices& services, LPCSTR pszIssuer, const BYTE* pSerial, LPCSTR pszName,
                     const BYTE* pKeyID, DWORD dwKeyKind, ULONGLONG qwKeyUsage, DWORD dwType, DWORD dwSubtype,
                     LPCWSTR pszTerritory, const SYSTEMTIME* pTime, BOOL bAnyServiceType,
                     IPKICertificate* pCertificate, BOOL bAutoDownload, FSTSLItem** ppItem, IXMLTSL** ppList,
                     IXMLTSPService** ppService, BOOL* pbOwnIdentity, char* pszText, size_t cbText) {
  // Cleared before any return, so that callers can put the pointers into holders or test them
  // whatever the code.
  if (ppItem) *ppItem = nullptr;
  if (ppList) *ppList = nullptr;
  if (ppService) *ppService = nullptr;
  if (pbOwnIdentity) *pbOwnIdentity = FALSE;
  if (!services.bInitialized || !services.pFormats || !services.pLists)
    return Fail(services, 1, CheckMessage(), pCertificate, pszText, cbText);
  SPKIFormats* f = services.pFormats;

  Facts facts;
  std::wstring territory;
  Pass passes[2];
  int count = 1;
  if (pCertificate) {
    if (!ReadFacts(f, pCertificate, facts)) return Fail(services, 50, ParseMessage(), pCertificate, pszText, cbText);
    // Type 4 is searched in its issuer's country, the others in the subject's own: with an issuer
    // in UA and a subject in PL, type 4 reads the UA lists and type 2 the PL ones.
    territory = TerritoryOf(f, facts.type == 4 ? facts.issuer.c_str() : facts.subject.c_str());
    // The first way: the certificate itself is listed, found by its issuer and serial number.
    Pass own;
    own.own = true;
    own.issuer = facts.issuer.c_str();
    own.serial = facts.serial;
    own.type = (DWORD)facts.type;
    own.subtype = (DWORD)facts.subtype;
    // The second way: its issuer is listed, found by the issuer's name as the subject and by the
    // authority key identifier if there is one.
    Pass issuer;
    issuer.subject = facts.issuer.c_str();
    issuer.keyID = facts.hasAuthorityKeyID ? facts.authorityKeyID : nullptr;
    // The issuer is sought as type 1, subtype 0, except that a certificate of subtype 2 passes on
    // its own type: 2/3 seeks 1/0, while 2/2 seeks 2/2.
    issuer.type = facts.subtype == 2 ? (DWORD)facts.type : 1;
    issuer.subtype = facts.subtype == 2 ? (DWORD)facts.subtype : 0;
    // Both ways are tried in either case; the order matters because the first match is returned
    // and sets the own-identity flag. Type 2 with subtype 3 tries itself first, type 4 its issuer
    // first.
    const bool ownFirst = facts.type == 1 || (facts.type == 2 && (facts.subtype == 2 || facts.subtype == 3));
    passes[0] = ownFirst ? own : issuer;
    passes[1] = ownFirst ? issuer : own;
    count = 2;
  } else {
    // Without a certificate there is a single pass. The first usable set of keys decides: issuer
    // with serial, then a name, then a key identifier, which needs a territory because it carries
    // no country.
    Pass& own = passes[0];
    own.own = true;
    own.type = dwType;
    own.subtype = dwSubtype;
    if (pszIssuer && pSerial) {
      territory = TerritoryOf(f, pszIssuer);
      own.issuer = pszIssuer;
      own.serial = pSerial;
    } else if (pszName) {
      territory = TerritoryOf(f, pszName);
      own.subject = pszName;
      own.serial = pSerial;
    } else if (pKeyID && pszTerritory) {
      territory = Territory(pszTerritory);
      own.keyID = pKeyID;
    } else {
      return Fail(services, 2, OV_TEXT("Виникла помилка при отриманні сертифіката з довірчого списку"), nullptr,
                  pszText, cbText);
    }
  }
  // Done after the order was chosen, so the order still follows the certificate's real type even
  // though the search no longer filters by it.
  if (bAnyServiceType)
    for (Pass& p : passes) p.type = p.subtype = 0;

  TrustedListEnvironment& env = TheTrustedListEnvironment();
  // Comes before the stored lists are read, so that the search sees what was downloaded. A failed
  // refresh ends the search; it does not fall back on the lists already stored.
  if (bAutoDownload && env.RefreshTSLs) {
    const DWORD rc = env.RefreshTSLs(territory.c_str());
    if (rc != 0)
      return Fail(services, rc, OV_TEXT("Виникла помилка при завантаженні довірчого списку"), pCertificate, pszText,
                  cbText);
  }

  DWORD dwItems = 0;
  FSTSLItem** items = nullptr;
  const DWORD found = services.pLists->FindAllByTerritory(territory.c_str(), &dwItems, &items);
  // A territory without lists is no match, not a failure: the code is 0 and the service stays
  // null.
  if (found == 5) return 0;
  if (found != 0) return Fail(services, 49, CheckMessage(), pCertificate, pszText, cbText);
  DWORD rc = 0;
  for (DWORD i = 0; i < dwItems; ++i) {
    IXMLTSL* list = nullptr;
    if (services.pLists->GetTSL(items[i], &list) != 0 || !list) {
      // Leaves by break so that the array is freed below. One unreadable list ends the search even
      // if later ones could match.
      rc = Fail(services, 49, CheckMessage(), pCertificate, pszText, cbText);
      break;
    }
    // Releases the list at the end of each round unless a match detaches it for the caller.
    ov::RefHolder<IXMLTSL> holdList(list);
    // Both ways are tried on one list before the next is opened, so an issuer match in the first
    // list wins over an own match in the second.
    for (int p = 0; p < count; ++p) {
      const Pass& pass = passes[p];
      IXMLTSPService* service = nullptr;
      // Key kind and usage filter only a search without a certificate; with one, both go in as 0.
      rc = XMLTSLFindIssuerService(f, pass.issuer, pass.serial, pass.subject, pass.keyID,
                                   pCertificate ? 0 : dwKeyKind, pCertificate ? 0 : qwKeyUsage, pass.type,
                                   pass.subtype, pTime, list, &service, services.NationalBase());
      if (rc != 0) {
        services.pLists->FreeItemArray(items);
        return Fail(services, rc, CheckMessage(), pCertificate, pszText, cbText);
      }
      if (!service) continue;
      if (ppItem) *ppItem = items[i];
      // Detaching passes the reference on to the caller. When the list is not wanted, the holder
      // releases it on return.
      if (ppList) *ppList = holdList.Detach();
      if (ppService)
        *ppService = service;
      else
        service->Release();
      if (pbOwnIdentity) *pbOwnIdentity = pass.own ? TRUE : FALSE;
      services.pLists->FreeItemArray(items);
      return 0;
    }
  }
  services.pLists->FreeItemArray(items);
  return rc;
}

// Looks by issuer and serial for a service of any type and hands out the certificate the service
// holds. Here a search without a match becomes 51, so 0 from the search alone does not reach the
// caller as success.
DWORD FindCertificateInTSL(const TrustedListServices& services, LPCSTR pszIssuer, const BYTE* pSerial,
                           IPKICertificate** ppCertificate) {
  if (ppCertificate) *ppCertificate = nullptr;
  TrustedListEnvironment& env = TheTrustedListEnvironment();
  IXMLTSPService* service = nullptr;
  const DWORD rc = FindTSLService(services, pszIssuer, pSerial, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr, TRUE,
                                  nullptr, env.AutoDownloadTSL && env.AutoDownloadTSL(), nullptr, nullptr, &service,
                                  nullptr, nullptr, 0);
  if (rc != 0) return rc;
  if (!service) return 51;
  ov::RefHolder<IXMLTSPService> hold(service);
  return XMLTSPServiceGetCertificate(services.pFormats, service, ppCertificate);
}

// TRUE when a service matches the certificate or its issuer; a failed search answers FALSE just
// like no match. Signatures are not verified here, that is the work of
// CheckCertificateByTrustedList.
BOOL IsCertificateInTrustedList(const TrustedListServices& services, IPKICertificate* pCertificate) {
  if (!pCertificate) return FALSE;
  TrustedListEnvironment& env = TheTrustedListEnvironment();
  IXMLTSPService* service = nullptr;
  const DWORD rc = FindTSLService(services, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr, TRUE,
                                  pCertificate, env.AutoDownloadTSL && env.AutoDownloadTSL(), nullptr, nullptr,
                                  &service, nullptr, nullptr, 0);
  // The pointer is only compared with null after this, not followed.
  if (service) service->Release();
  return rc == 0 && service != nullptr;
}

namespace {

// Gives the earlier start of the certificate and its key agreement companion: with starts on day
// 10 and day 8 the result is day 8. A certificate without a companion keeps its own start, which
// is no failure; false means that a validity could not be read.
bool EarlierStart(SPKIFormats* f, IPKICertificate* c, SYSTEMTIME* pIssued, bool* pHasCompanion) {
  SYSTEMTIME to{};
  if (!f->GetCertificateValidity(c, pIssued, &to, nullptr, nullptr, nullptr)) return false;
  IPKICertificate* companion = nullptr;
  *pHasCompanion = c->GetKeyAgreementCertificate(&companion) == 0 && companion;
  if (!*pHasCompanion) return true;
  ov::RefHolder<IPKICertificate> hold(companion);
  SYSTEMTIME from{};
  if (!f->GetCertificateValidity(companion, &from, &to, nullptr, nullptr, nullptr)) return false;
  if (f->CompareSystemTimes(&from, pIssued) < 0) *pIssued = from;
  return true;
}

}  // namespace

// Finds the service, makes sure the list's signature was checked, asks whether the service was
// granted, and then either verifies the certificate with the listed issuer or compares it with the
// listed copy. The issuer is handed out only in the first case, and its reference then belongs to
// the caller.
DWORD CheckCertificateByTrustedList(const TrustedListServices& services, IPKICertificate* pCertificate,
                                    const SYSTEMTIME* pTime, BOOL bAnyServiceType, BOOL* pbOwnIdentity,
                                    IPKICertificate** ppIssuer, char* pszText, size_t cbText) {
  if (pbOwnIdentity) *pbOwnIdentity = FALSE;
  if (ppIssuer) *ppIssuer = nullptr;
  if (!services.bInitialized || !services.pFormats || !services.pLists)
    return Fail(services, 1, CheckMessage(), pCertificate, pszText, cbText);
  if (!services.pLists->IsOpened()) return Fail(services, 49, CheckMessage(), pCertificate, pszText, cbText);
  if (!pCertificate) return Fail(services, 50, ParseMessage(), nullptr, pszText, cbText);
  SPKIFormats* f = services.pFormats;
  TrustedListEnvironment& env = TheTrustedListEnvironment();

  FSTSLItem* item = nullptr;
  IXMLTSL* list = nullptr;
  IXMLTSPService* service = nullptr;
  BOOL own = FALSE;
  DWORD rc = FindTSLService(services, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr,
                            bAnyServiceType, pCertificate, env.AutoDownloadTSL && env.AutoDownloadTSL(), &item, &list,
                            &service, &own, pszText, cbText);
  // The search has already written its own text, so the code is passed on without another message.
  if (rc != 0) return rc;
  // Taken over at once, so that each return below releases both.
  ov::RefHolder<IXMLTSL> holdList(list);
  ov::RefHolder<IXMLTSPService> holdService(service);
  // The search reports no match as 0; for this check it is a failure.
  if (!list || !service)
    return Fail(services, 50,
                OV_TEXT("Виникла помилка при перевірці сертифіката з використанням довірчого списку. Довірчий "
                        "список для перевірки сертифіката не знайдено"),
                pCertificate, pszText, cbText);

  // The flag spares a repeated signature check. It is set only after a success, so a list that
  // failed is checked again next time. This has to come before anything the list says about the
  // service is used.
  if (!services.pLists->GetCheckedFlag(item)) {
    rc = VerifyTSLSignature(services, list, pszText, cbText);
    if (rc != 0) return rc;
    services.pLists->SetCheckedFlag(item);
  }

  SYSTEMTIME issued{};
  bool hasCompanion = false;
  uint32_t kind = 0;
  // The start date and the key kind are needed only when the issuer was matched; for an own match
  // they stay zero and are not used.
  if (!own && (!EarlierStart(f, pCertificate, &issued, &hasCompanion) || !f->GetCertificateKeyKind(pCertificate, &kind)))
    return Fail(services, 50, ParseMessage(), pCertificate, pszText, cbText);

  BOOL granted = TRUE;
  // A status that cannot be read counts as not granted. Without a time this test is left out.
  if (pTime && (XMLTSPServiceIsGrantedAt(service, pTime, &granted, services.NationalBase()) != 0 || !granted))
    return Fail(services, 52, CheckMessage(), pCertificate, pszText, cbText);
  // For a national key the issuer must also have been granted when the certificate, or its
  // companion if earlier, became valid. If the service is granted from day 5 and the certificate
  // starts on day 3, the result is 52 even for a check at day 10.
  if (!own && kind == PKI_KEY_NATIONAL &&
      (XMLTSPServiceIsGrantedAt(service, &issued, &granted, services.NationalBase()) != 0 || !granted))
    return Fail(services, 52, CheckMessage(), pCertificate, pszText, cbText);

  IPKICertificate* listed = nullptr;
  rc = XMLTSPServiceGetCertificate(f, service, &listed);
  if (rc != 0) return Fail(services, rc, CheckMessage(), pCertificate, pszText, cbText);
  ov::RefHolder<IPKICertificate> holdListed(listed);
  if (!own) {
    if (!f->VerifyCertificateByIssuer(pCertificate, listed))
      return Fail(services, 50, OV_TEXT("Виникла помилка при перевірці цілісності сертифіката"), pCertificate,
                  pszText, cbText);
    // The companion is a certificate with a signature of its own, so it must verify with the same
    // listed issuer; success for the main one does not cover it.
    if (hasCompanion) {
      IPKICertificate* companion = nullptr;
      // Asked for again because EarlierStart released its reference, hence also the new test for
      // null.
      pCertificate->GetKeyAgreementCertificate(&companion);
      ov::RefHolder<IPKICertificate> holdCompanion(companion);
      if (!companion || !f->VerifyCertificateByIssuer(companion, listed))
        return Fail(services, 50,
                    OV_TEXT("Виникла помилка при перевірці цілісності сертифіката відкр. ключа прот. розподілу"),
                    pCertificate, pszText, cbText);
    }
    // Detached so that the holder does not release the certificate the caller receives.
    if (ppIssuer) *ppIssuer = holdListed.Detach();
  } else {
    BOOL equal = FALSE;
    // The match rested on issuer and serial alone, so the whole encodings are compared: another
    // certificate with the same pair ends in 50. A comparison that could not be made gives 33.
    if (!f->CompareCertificateEncodings(listed, pCertificate, &equal))
      return Fail(services, 33,
                  OV_TEXT("Виникла помилка при перевірці сертифіката з використанням довірчого списку. Виникла "
                          "помилка при порівнянні сертифіката з довірчого списку з сертифікатом, що перевіряється"),
                  pCertificate, pszText, cbText);
    if (!equal)
      return Fail(services, 50,
                  OV_TEXT("Виникла помилка при підтвердженні статусу сертифіката. Сертифікат з довірчого списку не "
                          "відповідає сертифікату, статус якого потребував підтвердження"),
                  pCertificate, pszText, cbText);
  }
  // Set only here, so after a failure the caller still sees FALSE.
  if (pbOwnIdentity) *pbOwnIdentity = own;
  return 0;
}

// Finds a service by name or key identifier and hands out its certificate. It searches for the
// time given first and, if nothing matches, once more without a time.
DWORD GetTSLServiceCertificate(const TrustedListServices& services, LPCSTR pszName, const BYTE* pKeyID,
                               DWORD dwKeyKind, ULONGLONG qwKeyUsage, DWORD dwType, DWORD dwSubtype,
                               const SYSTEMTIME* pTime, IPKICertificate** ppCertificate) {
  if (ppCertificate) *ppCertificate = nullptr;
  TrustedListEnvironment& env = TheTrustedListEnvironment();
  const BOOL bAuto = env.AutoDownloadTSL && env.AutoDownloadTSL();
  IXMLTSPService* service = nullptr;
  DWORD rc = 0;
  for (const SYSTEMTIME* at : {pTime, (const SYSTEMTIME*)nullptr}) {
    rc = FindTSLService(services, nullptr, nullptr, pszName, pKeyID, dwKeyKind, qwKeyUsage, dwType, dwSubtype,
                        kNationalTerritory, at, FALSE, nullptr, bAuto, nullptr, nullptr, &service, nullptr, nullptr, 0);
    // Ends on an error or a match. With no time given it ends after the first round, since the
    // second would repeat the same search.
    if (rc != 0 || service || !pTime) break;
  }
  if (rc != 0) return rc;
  // Neither round found a service.
  if (!service) return 51;
  ov::RefHolder<IXMLTSPService> hold(service);
  return XMLTSPServiceGetCertificate(services.pFormats, service, ppCertificate);
}

namespace {

// What one signature check holds; released on every path.
struct SignerCheck {
  const TrustedListServices& services;
  char* pszText;
  size_t cbText;
  ov::RefHolder<IXMLSignatureStore> store;
  // Null until the signer has been read from the signature; from then on the error texts describe
  // it.
  ov::RefHolder<IPKICertificate> signer;

  DWORD Fail(DWORD dwCode, const char* pszMessage) {
    // The qualifier is needed: inside the struct the plain name would find this member instead of
    // the file's function.
    return ::Fail(services, dwCode, pszMessage, signer.get(), pszText, cbText);
  }
};

}  // namespace

// Verifies the XML signature, then judges the signer: valid at the signing time, with a fitting
// key usage and of the list's own country. At last the signer must be known, either as the same
// certificate in the file store or through the list of lists, which is itself verified by this
// method.
DWORD VerifyTSLSignature(const TrustedListServices& services, IXMLTSL* pList, char* pszText, size_t cbText) {
  SignerCheck check{services, pszText, cbText, {}, {}};
  const char* integrity = OV_TEXT("Виникла помилка при перевірці цілісності довірчого списку");
  if (!services.bInitialized || !services.pFormats || !services.pLists) return check.Fail(1, integrity);
  if (!pList) return check.Fail(2, integrity);
  SPKIFormats* f = services.pFormats;

  if (!services.VerifyList) return check.Fail(1, integrity);
  IXMLSignatureStore* store = nullptr;
  DWORD rc = services.VerifyList(pList->GetData(), pList->GetDataLength(), &store);
  if (rc != 0) {
    // Whatever a failed check handed out is not the list's signer.
    if (store) store->Release();
    return check.Fail(rc, integrity);
  }
  if (!store) return check.Fail(33, integrity);
  // Given to the check before the next call, so that a failure from here on releases it. The raw
  // pointer stays usable while the check lives.
  check.store = ov::RefHolder<IXMLSignatureStore>(store);
  IPKICertificate* signer = nullptr;
  rc = XMLCertificateGetObject(store, &signer);
  if (rc != 0) return check.Fail(rc, OV_TEXT("Виникла помилка при отримані сертифіката, яким підписано довірчий список"));
  check.signer = ov::RefHolder<IPKICertificate>(signer);
  BOOL present = FALSE;
  SYSTEMTIME signedAt{};
  rc = XMLSignatureStoreGetSigningTime(store, &present, &signedAt);
  if (rc != 0)
    return check.Fail(rc, OV_TEXT("Виникла помилка при отримані інформації про час підпису довірчого списку"));
  // The signer's validity is judged at the signing time, so a signature without one cannot be
  // accepted.
  if (!present) return check.Fail(33, OV_TEXT("Відсутній час підпису довірчого списку"));

  uint32_t outside = 0;
  // Two different outcomes: a failed call means an unreadable certificate and gives 50, while a
  // set flag means a time outside its validity and gives 52.
  if (!f->CheckCertificateValidAt(signer, &signedAt, &outside))
    return check.Fail(50, OV_TEXT("Виникла помилка при розборі сертифіката, яким підписано довірчий список"));
  const char* signerCheck = OV_TEXT("Виникла помилка при перевірці сертифіката, яким підписано довірчий список");
  if (outside) return check.Fail(52, signerCheck);
  ULONGLONG usage = 0;
  // One of the two lowest bits is enough: a usage of 6 passes, a usage of 4 does not.
  if (!f->GetCertificateKeyUsage(signer, &usage) || (usage & (1 | 2)) == 0) return check.Fail(50, signerCheck);

  const std::wstring territory = Territory(pList->GetSchemeTerritory());
  const bool isListOfLists = territory == kListOfListsTerritory;
  std::string subject;
  BYTE keyID[32] = {};
  if (!ReadSubject(f, signer, subject, keyID))
    return check.Fail(50, OV_TEXT("Виникла помилка при розборі сертифіката, яким підписано довірчий список"));
  // Both sides read "GR" as "EL", so a Greek signer fits a Greek list. The list of lists is
  // exempt, as its territory is not a country.
  if (!isListOfLists && TerritoryOf(f, subject.c_str()) != territory)
    return check.Fail(50, OV_TEXT("Довірчий список підписано сертифікатом іншої країни"));

  std::string issuer(kSPKITextBytes, '\0');
  BYTE serial[20] = {};
  if (!f->GetCertificateIssuerAndSerial(signer, &issuer[0], serial, nullptr))
    return check.Fail(50, OV_TEXT("Виникла помилка при розборі сертифіката, яким підписано довірчий список"));
  FSCertificateEntry* entry = nullptr;
  // A lookup that fails is treated like a certificate that is not there: the check goes on to the
  // list of lists.
  if (services.pCertificates && services.pCertificates->FindByIssuerAndSerial(issuer.c_str(), serial, &entry) == 0 &&
      entry) {
    Blob encoded = {0, nullptr};
    if (!f->EncodeObject(signer, &encoded))
      return check.Fail(50, OV_TEXT("Виникла помилка при розборі сертифіката, яким підписано довірчий список"));
    // Issuer and serial only located the entry; the full encoding must agree too. The blob is
    // freed before the result is judged, so neither outcome leaks it.
    rc = services.pCertificates->IsSameCertificate(entry, &encoded);
    f->FreeBlob(&encoded);
    // A different certificate under the same issuer and serial is final: the list of lists is not
    // asked.
    if (rc != 0)
      return check.Fail(50, OV_TEXT("Сертифікат, яким підписано довірчий список не співпадає з сертифікатом, який "
                                    "знаходиться в сховищі"));
    // A signer found in the store needs no confirmation from the list of lists.
    return 0;
  }
  // Nothing stands above the list of lists, so its signer has to be in the store. This also ends
  // the recursion below.
  if (isListOfLists)
    return check.Fail(51, OV_TEXT("Сертифікат, яким підписано довірчий список не знайдено в сховищі"));

  // Not in the store: the list of lists must name the signer for this list.
  IXMLOtherTSLPointer* toLists = nullptr;
  // The list's own pointer gives the location by which the stored list of lists is found. Code 7,
  // no such pointer, gets a message of its own.
  rc = XMLTSLFindOtherTSLPointer(pList, kListOfListsTerritory, &toLists);
  if (rc == 7)
    return check.Fail(51, OV_TEXT("Довірчий список не містить посилання на список довірчих списків (LOTL) ЄС"));
  if (rc != 0)
    return check.Fail(rc, OV_TEXT("Виникла помилка при отриманні посилання на список довірчих списків (LOTL) ЄС"));
  ov::RefHolder<IXMLOtherTSLPointer> holdToLists(toLists);
  TrustedListEnvironment& env = TheTrustedListEnvironment();
  if (env.AutoDownloadTSL && env.AutoDownloadTSL() && env.RefreshTSLs) {
    // Before the lookup, so that a newly downloaded list of lists is the one found. A failed
    // download ends the check.
    rc = env.RefreshTSLs(kListOfListsTerritory);
    if (rc != 0)
      return check.Fail(rc, OV_TEXT("Виникла помилка при завантаженні списку довірчих списків (LOTL) ЄС"));
  }
  FSTSLItem* item = nullptr;
  // Territory and location must both match, so a list of lists stored from another location is not
  // taken.
  rc = services.pLists->FindByTerritoryAndDistributionPoint(kListOfListsTerritory, toLists->GetTSLLocation(), &item);
  // Both texts begin with a Latin "C", as they always have.
  if (rc == 5) return check.Fail(51, OV_TEXT("Cписок довірчих списків (LOTL) ЄС не знайдено в сховищі"));
  if (rc != 0 || !item)
    return check.Fail(49, OV_TEXT("Виникла помилка при пошуку списку довірчих списків (LOTL) ЄС"));
  IXMLTSL* lists = nullptr;
  if (services.pLists->GetTSL(item, &lists) != 0 || !lists)
    return check.Fail(49, OV_TEXT("Виникла помилка при отриманні списку довірчих списків (LOTL) ЄС"));
  ov::RefHolder<IXMLTSL> holdLists(lists);
  // The same flag as in CheckCertificateByTrustedList, so one good check serves both. The list of
  // lists has to pass before its pointers are relied on.
  if (!services.pLists->GetCheckedFlag(item)) {
    rc = VerifyTSLSignature(services, lists, pszText, cbText);
    // The inner call has already written its text; another message here would overwrite the more
    // exact one.
    if (rc != 0) return rc;
    services.pLists->SetCheckedFlag(item);
  }
  IXMLOtherTSLPointer* back = nullptr;
  // The reverse direction: the list of lists must point to the territory of the list being
  // verified, so a list cannot vouch for itself by naming the list of lists.
  rc = XMLTSLFindOtherTSLPointer(lists, territory.c_str(), &back);
  if (rc == 7)
    return check.Fail(51, OV_TEXT("Cписок довірчих списків (LOTL) ЄС не містить посилання на довірчий список, "
                                  "який перевіряється"));
  if (rc != 0)
    return check.Fail(rc, OV_TEXT("Виникла помилка при пошуку довірчого списку, який перевіряється в списку "
                                  "довірчих списків (LOTL) ЄС"));
  ov::RefHolder<IXMLOtherTSLPointer> holdBack(back);
  BOOL has = FALSE;
  // The pointer has to hold the very signer of this list; that the territory is listed is not
  // enough.
  rc = XMLOtherTSLPointerHasIdentity(f, back, signer, &has);
  if (rc != 0)
    return check.Fail(rc, OV_TEXT("Виникла помилка при пошуку сертифіката, яким підписано довірчий список, у списку "
                                  "довірчих списків (LOTL) ЄС"));
  // The call succeeded but the signer is not among the identities, which is reported as 51 and not
  // as an error of the search.
  if (!has)
    return check.Fail(51, OV_TEXT("Сертифікат, яким підписано довірчий список, відсутній в списку довірчих списків "
                                  "(LOTL) ЄС"));
  return 0;
}
