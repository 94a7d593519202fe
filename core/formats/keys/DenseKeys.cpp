// ov: own unit (file-local names shared with other files)
// National keys held in the dense form (curves the fixed records do not
// hold): the private part of a key object with the record of its parameters,
// a key object made from such a part, the identifiers of a public key and the
// dense public key kept as the key's attribute 9. Private values read on the
// way live in wiped buffers.

#include <cstring>

#include "SecureBuffer.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/keys/KeyParts.h"
#include "formats/keys/PrivateKeys.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"

namespace {

const DWORD kDensePublicKey = 9;
using spkikeys::kQueryDenseNumbers;
// Versions of the library from which it makes the DSTU 7564 identifier, and
// that of a dense key.
const ULONGLONG kDSTU7564IdVersion = 272;
// With versions 272 to 275 ComputeKeyIdentifiers already makes two identifiers while
// DenseKeyIdentifier still refuses.
const ULONGLONG kDenseIdVersion = 276;
const DWORD kDSTU7564IdCode = 7;
// The dense parameter record: m in its first word, at least the fixed head.
const DWORD kDenseRecordHead = 32;

// The result of the query is dropped, so callers test the reference: an empty one means no key or
// no dense interface.
PKIRef<IPKIPrivateKeyDense> DenseOf(IPKIPrivateKey* pKey) {
  PKIRef<IPKIPrivateKeyDense> k;
  if (pKey) pKey->QueryInterface(PKI_IID_PRIVATE_KEY_DENSE, k.outVoid());
  return k;
}

// The first word is read low byte first, so bytes 01 01 00 00 give 257. A record shorter than the
// head gives 0, which GetCachedDensePublicKey takes as no usable size.
DWORD FieldBitsOf(const ov::SecureBytes& record) {
  if (record.size() < kDenseRecordHead) return 0;
  const BYTE* p = record.data();
  return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}

// Copies `bytes` into a new library blob.
bool IntoBlob(IPKIFormatsLibrary* pLibrary, const BYTE* p, size_t n, Blob* pOut) {
  // The blob is filled in a local first, so the caller's one is unchanged when allocation fails.
  // On success the caller has to free it through the library.
  PKIBlob b = {0, nullptr};
  if (pLibrary->AllocBlob(&b, n) != 0) return false;
  if (n) memcpy(b.data, p, n);
  *pOut = b;
  return true;
}

// The wipe has to come before the free, while the pointer and length still describe the private
// bytes. Clearing both fields afterwards keeps a second call from wiping released memory.
void WipeAndFree(IPKIFormatsLibrary* pLibrary, PKIBlob& b) {
  if (b.data) ov::SecureWipe(b.data, b.length);
  pLibrary->FreeBlob(&b);
  b.data = nullptr;
  b.length = 0;
}

// A library blob holding a private value: wiped and freed when it goes,
// unless handed on.
struct WipedBlob {
  explicit WipedBlob(IPKIFormatsLibrary* pLibrary) : library(pLibrary) {}
  WipedBlob(const WipedBlob&) = delete;
  WipedBlob& operator=(const WipedBlob&) = delete;
  ~WipedBlob() { WipeAndFree(library, blob); }
  // Emptying the member leaves the destructor nothing to wipe, so the duty to wipe and free passes
  // to whoever takes the returned blob.
  PKIBlob Release() {
    PKIBlob b = blob;
    blob = {0, nullptr};
    return b;
  }
  // A plain pointer that holds no reference: the library must outlive this object, since the
  // destructor calls it.
  IPKIFormatsLibrary* library;
  PKIBlob blob = {0, nullptr};
};

}  // namespace

