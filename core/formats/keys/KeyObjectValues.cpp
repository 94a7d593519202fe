// The public value (the dense parameter record) of a key object or of a
// public-value object, and the key's further value.

#include <cstring>

#include "formats/SPKIFormatsCms.h"
#include "formats/keys/KeyParts.h"
#include "providers/AlgorithmParametersBinding.h"

BOOL SPKIFormats::GetKeyObjectPublicValue(IPKIKeyParameters* pObject, Blob* pValue) {
  if (!pObject || !pValue || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPublicValue> object = spkikeys::PublicValueOf(pObject);
    PKIBlob b = {0, nullptr};
    if (!object || object->GetPublicValue(&b) != 0) return FALSE;
    *pValue = b;
    return TRUE;
  });
}

BOOL SPKIFormats::SetKeyObjectExtraValue(IPKIPrivateKey* pKey, const Blob* pValue) {
  if (!pKey || !pValue) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPrivateKeyExtra> extra;
    return pKey->QueryInterface(PKI_IID_KEY_EXTRA_VALUE, extra.outVoid()) == 0 && extra &&
           extra->SetExtraValue(pValue->data, (DWORD)pValue->length) == 0;
  });
}

BOOL SPKIFormats::GetKeyObjectPublicPart(IPKIPrivateKey* pKey, IPKIKeyParameters** ppObject) {
  if (!ppObject) return FALSE;
  *ppObject = nullptr;
  if (!pKey || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPrivateKeyPublicValue> own;
    if (pKey->QueryInterface(PKI_IID_PUBLIC_VALUE, own.outVoid()) != 0 || !own) return FALSE;
    PKIBlob record = {0, nullptr};
    if (own->GetPublicValue(&record) != 0) return FALSE;
    PKIRef<IPKIPublicValue> object;
    bool ok = m_pLibrary->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_PUBLIC_VALUE, object.outVoid()) == 0 &&
              object;
    if (ok) {
      // The new object keeps the provider set the key is bound to, so work
      // done with it runs where the key lives.
      AlgorithmParametersBinding binding;
      AlgorithmParametersBinding::BindCSP(&binding, m_pCSP, reinterpret_cast<IPKIParameterObject*>(pKey), 1, 0);
      ok = binding.ApplyToObject(reinterpret_cast<IPKIParameterObject*>(object.get())) == 1 &&
           object->SetPublicValue(record.data, record.length) == 0;
    }
    m_pLibrary->FreeBlob(&record);
    if (!ok) return FALSE;
    *ppObject = object.get();
    (*ppObject)->AddRef();
    return TRUE;
  });
}
