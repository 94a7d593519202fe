// How the adapter looks at a private-key object of the formats library: its
// key kinds and whether they hold their private values, the entries of a key
// list, and one key taken out into an object of its own or put into another.
// Key values copied out of an object live in wiped buffers on every path.

#include <cstring>
#include <vector>

#include "SecureBuffer.h"
#include "algobase/Dstu4145Records.h"
#include "algointl/IntlRecords.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/SPKIFormatsDer.h"
#include "formats/keys/DenseKeyPositions.h"
#include "formats/keys/PrivateKeys.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"

using namespace spkicms;

namespace {

// The library version from which ECDSA keys live in key objects.
const ULONGLONG kECDSAVersion = 262;
// ECDSA private values are handed out big-endian, at most this long.
const DWORD kECDSAValueMax = PKI_ECDSA_PRIVATE_KEY_MAX;

using spkikeys::ListOf;
using spkikeys::ReadIdentifier;
using spkikeys::SecondOf;

// The flag word of a key object: national bit 1, RSA 2, ECDSA 4.
bool KeyFlags(IPKIPrivateKey* pKey, DWORD& flags) {
  PKIRef<IPKIPrivateKey2> key2 = SecondOf(pKey);
  flags = 0;
  // An object without the second interface is a failure here, not a key with no flags: callers
  // take a flag word of zero to mean a key list.
  return key2 && key2->GetKeyFlags(&flags) == 0;
}

// Learns whether one national half is there by copying it out into a wiped buffer and looking at
// the result, since the flag word tells the key kind but not whether the value is held.
bool HasNationalValue(SPKIFormats* pFormats, IPKIPrivateKey* pKey, bool bAgreement) {
  ov::SecureBytes value(PKI_NATIONAL_KEY_MAX);
  DWORD length = PKI_NATIONAL_KEY_MAX;
  PKIRef<IPKIKeyParameters> parameters;
  DWORD r = bAgreement ? pKey->GetKeyAgreementKey(value.data(), &length)
                       : pKey->GetNationalKey(value.data(), &length, parameters.out());
  ULONGLONG bits = 0;
  // The long-form result means the value was not delivered by the call above, so the dense-form
  // code is asked for its bit length instead; zero bits count as no value.
  if (r == PKI_E_LONG_FORM) return spkidense::DenseValueBits(*pFormats, pKey, bAgreement, &bits) && bits > 0;
  return r == 0 && length > 0;
}

// Reads the whole private record just to judge the outcome: the call must succeed and report a
// length above zero. The copy is dropped with its wiped buffer.
bool HasRSAValue(IPKIPrivateKey* pKey) {
  ov::SecureBytes value(INTL_RSA_PRIVATE_KEY_SIZE);
  DWORD length = INTL_RSA_PRIVATE_KEY_SIZE;
  uint32_t record[2] = {0, 0};
  return pKey->GetRSAKey(value.data(), &length, record) == 0 && length > 0;
}

// Same probe as for RSA, but through the second interface, so an object without that interface
// holds no ECDSA value. The domain record is received because the call delivers it along with the
// value, and is then dropped.
bool HasECDSAValue(IPKIPrivateKey* pKey) {
  PKIRef<IPKIPrivateKey2> key2 = SecondOf(pKey);
  ov::SecureBytes value(kECDSAValueMax);
  DWORD length = kECDSAValueMax;
  IntlECDSAParameters domain;
  return key2 && key2->GetECDSAKey(value.data(), &length, nullptr, nullptr, (BYTE*)&domain) == 0 && length > 0;
}

// The walk over the entries of a key list; `visit` returns true to stop.
template <class F>
void ForEachEntry(IPKIPrivateKey* pKey, F&& visit) {
  // An object without the list interface, or one whose count cannot be read, is walked as an empty
  // list, so the visitor is not called and the caller keeps its starting answer.
  PKIRef<IPKIPrivateKey3> list = ListOf(pKey);
  DWORD count = 0;
  if (!list || list->GetEntryCount(&count) != 0) return;
  for (DWORD i = 0; i < count; ++i) {
    PKIRef<IPKIPrivateKey> entry;
    DWORD kind = 0, hasId = 0;
    BYTE id[32];
    // An entry that cannot be read ends the walk just as the end of the list does; the caller gets
    // no sign of it.
    if (list->GetEntry(i, entry.out(), &kind, &hasId, id) != 0 || !entry) return;
    // The visitor borrows the entry and the identifier bytes: both belong to this turn of the
    // loop, so a visitor must not keep either pointer after it returns.
    if (visit(entry.get(), kind, hasId != 0, id)) return;
  }
}

// Whether any entry of a key list answers 1 to `question`, asked in order.
bool AnyEntryAnswers(SPKIFormats* pFormats, IPKIPrivateKey* pKey,
                     BOOL (SPKIFormats::*question)(IPKIPrivateKey*, BOOL*)) {
  bool any = false;
  ForEachEntry(pKey, [&](IPKIPrivateKey* entry, DWORD, bool, const BYTE*) {
    BOOL one = FALSE;
    // The assignment is also the stop signal: the first entry that answers yes ends the walk with
    // any set to true. A question that fails for an entry counts as a no.
    return any = (pFormats->*question)(entry, &one) && one;
  });
  return any;
}

}  // namespace