namespace spkikeys {

PKIRef<IPKIPublicValue> PublicValueOf(IPKIKeyParameters* pParameters) {
  PKIRef<IPKIPublicValue> v;
  if (pParameters) pParameters->QueryInterface(PKI_IID_PUBLIC_VALUE, v.outVoid());
  return v;
}

// The library's blob is copied and freed here, so the caller has only the buffer to look after. A
// record under 32 bytes is still copied into `record` before false is returned, so the result must
// be tested before the record is used.
bool ReadPublicValue(IPKIFormatsLibrary* pLibrary, IPKIPublicValue* pObject, ov::SecureBytes& record) {
  PKIBlob b = {0, nullptr};
  if (!pLibrary || !pObject || pObject->GetPublicValue(&b) != 0) return false;
  record = ov::SecureBytes(b.length);
  if (b.length) memcpy(record.data(), b.data, b.length);
  pLibrary->FreeBlob(&b);
  return record.size() >= kDenseRecordHead;
}

// Refuses libraries older than version 276 before asking for anything. The identifier is accepted
// only at exactly 32 bytes, and `id` is written only on success, so callers must not read it after
// false.
bool DenseKeyIdentifier(IPKIFormatsLibrary* pLibrary, const BYTE* pPublicKey, DWORD dwLength, BYTE id[32]) {
  ULONGLONG version = 0;
  if (!pLibrary || !pPublicKey || !dwLength || pLibrary->GetVersion(&version) != 0 || version < kDenseIdVersion)
    return false;
  // Starting from zeroes lets both blobs be freed on every path below, also when the call fails
  // and fills in neither.
  PKIKeyDataRecord made = {};
  bool ok = pLibrary->MakeKeyDataWithCode(pPublicKey, dwLength, nullptr, kDSTU7564IdCode, &made) == 0 &&
            made.identifier.data && made.identifier.length == 32;
  if (ok) memcpy(id, made.identifier.data, 32);
  pLibrary->FreeBlob(&made.encoded);
  pLibrary->FreeBlob(&made.identifier);
  return ok;
}

}  // namespace spkikeys

namespace {

// The private part of one dense position and, when asked, the record of its
// parameters; nothing is handed out on failure.
BOOL ReadDensePart(SPKIFormats& formats, IPKIFormatsLibrary* pLibrary, IPKIPrivateKey* pKey, bool bAgreement,
                   Blob* pValue, Blob* pRecord) {
  // The record is optional but the value is not: a caller wanting only the parameters still has to
  // take, wipe and free the private value.
  if (!pKey || !pValue || !pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPrivateKeyDense> dense = DenseOf(pKey);
    PKIRef<IPKIPublicValue> parameters;
    // Owned from the start, so that each early return below wipes whatever the library has put in
    // it.
    WipedBlob value(pLibrary);
    if (!dense) return FALSE;
    DWORD r = bAgreement ? dense->GetDenseKeyAgreementKey(&value.blob, parameters.out())
                         : dense->GetDenseKey(&value.blob, parameters.out());
    if (r != 0) return FALSE;
    // The record is fetched before the value is released: if this fails, the private value is
    // wiped here and the caller's blob is untouched.
    if (pRecord && !formats.GetKeyObjectPublicValue(parameters.get(), pRecord)) return FALSE;
    *pValue = value.Release();
    return TRUE;
  });
}

}  // namespace

// Reads the key's first position. The value blob arrives unwiped and belongs to the caller, who
// must wipe it before freeing it.
BOOL SPKIFormats::GetKeyObjectPrivatePart(IPKIPrivateKey* pKey, Blob* pValue, Blob* pRecord) {
  return ReadDensePart(*this, m_pLibrary, pKey, false, pValue, pRecord);
}

// The same for the key-agreement position, with the same duties for the caller.
BOOL SPKIFormats::GetKeyObjectPrivatePartEx(IPKIPrivateKey* pKey, Blob* pValue, Blob* pRecord) {
  return ReadDensePart(*this, m_pLibrary, pKey, true, pValue, pRecord);
}

// Writes one identifier of 32 bytes or two, 64 bytes in all, depending on the library's version.
// The caller can't tell beforehand which, so `pIDs` needs room for 64; `pdwCount` may be null.
BOOL SPKIFormats::ComputeKeyIdentifiers(IPKIKeyParameters* pParameters, const BYTE* pPublicKey, DWORD dwLength,
                                        DWORD* pdwCount, BYTE* pIDs) {
  if (!pPublicKey || !dwLength || !pIDs || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    ULONGLONG version = 0;
    if (m_pLibrary->GetVersion(&version) != 0) return FALSE;
    // Version 271 gives one form and 272 gives two: the default identifier at offset 0 and the one
    // made with code 7 at offset 32.
    const DWORD forms = version >= kDSTU7564IdVersion ? 2 : 1;
    // Collected locally so that a failure in the second form doesn't leave the caller with only
    // the first.
    BYTE ids[64] = {0};
    for (DWORD form = 0; form < forms; ++form) {
      PKIKeyDataRecord made = {};
      DWORD r = form == 0 ? m_pLibrary->MakeKeyData(pPublicKey, dwLength, pParameters, &made)
                          : m_pLibrary->MakeKeyDataWithCode(pPublicKey, dwLength, pParameters, kDSTU7564IdCode, &made);
      bool ok = r == 0 && made.identifier.data && made.identifier.length == 32;
      if (ok) memcpy(ids + 32 * form, made.identifier.data, 32);
      m_pLibrary->FreeBlob(&made.encoded);
      m_pLibrary->FreeBlob(&made.identifier);
      if (!ok) return FALSE;
    }
    memcpy(pIDs, ids, 32 * forms);
    if (pdwCount) *pdwCount = forms;
    return TRUE;
  });
}

