/*
 * Translates fixed-size key records into PKCS #11 calls and the token's big-endian answers back
 * into records. Each public key operation checks its pointers and asks m_session for the current
 * module and handle; the private helpers use those two members unchecked, so that step must come
 * first. Making a key runs from a capability check through Generate to reading the public half
 * back from the token; signing finds the private key by label and splits or pads the result into
 * record form. ECDSA calls that need the curve first match the domain numbers to a named curve,
 * since the token is given an OID.
 */
#include "Pkcs11KeyDevice.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>

#include <cstring>
#include <memory>

#include "Pkcs11Module.h"
#include "algointl/IntlRecords.h"

namespace tokenio {

// Keys are found again by these labels alone, and the same bytes are stored as CKA_ID. Changing a
// label leaves keys already on a token out of reach of FindKey and DestroyKeys.
const char Pkcs11KeyDevice::kRSALabel[] = "tokenio-rsa";
const char Pkcs11KeyDevice::kECDSALabel[] = "tokenio-ecdsa";

namespace {

// Suffix a new pair carries until the old pair is gone, as in "tokenio-rsa~new". A search for the
// plain label therefore can't pick up the new pair while old keys are being destroyed.
const char kPending[] = "~new";

// A record number (word form, `words` words) as big-endian bytes without
// leading zeros.
std::vector<BYTE> BigEndian(const BYTE* field, uint32_t words) {
  std::vector<BYTE> be(size_t(words) * 4);
  intl::BigEndianFromWords(field, words, be.data());
  // The last byte is kept even when it is zero, so the number zero becomes a single 00, the same
  // form BigEndianOf gives. Without that, equal zero values would compare as different.
  size_t skip = 0;
  while (skip + 1 < be.size() && be[skip] == 0) ++skip;
  be.erase(be.begin(), be.begin() + skip);
  return be;
}

std::vector<BYTE> BigEndianOf(const BIGNUM* n) {
  // BN_num_bytes is 0 for zero and BN_bn2bin then writes nothing, so the one prefilled 0 byte
  // stands for the number.
  std::vector<BYTE> be(BN_num_bytes(n) == 0 ? 1 : BN_num_bytes(n), 0);
  BN_bn2bin(n, be.data());
  return be;
}

// The named curve whose numbers the domain record holds, as the DER of its
// OID (CKA_EC_PARAMS); empty for any other curve.
std::vector<BYTE> NamedCurveOf(const IntlECDSAParameters& d) {
  const uint32_t bits = intl::ECFieldBits(d);
  // The low 16 bits of the tag are left out of the comparison. The width is bounded here, before
  // it sets how many words are read from the record's fields.
  if ((d.dwFieldTag & ~0xFFFFu) != INTL_ECDSA_PRIME_FIELD_TAG || bits == 0 || bits > INTL_EC_MAX_FIELD_BITS) return {};
  const uint32_t words = intl::WordCount(bits);
  static const int kCurves[] = {NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1, NID_X9_62_prime192v1};
  for (int nid : kCurves) {
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(nid), EC_GROUP_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> p(BN_new(), BN_free), a(BN_new(), BN_free), b(BN_new(), BN_free);
    // The degree is compared first, which rules out the other curves cheaply: 256, 384, 521 and
    // 192 bits each occur once in the list. The smart pointers free the group and numbers on every
    // continue.
    if (!group || !p || !a || !b || (uint32_t)EC_GROUP_get_degree(group.get()) != bits ||
        !EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), nullptr))
      continue;
    // The order belongs to the group and must not be freed; it is valid only while the group
    // lives.
    const BIGNUM* n = EC_GROUP_get0_order(group.get());
    // Both sides are stripped of leading zeros, so a field padded to whole words still matches.
    // For 521 bits the record holds 17 words, 68 bytes, while the prime itself takes 66.
    if (BigEndian(d.bP, words) != BigEndianOf(p.get()) || BigEndian(d.bA, words) != BigEndianOf(a.get()) ||
        BigEndian(d.bB, words) != BigEndianOf(b.get()) || n == nullptr || BigEndian(d.bN, words) != BigEndianOf(n))
      continue;
    const ASN1_OBJECT* oid = OBJ_nid2obj(nid);
    // The first call only measures. The second writes and moves its pointer past the end, which is
    // why a separate variable is passed instead of the vector's own data pointer.
    const int length = oid ? i2d_ASN1_OBJECT(oid, nullptr) : 0;
    if (length <= 0) return {};
    std::vector<BYTE> der(length);
    unsigned char* out = der.data();
    i2d_ASN1_OBJECT(oid, &out);
    return der;
  }
  return {};
}

