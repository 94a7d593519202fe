// CRLs: decoding, the check against the issuer, entries, building and
// signing, the reason texts and the store's file names.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsObjectSigning.h"
#include "formats/SPKIFormatsText.h"

namespace {

using spkicms::ECDSACertificate;
using spkicms::KeyKind;
using spkicms::RSACertificate;

// Bit 6 of the usage mask, the CRL signing usage, which FormatKeyUsageText shows as its seventh
// phrase. Both signing and verification require it of the issuer.
constexpr ULONGLONG kCRLSignUsage = 0x40;

// The certificate of `pIssuer` that carries a key of `kind`: itself or its
// companion of that kind; null when there is none.
IPKICertificate* IssuerOfKind(SPKIFormats* pFormats, IPKICertificate* pIssuer, DWORD kind,
                              PKIRef<IPKICertificate>& hold) {
  // The result is a bare pointer, and for RSA the lookup is also given hold, so callers keep hold
  // alive for as long as they use the certificate. A national key has no companion lookup: the
  // issuer itself must carry it.
  switch (kind) {
    case PKI_KEY_ECDSA: return ECDSACertificate(pFormats, pIssuer);
    case PKI_KEY_RSA: return RSACertificate(pIssuer, hold);
    case PKI_KEY_NATIONAL: return KeyKind(pIssuer) == PKI_KEY_NATIONAL ? pIssuer : nullptr;
    default: return nullptr;
  }
}

// Succeeds only if the library exists, the call returns 0 and an object really came back, so
// callers can use the reference without another null check.
template <class T>
BOOL Create(IPKIFormatsLibrary* pLibrary, DWORD dwClass, DWORD dwInterface, PKIRef<T>& out) {
  return pLibrary && pLibrary->CreateInstance(dwClass, dwInterface, out.outVoid()) == 0 && out;
}

}  // namespace

// The output is cleared first and set only after decoding succeeds, so a failed call leaves null
// there. On success the caller owns the reference that Detach gives up.
BOOL SPKIFormats::DecodeCRL(const Blob* pBlob, IPKICRL** ppCRL) {
  if (!ppCRL) return FALSE;
  *ppCRL = nullptr;
  if (!pBlob) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICRL> crl;
    if (!Create(m_pLibrary, PKI_CLASS_CRL, PKI_IID_CRL, crl) || crl->Decode(pBlob) != 0) return FALSE;
    *ppCRL = crl.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::VerifyCRLSignature(IPKICRL* pCRL, IPKICertificate* pIssuer) {
  if (!pCRL || !pIssuer) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The kind is taken from the CRL's signature, not from the certificate passed in, so an issuer
    // with keys of several kinds is checked with the one that fits.
    DWORD kind = 0;
    if (pCRL->GetSignatureKind(&kind) != 0) return FALSE;
    PKIRef<IPKICertificate> hold;
    IPKICertificate* issuer = IssuerOfKind(this, pIssuer, kind, hold);
    if (!issuer || !CertificateHasKeyUsage(kCRLSignUsage, issuer)) return FALSE;
    PKIRef<IPKICRLECDSA> crl;
    return pCRL->QueryInterface(PKI_IID_CRL_ECDSA, crl.outVoid()) == 0 && crl &&
           spkisign::VerifyObjectWithCertificate(crl.get(), issuer, kind);
  });
}

