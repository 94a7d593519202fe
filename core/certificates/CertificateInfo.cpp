/*
 * Turns a certificate object into one of two flat, packed records of texts, times and flags, and
 * manages the memory of those records. One template drives both: a form class reads the
 * certificate into a neutral description and a set of names, the shared fields are stored alike,
 * and the form then stores its own. Nothing is allocated for the record until reading has
 * succeeded. Afterwards a table of text offsets decides whether the record is complete and what
 * has to be freed, so every text field must be listed there and be non-null.
 */
#include "certificates/CertificateInfo.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "certificates/CertificateQualification.h"
#include "certificates/RecordTexts.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsText.h"
#include "formats/SPKIFormatsWide.h"
#include "frame/LibraryState.h"
#include "frame/MBString.h"

// Both records cross the library boundary: every offset is fixed.
#define OV_FIELD_AT(record, field, offset) static_assert(offsetof(record, field) == offset, #field)
// The offsets describe a packed 64-bit layout: issuer is a pointer at 12, which is no multiple of
// 8, and certBeginTime takes the 16 bytes of a SYSTEMTIME from 188 to 204. Reordering a field or
// losing the packing stops the build instead of shifting data under a caller.
#define OV_COMMON_FIELDS(record)                       \
  OV_FIELD_AT(record, isFilled, 0);                    \
  OV_FIELD_AT(record, version, 4);                     \
  OV_FIELD_AT(record, issuer, 12);                     \
  OV_FIELD_AT(record, issuerCN, 20);                   \
  OV_FIELD_AT(record, serial, 28);                     \
  OV_FIELD_AT(record, subject, 36);                    \
  OV_FIELD_AT(record, subjCN, 44);                     \
  OV_FIELD_AT(record, subjOrg, 52);                    \
  OV_FIELD_AT(record, subjOrgUnit, 60);                \
  OV_FIELD_AT(record, subjTitle, 68);                  \
  OV_FIELD_AT(record, subjState, 76);                  \
  OV_FIELD_AT(record, subjLocality, 84);               \
  OV_FIELD_AT(record, subjFullName, 92);               \
  OV_FIELD_AT(record, subjAddress, 100);               \
  OV_FIELD_AT(record, subjPhone, 108);                 \
  OV_FIELD_AT(record, subjEMail, 116);                 \
  OV_FIELD_AT(record, subjDNS, 124);                   \
  OV_FIELD_AT(record, subjEDRPOUCode, 132);            \
  OV_FIELD_AT(record, subjDRFOCode, 140);              \
  OV_FIELD_AT(record, subjNBUCode, 148);               \
  OV_FIELD_AT(record, subjSPFMCode, 156);              \
  OV_FIELD_AT(record, subjOCode, 164);                 \
  OV_FIELD_AT(record, subjOUCode, 172);                \
  OV_FIELD_AT(record, subjUserCode, 180);              \
  OV_FIELD_AT(record, certBeginTime, 188);             \
  OV_FIELD_AT(record, certEndTime, 204);               \
  OV_FIELD_AT(record, isPrivKeyTimesAvail, 220);       \
  OV_FIELD_AT(record, privKeyBeginTime, 224);          \
  OV_FIELD_AT(record, privKeyEndTime, 240);            \
  OV_FIELD_AT(record, publicKeyBits, 256);             \
  OV_FIELD_AT(record, publicKey, 264);                 \
  OV_FIELD_AT(record, publicKeyID, 272)

OV_COMMON_FIELDS(OrvelCertificateInfo);
// The common part ends with the pointer at 272, so the fields particular to this record start at
// 272 + 8 = 280.
OV_FIELD_AT(OrvelCertificateInfo, isECDHPublicKeyAvail, 280);
OV_FIELD_AT(OrvelCertificateInfo, ECDHPublicKeyBits, 284);
OV_FIELD_AT(OrvelCertificateInfo, ECDHPublicKey, 292);
OV_FIELD_AT(OrvelCertificateInfo, ECDHPublicKeyID, 300);
OV_FIELD_AT(OrvelCertificateInfo, issuerPublicKeyID, 308);
OV_FIELD_AT(OrvelCertificateInfo, keyUsage, 316);
OV_FIELD_AT(OrvelCertificateInfo, extKeyUsages, 324);
OV_FIELD_AT(OrvelCertificateInfo, policies, 332);
OV_FIELD_AT(OrvelCertificateInfo, crlDistribPoint1, 340);
OV_FIELD_AT(OrvelCertificateInfo, crlDistribPoint2, 348);
OV_FIELD_AT(OrvelCertificateInfo, isPowerCert, 356);
OV_FIELD_AT(OrvelCertificateInfo, isSubjTypeAvail, 360);
OV_FIELD_AT(OrvelCertificateInfo, isSubjCA, 364);
// The last field starts at 364 and takes 4 bytes, giving 368. The size check catches tail padding
// or an appended field, which the offset checks alone would miss.
static_assert(sizeof(OrvelCertificateInfo) == 368, "OrvelCertificateInfo");

