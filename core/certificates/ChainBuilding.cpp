/*
 * Collects a certificate and its issuers into a signed-data list, checks that a chain ends in
 * something trusted, and checks that an authority's server certificates are at hand.
 * AppendCertificateChain starts a walk, and AppendLevel calls itself from certificate to issuer,
 * asking the trusted list first where it is in use and then the store. BuildCertificateChain looks
 * first at what the list already holds; BuildCertificateChainBundle encodes a list of its own.
 * CheckStoreChainToRoot climbs in a separate loop and collects nothing. Both climbs remember whom
 * they have visited, so that certificates naming each other in a circle end the search.
 */
#include "certificates/ChainBuilding.h"

#include <string.h>

#include <string>
#include <vector>

#include "RefHolder.h"
#include "certificates/ServerAddresses.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"
#include "frame/ErrorCodes.h"
#include "trustedlists/TrustedListServerCertificates.h"

namespace {

using CertificateRef = ov::RefHolder<IPKICertificate>;

// What a step compares: 8-bit names of the formats object and the two
// 32-byte key identifiers (both required).
struct ChainIdentity {
  std::string issuer;
  std::string subject;
  BYTE serial[20] = {};
  BYTE authorityKeyID[32] = {};
  BYTE subjectKeyID[32] = {};

