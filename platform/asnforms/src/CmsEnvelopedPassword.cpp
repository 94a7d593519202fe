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

// The key-encryption ciphers a password recipient may name, by their OIDs.
struct KekCipher {
  const char* oid;
  DWORD kind;
  size_t keyBytes;
  size_t block;
};
const KekCipher kKekCiphers[] = {
    {"2.16.840.1.101.3.4.1.2", PKI_CIPHER_AES128, 16, 16},
    {"2.16.840.1.101.3.4.1.22", PKI_CIPHER_AES192, 24, 16},
    {kAes256Cbc, PKI_CIPHER_AES256, 32, 16},
    {"1.2.840.113549.3.7", PKI_CIPHER_DES_EDE3, 24, 8},
};

const EVP_MD* PrfOfOid(const std::string& oid) {
  if (oid == "1.2.840.113549.2.7") return EVP_sha1();
  if (oid == "1.2.840.113549.2.8") return EVP_sha224();
  if (oid == kHmacSha256) return EVP_sha256();
  if (oid == "1.2.840.113549.2.10") return EVP_sha384();
  if (oid == "1.2.840.113549.2.11") return EVP_sha512();
  return nullptr;
}

// What a password recipient names: the PBKDF2 salt, count and PRF, the
// key-encryption cipher and its IV, and the wrapped key.
struct PasswordRecipient {
  Bytes salt;
  int64_t iterations = 0;
  int64_t keyLength = 0;
  const EVP_MD* prf = nullptr;
  const KekCipher* cipher = nullptr;
  Bytes iv;
  Bytes wrapped;
};

bool ReadAlgorithmOid(der::Reader& r, std::string& oid, der::Reader& parameters) {
  return r.EnterSequence(parameters) && parameters.ReadOid(oid);
}

bool ReadPasswordRecipient(const Bytes& raw, PasswordRecipient& out) {
  der::Reader outer(raw.data(), raw.size(), der::Rules::BER), pwri, kdf, kdfParameters, kek, kekInner;
  int64_t version = -1;
  std::string oid;
  if (!outer.Enter(der::Context(3, true), pwri) || !pwri.ReadSmallInteger(version) || version != 0 ||
      !pwri.Enter(der::Context(0, true), kdf) || !kdf.ReadOid(oid) || oid != kPbkdf2 ||
      !kdf.EnterSequence(kdfParameters) || !kdfParameters.ReadOctetString(out.salt) ||
      !kdfParameters.ReadSmallInteger(out.iterations) || out.iterations < 1 || out.iterations > 10000000)
    return false;
  if (kdfParameters.PeekTag(der::Universal(der::kInteger)) && !kdfParameters.ReadSmallInteger(out.keyLength))
    return false;
  out.prf = EVP_sha1();
  if (!kdfParameters.AtEnd()) {
    der::Reader prf;
    if (!ReadAlgorithmOid(kdfParameters, oid, prf) || !(out.prf = PrfOfOid(oid))) return false;
  }
  if (!ReadAlgorithmOid(pwri, oid, kek) || oid != kPwriKek || !ReadAlgorithmOid(kek, oid, kekInner)) return false;
  for (const KekCipher& c : kKekCiphers)
    if (oid == c.oid) out.cipher = &c;
  if (!out.cipher || !kekInner.ReadOctetString(out.iv) || out.iv.size() != out.cipher->block ||
      !pwri.ReadOctetString(out.wrapped) || !pwri.AtEnd())
    return false;
  return out.keyLength == 0 || (size_t)out.keyLength == out.cipher->keyBytes;
}

// Undoes WrapKey: the second pass's IV is the first pass's last block,
// which the last two blocks give; then both passes are undone and the
// length and check bytes are checked. Every fault is the same false.
bool UnwrapKey(const PasswordRecipient& p, const BYTE* kek, ov::SecureBytes& key) {
  const size_t block = p.cipher->block, length = p.wrapped.size();
  if (length < 2 * block || length % block) return false;
  ov::SecureBytes work(length);
  memcpy(work.data(), p.wrapped.data(), length);
  BYTE last[16], chained[16];
  memcpy(last, work.data() + length - block, block);
  if (bridge::ContentCipher(p.cipher->kind, false, kek, work.data() + length - 2 * block, nullptr, last, block))
    return false;
  memcpy(chained, last, block);
  if (bridge::ContentCipher(p.cipher->kind, false, kek, chained, nullptr, work.data(), length) ||
      bridge::ContentCipher(p.cipher->kind, false, kek, p.iv.data(), nullptr, work.data(), length))
    return false;
  const BYTE* w = work.data();
  const size_t n = w[0];
  unsigned bad = (unsigned)(n < 3) | (unsigned)(n + 4 > length);
  for (int i = 0; i < 3; ++i) bad |= (unsigned)((BYTE)(w[1 + i] ^ w[4 + i]) != 0xFF);
  ov::SecureWipe(last, sizeof last);
  if (bad) return false;
  key.Reset(n);
  memcpy(key.data(), w + 4, n);
  return true;
}

}  // namespace

DWORD CmsEnvelopedData::UnwrapPassword(LPCSTR password) {
  return Guarded([&]() -> DWORD {
    if (!password) return PKI_E_INVALID_ARG;
    bool seen = false;
    for (const cms::SharedRecipientInfo& ri : m_recipients) {
      if (ri->kind != 0 || ri->raw.empty() || ri->raw[0] != 0xA3) continue;
      seen = true;
      PasswordRecipient p;
      if (!ReadPasswordRecipient(ri->raw, p)) continue;
      ov::SecureBytes kek(p.cipher->keyBytes), key;
      if (PKCS5_PBKDF2_HMAC(password, (int)strlen(password), p.salt.data(), (int)p.salt.size(), (int)p.iterations,
                            p.prf, (int)kek.size(), kek.data()) != 1 ||
          !UnwrapKey(p, kek.data(), key))
        continue;
      // The content key must fit the content cipher.
      if (SetContentEncryptionKey(key.data(), (DWORD)key.size()) == PKI_OK) return PKI_OK;
    }
    return seen ? (DWORD)PKI_E_SIGNATURE : (DWORD)PKI_E_ABSENT;
  });
}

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