OV_COMMON_FIELDS(OrvelCertificateInfoEx);
// This record has no ECDH fields, whose 4 + 8 + 8 + 8 = 28 bytes explain why issuerPublicKeyID is
// at 280 here and at 308 in the first record. Code must not treat one record as a prefix of the
// other beyond publicKeyID.
OV_FIELD_AT(OrvelCertificateInfoEx, issuerPublicKeyID, 280);
OV_FIELD_AT(OrvelCertificateInfoEx, keyUsage, 288);
OV_FIELD_AT(OrvelCertificateInfoEx, extKeyUsages, 296);
OV_FIELD_AT(OrvelCertificateInfoEx, policies, 304);
OV_FIELD_AT(OrvelCertificateInfoEx, crlDistribPoint1, 312);
OV_FIELD_AT(OrvelCertificateInfoEx, crlDistribPoint2, 320);
OV_FIELD_AT(OrvelCertificateInfoEx, isPowerCert, 328);
OV_FIELD_AT(OrvelCertificateInfoEx, isSubjTypeAvail, 332);
OV_FIELD_AT(OrvelCertificateInfoEx, isSubjCA, 336);
OV_FIELD_AT(OrvelCertificateInfoEx, chainLength, 340);
OV_FIELD_AT(OrvelCertificateInfoEx, UPN, 344);
OV_FIELD_AT(OrvelCertificateInfoEx, publicKeyType, 352);
OV_FIELD_AT(OrvelCertificateInfoEx, keyUsageType, 360);
OV_FIELD_AT(OrvelCertificateInfoEx, RSAModul, 368);
OV_FIELD_AT(OrvelCertificateInfoEx, RSAExponent, 376);
OV_FIELD_AT(OrvelCertificateInfoEx, OCSPAccessInfo, 384);
OV_FIELD_AT(OrvelCertificateInfoEx, issuerAccessInfo, 392);
OV_FIELD_AT(OrvelCertificateInfoEx, TSPAccessInfo, 400);
OV_FIELD_AT(OrvelCertificateInfoEx, isLimitValueAvailable, 408);
OV_FIELD_AT(OrvelCertificateInfoEx, limitValue, 412);
OV_FIELD_AT(OrvelCertificateInfoEx, limitValueCurrency, 420);
OV_FIELD_AT(OrvelCertificateInfoEx, subjType, 428);
OV_FIELD_AT(OrvelCertificateInfoEx, subjSubType, 436);
OV_FIELD_AT(OrvelCertificateInfoEx, subjUNZR, 444);
OV_FIELD_AT(OrvelCertificateInfoEx, subjCountry, 452);
OV_FIELD_AT(OrvelCertificateInfoEx, fingerprint, 460);
OV_FIELD_AT(OrvelCertificateInfoEx, isQSCD, 468);
OV_FIELD_AT(OrvelCertificateInfoEx, subjUserID, 472);
OV_FIELD_AT(OrvelCertificateInfoEx, certHashType, 480);
static_assert(sizeof(OrvelCertificateInfoEx) == 488, "OrvelCertificateInfoEx");

#undef OV_COMMON_FIELDS
#undef OV_FIELD_AT