  bool Read(SPKIFormats* pFormats, IPKICertificate* pCertificate) {
    // A self-signed root need not name its own key: without the extension
    // the identifier stays zero and only a root can end the walk.
    uint32_t dwPresent = 0;
    return ReadIssuerText(pFormats, pCertificate, &issuer, serial, nullptr) &&
           pFormats->GetCertificateKeyIdentifierFlag(pCertificate, &dwPresent, authorityKeyID) &&
           ReadSubjectText(pFormats, pCertificate, &subject, subjectKeyID);
  }
  // Either sign is enough: equal names, or an authority key identifier equal to its own. It says
  // only how the certificate describes itself; no signature is checked here.
  bool IsRoot() const { return issuer == subject || memcmp(authorityKeyID, subjectKeyID, 32) == 0; }
  // The walk's visited mark: who the certificate is, by name and key.
  std::string Mark() const { return subject + '\n' + std::string(reinterpret_cast<const char*>(subjectKeyID), 32); }
};

// An entry that has not been installed counts as "no", so the walk then relies on the store alone.
bool UseTSL() {
  TrustedListEnvironment& env = TheTrustedListEnvironment();
  return env.UseTSL != nullptr && env.UseTSL();
}

bool AutoDownloadTSL() {
  TrustedListEnvironment& env = TheTrustedListEnvironment();
  return env.AutoDownloadTSL != nullptr && env.AutoDownloadTSL();
}

// The store's certificates of the issuer's servers (kind 2) with the same
// authority key identifier but another type or sub-type than the one asked
// about.
DWORD AddServerCertificates(const TrustedListServices& services, IPKISignedData* pList, const std::string& issuer,
                            const BYTE* pAuthorityKeyID, ULONGLONG type, ULONGLONG subtype) {
  SPKIFormats* pFormats = services.pFormats;
  IFSCertificates* pStore = services.pCertificates;
  FSCertificateEntry* pEntry = nullptr;
  // Any nonzero result or null entry ends the enumeration and counts as the end of the list, not
  // as a failure.
  for (DWORD r = pStore->EnumFirst(&pEntry, TRUE, 2, 0); r == 0 && pEntry != nullptr;
       r = pStore->EnumNext(&pEntry, TRUE, 2, 0)) {
    CertificateRef server;
    // One server certificate that cannot be loaded or read fails the whole call, even if it
    // belongs to another authority, because that cannot be known before it is read.
    if (pStore->GetCertificate(pEntry, server.out()) != 0 || !server)
      return OV_ERROR_BAD_CERTIFICATE;
    std::string serverIssuer;
    BYTE aki[32] = {};
    ULONGLONG serverType = 0, serverSubtype = 0;
    if (!ReadIssuerText(pFormats, server.get(), &serverIssuer, nullptr, aki) ||
        !pFormats->GetCertificateSubjectType(server.get(), &serverType, &serverSubtype))
      return OV_ERROR_BAD_CERTIFICATE;
    // For a certificate of type 2, sub-type 3, a server of type 2, sub-type 2 is added and another
    // of 2 and 3 is passed over.
    if (serverIssuer != issuer || memcmp(aki, pAuthorityKeyID, 32) != 0 ||
        (serverType == type && serverSubtype == subtype))
      continue;
    if (pList->AddCertificate(server.get()) != 0)
      return OV_ERROR_DATA_FORMAT;
  }
  return 0;
}

// What all levels of one walk share. It refers to the caller's services and list and owns only the
// visited marks, so it must not outlive the call that made it.
struct Walk {
  const TrustedListServices& services;
  IPKISignedData* pList;
  BOOL bWithServers;
  BOOL bNoTSL;
  std::vector<std::string> visited;
};

// Adds one certificate, then finds its issuer and recurses, so the list runs from the certificate
// towards the root. Nothing is taken back on failure: the list keeps what was added before the
// error, and a caller that needs all or nothing must discard it.
DWORD AppendLevel(Walk& walk, IPKICertificate* pCertificate, BOOL bWithLinked) {
  SPKIFormats* pFormats = walk.services.pFormats;
  ChainIdentity id;
  DWORD keyKind = 0;
  ULONGLONG type = 0, subtype = 0;
  if (!id.Read(pFormats, pCertificate) || pCertificate->GetPublicKeyKind(&keyKind) != 0 ||
      !pFormats->GetCertificateSubjectType(pCertificate, &type, &subtype))
    return OV_ERROR_BAD_CERTIFICATE;
  // A certificate met again, or a chain past any real length, is a cycle:
  // its issuer is never found.
  const std::string mark = id.Mark();
  // Tested before the certificate is added, so a cycle puts no certificate of the climb in the
  // list a second time.
  for (const std::string& seen : walk.visited)
    if (seen == mark)
      return OV_ERROR_CERTIFICATE_NOT_FOUND;
  if (walk.visited.size() >= static_cast<size_t>(kMaxIssuerChainDepth))
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  walk.visited.push_back(mark);

  if (walk.pList->AddCertificate(pCertificate) != 0)
    return OV_ERROR_DATA_FORMAT;
  // True at most for the certificate the walk began with, since the recursion passes FALSE:
  // companions of issuers are not collected.
  if (bWithLinked) {
    CertificateRef agreement, rsa;
    // On failure the holder is emptied, so that whatever the call may have left in it is not added
    // below.
    if (pCertificate->GetKeyAgreementCertificate(agreement.out()) != 0)
      agreement.Reset();
    if (pCertificate->GetRSACertificate(rsa.out()) != 0)
      rsa.Reset();
    // The formats object's companion stays the certificate's own reference.
    IPKICertificate* pECDSA = pFormats->GetLinkedCertificate(pCertificate);
    for (IPKICertificate* pLinked : {agreement.get(), rsa.get(), pECDSA})
      if (pLinked != nullptr && walk.pList->AddCertificate(pLinked) != 0)
        return OV_ERROR_DATA_FORMAT;
  }
  // Comes after the addition, so the root itself is in the list.
  if (id.IsRoot())
    return 0;

  CertificateRef issuer;
  BOOL bOwnIdentity = FALSE;
  // A failed search of the trusted list ends the walk. Only a search that succeeds without
  // yielding a certificate leaves issuer empty and lets the store below have its turn.
  if (!walk.bNoTSL && UseTSL()) {
    ov::RefHolder<IXMLTSL> list;
    if (const DWORD r = FindIssuerInTrustedList(walk.services, id.issuer.c_str(), id.authorityKeyID, issuer.out(),
                                                &bOwnIdentity, walk.bWithServers ? list.out() : nullptr))
      return r;
    // The authority's other servers, as the same list names them.
    if (issuer && list && walk.bWithServers) {
      if (const DWORD r = XMLTSPFindServiceByCertificate(pFormats, id.issuer.c_str(), id.authorityKeyID, type, subtype,
                                                         list.get(), walk.pList, walk.services.NationalBase()))
        return r;
    }
  }
  // Also the only source when trusted lists are off or bNoTSL is set, so only then does the store
  // have to be open.
  if (!issuer) {
    IFSCertificates* pStore = walk.services.pCertificates;
    if (pStore == nullptr || !pStore->IsOpened())
      return OV_ERROR_FILE_STORE;
    FSCertificateEntry* pEntry = nullptr;
    // Name and key identifier must both fit: an authority that has changed its key has several
    // certificates under one name.
    if (pStore->FindByKeyID(id.issuer.c_str(), id.authorityKeyID, &pEntry, nullptr) != 0 || pEntry == nullptr)
      return OV_ERROR_CERTIFICATE_NOT_FOUND;
    if (pStore->GetCertificate(pEntry, issuer.out()) != 0 || !issuer)
      return OV_ERROR_FILE_STORE;
    // Here the servers come from the store; for an issuer found in the trusted list they were
    // added from that list above.
    if (walk.bWithServers) {
      std::string issuerSubject;
      if (!ReadSubjectText(pFormats, issuer.get(), &issuerSubject, nullptr))
        return OV_ERROR_BAD_CERTIFICATE;
      if (const DWORD r =
              AddServerCertificates(walk.services, walk.pList, issuerSubject, id.authorityKeyID, type, subtype))
        return r;
    }
  }

  // The walk is passed by reference, so the next level sees the marks made so far. Its result may
  // come from any level further up.
  const DWORD r = AppendLevel(walk, issuer.get(), FALSE);
  // An authority (or its time-stamp server) with an RSA or ECDSA key whose
  // issuer a trusted list names as its own identity needs no root beyond.
  if (r == OV_ERROR_CERTIFICATE_NOT_FOUND && bOwnIdentity && (keyKind == 2 || keyKind == 4) &&
      (type == 1 || (type == 2 && subtype == 2)))
    return 0;
  return r;
}

// Finds the store's entry by the root's own name and key, compares the full encodings, and then
// verifies the certificate with itself as issuer. The store must be open, which the caller has
// checked.
bool IsTrustAnchor(const TrustedListServices& services, IPKICertificate* pCertificate, const ChainIdentity& id) {
  IFSCertificates* pStore = services.pCertificates;
  FSCertificateEntry* pEntry = nullptr;
  if (pStore->FindByKeyID(id.subject.c_str(), id.subjectKeyID, &pEntry, nullptr) != 0 || pEntry == nullptr)
    return false;
  Blob encoded = {0, nullptr};
  if (pCertificate->Encode(&encoded) != 0 || encoded.data == nullptr)
    return false;
  // The result is kept so that the blob can be freed on both outcomes before returning.
  const bool held = pStore->IsSameCertificate(pEntry, &encoded) == 0;
  services.pFormats->FreeBlob(&encoded);
  return held && services.pFormats->VerifyCertificateByIssuer(pCertificate, pCertificate);
}

}  // namespace

