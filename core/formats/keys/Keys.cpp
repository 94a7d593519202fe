// Name hashes and the key objects of the formats library: the private-key
// object, and the key data and parameter objects loaded into it before a key
// container is written or a request is built.

#include <cstring>
#include <vector>

#include "SecureWipe.h"
#include "algobase/Dstu4145Records.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/keys/PrivateKeys.h"

namespace {

// The library version from which the derivation by digest code exists.
const ULONGLONG kDerivationVersion = 272;
// The digest code of derived key data: DSTU 7564-256.
const DWORD kDerivationCode = 7;

}  // namespace

namespace spkicms {

// Turns the provider's two records of a curve into the library's single curve structure. The
// output is zeroed before the degree is checked, so a refused record leaves an all-zero curve
// behind, and callers have to stop on false.
bool CurveOfRecords(const DSTU4145Parameters& p, const DSTU4145ParametersRecord& r, PKIDSTU4145Curve& c) {
  memset(&c, 0, sizeof c);
  // The degree has to be nonzero and fit in DSTU4145_MAX_WORDS words of 32 bits.
  if (p.M == 0 || p.M > 32 * DSTU4145_MAX_WORDS) return false;
  c.m = p.M;
  // Only the low 31 bits of A are carried over, so 0x80000001 becomes 1.
  c.a = p.A & 0x7FFFFFFFu;
  for (int i = 0; i < 3; ++i) c.k[i] = p.K[i];
  // A zero first exponent marks a normal basis, and a nonzero one such as 12 a polynomial basis.
  c.normalBasis = p.K[0] == 0 ? TRUE : FALSE;
  // The records keep the least significant word first, while the curve fields are 72 bytes with
  // the most significant byte first. A word 0 of 0x11223344 puts 0x44 into field[71] and 0x11 into
  // field[68]. Each call reads 72 / 4 = 18 words, whatever the degree is.
  auto put = [](const uint32_t* words, BYTE field[72]) {
    for (int i = 0; i < 72; ++i) field[71 - i] = (BYTE)(words[i / 4] >> (8 * (i % 4)));
  };
  put(p.B, c.b);
  put(r.N, c.n);
  put(r.BasePoint, c.basePoint);
  c.littleEndian = TRUE;
  return true;
}

}  // namespace spkicms

using spkicms::CurveOfRecords;

// The hash is GOST 34.311 over the encoded name, not over the text, so text that does not parse as
// a name gives FALSE. pHash needs room for 32 bytes.
BOOL SPKIFormats::ConvertNameText(LPCSTR pszName, BYTE* pHash) {
  if (!pszName || !pHash || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    std::wstring wide;
    return TextToWide(pszName, wide) && m_pLibrary->HashNameGOST(wide.c_str(), pHash) == 0;
  });
}

// Same path as ConvertNameText but with SHA at 160 bits, so pHash receives 20 bytes.
BOOL SPKIFormats::ConvertNameTextLimited(LPCSTR pszName, BYTE* pHash) {
  if (!pszName || !pHash || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    std::wstring wide;
    return TextToWide(pszName, wide) && m_pLibrary->HashNameSHA(wide.c_str(), 160, pHash) == 0;
  });
}

// The output is cleared before the library is checked, so a failure leaves null in it. On success
// the caller owns the one reference and releases it.
BOOL SPKIFormats::CreatePrivateKeyObject(IPKIPrivateKey** ppKey) {
  if (!ppKey) return FALSE;
  *ppKey = nullptr;
  if (!m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPrivateKey> key;
    if (m_pLibrary->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY, key.outVoid()) != 0 || !key)
      return FALSE;
    *ppKey = key.Detach();
    return TRUE;
  });
}

