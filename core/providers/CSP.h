#pragma once
// CSP: the facade of the national algorithms over algobase and algoext. One
// instance per process (ProviderFacades::National), also handed to the
// formats library, which calls its operations by position: their order comes
// from CSP.def alone.
//
// Every operation returns a CSPResult (CSPTypes.h) unless its declaration
// says otherwise. A plain operation runs its ...WithParams twin on the
// default parameter set: the default random source only while one is set
// (flag 2), the default key device only while one is set (flag 4), and the
// default generator.

#include "AlgorithmParameterSet.h"
#include "CSPParameters.h"
#include "CSPProviderFunctions.h"
#include "facades/CSPTypes.h"
#include "KeyDevice.h"
#include "ProviderCore.h"
#include "RandomSource.h"

enum : DWORD {
  CSP_FLAG_INITIALIZED = PROVIDER_FLAG_INITIALIZED,
  CSP_FLAG_RANDOM_SOURCE = PROVIDER_FLAG_RANDOM_SOURCE,
  CSP_FLAG_KEY_DEVICE = PROVIDER_FLAG_KEY_DEVICE,
};

class CSP final : private ProviderCore<CSPProviderFunctions, CSPOptionalFunctions, IKeyDevice> {
 public:
  CSP();
  // For tests: the facade over other provider libraries of the same form.
  CSP(LPCSTR pszBaseLibrary, LPCSTR pszExtensionLibrary);
  CSP(const CSP&) = delete;
  CSP& operator=(const CSP&) = delete;
  // Not virtual: the interface holds only the operations of CSP.def.
  ~CSP();

#define CSP_OP(position, ret, name, params) virtual ret name params;
#define CSP_PLAIN(position, name, twin, params, args) virtual CSPResult name params;
#define CSP_ALIAS(position, name, target, params, args) virtual CSPResult name params;
#include "facades/CSP.def"
#undef CSP_OP
#undef CSP_PLAIN
#undef CSP_ALIAS

  // The parameter store of this facade.
  CSPParameters* Parameters() { return &m_Parameters; }
  // The default generator (null until one is made); the binding of a key
  // without its own set takes it.
  HANDLE DefaultGenerator() const { return m_hDefaultGenerator; }
  // FreeGenerator gives back a generator made into a key's own parameter
  // set; the default generator is never freed here.
  void FreeGenerator(HANDLE hGenerator);
  // The operations' names by position, from the same list as the
  // declarations.
  static const char* const s_szOperationNames[];
  static const DWORD s_dwOperationCount;

 private:
  friend class CSPParameters;