namespace spkikeys {

BOOL MakeIdentifierObject(IPKIFormatsLibrary* pLibrary, const BYTE* pID, bool b20, IPKIKeyIdentifier** ppId) {
  *ppId = nullptr;
  PKIRef<IPKIKeyIdentifier> data;
  // The reference stays in a local holder until the value is in place, so the early returns below
  // leave the caller with null and not with a half-made object.
  if (!pLibrary || pLibrary->CreateInstance(PKI_CLASS_KEY_DATA, PKI_IID_KEY_IDENTIFIER, data.outVoid()) != 0 || !data)
    return FALSE;
  if (b20) {
    if (data->SetValue20(pID) != 0) return FALSE;
  } else {
    // The key-data form of a 32-byte identifier: its OCTET STRING.
    BYTE encoded[34] = {0x04, 0x20};
    // The two header bytes are the OCTET STRING tag and the length 0x20 = 32, so the 32 bytes
    // start at offset 2 and fill the 34-byte buffer exactly.
    memcpy(encoded + 2, pID, 32);
    PKIBlob b = {sizeof encoded, encoded};
    if (data->Decode(&b) != 0) return FALSE;
  }
  *ppId = data.Detach();
  return TRUE;
}

}  // namespace spkikeys

using spkikeys::MakeIdentifierObject;

// Splits the flag word into its national and international parts. A word of 5 (national 1 plus
// ECDSA 4) gives 1 and 4. On failure both outputs keep what the caller had in them.
BOOL SPKIFormats::GetPrivateKeyFlags(IPKIPrivateKey* pKey, DWORD* pdwNational, DWORD* pdwInternational) {
  if (!pKey || !pdwNational || !pdwInternational) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD flags = 0;
    if (!KeyFlags(pKey, flags)) return FALSE;
    *pdwNational = flags & PKI_KEY_NATIONAL;
    *pdwInternational = flags & (PKI_KEY_RSA | PKI_KEY_ECDSA);
    return TRUE;
  });
}

// A list is recognised by what is missing: its flags can be read, yet name neither a national nor
// an international key. Unreadable flags give FALSE, so FALSE alone does not prove a single key.
BOOL SPKIFormats::IsKeyList(IPKIPrivateKey* pKey) {
  DWORD national = 0, international = 0;
  return GetPrivateKeyFlags(pKey, &national, &international) && national == 0 && international == 0;
}

// Each output may be null when the caller does not need it. The entry pointer is cleared before
// anything can fail; the other outputs are written once the entry has been read.
BOOL SPKIFormats::GetKeyContainerEntryByIndex(IPKIPrivateKey* pKey, DWORD dwIndex, IPKIPrivateKey** ppEntry,
                                              DWORD* pdwKind, BOOL* pbHasID, BYTE* pID) {
  if (ppEntry) *ppEntry = nullptr;
  if (!pKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPrivateKey3> list = ListOf(pKey);
    PKIRef<IPKIPrivateKey> entry;
    DWORD kind = 0, hasId = 0;
    BYTE id[32];
    if (!list || list->GetEntry(dwIndex, entry.out(), &kind, &hasId, id) != 0 || !entry) return FALSE;
    if (pdwKind) *pdwKind = kind;
    if (pbHasID) *pbHasID = hasId ? TRUE : FALSE;
    if (pID) memcpy(pID, id, 32);
    // Detach passes the reference to the caller, who must release it. With a null ppEntry the
    // local holder keeps it and drops it on return.
    if (ppEntry) *ppEntry = entry.Detach();
    return TRUE;
  });
}

// Gives the identifier of an ECDSA key and whether its private value is held. The two are found
// separately, so a key with just its public half can still succeed, with *pbPresent set to FALSE.
BOOL SPKIFormats::GetECDSAKeyInfo(IPKIPrivateKey* pKey, BOOL* pbPresent, BYTE* pID) {
  if (!pKey || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    ULONGLONG version = 0;
    PKIRef<IPKIPrivateKey2> key2 = SecondOf(pKey);
    // The version is asked before the ECDSA calls of the key object are used; a library below 262
    // ends in FALSE.
    if (m_pLibrary->GetVersion(&version) != 0 || version < kECDSAVersion || !key2) return FALSE;
    BYTE id[32] = {0};
    PKIRef<IPKIKeyIdentifier> own;
    if (!ReadIdentifier(key2->GetECDSAKeyIdentifier(own.out()), own, id)) {
      // Without an identifier object the public key gives it.
      BYTE point[PKI_ECDSA_KEY_MAX];
      DWORD length = sizeof point;
      if (key2->GetECDSAPublicKey(point, &length) != 0 || m_pLibrary->ECDSAKeyIdentifier(point, length, id) != 0)
        return FALSE;
    }
    if (pbPresent) *pbPresent = HasECDSAValue(pKey) ? TRUE : FALSE;
    if (pID) memcpy(pID, id, 32);
    return TRUE;
  });
}

