// Password-based derivations: PKCS#12 (RFC 7292, appendix B) and PBKDF2
// (RFC 8018) over OpenSSL.

#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include "AlgointlCommon.h"

using namespace algointl;

namespace {

// Derives keys, IVs and MAC keys from passwords by two routes. The PKCS#12 entry points share one
// helper, which turns the password into a BMPString and separates the purposes by these ids, so
// one password and salt give unrelated key, IV and MAC bytes. The PBKDF2 entry points share
// another helper, which uses the password bytes as they come. The exported functions mostly just
// fix the digest, the id and the output length, while the helpers refuse a missing digest, empty
// output or zero iterations.
enum : int { kIdKey = 1, kIdIV = 2, kIdMAC = 3 };

// The BMPString form of a UTF-8 password with its two-byte terminator, as
// RFC 7292 B.1 asks. An empty password (null or zero length) stays empty.
bool BMPPassword(const BYTE* p, UINT len, SecureBytes& out) {
  // Empty means no bytes at all, not even the terminator, and that gives a different derivation
  // from a lone 00 00. By contrast, "A" becomes 00 41 00 00.
  if (p == nullptr || len == 0) {
    out.Clear();
    return true;
  }
  // Two bytes per input byte is the worst case, reached by ASCII; longer sequences also yield two
  // bytes each, so n stays within the buffer.
  SecureBytes buf(size_t(len) * 2 + 2);
  size_t n = 0;
  for (UINT i = 0; i < len;) {
    uint32_t c = p[i];
    UINT extra;
    if (c < 0x80) {
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      c &= 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      c &= 0x0F;
    } else {
      return false;  // outside the BMP, or not UTF-8
    }
    // The sequence must end inside the input. With len 3, i 2 and extra 1, one byte remains and 1
    // <= 1 refuses it before p[3] is read. The subtraction cannot wrap because i < len.
    if (len - i <= extra) return false;
    for (UINT k = 1; k <= extra; ++k) {
      uint8_t b = p[i + k];
      if ((b & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, stored as
      // 20 AC.
      c = (c << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, such as C0 80 for zero, and surrogates, such as ED A0 80 for 0xD800,
    // so that a character has one accepted encoding.
    if ((extra == 1 && c < 0x80) || (extra == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)))) return false;
    buf.data()[n++] = uint8_t(c >> 8);
    buf.data()[n++] = uint8_t(c);
    i += extra + 1;
  }
  buf.data()[n++] = 0;
  buf.data()[n++] = 0;
  // n can be smaller than the buffer when the password has multi-byte characters, so only the
  // bytes written are passed on.
  out.Assign(buf.data(), n);
  return true;
}

bool PKCS12Derive(const EVP_MD* md, int id, const BYTE* password, UINT passwordLength, const BYTE* salt,
                  UINT saltLength, UINT iterations, BYTE* out, size_t outLength) {
  if (!md || !out || outLength == 0 || iterations == 0 || (saltLength && !salt)) return false;
  SecureBytes pass;
  if (!BMPPassword(password, passwordLength, pass)) return false;
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "PKCS12KDF", nullptr), EVP_KDF_free);
  if (!kdf) return false;
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
  // The parameter array stores addresses, not values, so iter, keyId, none and pass must stay
  // alive until EVP_KDF_derive returns.
  uint64_t iter = iterations;
  int keyId = id;
  // Gives a zero-length password or salt a valid address to point at.
  uint8_t none = 0;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(md)), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, pass.empty() ? &none : pass.data(), pass.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltLength ? const_cast<BYTE*>(salt) : &none, saltLength),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS12_ID, &keyId),
      OSSL_PARAM_construct_end()};
  return ctx && EVP_KDF_derive(ctx.get(), out, outLength, params) == 1;
}

bool PBKDF2(const EVP_MD* md, const BYTE* password, UINT passwordLength, const BYTE* salt, UINT saltLength,
            UINT iterations, BYTE* out, size_t outLength) {
  // Unlike the PKCS#12 helper, a null password is accepted only when its length is zero.
  if (!md || !out || outLength == 0 || iterations == 0 || (saltLength && !salt) || (passwordLength && !password))
    return false;
  static const char kEmpty[1] = {0};
  return PKCS5_PBKDF2_HMAC(passwordLength ? reinterpret_cast<const char*>(password) : kEmpty, int(passwordLength),
                           saltLength ? salt : reinterpret_cast<const unsigned char*>(kEmpty), int(saltLength),
                           int(iterations), md, int(outLength), out) == 1;
}

}  // namespace

