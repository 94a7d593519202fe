#pragma once
// The one place where the library computes: hashes, signatures and their
// checks go to the two provider facades it was handed (library operations 4
// and 5). The facades are called by position, through views made from their
// operation lists, so the library never links the core library. Every
// function returns a library result code; PKI_E_NO_PROVIDER when the facade
// it needs was not handed over.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "SecureBuffer.h"
#include "SecureWipe.h"
#include "asnforms/PKIFormats.h"

class CSP;
class CSPI;

namespace asn {
namespace bridge {

using Bytes = std::vector<uint8_t>;

// The facades the library holds (null when none was handed over).
void SetNationalProvider(CSP* provider);
void SetInternationalProvider(CSPI* provider);
CSP* NationalProvider();
CSPI* InternationalProvider();

// GOST 34.311 with a packed 64-byte S-box (null: the provider's standard one).
DWORD GOST34311Hash(const uint8_t* data, size_t length, const BYTE* sbox, BYTE hash[32]);
// GOST34311HashOfPublic is GOST34311Hash for public bytes asked for again
// and again (a signer's certificate, hashed for its reference at every
// signature and verification): the last few results are kept, keyed on the
// provider, the S-box and every byte hashed. Never for secret data.
DWORD GOST34311HashOfPublic(const uint8_t* data, size_t length, const BYTE* sbox, BYTE hash[32]);
// The same with the S-box of DSTU 4145 key parameters (their own or the
// standard one).
DWORD GOST34311HashWithParameters(IPKIKeyParameters* parameters, const uint8_t* data, size_t length,
                                  BYTE hash[32]);
// DSTU 7564 with a hash of 32, 48 or 64 bytes.
DWORD DSTU7564Hash(const uint8_t* data, size_t length, DWORD hashBytes, BYTE* hash);
// SHA-1 (160), SHA-224, SHA-256, SHA-384, SHA-512 by their bit lengths.
DWORD SHAHash(DWORD bits, const uint8_t* data, size_t length, BYTE* hash);

// Streaming hashes; the state is released on destruction even when Final was
// never reached.
class HashStream {
 public:
  enum Kind { kGOST34311 = 1, kSHA = 2, kDSTU7564 = 3 };
  HashStream() = default;
  HashStream(const HashStream&) = delete;
  HashStream& operator=(const HashStream&) = delete;
  ~HashStream();
  // GOST 34.311 with a packed S-box (null: standard).
  DWORD BeginGOST34311(const BYTE* sbox);
  // SHA by bit length.
  DWORD BeginSHA(DWORD bits);
  // DSTU 7564 by hash length in bytes.
  DWORD BeginDSTU7564(DWORD hashBytes);
  DWORD Update(const uint8_t* data, size_t length);
  // Writes Size() bytes and ends the stream.
  DWORD Final(BYTE* hash);
  DWORD Size() const { return m_size; }

 private:
  void Reset();
  int m_kind = 0;
  DWORD m_size = 0;
  HANDLE m_state = nullptr;
};

// Hash of one of the suite's digest codes: 1 GOST 34.311 (with `sbox`), 2-6
// SHA-1/224/256/384/512, 7-9 DSTU 7564-256/384/512. Returns the size in
// `size`.
DWORD HashByCode(DWORD code, const BYTE* sbox, const uint8_t* data, size_t length, BYTE hash[64], DWORD* size);
DWORD HashSizeOfCode(DWORD code);

// DSTU 4145. Keys and signatures in the national profile's byte order: the
// private key d little-endian (the provider's L bytes), the public key as the
// certificate stores the compressed point, the signature r || s with each
// half little-endian (as CMS carries it). `littleEndian` false takes the
// public key and signature in the big-endian family's order instead.
// With a provider parameter set the signature runs on that set: its
// generator with a private key, its key device without one.
DWORD DSTU4145SignHash(const PKIDSTU4145Curve& curve, const BYTE* hash, DWORD hashLength, const BYTE* privateKey,
                       DWORD keyLength, Bytes& signature, const AlgorithmParameterSet* set = nullptr);
// The public key is read in the order of `curve` (its certificate's key
// identifier), the signature in the order its own algorithm identifier names
// (`signatureLittleEndian`): other implementations mix the two.
DWORD DSTU4145VerifyHash(const PKIDSTU4145Curve& curve, const BYTE* hash, DWORD hashLength, const BYTE* publicKey,
                         DWORD keyLength, const BYTE* signature, DWORD signatureLength, bool signatureLittleEndian);
// The public key of a private key, in the stored order of `curve`.
DWORD DSTU4145PublicKey(const PKIDSTU4145Curve& curve, const BYTE* privateKey, DWORD keyLength, Bytes& publicKey);
// DSTU 4145 in the dense form: the parameters are the provider's dense record,
// keys and signatures as the provider takes them.
// A set with a generator draws the signature's random from it.
DWORD DSTU4145SignHashDense(const BYTE* hash, DWORD hashLength, const Bytes& record, const BYTE* privateKey,
                            DWORD keyLength, DWORD signatureLength, Bytes& signature,
                            const AlgorithmParameterSet* set = nullptr);
DWORD DSTU4145VerifyHashDense(const BYTE* hash, DWORD hashLength, const Bytes& record, const BYTE* publicKey,
                              DWORD keyLength, const BYTE* signature, DWORD signatureLength);

// RSA PKCS#1 v1.5 over a SHA hash of `hashBits` (the provider wraps it in the
// DigestInfo of that digest). The private key is algointl's 4800-byte record;
// the public key is the RSAPublicKey DER of a certificate; the signature is
// big-endian, as long as the modulus.
DWORD RSASignHash(DWORD hashBits, const BYTE* hash, const BYTE* privateKey, DWORD modulusBits, Bytes& signature);
DWORD RSAVerifyHash(DWORD hashBits, const BYTE* hash, const uint8_t* publicKeyDer, size_t publicKeyLength,
                    const uint8_t* signature, size_t signatureLength);
// The modulus bits of an RSAPublicKey DER; 0 when it does not parse.
DWORD RSAModulusBits(const uint8_t* publicKeyDer, size_t length);

// ECDSA with algointl's 540-byte domain record. The private key d is
// big-endian (at most 66 bytes); the public key the uncompressed point
// 04 || x || y; the signature a DER Ecdsa-Sig-Value.
DWORD ECDSASignHash(const BYTE* hash, DWORD hashLength, const BYTE* privateKey, DWORD keyLength, const BYTE* domain,
                    Bytes& signature);
DWORD ECDSAVerifyHash(const BYTE* hash, DWORD hashLength, const BYTE* publicKey, DWORD keyLength, const BYTE* domain,
                      const uint8_t* signature, size_t signatureLength);

// ---- Enveloped data ----
// Random bytes from the international provider's generator.
DWORD RandomBytes(BYTE* out, DWORD length);
// RSA PKCS #1 v1.5 encryption of a short value (a content key) to an
// RSAPublicKey DER; the result is as long as the modulus.
DWORD RSAEncryptKey(const uint8_t* publicKeyDer, size_t publicKeyLength, const BYTE* value, DWORD length,
                    Bytes& encrypted);
// The reverse with algointl's private-key record; `value` gets at most
// `capacity` bytes.
DWORD RSADecryptKey(const BYTE* privateKey, DWORD modulusBits, const uint8_t* encrypted, size_t length, BYTE* value,
                    DWORD capacity, DWORD* valueLength);
// Content ciphers in place over whole blocks (GOST 28147 CFB takes any
// length): kinds PKI_CIPHER_*; GOST 28147 takes the packed `sbox`.
DWORD ContentCipher(DWORD kind, bool encrypt, const BYTE* key, const BYTE* iv, const BYTE* sbox, BYTE* data,
                    size_t length);
// The same kept running over pieces: the mode's state (the chaining block,
// the gamma) carries from one Step to the next. CBC kinds take whole
// blocks at every step. Ended (and its state freed) by End or at its end.
class ContentCipherStream {
 public:
  ContentCipherStream() = default;
  ContentCipherStream(const ContentCipherStream&) = delete;
  ContentCipherStream& operator=(const ContentCipherStream&) = delete;
  ~ContentCipherStream() { End(); }
  DWORD Begin(DWORD kind, bool encrypt, const BYTE* key, const BYTE* iv, const BYTE* sbox);
  DWORD Step(BYTE* data, size_t length);
  void End();
  bool Running() const { return m_h != nullptr; }
  bool Encrypting() const { return m_encrypt; }