// Copies an ECDSA value straight into the caller's buffer, so wiping it is up to the caller.
// *pdwLength is the buffer's size on entry and the value's length on success; pParameters must
// have room for a whole domain record.
BOOL SPKIFormats::GetPrivateKeyValue(IPKIPrivateKey* pKey, BYTE* pValue, DWORD* pdwLength, BOOL* pbPresent,
                                     BYTE* pParameters) {
  if (!pKey || !pValue || !pdwLength || !pParameters) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPrivateKey2> key2 = SecondOf(pKey);
    ULONGLONG version = 0;
    if (!key2 || !m_pLibrary || m_pLibrary->GetVersion(&version) != 0 || version < kECDSAVersion) return FALSE;
    // The call works on a copy of the length, so after a failure the caller's *pdwLength still
    // holds the buffer size.
    DWORD length = *pdwLength;
    DWORD r = key2->GetECDSAKey(pValue, &length, nullptr, nullptr, pParameters);
    if (r != 0) return FALSE;
    *pdwLength = length;
    if (pbPresent) *pbPresent = length > 0 ? TRUE : FALSE;
    return TRUE;
  });
}

// Asks about the kind of key, not its value: a national key whose private part is elsewhere still
// gives TRUE. HasPrivateKey is the one that looks for values.
BOOL SPKIFormats::HasNationalKey(IPKIPrivateKey* pKey, BOOL* pbHas) {
  if (!pKey || !pbHas) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD flags = 0;
    if (!KeyFlags(pKey, flags)) return FALSE;
    bool has = (flags & PKI_KEY_NATIONAL) != 0;
    // In a list the entry kinds decide. The visitor returns its own assignment, so the walk stops
    // at the first national entry and a later entry of another kind cannot reset the answer.
    if (flags == 0)
      ForEachEntry(pKey, [&](IPKIPrivateKey*, DWORD kind, bool, const BYTE*) { return has = kind == PKI_KEY_NATIONAL; });
    *pbHas = has ? TRUE : FALSE;
    return TRUE;
  });
}

BOOL SPKIFormats::HasPrivateKey(IPKIPrivateKey* pKey, BOOL* pbHas) {
  if (!pKey || !pbHas) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD flags = 0;
    if (!KeyFlags(pKey, flags)) return FALSE;
    bool has = false;
    if (flags == 0) {
      // Entries are asked through this same method, so an entry that is itself a list is searched
      // in turn. An empty list has no private key.
      has = AnyEntryAnswers(this, pKey, &SPKIFormats::HasPrivateKey);
    } else {
      // The probes run left to right and stop at the first value found, so no more key material is
      // copied out than the answer needs.
      has = HasNationalValue(this, pKey, false) || HasNationalValue(this, pKey, true) || HasRSAValue(pKey) || HasECDSAValue(pKey);
    }
    *pbHas = has ? TRUE : FALSE;
    return TRUE;
  });
}

// Tells whether a kind named in the flag word has no private value. Flags of 3 with a national
// pair present but no RSA value give TRUE. For a list one such entry is enough, and an empty list
// lacks nothing.
BOOL SPKIFormats::LacksPrivateKeyPart(IPKIPrivateKey* pKey, BOOL* pbLacks) {
  if (!pKey || !pbLacks) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD flags = 0;
    if (!KeyFlags(pKey, flags)) return FALSE;
    bool lacks = false;
    if (flags == 0) {
      lacks = AnyEntryAnswers(this, pKey, &SPKIFormats::LacksPrivateKeyPart);
    } else {
      if (flags & PKI_KEY_NATIONAL) {
        // The signing half is looked at first; without it the key already lacks a part, so the
        // agreement half is not read.
        if (!HasNationalValue(this, pKey, false)) {
          lacks = true;
        } else if (!HasNationalValue(this, pKey, true)) {
          // An agreement key that is the signing key itself needs no value of its own.
          BYTE signing[32] = {0}, agreement[32] = {0};
          PKIRef<IPKIKeyIdentifier> a, b;
          bool same = ReadIdentifier(pKey->GetKeyIdentifier(a.out()), a, signing) &&
                      ReadIdentifier(pKey->GetKeyAgreementKeyIdentifier(b.out()), b, agreement) &&
                      memcmp(signing, agreement, 32) == 0;
          // Both identifiers must be readable and equal in all 32 bytes to excuse the missing
          // agreement value; otherwise the part is reported as lacking.
          lacks = !same;
        }
      }
      if ((flags & PKI_KEY_RSA) && !HasRSAValue(pKey)) lacks = true;
      if ((flags & PKI_KEY_ECDSA) && !HasECDSAValue(pKey)) lacks = true;
    }
    *pbLacks = lacks ? TRUE : FALSE;
    return TRUE;
  });
}