namespace {

// Stored in the record's version field as the last step of a successful fill, so a reader can tell
// which layout it holds.
const DWORD kInfoVersion = 1;
const DWORD kInfoExVersion = 9;
const UINT kWindows1251 = 1251;
// Returned both when the allocation fails and when there is no formats object to allocate from.
const DWORD kMemory = 6;
const DWORD kUndescribable = 50;
const DWORD kBadData = 33;

// The text fields of each record, in record order, by offset: the fillers
// check and the clear functions free exactly these. The records are packed,
// so a field is read through memcpy, never through a misaligned pointer.
#define OV_TEXT_AT(record, field) offsetof(record, field)
// Thirty texts that both records have, though at different offsets from issuerPublicKeyID onwards;
// the macro works the offsets out separately for each record type.
#define OV_COMMON_TEXTS(r)                                                                                         \
  OV_TEXT_AT(r, issuer), OV_TEXT_AT(r, issuerCN), OV_TEXT_AT(r, serial), OV_TEXT_AT(r, subject),                  \
      OV_TEXT_AT(r, subjCN), OV_TEXT_AT(r, subjOrg), OV_TEXT_AT(r, subjOrgUnit), OV_TEXT_AT(r, subjTitle),        \
      OV_TEXT_AT(r, subjState), OV_TEXT_AT(r, subjLocality), OV_TEXT_AT(r, subjFullName),                         \
      OV_TEXT_AT(r, subjAddress), OV_TEXT_AT(r, subjPhone), OV_TEXT_AT(r, subjEMail), OV_TEXT_AT(r, subjDNS),     \
      OV_TEXT_AT(r, subjEDRPOUCode), OV_TEXT_AT(r, subjDRFOCode), OV_TEXT_AT(r, subjNBUCode),                     \
      OV_TEXT_AT(r, subjSPFMCode), OV_TEXT_AT(r, subjOCode), OV_TEXT_AT(r, subjOUCode),                           \
      OV_TEXT_AT(r, subjUserCode), OV_TEXT_AT(r, publicKey), OV_TEXT_AT(r, publicKeyID),                          \
      OV_TEXT_AT(r, issuerPublicKeyID), OV_TEXT_AT(r, keyUsage), OV_TEXT_AT(r, extKeyUsages),                     \
      OV_TEXT_AT(r, policies), OV_TEXT_AT(r, crlDistribPoint1), OV_TEXT_AT(r, crlDistribPoint2)

// A text field left out of its table would be neither checked for a failed allocation nor freed. A
// field that is not an owned text must not be added, because its bytes would be taken for a
// pointer.
const size_t kInfoTexts[] = {OV_COMMON_TEXTS(OrvelCertificateInfo),
                             OV_TEXT_AT(OrvelCertificateInfo, ECDHPublicKey),
                             OV_TEXT_AT(OrvelCertificateInfo, ECDHPublicKeyID)};
const size_t kInfoExTexts[] = {OV_COMMON_TEXTS(OrvelCertificateInfoEx),
                               OV_TEXT_AT(OrvelCertificateInfoEx, UPN),
                               OV_TEXT_AT(OrvelCertificateInfoEx, RSAModul),
                               OV_TEXT_AT(OrvelCertificateInfoEx, RSAExponent),
                               OV_TEXT_AT(OrvelCertificateInfoEx, OCSPAccessInfo),
                               OV_TEXT_AT(OrvelCertificateInfoEx, issuerAccessInfo),
                               OV_TEXT_AT(OrvelCertificateInfoEx, TSPAccessInfo),
                               OV_TEXT_AT(OrvelCertificateInfoEx, limitValueCurrency),
                               OV_TEXT_AT(OrvelCertificateInfoEx, subjUNZR),
                               OV_TEXT_AT(OrvelCertificateInfoEx, subjCountry),
                               OV_TEXT_AT(OrvelCertificateInfoEx, fingerprint),
                               OV_TEXT_AT(OrvelCertificateInfoEx, subjUserID)};
// The 30 common texts and 2 ECDH texts make 32; the extended record adds 11 to the 30 and has 41.
// A new text field needs its table entry and this count changed together.
static_assert(sizeof(kInfoTexts) / sizeof(kInfoTexts[0]) == 32, "first-form texts");
static_assert(sizeof(kInfoExTexts) / sizeof(kInfoExTexts[0]) == 41, "extended texts");

#undef OV_COMMON_TEXTS
#undef OV_TEXT_AT

using recordtexts::AllTexts;
using recordtexts::FreeTexts;
using recordtexts::SplitRSAPublicKey;
using recordtexts::TextAt;

// Zero until an upper layer installs a callback; a null ResolveOIDs counts as a wish for display
// names.
CertificateInfoEnvironment s_Environment = {};

// The zero fill means that a formats call which writes nothing leaves an empty text, and that the
// contents are terminated as long as the call stays within the size.
std::string Buffer(size_t size = kSPKITextBytes) {
  return std::string(size, '\0');
}

// Going through c_str cuts the text at its first zero: a 100-byte buffer holding "AB" and zeros
// becomes a string of length 2. Without this the padding would count as part of the text when
// strings are joined or tested for being empty.
std::string Trimmed(const std::string& buffer) {
  return std::string(buffer.c_str());
}

std::wstring TrimmedWide(const std::vector<wchar_t>& buffer) {
  // Relies on a terminator inside the vector; vectors made with only a size start out as zeros.
  return std::wstring(buffer.data());
}

// What both records say of a certificate beyond its names, as 8-bit
// Windows-1251 texts.
struct Description {
  // The caller's choice of display names for the extended key usages, or
  // kLibraryResolveOIDs for the library's run-time parameter.
  int nResolveOIDs = kLibraryResolveOIDs;
  // Has to be set before DescribeRest runs, because DescribeKey chooses how to read the key by it.
  uint32_t dwKeyKind = 0;
  // The raw serial comes from the form's own reading; serialText is made from it later in
  // DescribeRest.
  BYTE serial[20] = {};
  std::string serialText;
  BYTE authorityKeyID[32] = {};
  BYTE subjectKeyID[32] = {};
  std::string address, phone, dns, email, upn;
  // The first form fills entries 0 to 6 and leaves the last one empty; the extended form fills all
  // eight.
  std::string codes[8];  // EDRPOU, DRFO, NBU, SPFM, OCode, OUCode, user code, UNZR
  DWORD dwPublicKeyBits = 0;
  // An RSA key fills only the modulus and exponent texts, and the other two kinds fill only the
  // public key texts, so the unused group stays empty.
  std::string publicKeySpaced, publicKeyUnspaced, modulusSpaced, exponentSpaced, modulusUnspaced,
      exponentUnspaced;
  std::string publicKeyID, issuerPublicKeyID;
  ULONGLONG qwKeyUsage = 0;
  std::string keyUsage, extKeyUsages, policies, crl1, crl2;
  // Local times, converted from the certificate's UTC values.
  SYSTEMTIME certBegin = {}, certEnd = {}, keyBegin = {}, keyEnd = {};
  uint32_t bKeyTimes = 0;
  uint32_t bQualified = 0, bLimit = 0;
  ULONGLONG qwLimit = 0;
  std::string currency;
  // The path length is meaningful only together with bCA and is reset to 0 when the constraints
  // cannot be read.
  uint32_t bSubjectTypeAvailable = 0, bCA = 0, dwPathLength = 0;
};

std::string Hex(SPKIFormats* pFormats, const BYTE* pData, size_t cbData, BOOL bSpaced, bool* pOK) {
  // Three characters a byte leave room for two digits and a separator, and 4 more for the end: 20
  // bytes get 64 characters.
  std::string text = Buffer(cbData * 3 + 4);
  // The flag is only ever cleared here, so a caller can set it to true once, make several calls
  // and test it at the end.
  if (!pFormats->FormatBytesHex(pData, DWORD(cbData), 0, bSpaced, &text[0]))
    *pOK = false;
  return Trimmed(text);
}

std::string KeyIDHex(SPKIFormats* pFormats, const BYTE* pKeyID, bool* pOK) {
  // A key identifier is 32 bytes, so the buffer has 32 * 3 + 4 = 100 characters.
  std::string text = Buffer(32 * 3 + 4);
  if (!pFormats->FormatKeyIDHex(pKeyID, TRUE, &text[0]))
    *pOK = false;
  return Trimmed(text);
}

// The OIDs of a list read by index, joined by ", ", each through the name
// giver when one is given.
template <class Read, class Name>
std::string JoinedOIDs(Read read, Name name) {
  std::string joined;
  std::string oid = Buffer(kSPKIOidBytes);
  // The list ends at the first index that cannot be read, so a failed read looks the same as the
  // end of the list. The limit of 256 stops the loop even if the reader keeps succeeding.
  for (DWORD i = 0; i < 256; i++) {
    // The buffer is reused, so it is emptied to keep the previous OID from showing through.
    oid[0] = '\0';
    if (!read(i, &oid[0]))
      break;
    // The separator goes in front of every entry but the first: "1.2.3" and "1.2.4" give "1.2.3,
    // 1.2.4", and an empty list gives an empty text. Repeated OIDs are kept.
    if (!joined.empty())
      joined += ", ";
    joined += name(Trimmed(oid));
  }
  return joined;
}

// The public key in the forms the two records show it: false when the kind
// is none of the three or the key cannot be read.
bool DescribeKey(SPKIFormats* pFormats, IPKICertificate* pCertificate, Description* d) {
  bool ok = true;
  if (d->dwKeyKind == PKI_KEY_ECDSA) {
    // The point exactly as stored: its length, not a fixed field, decides
    // the text.
    PKIRef<IPKICertificate2> cert2;
    BYTE point[PKI_ECDSA_KEY_MAX] = {};
    WORD cbPoint = 0;
    BYTE unused[PKI_ECDSA_KEY_MAX * 2] = {};
    DWORD dwFieldBits = 0;
    // This first call is made for the field size alone, and its key output is discarded. The point
    // itself comes from the second interface of the certificate, and a length of zero or one above
    // the buffer is refused before it is used for formatting.
    if (!pFormats->GetCertificateECDSAKeySize(pCertificate, unused, &dwFieldBits) ||
        pCertificate->QueryInterface(PKI_IID_CERTIFICATE2, cert2.outVoid()) != 0 || !cert2 ||
        cert2->GetECDSAPublicKey(point, &cbPoint, nullptr) != 0 || cbPoint == 0 || cbPoint > sizeof(point))
      return false;
    // The size shown is that of the field, not cbPoint * 8, since the stored point may include
    // more than one coordinate or a leading byte.
    d->dwPublicKeyBits = dwFieldBits;
    d->publicKeySpaced = Hex(pFormats, point, cbPoint, TRUE, &ok);
    // Both texts are the spaced one, so either record shows an ECDSA key in the same way.
    d->publicKeyUnspaced = d->publicKeySpaced;
    return ok;
  }
  if (d->dwKeyKind == PKI_KEY_RSA) {
    std::vector<BYTE> der(PKI_RSA_KEY_MAX);
    // Goes in as the capacity and comes back as the length, which is compared with the buffer
    // before the DER is split.
    ULONGLONG cbDer = der.size();
    std::vector<BYTE> modulus(600), exponent(600);
    // SplitRSAPublicKey also supplies the key size in bits, so this branch does not compute it.
    if (!pFormats->GetCertificateRSAPublicKey(pCertificate, der.data(), &cbDer) || cbDer > der.size() ||
        !SplitRSAPublicKey(der.data(), size_t(cbDer), modulus.data(), exponent.data(), &d->dwPublicKeyBits))
      return false;
    // One buffer of 600 * 3 + 4 = 1804 characters serves all four texts; each is copied out by
    // Trimmed before the next call overwrites it.
    std::string text = Buffer(600 * 3 + 4);
    pFormats->FormatLongNumberHex(modulus.data(), TRUE, &text[0]);
    d->modulusSpaced = Trimmed(text);
    pFormats->FormatLongNumberHex(exponent.data(), TRUE, &text[0]);
    d->exponentSpaced = Trimmed(text);
    pFormats->FormatLongNumberHex(modulus.data(), FALSE, &text[0]);
    d->modulusUnspaced = Trimmed(text);
    pFormats->FormatLongNumberHex(exponent.data(), FALSE, &text[0]);
    d->exponentUnspaced = Trimmed(text);
    return true;
  }
  if (d->dwKeyKind == PKI_KEY_NATIONAL) {
    BYTE key[PKI_NATIONAL_KEY_MAX] = {};
    DWORD cbKey = sizeof(key);
    if (!pFormats->GetCertificatePublicKey(pCertificate, key, &cbKey) || cbKey == 0 || cbKey > sizeof(key))
      return false;
    // The size follows from the stored length: a key of 33 bytes is reported as 264 bits.
    d->dwPublicKeyBits = DWORD(cbKey * 8);
    d->publicKeySpaced = Hex(pFormats, key, cbKey, TRUE, &ok);
    d->publicKeyUnspaced = Hex(pFormats, key, cbKey, FALSE, &ok);
    return ok;
  }
  // An unknown kind makes DescribeRest fail and with it the whole fill, so supporting a new kind
  // begins with a branch here.
  return false;
}

// The authority key identifier, zeros when the certificate has none.
bool ReadAuthorityKeyID(SPKIFormats* pFormats, IPKICertificate* pCertificate, Description* d) {
  uint32_t bAuthorityKeyID = 0;
  // A failed call is an error, while a certificate without the extension is not: its identifier
  // becomes 32 zero bytes and is later shown as such in hex.
  if (!pFormats->GetCertificateKeyIdentifier(pCertificate, &bAuthorityKeyID, d->authorityKeyID))
    return false;
  if (!bAuthorityKeyID)
    memset(d->authorityKeyID, 0, sizeof(d->authorityKeyID));
  return true;
}

// The subject key identifier and contact texts, with (when asked for) the
// subject's 8-bit name, its seven codes or its UPN.
bool ReadSubjectInfo(SPKIFormats* pFormats, IPKICertificate* pCertificate, Description* d, std::string* pSubject,
                     bool bCodes, bool bUPN) {
  std::string subject = Buffer(kSPKINameChars * 2), address = Buffer(), phone = Buffer(), dns = Buffer(),
              email = Buffer(), upn = Buffer();
  std::string codes[7];
  LPSTR outputs[7] = {};
  // When codes are not wanted the loop does not run and the output pointers stay null, which is
  // how the call below is told to leave them out.
  for (int i = 0; bCodes && i < 7; i++) {
    codes[i] = Buffer();
    outputs[i] = &codes[i][0];
  }
  // The first form asks for the subject and the codes without the UPN. The extended form asks for
  // the UPN alone, because it reads a wide subject and eight codes through other calls.
  if (!pFormats->GetCertificateSubjectInfo(pCertificate, pSubject != nullptr ? &subject[0] : nullptr,
                                           d->subjectKeyID, nullptr, nullptr, &address[0], &phone[0], &dns[0],
                                           &email[0], outputs[0], outputs[1], outputs[2], outputs[3], outputs[4],
                                           outputs[5], outputs[6], bUPN ? &upn[0] : nullptr))
    return false;
  // The texts are copied only after the call has succeeded; the subject key identifier is the
  // exception and is written straight into the description.
  if (pSubject != nullptr)
    *pSubject = Trimmed(subject);
  d->address = Trimmed(address);
  d->phone = Trimmed(phone);
  d->dns = Trimmed(dns);
  d->email = Trimmed(email);
  if (bUPN)
    d->upn = Trimmed(upn);
  for (int i = 0; bCodes && i < 7; i++)
    d->codes[i] = Trimmed(codes[i]);
  return true;
}

// The parts both fillers read alike, after the names, serial, key
// identifiers and subject texts.
bool DescribeRest(SPKIFormats* pFormats, IPKICertificate* pCertificate, Description* d) {
  // Expects the key kind, the serial and both key identifiers to be in the description already,
  // which is why each form calls this after its own reading. A false return makes the fill fail;
  // optional parts are replaced by empty values instead.
  bool ok = true;
  std::string text = Buffer(sizeof(d->serial) * 3 + 4);
  if (!pFormats->FormatSerialHex(d->serial, FALSE, &text[0]))
    return false;
  d->serialText = Trimmed(text);
  if (!DescribeKey(pFormats, pCertificate, d))
    return false;
  d->publicKeyID = KeyIDHex(pFormats, d->subjectKeyID, &ok);
  d->issuerPublicKeyID = KeyIDHex(pFormats, d->authorityKeyID, &ok);
  // The flag collected from both identifier texts is tested here in one place, before the usage
  // bits are read.
  if (!ok || !pFormats->GetCertificateKeyUsage(pCertificate, &d->qwKeyUsage))
    return false;
  text = Buffer();
  if (!pFormats->FormatKeyUsageText(d->qwKeyUsage, &text[0]))
    return false;
  d->keyUsage = Trimmed(text);
  // A caller's explicit choice wins, with 0 giving bare OIDs. Only kLibraryResolveOIDs defers to
  // the installed callback, and without a callback names are shown.
  const bool bResolve = d->nResolveOIDs != kLibraryResolveOIDs
                            ? d->nResolveOIDs != 0
                            : s_Environment.ResolveOIDs == nullptr || s_Environment.ResolveOIDs();
  d->extKeyUsages = JoinedOIDs(
      [&](DWORD i, LPSTR psz) { return pFormats->GetCertificateExtKeyUsage(pCertificate, i, psz); },
      [&](const std::string& oid) {
        std::string name = Buffer();
        // An OID with no known name is shown as itself, so no entry is lost from the list.
        return bResolve && pFormats->GetExtKeyUsageName(oid.c_str(), &name[0]) ? Trimmed(name) : oid;
      });
  // Policies do not consult bResolve: a name is tried for each one whatever the caller chose for
  // extended usages.
  d->policies = JoinedOIDs([&](DWORD i, LPSTR psz) { return pFormats->GetCertificatePolicy(pCertificate, i, psz); },
                           [&](const std::string& oid) {
                             std::string name = Buffer();
                             return pFormats->GetPolicyName(oid.c_str(), &name[0]) ? Trimmed(name) : oid;
                           });
  std::string point = Buffer();
  // The two distribution points are optional, so one that cannot be read gives an empty text and
  // not a failure.
  d->crl1 = pFormats->GetCertificateCRLDistributionPoints(pCertificate, 0, &point[0]) ? Trimmed(point) : "";
  // A fresh buffer keeps the first address from reappearing as the second.
  point = Buffer();
  d->crl2 = pFormats->GetCertificateCRLDistributionPoints(pCertificate, 1, &point[0]) ? Trimmed(point) : "";
  SYSTEMTIME begin, end, keyBegin = {}, keyEnd = {};
  // The private key times are read into locals first, because they are converted only when
  // bKeyTimes says they are present.
  if (!pFormats->GetCertificateValidity(pCertificate, &begin, &end, &d->bKeyTimes, &keyBegin, &keyEnd) ||
      !pFormats->UTCToLocalTime(&begin, &d->certBegin) || !pFormats->UTCToLocalTime(&end, &d->certEnd))
    return false;
  // Without private key times the certificate's own, already converted, take their place. The
  // record then still has usable dates, and isPrivKeyTimesAvail = 0 tells that they are not
  // separate ones.
  if (!d->bKeyTimes) {
    d->keyBegin = d->certBegin;
    d->keyEnd = d->certEnd;
  } else if (!pFormats->UTCToLocalTime(&keyBegin, &d->keyBegin) || !pFormats->UTCToLocalTime(&keyEnd, &d->keyEnd)) {
    return false;
  }
  std::string currency = Buffer();
  // Most certificates need not have these statements, so a failure means not qualified and no
  // limit. All outputs are reset in case the call wrote some of them before failing.
  if (!pFormats->GetCertificateQCStatementsInfo(pCertificate, &d->bQualified, &d->bLimit, &d->qwLimit,
                                                &currency[0])) {
    d->bQualified = d->bLimit = 0;
    d->qwLimit = 0;
    currency[0] = '\0';
  }
  d->currency = Trimmed(currency);
  d->bCA = 0;
  // Whether the call succeeded is itself recorded, which lets a reader tell "not a CA" from "not
  // stated".
  d->bSubjectTypeAvailable =
      pFormats->GetCertificateBasicConstraints(pCertificate, &d->bCA, &d->dwPathLength) ? 1 : 0;
  if (!d->bSubjectTypeAvailable)
    d->bCA = d->dwPathLength = 0;
  return true;
}

char* CopyText(const std::string& text) {
  // An empty text still gives an allocated one-byte string. Null therefore means only that memory
  // ran out, and the completeness check relies on that.
  return strdup(text.c_str());
}

// The fields both records fill alike from the description; `text` turns a
// Windows-1251 text into the record's (null when it cannot).
template <class Record, class Text>
void StoreShared(const Description& d, Text text, Record* pRecord) {
  // Every text assigned here is a new allocation owned by the record. None is tested on the spot,
  // since one null is enough for Complete to reject the record afterwards.
  Record& r = *pRecord;
  r.serial = text(d.serialText);
  r.subjAddress = text(d.address);
  r.subjPhone = text(d.phone);
  r.subjEMail = text(d.email);
  r.subjDNS = text(d.dns);
  r.subjEDRPOUCode = text(d.codes[0]);
  r.subjDRFOCode = text(d.codes[1]);
  r.subjNBUCode = text(d.codes[2]);
  r.subjSPFMCode = text(d.codes[3]);
  r.subjOCode = text(d.codes[4]);
  r.subjOUCode = text(d.codes[5]);
  r.subjUserCode = text(d.codes[6]);
  r.certBeginTime = d.certBegin;
  r.certEndTime = d.certEnd;
  // Flags are reduced to 0 or 1, so callers may compare them with either value.
  r.isPrivKeyTimesAvail = d.bKeyTimes ? 1 : 0;
  r.privKeyBeginTime = d.keyBegin;
  r.privKeyEndTime = d.keyEnd;
  r.publicKeyBits = d.dwPublicKeyBits;
  r.publicKeyID = text(d.publicKeyID);
  r.issuerPublicKeyID = text(d.issuerPublicKeyID);
  r.keyUsage = text(d.keyUsage);
  r.extKeyUsages = text(d.extKeyUsages);
  r.policies = text(d.policies);
  r.crlDistribPoint1 = text(d.crl1);
  r.crlDistribPoint2 = text(d.crl2);
  r.isSubjTypeAvail = d.bSubjectTypeAvailable ? 1 : 0;
  r.isSubjCA = d.bCA ? 1 : 0;
}

// The names both records show, in the characters of the record's form:
// Windows-1251 for the first, wide for the extended one.
template <class Text>
struct Names {
  // The country is filled by the extended form only, as the first record has no field for it.
  Text issuer, subject, issuerCN, country, state, locality, organization, unit, commonName, surname, givenName,
      title;
};

// The first form: Windows-1251 texts, qualified by the certificate's own
// statements, the ECDH key fields left empty.
class FirstForm {
 public:
  // FillRecord expects these two types, kVersion, Describe, Name, From1251, StoreOwn, Complete and
  // Clear from a form; there is no base class, so a missing one shows up as a compile error.
  typedef OrvelCertificateInfo Record;
  typedef std::string Text;
  static const DWORD kVersion = kInfoVersion;