// Each output is optional. Flag 0x1 means a next update was read, 0x2 an authority key identifier
// and 0x4 a CRL number; a clear flag means absent or not asked for. The flags are stored at the
// very end, so they stay 0 on failure even if some other outputs have been filled.
BOOL SPKIFormats::GetCRLInfo(IPKICRL* pCRL, LPSTR pszIssuer, SYSTEMTIME* pThisUpdate, SYSTEMTIME* pNextUpdate,
                             BYTE* pAuthorityKeyID, BYTE* pNumber, ULONGLONG* pqwFlags) {
  if (pqwFlags) *pqwFlags = 0;
  if (!pCRL) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    ULONGLONG flags = 0;
    if (pszIssuer) {
      // The first call passes no buffer and only asks for the length, so a "too small" answer is
      // expected here. The extra character also keeps the vector from being empty when the length
      // is 0.
      DWORD chars = 0;
      DWORD r = pCRL->GetIssuerName(nullptr, &chars);
      if (r != 0 && r != PKI_E_BUFFER_TOO_SMALL) return FALSE;
      std::vector<wchar_t> issuer(chars + 1);
      chars = (DWORD)issuer.size();
      if (pCRL->GetIssuerName(issuer.data(), &chars) != 0 || !WideToText(issuer.data(), pszIssuer)) return FALSE;
    }
    if (pThisUpdate && pCRL->GetThisUpdate(pThisUpdate) != 0) return FALSE;
    if (pNextUpdate) {
      // The next update is optional in a CRL, and here a failure to read it is treated as absence,
      // with the time zeroed. The two extensions below are stricter: only PKI_E_ABSENT counts as
      // absence.
      if (pCRL->GetNextUpdate(pNextUpdate) == 0)
        flags |= 0x1;
      else
        memset(pNextUpdate, 0, sizeof *pNextUpdate);
    }
    // The buffer must hold 32 bytes, which are zeroed when the extension is absent. Success
    // without an object is treated as an error.
    if (pAuthorityKeyID) {
      PKIRef<IPKIKeyIdentifier> aki;
      DWORD r = pCRL->GetAuthorityKeyIdentifier(aki.out());
      if (r == 0 && aki) {
        if (aki->GetValue(pAuthorityKeyID) != 0) return FALSE;
        flags |= 0x2;
      } else if (r == PKI_E_ABSENT) {
        memset(pAuthorityKeyID, 0, 32);
      } else {
        return FALSE;
      }
    }
    // The number takes 20 bytes, the same size that FormatSerialHex reads.
    if (pNumber) {
      PKIRef<IPKICRLNumber> number;
      DWORD r = pCRL->GetCRLNumber(number.out());
      if (r == 0 && number) {
        if (number->GetNumber(pNumber) != 0) return FALSE;
        flags |= 0x4;
      } else if (r == PKI_E_ABSENT) {
        memset(pNumber, 0, 20);
      } else {
        return FALSE;
      }
    }
    if (pqwFlags) *pqwFlags = flags;
    return TRUE;
  });
}

// Flag 0x1 marks a reason and 0x2 an invalidity date, which differs from the meaning of the same
// bits in GetCRLInfo. When either is absent its output is left unchanged, not zeroed, so the
// caller must look at the flags before using the value.
BOOL SPKIFormats::GetCRLEntry(IPKICRL* pCRL, DWORD dwIndex, BYTE* pSerial, SYSTEMTIME* pRevocationDate,
                              DWORD* pdwReason, SYSTEMTIME* pInvalidityDate, ULONGLONG* pqwFlags) {
  if (pqwFlags) *pqwFlags = 0;
  if (!pCRL) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICRLEntry> entry;
    if (pCRL->GetEntry(dwIndex, entry.out()) != 0 || !entry) return FALSE;
    if (pSerial && entry->GetSerialNumber(pSerial) != 0) return FALSE;
    if (pRevocationDate && entry->GetRevocationDate(pRevocationDate) != 0) return FALSE;
    ULONGLONG flags = 0;
    if (pdwReason) {
      PKIRef<IPKICRLReason> reason;
      DWORD r = entry->GetReason(reason.out());
      if (r == 0 && reason) {
        if (reason->GetReason(pdwReason) != 0) return FALSE;
        flags |= 0x1;
      } else if (r != PKI_E_ABSENT) {
        return FALSE;
      }
    }
    if (pInvalidityDate) {
      PKIRef<IPKIInvalidityDate> date;
      DWORD r = entry->GetInvalidityDate(date.out());
      if (r == 0 && date) {
        if (date->GetTime(pInvalidityDate) != 0) return FALSE;
        flags |= 0x2;
      } else if (r != PKI_E_ABSENT) {
        return FALSE;
      }
    }
    if (pqwFlags) *pqwFlags = flags;
    return TRUE;
  });
}