// Builds a single-key object with the key in the signing position. A null pValue is allowed and
// makes an object with parameters alone; its length is then ignored. With a value, the length must
// lie between 1 and PKI_NATIONAL_KEY_MAX.
BOOL SPKIFormats::MakeNationalKeyObject(const BYTE* pValue, DWORD dwLength, IPKIKeyParameters* pParameters,
                                        IPKIPrivateKey** ppKey) {
  if (!ppKey) return FALSE;
  *ppKey = nullptr;
  if (!pParameters || !m_pCSP || (pValue && (!dwLength || dwLength > PKI_NATIONAL_KEY_MAX))) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The curve is put to the provider first, so no object is created for parameters it does not
    // accept.
    if (!ProviderAcceptsCurve(m_pCSP, pParameters)) return FALSE;
    PKIRef<IPKIPrivateKey> key;
    if (!CreatePrivateKeyObject(key.out())) return FALSE;
    // A key without its private part keeps only its parameters.
    if (pValue ? key->SetNationalKey(pValue, dwLength, pParameters) != 0
               : key->AddParameters(pParameters, 0) != 0)
      return FALSE;
    *ppKey = key.Detach();
    return TRUE;
  });
}

namespace {

// A new single-key object with one national key of `pKey` (signing or
// key-agreement half), its parameters and identifier.
BOOL ExtractNational(SPKIFormats* pFormats, IPKIFormatsLibrary* pLibrary, IPKIPrivateKey* pKey, bool bAgreement,
                     IPKIPrivateKey** ppOut) {
  ov::SecureBytes value(PKI_NATIONAL_KEY_MAX);
  DWORD length = PKI_NATIONAL_KEY_MAX;
  PKIRef<IPKIKeyParameters> parameters;
  PKIRef<IPKIKeyIdentifier> id;
  DWORD r;
  if (bAgreement) {
    // The result is kept in r and judged only after the parameters and identifier have been
    // fetched, because an absent value can still lead to an object with parameters alone.
    r = pKey->GetKeyAgreementKey(value.data(), &length);
    // The agreement half may have parameters of its own; when it has none, those of the key object
    // as a whole serve.
    if (pKey->GetKeyAgreementParameters(parameters.out()) != 0) pKey->GetParameters(parameters.out());
    pKey->GetKeyAgreementKeyIdentifier(id.out());
  } else {
    r = pKey->GetNationalKey(value.data(), &length, parameters.out());
    if (!parameters) pKey->GetParameters(parameters.out());
    pKey->GetKeyIdentifier(id.out());
  }
  // A key the library holds in the dense form is rebuilt from that form.
  if (r == PKI_E_LONG_FORM) return spkidense::ExtractDenseKey(*pFormats, pLibrary, pKey, bAgreement, ppOut);
  // An absent value is accepted and becomes a key without its private part; another error, or no
  // parameters at all, ends the extraction.
  if ((r != 0 && r != PKI_E_ABSENT) || !parameters) return FALSE;
  PKIRef<IPKIPrivateKey> made;
  if (!pFormats->MakeNationalKeyObject(r == 0 ? value.data() : nullptr, r == 0 ? length : 0, parameters.get(),
                                       made.out()))
    return FALSE;
  // The identifier goes in with SetKeyData for the agreement half too, since in the new object the
  // extracted key sits in the signing position. A source without an identifier gives an object
  // without one.
  if (id && made->SetKeyData(id.get()) != 0) return FALSE;
  *ppOut = made.Detach();
  return TRUE;
}

}  // namespace

BOOL SPKIFormats::ExtractNationalSignatureKey(IPKIPrivateKey* pKey, IPKIPrivateKey** ppKey) {
  if (!ppKey) return FALSE;
  *ppKey = nullptr;
  if (!pKey) return FALSE;
  return SPKIGuard(FALSE, [&] { return ExtractNational(this, m_pLibrary, pKey, false, ppKey); });
}