// The DigestInfo prefix of a SHA hash of that many bytes.
bool DigestInfoPrefix(size_t hashBytes, std::vector<BYTE>& prefix) {
  static const BYTE kSHA1[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
  static const BYTE kSHA256[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  static const BYTE kSHA384[] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
  static const BYTE kSHA512[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
  // The length alone picks the algorithm, so a 32-byte hash is always labelled SHA-256. Any other
  // length leaves the prefix untouched and returns false.
  switch (hashBytes) {
    case 20: prefix.assign(kSHA1, kSHA1 + sizeof kSHA1); return true;
    case 32: prefix.assign(kSHA256, kSHA256 + sizeof kSHA256); return true;
    case 48: prefix.assign(kSHA384, kSHA384 + sizeof kSHA384); return true;
    case 64: prefix.assign(kSHA512, kSHA512 + sizeof kSHA512); return true;
    default: return false;
  }
}

// A big-endian number into a 600-byte RSA field: its word count, then the words.
bool PutRSAField(const std::vector<BYTE>& be, uint32_t words, BYTE* field) {
  // Clearing the whole field first gives unused space a fixed value, which the memcmp in
  // RSACheckPrivateKey depends on. A refused word count leaves the field zeroed.
  memset(field, 0, INTL_RSA_FIELD_SIZE);
  if (words == 0 || words > INTL_RSA_FIELD_MAX_WORDS) return false;
  intl::WriteU32(field, words);
  return intl::WordsFromBigEndian(be.data(), be.size(), words, field + 4);
}

// Counts the 32-bit words a number needs once leading zeros are dropped. A 257-byte modulus with a
// leading 00 gives (256 + 3) / 4 = 64 words, and the exponent 01 00 01 gives 1. An all-zero or
// empty number gives 0, which PutRSAField refuses.
uint32_t WordsFor(const std::vector<BYTE>& be) {
  size_t skip = 0;
  while (skip < be.size() && be[skip] == 0) ++skip;
  return (uint32_t)((be.size() - skip + 3) / 4);
}

}  // namespace

// Searches the final and the pending label of each kind, so a pair left behind by an interrupted
// Generate goes too. A failed search start ends the work at once; a failed destroy is remembered
// as KM_E_IO while the remaining objects are still tried.
DWORD Pkcs11KeyDevice::DestroyKeys(Pkcs11Module& module, CK_SESSION_HANDLE session) {
  CK_FUNCTION_LIST* f = module.Functions();
  DWORD result = KM_OK;
  for (const char* base : {kRSALabel, kECDSALabel})
    for (const std::string& label : {std::string(base), std::string(base) + kPending}) {
      CK_ATTRIBUTE search = {CKA_LABEL, const_cast<char*>(label.data()), label.size()};
      if (f->C_FindObjectsInit(session, &search, 1) != CKR_OK) return KM_E_FAILED;
      // Handles are collected first and destroyed after the search has ended, so the set being
      // searched doesn't change underway. With 20 matches the batches are 16, 4 and then 0, which
      // stops the loop.
      std::vector<CK_OBJECT_HANDLE> found;
      CK_OBJECT_HANDLE batch[16];
      CK_ULONG count = 0;
      while (f->C_FindObjects(session, batch, 16, &count) == CKR_OK && count != 0) found.insert(found.end(), batch, batch + count);
      // A session has one search at a time, so this one must end before the next label's
      // C_FindObjectsInit can succeed.
      f->C_FindObjectsFinal(session);
      for (CK_OBJECT_HANDLE h : found) {
        CK_OBJECT_CLASS cls = 0;
        CK_ATTRIBUTE a = {CKA_CLASS, &cls, sizeof cls};
        // Data objects under these labels are not keys and stay.
        if (f->C_GetAttributeValue(session, h, &a, 1) != CKR_OK || (cls != CKO_PRIVATE_KEY && cls != CKO_PUBLIC_KEY))
          continue;
        if (f->C_DestroyObject(session, h) != CKR_OK) result = KM_E_IO;
      }
    }
  return result;
}

// Returns the first match if several objects share class and label, and 0 also when the search
// itself fails. Under PKCS #11, private objects are visible only to a logged-in user, so a private
// key can be on the token and still not be found.
CK_OBJECT_HANDLE Pkcs11KeyDevice::FindKey(CK_OBJECT_CLASS keyClass, const std::string& label) {
  CK_FUNCTION_LIST* f = m_module->Functions();
  CK_ATTRIBUTE search[2] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                            {CKA_LABEL, const_cast<char*>(label.data()), label.size()}};
  if (f->C_FindObjectsInit(m_handle, search, 2) != CKR_OK) return 0;
  CK_OBJECT_HANDLE found = 0;
  CK_ULONG count = 0;
  if (f->C_FindObjects(m_handle, &found, 1, &count) != CKR_OK || count == 0) found = 0;
  // Called whatever the search gave, because a search left open would block the next one on this
  // session.
  f->C_FindObjectsFinal(m_handle);
  return found;
}

// Makes the pair under the pending label, destroys every object of the old pair, then renames the
// new one. Callers supply what is specific to the key type; the storage and usage attributes are
// added here.
DWORD Pkcs11KeyDevice::Generate(CK_MECHANISM_TYPE mechanism, const std::string& label,
                                std::vector<CK_ATTRIBUTE> publicPart, std::vector<CK_ATTRIBUTE> privatePart) {
  CK_FUNCTION_LIST* f = m_module->Functions();
  // The attributes hold bare pointers into this string and into label, so both must stay alive and
  // unchanged until the token calls are done.
  const std::string pending = label + kPending;
  static CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ATTRIBUTE named = {CKA_LABEL, const_cast<char*>(pending.data()), pending.size()};
  // The ID is the final label without the suffix, so both halves share it from the start and the
  // later rename has to touch only CKA_LABEL.
  CK_ATTRIBUTE id = {CKA_ID, const_cast<char*>(label.data()), label.size()};
  publicPart.insert(publicPart.end(), {{CKA_TOKEN, &yes, sizeof yes}, {CKA_PRIVATE, &no, sizeof no},
                                       {CKA_VERIFY, &yes, sizeof yes}, named, id});
  // The private key never leaves the token.
  privatePart.insert(privatePart.end(), {{CKA_TOKEN, &yes, sizeof yes}, {CKA_PRIVATE, &yes, sizeof yes},
                                         {CKA_SENSITIVE, &yes, sizeof yes}, {CKA_EXTRACTABLE, &no, sizeof no},
                                         {CKA_SIGN, &yes, sizeof yes}, named, id});
  CK_MECHANISM m = {mechanism, nullptr, 0};
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  CK_RV rv = f->C_GenerateKeyPair(m_handle, &m, publicPart.data(), publicPart.size(), privatePart.data(),
                                  privatePart.size(), &pub, &priv);
  if (rv != CKR_OK) return Pkcs11Module::Result(rv);
  // The new pair is whole before the old one of its kind goes.
  for (CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY})
    while (CK_OBJECT_HANDLE old = FindKey(cls, label))
      if (f->C_DestroyObject(m_handle, old) != CKR_OK) {
        // An old key that can't be removed would share the label with the new one and make FindKey
        // ambiguous, so the new pair is given up instead.
        f->C_DestroyObject(m_handle, pub);
        f->C_DestroyObject(m_handle, priv);
        return KM_E_IO;
      }
  CK_ATTRIBUTE rename = {CKA_LABEL, const_cast<char*>(label.data()), label.size()};
  // Both halves must take the final name. If either rename fails, both are destroyed, so no pair
  // stays with one half findable and the other still pending.
  if (f->C_SetAttributeValue(m_handle, pub, &rename, 1) != CKR_OK ||
      f->C_SetAttributeValue(m_handle, priv, &rename, 1) != CKR_OK) {
    f->C_DestroyObject(m_handle, pub);
    f->C_DestroyObject(m_handle, priv);
    return KM_E_FAILED;
  }
  return KM_OK;
}