// Sets a dense key at the first position together with its identifier. With `pSource`, a public
// key, the identifier is derived from it and handed back through `pID` if that is given; without
// it, `pID` is an input and must hold 32 bytes. A null `pValue` passes the key on with no private
// value, only its parameters.
BOOL SPKIFormats::AttachPublicKeyObject(IPKIPrivateKey* pKey, const Blob* pValue, const Blob* pSource,
                                        const Blob* pRecord, const Blob* pExtra, BYTE* pID) {
  if (!pKey || !pRecord || !pRecord->data || !m_pLibrary) return FALSE;
  if (!pSource && !pID) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BYTE id[32];
    if (pSource) {
      if (!spkikeys::DenseKeyIdentifier(m_pLibrary, pSource->data, (DWORD)pSource->length, id)) return FALSE;
    } else {
      memcpy(id, pID, 32);
    }
    PKIRef<IPKIPrivateKeyDense> dense = DenseOf(pKey);
    PKIRef<IPKIKeyIdentifier> data;
    PKIRef<IPKIPublicValue> object;
    // The chain stops at the first refusal. The parameter object has to hold the record before it
    // is given to the dense key.
    if (!dense || !spkikeys::MakeIdentifierObject(m_pLibrary, id, false, data.out()) ||
        pKey->SetKeyData(data.get()) != 0 ||
        m_pLibrary->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_PUBLIC_VALUE, object.outVoid()) != 0 || !object ||
        object->SetPublicValue(pRecord->data, (DWORD)pRecord->length) != 0 ||
        dense->SetDenseKey(pValue ? pValue->data : nullptr, pValue ? (DWORD)pValue->length : 0, object.get()) != 0)
      return FALSE;
    if (pExtra) {
      PKIRef<IPKIPrivateKeyExtra> extra;
      if (pKey->QueryInterface(PKI_IID_KEY_EXTRA_VALUE, extra.outVoid()) != 0 || !extra ||
          extra->SetExtraValue(pExtra->data, (DWORD)pExtra->length) != 0)
        return FALSE;
    }
    // Written last, so a caller's `pID` changes only when everything was set, and only when the
    // identifier was derived here.
    if (pSource && pID) memcpy(pID, id, 32);
    return TRUE;
  });
}

// Puts a dense key at the key-agreement position of an existing key object. Unlike
// AttachPublicKeyObject it insists on a private value, and it uses the public key only to derive
// the identifier.
BOOL SPKIFormats::BuildCompactKeyAgreementKeyObjects(IPKIPrivateKey* pKey, const Blob* pValue,
                                                     const Blob* pPublicKey, const Blob* pRecord) {
  if (!pKey || !pValue || !pValue->data || !pValue->length || !pPublicKey || !pPublicKey->data || !pRecord ||
      !pRecord->data || !m_pLibrary || !m_pCSP)
    return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The record chooses the sizes the provider works with: one it refuses
    // is not kept with a key.
    ov::SecureBytes record(pRecord->length);
    memcpy(record.data(), pRecord->data, pRecord->length);
    if (m_pCSP->DSTU4145CheckDenseParameters(record.data(), (DWORD)record.size()) != CSP_OK) return FALSE;
    BYTE id[32];
    PKIRef<IPKIPrivateKeyDense> dense = DenseOf(pKey);
    PKIRef<IPKIKeyIdentifier> data;
    PKIRef<IPKIPublicValue> object;
    // The identifier is derived before anything is set, so a library too old to make it leaves the
    // key object as it was. The key's own identifier is set only after the key has been accepted.
    return dense && spkikeys::DenseKeyIdentifier(m_pLibrary, pPublicKey->data, (DWORD)pPublicKey->length, id) &&
           spkikeys::MakeIdentifierObject(m_pLibrary, id, false, data.out()) &&
           m_pLibrary->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_PUBLIC_VALUE, object.outVoid()) == 0 &&
           object && object->SetPublicValue(pRecord->data, (DWORD)pRecord->length) == 0 &&
           dense->SetDenseKeyAgreementKey(pValue->data, (DWORD)pValue->length, object.get()) == 0 &&
           pKey->SetKeyAgreementKeyData(data.get()) == 0;
  });
}