namespace {

// Positions 17 and 18: the key's identifier object from its public key (or
// the caller's key-data record), and its parameter object in the key list.
BOOL BuildNationalKeyObjects(IPKIFormatsLibrary* m_pLibrary, bool bAgreement, IPKIPrivateKey* pKey,
                             IPKIPrivateKey* pKeyList, const BYTE* pPublicKey, const DSTU4145Parameters* pParameters,
                             const DSTU4145ParametersRecord* pRecord, BOOL bDerive, const BYTE* pSBox,
                             DWORD dwCofactorMode, PKIKeyDataRecord* pKeyData) {
  if (!pKey || !pParameters || !pRecord || !m_pLibrary) return FALSE;
  // There are two sources for the identifier: a public key to hash, or a record that is already
  // encoded. When a public key is given, pKeyData is output only and whatever it held is
  // overwritten without being freed.
  if (!pPublicKey && (!pKeyData || !pKeyData->encoded.data)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIDSTU4145Curve curve;
    if (!CurveOfRecords(*pParameters, *pRecord, curve)) return FALSE;
    // Derivation by digest code needs library version 272 or later; 271 is refused here, before
    // the key object is touched. Without a public key nothing is hashed, so the flag has no
    // effect.
    if (bDerive && pPublicKey) {
      ULONGLONG version = 0;
      if (m_pLibrary->GetVersion(&version) != 0 || version < kDerivationVersion) return FALSE;
    }
    // The parameter object first: the identifier is hashed under its S-box.
    PKIRef<IPKIKeyParameters> parameters;
    // Both kinds of parameter object take the same curve and S-box, but only the key-agreement
    // kind takes the cofactor mode.
    if (bAgreement) {
      if (m_pLibrary->CreateInstance(PKI_CLASS_KEY_AGREEMENT_PARAMETERS, PKI_IID_KEY_AGREEMENT_PARAMETERS,
                                     parameters.outVoid()) != 0 ||
          !parameters || parameters->SetKeyAgreementParameters(&curve, pSBox, dwCofactorMode) != 0)
        return FALSE;
    } else if (m_pLibrary->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_KEY_PARAMETERS, parameters.outVoid()) !=
                   0 ||
               !parameters || parameters->SetParameters(&curve, pSBox) != 0) {
      return FALSE;
    }
    // `made` owns blobs allocated by the library once the key is hashed, while `record` only
    // points at the encoding to load, the caller's or the new one.
    PKIKeyDataRecord made = {};
    const PKIKeyDataRecord* record = pKeyData;
    if (pPublicKey) {
      // The key's length follows from the degree, rounded up to whole bytes: 257 gives 264 / 8 =
      // 33, and 163 gives 21. The caller's buffer must hold that many, since no length is passed
      // in.
      DWORD length = (DWORD)((pParameters->M + 7) / 8);
      DWORD r = bDerive ? m_pLibrary->MakeKeyDataWithCode(pPublicKey, length, parameters.get(), kDerivationCode, &made)
                        : m_pLibrary->MakeKeyData(pPublicKey, length, parameters.get(), &made);
      if (r != 0) return FALSE;
      record = &made;
    }
    // From here a failure is collected in `ok` instead of returning, because the blobs in `made`
    // still have to be freed below.
    PKIRef<IPKIKeyIdentifier> data;
    bool ok = m_pLibrary->CreateInstance(PKI_CLASS_KEY_DATA, PKI_IID_KEY_IDENTIFIER, data.outVoid()) == 0 && data &&
              data->Decode(&record->encoded) == 0;
    // Only the parameter list can live in another object; the identifier goes into pKey in either
    // case.
    IPKIPrivateKey* list = pKeyList ? pKeyList : pKey;
    if (ok) {
      // The steps stop at the first failure and earlier ones are not undone, so after FALSE the
      // key may already carry the new identifier. The key-agreement half also sets the parameters
      // on pKey itself, because its list may be a different object.
      ok = bAgreement ? pKey->SetKeyAgreementKeyData(data.get()) == 0 &&
                            list->AddKeyAgreementParameters(parameters.get(), 0) == 0 &&
                            pKey->SetKeyAgreementParameters(parameters.get()) == 0
                      : pKey->SetKeyData(data.get()) == 0 && list->AddParameters(parameters.get(), 0) == 0;
    }
    // On success the blobs pass to a caller who gave a record, and that caller frees them through
    // the library. In the other cases they are freed here. A record used as input stays the
    // caller's throughout.
    if (pPublicKey) {
      // The caller's record is written only after the whole build succeeded.
      if (ok && pKeyData) {
        *pKeyData = made;
      } else {
        m_pLibrary->FreeBlob(&made.encoded);
        m_pLibrary->FreeBlob(&made.identifier);
      }
    }
    return ok ? TRUE : FALSE;
  });
}

}  // namespace

