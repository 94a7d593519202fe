// Short forms through which key generation and the key readers reach the
// key-container operations and the request builder with fixed defaults.
// Where what they call does not exist yet they answer 0 ("not supported
// yet"), never a success without a container.

#include "SecureWipe.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"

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
  // The three inputs seed the key's random generator: the 64-byte S-box,
  // an 8-byte seed and 32 bytes of key material.
  if (pParameterData && pParameterArgument && pParameterRecord &&
      !CreateKeyParametersObject(pKey, pParameterData, static_cast<const ULONGLONG*>(pParameterArgument),
                                 pParameterRecord))
    return FALSE;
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
  if (!pKey || !m_pCSP) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIGeneratorSeed> seed;
    if (pKey->GetGeneratorSeed(seed.out()) != 0 || !seed) return FALSE;
    BYTE sbox[64], material[32], seedBytes[8];
    ULONGLONG value = 0;
    BOOL ok = FALSE;
    if (seed->GetValues(sbox, &value, material) == 0) {
      for (int i = 0; i < 8; ++i) seedBytes[i] = (BYTE)(value >> (8 * i));
      // The key objects carry no parameter set of their own: the provider's
      // default generator is the one seeded.
      AlgorithmParametersBinding binding;
      AlgorithmParametersBinding::BindCSP(&binding, m_pCSP, nullptr, 1, 0);
      ok = binding.InitializePRNG(sbox, seedBytes, material) == CSP_OK;
    }
    ov::SecureWipe(sbox, sizeof sbox);
    ov::SecureWipe(material, sizeof material);
    ov::SecureWipe(seedBytes, sizeof seedBytes);
    ov::SecureWipe(&value, sizeof value);
    return ok;
  });
}