  // Reads everything before any record text is allocated, so a false return needs no cleanup. The
  // serial, identifiers and key kind come first because DescribeRest builds on them.
  bool Describe(SPKIFormats* pFormats, IPKICertificate* pCertificate, Description* d, Names<Text>* n) {
    std::string issuer = Buffer(kSPKINameChars * 2);
    if (!pFormats->GetCertificateIssuerAndSerial(pCertificate, &issuer[0], d->serial, nullptr))
      return false;
    n->issuer = Trimmed(issuer);
    if (!ReadAuthorityKeyID(pFormats, pCertificate, d) ||
        !ReadSubjectInfo(pFormats, pCertificate, d, &n->subject, true, false))
      return false;
    if (!pFormats->GetCertificateKeyKind(pCertificate, &d->dwKeyKind) || !DescribeRest(pFormats, pCertificate, d))
      return false;
    std::vector<std::string> parts(10, Buffer(260));
    // Only the common name of the issuer is wanted; null marks the parts to skip. The arguments
    // are told apart by position alone.
    pFormats->ParseDistinguishedName(n->issuer.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     &parts[0][0], nullptr, nullptr, nullptr);
    n->issuerCN = Trimmed(parts[0]);
    // Renews all buffers, so a part the subject lacks is empty and cannot keep text from the
    // issuer.
    parts.assign(10, Buffer(260));
    pFormats->ParseDistinguishedName(n->subject.c_str(), nullptr, nullptr, &parts[1][0], &parts[2][0],
                                     &parts[3][0], &parts[4][0], &parts[5][0], &parts[6][0], &parts[7][0],
                                     &parts[8][0]);
    n->state = Trimmed(parts[1]);
    n->locality = Trimmed(parts[2]);
    n->organization = Trimmed(parts[3]);
    n->unit = Trimmed(parts[4]);
    n->commonName = Trimmed(parts[5]);
    n->surname = Trimmed(parts[6]);
    n->givenName = Trimmed(parts[7]);
    n->title = Trimmed(parts[8]);
    // A failure here counts as not qualified and does not spoil the record.
    if (!pFormats->GetCertificateQCStatementsEx(pCertificate, &m_bQualifiedEx))
      m_bQualifiedEx = FALSE;
    return true;
  }

