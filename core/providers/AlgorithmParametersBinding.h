#pragma once
// AlgorithmParametersBinding: binds one provider facade (CSP or CSPI) to the
// parameter set a key carries, and on each call chooses the facade's plain
// operation (its default set) or the ...WithParams twin (the key's set). It
// lives on the stack for one operation, or beside a key in a key context.

#include "AlgorithmParameterSet.h"
#include "facades/CSPTypes.h"

class CSP;
class CSPI;
class IKeyDeviceI;

// The key objects' parameter interfaces of asnforms, by position: every
// asnforms object starts with AddRef, Release and QueryInterface.
class IPKIParameterObject {
 public:
  virtual DWORD AddRef() = 0;                                        // 0
  virtual DWORD Release() = 0;                                       // 1
  virtual DWORD QueryInterface(DWORD dwId, void** ppInterface) = 0;  // 2
 protected:
  ~IPKIParameterObject() = default;
};
enum : DWORD { PKI_IID_PARAMETER_SET = 4215, PKI_IID_PARAMETER_SET_I = 4230 };

class IPKIParameterSet : public IPKIParameterObject {
 public:
  virtual DWORD StoreSet(const AlgorithmParameterSet* pSet, DWORD dwKind) = 0;   // 3, 0 success
  virtual DWORD GetKind() = 0;                                                   // 4
  virtual DWORD GetSet(DWORD dwKind, AlgorithmParameterSet* pSet) = 0;           // 5, 0 success
  virtual DWORD DeclareKind(DWORD dwKind) = 0;                                   // 6, 0 success
 protected:
  ~IPKIParameterSet() = default;
};

class IPKIParameterSetI : public IPKIParameterObject {
 public:
  virtual DWORD Reserved3() = 0;
  virtual DWORD Reserved4() = 0;
  virtual DWORD Reserved5() = 0;
  virtual DWORD Reserved6() = 0;
  virtual DWORD Reserved7() = 0;
  virtual DWORD GetKind() = 0;                                          // 8
  virtual DWORD GetSet(DWORD dwKind, AlgorithmParameterSet* pSet) = 0;  // 9, 0 success
 protected:
  ~IPKIParameterSetI() = default;
};

struct AlgorithmParametersBinding {
  DWORD initialised = 0;
  void* provider = nullptr;
  DWORD allowDefault = 0;
  DWORD useOwnSet = 0;
  DWORD kind = 0;
  AlgorithmParameterSet set = {};
  IPKIParameterObject* parameters = nullptr;
  bool bInternational = false;

  AlgorithmParametersBinding() = default;
  AlgorithmParametersBinding(const AlgorithmParametersBinding&) = delete;
  AlgorithmParametersBinding& operator=(const AlgorithmParametersBinding&) = delete;
  // End of life releases the key's parameter interface.
  ~AlgorithmParametersBinding();

  // BindCSP and BindCSPI bind a facade to `pKeyObject` (a key object of
  // asnforms, or null): the key's own set when it carries one, else the
  // facade's default set when allowed. With dwUseDefaultPRNG a key without
  // a set gets the facade's default generator as its set.
  static void BindCSP(AlgorithmParametersBinding* pBinding, CSP* pCSP, IPKIParameterObject* pKeyObject,
                      DWORD dwAllowDefault, DWORD dwUseDefaultPRNG);
  static void BindCSPI(AlgorithmParametersBinding* pBinding, CSPI* pCSPI, IPKIParameterObject* pKeyObject,
                       DWORD dwAllowDefault, DWORD dwUseDefaultPRNG);
  // SetDefaultParameters drops the key's interface and takes the facade's
  // default generator as the only member of the set; 1, or 0 when unusable.
  DWORD SetDefaultParameters();
  // ApplyToObject writes the binding's kind and set into a newly made key
  // object; 1 on success, 0 on failure (a null object included).
  DWORD ApplyToObject(IPKIParameterObject* pKeyObject);
  // InitializePRNG makes a generator for the binding: the facade's default
  // one without an own set (when allowed), else a new one in the set, which
  // a national key's parameter interface then keeps (kind 4). 2 when the
  // binding is unusable, 15 when the key refuses the new set.
  CSPResult InitializePRNG(const BYTE* pSBox, const BYTE* pSeed, const BYTE* pKey);

