#pragma once
// CSPI: the facade of the international algorithms over algointl and
// algoext. One instance per process (ProviderFacades::International), also
// handed to the formats library, which calls its operations by position:
// their order comes from CSPI.def alone.
//
// Every operation returns a CSPResult (CSPTypes.h; 32 also reports an RSA
// encryption the provider refused) unless its declaration says otherwise. A
// plain operation runs its ...WithParams twin on the default parameter set:
// the default random source only while one is set (flag 2), the default key
// device only while one is set (flag 4), and the default generator. The key
// device slot of the set holds an IKeyDeviceI for this facade.
//
// Records (parameters, keys, signatures) are algointl's, described in
// algointl/IntlRecords.h; the facade passes them through.

#include "AlgorithmParameterSet.h"
#include "CSPIKeyDevice.h"
#include "CSPIParameters.h"
#include "CSPIProviderFunctions.h"
#include "facades/CSPTypes.h"
#include "ProviderCore.h"
#include "RandomSource.h"

enum : DWORD {
  CSPI_FLAG_INITIALIZED = PROVIDER_FLAG_INITIALIZED,
  CSPI_FLAG_RANDOM_SOURCE = PROVIDER_FLAG_RANDOM_SOURCE,
  CSPI_FLAG_KEY_DEVICE = PROVIDER_FLAG_KEY_DEVICE,
};

// The RSA key-generation query record: {query code, 0}.
struct CSPIQueryRecord {
  uint32_t dwCode;
  uint32_t dwZero;
};

// What one public-key family (RSA, DSA, ECDSA) differs in.
struct CSPIKeyFamily;

class CSPI final : private ProviderCore<CSPIProviderFunctions, CSPIOptionalFunctions, IKeyDeviceI> {
 public:
  CSPI();
  // For tests: the facade over other provider libraries of the same form.
  CSPI(LPCSTR pszIntlLibrary, LPCSTR pszExtensionLibrary);
  CSPI(const CSPI&) = delete;
  CSPI& operator=(const CSPI&) = delete;
  // Not virtual: the interface holds only the operations of CSPI.def.
  ~CSPI();

#define CSPI_OP(position, ret, name, params) virtual ret name params;
#define CSPI_PLAIN(position, name, twin, params, args) virtual CSPResult name params;
#define CSPI_NOOP(position, name) virtual CSPResult name();
#include "facades/CSPI.def"
#undef CSPI_OP
#undef CSPI_PLAIN
#undef CSPI_NOOP

  CSPIParameters* Parameters() { return &m_Parameters; }
  // The default generator (null until InitializePRNG has made one).
  HANDLE DefaultGenerator() const { return m_hDefaultGenerator; }
  // FreeGenerator: as CSP's.
  void FreeGenerator(HANDLE hGenerator);
  // The operations' names by position, from the same list as the
  // declarations.
  static const char* const s_szOperationNames[];
  static const DWORD s_dwOperationCount;

 private:
  static IKeyDeviceI* Device(const AlgorithmParameterSet* pSet) {
    return reinterpret_cast<IKeyDeviceI*>(pSet->pKeyDevice);
  }
  CSPResult Capability(AlgorithmParameterSet* pSet, uint32_t dwCode);
  CSPResult Draw(AlgorithmParameterSet* pSet, BYTE* pBuffer, DWORD dwLength);
  CSPResult RSASign(AlgorithmParameterSet* pSet, const BYTE* pHash, const BYTE* pParameters, const BYTE* pPrivateKey,
                    BYTE* pSignature, bool bPSS);
  // The bodies every public-key family shares, driven by its descriptor
  // (CSPIPublicKey.cpp); the callers have checked the set and the device.
  CSPResult SignInState(const CSPIKeyFamily& k, AlgorithmParameterSet* pSet, UINT uHashLength, const BYTE* pHash,
                        const BYTE* pParameters, const BYTE* pPrivateKey, BYTE* pSignature, bool bPSS);
  CSPResult VerifyInState(const CSPIKeyFamily& k, UINT uHashLength, const BYTE* pHash, const BYTE* pParameters,
                          const BYTE* pPublicKey, const BYTE* pSignature, bool bPSS);
  CSPResult CheckInState(const CSPIKeyFamily& k, const BYTE* pParameters);
  CSPResult GenerateInState(const CSPIKeyFamily& k, AlgorithmParameterSet* pSet, const BYTE* pParameters,
                            BYTE* pPrivateKey, BYTE* pPublicKey);
  CSPResult CheckPrivateKeyInState(const CSPIKeyFamily& k, AlgorithmParameterSet* pSet, const BYTE* pParameters,
                                   const BYTE* pPrivateKey, const BYTE* pPublicKey);
  CSPResult PublicKeyInState(const CSPIKeyFamily& k, AlgorithmParameterSet* pSet, const BYTE* pParameters,
                             const BYTE* pPrivateKey, BYTE* pPublicKey);
  CSPResult TDEACrypt(BYTE* pData, DWORD dwLength, const BYTE* pKey, const BYTE* pIV, BYTE* pTail,
                      DWORD* pdwTailLength, const BYTE* pInTail, DWORD dwInTailLength, bool bEncrypt);
  CSPResult AESCrypt(BYTE* pData, DWORD dwLength, const BYTE* pKey, DWORD dwKeyBits, const BYTE* pIV, BYTE* pTail,
                     DWORD* pdwTailLength, const BYTE* pInTail, DWORD dwInTailLength, bool bEncrypt);
  CSPResult AESMAC(const BYTE* pData, DWORD dwLength, const BYTE* pKey, DWORD dwKeyBits, const BYTE* pIV,
                   DWORD dwIVBits, BYTE* pMAC);
  CSPResult CipherContinue(BYTE* pData, UINT uLength, HANDLE* phState, UINT uBlock, BOOL (*pfnMode)(BYTE*, UINT, HANDLE),
                           BOOL (*pfnRelease)(HANDLE));
  CSPResult GCMBegin(const BYTE* pKey, DWORD dwKeyBits, const BYTE* pIV, DWORD dwIVLength, const BYTE* pAAD,
                     DWORD dwAADLength, HANDLE* phState);
  CSPResult GCMContinue(BYTE* pData, UINT uLength, HANDLE* phState, PFN_AESEncryptDataGCMMode pfnMode);
  CSPResult GCMEnd(BYTE* pTag, HANDLE* phState);
  CSPResult GenerateSalt(AlgorithmParameterSet* pSet, BYTE* pSalt, DWORD dwSaltLength, BOOL bGenerate);
  CSPResult PKCS12Crypt(BYTE* pBuffer, DWORD* pdwLength, DWORD dwKeyLength, const BYTE* pPassword,
                        DWORD dwPasswordLength, const BYTE* pSalt, DWORD dwSaltLength, DWORD dwIterations,
                        bool bRC2, bool bEncrypt, DWORD dwPaddedLength);

  CSPIParameters m_Parameters;
};
