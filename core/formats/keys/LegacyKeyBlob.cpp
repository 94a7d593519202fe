// The legacy password-encrypted key blob: a two-letter form, the encrypted
// key and the hexadecimal text of its identifier. Only the "QL" form is
// opened; the "BZ" form needs an S-box and a constant this system does not
// have, and is refused.

#include <cstring>

#include "SecureBuffer.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "providers/CSP.h"
#include "providers/CSPParametersData.h"

namespace {

const DWORD kHashBytes = 32;
const DWORD kIVBytes = 8;
const DWORD kIdTextChars = 64;
// The further rounds of the hash that make the key from the password's hash.
const int kKeyRounds = 5;

DWORD Le32(const BYTE* p) { return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24); }

}  // namespace

BOOL SPKIFormats::DecryptLegacyKeyBlob(const Blob* pBlob, LPCSTR pszPassword, IPKIPrivateKey** ppKey, BYTE* pID) {
  if (ppKey) *ppKey = nullptr;
  if (!pBlob || !pBlob->data || !ppKey || !pID || !m_pCSP || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    const ULONGLONG total = pBlob->length;
    const BYTE* p = pBlob->data;
    if (total < 10 || p[0] != 'Q' || p[1] != 'L') return FALSE;
    const ULONGLONG n = Le32(p + 2);
    if (n > total - 10) return FALSE;
    const ULONGLONG m = Le32(p + 6 + n);
    if (m < kIdTextChars || m > total - 10 - n) return FALSE;
    char text[kIdTextChars + 1];
    memcpy(text, p + 10 + n, kIdTextChars);
    text[kIdTextChars] = 0;
    BYTE id[32];
    if (!ParseKeyIDHex(text, id)) return FALSE;
    Blob inner = {n, const_cast<BYTE*>(p + 6)};
    // The encrypted part may itself be a key container.
    if (n && OpenKeyContainerEx(&inner, pszPassword, TRUE, nullptr, ppKey)) {
      memcpy(pID, id, 32);
      return TRUE;
    }
    if (n < kIVBytes + 1) return FALSE;
    const char* password = pszPassword ? pszPassword : "";
    ov::SecureBytes a(kHashBytes), k(kHashBytes), body(p + 6, (size_t)n);
    if (m_pCSP->GOST34311HashData((const BYTE*)password, (DWORD)strlen(password), nullptr, nullptr, a.data()) !=
        CSP_OK)
      return FALSE;
    memcpy(k.data(), a.data(), kHashBytes);
    for (int i = 0; i < kKeyRounds; ++i) {
      ov::SecureBytes next(kHashBytes);
      if (m_pCSP->GOST34311HashData(k.data(), kHashBytes, nullptr, nullptr, next.data()) != CSP_OK) return FALSE;
      k = next;
    }
    ov::SecureBytes iv(a.data(), kIVBytes);
    // Gamma mode: encryption and decryption are the same step.
    if (m_pCSP->GOST28147EncryptDataGMode(body.data(), (DWORD)body.size(), g_bStandardSBoxes[0], k.data(),
                                          iv.data()) != CSP_OK)
      return FALSE;
    PKIRef<IPKIPrivateKey> key;
    PKIRef<IPKIPrivateKey4> target;
    PKIBlob plain = {body.size() - kIVBytes, body.data() + kIVBytes};
    if (!CreatePrivateKeyObject(key.out()) || key->QueryInterface(PKI_IID_KEY_ATTRIBUTES, target.outVoid()) != 0 ||
        !target || target->DecodeKeyBody(&plain) != 0)
      return FALSE;
    memcpy(pID, id, 32);
    *ppKey = key.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::OpenLegacyKeyContainer(const Blob* pBlob, LPCSTR pszPassword, IPKIPrivateKey** ppKey) {
  if (ppKey) *ppKey = nullptr;
  if (!ppKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPrivateKey> decrypted;
    BYTE id[32];
    if (!DecryptLegacyKeyBlob(pBlob, pszPassword, decrypted.out(), id)) return FALSE;
    // A list of one entry keeps the identifier with that entry.
    PKIRef<IPKIPrivateKey3> list;
    DWORD entries = 0;
    if (decrypted->QueryInterface(PKI_IID_KEY_LIST, list.outVoid()) == 0 && list &&
        list->GetEntryCount(&entries) == 0 && entries == 1) {
      DWORD hasId = 0;
      BYTE stored[32];
      if (list->GetEntry(0, nullptr, nullptr, &hasId, stored) != 0) return FALSE;
      if (!hasId && list->SetEntryIdentifier(0, id) != 0) return FALSE;
      *ppKey = decrypted.Detach();
      return TRUE;
    }
    // One national key serves for signing and for key agreement.
    PKIRef<IPKIPrivateKey> key;
    if (!CreatePrivateKeyObject(key.out()) || !SetNationalSignatureKey(key.get(), decrypted.get(), id) ||
        !SetNationalKeyAgreementKey(key.get(), decrypted.get(), id))
      return FALSE;
    *ppKey = key.Detach();
    return TRUE;
  });
}