  // Names and other texts are both Windows-1251 in this form, so both conversions are plain
  // copies. The template needs two functions because the extended form's names are wide.
  char* Name(const Text& text) const { return CopyText(text); }
  char* From1251(const std::string& text) const { return CopyText(text); }

  void StoreOwn(const Description& d, const Names<Text>&, Record* pRecord) const {
    Record& r = *pRecord;
    // The default is the national key without spaces. An RSA key becomes one labelled text with
    // modulus and exponent, as this record has no separate fields for them, and an ECDSA key keeps
    // its spaced form.
    std::string publicKey = d.publicKeyUnspaced;
    if (d.dwKeyKind == PKI_KEY_RSA)
      publicKey =
          std::string(SPKIText("Модуль: ")) + d.modulusUnspaced + SPKIText("; Експонента: ") + d.exponentUnspaced;
    else if (d.dwKeyKind == PKI_KEY_ECDSA)
      publicKey = d.publicKeySpaced;
    r.publicKey = CopyText(publicKey);
    r.isECDHPublicKeyAvail = 0;
    r.ECDHPublicKeyBits = 0;
    // Empty texts and not null, because both fields are in the offset table and a null would make
    // the record count as incomplete.
    r.ECDHPublicKey = CopyText("");
    r.ECDHPublicKeyID = CopyText("");
    // Either source is enough, as the conditional applies to the whole "or" expression.
    r.isPowerCert = d.bQualified || m_bQualifiedEx ? 1 : 0;
  }