bool Pkcs11KeyDevice::ReadRSAPublic(BYTE* pPublicKey) {
  CK_OBJECT_HANDLE pub = FindKey(CKO_PUBLIC_KEY, kRSALabel);
  if (pub == 0) return false;
  CK_FUNCTION_LIST* f = m_module->Functions();
  // Null value pointers ask for the lengths only; the second call fills buffers of that size.
  CK_ATTRIBUTE a[2] = {{CKA_MODULUS, nullptr, 0}, {CKA_PUBLIC_EXPONENT, nullptr, 0}};
  // The unavailable marker is the largest CK_ULONG, so it must be caught before it is used as a
  // vector size.
  if (f->C_GetAttributeValue(m_handle, pub, a, 2) != CKR_OK || a[0].ulValueLen == CK_UNAVAILABLE_INFORMATION ||
      a[1].ulValueLen == CK_UNAVAILABLE_INFORMATION)
    return false;
  std::vector<BYTE> n(a[0].ulValueLen), e(a[1].ulValueLen);
  a[0].pValue = n.data();
  a[1].pValue = e.data();
  if (f->C_GetAttributeValue(m_handle, pub, a, 2) != CKR_OK) return false;
  // The modulus fills the first field of the record and the exponent the second, each with a word
  // count taken from its own significant bytes.
  return PutRSAField(n, WordsFor(n), pPublicKey) && PutRSAField(e, WordsFor(e), pPublicKey + INTL_RSA_FIELD_SIZE);
}

