// Short forms through which key generation and the key readers reach the
// key-container operations and the request builder with fixed defaults.
// Where what they call does not exist yet (the key-parameters object, the
// key's generator-seeding object) they answer 0 ("not supported yet"),
// never a success without a container.

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"

namespace {

// Container kinds of the writer: the system's own, or PKCS #12 under the
// PFX flag.
constexpr DWORD kOwnContainerKind = 1;
constexpr DWORD kPFXContainerKind = 3;

}  // namespace

BOOL SPKIFormats::WriteKeyContainerWithParameters(IPKIPrivateKey* pKey, const BYTE* pParameterData,
                                                  const void* pParameterArgument, const BYTE* pParameterRecord,
                                                  LPCSTR pszPassword, Blob* pOut) {
  if (!pKey || !pOut) return FALSE;
  // Attaching the key-parameters object needs its maker, which is not
  // built yet: not supported.
  if (pParameterData && pParameterArgument && pParameterRecord) return FALSE;
  return WriteKeyContainer(pKey, pszPassword, pOut);
}

BOOL SPKIFormats::MakePrivateKeyContainer(LPCSTR pszPassword, IPKIPrivateKey* pSignKeyList,
                                          const struct DSTU4145Parameters* pSignParameters,
                                          const struct DSTU4145ParametersRecord* pSignRecord, const BYTE* pSBox,
                                          BOOL bAgreementKey, IPKIPrivateKey* pAgreementKeyList,
                                          const struct DSTU4145Parameters* pAgreementParameters,
                                          const struct DSTU4145ParametersRecord* pAgreementRecord,
                                          DWORD dwCofactorMode, const BYTE* pAgreementSBox,
                                          const BYTE* pParameterData, const void* pParameterArgument,
                                          const BYTE* pParameterRecord, const BYTE* pSignKey,
                                          const BYTE* pAgreementKey, Blob* pOut) {
  if (!pOut) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPrivateKey> key;
    if (!CreatePrivateKeyObject(key.out()) ||
        !BuildKeyObjects(key.get(), pSignKeyList, pSignKey, pSignParameters, pSignRecord, FALSE, pSBox, nullptr))
      return FALSE;
    if (bAgreementKey &&
        !BuildKeyAgreementObjects(key.get(), pAgreementKeyList, pAgreementKey, pAgreementParameters,
                                  pAgreementRecord, FALSE, pSBox, dwCofactorMode, pAgreementSBox, nullptr))
      return FALSE;
    return WriteKeyContainerWithParameters(key.get(), pParameterData, pParameterArgument, pParameterRecord,
                                           pszPassword, pOut);
  });
}

BOOL SPKIFormats::OpenKeyContainer(const Blob* pContainer, LPCSTR pszPassword, IPKIPrivateKey** ppKey) {
  return OpenKeyContainerEx(pContainer, pszPassword, TRUE, nullptr, ppKey);
}

BOOL SPKIFormats::WriteKeyContainer(IPKIPrivateKey* pKey, LPCSTR pszPassword, Blob* pOut) {
  return WriteKeyContainerOfKind(GetMakePFXContainer() ? kPFXContainerKind : kOwnContainerKind, pKey, pszPassword,
                                 pOut);
}

// The default options of the request maker: the first form, no binding.
BOOL SPKIFormats::MakeCertificateRequestDefault(const BYTE* pPrivate, DWORD dwPrivateLength, const BYTE* pPublicKey,
                                                DWORD dwPublicLength, IPKIKeyParameters* pParameters, LPCSTR pszUsage,
                                                Blob* pEncoded) {
  return BuildSignedRequest(pPrivate, dwPrivateLength, pPublicKey, dwPublicLength, pParameters, pszUsage, FALSE,
                            nullptr, pEncoded);
}

BOOL SPKIFormats::BuildRequestFromKeyDefault(const BYTE* pValue, const BYTE* pPublicKey, uint32_t* pRecord,
                                             Blob* pEncoded) {
  return BuildRequestFromKey(nullptr, pValue, pPublicKey, pRecord, pEncoded);
}

BOOL SPKIFormats::InitializeKeyPRNG(IPKIPrivateKey* pKey) {
  (void)pKey;
  // The key objects of the formats library carry no generator-seeding
  // object yet, so the provider is never touched: not supported.
  return FALSE;
}
