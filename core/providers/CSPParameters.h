#pragma once
// CSPParameters: the national parameter store. Built-in DSTU 4145 curves and
// GOST 28147 S-boxes, the text parameter files and the protected binary
// ".cap" files. Embedded in CSP, which it uses to hash, protect and check.

#include <string>

#include "facades/CSPTypes.h"

class CSP;

class CSPParameters final {
 public:
  explicit CSPParameters(CSP* pOwner) : m_pOwner(pOwner) {}
  CSPParameters(const CSPParameters&) = delete;
  CSPParameters& operator=(const CSPParameters&) = delete;
  // Not virtual: the interface holds only the operations below.
  ~CSPParameters() = default;

#define CSPP_OP(position, name, params) virtual BOOL name params;
#include "CSPParameters.def"
#undef CSPP_OP

  // CanUseProtectedFiles: the owner supports the protected files and a
  // parameters password is set.
  bool CanUseProtectedFiles();
  // The positions' names in order, from the same list as the declarations.
  static const char* const s_szOperationNames[];
  static const DWORD s_dwOperationCount;

 private:
  bool OwnerAnswers(DWORD dwCode);
  bool ReadLayered(LPCSTR pszPath, BYTE* pData, DWORD dwSize, bool bDSTULayer);
  bool WriteLayered(LPCSTR pszPath, const BYTE* pData, DWORD dwSize, bool bDSTULayer);
  bool ReadParametersText(LPCSTR pszPath, DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                          BYTE* pSBox);
  BOOL WriteProtectedCipherSBox(LPCSTR pszPath, const BYTE* pSBoxSet);
  BOOL ReadCipherSBoxFile(LPCSTR pszPath, BYTE* pSBoxSet);

  CSP* m_pOwner;
};

// Protection material of the parameter files. Each value may be replaced by
// a setting under HKEY_LOCAL_MACHINE\<CSP_PROTECTION_REG_PATH> (REG_BINARY of
// exactly the size below); without one the built-in default is used.
#define CSP_PROTECTION_REG_PATH "SOFTWARE\\Velmorworks\\Brightwall-1.3\\Orvel\\Libraries\\Sign\\Parameters"
struct CSPProtectionMaterial {
  BYTE bSBox[64];         // "ProtectionSBox"
  BYTE bStartVector[32];  // "ProtectionStartVector"
  BYTE bKey[32];          // "ProtectionKey"
  BYTE bCipherKey[32];    // "CipherSBoxKey"
};
// CSPGetProtectionMaterial reads the material (settings over defaults).
void CSPGetProtectionMaterial(CSPProtectionMaterial* pMaterial);

// CSPCheckCipherSBoxSet: every one of the four S-boxes is a permutation with
// nonlinearity of at least 100.
bool CSPCheckCipherSBoxSet(const BYTE* pSBoxSet);
// CSPSBoxNonlinearity: nonlinearity of one 256-byte S-box.
int CSPSBoxNonlinearity(const BYTE* pSBox);
