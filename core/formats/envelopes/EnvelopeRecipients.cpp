// Who an envelope is for and who sent it, read without decrypting: the
// recipients counted over all recipient infos, the own entry's originator,
// and the certificates the envelope carries.

#include "formats/envelopes/Envelope.h"

using namespace spkicms;
using namespace spkienv;

namespace {

// One recipient info as a group of recipients: a key-agreement info holds
// its encrypted keys, a key-transport info one recipient.
struct Group {
  // Read sets this to 1 for key transport or 2 for key agreement, and it decides which of the two
  // references below is filled. With another kind both stay empty.
  DWORD kind = 0;
  PKIRef<IPKIKeyAgreeRecipientInfo> agree;
  PKIRef<IPKIKeyTransRecipientInfo> transport;

  // Must succeed before the other methods are called: they go by kind and use the matching
  // reference without testing it. FALSE means the envelope could not give the info, while an
  // unknown kind still succeeds, so callers can step over it.
  bool Read(IPKIEnvelopedData* ed, DWORD index) {
    if (ed->GetRecipientInfoKind(index, &kind) != 0) return false;
    if (kind == 2) return ed->GetKeyAgreeRecipientInfo(index, agree.out()) == 0;
    if (kind == 1) return ed->GetKeyTransRecipientInfo(index, transport.out()) == 0;
    return true;  // another kind holds no recipient named here
  }
  // An unknown kind counts as zero recipients, so it takes up no index in the callers' loops.
  bool Count(DWORD* count) const {
    if (kind == 2) return agree->GetEncryptedKeyCount(count) == 0;
    *count = kind == 1 ? 1 : 0;
    return true;
  }
  // j counts within this group and plays no part for key transport, which has a single recipient.
  // The issuer buffer must hold kIssuerChars characters. The key identifier is not fetched, so a
  // caller that has to match by it reads the identity from the info itself, as RemoveRecipient
  // does.
  bool Identity(DWORD j, DWORD* idKind, WCHAR* issuer, BYTE serial[20]) const {
    DWORD chars = kIssuerChars;
    if (kind == 2) return agree->GetEncryptedKeyIdentity(j, idKind, issuer, &chars, serial, nullptr) == 0;
    return kind == 1 && transport->GetIdentity(idKind, issuer, &chars, serial, nullptr) == 0;
  }
  // The originator when it is named by issuer and serial.
  bool Originator(WCHAR* issuer, BYTE serial[20]) const {
    // Only a key-agreement info carries an originator, so key transport fails here. An originator
    // named by key identifier or by a bare key fails as well, because the callers have nowhere to
    // put it.
    DWORD originatorKind = 0, chars = kIssuerChars;
    return kind == 2 && agree->GetOriginator(&originatorKind, issuer, &chars, serial, nullptr, nullptr, nullptr) == 0 &&
           originatorKind == 1;
  }
};

}  // namespace

BOOL SPKIFormats::GetRecipientsCount(IPKIEnvelopedData* pEnvelopedData, DWORD* pdwCount) {
  if (!pEnvelopedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD groups = 0, total = 0;
    if (pEnvelopedData->GetRecipientInfoCount(&groups) != 0) return FALSE;
    // Infos and recipients are different counts: one key-transport info and one key-agreement info
    // with three encrypted keys give two groups but a total of 4. One unreadable info fails the
    // whole call, so a partial total is never handed out.
    for (DWORD i = 0; i < groups; ++i) {
      Group g;
      DWORD n = 0;
      if (!g.Read(pEnvelopedData, i) || !g.Count(&n)) return FALSE;
      total += n;
    }
    if (pdwCount) *pdwCount = total;
    return TRUE;
  });
}