bool Pkcs11KeyDevice::ReadECPoint(const std::vector<BYTE>& curveOid, uint32_t bits, BYTE* pPublicKey) {
  CK_OBJECT_HANDLE pub = FindKey(CKO_PUBLIC_KEY, kECDSALabel);
  if (pub == 0) return false;
  CK_FUNCTION_LIST* f = m_module->Functions();
  CK_ATTRIBUTE a[2] = {{CKA_EC_PARAMS, nullptr, 0}, {CKA_EC_POINT, nullptr, 0}};
  if (f->C_GetAttributeValue(m_handle, pub, a, 2) != CKR_OK || a[0].ulValueLen == CK_UNAVAILABLE_INFORMATION ||
      a[1].ulValueLen == CK_UNAVAILABLE_INFORMATION)
    return false;
  std::vector<BYTE> params(a[0].ulValueLen), point(a[1].ulValueLen);
  a[0].pValue = params.data();
  a[1].pValue = point.data();
  // A stored key on another curve is refused here, since its coordinates would not fit the domain
  // the caller asked about.
  if (f->C_GetAttributeValue(m_handle, pub, a, 2) != CKR_OK || params != curveOid) return false;
  // One format byte, then X and Y in whole bytes: 256 bits give 32 and 65, 521 bits give 66 and
  // 133.
  const size_t coordinate = (bits + 7) / 8, raw = 1 + 2 * coordinate;
  // Tokens give the point bare or, as the standard says, in an OCTET STRING.
  if (point.size() != raw && point.size() > raw && point[0] == 0x04) {
    // Tag and length take two bytes for short points: 67 bytes become 65 for a 256-bit curve. A
    // 133-byte point needs the 0x81 length form, so 136 bytes lose three.
    size_t header = 2;
    if (point[1] == 0x81) header = 3;
    if (point[1] == 0x82) header = 4;
    point.erase(point.begin(), point.begin() + header);
  }
  // 0x04 marks an uncompressed point; a compressed one carries no Y and is refused.
  if (point.size() != raw || point[0] != 0x04) return false;
  const uint32_t words = intl::WordCount(bits);
  memset(pPublicKey, 0, INTL_ECDSA_PUBLIC_KEY_SIZE);
  return intl::WordsFromBigEndian(point.data() + 1, coordinate, words, pPublicKey) &&
         intl::WordsFromBigEndian(point.data() + 1 + coordinate, coordinate, words, pPublicKey + INTL_EC_FIELD_SIZE);
}

