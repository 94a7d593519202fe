#pragma once
// The RSA and ECDSA keys of a PKCS #11 token: made on the token, kept there
// (sensitive, never extractable) and used there. A token holds one key of
// each kind, labelled "tokenio-rsa" and "tokenio-ecdsa"; a new one replaces
// the old only once it is whole. Numbers go in and out in algointl's record
// forms (algointl/IntlRecords.h); every operation works while the owner has
// the token open and answers non-zero on success.

#include <p11-kit/pkcs11.h>

#include <functional>
#include <string>
#include <vector>

#include "KMSupport.h"
#include "facades/KeyDeviceI.h"

namespace tokenio {

class Pkcs11Module;

class Pkcs11KeyDevice final : public IKeyDeviceI {
 public:
  // The owner's module and session while it has a token open; false when
  // it has none.
  using SessionOf = std::function<bool(Pkcs11Module*&, CK_SESSION_HANDLE&)>;
  explicit Pkcs11KeyDevice(SessionOf session) : m_session(std::move(session)) {}

  static const char kRSALabel[];
  static const char kECDSALabel[];
  // Removes the keys of both kinds (a cleaned medium keeps none).
  static DWORD DestroyKeys(Pkcs11Module& module, CK_SESSION_HANDLE session);

  BOOL Reserved0() override { return FALSE; }
  BOOL RSAGenerateKeys(BYTE* pParameters, BYTE* pPublicKey) override;
  BOOL RSASignHash(const BYTE* pHash, const BYTE* pParameters, BYTE* pSignature) override;
  BOOL RSACheckPrivateKey(const BYTE* pParameters, const BYTE* pPublicKey) override;
  BOOL DSASignHash(UINT, const BYTE*, const BYTE*, BYTE*) override { return FALSE; }
  BOOL DSAGenerateKeys(const BYTE*, BYTE*) override { return FALSE; }
  BOOL DSACheckPrivateKey(const BYTE*, const BYTE*) override { return FALSE; }
  BOOL ECDSASignHash(UINT uHashLength, const BYTE* pHash, const BYTE* pParameters, BYTE* pSignature) override;
  BOOL ECDSAGenerateKeys(const BYTE* pParameters, BYTE* pPublicKey) override;
  BOOL ECDSACheckPrivateKey(const BYTE* pParameters, const BYTE* pPublicKey) override;
  BOOL ECDHCalculateSharedSecret(const BYTE*, const BYTE*, BYTE*) override { return FALSE; }
  BOOL DHCalculateSharedSecret(const BYTE*, const BYTE*, BYTE*) override { return FALSE; }
  BOOL RSAGetPublicKey(const BYTE* pParameters, BYTE* pPublicKey) override;
  BOOL DSAGetPublicKey(const BYTE*, BYTE*) override { return FALSE; }
  BOOL ECDSAGetPublicKey(const BYTE* pParameters, BYTE* pPublicKey) override;
  BOOL RSADecryptData(BYTE*, UINT*, const BYTE*, UINT) override { return FALSE; }
  BOOL RSASignHashEx(const BYTE*, const BYTE*, BYTE*) override { return FALSE; }
  BOOL ECDSACouplePart2Step(UINT, const BYTE*, const BYTE*, const BYTE*, const BYTE*, const BYTE*, BYTE*,
                            BYTE*) override {
    return FALSE;
  }
  BOOL ECDSACoupleMakeCommonKey(const BYTE*, const BYTE*, BYTE*) override { return FALSE; }

 private:
  DWORD Generate(CK_MECHANISM_TYPE mechanism, const std::string& label, std::vector<CK_ATTRIBUTE> publicPart,
                 std::vector<CK_ATTRIBUTE> privatePart);
  // The key object of a class under the label; 0 when there is none.
  CK_OBJECT_HANDLE FindKey(CK_OBJECT_CLASS keyClass, const std::string& label);
  bool ReadRSAPublic(BYTE* pPublicKey);
  bool ReadECPoint(const std::vector<BYTE>& curveOid, uint32_t bits, BYTE* pPublicKey);
  bool Sign(CK_MECHANISM_TYPE mechanism, const std::string& label, const BYTE* pData, CK_ULONG cbData,
            std::vector<BYTE>& signature);

  SessionOf m_session;
  Pkcs11Module* m_module = nullptr;
  CK_SESSION_HANDLE m_handle = 0;
};

}  // namespace tokenio
