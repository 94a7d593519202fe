#ifndef OVSIGN_FORMATS_KEYS_KEYPARTS_H
#define OVSIGN_FORMATS_KEYS_KEYPARTS_H

// Helpers of the key-part operations: the public keys a key object keeps as
// its attributes, and the dense form of national keys.

#include "SecureBuffer.h"
#include "facades/CSPTypes.h"
#include "formats/SPKIFormats.h"

namespace spkikeys {

// The national provider's question whether it handles keys and curves in
// the dense form (a query of `QueryNationalKeyParameters`).
const DWORD kQueryDenseNumbers = 24;

// Attribute `dwNumber` of the key; false when it is not set.
bool ReadKeyAttribute(SPKIFormats& formats, IPKIPrivateKey* pKey, DWORD dwNumber, ov::SecureBytes& value);
// Keeps the provider's answer: the value on success, nothing when the provider
// cannot compute the key here (code 2), an empty value on any other failure.
void KeepProviderAnswer(SPKIFormats& formats, IPKIPrivateKey* pKey, DWORD dwNumber, CSPResult result,
                        const BYTE* pValue, DWORD dwLength);

// The public-value object of a parameters object; empty when it has none.
PKIRef<IPKIPublicValue> PublicValueOf(IPKIKeyParameters* pParameters);
// The dense parameter record a public-value object holds.
bool ReadPublicValue(IPKIFormatsLibrary* pLibrary, IPKIPublicValue* pObject, ov::SecureBytes& record);
// The 32-byte identifier the library makes of a dense public key: DSTU 7564
// of its bytes, from library version 276 on.
bool DenseKeyIdentifier(IPKIFormatsLibrary* pLibrary, const BYTE* pPublicKey, DWORD dwLength, BYTE id[32]);

}  // namespace spkikeys

#endif
