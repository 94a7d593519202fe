#ifndef OVSIGN_KEYS_ORVELREQUEST_H
#define OVSIGN_KEYS_ORVELREQUEST_H

// The certificate requests of a new key rebuilt for its owner: the subject,
// the alternative names, the registration codes and the extended key usages
// of an OrvelInfo record, signed again by the new key. The library's key
// generation and the context API's named-key generation share it.

#include <stddef.h>

#include <string>

#include "formats/ISPKIFormats.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"
#include "winport.h"

// The longest extended-key-usage text a generation takes.
const size_t kMaxExtKeyUsageText = 8192;

// ExtKeyUsageList: the ";"-separated OIDs of the first cchText characters
// of a text as NUL-ended items ended by an empty one; "" when there is none.
// An empty piece is skipped, or with bEndAtEmpty ends the list there.
std::string ExtKeyUsageList(const char* pszText, size_t cchText, bool bEndAtEmpty);

// The requests of one generation in their order: signature, key agreement,
// RSA, ECDSA. A null or empty blob was not made.
enum { kOwnerRequestSlots = 4 };

// RebuildOwnerRequests replaces each request made with one for the owner of
// the record (its version already checked to be 1 to 3), freeing the one
// made: pszUsageList is an ExtKeyUsageList or null. 0; 1 for no formats
// adapter; 33 reported with the text of the request that
// failed, the blobs then being partly rebuilt (the caller frees them all).
DWORD RebuildOwnerRequests(SPKIFormats* pFormats, IPKIPrivateKey* pKey, const OrvelInfo& info, const char* pszUsageList,
                           Blob* const pRequests[kOwnerRequestSlots], BOOL bSilent);

#endif