// The index runs over all recipients in the order GetRecipientsCount adds them, so valid values
// are 0 up to that total less one. Text outputs need room for kIssuerChars bytes and serial
// outputs for 20; each output may be null.
BOOL SPKIFormats::GetRecipientInfoByIndex(IPKIEnvelopedData* pEnvelopedData, DWORD dwIndex, LPSTR pszIssuer,
                                          BYTE* pSerial, LPSTR pszOriginatorIssuer, BYTE* pOriginatorSerial) {
  if (!pEnvelopedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD groups = 0;
    if (pEnvelopedData->GetRecipientInfoCount(&groups) != 0) return FALSE;
    for (DWORD i = 0; i < groups; ++i) {
      Group g;
      DWORD n = 0;
      if (!g.Read(pEnvelopedData, i) || !g.Count(&n)) return FALSE;
      // Turns the global index into one within the group. With groups of 1, 3 and 2 recipients,
      // index 3 first becomes 2, which is below 3, so it names the third key of the second group.
      // An unknown kind has n = 0 and is passed over without changing the index.
      if (dwIndex >= n) {
        dwIndex -= n;
        continue;
      }
      // The entry the index names must be named by issuer and serial, and so
      // must its originator when that is asked for; else the call fails.
      WCHAR issuer[kIssuerChars], originator[kIssuerChars];
      BYTE serial[20], originatorSerial[20];
      DWORD kind = 0;
      if (!g.Identity(dwIndex, &kind, issuer, serial) || kind != 1) return FALSE;
      // Key-transport recipients have no originator, so asking for either originator output makes
      // the call fail for them; with both null the recipient alone is returned.
      bool wantOriginator = pszOriginatorIssuer || pOriginatorSerial;
      if (wantOriginator && !g.Originator(originator, originatorSerial)) return FALSE;
      // The conversion can fail after earlier outputs were written, so the outputs mean something
      // only when the call returns TRUE.
      if (pszIssuer && m_pLibrary->WideToMultiByte(issuer, pszIssuer, kIssuerChars) != 0) return FALSE;
      if (pSerial) memcpy(pSerial, serial, 20);
      if (pszOriginatorIssuer && m_pLibrary->WideToMultiByte(originator, pszOriginatorIssuer, kIssuerChars) != 0)
        return FALSE;
      if (pOriginatorSerial) memcpy(pOriginatorSerial, originatorSerial, 20);
      return TRUE;
    }
    // Reached when the index is at or past the total, and for an envelope without recipients.
    return FALSE;
  });
}

// Walks every recipient until one is named by the issuer and serial of the certificate, then
// returns that group's originator. Recipients named by key identifier are not matched here;
// GetEnvelopeOriginatorInfo handles those and the other originator kinds.
BOOL SPKIFormats::GetEnvelopeOriginatorForCertificate(IPKIEnvelopedData* pEnvelopedData,
                                                      IPKICertificate* pCertificate, LPSTR pszIssuer,
                                                      BYTE* pSerial) {
  if (!pEnvelopedData || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The certificate compared below is the one KeyAgreementCertificate returns, which need not be
    // the one passed in. The holder is declared in this scope so that it lives as long as cert is
    // used.
    PKIRef<IPKICertificate> hold;
    IPKICertificate* cert = KeyAgreementCertificate(pCertificate, hold);
    // Checked before any recipient is read: without this usage the certificate cannot be the
    // subject of a key-agreement entry.
    if (!CertificateHasKeyUsage(16, cert)) return FALSE;
    std::wstring own;
    BYTE ownSerial[20];
    if (!IssuerText(cert, own) || cert->GetSerialNumber(ownSerial) != 0) return FALSE;
    DWORD groups = 0;
    if (pEnvelopedData->GetRecipientInfoCount(&groups) != 0) return FALSE;
    for (DWORD i = 0; i < groups; ++i) {
      Group g;
      DWORD n = 0;
      if (!g.Read(pEnvelopedData, i) || !g.Count(&n)) return FALSE;
      for (DWORD j = 0; j < n; ++j) {
        WCHAR issuer[kIssuerChars];
        BYTE serial[20];
        DWORD kind = 0;
        if (!g.Identity(j, &kind, issuer, serial)) return FALSE;
        // Issuer and serial must both agree, since a serial number is unique only within its
        // issuer. The kind is tested first because the other two buffers hold a name only for kind
        // 1.
        if (kind != 1 || own != issuer || memcmp(serial, ownSerial, 20) != 0) continue;
        WCHAR originator[kIssuerChars];
        BYTE originatorSerial[20];
        // All keys of a group share one originator, so if it is not named by issuer and serial the
        // rest of this group cannot help. The search goes on with the next group.
        if (!g.Originator(originator, originatorSerial)) break;
        if (pszIssuer && m_pLibrary->WideToMultiByte(originator, pszIssuer, kIssuerChars) != 0) return FALSE;
        if (pSerial) memcpy(pSerial, originatorSerial, 20);
        return TRUE;
      }
    }
    return FALSE;
  });
}

