#pragma once
// Records and result codes of the national provider facade.

#include <stdint.h>

#include "winport.h"
#include "algobase/Dstu4145Records.h"

// CSPResult: 0 success, otherwise one of the codes below.
typedef DWORD CSPResult;
enum : DWORD {
  CSP_OK = 0,
  CSP_NOT_INITIALIZED = 1,
  CSP_NO_PARAMETER = 2,      // no generator, key device or random source in the set
  CSP_BAD_ARGUMENT = 3,
  CSP_LOAD_FAILED = 12,
  CSP_NO_STATE = 13,         // no provider state, no generator, no memory
  CSP_NO_RANDOM = 14,
  CSP_PROVIDER_FAILED = 15,  // also: missing entry point, refused query, exception
  CSP_SOURCE_FAILED = 21,
  CSP_SOURCE_TEST_FAILED = 22,
  CSP_KEY_DEVICE_FAILED = 23,
  CSP_MAC_MISMATCH = 31,
  CSP_BAD_SIGNATURE = 32,
  CSP_PARAMETERS_REJECTED = 33,
};

// DSTU4145Parameters and DSTU4145ParametersRecord are the provider's records.

enum : DWORD {
  DSTU4145_PARAMETERS_SIZE = 100,
  DSTU4145_RECORD_SIZE = 156,
  DSTU4145_PUBLIC_KEY_SIZE = 76,
  DSTU4145_VERIFY_BLOCK_SIZE = 176,
  GOST28147_KEY_SIZE = 32,
  GOST28147_IV_SIZE = 8,
  GOST28147_SBOX_SIZE = 64,
  GOST28147_MAC_SIZE = 4,
  GOST28147_STATE_SIZE = 4164,
  GOST34311_HASH_SIZE = 32,
  CIPHER_SBOX_SET_SIZE = 1024,
};

// A gamming context: the facade's own copy of a provider GOST 28147 state.
struct GOST28147Context {
  BYTE bState[GOST28147_STATE_SIZE];
};
