#ifndef OVSIGN_FORMATS_ENVELOPES_ENVELOPERECORDS_H
#define OVSIGN_FORMATS_ENVELOPES_ENVELOPERECORDS_H

// The caller-owned records of one side of a key agreement and of a
// recipient identity. Each is empty (all zero) or filled; the make
// operations empty it first, the move operations copy and empty the source,
// the free operations release what it holds and empty it.

#include "formats/ISPKIFormats.h"
#include "formats/SPKIFormats.h"

struct PrivateKeyAgreementRecord {
  BYTE key[76];              // the key value as the key reader gives it
  ULONGLONG bits;            // its length in bits
  BYTE sbox[64];             // GOST 28147 S-box used with the key
  Blob longKey;              // a key that does not fit `key`; empty otherwise
  IPKIKeyParameters* parameters;
  DWORD defaultParameters;   // set when only parameters are held
};

struct PublicKeyAgreementRecord {
  BYTE key[76];
  ULONGLONG bits;
  BYTE sbox[64];
  Blob longKey;
  IPKIKeyParameters* parameters;
};

struct RecipientRecord {
  ULONGLONG kind;            // 0 serial, issuer text, key id; 1 issuer/serial; 2, 3 key id; 4 issuer object/serial
  IPKIName* issuerObject;
  char* issuerText;          // SPKIFormats::AllocMemory
  WCHAR* issuerWide;         // SPKIFormats::AllocMemory
  BYTE serial[20];
  BYTE keyId[32];
};

namespace spkienv {

// Records made inside one operation, freed whatever happens.
struct Records {
  explicit Records(SPKIFormats* f) : f(f) {}
  ~Records() {
    f->FreeRecipientRecord(&own);
    f->FreeRecipientRecord(&who);
    f->FreePrivateKeyAgreementRecord(&key);
    f->FreePublicKeyAgreementRecord(&originator);
  }
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;
  SPKIFormats* f;
  RecipientRecord own{};
  RecipientRecord who{};
  PrivateKeyAgreementRecord key{};
  PublicKeyAgreementRecord originator{};
};

}  // namespace spkienv

#endif