// The three criteria are combined with AND, and a null one is not tested; with all three null the
// first certificate matches. A null ppCertificate turns the call into a plain test for presence.
BOOL SPKIFormats::FindEnvelopeCertificate(IPKIEnvelopedData* pEnvelopedData, LPCSTR pszIssuer, const BYTE* pSerial,
                                          const BYTE* pKeyId, IPKICertificate** ppCertificate) {
  if (ppCertificate) *ppCertificate = nullptr;
  if (!pEnvelopedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    std::wstring wantIssuer;
    // The issuer is converted once before the loop, and text that cannot be converted fails the
    // call instead of matching nothing.
    if (pszIssuer && !TextToWide(pszIssuer, wantIssuer)) return FALSE;
    DWORD count = 0;
    if (pEnvelopedData->GetCertificateCount(&count) != 0) return FALSE;
    for (DWORD i = 0; i < count; ++i) {
      PKIRef<IPKICertificate> cert;
      // A certificate that cannot be fetched ends the search, whereas one that lacks a requested
      // attribute is merely skipped below.
      if (pEnvelopedData->GetCertificate(i, cert.out()) != 0) return FALSE;
      std::wstring issuer;
      BYTE serial[20], keyId[32];
      if (pszIssuer && (!IssuerText(cert.get(), issuer) || issuer != wantIssuer)) continue;
      if (pSerial && (cert->GetSerialNumber(serial) != 0 || memcmp(serial, pSerial, 20) != 0)) continue;
      if (pKeyId && (!SubjectKeyId(cert.get(), keyId) || memcmp(keyId, pKeyId, 32) != 0)) continue;
      // Detach hands the reference to the caller, who must release it. Without it the local holder
      // would release the certificate on return.
      if (ppCertificate) *ppCertificate = cert.Detach();
      return TRUE;
    }
    return FALSE;
  });
}

// Removes the certificate's entry from each recipient info that has one. Finding none is still
// success with a count of 0, so callers must look at pdwRemoved to learn whether anything changed.
// If a later step fails, removals already made stay in the envelope and in the count.
BOOL SPKIFormats::RemoveRecipient(IPKIEnvelopedData* pEnvelopedData, IPKICertificate* pCertificate,
                                  DWORD* pdwRemoved) {
  if (pdwRemoved) *pdwRemoved = 0;
  if (!pEnvelopedData || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    std::wstring own;
    BYTE ownSerial[20], ownKeyId[32];
    if (!IssuerText(pCertificate, own) || pCertificate->GetSerialNumber(ownSerial) != 0) return FALSE;
    // A certificate without a key identifier can still be matched by issuer and serial; hasKeyId
    // keeps the unfilled buffer from being compared.
    bool hasKeyId = SubjectKeyId(pCertificate, ownKeyId);
    auto matches = [&](DWORD kind, const WCHAR* issuer, const BYTE* serial, const BYTE* keyId) {
      if (kind == 1) return own == issuer && memcmp(serial, ownSerial, 20) == 0;
      return kind == 2 && hasKeyId && memcmp(keyId, ownKeyId, 32) == 0;
    };
    DWORD groups = 0;
    if (pEnvelopedData->GetRecipientInfoCount(&groups) != 0) return FALSE;
    // The index is advanced in the body, because removing an info moves the next one into its
    // place.
    for (DWORD i = 0; i < groups;) {
      Group g;
      if (!g.Read(pEnvelopedData, i)) return FALSE;
      WCHAR issuer[kIssuerChars];
      BYTE serial[20], keyId[32];
      DWORD kind = 0, chars = kIssuerChars;
      bool removeInfo = false;
      if (g.kind == 1) {
        if (g.transport->GetIdentity(&kind, issuer, &chars, serial, keyId) != 0) return FALSE;
        removeInfo = matches(kind, issuer, serial, keyId);
      } else if (g.kind == 2) {
        DWORD n = 0;
        if (g.agree->GetEncryptedKeyCount(&n) != 0) return FALSE;
        for (DWORD j = 0; j < n; ++j) {
          // The length goes in as the buffer size and may come back changed, so it is set again
          // for each key.
          chars = kIssuerChars;
          if (g.agree->GetEncryptedKeyIdentity(j, &kind, issuer, &chars, serial, keyId) != 0) return FALSE;
          if (!matches(kind, issuer, serial, keyId)) continue;
          // The last key takes its whole info with it, so no key-agreement info is left without
          // recipients. With two or more keys only the matching one goes, and the others keep the
          // shared originator.
          if (n < 2) {
            removeInfo = true;
          } else {
            if (g.agree->RemoveEncryptedKey(j) != 0) return FALSE;
            if (pdwRemoved) ++*pdwRemoved;
          }
          break;
        }
      }
      if (!removeInfo) {
        ++i;
        continue;
      }
      if (pEnvelopedData->RemoveRecipientInfo(i) != 0) return FALSE;
      if (pdwRemoved) ++*pdwRemoved;
      // Index i now names the following info, so only the bound shrinks. With three infos and the
      // second removed, i stays 1 and groups becomes 2, and the former third is read next.
      --groups;
    }
    return TRUE;
  });
}

// Makes an empty enveloped-data object whose content type is data. The caller owns the result; on
// failure the output stays null and the local holder releases the half-made object.
BOOL SPKIFormats::CreateEncryptedContentOfData(IPKIEnvelopedData** ppEnvelopedData) {
  if (!ppEnvelopedData) return FALSE;
  *ppEnvelopedData = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIEnvelopedData> ed;
    if (!CreateObject(PKI_CLASS_ENVELOPED_DATA, PKI_IID_ENVELOPED_DATA, ed.outVoid()) ||
        ed->SetContentType(kDataOid) != 0)
      return FALSE;
    *ppEnvelopedData = ed.Detach();
    return TRUE;
  });
}