// Despite the name, `pValue` is the private value and the public side is `pParameters`;
// ExtractDenseKey rebuilds a position this way. A null `pValue` passes no private value. On
// failure `*ppKey` is null; on success the caller owns the new object, which has no identifier set
// here.
BOOL SPKIFormats::GenerateKeyObjectFromPublicPart(const Blob* pValue, IPKIKeyParameters* pParameters,
                                                  IPKIPrivateKey** ppKey) {
  if (!ppKey) return FALSE;
  *ppKey = nullptr;
  if (!pParameters || !m_pLibrary || !m_pCSP) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (!QueryNationalKeyParameters(nullptr, 0, kQueryDenseNumbers)) return FALSE;
    PKIRef<IPKIPrivateKey> made;
    PKIRef<IPKIPublicValue> object = spkikeys::PublicValueOf(pParameters);
    ov::SecureBytes record;
    // The order matters: ReadPublicValue has made sure of at least 32 bytes before the provider is
    // given the record.
    if (!CreatePrivateKeyObject(made.out()) || !spkikeys::ReadPublicValue(m_pLibrary, object.get(), record) ||
        m_pCSP->DSTU4145CheckDenseParameters(record.data(), (DWORD)record.size()) != CSP_OK)
      return FALSE;
    PKIRef<IPKIPrivateKeyDense> dense = DenseOf(made.get());
    if (!dense || dense->SetDenseKey(pValue ? pValue->data : nullptr, pValue ? (DWORD)pValue->length : 0,
                                     object.get()) != 0)
      return FALSE;
    *ppKey = made.Detach();
    return TRUE;
  });
}

// Takes the public key from attribute 9 if it is kept there, else computes it from the first
// position and keeps it. The caller frees the returned blob. Without `bDense` the call fails
// before touching any output.
BOOL SPKIFormats::GetCachedDensePublicKey(IPKIPrivateKey* pKey, BOOL bDense, Blob* pPublicKey, ULONGLONG* pqwValue) {
  if (!bDense) return FALSE;
  if (!pKey || !pPublicKey || !m_pLibrary || !m_pCSP) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    pPublicKey->length = 0;
    pPublicKey->data = nullptr;
    ov::SecureBytes stored;
    const bool cached = spkikeys::ReadKeyAttribute(*this, pKey, kDensePublicKey, stored);
    ov::SecureBytes publicKey;
    DWORD valueBits = 0;
    // The bit length of the private value is not kept with the public key, so asking for it means
    // reading the private part even when the key itself is cached.
    if (!cached || pqwValue) {
      WipedBlob value(m_pLibrary);
      PKIBlob recordBlob = {0, nullptr};
      if (!GetKeyObjectPrivatePart(pKey, &value.blob, &recordBlob)) return FALSE;
      ov::SecureBytes record(recordBlob.length);
      if (recordBlob.length) memcpy(record.data(), recordBlob.data, recordBlob.length);
      m_pLibrary->FreeBlob(&recordBlob);
      // Counts whole bytes of the stored value, not the field size: 32 bytes give 256 whatever the
      // record says.
      valueBits = (DWORD)value.blob.length * 8;
      const DWORD bits = FieldBitsOf(record);
      if (!cached) {
        if (!bits || !QueryNationalKeyParameters(pKey, 0, kQueryDenseNumbers)) return FALSE;
        // The size comes from the record's first word: a record the provider
        // refuses must not choose how much is allocated.
        if (m_pCSP->DSTU4145CheckDenseParameters(record.data(), (DWORD)record.size()) != CSP_OK) return FALSE;
        // Rounded up to whole bytes: a field of 257 bits needs (257 + 7) / 8 = 33.
        publicKey = ov::SecureBytes((bits + 7) / 8);
        AlgorithmParametersBinding binding;
        AlgorithmParametersBinding::BindCSP(&binding, m_pCSP, nullptr, 1, 1);
        CSPResult result = binding.GetDensePublicKey(record.data(), (DWORD)record.size(), value.blob.data,
                                                     (DWORD)value.blob.length, publicKey.data(),
                                                     (DWORD)publicKey.size());
        // Called before the result is tested, because refusals are kept too: any failure but the
        // provider's "cannot compute here" is stored as an empty value.
        spkikeys::KeepProviderAnswer(*this, pKey, kDensePublicKey, result, publicKey.data(),
                                     (DWORD)publicKey.size());
        if (result != CSP_OK) return FALSE;
      }
    }
    const ov::SecureBytes& out = cached ? stored : publicKey;
    // An empty kept value is an earlier refusal, so the call fails here without asking the
    // provider again.
    if (out.size() == 0 || !IntoBlob(m_pLibrary, out.data(), out.size(), pPublicKey)) return FALSE;
    if (pqwValue) *pqwValue = valueBits;
    return TRUE;
  });
}