// Outside the dense form the result carries the agreement key in its signing position, which is
// where SetNationalKeyAgreementKey later looks for it in its source.
BOOL SPKIFormats::ExtractNationalKeyAgreementKey(IPKIPrivateKey* pKey, IPKIPrivateKey** ppKey) {
  if (!ppKey) return FALSE;
  *ppKey = nullptr;
  if (!pKey) return FALSE;
  return SPKIGuard(FALSE, [&] { return ExtractNational(this, m_pLibrary, pKey, true, ppKey); });
}

BOOL SPKIFormats::ExtractRSAKey(IPKIPrivateKey* pKey, IPKIPrivateKey** ppKey) {
  if (!ppKey) return FALSE;
  *ppKey = nullptr;
  if (!pKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    ov::SecureBytes value(INTL_RSA_PRIVATE_KEY_SIZE);
    DWORD length = INTL_RSA_PRIVATE_KEY_SIZE;
    uint32_t record[2] = {0, 0};
    PKIRef<IPKIPrivateKey> made;
    PKIRef<IPKIKeyIdentifier> id;
    // Unlike the national extraction, this one needs the private value: when it cannot be read
    // there is no result. The two-word record filled by the read is handed on unchanged to the
    // write.
    if (pKey->GetRSAKey(value.data(), &length, record) != 0 || !CreatePrivateKeyObject(made.out()) ||
        made->SetRSAKey(value.data(), record) != 0)
      return FALSE;
    // A missing identifier is tolerated, but one that exists and cannot be stored fails the call,
    // so the caller does not get a key that silently lost it.
    if (pKey->GetRSAKeyIdentifier(id.out()) == 0 && id && made->SetPublicKeyInfoData(id.get()) != 0) return FALSE;
    *ppKey = made.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::ExtractECDSAKey(IPKIPrivateKey* pKey, IPKIPrivateKey** ppKey) {
  if (!ppKey) return FALSE;
  *ppKey = nullptr;
  if (!pKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPrivateKey2> source = SecondOf(pKey);
    ov::SecureBytes value(kECDSAValueMax);
    DWORD length = kECDSAValueMax;
    IntlECDSAParameters domain;
    BYTE point[PKI_ECDSA_KEY_MAX];
    DWORD pointLength = sizeof point;
    PKIRef<IPKIPrivateKey> made;
    if (!source || source->GetECDSAKey(value.data(), &length, nullptr, nullptr, (BYTE*)&domain) != 0 ||
        !CreatePrivateKeyObject(made.out()))
      return FALSE;
    // The public point is optional. When the source has none, null and length 0 are passed on, and
    // the new object gets the value and domain alone.
    bool hasPoint = source->GetECDSAPublicKey(point, &pointLength) == 0;
    PKIRef<IPKIPrivateKey2> target = SecondOf(made.get());
    PKIRef<IPKIKeyIdentifier> id;
    if (!target || target->SetECDSAKey(value.data(), length, hasPoint ? point : nullptr, hasPoint ? pointLength : 0,
                                       (const BYTE*)&domain) != 0)
      return FALSE;
    if (source->GetECDSAKeyIdentifier(id.out()) == 0 && id && target->SetECDSAKeyData(id.get()) != 0) return FALSE;
    *ppKey = made.Detach();
    return TRUE;
  });
}

namespace {

// The national half of `pSource` (position 0) set up in `pTarget` as its
// signing or key-agreement key, with the given identifier or the source's.
BOOL SetNational(SPKIFormats* pFormats, CSP* pCSP, IPKIFormatsLibrary* pLibrary, IPKIPrivateKey* pTarget,
                 IPKIPrivateKey* pSource, const BYTE* pID, bool bAgreement) {
  ov::SecureBytes value(PKI_NATIONAL_KEY_MAX);
  DWORD length = PKI_NATIONAL_KEY_MAX;
  PKIRef<IPKIKeyParameters> parameters;
  // Read from the signing position even when bAgreement is set: the source is a single-key object,
  // and bAgreement chooses the place in the target, not in the source.
  DWORD read = pSource->GetNationalKey(value.data(), &length, parameters.out());
  // A source in the dense form (also one holding only a dense key-agreement
  // key) is set up in that form.
  if (read == PKI_E_LONG_FORM || read == PKI_E_ABSENT)
    return spkidense::SetDenseKey(*pFormats, pCSP, pLibrary, pTarget, pSource, pID, bAgreement);
  if (read != 0 || !parameters) return FALSE;
  // The curve check and the identifier lookup below both come before the first write, so a failure
  // in either leaves the target as it was.
  if (!ProviderAcceptsCurve(pCSP, parameters.get())) return FALSE;
  PKIRef<IPKIKeyIdentifier> id;
  if (pID) {
    if (!MakeIdentifierObject(pLibrary, pID, false, id.out())) return FALSE;
  } else if (pSource->GetKeyIdentifier(id.out()) != 0 || !id) {
    return FALSE;
  }
  // The calls run left to right and stop at the first failure, so FALSE from here can leave the
  // target with the value already set but without its parameters or identifier.
  if (bAgreement)
    return pTarget->SetKeyAgreementKey(value.data(), length) == 0 &&
           pTarget->SetKeyAgreementParameters(parameters.get()) == 0 && pTarget->SetKeyAgreementKeyData(id.get()) == 0;
  return pTarget->SetNationalKey(value.data(), length, parameters.get()) == 0 && pTarget->SetKeyData(id.get()) == 0;
}

// The public point (04 || x || y) of an ECDSA value computed by the provider.
bool ECDSAPublicPoint(CSPI* pCSPI, const BYTE* pValue, DWORD dwLength, const IntlECDSAParameters& domain, BYTE* pPoint,
                      DWORD& dwPointLength) {
  uint32_t bits = intl::ECFieldBits(domain);
  uint32_t words = intl::WordCount(bits);
  // Coordinates are rounded up to whole bytes: a 521-bit field gives (521 + 7) / 8 = 66 bytes each
  // and a point of 1 + 2 * 66 = 133 bytes.
  size_t coordinate = (bits + 7) / 8;
  // These bounds protect both buffers: the words must fit a field slot, and the point must fit
  // PKI_ECDSA_KEY_MAX bytes. The caller's pPoint must therefore be that large; the incoming
  // dwPointLength is not looked at.
  if (!pCSPI || !words || words * 4 > INTL_EC_FIELD_SIZE || 1 + 2 * coordinate > PKI_ECDSA_KEY_MAX) return false;
  // The private value in word form needs a wiped buffer of its own; the public key beside it can
  // sit in a plain array.
  ov::SecureBytes field(INTL_EC_FIELD_SIZE);
  BYTE publicKey[INTL_ECDSA_PUBLIC_KEY_SIZE] = {0};
  if (!intl::WordsFromBigEndian(pValue, dwLength, words, field.data())) return false;
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSPI(&binding, pCSPI, nullptr, 1, 1);
  if (binding.ECDSAGetPublicKey((const BYTE*)&domain, field.data(), publicKey) != CSP_OK) return false;
  pPoint[0] = 0x04;
  for (int half = 0; half < 2; ++half) {
    // x and y lie in slots of fixed size, so y starts at INTL_EC_FIELD_SIZE however short the
    // curve's field is.
    const BYTE* f = publicKey + half * INTL_EC_FIELD_SIZE;
    BYTE* out = pPoint + 1 + half * coordinate;
    // Word form back to big-endian, the top word's unused bytes dropped.
    std::vector<BYTE> be(words * 4);
    // The words keep their order and the four bytes inside each are reversed: 04 03 02 01 becomes
    // 01 02 03 04.
    for (uint32_t w = 0; w < words; ++w)
      for (int b = 0; b < 4; ++b) be[w * 4 + b] = f[w * 4 + (3 - b)];
    // The coordinate is the tail of the buffer: 17 words make 68 bytes, so a 66-byte coordinate is
    // copied from offset 2.
    memcpy(out, be.data() + (be.size() - coordinate), coordinate);
  }
  dwPointLength = (DWORD)(1 + 2 * coordinate);
  return true;
}

// One unsigned big-endian number as a DER INTEGER (leading zeros dropped).
void AppendInteger(const BYTE* be, size_t length, std::vector<BYTE>& out) {
  size_t skip = 0;
  while (skip + 1 < length && be[skip] == 0) ++skip;
  std::vector<BYTE> content;
  // DER integers are signed, so a top bit of 1 needs a zero byte in front to stay positive: 00 80
  // is cut to 80 and written as 00 80, while 00 7F becomes 7F. An empty number is written as one
  // zero byte, and the length test keeps be from being read then.
  if (length == 0 || (be[skip] & 0x80)) content.push_back(0);
  content.insert(content.end(), be + skip, be + length);
  spkider::AppendTLV(out, 0x02, content);
}

// The RSAPublicKey encoding of the first two fields of a private record.
bool RSAPublicKeyEncoding(const BYTE* record, std::vector<BYTE>& der) {
  std::vector<BYTE> numbers[2];
  for (int i = 0; i < 2; ++i) {
    const BYTE* field = record + i * INTL_RSA_FIELD_SIZE;
    uint32_t words = intl::ReadU32(field);
    // The word count is read from the record itself, so it is checked before it sizes a buffer or
    // a copy. A count of zero means the field is not filled in, and SetRSAKey then turns to a
    // stored identifier.
    if (words == 0 || words > INTL_RSA_FIELD_MAX_WORDS) return false;
    numbers[i].resize(words * 4);
    intl::BigEndianFromWords(field + 4, words, numbers[i].data());
  }
  // The order of the fields is that of RSAPublicKey, modulus and then exponent. Padding from whole
  // words goes away in the encoding: an exponent of 65537 held as 00 01 00 01 is written as 01 00
  // 01.
  spkikeys::EncodeIntegerPair(numbers[0].data(), numbers[0].size(), numbers[1].data(), numbers[1].size(), der);
  return true;
}

}  // namespace

namespace spkikeys {

bool ECDSAPublicPointOf(CSPI* pCSPI, const BYTE* pValue, DWORD dwLength, const BYTE* pDomain, BYTE* pPoint,
                        DWORD& dwPointLength) {
  IntlECDSAParameters domain;
  // Copied into a local record, so the caller's bytes need no particular alignment; pDomain must
  // point to a full record.
  memcpy(&domain, pDomain, sizeof domain);
  return ECDSAPublicPoint(pCSPI, pValue, dwLength, domain, pPoint, dwPointLength);
}

bool RSAPublicKeyOf(const BYTE* pRecord, std::vector<BYTE>& der) { return RSAPublicKeyEncoding(pRecord, der); }

void EncodeIntegerPair(const BYTE* pFirst, size_t cbFirst, const BYTE* pSecond, size_t cbSecond,
                       std::vector<BYTE>& der) {
  // The body is built first because its length stands before it in the sequence. The numbers 1 and
  // 2 give 30 06 02 01 01 02 01 02. Former contents of der are replaced, not extended.
  std::vector<BYTE> body;
  AppendInteger(pFirst, cbFirst, body);
  AppendInteger(pSecond, cbSecond, body);
  der.clear();
  spkider::AppendTLV(der, 0x30, body);
}

}  // namespace spkikeys

BOOL SPKIFormats::SetNationalSignatureKey(IPKIPrivateKey* pTarget, IPKIPrivateKey* pSource, const BYTE* pID) {
  if (!pTarget || !pSource) return FALSE;
  return SPKIGuard(FALSE, [&] { return SetNational(this, m_pCSP, m_pLibrary, pTarget, pSource, pID, false); });
}

BOOL SPKIFormats::SetNationalKeyAgreementKey(IPKIPrivateKey* pTarget, IPKIPrivateKey* pSource, const BYTE* pID) {
  if (!pTarget || !pSource) return FALSE;
  return SPKIGuard(FALSE, [&] { return SetNational(this, m_pCSP, m_pLibrary, pTarget, pSource, pID, true); });
}

// Copies an RSA key between objects. The identifier comes from pID when given, else the public key
// is encoded and handed over for it, else the one stored in the source is used.
BOOL SPKIFormats::SetRSAKey(IPKIPrivateKey* pTarget, IPKIPrivateKey* pSource, const BYTE* pID) {
  if (!pTarget || !pSource) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    ov::SecureBytes value(INTL_RSA_PRIVATE_KEY_SIZE);
    DWORD length = INTL_RSA_PRIVATE_KEY_SIZE;
    uint32_t record[2] = {0, 0};
    // The value is treated below as a record of fixed layout, so a shorter result is refused even
    // when the read itself succeeds.
    if (pSource->GetRSAKey(value.data(), &length, record) != 0 || length != INTL_RSA_PRIVATE_KEY_SIZE) return FALSE;
    // The second word is not taken over from the source but set from the first: 2048 gives 256,
    // 1024 gives 160.
    record[1] = record[0] >= 2048 ? 256 : 160;
    BYTE info[32] = {0};
    std::vector<BYTE> publicKey;
    if (pID) {
      memcpy(info, pID, 32);
    } else if (!RSAPublicKeyEncoding(value.data(), publicKey)) {
      // No public half to hash: the source's stored identifier.
      PKIRef<IPKIKeyIdentifier> id;
      if (!ReadIdentifier(pSource->GetRSAKeyIdentifier(id.out()), id, info)) return FALSE;
    }
    // publicKey is filled only when no identifier was given and the encoding worked; info is then
    // all zeros. In the other cases null goes in its place and info carries the identifier.
    return GetPublicKeyParametersInfo(pTarget, value.data(), publicKey.empty() ? nullptr : publicKey.data(), record,
                                      info);
  });
}