  CSPResult CheckParameters(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord, DWORD dwMode);
  CSPResult CheckDenseParameters(BYTE* pParameters, DWORD dwLength, DWORD dwMode);
  bool AskKeyDevice(AlgorithmParameterSet* pSet, bool bSignatureRoute, DWORD dwCode);
  CSPResult GOST28147Crypt(BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey, const BYTE* pIV,
                           decltype(&::GOST28147EncryptDataGMode) pfnMode);
  CSPResult GOST28147CryptNew(AlgorithmParameterSet* pSet, BYTE* pData, DWORD dwSize, const BYTE* pSBox, BYTE* pKey,
                              BYTE* pIV, BOOL bGenerateKey, BOOL bGenerateIV,
                              decltype(&::GOST28147EncryptDataGMode) pfnMode);
  CSPResult GOST28147ProtectionKey(HANDLE hCipher, HANDLE hHash, const BYTE* pSBox, const BYTE* pStartVector,
                                   LPCSTR pszPassword, const BYTE* pKey);
  CSPResult GOST28147Begin(const BYTE* pSBox, const BYTE* pKey, const BYTE* pIV, GOST28147Context** ppContext);
  CSPResult GOST28147SetGamma(BYTE* pData, DWORD dwSize, ULONGLONG* pqwValue, GOST28147Context* pContext);
  CSPResult GOST28147Release(GOST28147Context** ppContext);
  CSPResult DSTU4145CheckKey(AlgorithmParameterSet* pSet, DSTU4145Parameters* pParameters,
                             DSTU4145ParametersRecord* pRecord, const BYTE* pPrivateKey, const BYTE* pPublicKey,
                             bool bKeyAgreement);
  CSPResult DSTU4145PublicKey(AlgorithmParameterSet* pSet, DSTU4145Parameters* pParameters,
                              DSTU4145ParametersRecord* pRecord, const BYTE* pPrivateKey, BYTE* pPublicKey,
                              bool bKeyAgreement);
  CSPResult DSTU4145LoadKey(HANDLE hState, DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                            const BYTE* pPrivateKey);
  bool DSTU4145ComputePublicKey(HANDLE hState, HANDLE hGenerator, void* pPublicKey, UINT uKind);
  CSPResult DSTU4145Generate(AlgorithmParameterSet* pSet, DSTU4145Parameters* pParameters,
                             DSTU4145ParametersRecord* pRecord, BYTE* pPrivateKey, BYTE* pPublicKey,
                             bool bKeyAgreement);
  CSPResult ECDHShared(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord, const BYTE* pPrivateKey,
                       const BYTE* pPeerPublicKey, const BYTE* pUKM, const BYTE* pSBox, const BYTE* pDerivation,
                       BYTE* pShared);
  CSPResult CoupleOwnS(AlgorithmParameterSet* pSet, HANDLE hState, DSTU4145Parameters* pParameters,
                       DSTU4145ParametersRecord* pRecord, const BYTE* pKeyShare, const BYTE* pR,
                       const BYTE* pPartyValue, BYTE* pS);
  CSPResult DSTU7624Mode(BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey, DWORD dwKeySize,
                         const BYTE* pIV, DWORD dwBlockSize, decltype(&::DSTU7624EncryptDataCTRMode) pfnMode,
                         DWORD dwUnit);
  CSPResult DSTU7624MAC(const BYTE* pData, DWORD dwSize, const BYTE* pSBox, const BYTE* pKey, DWORD dwKeySize,
                        DWORD dwBlockSize, BYTE* pMAC, DWORD dwMACSize, decltype(&::DSTU7624GetDataCMAC) pfnMAC,
                        bool bCheck);
  CSPResult DSTU7624StateMode(BYTE* pData, DWORD dwSize, HANDLE* phState,
                              decltype(&::DSTU7624EncryptDataCTRMode) pfnMode);
  CSPResult DSTU7624CFBContinue(BYTE* pData, DWORD dwSize, DWORD dwShift, HANDLE* phState,
                                decltype(&::DSTU7624EncryptDataCFBMode) pfnMode);
  CSPResult DSTU7624ProtectionKey(LPCSTR pszPassword, const BYTE* pSBox, const BYTE* pKey, DWORD dwKeySize,
                                  BYTE* pDerived, const BYTE** ppUseKey);
  CSPResult DSTU7624CTRAtOffset(BYTE* pData, DWORD dwSize, const BYTE* pIV, ULONGLONG qwOffset, HANDLE* phState,
                                decltype(&::DSTU7624EncryptDataCTRMode) pfnMode);
  CSPResult CipherGetSBox(HANDLE* phState, BYTE* pSBox, DWORD* pdwSize, bool b8845);
  CSPResult CipherSetSBox(HANDLE* phState, const BYTE* pSBox, DWORD dwSize, bool b8845);
  CSPResult DSTU8845AtOffset(BYTE* pData, DWORD dwSize, const BYTE* pIV, ULONGLONG qwOffset, HANDLE* phState,
                             UINT uKind);
  CSPResult DSTU7624Unprotect(BYTE* pProtected, DWORD dwSize, BYTE** ppData, DWORD* pdwDataSize,
                              const BYTE* pSBox, LPCSTR pszPassword, const BYTE* pKey, DWORD dwKeySize,
                              DWORD dwBlockSize, DWORD dwMACSize, bool bPadded);
  CSPResult DSTU7624Protect(const BYTE* pData, DWORD dwSize, BYTE* pOutput, const BYTE* pSBox, LPCSTR pszPassword,
                            const BYTE* pKey, DWORD dwKeySize, const BYTE* pIV, DWORD dwBlockSize, DWORD dwMACSize,
                            BYTE bFlags);

  CSPParameters m_Parameters;
  char* m_pszParametersPassword;
};