// Finds the recipient entry of the certificate, by issuer and serial or by key identifier, and
// reports its originator in whichever of the three forms it has. Only the outputs of that form are
// written, so the caller must read *pdwKind to know which are valid: 1 issuer and serial, 2 key
// identifier, 3 bare public key.
BOOL SPKIFormats::GetEnvelopeOriginatorInfo(IPKIEnvelopedData* pEnvelopedData, IPKICertificate* pCertificate,
                                            DWORD* pdwKind, IPKIName** ppIssuer, LPSTR pszIssuer, BYTE* pSerial,
                                            BYTE* pKeyId, BYTE* pPublicKey, DWORD* pdwPublicKeyLength,
                                            IPKIKeyParameters** ppParameters) {
  if (ppIssuer) *ppIssuer = nullptr;
  if (ppParameters) *ppParameters = nullptr;
  if (!pEnvelopedData || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> hold;
    IPKICertificate* cert = KeyAgreementCertificate(pCertificate, hold);
    std::wstring own;
    BYTE ownSerial[20], ownKeyId[32];
    if (!IssuerText(cert, own) || cert->GetSerialNumber(ownSerial) != 0) return FALSE;
    bool hasKeyId = SubjectKeyId(cert, ownKeyId);
    DWORD groups = 0;
    if (pEnvelopedData->GetRecipientInfoCount(&groups) != 0) return FALSE;
    for (DWORD i = 0; i < groups; ++i) {
      Group g;
      if (!g.Read(pEnvelopedData, i)) return FALSE;
      // Key-transport infos name no originator, so they are left out of the search.
      if (g.kind != 2) continue;
      DWORD n = 0;
      if (!g.Count(&n)) return FALSE;
      for (DWORD j = 0; j < n; ++j) {
        WCHAR issuer[kIssuerChars];
        BYTE serial[20], keyId[32];
        DWORD kind = 0, chars = kIssuerChars;
        if (g.agree->GetEncryptedKeyIdentity(j, &kind, issuer, &chars, serial, keyId) != 0) return FALSE;
        bool mine = (kind == 1 && own == issuer && memcmp(serial, ownSerial, 20) == 0) ||
                    (kind == 2 && hasKeyId && memcmp(keyId, ownKeyId, 32) == 0);
        if (!mine) continue;
        WCHAR originator[kIssuerChars];
        BYTE key[kNationalKeyRecordBytes];
        DWORD originatorKind = 0, bits = 0;
        chars = kIssuerChars;
        // The serial and keyId buffers held the recipient's identity until here and are now reused
        // for the originator's. The comparison with the own certificate must therefore come first.
        if (g.agree->GetOriginator(&originatorKind, originator, &chars, serial, keyId, key, &bits) != 0) return FALSE;
        if (originatorKind == 3) {
          // The whole fixed-size field is copied, so the caller's buffer needs
          // kNationalKeyRecordBytes bytes whatever the key's length. The length output is in bits,
          // not bytes.
          if (pPublicKey) memcpy(pPublicKey, key, sizeof key);
          if (pdwPublicKeyLength) *pdwPublicKeyLength = bits;
          if (ppParameters && g.agree->GetOriginatorParameters(ppParameters) != 0) return FALSE;
        } else if (originatorKind == 2) {
          if (pKeyId) memcpy(pKeyId, keyId, 32);
        } else if (originatorKind == 1) {
          if (pszIssuer && m_pLibrary->WideToMultiByte(originator, pszIssuer, kIssuerChars) != 0) return FALSE;
          if (ppIssuer && g.agree->GetOriginatorIssuerName(ppIssuer) != 0) return FALSE;
          if (pSerial) memcpy(pSerial, serial, 20);
        } else {
          return FALSE;
        }
        // Written last, so the kind is reported only once all the requested outputs were
        // delivered.
        if (pdwKind) *pdwKind = originatorKind;
        return TRUE;
      }
    }
    return FALSE;
  });
}

BOOL SPKIFormats::GetEnvelopeOriginator(IPKIEnvelopedData* pEnvelopedData, IPKICertificate* pCertificate,
                                        DWORD* pdwKind, LPSTR pszIssuer, BYTE* pSerial, BYTE* pKeyId,
                                        BYTE* pPublicKey, DWORD* pdwPublicKeyLength,
                                        IPKIKeyParameters** ppParameters) {
  // The same search without the issuer name object, so there is no reference to an issuer for the
  // caller to release.
  return GetEnvelopeOriginatorInfo(pEnvelopedData, pCertificate, pdwKind, nullptr, pszIssuer, pSerial, pKeyId,
                                   pPublicKey, pdwPublicKeyLength, ppParameters);
}