  static bool Complete(const Record* pRecord) { return AllTexts(pRecord, kInfoTexts); }
  static void Clear(Record* pRecord) { ClearCertificateInfo(pRecord); }

 private:
  BOOL m_bQualifiedEx = FALSE;
};

// The extended form: wide names and Windows-1251 texts both turned into the
// library's string encoding, qualified by the trusted list, with the fields
// the first form lacks.
class ExtendedForm {
 public:
  typedef OrvelCertificateInfoEx Record;
  typedef std::wstring Text;
  static const DWORD kVersion = kInfoExVersion;

  bool Describe(SPKIFormats* pFormats, IPKICertificate* pCertificate, Description* d, Names<Text>* n) {
    // The chain stops at the first failure. The issuer and subject are read as wide names from the
    // certificate itself, so the null arguments leave out the 8-bit ones.
    if (!pFormats->GetCertificateKeyKind(pCertificate, &d->dwKeyKind) ||
        !ReadWide(n->issuer, [&](LPWSTR b, DWORD* c) { return pCertificate->GetIssuerName(b, c); }) ||
        !pFormats->GetCertificateIssuerAndSerial(pCertificate, nullptr, d->serial, nullptr) ||
        !ReadAuthorityKeyID(pFormats, pCertificate, d) ||
        !ReadWide(n->subject, [&](LPWSTR b, DWORD* c) { return pCertificate->GetSubjectName(b, c); }) ||
        !ReadSubjectInfo(pFormats, pCertificate, d, nullptr, false, true))
      return false;
    // The order must match the codes array and not the numbers: the OID ending in 4.2.1 comes
    // first because entry 0 goes to subjEDRPOUCode, and the one ending in 4.11.1 comes last
    // because entry 7 goes to subjUNZR.
    static const LPCSTR kCodeOIDs[8] = {
        "1.2.804.2.1.1.1.11.1.4.2.1", "1.2.804.2.1.1.1.11.1.4.1.1", "1.2.804.2.1.1.1.11.1.4.3.1",
        "1.2.804.2.1.1.1.11.1.4.4.1", "1.2.804.2.1.1.1.11.1.4.5.1", "1.2.804.2.1.1.1.11.1.4.6.1",
        "1.2.804.2.1.1.1.11.1.4.7.1", "1.2.804.2.1.1.1.11.1.4.11.1"};
    std::string codes[8];
    LPSTR outputs[8];
    for (int i = 0; i < 8; i++) {
      codes[i] = Buffer();
      outputs[i] = &codes[i][0];
    }
    if (!pFormats->GetCertificateSubjectCodesEx(pCertificate, 8, kCodeOIDs, outputs))
      return false;
    for (int i = 0; i < 8; i++)
      d->codes[i] = Trimmed(codes[i]);
    if (!DescribeRest(pFormats, pCertificate, d))
      return false;

    // Value-initialised to zeros, so a part missing from the name gives an empty text.
    std::vector<wchar_t> issuerCN(130), country(130), state(130), locality(130), organization(130), unit(130),
        commonName(130), surname(130), givenName(130), title(130);
    pFormats->ConvertNameToWide(n->issuer.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                issuerCN.data(), nullptr, nullptr, nullptr);
    pFormats->ConvertNameToWide(n->subject.c_str(), nullptr, country.data(), state.data(), locality.data(),
                                organization.data(), unit.data(), commonName.data(), surname.data(),
                                givenName.data(), title.data());
    n->issuerCN = TrimmedWide(issuerCN);
    n->country = TrimmedWide(country);
    n->state = TrimmedWide(state);
    n->locality = TrimmedWide(locality);
    n->organization = TrimmedWide(organization);
    n->unit = TrimmedWide(unit);
    n->commonName = TrimmedWide(commonName);
    n->surname = TrimmedWide(surname);
    n->givenName = TrimmedWide(givenName);
    n->title = TrimmedWide(title);

    // If the trusted list gives no answer the certificate is described as not qualified and
    // without a QSCD, and the fill goes on. The subject type just below is different: failing to
    // read it ends the fill.
    if (GetCertificateQualification(pCertificate, &m_bQualifiedByList, &m_bQSCD, FALSE) != 0)
      m_bQualifiedByList = m_bQSCD = FALSE;
    if (!pFormats->GetCertificateSubjectType(pCertificate, &m_qwSubjectType, &m_qwSubjectSubType))
      return false;
    std::string ocsp = Buffer(), caIssuers = Buffer(), tsp = Buffer();
    // Access addresses are optional; on a failure all three are emptied, so a partly written one
    // cannot reach the record.
    if (!pFormats->GetCertificateAccessInfo(pCertificate, &ocsp[0], &caIssuers[0], &tsp[0]))
      ocsp[0] = caIssuers[0] = tsp[0] = '\0';
    m_ocsp = Trimmed(ocsp);
    m_caIssuers = Trimmed(caIssuers);
    m_tsp = Trimmed(tsp);
    FSCertificates* pStore = TheStoreCertificates();
    // The fingerprint is computed only when the store is set to do so; otherwise the text stays
    // empty. Once wanted, a failure is an error. The hash of 160 bits fills the 20 bytes and gives
    // 40 digits without spaces.
    if (pStore != nullptr && pStore->IsCalculatingFingerprints()) {
      BYTE hash[20] = {};
      bool ok = true;
      if (!pFormats->GetCertificateHashValue(pCertificate, 160, hash))
        return false;
      m_fingerprint = Hex(pFormats, hash, sizeof(hash), FALSE, &ok);
      if (!ok)
        return false;
    }
    {
      // The inner block releases the name object as soon as the attribute has been read. The OID
      // is that of the standard user identifier attribute, and a certificate without it simply
      // gets an empty text.
      PKIRef<IPKIName> name;
      BOOL bFound = FALSE;
      std::string text = Buffer();
      if (pCertificate->GetSubjectNameObject(name.out()) == 0 && name &&
          pFormats->GetCertificateNameAttribute(name.get(), "0.9.2342.19200300.100.1.1", 0, &bFound, &text[0]) &&
          bFound)
        m_userID = Trimmed(text);
    }
    // The call supplies the size along with the algorithm code, but only the code goes into the
    // record.
    DWORD dwHashSize = 0;
    if (!pFormats->GetCertificateHashAlgorithm(pCertificate, &m_dwHashCode, &dwHashSize))
      return false;
    // Read once for each record, so its texts share one encoding even if the library setting
    // changes meanwhile. Name and From1251 depend on it, so they must not be called before
    // Describe has finished.
    m_uCodePage = UINT(TheLibraryState().StringEncoding());
    return true;
  }