bool Pkcs11KeyDevice::Sign(CK_MECHANISM_TYPE mechanism, const std::string& label, const BYTE* pData, CK_ULONG cbData,
                           std::vector<BYTE>& signature) {
  CK_OBJECT_HANDLE priv = FindKey(CKO_PRIVATE_KEY, label);
  if (priv == 0) return false;
  CK_FUNCTION_LIST* f = m_module->Functions();
  CK_MECHANISM m = {mechanism, nullptr, 0};
  if (f->C_SignInit(m_handle, &m, priv) != CKR_OK) return false;
  // A null output buffer makes C_Sign report the length and keep the operation active, so the
  // second call signs without another C_SignInit.
  CK_ULONG length = 0;
  if (f->C_Sign(m_handle, const_cast<BYTE*>(pData), cbData, nullptr, &length) != CKR_OK) {
    f->C_SignFinal(m_handle, nullptr, &length);  // ends the operation
    return false;
  }
  signature.resize(length);
  if (f->C_Sign(m_handle, const_cast<BYTE*>(pData), cbData, signature.data(), &length) != CKR_OK) return false;
  // The length reported first may be an upper bound, so the buffer is cut to what was really
  // written.
  signature.resize(length);
  return true;
}

BOOL Pkcs11KeyDevice::RSAGenerateKeys(BYTE* pParameters, BYTE* pPublicKey) {
  return Run([&]() -> DWORD {
           // Refreshes m_module and m_handle for this call. Every helper below uses them, so
           // nothing may touch the token before this succeeds.
           if (pParameters == nullptr || !m_session(m_module, m_handle)) return KM_E_NOT_OPEN;
           IntlRSAParameters p;
           // The record arrives as plain bytes with no promised alignment, so it is copied before
           // its fields are read.
           memcpy(&p, pParameters, sizeof p);
           // A query record ({code, 0}) names a capability this device does not have.
           if (p.dwHashBits == 0) return KM_E_NOT_SUPPORTED;
           if (p.dwModulusBits < INTL_RSA_MIN_MODULUS_BITS || p.dwModulusBits > INTL_RSA_MAX_MODULUS_BITS)
             return KM_E_BAD_PARAMETER;
           // For RSA the token states its key size range in bits, so it compares directly with
           // dwModulusBits.
           CK_MECHANISM_INFO info = {};
           if (m_module->Functions()->C_GetMechanismInfo(m_module->SlotOf(m_handle), CKM_RSA_PKCS_KEY_PAIR_GEN,
                                                         &info) != CKR_OK ||
               !(info.flags & CKF_GENERATE_KEY_PAIR) || p.dwModulusBits < info.ulMinKeySize ||
               p.dwModulusBits > info.ulMaxKeySize)
             return KM_E_NOT_SUPPORTED;
           // Without an output the call only asks whether the token can.
           if (pPublicKey == nullptr) return KM_OK;
           static CK_OBJECT_CLASS pubClass = CKO_PUBLIC_KEY, privClass = CKO_PRIVATE_KEY;
           static CK_KEY_TYPE rsa = CKK_RSA;
           static BYTE exponent[] = {0x01, 0x00, 0x01};
           // CKA_MODULUS_BITS is defined as a CK_ULONG, which can be wider than the record's
           // field, so the value is copied into that type.
           CK_ULONG bits = p.dwModulusBits;
           DWORD r = Generate(CKM_RSA_PKCS_KEY_PAIR_GEN, kRSALabel,
                              {{CKA_CLASS, &pubClass, sizeof pubClass},
                               {CKA_KEY_TYPE, &rsa, sizeof rsa},
                               {CKA_MODULUS_BITS, &bits, sizeof bits},
                               {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent}},
                              {{CKA_CLASS, &privClass, sizeof privClass}, {CKA_KEY_TYPE, &rsa, sizeof rsa}});
           if (r != KM_OK) return r;
           return ReadRSAPublic(pPublicKey) ? KM_OK : KM_E_FAILED;
         }) == KM_OK;
}

