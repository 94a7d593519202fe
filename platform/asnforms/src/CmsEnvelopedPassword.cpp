// The password option of an envelope: its content key under a password
// recipient (RFC 3211), the key-encryption key derived by PBKDF2 with
// HMAC-SHA-256 and the key wrapped by PWRI-KEK over AES-256-CBC, so that
// `openssl cms -pwri_password` and other CMS readers open it.

// ov: own unit (file-local names shared with other files)
#include <openssl/evp.h>

#include <cstring>

#include "CmsEnvelopedData.h"
#include "ProviderBridge.h"
#include "SecureWipe.h"

namespace asn {

using cms::Bytes;

namespace {

constexpr const char* kPbkdf2 = "1.2.840.113549.1.5.12";
constexpr const char* kHmacSha256 = "1.2.840.113549.2.9";
constexpr const char* kPwriKek = "1.2.840.113549.1.9.16.3.9";
constexpr const char* kAes256Cbc = "2.16.840.1.101.3.4.1.42";
constexpr int kIterations = 10000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kKekBytes = 32;
constexpr size_t kBlock = 16;

Bytes Algorithm(const char* oid, const Bytes& parameters) {
  return der::EncodeSequence({der::EncodeOidElement(oid), parameters});
}

// The wrapped key: length, check bytes, key and random padding to at least
// two blocks, encrypted twice in CBC, the second time chained on from the
// first pass's last block.
DWORD WrapKey(const BYTE* kek, const BYTE iv[kBlock], const ov::SecureBytes& key, Bytes& out) {
  size_t length = (key.size() + 4 + kBlock - 1) / kBlock * kBlock;
  if (length < 2 * kBlock) length = 2 * kBlock;
  ov::SecureBytes work(length);
  work.data()[0] = (BYTE)key.size();
  for (int i = 0; i < 3; ++i) work.data()[1 + i] = (BYTE)~key.data()[i];
  memcpy(work.data() + 4, key.data(), key.size());
  size_t pad = length - 4 - key.size();
  DWORD r = pad ? bridge::RandomBytes(work.data() + 4 + key.size(), (DWORD)pad) : (DWORD)PKI_OK;
  if (!r) r = bridge::ContentCipher(PKI_CIPHER_AES256, true, kek, iv, nullptr, work.data(), length);
  BYTE chained[kBlock];
  if (!r) {
    memcpy(chained, work.data() + length - kBlock, kBlock);
    r = bridge::ContentCipher(PKI_CIPHER_AES256, true, kek, chained, nullptr, work.data(), length);
  }
  if (!r) out.assign(work.data(), work.data() + length);
  return r;
}

}  // namespace

DWORD CmsEnvelopedData::SetOption(LPCSTR password) {
  return Guarded([&]() -> DWORD {
    if (!password) return PKI_E_INVALID_ARG;
    // The wrap's check bytes need three key bytes, its length byte at most 255.
    if (m_key.size() < 3 || m_key.size() > 255) return PKI_E_EMPTY;
    BYTE salt[kSaltBytes], iv[kBlock];
    DWORD r = bridge::RandomBytes(salt, sizeof salt);
    if (!r) r = bridge::RandomBytes(iv, sizeof iv);
    if (r) return r;
    ov::SecureBytes kek(kKekBytes);
    if (PKCS5_PBKDF2_HMAC(password, (int)strlen(password), salt, sizeof salt, kIterations, EVP_sha256(),
                          (int)kKekBytes, kek.data()) != 1)
      return PKI_E_FAIL;
    Bytes wrapped;
    r = WrapKey(kek.data(), iv, m_key, wrapped);
    if (r) return r;
    Bytes kdf = der::EncodeSequence({der::EncodeOctetString(salt, sizeof salt), der::EncodeInteger(kIterations),
                                     der::EncodeInteger((int64_t)kKekBytes), Algorithm(kHmacSha256, der::EncodeNull())});
    Bytes kdfAlgorithm = der::EncodeOidElement(kPbkdf2);
    der::Append(kdfAlgorithm, kdf);
    Bytes content = der::EncodeInteger(0);
    der::Append(content, der::Encode(der::Context(0, true), kdfAlgorithm));
    der::Append(content, Algorithm(kPwriKek, Algorithm(kAes256Cbc, der::EncodeOctetString(iv, sizeof iv))));
    der::Append(content, der::EncodeOctetString(wrapped));
    auto info = std::make_shared<cms::RecipientInfo>();
    info->kind = 0;
    info->raw = der::Encode(der::Context(3, true), content);
    m_recipients.clear();
    m_recipients.push_back(std::move(info));
    return PKI_OK;
  });
}

}  // namespace asn
