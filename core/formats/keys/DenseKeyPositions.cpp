// Key positions of national keys held in the dense form. The dense value of
// a position goes out only in blobs that are wiped before they are freed.

#include "formats/keys/DenseKeyPositions.h"

#include <cstring>

#include "SecureBuffer.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/keys/KeyParts.h"
#include "formats/keys/PrivateKeys.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"

namespace {

// The dense record: m in its first word.
const DWORD kRecordHead = 32;

// The value and record of one dense position, wiped and freed when it goes.
struct DensePart {
  explicit DensePart(SPKIFormats& f) : formats(f) {}
  DensePart(const DensePart&) = delete;
  DensePart& operator=(const DensePart&) = delete;
  ~DensePart() { Clear(); }
  void Clear() {
    if (value.data) ov::SecureWipe(value.data, value.length);
    formats.FreeBlob(&value);
    formats.FreeBlob(&record);
    value = {0, nullptr};
    record = {0, nullptr};
  }
  bool Read(IPKIPrivateKey* pKey, bool bAgreement) {
    Clear();
    return (bAgreement ? formats.GetKeyObjectPrivatePartEx(pKey, &value, &record)
                       : formats.GetKeyObjectPrivatePart(pKey, &value, &record)) != FALSE &&
           record.length >= kRecordHead;
  }
  DWORD FieldBits() const {
    const BYTE* p = record.data;
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
  }
  SPKIFormats& formats;
  Blob value = {0, nullptr};
  Blob record = {0, nullptr};
};

// A new public-value object holding the record; it gives the standard S-box.
bool NewPublicValue(IPKIFormatsLibrary* pLibrary, const Blob& record, PKIRef<IPKIPublicValue>& out) {
  return pLibrary &&
         pLibrary->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_PUBLIC_VALUE, out.outVoid()) == 0 && out &&
         out->SetPublicValue(record.data, (DWORD)record.length) == 0;
}

PKIRef<IPKIPrivateKeyDense> DenseView(IPKIPrivateKey* pKey) {
  PKIRef<IPKIPrivateKeyDense> k;
  if (pKey) pKey->QueryInterface(PKI_IID_PRIVATE_KEY_DENSE, k.outVoid());
  return k;
}

DWORD StoredIdentifier(IPKIPrivateKey* pKey, bool bAgreement, BYTE id[32]) {
  PKIRef<IPKIKeyIdentifier> stored;
  DWORD r = bAgreement ? pKey->GetKeyAgreementKeyIdentifier(stored.out()) : pKey->GetKeyIdentifier(stored.out());
  return spkikeys::ReadIdentifier(r, stored, id) ? 0 : (r ? r : (DWORD)PKI_E_ABSENT);
}

}  // namespace

namespace spkidense {

bool DenseValueBits(SPKIFormats& formats, IPKIPrivateKey* pKey, bool bAgreement, ULONGLONG* pBits) {
  DensePart part(formats);
  if (!part.Read(pKey, bAgreement)) return false;
  *pBits = (ULONGLONG)part.value.length * 8;
  return true;
}

BOOL ExtractDenseKey(SPKIFormats& formats, IPKIFormatsLibrary* pLibrary, IPKIPrivateKey* pKey, bool bAgreement,
                     IPKIPrivateKey** ppOut) {
  DensePart part(formats);
  PKIRef<IPKIPublicValue> object;
  PKIRef<IPKIPrivateKey> made;
  // The library keeps no S-box of its own with a dense key, so the rebuilt
  // key takes the provider's standard one, which a new public-value object
  // gives.
  if (!part.Read(pKey, bAgreement) || !NewPublicValue(pLibrary, part.record, object) ||
      !formats.GenerateKeyObjectFromPublicPart(&part.value, object.get(), made.out()))
    return FALSE;
  PKIRef<IPKIKeyIdentifier> id;
  DWORD r = bAgreement ? pKey->GetKeyAgreementKeyIdentifier(id.out()) : pKey->GetKeyIdentifier(id.out());
  if (r == 0 && id && made->SetKeyData(id.get()) != 0) return FALSE;
  *ppOut = made.Detach();
  return TRUE;
}

BOOL SetDenseKey(SPKIFormats& formats, CSP* pCSP, IPKIFormatsLibrary* pLibrary, IPKIPrivateKey* pTarget,
                 IPKIPrivateKey* pSource, const BYTE* pID, bool bAgreement) {
  if (!pCSP || !pLibrary) return FALSE;
  // A single key holds its dense key at its first place, or only at the
  // key-agreement place.
  DensePart part(formats);
  bool sourceAgreement = false;
  if (!part.Read(pSource, false)) {
    if (!part.Read(pSource, true)) return FALSE;
    sourceAgreement = true;
  }
  if (!formats.QueryNationalKeyParameters(nullptr, 0, spkikeys::kQueryDenseNumbers)) return FALSE;
  ov::SecureBytes record(part.record.length);
  memcpy(record.data(), part.record.data, part.record.length);
  if (pCSP->DSTU4145CheckDenseParameters(record.data(), (DWORD)record.size()) != CSP_OK) return FALSE;
  BYTE id[32];
  bool have = false;
  if (pID) {
    memcpy(id, pID, 32);
    have = true;
  } else if (part.value.length) {
    const DWORD bits = part.FieldBits();
    std::vector<BYTE> publicKey((bits + 7) / 8);
    AlgorithmParametersBinding binding;
    AlgorithmParametersBinding::BindCSP(&binding, pCSP, nullptr, 1, 1);
    have = bits && binding.GetDensePublicKey(record.data(), (DWORD)record.size(), part.value.data,
                                             (DWORD)part.value.length, publicKey.data(),
                                             (DWORD)publicKey.size()) == CSP_OK &&
           spkikeys::DenseKeyIdentifier(pLibrary, publicKey.data(), (DWORD)publicKey.size(), id);
  }
  if (!have && StoredIdentifier(pSource, sourceAgreement, id) != 0) return FALSE;
  PKIRef<IPKIPublicValue> object;
  PKIRef<IPKIKeyIdentifier> data;
  PKIRef<IPKIPrivateKeyDense> target = DenseView(pTarget);
  if (!target || !NewPublicValue(pLibrary, part.record, object) ||
      !spkikeys::MakeIdentifierObject(pLibrary, id, false, data.out()))
    return FALSE;
  const BYTE* value = part.value.length ? part.value.data : nullptr;
  if (bAgreement)
    return target->SetDenseKeyAgreementKey(value, (DWORD)part.value.length, object.get()) == 0 &&
           pTarget->SetKeyAgreementKeyData(data.get()) == 0;
  return target->SetDenseKey(value, (DWORD)part.value.length, object.get()) == 0 &&
         pTarget->SetKeyData(data.get()) == 0;
}

}  // namespace spkidense