// Starts a CRL that has no issuer or signature yet. Entries, freshest CRL points and the delta
// indicator must be added before SignCRL, because the signature covers them. The next update may
// be null, but the number is required.
BOOL SPKIFormats::CreateCRL(const SYSTEMTIME* pThisUpdate, const SYSTEMTIME* pNextUpdate, const Blob* pNumber,
                            IPKICRL** ppCRL) {
  if (!ppCRL) return FALSE;
  *ppCRL = nullptr;
  if (!pThisUpdate || !pNumber) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICRL> crl;
    PKIRef<IPKICRLNumber> number;
    const DWORD zero = 0;
    // The chain stops at the first failing step, and the object is handed over only when all steps
    // have succeeded, so the caller does not receive a half-built CRL.
    if (!Create(m_pLibrary, PKI_CLASS_CRL, PKI_IID_CRL, crl) || crl->Initialize(&zero) != 0 ||
        crl->SetThisUpdate(pThisUpdate) != 0 || (pNextUpdate && crl->SetNextUpdate(pNextUpdate) != 0) ||
        !Create(m_pLibrary, PKI_CLASS_CRL_NUMBER, PKI_IID_CRL_NUMBER, number) || number->SetNumber(pNumber) != 0 ||
        crl->SetCRLNumber(number.get()) != 0)
      return FALSE;
    *ppCRL = crl.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::AddCRLEntry(IPKICRL* pCRL, const BYTE* pSerial, const SYSTEMTIME* pRevocationDate, DWORD dwReason,
                              const SYSTEMTIME* pInvalidityDate) {
  if (!pCRL || !pSerial || !pRevocationDate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICRLEntry> entry;
    PKIRef<IPKICRLReason> reason;
    // A reason is attached to every entry, even for code 0, so GetCRLEntry will normally report
    // one for entries made here.
    if (!Create(m_pLibrary, PKI_CLASS_CRL_ENTRY, PKI_IID_CRL_ENTRY, entry) || entry->SetSerialNumber(pSerial) != 0 ||
        entry->SetRevocationDate(pRevocationDate) != 0 ||
        !Create(m_pLibrary, PKI_CLASS_CRL_REASON, PKI_IID_CRL_REASON, reason) || reason->SetReason(dwReason) != 0 ||
        entry->SetReason(reason.get()) != 0)
      return FALSE;
    if (pInvalidityDate) {
      PKIRef<IPKIInvalidityDate> date;
      if (!Create(m_pLibrary, PKI_CLASS_INVALIDITY_DATE, PKI_IID_INVALIDITY_DATE, date) ||
          date->SetTime(pInvalidityDate) != 0 || entry->SetInvalidityDate(date.get()) != 0)
        return FALSE;
    }
    // The entry joins the CRL last, so a failure in an earlier step leaves the CRL's list
    // unchanged.
    return pCRL->AddEntry(entry.get()) == 0;
  });
}

BOOL SPKIFormats::ReservedOperation96() { return TRUE; }