// Stores an ECDSA key or, with a null pValue, just its identifier. pID works both ways: without a
// public key it supplies the identifier, with one it receives the computed identifier and may be
// null. One of the two must be given.
BOOL SPKIFormats::SetECDSAKeyData(IPKIPrivateKey* pTarget, const BYTE* pValue, DWORD dwLength, const BYTE* pPublicKey,
                                  DWORD dwPublicLength, const BYTE* pParameters, BYTE* pID) {
  if (!pTarget || !pParameters || !m_pLibrary || (!pPublicKey && !pID) || (pValue && !dwLength)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    ULONGLONG version = 0;
    PKIRef<IPKIPrivateKey2> target = SecondOf(pTarget);
    if (!target || m_pLibrary->GetVersion(&version) != 0 || version < kECDSAVersion) return FALSE;
    BYTE id[32] = {0};
    if (pPublicKey) {
      if (m_pLibrary->ECDSAKeyIdentifier(pPublicKey, dwPublicLength, id) != 0) return FALSE;
      // ECDSA identifiers here are 20 bytes long; clearing the other 32 - 20 = 12 gives the caller
      // a fixed 32-byte form that can be compared whole.
      memset(id + 20, 0, 12);
    } else {
      memcpy(id, pID, 32);
    }
    PKIRef<IPKIKeyIdentifier> data;
    if (!MakeIdentifierObject(m_pLibrary, id, true, data.out()) || target->SetECDSAKeyData(data.get()) != 0) return FALSE;
    // A medium-held key has no value here: only its identifier is kept.
    if (pValue && target->SetECDSAKey(pValue, dwLength, pPublicKey, pPublicKey ? dwPublicLength : 0, pParameters) != 0)
      return FALSE;
    // Written back last, so the caller's identifier changes only when the key has been stored.
    if (pPublicKey && pID) memcpy(pID, id, 32);
    return TRUE;
  });
}