OV_EXPORT BOOL PKCS12PBKDFRC2DeriveKey(const BYTE* pPassword, UINT uPasswordLength, const BYTE* pSalt, UINT uSaltLength,
                                       UINT uIterations, UINT uKeyLength, BYTE* pKey) {
  return GuardBool([&] {
    // The cap is 128 bytes; a zero length is refused inside PKCS12Derive.
    return uKeyLength <= 128 &&
           PKCS12Derive(EVP_sha1(), kIdKey, pPassword, uPasswordLength, pSalt, uSaltLength, uIterations, pKey, uKeyLength);
  });
}
OV_EXPORT BOOL PKCS12PBKDFRC2DeriveIV(const BYTE* pPassword, UINT uPasswordLength, const BYTE* pSalt, UINT uSaltLength,
                                      UINT uIterations, BYTE* pIV) {
  return GuardBool([&] {
    // Eight bytes is the RC2 block size.
    return PKCS12Derive(EVP_sha1(), kIdIV, pPassword, uPasswordLength, pSalt, uSaltLength, uIterations, pIV, 8);
  });
}
OV_EXPORT BOOL PKCS12PBKDFTDESDeriveKey(const BYTE* pPassword, UINT uPasswordLength, const BYTE* pSalt, UINT uSaltLength,
                                        UINT uIterations, BYTE* pKey) {
  return GuardBool([&] {
    return PKCS12Derive(EVP_sha1(), kIdKey, pPassword, uPasswordLength, pSalt, uSaltLength, uIterations, pKey,
                        INTL_TDEA_KEY_SIZE);
  });
}
OV_EXPORT BOOL PKCS12PBKDFTDESDeriveIV(const BYTE* pPassword, UINT uPasswordLength, const BYTE* pSalt, UINT uSaltLength,
                                       UINT uIterations, BYTE* pIV) {
  return GuardBool([&] {
    // This is the same derivation as in PKCS12PBKDFRC2DeriveIV, so equal inputs give equal IVs.
    return PKCS12Derive(EVP_sha1(), kIdIV, pPassword, uPasswordLength, pSalt, uSaltLength, uIterations, pIV, 8);
  });
}
OV_EXPORT BOOL PKCS12PBKDFSHA1DeriveHMACKey(const BYTE* pPassword, UINT uPasswordLength, const BYTE* pSalt,
                                            UINT uSaltLength, UINT uIterations, BYTE* pKey) {
  return GuardBool([&] {
    // Twenty bytes is the length of a SHA-1 digest.
    return PKCS12Derive(EVP_sha1(), kIdMAC, pPassword, uPasswordLength, pSalt, uSaltLength, uIterations, pKey, 20);
  });
}
OV_EXPORT BOOL PKCS12PBKDFSHADeriveHMACKey(UINT uHashBits, const BYTE* pPassword, UINT uPasswordLength, const BYTE* pSalt,
                                           UINT uSaltLength, UINT uIterations, BYTE* pKey) {
  return GuardBool([&] {
    // The key is as long as the digest, so 256 bits write 32 bytes to pKey. A size DigestOfBits
    // does not know gives a null digest and is refused before anything is written.
    return PKCS12Derive(DigestOfBits(uHashBits), kIdMAC, pPassword, uPasswordLength, pSalt, uSaltLength, uIterations,
                        pKey, uHashBits / 8);
  });
}
OV_EXPORT BOOL PBKDF2IDeriveKey(const BYTE* pPassword, UINT uPasswordLength, const BYTE* pSalt, UINT uSaltLength,
                                UINT uIterations, BYTE* pKey) {
  return GuardBool([&] {
    return PBKDF2(EVP_sha1(), pPassword, uPasswordLength, pSalt, uSaltLength, uIterations, pKey, INTL_PBKDF2I_KEY_SIZE);
  });
}
OV_EXPORT BOOL PBKDF2SHADeriveKey(const BYTE* pPassword, UINT uPasswordLength, UINT uHashBits, const BYTE* pSalt,
                                  UINT uSaltLength, UINT uIterations, UINT uKeyLength, BYTE* pKey) {
  return GuardBool([&] {
    // The digest size and the key length are independent here, so pKey must hold uKeyLength bytes,
    // whatever uHashBits is.
    return uKeyLength <= 1024 &&
           PBKDF2(DigestOfBits(uHashBits), pPassword, uPasswordLength, pSalt, uSaltLength, uIterations, pKey, uKeyLength);
  });
}