// The signing half. The zero is the cofactor mode, which the signing branch does not read.
BOOL SPKIFormats::BuildKeyObjects(IPKIPrivateKey* pKey, IPKIPrivateKey* pKeyList, const BYTE* pPublicKey,
                                  const DSTU4145Parameters* pParameters, const DSTU4145ParametersRecord* pRecord,
                                  BOOL bDerive, const BYTE* pSBox, PKIKeyDataRecord* pKeyData) {
  return BuildNationalKeyObjects(m_pLibrary, false, pKey, pKeyList, pPublicKey, pParameters, pRecord, bDerive, pSBox, 0, pKeyData);
}

// Passing no public key and the record filled by BuildKeyObjects gives both halves the same
// identifier without hashing the key again.
BOOL SPKIFormats::BuildKeyAgreementObjects(IPKIPrivateKey* pKey, IPKIPrivateKey* pKeyList, const BYTE* pPublicKey,
                                           const DSTU4145Parameters* pParameters,
                                           const DSTU4145ParametersRecord* pRecord, BOOL bDerive, const BYTE* pSBox,
                                           DWORD dwCofactorMode, const BYTE* pAgreementSBox,
                                           PKIKeyDataRecord* pKeyData) {
  // The key-agreement parameters take their own S-box when one is given.
  return BuildNationalKeyObjects(m_pLibrary, true, pKey, pKeyList, pPublicKey, pParameters, pRecord, bDerive,
                                 pAgreementSBox ? pAgreementSBox : pSBox, dwCofactorMode, pKeyData);
}

// With a key, the curve and own S-box come from the key's own parameters;
// without one, from the provider's records and the S-box given.
BOOL SPKIFormats::MakeNationalKeyParameters(IPKIPrivateKey* pKey, const DSTU4145Parameters* pParameters,
                                            const DSTU4145ParametersRecord* pRecord, const BYTE* pSBox,
                                            IPKIKeyParameters** ppParameters) {
  if (ppParameters) *ppParameters = nullptr;
  // Either a key or both provider records must be present; one record alone does not describe a
  // curve.
  if (!ppParameters || !m_pLibrary || (!pKey && (!pParameters || !pRecord))) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIDSTU4145Curve curve;
    // The buffer is declared out here because `sbox` may point into it until SetParameters has
    // run.
    BYTE own[64];
    const BYTE* sbox = pSBox;
    if (pKey) {
      PKIRef<IPKIKeyParameters> keyParameters;
      DWORD flag = 0, length = sizeof own;
      if (pKey->GetParameters(keyParameters.out()) != 0 || !keyParameters ||
          keyParameters->GetParameters(&curve, nullptr, nullptr) != 0 || keyParameters->GetFlag(&flag) != 0)
        return FALSE;
      // The caller's S-box is dropped when a key is given. A key whose flag is zero has no S-box
      // of its own, and the new object is then made with null.
      sbox = nullptr;
      if (flag) {
        // Anything but exactly 64 bytes is refused, since a shorter answer would leave part of the
        // buffer unset.
        if (keyParameters->GetOwnSBox(own, &length) != 0 || length != sizeof own) return FALSE;
        sbox = own;
      }
    } else if (!CurveOfRecords(*pParameters, *pRecord, curve)) {
      return FALSE;
    }
    PKIRef<IPKIKeyParameters> made;
    if (m_pLibrary->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_KEY_PARAMETERS, made.outVoid()) != 0 || !made ||
        made->SetParameters(&curve, sbox) != 0)
      return FALSE;
    *ppParameters = made.Detach();
    return TRUE;
  });
}