BOOL SPKIFormats::SetECDSAKey(IPKIPrivateKey* pTarget, IPKIPrivateKey* pSource, const BYTE* pID) {
  if (!pTarget || !pSource) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPrivateKey2> source = SecondOf(pSource);
    ov::SecureBytes value(kECDSAValueMax);
    DWORD length = kECDSAValueMax;
    IntlECDSAParameters domain;
    if (!source || source->GetECDSAKey(value.data(), &length, nullptr, nullptr, (BYTE*)&domain) != 0) return FALSE;
    BYTE id[32] = {0};
    if (pID) {
      memcpy(id, pID, 32);
      // No public key is passed along with a given identifier, because SetECDSAKeyData would then
      // compute its own and ignore this one. The local copy is needed since that parameter is
      // writable.
      return SetECDSAKeyData(pTarget, value.data(), length, nullptr, 0, (const BYTE*)&domain, id);
    }
    BYTE point[PKI_ECDSA_KEY_MAX];
    DWORD pointLength = sizeof point;
    if (source->GetECDSAPublicKey(point, &pointLength) == 0)
      return SetECDSAKeyData(pTarget, value.data(), length, point, pointLength, (const BYTE*)&domain, id);
    // Without a public key in the source, the one computed from the value.
    if (ECDSAPublicPoint(m_pCSPI, value.data(), length, domain, point, pointLength))
      return SetECDSAKeyData(pTarget, value.data(), length, point, pointLength, (const BYTE*)&domain, id);
    BOOL present = FALSE;
    // Reached when the source has no readable public key and none could be computed, so in
    // practice the identifier stored in the source has to serve.
    if (!GetECDSAKeyInfo(pSource, &present, id)) return FALSE;
    return SetECDSAKeyData(pTarget, value.data(), length, nullptr, 0, (const BYTE*)&domain, id);
  });
}

