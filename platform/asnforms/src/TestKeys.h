#pragma once
// For tests: private-key objects of the formats library made from raw key
// material, through the library's own interface (works against the library
// linked in or loaded by name). Core tests include it as
// "../asnforms/src/TestKeys.h" (found beside platform/include).
//
// National: the key's parameter object (class PKI_CLASS_KEY_PARAMETERS,
// filled by its op 7), the value with it (op 13), and, when the public key is
// given, its identifier object from library op 18 (op 12).
// RSA and ECDSA: a PKCS #8 PrivateKeyInfo (op 5), or the raw records (op 10,
// op 54 of the second interface).

#include <cstring>

#include "asnforms/PKIFormats.h"

namespace asntest {

// A parameters object of a curve and an optional own S-box.
inline DWORD MakeNationalParameters(IPKIFormatsLibrary* library, const PKIDSTU4145Curve& curve, const BYTE* dke,
                                    IPKIKeyParameters** out) {
  if (!library || !out) return PKI_E_INVALID_ARG;
  *out = nullptr;
  IPKIKeyParameters* p = nullptr;
  DWORD r = library->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_KEY_PARAMETERS, (void**)&p);
  if (r) return r;
  r = p->SetParameters(&curve, dke);
  if (r) {
    p->Release();
    return r;
  }
  *out = p;
  return PKI_OK;
}

// d little-endian (the provider's L bytes for the curve); `publicKey` as the
// certificate stores it, or null.
inline DWORD MakeNationalKey(IPKIFormatsLibrary* library, const BYTE* d, DWORD length, const PKIDSTU4145Curve& curve,
                             const BYTE* dke, const BYTE* publicKey, DWORD publicLength, IPKIPrivateKey** out) {
  if (!library || !out) return PKI_E_INVALID_ARG;
  *out = nullptr;
  IPKIKeyParameters* params = nullptr;
  DWORD r = MakeNationalParameters(library, curve, dke, &params);
  if (r) return r;
  IPKIPrivateKey* key = nullptr;
  r = library->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY, (void**)&key);
  if (!r) r = key->SetNationalKey(d, length, params);
  if (!r && publicKey) {
    PKIKeyDataRecord record = {};
    r = library->MakeKeyData(publicKey, publicLength, params, &record);
    IPKIKeyIdentifier* data = nullptr;
    if (!r) r = library->CreateInstance(PKI_CLASS_KEY_DATA, PKI_IID_KEY_IDENTIFIER, (void**)&data);
    if (!r) r = data->Decode(&record.encoded);
    if (!r) r = key->SetKeyData(data);
    if (data) data->Release();
    library->FreeBlob(&record.encoded);
    library->FreeBlob(&record.identifier);
  }
  params->Release();
  if (r) {
    if (key) key->Release();
    return r;
  }
  *out = key;
  return PKI_OK;
}

// An RSA or ECDSA key from a PKCS #8 PrivateKeyInfo (DER).
inline DWORD MakeKeyFromPKCS8(IPKIFormatsLibrary* library, const BYTE* der, DWORD length, IPKIPrivateKey** out) {
  if (!library || !out) return PKI_E_INVALID_ARG;
  *out = nullptr;
  IPKIPrivateKey* key = nullptr;
  DWORD r = library->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY, (void**)&key);
  if (r) return r;
  PKIBlob blob = {length, const_cast<BYTE*>(der)};
  r = key->LoadPrivateKeyInfo(&blob);
  if (r) {
    key->Release();
    return r;
  }
  *out = key;
  return PKI_OK;
}

// RSA from algointl's 4800-byte record and {modulus bits, hash bits}.
inline DWORD MakeRSAKey(IPKIFormatsLibrary* library, const BYTE* record, uint32_t modulusBits, uint32_t hashBits,
                        IPKIPrivateKey** out) {
  if (!library || !out) return PKI_E_INVALID_ARG;
  *out = nullptr;
  IPKIPrivateKey* key = nullptr;
  DWORD r = library->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY, (void**)&key);
  if (r) return r;
  uint32_t bits[2] = {modulusBits, hashBits};
  r = key->SetRSAKey(record, bits);
  if (r) {
    key->Release();
    return r;
  }
  *out = key;
  return PKI_OK;
}

// ECDSA from d (big-endian), the public point or null, and algointl's
// 540-byte domain record.
inline DWORD MakeECDSAKey(IPKIFormatsLibrary* library, const BYTE* d, DWORD length, const BYTE* publicKey,
                          DWORD publicLength, const BYTE* domain, IPKIPrivateKey** out) {
  if (!library || !out) return PKI_E_INVALID_ARG;
  *out = nullptr;
  IPKIPrivateKey2* key = nullptr;
  DWORD r = library->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY2, (void**)&key);
  if (r) return r;
  r = key->SetECDSAKey(d, length, publicKey, publicLength, domain);
  if (r) {
    key->Release();
    return r;
  }
  *out = key;
  return PKI_OK;
}

}  // namespace asntest