  // For keys read from key media: with the facade's default set each goes
  // to the facade's own operation; with a set of the key's own it works on
  // that set and tells the key's parameter interface of the change (15 when
  // it refuses). 2 when the binding is unusable or bound to the other facade.
  // InitializePRNGEx (national) and InitializeCSPIPRNG (international) make
  // the key's generator; a generator made into an own set is the set's, kind 4.
  CSPResult InitializePRNGEx(DWORD dwMode, const BYTE* pSBox, const BYTE* pKey, const BYTE* pSeed);
  CSPResult InitializeCSPIPRNG(const BYTE* pSBox, const BYTE* pSeed, const BYTE* pKey);
  // The device's algorithm interface and random source (null clears); a
  // random source is tested before it is kept (kind 1).
  CSPResult SetKeyDevice(IKeyDevice* pKeyDevice);
  CSPResult SetRandomSource(IRandomSource* pSource);
  CSPResult SetCSPIKeyDevice(IKeyDeviceI* pKeyDevice);
  CSPResult SetCSPIRandomSource(IRandomSource* pSource);
  // IsKeyCompatible: 1 when the key object can take this binding's set (it
  // answers the facade's parameter-set interface), or the binding uses the
  // default set; else 0.
  DWORD IsKeyCompatible(IPKIParameterObject* pKeyObject);
  // FreePRNG frees the generator an own set holds and tells the key (kind
  // 4); the facade's default generator is never freed.
  void FreePRNG();