// Reads the name into a buffer of kSPKITextBytes and cuts it to its text. Where given, pSerial
// needs 20 bytes and pAuthorityKeyID 32; either may be null when not wanted. After a failure
// *pIssuer still holds the uncut buffer and must not be used.
bool ReadIssuerText(SPKIFormats* pFormats, IPKICertificate* pCertificate, std::string* pIssuer, BYTE* pSerial,
                    BYTE* pAuthorityKeyID) {
  pIssuer->assign(kSPKITextBytes, '\0');
  if (!pFormats->GetCertificateIssuerAndSerial(pCertificate, &(*pIssuer)[0], pSerial, pAuthorityKeyID))
    return false;
  // Without the cut the string would keep its full buffer length, and marks and comparisons would
  // include the bytes behind the terminator.
  pIssuer->resize(strlen(pIssuer->c_str()));
  return true;
}

// The counterpart for the subject, with the same buffer and cut; pSubjectKeyID takes 32 bytes or
// is null.
bool ReadSubjectText(SPKIFormats* pFormats, IPKICertificate* pCertificate, std::string* pSubject,
                     BYTE* pSubjectKeyID) {
  pSubject->assign(kSPKITextBytes, '\0');
  if (!pFormats->GetCertificateSubjectInfo(pCertificate, &(*pSubject)[0], pSubjectKeyID, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr))
    return false;
  pSubject->resize(strlen(pSubject->c_str()));
  return true;
}