// With encoded points given, they are decoded and set, and the key kind and issuer are not used.
// Without them, the points are copied from the issuer's certificate of the requested kind.
BOOL SPKIFormats::SetCRLFreshestCRL(IPKICRL* pCRL, const Blob* pPoints, DWORD dwKeyKind, IPKICertificate* pIssuer) {
  if (!pCRL) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (pPoints) {
      PKIRef<IPKICRLPoints> points;
      return Create(m_pLibrary, PKI_CLASS_CRL_POINTS, PKI_IID_CRL_POINTS, points) && points->Decode(pPoints) == 0 &&
             pCRL->SetFreshestCRL(points.get()) == 0;
    }
    // ECDSA and RSA may pass here although the issuer's own key differs, because a companion
    // certificate may carry them. Another kind must match the issuer's own key.
    if (!pIssuer || (dwKeyKind != PKI_KEY_ECDSA && dwKeyKind != PKI_KEY_RSA && KeyKind(pIssuer) != dwKeyKind))
      return FALSE;
    PKIRef<IPKICertificate> hold;
    // A direct match uses the given certificate as it is; the companion lookup runs only when the
    // kinds differ.
    IPKICertificate* issuer = KeyKind(pIssuer) == dwKeyKind ? pIssuer : IssuerOfKind(this, pIssuer, dwKeyKind, hold);
    if (!issuer) return FALSE;
    PKIRef<IPKIGeneralNames> list;
    DWORD r = issuer->GetFreshestCRL(list.out());
    // An issuer without freshest CRL points is not an error: the CRL is left as it was and the
    // call succeeds.
    if (r == PKI_E_ABSENT) return TRUE;
    return r == 0 && list && pCRL->SetFreshestCRL(list.get()) == 0;
  });
}

// TRUE with a presence of 0 means that there is no extension or its list is empty, while FALSE
// means it could not be read. Only the first point is returned, and the text pointer may be null
// when presence alone is wanted.
BOOL SPKIFormats::GetCRLFreshestCRLPoint(IPKICRL* pCRL, uint32_t* pdwPresent, LPSTR pszPoint) {
  if (!pCRL || !pdwPresent) return FALSE;
  *pdwPresent = 0;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIGeneralNames> list;
    DWORD r = pCRL->GetFreshestCRL(list.out());
    if (r == PKI_E_ABSENT) return TRUE;
    if (r != 0 || !list) return FALSE;
    DWORD kind = 0, chars = 0;
    r = list->GetEntry(0, &kind, nullptr, &chars);
    if (r == PKI_E_INDEX) return TRUE;  // an empty list
    if (r != 0 && r != PKI_E_BUFFER_TOO_SMALL) return FALSE;
    std::vector<wchar_t> text(chars + 1);
    chars = (DWORD)text.size();
    if (list->GetEntry(0, &kind, text.data(), &chars) != 0) return FALSE;
    // The conversion runs before presence is set to 1, so a failed conversion still leaves 0
    // there.
    if (pszPoint && !WideToText(text.data(), pszPoint)) return FALSE;
    *pdwPresent = 1;
    return TRUE;
  });
}

// The number is that of the base CRL the delta builds on, not the CRL's own number, which
// CreateCRL sets. Both are carried by the same kind of number object.
BOOL SPKIFormats::SetCRLDeltaIndicator(IPKICRL* pCRL, const Blob* pBaseNumber) {
  if (!pCRL || !pBaseNumber) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICRLNumber> number;
    return Create(m_pLibrary, PKI_CLASS_CRL_NUMBER, PKI_IID_CRL_NUMBER, number) &&
           number->SetNumber(pBaseNumber) == 0 && pCRL->SetDeltaIndicator(number.get()) == 0;
  });
}