// Sets up the keys of a list's entries in the list object itself: the first ECDSA key, the first
// RSA key and the first two national keys. An object not recognised as a list needs nothing and
// gives TRUE.
BOOL SPKIFormats::CheckKeyContainerKeys(IPKIPrivateKey* pKey) {
  if (!pKey) return FALSE;
  if (!IsKeyList(pKey)) return TRUE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    bool ok = true, rsa = false, ecdsa = false;
    int national = 0;
    // Position decides the role of national keys. For entries national, RSA, national, RSA,
    // national, the first becomes the signing key, the third the agreement key, and the last two
    // are passed over.
    ForEachEntry(pKey, [&](IPKIPrivateKey* entry, DWORD kind, bool hasId, const BYTE* id) {
      if (kind == PKI_KEY_ECDSA && !ecdsa) {
        ecdsa = true;
        ok = SetECDSAKey(pKey, entry, nullptr) != FALSE;
      } else if (kind == PKI_KEY_RSA && !rsa) {
        rsa = true;
        ok = SetRSAKey(pKey, entry, nullptr) != FALSE;
      } else if (kind == PKI_KEY_NATIONAL && national < 2) {
        // The entry's identifier from the list is used when it has one; null makes SetNational
        // take the identifier stored in the entry's key.
        ok = (national++ == 0 ? SetNationalSignatureKey(pKey, entry, hasId ? id : nullptr)
                              : SetNationalKeyAgreementKey(pKey, entry, hasId ? id : nullptr)) != FALSE;
      }
      // Stopping at the first failure also keeps the result: a later entry would otherwise
      // overwrite ok with its own success.
      return !ok;
    });
    // Key lists of this library carry no attached object to renew.
    return ok ? TRUE : FALSE;
  });
}