// Success does not mean an issuer was found: test *ppIssuer as well. It is not written when the
// search returns no service, so the caller must pass in an empty pointer.
DWORD FindIssuerInTrustedList(const TrustedListServices& services, LPCSTR pszIssuer, const BYTE* pAuthorityKeyID,
                              IPKICertificate** ppIssuer, BOOL* pbOwnIdentity, IXMLTSL** ppList) {
  // Cleared before the search, so that every failure leaves the caller a null list.
  if (ppList != nullptr)
    *ppList = nullptr;
  FSTSLItem* pItem = nullptr;
  ov::RefHolder<IXMLTSL> list;
  ov::RefHolder<IXMLTSPService> service;
  char text[1024] = {};
  const DWORD r = FindTSLService(services, nullptr, nullptr, pszIssuer, pAuthorityKeyID, 0, 0, 0, 0,
                                 nullptr, nullptr, TRUE, nullptr, AutoDownloadTSL() ? TRUE : FALSE, &pItem,
                                 list.out(), service.out(), pbOwnIdentity, text, sizeof(text));
  if (r != 0)
    return r;
  // A service whose certificate cannot be read counts as no issuer rather than an error, which
  // lets AppendLevel go on to the store.
  if (service && XMLTSPServiceGetCertificate(services.pFormats, service.get(), ppIssuer) != 0)
    *ppIssuer = nullptr;
  // Passes the reference on to the caller, who must release it. When no list was asked for, the
  // holder releases it on return.
  if (ppList != nullptr)
    *ppList = list.Detach();
  return 0;
}


DWORD AppendCertificateChain(const TrustedListServices& services, IPKICertificate* pCertificate,
                             IPKISignedData* pList, BOOL bWithServers, BOOL bWithLinked, BOOL bNoTSL) {
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pCertificate == nullptr || pList == nullptr)
    return OV_ERROR_BAD_CERTIFICATE;
  // Each call starts with no marks; certificates already in pList are not looked at, and that is
  // left to BuildCertificateChain.
  Walk walk{services, pList, bWithServers, bNoTSL, {}};
  return AppendLevel(walk, pCertificate, bWithLinked);
}

DWORD BuildCertificateChain(const TrustedListServices& services, IPKICertificate* pCertificate,
                            IPKISignedData* pList, BOOL bWithIssuers, BOOL bWithServers, BOOL bSkipPresent,
                            BOOL bNoTSL) {
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pCertificate == nullptr || pList == nullptr)
    return OV_ERROR_BAD_CERTIFICATE;
  SPKIFormats* pFormats = services.pFormats;
  bool present = false, issuerPresent = false;
  // Without bSkipPresent the list is not read and both flags stay false, so the certificate is
  // added whatever the list holds.
  if (bSkipPresent) {
    std::string issuer;
    BYTE serial[20] = {};
    BYTE aki[32] = {};
    BOOL bHasAKI = FALSE;
    uint32_t dwHasAKI = 0;
    if (!ReadIssuerText(pFormats, pCertificate, &issuer, serial, nullptr) ||
        !pFormats->GetCertificateKeyIdentifierFlag(pCertificate, &dwHasAKI, aki))
      return OV_ERROR_BAD_CERTIFICATE;
    bHasAKI = dwHasAKI != 0;
    DWORD count = 0;
    if (pList->GetCertificateCount(&count) != 0)
      return OV_ERROR_DATA_FORMAT;
    for (DWORD i = 0; i < count; ++i) {
      CertificateRef entry;
      if (pList->GetCertificate(i, entry.out()) != 0 || !entry)
        return OV_ERROR_DATA_FORMAT;
      std::string entryIssuer;
      BYTE entrySerial[20] = {};
      if (!ReadIssuerText(pFormats, entry.get(), &entryIssuer, entrySerial, nullptr))
        return OV_ERROR_BAD_CERTIFICATE;
      // Issuer and serial number together identify a certificate, so the encodings need not be
      // compared.
      if (entryIssuer == issuer && memcmp(entrySerial, serial, 20) == 0)
        present = true;
      if (bWithIssuers) {
        std::string subject;
        BYTE ski[32] = {};
        if (!ReadSubjectText(pFormats, entry.get(), &subject, ski))
          return OV_ERROR_BAD_CERTIFICATE;
        // A certificate without an authority key identifier accepts an issuer by name alone; with
        // one, the key must match too.
        if (subject == issuer && (!bHasAKI || memcmp(aki, ski, 32) == 0))
          issuerPresent = true;
      }
      // Stops reading as soon as the rest of the list can no longer change the outcome.
      if (present && (!bWithIssuers || issuerPresent))
        return 0;
    }
  }
  // The full walk runs only when neither the certificate nor its issuer is there. With two
  // certificates of one authority, the first brings the issuers along; the second finds its issuer
  // present and is added alone below.
  if (bWithIssuers && !present && !issuerPresent)
    return AppendCertificateChain(services, pCertificate, pList, bWithServers, FALSE, bNoTSL);
  if (present)
    return 0;
  return pList->AddCertificate(pCertificate) == 0 ? 0 : OV_ERROR_DATA_FORMAT;
}