 private:
  DWORD m_kind = 0;
  bool m_encrypt = false;
  HANDLE m_h = nullptr;
};
// DSTU 4145 key agreement in cofactor mode with the national KDF (GOST 34.311
// under `sbox`) over `ukm`, and the GOST 28147 key wrap of a 32-byte key
// under the same S-box: 44 bytes. The keys are in the byte orders of
// DSTU4145SignHash and DSTU4145VerifyHash.
DWORD NationalWrapKey(const PKIDSTU4145Curve& curve, const BYTE* privateKey, DWORD privateLength, const BYTE* peerKey,
                      DWORD peerLength, const BYTE* ukm, DWORD ukmLength, const BYTE sbox[64], const BYTE cek[32],
                      BYTE wrapped[44], const AlgorithmParameterSet* device = nullptr);
// The same agreement with the DSTU 7564 KDF over `ukm` and the DSTU 7624
// key wrap (256-bit block) of a 32-byte key; the unwrap gives
// PKI_E_SIGNATURE when the wrapped key fails its check.
DWORD NationalKdfWrapKey(const PKIDSTU4145Curve& curve, const BYTE* privateKey, DWORD privateLength,
                         const BYTE* peerKey, DWORD peerLength, const BYTE* ukm, DWORD ukmLength, const BYTE cek[32],
                         Bytes& wrapped, const AlgorithmParameterSet* device = nullptr);
DWORD NationalKdfUnwrapKey(const PKIDSTU4145Curve& curve, const BYTE* privateKey, DWORD privateLength,
                           const BYTE* peerKey, DWORD peerLength, const BYTE* ukm, DWORD ukmLength,
                           const BYTE* wrapped, DWORD wrappedLength, BYTE cek[32],
                           const AlgorithmParameterSet* device = nullptr);
// The key agreements above take a null private key with a `device` set: the
// key device of that set computes with its own key. Its key-agreement
// public key, in the byte order of DSTU4145PublicKey.
DWORD DSTU4145DevicePublicKey(const PKIDSTU4145Curve& curve, const AlgorithmParameterSet* device, Bytes& publicKey);
// A new DSTU 4145 key pair of the curve: d as DSTU4145SignHash takes it,
// the public key as DSTU4145PublicKey gives it.
DWORD DSTU4145NewKeyPair(const PKIDSTU4145Curve& curve, ov::SecureBytes& privateKey, Bytes& publicKey);
// False (PKI_E_SIGNATURE) when the wrapped key's check value does not match.
DWORD NationalUnwrapKey(const PKIDSTU4145Curve& curve, const BYTE* privateKey, DWORD privateLength,
                        const BYTE* peerKey, DWORD peerLength, const BYTE* ukm, DWORD ukmLength, const BYTE sbox[64],
                        const BYTE wrapped[44], BYTE cek[32], const AlgorithmParameterSet* device = nullptr);

}  // namespace bridge
}  // namespace asn