// Loads an RSA key and its identifier into the key object. pInfo is 32 bytes and works both ways:
// without pPublicKey it supplies the identifier, with it the computed identifier is written back.
BOOL SPKIFormats::GetPublicKeyParametersInfo(IPKIPrivateKey* pKey, const BYTE* pRSAKey, const BYTE* pPublicKey,
                                             const uint32_t* pRSARecord, BYTE* pInfo) {
  if (!pKey || !pRSAKey || !pRSARecord || !pInfo || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BYTE info[32];
    // The work is done on a copy, so a failure leaves the caller's bytes as they were.
    memcpy(info, pInfo, sizeof info);
    if (pPublicKey) {
      // No length is passed for the public key, so it is read from the encoding itself, and zero
      // means the encoding was not accepted.
      size_t length = spkikeys::SequenceLength(pPublicKey);
      uint32_t words[5];
      if (!length || m_pLibrary->RSAKeyIdentifier(pPublicKey, (DWORD)length, words) != 0) return FALSE;
      // The identifier is 5 words, 20 bytes; the other 12 of the 32 are cleared so that no bytes
      // of the caller's earlier value remain.
      memcpy(info, words, 20);
      memset(info + 20, 0, 12);
    }
    PKIRef<IPKIKeyIdentifier> data;
    BOOL ok = m_pLibrary->CreateInstance(PKI_CLASS_KEY_DATA, PKI_IID_KEY_IDENTIFIER, data.outVoid()) == 0 && data &&
              data->SetValue20(info) == 0 && pKey->SetPublicKeyInfoData(data.get()) == 0 &&
              pKey->SetRSAKey(pRSAKey, pRSARecord) == 0;
    if (ok && pPublicKey) memcpy(pInfo, info, sizeof info);
    ov::SecureWipe(info, sizeof info);
    return ok;
  });
}

// Takes the national public key and its parameters out of the certificate and checks the object's
// signature with them. A certificate that yields no such key also gives FALSE, so the result does
// not tell that case from a wrong signature.
BOOL SPKIFormats::VerifyObjectByCertificate(IPKICertificate* pObject, IPKICertificate* pCertificate) {
  if (!pObject || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BYTE key[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof key;
    PKIRef<IPKIKeyParameters> parameters;
    return pCertificate->GetNationalPublicKey(key, &length, parameters.out()) == 0 && parameters &&
           pObject->VerifyNational(key, length, parameters.get()) == 0;
  });
}

namespace {

// `setsSubtype` tells a row without a subtype from one whose subtype would be 0.
struct RequestSubjectType {
  const char* oid;
  ULONGLONG type;
  bool setsSubtype;
  ULONGLONG subtype;
};
// The last number of the identifier is not the type: 2, 3, 4 and 7 all map to type 2 and differ in
// the subtype, while 5 maps to type 3.
const RequestSubjectType kRequestSubjectTypes[] = {
    {"1.3.6.1.4.1.19398.1.1.9.1", 1, false, 0}, {"1.3.6.1.4.1.19398.1.1.9.2", 2, true, 1},
    {"1.3.6.1.4.1.19398.1.1.9.3", 2, true, 2},  {"1.3.6.1.4.1.19398.1.1.9.4", 2, true, 3},
    {"1.3.6.1.4.1.19398.1.1.9.7", 2, true, 4},  {"1.3.6.1.4.1.19398.1.1.9.5", 3, false, 0},
    {"1.3.6.1.4.1.19398.1.1.9.6", 4, false, 0},
};

}  // namespace

// TRUE means that the attribute was read, not that its value is known. Callers should set both
// outputs beforehand, because an unlisted identifier leaves them untouched.
BOOL SPKIFormats::GetRequestSubjectType(IPKICertificateRequest* pRequest, ULONGLONG* pType, ULONGLONG* pSubtype) {
  if (!pRequest || !pType || !pSubtype) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISubjectType> attribute;
    char oid[128];
    if (pRequest->GetSubjectType(attribute.out()) != 0 || !attribute ||
        attribute->GetValue(oid, sizeof oid) != 0)
      return FALSE;
    for (const auto& row : kRequestSubjectTypes) {
      // The whole string has to match, so an identifier that merely continues a listed one, such
      // as one ending in 9.1.1, is not taken for 9.1.
      if (strcmp(oid, row.oid) != 0) continue;
      *pType = row.type;
      // For types 1, 3 and 4 the caller's subtype keeps its earlier value.
      if (row.setsSubtype) *pSubtype = row.subtype;
      break;
    }
    return TRUE;
  });
}