// Collects into a new list with the certificate's companions included, then encodes it. Until that
// last step *pBundle is not touched, so a failed walk leaves it as it was.
DWORD BuildCertificateChainBundle(const TrustedListServices& services, IPKICertificate* pCertificate,
                                  Blob* pBundle, BOOL bWithServers, BOOL bNoTSL) {
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pBundle == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  ov::RefHolder<IPKISignedData> list;
  if (!services.pFormats->CreateEmptySignedData(list.out()) || !list)
    return OV_ERROR_DATA_FORMAT;
  if (const DWORD r = AppendCertificateChain(services, pCertificate, list.get(), bWithServers, TRUE, bNoTSL))
    return r;
  return services.pFormats->EncodeSignedDataAsContentInfo(list.get(), pBundle) ? 0 : OV_ERROR_DATA_FORMAT;
}

// Climbs from issuer to issuer until a certificate is in the trusted list or a root is reached.
// Only the store supplies issuers here; the trusted list can end the climb but not extend it.
DWORD CheckStoreChainToRoot(const TrustedListServices& services, IPKICertificate* pCertificate) {
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  IFSCertificates* pStore = services.pCertificates;
  if (pStore == nullptr || !pStore->IsOpened())
    return OV_ERROR_FILE_STORE;
  if (pCertificate == nullptr)
    return OV_ERROR_BAD_CERTIFICATE;
  const bool useTSL = UseTSL();
  // The holder releases what it holds, so the caller's certificate needs a reference of its own
  // before going in.
  pCertificate->AddRef();
  CertificateRef current(pCertificate);
  std::vector<std::string> visited;
  for (;;) {
    // Asked at each level and before the names are read, so a listed authority ends the climb
    // without a root in the store.
    if (useTSL && IsCertificateInTrustedList(services, current.get()))
      return 0;
    ChainIdentity id;
    if (!id.Read(services.pFormats, current.get()))
      return OV_ERROR_BAD_CERTIFICATE;
    if (id.IsRoot()) {
      // Where trusted lists are used and downloaded automatically, they decide alone: a root that
      // they do not contain is refused even if the store holds it.
      if (useTSL && AutoDownloadTSL())
        return OV_ERROR_CERTIFICATE_NOT_FOUND;
      // Looking self-signed is not enough: the store must hold this very
      // root, and its signature must be its own.
      return IsTrustAnchor(services, current.get(), id) ? 0 : OV_ERROR_CERTIFICATE_NOT_FOUND;
    }
    const std::string mark = id.Mark();
    for (const std::string& seen : visited)
      if (seen == mark)
        return OV_ERROR_CERTIFICATE_NOT_FOUND;
    // Bounds the climb even when each certificate is a new one; the depth counts the certificates
    // passed so far, the first included.
    if (visited.size() >= static_cast<size_t>(kMaxIssuerChainDepth))
      return OV_ERROR_CERTIFICATE_NOT_FOUND;
    visited.push_back(mark);
    FSCertificateEntry* pEntry = nullptr;
    if (pStore->FindByKeyID(id.issuer.c_str(), id.authorityKeyID, &pEntry, nullptr) != 0 || pEntry == nullptr)
      return OV_ERROR_CERTIFICATE_NOT_FOUND;
    CertificateRef issuer;
    if (pStore->GetCertificate(pEntry, issuer.out()) != 0 || !issuer)
      return OV_ERROR_FILE_STORE;
    // The issuer becomes the certificate examined next. The identity is read anew on each pass, so
    // nothing of the previous level remains.
    current = std::move(issuer);
  }
}

