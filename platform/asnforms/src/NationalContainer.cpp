// The system's own key container:
//   Container ::= SEQUENCE { format INTEGER, salt OCTET STRING (16),
//     iterations INTEGER, iv OCTET STRING (16), mac OCTET STRING (32),
//     ciphertext OCTET STRING, word [0] IMPLICIT OCTET STRING (8) OPTIONAL }
// PBKDF2-HMAC-SHA-256 of the password gives 64 bytes: the AES-256-CBC key and
// the HMAC-SHA-256 key of the integrity code over the IV and the ciphertext.
// The code is checked before anything is decrypted.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>
#include <vector>

#include "Pbkdf2.h"
#include "Pfx.h"
#include "SecondInterface.h"
#include "PrivateKey.h"
#include "SecureWipe.h"

namespace asn {

namespace {

using der::Bytes;

// Encrypt uses this count for new containers, while Decrypt takes the count stored in the
// container, so raising it leaves older containers readable. It must stay within kMaxIterations,
// or Decode would refuse what Encode writes.
constexpr int kIterations = 10000;
constexpr size_t kSaltBytes = 16, kIvBytes = 16, kMacBytes = 32;
// No file of this form asks for more; larger counts are refused.
constexpr int64_t kMaxIterations = 10000000;

// Bytes 0 to 31 are the cipher key and bytes 32 to 63 the integrity key. The destructor wipes them
// on the early returns of Encrypt and Decrypt too.
struct Keys {
  uint8_t b[64];
  ~Keys() { ov::SecureWipe(b, sizeof b); }
};

// A null password counts as the empty one. The count is tested before the cast, because a negative
// int would turn into a huge unsigned count.
bool Derive(LPCSTR password, const Bytes& salt, int iterations, Keys& k) {
  const char* pw = password ? password : "";
  return iterations > 0 && Pbkdf2HmacSha256(reinterpret_cast<const uint8_t*>(pw), strlen(pw), salt.data(),
                                            salt.size(), (uint32_t)iterations, k.b, sizeof k.b);
}

bool Mac(const Keys& k, const Bytes& iv, const Bytes& ciphertext, uint8_t out[kMacBytes]) {
  Bytes data(iv);
  data.insert(data.end(), ciphertext.begin(), ciphertext.end());
  unsigned int n = 0;
  return HMAC(EVP_sha256(), k.b + 32, 32, data.data(), data.size(), out, &n) && n == kMacBytes;
}

// Runs AES-256-CBC in either direction with block padding and leaves `out` alone on failure.
// Encrypting 40 bytes gives 32 from the update and 16 from the final call, 48 in total; the 32
// spare buffer bytes cover that growth. When decrypting, the final call fails on bad padding.
bool Cipher(bool encrypt, const Keys& k, const Bytes& iv, const uint8_t* in, size_t n, SecretBytes& out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  Bytes buffer(n + 32);
  int a = 0, b = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, k.b, iv.data(), encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, buffer.data(), &a, in, (int)n) == 1 &&
            EVP_CipherFinal_ex(ctx, buffer.data() + a, &b) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (ok) out.Assign(buffer.data(), (size_t)(a + b));
  // After decryption this buffer holds the plain key body, so it is wiped whether or not the
  // cipher succeeded.
  ov::SecureWipe(buffer.data(), buffer.size());
  return ok;
}

// Encrypt or Decode fills the fields; Encode and Decrypt read them. Salt, count, IV, integrity
// code and ciphertext are replaced together, so a non-empty ciphertext means the other four are
// set as well.
class NationalContainer : public RefCountedWithSecond<IPKIKeyContainer, IPKIKeyContainerWord> {
 public:
  DWORD GetAttributeWord(ULONGLONG* word) override {
    if (!word) return PKI_E_INVALID_ARG;
    *word = m_word;
    return PKI_OK;
  }
  DWORD SetAttributeWord(ULONGLONG word) override {
    m_word = word;
    return PKI_OK;
  }

  DWORD Encode(PKIBlob* out) override {
    return Guarded([&]() -> DWORD {
      if (!out) return PKI_E_INVALID_ARG;
      if (m_ciphertext.empty()) return PKI_E_EMPTY;
      std::vector<Bytes> parts{der::EncodeInteger(m_format),       der::EncodeOctetString(m_salt),
                               der::EncodeInteger(m_iterations),   der::EncodeOctetString(m_iv),
                               der::EncodeOctetString(m_mac),      der::EncodeOctetString(m_ciphertext)};
      if (m_word) parts.push_back(EncodeWord());
      Bytes e = der::EncodeSequence(parts);
      return BlobFromBytes(e.data(), e.size(), out);
    });
  }