BOOL Pkcs11KeyDevice::RSASignHash(const BYTE* pHash, const BYTE* pParameters, BYTE* pSignature) {
  return Run([&]() -> DWORD {
           if (pHash == nullptr || pParameters == nullptr || pSignature == nullptr || !m_session(m_module, m_handle))
             return KM_E_BAD_PARAMETER;
           IntlRSAParameters p;
           memcpy(&p, pParameters, sizeof p);
           std::vector<BYTE> digestInfo;
           // CKM_RSA_PKCS adds padding but no hash identifier, so the DigestInfo is built here.
           // With dwHashBits 256, 32 bytes are read from pHash and follow the SHA-256 prefix.
           if (!DigestInfoPrefix(p.dwHashBits / 8, digestInfo)) return KM_E_BAD_PARAMETER;
           digestInfo.insert(digestInfo.end(), pHash, pHash + p.dwHashBits / 8);
           std::vector<BYTE> signature;
           if (!Sign(CKM_RSA_PKCS, kRSALabel, digestInfo.data(), digestInfo.size(), signature)) return KM_E_FAILED;
           // The word count comes from the modulus size rather than the signature's value, so a
           // signature that happens to start with zero bytes still fills its full length.
           return PutRSAField(signature, intl::WordCount(p.dwModulusBits), pSignature) ? KM_OK : KM_E_FAILED;
         }) == KM_OK;
}

BOOL Pkcs11KeyDevice::RSAGetPublicKey(const BYTE* pParameters, BYTE* pPublicKey) {
  return Run([&]() -> DWORD {
           if (pParameters == nullptr || pPublicKey == nullptr || !m_session(m_module, m_handle))
             return KM_E_BAD_PARAMETER;
           // The parameters only have to be present; the sizes in the answer come from the key on
           // the token.
           return ReadRSAPublic(pPublicKey) ? KM_OK : KM_E_NO_DATA;
         }) == KM_OK;
}

BOOL Pkcs11KeyDevice::RSACheckPrivateKey(const BYTE* pParameters, const BYTE* pPublicKey) {
  return Run([&]() -> DWORD {
           std::vector<BYTE> own(INTL_RSA_PUBLIC_KEY_SIZE);
           if (pParameters == nullptr || !m_session(m_module, m_handle) || FindKey(CKO_PRIVATE_KEY, kRSALabel) == 0 ||
               !ReadRSAPublic(own.data()))
             return KM_E_NO_DATA;
           // Without a public key to compare, finding both halves is enough. Otherwise the whole
           // record must match byte for byte, including the zeroed space behind the numbers.
           return pPublicKey == nullptr || memcmp(own.data(), pPublicKey, own.size()) == 0 ? KM_OK : KM_E_FAILED;
         }) == KM_OK;
}

BOOL Pkcs11KeyDevice::ECDSAGenerateKeys(const BYTE* pParameters, BYTE* pPublicKey) {
  return Run([&]() -> DWORD {
           if (pParameters == nullptr || !m_session(m_module, m_handle)) return KM_E_NOT_OPEN;
           IntlECDSAParameters d;
           memcpy(&d, pParameters, sizeof d);
           // Tokens know curves by name: any other curve is not made here.
           std::vector<BYTE> oid = NamedCurveOf(d);
           CK_MECHANISM_INFO info = {};
           if (oid.empty() ||
               m_module->Functions()->C_GetMechanismInfo(m_module->SlotOf(m_handle), CKM_EC_KEY_PAIR_GEN, &info) !=
                   CKR_OK ||
               !(info.flags & CKF_GENERATE_KEY_PAIR))
             return KM_E_NOT_SUPPORTED;
           // As with RSA, a call without an output stops after the capability check and leaves
           // existing keys alone.
           if (pPublicKey == nullptr) return KM_OK;
           static CK_OBJECT_CLASS pubClass = CKO_PUBLIC_KEY, privClass = CKO_PRIVATE_KEY;
           static CK_KEY_TYPE ec = CKK_EC;
           DWORD r = Generate(CKM_EC_KEY_PAIR_GEN, kECDSALabel,
                              {{CKA_CLASS, &pubClass, sizeof pubClass},
                               {CKA_KEY_TYPE, &ec, sizeof ec},
                               {CKA_EC_PARAMS, oid.data(), oid.size()}},
                              {{CKA_CLASS, &privClass, sizeof privClass}, {CKA_KEY_TYPE, &ec, sizeof ec}});
           if (r != KM_OK) return r;
           // The point is read back from the token under the same OID, so success also proves that
           // the new key can be found by its final label.
           return ReadECPoint(oid, intl::ECFieldBits(d), pPublicKey) ? KM_OK : KM_E_FAILED;
         }) == KM_OK;
}