// For each sub-kind asked for, the store must hold a server certificate of the same issuer and
// authority key that is valid now, unless an address makes it unnecessary. The first sub-kind
// without one ends the check.
DWORD CheckAuthorityServerCertificates(const TrustedListServices& services, IPKICertificate* pCertificate,
                                       DWORD dwSubKind) {
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  IFSCertificates* pStore = services.pCertificates;
  if (pStore == nullptr || !pStore->IsOpened())
    return OV_ERROR_FILE_STORE;
  if (pCertificate == nullptr || dwSubKind > 3)
    return OV_ERROR_BAD_CERTIFICATE;
  SPKIFormats* pFormats = services.pFormats;
  std::string issuer;
  BYTE aki[32] = {};
  // Full-size buffers for the three addresses. Only their first character is looked at later, so
  // they are not cut to length.
  std::string ocsp(kSPKITextBytes, '\0'), caIssuers(kSPKITextBytes, '\0'), tsp(kSPKITextBytes, '\0');
  if (!ReadIssuerText(pFormats, pCertificate, &issuer, nullptr, aki) ||
      !pFormats->GetCertificateAccessInfo(pCertificate, &ocsp[0], &caIssuers[0], &tsp[0]))
    return OV_ERROR_BAD_CERTIFICATE;
  // 0 stands for all sub-kinds and gives the range 1 to 3; any other value gives a range of one,
  // such as 2 to 2.
  const DWORD first = dwSubKind == 0 ? 1 : dwSubKind;
  const DWORD last = dwSubKind == 0 ? 3 : dwSubKind;
  for (DWORD k = first; k <= last; ++k) {
    if (k == 3) {
      char address[1024] = {}, port[64] = {};
      // Sub-kind 3 needs no certificate in the store when the certificate names an OCSP address
      // itself or one is found for its issuer.
      if (ocsp[0] != '\0' || FindOCSPAccessInfoForIssuer(issuer.c_str(), address, port))
        continue;
    }
    // Likewise for sub-kind 2 when the certificate names a time-stamp address. Sub-kind 1 has no
    // such way out.
    if (k == 2 && tsp[0] != '\0')
      continue;
    bool found = false;
    FSCertificateEntry* pEntry = nullptr;
    for (DWORD r = pStore->EnumFirst(&pEntry, TRUE, 2, k); r == 0 && pEntry != nullptr && !found;
         r = pStore->EnumNext(&pEntry, TRUE, 2, k)) {
      CertificateRef server;
      if (pStore->GetCertificate(pEntry, server.out()) != 0 || !server)
        return OV_ERROR_BAD_CERTIFICATE;
      std::string serverIssuer;
      BYTE serverAKI[32] = {};
      if (!ReadIssuerText(pFormats, server.get(), &serverIssuer, nullptr, serverAKI))
        return OV_ERROR_BAD_CERTIFICATE;
      // Other authorities' servers are passed over before the validity check, so an expired one
      // among them does not matter.
      if (serverIssuer != issuer || memcmp(serverAKI, aki, 32) != 0)
        continue;
      SYSTEMTIME now;
      GetSystemTime(&now);
      // Starts as "outside", so a server counts as valid only if the check itself clears the
      // value.
      uint32_t dwOutside = 1;
      if (!pFormats->CheckCertificateValidAt(server.get(), &now, &dwOutside))
        return OV_ERROR_BAD_CERTIFICATE;
      // An expired server is no error: the search goes on, and a renewed certificate further along
      // can still satisfy the sub-kind.
      found = dwOutside == 0;
    }
    if (!found)
      return OV_ERROR_CERTIFICATE_NOT_FOUND;
  }
  return 0;
}