  DWORD Decode(const PKIBlob* in) override {
    return Guarded([&]() -> DWORD {
      if (!in || !in->data || !in->length) return PKI_E_INVALID_ARG;
      if (!der::ValidateSingle(in->data, in->length, der::Rules::DER)) return PKI_E_BAD_ENCODING;
      der::Reader r(in->data, in->length), seq;
      int64_t format = -1, iterations = 0;
      Bytes salt, iv, mac, ciphertext;
      ULONGLONG word = 0;
      // The fixed lengths matter later: OpenSSL reads 16 IV bytes and CRYPTO_memcmp reads 32 code
      // bytes through bare pointers. The upper bound on the count also keeps Decrypt's cast to int
      // exact.
      if (!r.EnterSequence(seq) || !seq.ReadSmallInteger(format) || !seq.ReadOctetString(salt) ||
          !seq.ReadSmallInteger(iterations) || !seq.ReadOctetString(iv) || !seq.ReadOctetString(mac) ||
          !seq.ReadOctetString(ciphertext) || !DecodeWord(seq, word) || !seq.AtEnd() || format < 0 || format > 1 || salt.size() != kSaltBytes ||
          iv.size() != kIvBytes || mac.size() != kMacBytes || iterations < 1 || iterations > kMaxIterations ||
          ciphertext.empty() || ciphertext.size() % 16 != 0)
        return PKI_E_BAD_ENCODING;
      m_format = format;
      m_word = word;
      m_salt = salt;
      m_iterations = iterations;
      m_iv = iv;
      m_mac = mac;
      m_ciphertext = ciphertext;
      return PKI_OK;
    });
  }

  DWORD SetFormat(DWORD format) override {
    if (format > 1) return PKI_E_INVALID_ARG;
    m_format = format;
    return PKI_OK;
  }

  // Works on locals and stores them at the end, so a failure keeps the former content. Salt and IV
  // are drawn afresh on each call, so the same key and password give different bytes. Format and
  // word stay as they were set.
  DWORD Encrypt(IPKIPrivateKey* key, LPCSTR password) override {
    return Guarded([&]() -> DWORD {
      auto* own = dynamic_cast<PrivateKey*>(key);
      if (!own) return PKI_E_INVALID_ARG;
      SecretBytes body, ciphertext;
      DWORD r = own->EncodeBody(body);
      if (r) return r;
      Bytes salt(kSaltBytes), iv(kIvBytes);
      Keys k;
      uint8_t mac[kMacBytes];
      if (RAND_bytes(salt.data(), (int)salt.size()) != 1 || RAND_bytes(iv.data(), (int)iv.size()) != 1 ||
          !Derive(password, salt, kIterations, k) || !Cipher(true, k, iv, body.Data(), body.Size(), ciphertext))
        return PKI_E_FAIL;
      Bytes c(ciphertext.Data(), ciphertext.Data() + ciphertext.Size());
      if (!Mac(k, iv, c, mac)) return PKI_E_FAIL;
      m_salt = salt;
      m_iterations = kIterations;
      m_iv = iv;
      m_mac.assign(mac, mac + kMacBytes);
      m_ciphertext = c;
      return PKI_OK;
    });
  }

  // A wrong password derives a wrong integrity key, so it ends as PKI_E_SIGNATURE, just as altered
  // ciphertext does.
  DWORD Decrypt(LPCSTR password, DWORD scheme, IPKIPrivateKey** key) override {
    return Guarded([&]() -> DWORD {
      if (!key) return PKI_E_INVALID_ARG;
      *key = nullptr;
      if (scheme != 1) return PKI_E_NOT_SUPPORTED;
      if (m_ciphertext.empty()) return PKI_E_EMPTY;
      Keys k;
      uint8_t mac[kMacBytes];
      if (!Derive(password, m_salt, (int)m_iterations, k) || !Mac(k, m_iv, m_ciphertext, mac)) return PKI_E_FAIL;
      if (CRYPTO_memcmp(mac, m_mac.data(), kMacBytes) != 0) return PKI_E_SIGNATURE;
      SecretBytes body;
      if (!Cipher(false, k, m_iv, m_ciphertext.data(), m_ciphertext.size(), body)) return PKI_E_BAD_ENCODING;
      Ref<PrivateKey> made(new PrivateKey);
      DWORD r = made->DecodeBody(body.Data(), body.Size());
      if (r) return r;
      *key = made.Detach();
      return PKI_OK;
    });
  }

 private:
  static constexpr size_t kWordBytes = 8;
  // Big-endian: the shift runs from 56 down to 0, so 0x0102 becomes six zero bytes followed by 01
  // and 02.
  Bytes EncodeWord() const {
    uint8_t b[kWordBytes];
    for (size_t i = 0; i < kWordBytes; ++i) b[i] = (uint8_t)(m_word >> (8 * (kWordBytes - 1 - i)));
    return der::Encode(der::Context(0, false), Bytes(b, b + kWordBytes));
  }
  // The optional word; a zero word is never written, so it is refused.
  static bool DecodeWord(der::Reader& seq, ULONGLONG& word) {
    word = 0;
    // A missing field is success with word 0, the same state in which Encode leaves the field out.
    if (!seq.PeekTag(der::Context(0, false))) return true;
    Bytes b;
    if (!seq.ReadOctetString(b, der::Context(0, false)) || b.size() != kWordBytes) return false;
    for (uint8_t v : b) word = (word << 8) | v;
    return word != 0;
  }
  ULONGLONG m_word = 0;

  int64_t m_format = 0;
  Bytes m_salt, m_iv, m_mac, m_ciphertext;
  int64_t m_iterations = 0;
};

}  // namespace

// The object starts with one reference, held by obj. A successful query adds the caller's; after a
// failed one obj drops the last reference and the object is deleted.
DWORD CreateNationalContainer(DWORD iid, void** out) {
  Ref<NationalContainer> obj(new NationalContainer);
  return obj->QueryInterface(iid, out);
}

}  // namespace asn