  // A text that cannot be converted gives null, and that makes the whole fill fail rather than
  // leave one field silently empty. The copy is needed because the converter is local to this
  // call.
  char* Name(const Text& text) const {
    MBString converted;
    return converted.SetWideString(text.c_str(), m_uCodePage) && converted.m_pszText != nullptr
               ? strdup(converted.m_pszText)
               : nullptr;
  }
  char* From1251(const std::string& text) const {
    MBString converted;
    // Converts from Windows-1251 to the library's encoding under the same null rule as Name.
    return converted.SetString(text.c_str(), kWindows1251, m_uCodePage) && converted.m_pszText != nullptr
               ? strdup(converted.m_pszText)
               : nullptr;
  }

  void StoreOwn(const Description& d, const Names<Text>& n, Record* pRecord) const {
    Record& r = *pRecord;
    // An RSA key leaves this text empty and uses RSAModul and RSAExponent instead; for the other
    // kinds those two are empty. An empty text is passed through the conversion too, so that the
    // field is not null.
    r.publicKey = From1251(d.dwKeyKind == PKI_KEY_RSA ? std::string() : d.publicKeySpaced);
    r.isPowerCert = d.bQualified || m_bQualifiedByList ? 1 : 0;
    // A value of 0 stands both for an end-entity certificate and for a CA with path length 0;
    // isSubjCA tells them apart.
    r.chainLength = d.bCA ? int32_t(d.dwPathLength) : 0;
    r.UPN = From1251(d.upn);
    r.publicKeyType = d.dwKeyKind;
    r.keyUsageType = d.qwKeyUsage;
    r.RSAModul = From1251(d.dwKeyKind == PKI_KEY_RSA ? d.modulusSpaced : std::string());
    r.RSAExponent = From1251(d.dwKeyKind == PKI_KEY_RSA ? d.exponentSpaced : std::string());
    r.OCSPAccessInfo = From1251(m_ocsp);
    r.issuerAccessInfo = From1251(m_caIssuers);
    r.TSPAccessInfo = From1251(m_tsp);
    r.isLimitValueAvailable = d.bLimit ? 1 : 0;
    r.limitValue = d.qwLimit;
    r.limitValueCurrency = From1251(d.currency);
    r.subjType = m_qwSubjectType;
    r.subjSubType = m_qwSubjectSubType;
    r.subjUNZR = From1251(d.codes[7]);
    // The country is the one name stored here, so it goes through the wide conversion and the rest
    // through From1251.
    r.subjCountry = Name(n.country);
    r.fingerprint = From1251(m_fingerprint);
    r.isQSCD = m_bQSCD ? 1 : 0;
    r.subjUserID = From1251(m_userID);
    r.certHashType = m_dwHashCode;
  }

  static bool Complete(const Record* pRecord) { return AllTexts(pRecord, kInfoExTexts); }
  static void Clear(Record* pRecord) { ClearCertificateInfoEx(pRecord); }

