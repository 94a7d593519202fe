#pragma once
// CSPIParameters: the international parameter store. Built-in RSA sizes,
// DSA groups and ECDSA curves in algointl's records, and the ".cap" files
// (the generator's S-box, RSA, DSA and ECDSA parameters). Embedded in CSPI,
// which it uses to hash and protect; a store without an owner reads and
// writes no file. Name buffers take at least 64 bytes, OID buffers 32.

#include "winport.h"

class CSPI;

enum : DWORD {
  CSPI_PROTECTED_SBOX_FILE_SIZE = 80,
  CSPI_HASHED_SBOX_FILE_SIZE = 96,
  CSPI_RSA_FILE_SIZE = 40,
  CSPI_DSA_FILE_SIZE = 1240,
  CSPI_ECDSA_FILE_SIZE = 572,
};

class CSPIParameters {
 public:
  explicit CSPIParameters(CSPI* pOwner) : m_pOwner(pOwner) {}
  CSPIParameters(const CSPIParameters&) = delete;
  CSPIParameters& operator=(const CSPIParameters&) = delete;
  // Not virtual: the interface holds only the operations below.
  ~CSPIParameters() = default;

#define CSPIP_OP(position, name, params) virtual BOOL name params;
#include "CSPIParameters.def"
#undef CSPIP_OP

  static const char* const s_szOperationNames[];
  static const DWORD s_dwOperationCount;

 private:
  bool ReadHashed(LPCSTR pszPath, BYTE* pData, DWORD dwSize);
  bool WriteHashed(LPCSTR pszPath, const BYTE* pData, DWORD dwSize);

  CSPI* m_pOwner;
};