  // The operations below take the facade operation's arguments without the
  // set and return its result; 2 when the binding is unusable or bound to
  // the other facade.
  // National (CSP).
  CSPResult SignHash(const BYTE* pHash, DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                     const BYTE* pPrivateKey, BYTE* pSignature);
  CSPResult SignHashEx(DWORD dwHashLength, const BYTE* pHash, DSTU4145Parameters* pParameters,
                       DSTU4145ParametersRecord* pRecord, const BYTE* pPrivateKey, BYTE* pSignature);
  CSPResult GenerateKeys(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord, BYTE* pPrivateKey,
                         BYTE* pPublicKey);
  CSPResult GenerateKeyAgreementKeys(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                     BYTE* pPrivateKey, BYTE* pPublicKey);
  CSPResult CheckPrivateKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                            const BYTE* pPrivateKey, const BYTE* pPublicKey);
  CSPResult CheckKeyAgreementPrivateKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                        const BYTE* pPrivateKey, const BYTE* pPublicKey);
  CSPResult CheckDensePrivateKey(BYTE* pParameters, DWORD dwParametersLength, const BYTE* pPrivateKey,
                                 DWORD dwPrivateKeyLength, const BYTE* pPublicKey, DWORD dwPublicKeyLength);
  CSPResult GetPublicKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord, const BYTE* pPrivateKey,
                         BYTE* pPublicKey);
  CSPResult GetKeyAgreementPublicKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                     const BYTE* pPrivateKey, BYTE* pPublicKey);
  CSPResult GetDensePublicKey(BYTE* pParameters, DWORD dwParametersLength, const BYTE* pPrivateKey,
                              DWORD dwPrivateKeyLength, BYTE* pPublicKey, DWORD dwPublicKeyLength);
  CSPResult ECDHUnwrapSharedKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                const BYTE* pPrivateKey, const BYTE* pPeerPublicKey, const BYTE* pUKM,
                                const BYTE* pSBox, const BYTE* pDerivation, BYTE* pWrappedKey, DWORD dwKeyLength,
                                const BYTE* pMAC);
  CSPResult UnwrapSharedKey(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                            const BYTE* pPrivateKey, const BYTE* pPeerPublicKey, DWORD dwCofactorMode,
                            const BYTE* pUKM, DWORD dwUKMLength, const BYTE* pSBox, const BYTE* pStartVector,
                            const BYTE* pWrapSBox, BYTE* pKey, BYTE* pOutput);
  // GeneratePRNGSequence runs on whichever facade is bound.
  CSPResult GeneratePRNGSequence(BYTE* pBuffer, DWORD dwLength);
  CSPResult DSTU4145CoupleMakeSignR(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord, BYTE* pR,
                                    BYTE* pPartyValue);
  CSPResult DSTU4145CoupleMakeCommonSignR(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                          const BYTE* pHash, const BYTE* pPeerR, BYTE* pPartyValue, BYTE* pCommonR);
  CSPResult DSTU4145CoupleMakeSignS(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                    const BYTE* pKeyShare, const BYTE* pR, const BYTE* pPartyValue, BYTE* pS);
  CSPResult DSTU4145CoupleMakeCommonSign(DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                         const BYTE* pKeyShare, const BYTE* pR, const BYTE* pPartyValue,
                                         const BYTE* pPeerS, BYTE* pSignature);
  // Random bytes of the national generator the binding stands for.
  CSPResult GenerateRandom(BYTE* pBuffer, DWORD dwLength);
  // PassToKeyDevice hands four values of key generation (the S-boxes) to
  // the set's key device; without a device there is nothing to pass (0).
  CSPResult PassToKeyDevice(void* pValue1, void* pValue2, void* pValue3, void* pValue4);
  // GenerateDenseKeys makes a pair on compact parameters (on the set's key
  // device when given no private-key output).
  CSPResult GenerateDenseKeys(BYTE* pParameters, DWORD dwParametersLength, BYTE* pPrivateKey,
                              DWORD dwPrivateKeyLength, BYTE* pPublicKey, DWORD dwPublicKeyLength);
  // GOST 28147 gamma contexts (4164-byte heap blocks of the provider); with
  // bGenerate the provider draws the key and IV into the buffers first. The
  // End forms set the key-stream position, then transform.
  CSPResult GOST28147EncryptDataBegin(const BYTE* pSBox, BYTE* pKey, BYTE* pIV, BOOL bGenerate,
                                      GOST28147Context** ppContext);
  CSPResult GOST28147EncryptDataContinue(BYTE* pData, DWORD dwSize, GOST28147Context* pContext);
  CSPResult GOST28147EncryptDataEnd(BYTE* pData, DWORD dwSize, ULONGLONG qwPosition, GOST28147Context* pContext);
  CSPResult GOST28147ReleaseEncryptState(GOST28147Context** ppContext);
  CSPResult GOST28147DecryptDataBegin(const BYTE* pSBox, const BYTE* pKey, const BYTE* pIV,
                                      GOST28147Context** ppContext);
  CSPResult GOST28147DecryptDataContinue(BYTE* pData, DWORD dwSize, GOST28147Context* pContext);
  CSPResult GOST28147DecryptDataEnd(BYTE* pData, DWORD dwSize, ULONGLONG qwPosition, GOST28147Context* pContext);
  CSPResult GOST28147ReleaseDecryptState(GOST28147Context** ppContext);
  // International (CSPI). The generators make the private key on the bound
  // device when given no private-key output.
  CSPResult RSAGenerateKeys(BYTE* pParameters, BYTE* pPrivateKey, BYTE* pPublicKey);
  CSPResult ECDSAGenerateKeys(const BYTE* pParameters, BYTE* pPrivateKey, BYTE* pPublicKey);
  CSPResult RSACheckPrivateKey(const BYTE* pParameters, const BYTE* pPrivateKey, const BYTE* pPublicKey);
  CSPResult RSAGetPublicKey(const BYTE* pParameters, const BYTE* pPrivateKey, BYTE* pPublicKey);
  CSPResult ECDSACheckPrivateKey(const BYTE* pParameters, const BYTE* pPrivateKey, const BYTE* pPublicKey);
  // RSASignHash signs (PKCS #1 v1.5) on the key's own set when it has a
  // non-empty one, else on the default set when allowed; without a private
  // key the set's device signs.
  CSPResult RSASignHash(const BYTE* pHash, const BYTE* pParameters, const BYTE* pPrivateKey, BYTE* pSignature);
  // ECDSASignHash signs on the key's own set when it has a non-empty one,
  // else on the default set when allowed; without a private key the set's
  // device signs.
  CSPResult ECDSASignHash(UINT uHashLength, const BYTE* pHash, const BYTE* pParameters, const BYTE* pPrivateKey,
                          BYTE* pSignature);
  CSPResult ECDSAGetPublicKey(const BYTE* pParameters, const BYTE* pPrivateKey, BYTE* pPublicKey);
  CSPResult ECDSACouplePart1EncryptKey(const BYTE* pInput, const BYTE* pParameters, const BYTE* pPrivateKey,
                                       BYTE* pOutput);
  CSPResult ECDSACouplePart1Step1(const BYTE* pParameters, BYTE* pValue, BYTE* pStepOutput);
  CSPResult ECDSACouplePart2Step(UINT uHashLength, const BYTE* pHash, const BYTE* pInput, const BYTE* pParameters,
                                 const BYTE* pPrivateKey, const BYTE* pPeerStep, const BYTE* pEncryptedKey, BYTE* pR,
                                 BYTE* pPartialSignature);
  CSPResult ECDSACoupleMakeCommonKey(const BYTE* pParameters, const BYTE* pPrivateKey, const BYTE* pPeerShare,
                                     BYTE* pCommonKey);

 private:
  static void Bind(AlgorithmParametersBinding* pBinding, void* pProvider, bool bInternational,
                   IPKIParameterObject* pKeyObject, DWORD dwAllowDefault, DWORD dwUseDefaultPRNG);
  bool SetIsEmpty() const;
  // 0: plain operation, 1: with the set, 2: unusable.
  int Choice() const;
  CSP* National() const { return bInternational ? nullptr : static_cast<CSP*>(provider); }
  CSPI* International() const { return bInternational ? static_cast<CSPI*>(provider) : nullptr; }
};