 private:
  // Replaced at the end of Describe by the library's encoding.
  UINT m_uCodePage = kWindows1251;
  BOOL m_bQualifiedByList = FALSE, m_bQSCD = FALSE;
  ULONGLONG m_qwSubjectType = 0, m_qwSubjectSubType = 0;
  // Windows-1251 texts gathered by Describe and converted only in StoreOwn, which keeps reading
  // apart from allocation.
  std::string m_ocsp, m_caIssuers, m_tsp, m_fingerprint, m_userID;
  DWORD m_dwHashCode = 0;
};

// The one filler of both records: the form reads the certificate its way,
// and the fields the records share are stored alike. TRUE, or FALSE with the
// record zero and nothing allocated.
template <class Form>
BOOL FillRecord(IPKICertificate* pCertificate, typename Form::Record* pInfo, int nResolveOIDs = kLibraryResolveOIDs) {
  if (pInfo == nullptr)
    return FALSE;
  // The old contents are overwritten and not freed, so a record filled earlier must be cleared
  // before it is passed in again. Zeroing comes before the other tests, so the caller gets an
  // empty record even without a certificate or a formats object.
  memset(pInfo, 0, sizeof(*pInfo));
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || pCertificate == nullptr)
    return FALSE;
  typedef typename Form::Text Text;
  Form form;
  Description d;
  d.nResolveOIDs = nResolveOIDs;
  Names<Text> n;
  // No text of the record exists yet at this point, so returning leaves nothing to free.
  if (!form.Describe(pFormats, pCertificate, &d, &n))
    return FALSE;
  typename Form::Record& r = *pInfo;
  r.issuer = form.Name(n.issuer);
  r.issuerCN = form.Name(n.issuerCN);
  r.subject = form.Name(n.subject);
  r.subjCN = form.Name(n.commonName);
  r.subjOrg = form.Name(n.organization);
  r.subjOrgUnit = form.Name(n.unit);
  r.subjTitle = form.Name(n.title);
  r.subjState = form.Name(n.state);
  r.subjLocality = form.Name(n.locality);
  // Surname and given name are joined by one space: "A" and "B" give "A B". Text(1, ' ') builds
  // that space for narrow and wide strings alike.
  r.subjFullName = form.Name(n.surname + Text(1, ' ') + n.givenName);
  StoreShared(d, [&form](const std::string& text) { return form.From1251(text); }, &r);
  // Comes after Describe because it uses the members gathered there, and before the completeness
  // check because that covers the form's own texts too.
  form.StoreOwn(d, n, &r);
  // Must be set before the check: the clear functions return at once when isFilled is 0, and the
  // texts already allocated would be lost.
  r.isFilled = 1;
  if (!Form::Complete(pInfo)) {
    Form::Clear(pInfo);
    return FALSE;
  }
  r.version = Form::kVersion;
  return TRUE;
}

}  // namespace

CertificateInfoEnvironment& TheCertificateInfoEnvironment() {
  return s_Environment;
}

void ClearCertificateInfo(OrvelCertificateInfo* pInfo) {
  // A zeroed record owns no texts, so clearing one that was never filled does nothing.
  if (pInfo == nullptr || pInfo->isFilled == 0)
    return;
  FreeTexts(pInfo, sizeof(*pInfo), kInfoTexts);
}

void ClearCertificateInfoEx(OrvelCertificateInfoEx* pInfo) {
  if (pInfo == nullptr || pInfo->isFilled == 0)
    return;
  FreeTexts(pInfo, sizeof(*pInfo), kInfoExTexts);
}

BOOL FillCertificateInfo(IPKICertificate* pCertificate, OrvelCertificateInfo* pInfo) {
  // Callers of the first form cannot choose how OIDs are shown; the default argument leaves it to
  // the library's parameter.
  return FillRecord<FirstForm>(pCertificate, pInfo);
}

BOOL FillCertificateInfoEx(IPKICertificate* pCertificate, OrvelCertificateInfoEx* pInfo, int nResolveOIDs) {
  return FillRecord<ExtendedForm>(pCertificate, pInfo, nResolveOIDs);
}

DWORD NewCertificateInfoEx(IPKICertificate* pCertificate, OrvelCertificateInfoEx** ppInfo, int nResolveOIDs) {
  SPKIFormats* pFormats = ThePKIFormats();
  // The record block comes from the formats library's allocator while its texts are separate
  // strdup copies, so FreeCertificateInfoEx has to release the two in different ways.
  void* pMemory = pFormats != nullptr ? pFormats->AllocMemory(sizeof(OrvelCertificateInfoEx)) : nullptr;
  if (pMemory == nullptr)
    return kMemory;
  auto* pInfo = static_cast<OrvelCertificateInfoEx*>(pMemory);
  memset(pInfo, 0, sizeof(*pInfo));
  // A failed fill has already released its texts, so only the block is freed here. The caller's
  // pointer is written on success alone.
  if (!FillCertificateInfoEx(pCertificate, pInfo, nResolveOIDs)) {
    pFormats->FreeMemory(pInfo);
    return kUndescribable;
  }
  *ppInfo = pInfo;
  return 0;
}

void FreeCertificateInfoEx(OrvelCertificateInfoEx* pInfo) {
  SPKIFormats* pFormats = ThePKIFormats();
  // Does nothing unless the library is initialised, so records have to be freed before it is shut
  // down.
  if (pInfo == nullptr || pFormats == nullptr || !TheLibraryState().Initialized())
    return;
  // The texts go first, because their addresses are stored inside the block that the next call
  // frees.
  ClearCertificateInfoEx(pInfo);
  pFormats->FreeMemory(pInfo);
}

DWORD GetCertificateInfoExAndData(IPKICertificate* pCertificate, OrvelCertificateInfoEx** ppInfo, BYTE** ppData,
                                  DWORD* pdwLength, int nResolveOIDs) {
  OrvelCertificateInfoEx* pInfo = nullptr;
  // Both results are optional: without ppInfo no record is made, and the encoding is produced only
  // when ppData and pdwLength are both given.
  if (ppInfo != nullptr) {
    if (const DWORD r = NewCertificateInfoEx(pCertificate, &pInfo, nResolveOIDs))
      return r;
    *ppInfo = pInfo;
  }
  if (ppData != nullptr && pdwLength != nullptr) {
    SPKIFormats* pFormats = ThePKIFormats();
    Blob encoded = {0, nullptr};
    if (pFormats == nullptr || pCertificate == nullptr || !pFormats->EncodeObject(pCertificate, &encoded)) {
      // The two results are given together or not at all: if encoding fails, the record already
      // handed out is freed and the caller's pointer is set to null, so it does not dangle.
      if (pInfo != nullptr) {
        FreeCertificateInfoEx(pInfo);
        *ppInfo = nullptr;
      }
      return kBadData;
    }
    *ppData = encoded.data;
    *pdwLength = encoded.length;
  }
  return 0;
}