BOOL Pkcs11KeyDevice::ECDSASignHash(UINT uHashLength, const BYTE* pHash, const BYTE* pParameters, BYTE* pSignature) {
  return Run([&]() -> DWORD {
           if (pHash == nullptr || pParameters == nullptr || pSignature == nullptr || uHashLength == 0 ||
               uHashLength > INTL_ECDSA_MAX_HASH_SIZE || !m_session(m_module, m_handle))
             return KM_E_BAD_PARAMETER;
           IntlECDSAParameters d;
           memcpy(&d, pParameters, sizeof d);
           const uint32_t bits = intl::ECFieldBits(d), words = intl::WordCount(bits);
           if (NamedCurveOf(d).empty()) return KM_E_NOT_SUPPORTED;
           std::vector<BYTE> signature;
           if (!Sign(CKM_ECDSA, kECDSALabel, pHash, uHashLength, signature) || signature.empty() ||
               signature.size() % 2 != 0)
             return KM_E_FAILED;
           // CKM_ECDSA returns r and s joined at equal length, so 64 bytes split into 32 and 32.
           // An odd or empty result was refused above.
           const size_t half = signature.size() / 2;
           // r goes into the first field and s into the second; clearing first leaves zeros behind
           // numbers shorter than a field.
           memset(pSignature, 0, INTL_ECDSA_SIGNATURE_SIZE);
           return intl::WordsFromBigEndian(signature.data(), half, words, pSignature) &&
                          intl::WordsFromBigEndian(signature.data() + half, half, words,
                                                   pSignature + INTL_EC_FIELD_SIZE)
                      ? KM_OK
                      : KM_E_FAILED;
         }) == KM_OK;
}

BOOL Pkcs11KeyDevice::ECDSAGetPublicKey(const BYTE* pParameters, BYTE* pPublicKey) {
  return Run([&]() -> DWORD {
           if (pParameters == nullptr || pPublicKey == nullptr || !m_session(m_module, m_handle))
             return KM_E_BAD_PARAMETER;
           IntlECDSAParameters d;
           memcpy(&d, pParameters, sizeof d);
           std::vector<BYTE> oid = NamedCurveOf(d);
           // An unknown curve, a missing key and a key on a different curve all end as
           // KM_E_NO_DATA.
           return !oid.empty() && ReadECPoint(oid, intl::ECFieldBits(d), pPublicKey) ? KM_OK : KM_E_NO_DATA;
         }) == KM_OK;
}

BOOL Pkcs11KeyDevice::ECDSACheckPrivateKey(const BYTE* pParameters, const BYTE* pPublicKey) {
  return Run([&]() -> DWORD {
           BYTE own[INTL_ECDSA_PUBLIC_KEY_SIZE];
           // The order matters: the session is set before FindKey uses it, and own is compared
           // only after ECDSAGetPublicKey has filled it.
           if (pParameters == nullptr || !m_session(m_module, m_handle) ||
               FindKey(CKO_PRIVATE_KEY, kECDSALabel) == 0 || !ECDSAGetPublicKey(pParameters, own))
             return KM_E_NO_DATA;
           return pPublicKey == nullptr || memcmp(own, pPublicKey, sizeof own) == 0 ? KM_OK : KM_E_FAILED;
         }) == KM_OK;
}

}  // namespace tokenio
