#ifndef OVSIGN_FORMATS_SPKIFORMATSENVELOPERECORDS_H
#define OVSIGN_FORMATS_SPKIFORMATSENVELOPERECORDS_H

// The caller-owned records of one side of a key agreement and of a
// recipient identity. Each is empty (all zero) or filled; the make
// operations empty it first, the move operations copy and empty the source,
// the free operations release what it holds and empty it.

#include "formats/ISPKIFormats.h"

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

#endif