// The caller must pass the private key that belongs to the issuer certificate of the given kind.
// The issuer name and key identifier are filled in from that certificate before signing, since the
// signature covers them.
BOOL SPKIFormats::SignCRL(IPKICRL* pCRL, IPKIPrivateKey* pKey, IPKICertificate* pIssuer, DWORD dwKeyKind,
                          BOOL bDSTU7564, Blob* pEncoded) {
  if (!pCRL || !pKey || !pIssuer || !pEncoded) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> hold;
    IPKICertificate* issuer = IssuerOfKind(this, pIssuer, dwKeyKind, hold);
    // This is the same usage test as in VerifyCRLSignature, so an issuer refused there for its
    // usage cannot sign here either.
    if (!issuer || !CertificateHasKeyUsage(kCRLSignUsage, issuer)) return FALSE;
    PKIRef<IPKIName> subject;
    PKIRef<IPKIKeyIdentifier> ski;
    // The identifier keeps its own length, so the CRL names the issuer's key
    // exactly as the certificate does.
    if (issuer->GetSubjectNameObject(subject.out()) != 0 || pCRL->SetIssuerName(subject.get()) != 0 ||
        issuer->GetSubjectKeyIdentifier(ski.out()) != 0 || !ski || pCRL->SetAuthorityKeyIdentifier(ski.get()) != 0)
      return FALSE;
    PKIRef<IPKICRLDSTU> crl;
    if (pCRL->QueryInterface(PKI_IID_CRL_DSTU, crl.outVoid()) != 0 || !crl) return FALSE;
    // The DSTU 7564 flag matters only with a national key, where the callback receives the key
    // bytes and parameters and signs through the DSTU interface. In the other cases the key kind
    // alone selects the signing path.
    BOOL ok = dwKeyKind == PKI_KEY_NATIONAL && bDSTU7564
                  ? spkisign::SignWithNationalKey(pKey,
                                                  [&](const BYTE* key, DWORD length, IPKIKeyParameters* parameters) {
                                                    return crl->SignDSTU7564(key, length, parameters, 32);
                                                  })
                  : spkisign::SignObjectWithKey(crl.get(), pKey, dwKeyKind);
    // Encoding comes after signing so that the output includes the signature, and it is skipped
    // when signing fails.
    return ok && pCRL->Encode(pEncoded) == 0;
  });
}

BOOL SPKIFormats::GetCRLReasonText(DWORD dwReason, LPSTR pszText) {
  if (!pszText) return FALSE;
  // The index is the CRL reason code from X.509. Code 0 means unspecified and code 7 is not
  // assigned, so both are null and get the default text.
  static const char* const kTexts[] = {
      nullptr,
      "Компрометація ос. ключа",
      "Компрометація ос. ключа ЦСК",
      "Зміна даних про власника",
      "Формування нового",
      "Припинення дії",
      "Блокування",
      nullptr,
      "Поновлення",
  };
  // The bound is checked before indexing: the table covers codes 0 to 8, so code 9 and above also
  // give the default text.
  const char* text = dwReason < sizeof kTexts / sizeof kTexts[0] ? kTexts[dwReason] : nullptr;
  strcpy(pszText, SPKIText(text ? text : "Не визначена"));
  return TRUE;
}

// The name is built from the issuer's key identifier, so a CRL without one fails. Successive CRLs
// of one kind under the same issuer key get the same name.
BOOL SPKIFormats::GetCRLFileName(const Blob* pCRL, DWORD dwKind, LPSTR pszFileName) {
  if (!pCRL || !pszFileName) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICRL> crl;
    if (!DecodeCRL(pCRL, crl.out())) return FALSE;
    PKIRef<IPKIKeyIdentifier> aki;
    BYTE id[32];
    if (crl->GetAuthorityKeyIdentifier(aki.out()) != 0 || !aki || aki->GetValue(id) != 0) return FALSE;
    // Holds 64 digits and the terminator, which is what FormatKeyIDHex writes for 32 bytes without
    // spaces.
    char hex[65];
    if (!FormatKeyIDHex(id, FALSE, hex)) return FALSE;
    // Uses the first 8 digits, that is 4 bytes: an identifier starting 1A 2B 3C 4D gives
    // "CA-1A2B3C4D-Full.crl". A kind other than 1 gives the Delta form, 21 characters plus the
    // terminator, which fits the limit of 32.
    snprintf(pszFileName, 32, dwKind == 1 ? "CA-%.8s-Full.crl" : "CA-%.8s-Delta.crl", hex);
    return TRUE;
  });
}
