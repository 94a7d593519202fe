// ov: own unit (file-local names shared with other files)
// The C exports that describe CRLs (of the store or encoded) and
// certificate requests in their info records.

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "certificates/CRLChecks.h"
#include "certificates/CertificateInfo.h"
#include "certificates/ExportArguments.h"
#include "certificates/RecordTexts.h"
#include "certificates/RequestInfoRecords.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsText.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

// The three records cross the library boundary: every offset is fixed.
#define OV_FIELD_AT(record, field, offset) static_assert(offsetof(record, field) == offset, #field)
// The issuer pointer stands at 4 and the next one at 12, so the record is packed more tightly than
// the natural alignment of an eight-byte pointer. A change of packing or of a field's width stops
// the build here instead of shifting fields under existing callers.
OV_FIELD_AT(OrvelCRLInfo, isFilled, 0);
OV_FIELD_AT(OrvelCRLInfo, issuer, 4);
OV_FIELD_AT(OrvelCRLInfo, issuerCN, 12);
OV_FIELD_AT(OrvelCRLInfo, crlNumber, 20);
OV_FIELD_AT(OrvelCRLInfo, thisUpdate, 28);
OV_FIELD_AT(OrvelCRLInfo, nextUpdate, 44);
// The size catches what the offsets cannot: a field added at the end, or padding after the last
// one. Here the last time starts at 44 and takes 16 bytes, which gives 60.
static_assert(sizeof(OrvelCRLInfo) == 60, "OrvelCRLInfo");

OV_FIELD_AT(OrvelCRLDetailedInfo, isFilled, 0);
OV_FIELD_AT(OrvelCRLDetailedInfo, version, 4);
OV_FIELD_AT(OrvelCRLDetailedInfo, issuer, 12);
OV_FIELD_AT(OrvelCRLDetailedInfo, issuerCN, 20);
OV_FIELD_AT(OrvelCRLDetailedInfo, issuerPublicKeyID, 28);
OV_FIELD_AT(OrvelCRLDetailedInfo, crlNumber, 36);
OV_FIELD_AT(OrvelCRLDetailedInfo, thisUpdate, 44);
OV_FIELD_AT(OrvelCRLDetailedInfo, nextUpdate, 60);
OV_FIELD_AT(OrvelCRLDetailedInfo, revokedItemsCount, 76);
// The count at 76 is eight bytes wide, hence 84.
static_assert(sizeof(OrvelCRLDetailedInfo) == 84, "OrvelCRLDetailedInfo");

OV_FIELD_AT(OrvelRequestInfo, isFilled, 0);
OV_FIELD_AT(OrvelRequestInfo, version, 4);
OV_FIELD_AT(OrvelRequestInfo, isSimple, 12);
OV_FIELD_AT(OrvelRequestInfo, subject, 16);
OV_FIELD_AT(OrvelRequestInfo, subjCN, 24);
OV_FIELD_AT(OrvelRequestInfo, subjOrg, 32);
OV_FIELD_AT(OrvelRequestInfo, subjOrgUnit, 40);
OV_FIELD_AT(OrvelRequestInfo, subjTitle, 48);
OV_FIELD_AT(OrvelRequestInfo, subjState, 56);
OV_FIELD_AT(OrvelRequestInfo, subjLocality, 64);
OV_FIELD_AT(OrvelRequestInfo, subjFullName, 72);
OV_FIELD_AT(OrvelRequestInfo, subjAddress, 80);
OV_FIELD_AT(OrvelRequestInfo, subjPhone, 88);
OV_FIELD_AT(OrvelRequestInfo, subjEMail, 96);
OV_FIELD_AT(OrvelRequestInfo, subjDNS, 104);
OV_FIELD_AT(OrvelRequestInfo, subjEDRPOUCode, 112);
OV_FIELD_AT(OrvelRequestInfo, subjDRFOCode, 120);
OV_FIELD_AT(OrvelRequestInfo, subjNBUCode, 128);
OV_FIELD_AT(OrvelRequestInfo, subjSPFMCode, 136);
OV_FIELD_AT(OrvelRequestInfo, subjOCode, 144);
OV_FIELD_AT(OrvelRequestInfo, subjOUCode, 152);
OV_FIELD_AT(OrvelRequestInfo, subjUserCode, 160);
// The flag takes four bytes and each time sixteen: 168 + 4 = 172, then 188, then 204 for the next
// flag.
OV_FIELD_AT(OrvelRequestInfo, isCertTimesAvail, 168);
OV_FIELD_AT(OrvelRequestInfo, certBeginTime, 172);
OV_FIELD_AT(OrvelRequestInfo, certEndTime, 188);
OV_FIELD_AT(OrvelRequestInfo, isPrivKeyTimesAvail, 204);
OV_FIELD_AT(OrvelRequestInfo, privKeyBeginTime, 208);
OV_FIELD_AT(OrvelRequestInfo, privKeyEndTime, 224);
OV_FIELD_AT(OrvelRequestInfo, publicKeyType, 240);
OV_FIELD_AT(OrvelRequestInfo, publicKeyBits, 248);
OV_FIELD_AT(OrvelRequestInfo, publicKey, 256);
OV_FIELD_AT(OrvelRequestInfo, RSAModul, 264);
OV_FIELD_AT(OrvelRequestInfo, RSAExponent, 272);
OV_FIELD_AT(OrvelRequestInfo, publicKeyID, 280);
OV_FIELD_AT(OrvelRequestInfo, extKeyUsages, 288);
OV_FIELD_AT(OrvelRequestInfo, crlDistribPoint1, 296);
OV_FIELD_AT(OrvelRequestInfo, crlDistribPoint2, 304);
OV_FIELD_AT(OrvelRequestInfo, isSubjTypeAvail, 312);
OV_FIELD_AT(OrvelRequestInfo, subjType, 316);
OV_FIELD_AT(OrvelRequestInfo, subjSubType, 324);
OV_FIELD_AT(OrvelRequestInfo, isSelfSigned, 332);
OV_FIELD_AT(OrvelRequestInfo, signIssuer, 336);
OV_FIELD_AT(OrvelRequestInfo, signSerial, 344);
OV_FIELD_AT(OrvelRequestInfo, subjUNZR, 352);
OV_FIELD_AT(OrvelRequestInfo, subjCountry, 360);
OV_FIELD_AT(OrvelRequestInfo, isQSCD, 368);
static_assert(sizeof(OrvelRequestInfo) == 372, "OrvelRequestInfo");
#undef OV_FIELD_AT

namespace {

// The versions are set just before a finished record is handed over, so a record whose filling
// failed earlier still shows version 0.
const DWORD kDetailedVersion = 1;
const DWORD kRequestVersion = 4;

#define OV_TEXT_AT(record, field) offsetof(record, field)
// The lists give the offsets of the text pointers a record owns, so that the same recordtexts
// helpers can serve all three record types. A new text field has to be added to its list as well,
// since the helpers are told of no other fields.
const size_t kCRLInfoTexts[] = {OV_TEXT_AT(OrvelCRLInfo, issuer), OV_TEXT_AT(OrvelCRLInfo, issuerCN)};
const size_t kDetailedTexts[] = {OV_TEXT_AT(OrvelCRLDetailedInfo, issuer), OV_TEXT_AT(OrvelCRLDetailedInfo, issuerCN),
                                 OV_TEXT_AT(OrvelCRLDetailedInfo, issuerPublicKeyID)};
const size_t kRequestTexts[] = {
    OV_TEXT_AT(OrvelRequestInfo, subject),          OV_TEXT_AT(OrvelRequestInfo, subjCN),
    OV_TEXT_AT(OrvelRequestInfo, subjOrg),          OV_TEXT_AT(OrvelRequestInfo, subjOrgUnit),
    OV_TEXT_AT(OrvelRequestInfo, subjTitle),        OV_TEXT_AT(OrvelRequestInfo, subjState),
    OV_TEXT_AT(OrvelRequestInfo, subjLocality),     OV_TEXT_AT(OrvelRequestInfo, subjFullName),
    OV_TEXT_AT(OrvelRequestInfo, subjAddress),      OV_TEXT_AT(OrvelRequestInfo, subjPhone),
    OV_TEXT_AT(OrvelRequestInfo, subjEMail),        OV_TEXT_AT(OrvelRequestInfo, subjDNS),
    OV_TEXT_AT(OrvelRequestInfo, subjEDRPOUCode),   OV_TEXT_AT(OrvelRequestInfo, subjDRFOCode),
    OV_TEXT_AT(OrvelRequestInfo, subjNBUCode),      OV_TEXT_AT(OrvelRequestInfo, subjSPFMCode),
    OV_TEXT_AT(OrvelRequestInfo, subjOCode),        OV_TEXT_AT(OrvelRequestInfo, subjOUCode),
    OV_TEXT_AT(OrvelRequestInfo, subjUserCode),     OV_TEXT_AT(OrvelRequestInfo, publicKey),
    OV_TEXT_AT(OrvelRequestInfo, RSAModul),         OV_TEXT_AT(OrvelRequestInfo, RSAExponent),
    OV_TEXT_AT(OrvelRequestInfo, publicKeyID),      OV_TEXT_AT(OrvelRequestInfo, extKeyUsages),
    OV_TEXT_AT(OrvelRequestInfo, crlDistribPoint1), OV_TEXT_AT(OrvelRequestInfo, crlDistribPoint2),
    OV_TEXT_AT(OrvelRequestInfo, signIssuer),       OV_TEXT_AT(OrvelRequestInfo, signSerial),
    OV_TEXT_AT(OrvelRequestInfo, subjUNZR),         OV_TEXT_AT(OrvelRequestInfo, subjCountry)};
#undef OV_TEXT_AT
// The 30 entries match the 30 copies made at the end of FillRequestInfo; the two have to change
// together.
static_assert(sizeof(kRequestTexts) / sizeof(kRequestTexts[0]) == 30, "request texts");

const char* CRLMessage() {
  return OV_TEXT("Виникла помилка при отриманні інформації про СВС");
}

// A zero-filled string serves as the output buffer of the formats calls. If a call writes nothing,
// the text reads as empty.
std::string Buffer(size_t size = kSPKITextBytes) {
  return std::string(size, '\0');
}

// Cuts the buffer at its first zero byte; blanks are kept. Without it the string keeps its full
// buffer length, so empty() would be false for a missing text and joined texts would carry zero
// bytes inside.
std::string Trimmed(const std::string& buffer) {
  return std::string(buffer.c_str());
}

// Takes the last four of the twenty bytes, highest first: an ending of 00 00 01 2C gives 300. The
// sixteen bytes before them are dropped, so numbers that differ only there look the same in the
// record.
DWORD NumberTail(const BYTE number[20]) {
  return (DWORD(number[16]) << 24) | (DWORD(number[17]) << 16) | (DWORD(number[18]) << 8) | number[19];
}

// Only the eighth argument, the common name, is asked for; the null ones are parts not wanted. The
// result of the parse is not looked at, so a name without a common name gives an empty text.
std::string CommonNameOf(SPKIFormats* pFormats, const char* pszName) {
  std::string cn = Buffer();
  pFormats->ParseDistinguishedName(pszName, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &cn[0], nullptr,
                                   nullptr, nullptr);
  return Trimmed(cn);
}

// The latest time a record can say, for a CRL that names no next update.
SYSTEMTIME LatestTime() {
  SYSTEMTIME t = {};
  // 30827 is the highest year that SYSTEMTIME allows. The weekday and the clock fields stay zero.
  t.wYear = 30827;
  t.wMonth = 1;
  t.wDay = 1;
  return t;
}

// Gathers everything in a local record and hands it over as the last step, so a failure on the way
// leaves the caller's record zeroed with isFilled at 0. pInfo must not be null, as it is cleared
// before any check.
BOOL FillCRLDetailedInfo(IPKICRL* pCRL, OrvelCRLDetailedInfo* pInfo) {
  memset(pInfo, 0, sizeof *pInfo);
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || pCRL == nullptr)
    return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    std::string issuer = Buffer();
    SYSTEMTIME thisUpdate = {}, nextUpdate = {};
    BYTE keyID[32] = {}, number[20] = {};
    ULONGLONG qwFlags = 0;
    if (!pFormats->GetCRLInfo(pCRL, &issuer[0], &thisUpdate, &nextUpdate, keyID, number, &qwFlags))
      return FALSE;
    OrvelCRLDetailedInfo r = {};
    if (!pFormats->UTCToLocalTime(&thisUpdate, &r.thisUpdate))
      return FALSE;
    // Bit 0 of the flags says whether the CRL names a next update. With flags of 6, for example,
    // the bit is clear and the latest time is stored as it stands, without a conversion to local
    // time.
    if (!(qwFlags & 1))
      r.nextUpdate = LatestTime();
    else if (!pFormats->UTCToLocalTime(&nextUpdate, &r.nextUpdate))
      return FALSE;
    r.crlNumber = NumberTail(number);
    issuer = Trimmed(issuer);
    const std::string cn = CommonNameOf(pFormats, issuer.c_str());
    // Room for two digits and a separator for each of the 32 bytes, and four bytes to spare: 100
    // in all.
    std::string keyIDText = Buffer(32 * 3 + 4);
    if (!pFormats->FormatKeyIDHex(keyID, TRUE, &keyIDText[0]))
      return FALSE;
    DWORD dwCount = 0;
    // Calls on the CRL object return 0 for success, while the formats calls around it return
    // non-zero for success, so the tests read the opposite way.
    if (pCRL->GetEntryCount(&dwCount) != 0)
      return FALSE;
    // Keeps the low 32 bits as a signed number and widens that to DWORD. Counts below 2^31 pass
    // unchanged.
    r.revokedItemsCount = static_cast<DWORD>(static_cast<int32_t>(dwCount));
    // The copies are made after the last early return, so no failure above can leak them. They are
    // not checked one by one; the result of HandOverComplete decides.
    r.issuer = strdup(issuer.c_str());
    r.issuerCN = strdup(cn.c_str());
    r.issuerPublicKeyID = strdup(Trimmed(keyIDText).c_str());
    r.version = kDetailedVersion;
    r.isFilled = 1;
    return recordtexts::HandOverComplete(&r, kDetailedTexts, pInfo) ? TRUE : FALSE;
  });
}

void ClearCRLDetailedInfo(OrvelCRLDetailedInfo* pInfo) {
  recordtexts::ClearFilled(pInfo, kDetailedTexts);
}

// The request's public key in the record's three texts.
bool DescribeRequestKey(SPKIFormats* pFormats, IPKICertificateRequest* pRequest, DWORD dwKind, OrvelRequestInfo* r,
                        std::string* pKey, std::string* pModulus, std::string* pExponent) {
  // An ECDSA or national key fills the key text, an RSA key the modulus and exponent texts. The
  // texts that do not apply stay empty, and the caller copies them as empty strings.
  if (dwKind == PKI_KEY_ECDSA) {
    // The size call also wants an output buffer, but only the field size is used from it; the
    // point itself is read from the request below.
    BYTE unused[PKI_ECDSA_KEY_MAX * 2] = {};
    DWORD dwFieldBits = 0;
    BYTE point[PKI_ECDSA_KEY_MAX] = {};
    WORD cbPoint = 0;
    // The length starts at 0, so a call that leaves it unset is refused, and the upper bound keeps
    // the formatting below from reading past the point buffer.
    if (!pFormats->GetRequestECDSAKeySize(pRequest, unused, &dwFieldBits) ||
        pRequest->GetECDSAPublicKey(point, &cbPoint, nullptr) != 0 || cbPoint == 0 || cbPoint > sizeof(point))
      return false;
    r->publicKeyBits = dwFieldBits;
    // Three characters for each byte and four to spare: a 65-byte point gets 199.
    std::string text = Buffer(size_t(cbPoint) * 3 + 4);
    if (!pFormats->FormatBytesHex(point, cbPoint, 0, TRUE, &text[0]))
      return false;
    *pKey = Trimmed(text);
    return true;
  }
  if (dwKind == PKI_KEY_RSA) {
    std::vector<BYTE> der(PKI_RSA_KEY_MAX);
    // Goes in as the capacity and comes back as the length, which is compared with the capacity
    // before the key is split.
    ULONGLONG cbDer = der.size();
    std::vector<BYTE> modulus(600), exponent(600);
    DWORD dwBits = 0;
    if (!pFormats->GetRequestRSAPublicKey(pRequest, der.data(), &cbDer) || cbDer > der.size() ||
        !recordtexts::SplitRSAPublicKey(der.data(), size_t(cbDer), modulus.data(), exponent.data(), &dwBits))
      return false;
    r->publicKeyBits = dwBits;
    // Sized for the full 600 bytes of either number, which gives 1804 characters.
    std::string text = Buffer(600 * 3 + 4);
    pFormats->FormatLongNumberHex(modulus.data(), TRUE, &text[0]);
    *pModulus = Trimmed(text);
    // The exponent is written over the modulus in the same buffer, so the modulus has to be copied
    // out first.
    pFormats->FormatLongNumberHex(exponent.data(), TRUE, &text[0]);
    *pExponent = Trimmed(text);
    return true;
  }
  if (dwKind == PKI_KEY_NATIONAL) {
    BYTE key[PKI_NATIONAL_KEY_MAX] = {};
    DWORD cbKey = sizeof(key);
    if (!pFormats->GetRequestSubjectPublicKey(pRequest, key, &cbKey) || cbKey == 0 || cbKey > sizeof(key))
      return false;
    // The size follows from the encoded length, so a 33-byte key is reported as 264 bits. For
    // ECDSA the field size is reported instead, not the length of the point.
    r->publicKeyBits = cbKey * 8;
    std::string text = Buffer(size_t(cbKey) * 3 + 4);
    if (!pFormats->FormatBytesHex(key, cbKey, 0, TRUE, &text[0]))
      return false;
    *pKey = Trimmed(text);
    return true;
  }
  // A key of any other kind fails the whole description of the request, not just the key texts.
  return false;
}

// The subject-directory codes in record order, the UNZR last.
const LPCSTR kCodeOIDs[8] = {"1.2.804.2.1.1.1.11.1.4.2.1", "1.2.804.2.1.1.1.11.1.4.1.1", "1.2.804.2.1.1.1.11.1.4.3.1",
                             "1.2.804.2.1.1.1.11.1.4.4.1", "1.2.804.2.1.1.1.11.1.4.5.1", "1.2.804.2.1.1.1.11.1.4.6.1",
                             "1.2.804.2.1.1.1.11.1.4.7.1", "1.2.804.2.1.1.1.11.1.4.11.1"};

// Collects all parts in local buffers first and copies the texts only at the end, so the early
// returns have nothing to free. The basic information, subject codes, key and key identifier are
// required, and so are the time conversions when times are present. Key usages, subject type,
// signer serial text and QC statements are optional and leave their fields empty or zero.
BOOL FillRequestInfo(IPKICertificateRequest* pRequest, OrvelRequestInfo* pInfo) {
  memset(pInfo, 0, sizeof *pInfo);
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || pRequest == nullptr)
    return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    OrvelRequestInfo r = {};
    std::string subject = Buffer(), address = Buffer(), phone = Buffer(), dns = Buffer(), email = Buffer(),
                crl1 = Buffer(), crl2 = Buffer(), signer = Buffer(), usages = Buffer();
    BYTE keyID[32] = {}, signerSerial[20] = {};
    uint32_t bCertTimes = 0, bKeyTimes = 0;
    SYSTEMTIME certBegin = {}, certEnd = {}, keyBegin = {}, keyEnd = {};
    // The arguments are positional; the seven null ones are outputs this record does not use.
    if (!pFormats->GetRequestInfo(pRequest, &subject[0], &address[0], &phone[0], &dns[0], &email[0], &crl1[0], &crl2[0],
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, keyID, &certBegin,
                                  &certEnd, &bCertTimes, &keyBegin, &keyEnd, &bKeyTimes, &usages[0], &signer[0],
                                  signerSerial))
      return FALSE;
    std::vector<std::string> codes(8, Buffer());
    LPSTR outputs[8];
    // Each output points into the string of the same index, so the vector must not grow after
    // this. Index i belongs to kCodeOIDs[i], and index 7 is the UNZR.
    for (int i = 0; i < 8; ++i)
      outputs[i] = &codes[i][0];
    if (!pFormats->GetRequestSubjectCodes(pRequest, 8, kCodeOIDs, outputs))
      return FALSE;
    DWORD dwKind = 0;
    if (pRequest->GetPublicKeyKind(&dwKind) != 0)
      return FALSE;
    r.publicKeyType = dwKind;
    std::string keyIDText = Buffer(32 * 3 + 4);
    if (!pFormats->FormatKeyIDHex(keyID, TRUE, &keyIDText[0]))
      return FALSE;
    std::string key, modulus, exponent;
    if (!DescribeRequestKey(pFormats, pRequest, dwKind, &r, &key, &modulus, &exponent))
      return FALSE;
    // Must come before the test for emptiness, because the untrimmed buffer is never empty. A
    // request without a subject is marked as simple.
    subject = Trimmed(subject);
    r.isSimple = subject.empty() ? 1 : 0;
    std::string country = Buffer(), state = Buffer(), locality = Buffer(), org = Buffer(), unit = Buffer(),
                cn = Buffer(), surname = Buffer(), given = Buffer(), title = Buffer();
    // The result is not checked; parts the name does not have stay empty in the record.
    pFormats->ParseDistinguishedName(subject.c_str(), nullptr, &country[0], &state[0], &locality[0], &org[0], &unit[0],
                                     &cn[0], &surname[0], &given[0], &title[0]);
    // Surname first, then the given name. The space between them is added even when one of the two
    // is empty.
    const std::string fullName = Trimmed(surname) + " " + Trimmed(given);
    // With no hook installed the usages are shown by name; a hook that returns false switches them
    // to plain OIDs.
    const bool bResolve =
        TheCertificateInfoEnvironment().ResolveOIDs == nullptr || TheCertificateInfoEnvironment().ResolveOIDs();
    std::string extKeyUsages;
    std::string oid = Buffer(kSPKIOidBytes);
    // The first index that is refused ends the list, and the bound of 256 ends the loop even if
    // none is refused.
    for (DWORD i = 0; i < 256; ++i) {
      oid[0] = '\0';
      if (!pFormats->GetRequestExtKeyUsageAt(pRequest, i, &oid[0]))
        break;
      if (!extKeyUsages.empty())
        extKeyUsages += ", ";
      std::string name = Buffer();
      // A usage without a known name is listed by its OID, so it still appears: one known and one
      // unknown usage give "name, 1.2.3".
      extKeyUsages +=
          bResolve && pFormats->GetExtKeyUsageName(Trimmed(oid).c_str(), &name[0]) ? Trimmed(name) : Trimmed(oid);
    }
    ULONGLONG qwType = 0, qwSubType = 0;
    // The type is optional. When it is missing, isSubjTypeAvail stays 0, which tells the caller
    // not to read the two zeros as a type.
    if (pFormats->GetRequestSubjectType(pRequest, &qwType, &qwSubType)) {
      r.isSubjTypeAvail = 1;
      r.subjType = qwType;
      r.subjSubType = qwSubType;
    }
    signer = Trimmed(signer);
    std::string signSerial;
    // No signer name in the request is taken to mean that it is self-signed. The serial number
    // belongs to the signer's certificate, so its text is made only when there is a signer; a
    // failure to format it leaves the text empty.
    r.isSelfSigned = signer.empty() ? 1 : 0;
    if (!signer.empty()) {
      std::string text = Buffer(20 * 3 + 4);
      if (pFormats->FormatSerialHex(signerSerial, FALSE, &text[0]))
        signSerial = Trimmed(text);
    }
    PKIRef<IPKIQCStatements> statements;
    // Success alone is not enough, the object must also be present. In every other case isQSCD
    // stays 0.
    if (pRequest->GetQCStatements(statements.out()) == 0 && statements) {
      BOOL bQSCD = FALSE;
      if (statements->GetSSCD(&bQSCD) == 0)
        r.isQSCD = bQSCD ? 1 : 0;
    }
    r.isCertTimesAvail = bCertTimes ? 1 : 0;
    r.isPrivKeyTimesAvail = bKeyTimes ? 1 : 0;
    // The times are converted only when the request has them; otherwise they stay zero, and the
    // flag just set says so. The && keeps unset times away from the conversion.
    if (bCertTimes && (!pFormats->UTCToLocalTime(&certBegin, &r.certBeginTime) ||
                       !pFormats->UTCToLocalTime(&certEnd, &r.certEndTime)))
      return FALSE;
    if (bKeyTimes && (!pFormats->UTCToLocalTime(&keyBegin, &r.privKeyBeginTime) ||
                      !pFormats->UTCToLocalTime(&keyEnd, &r.privKeyEndTime)))
      return FALSE;
    auto copy = [](const std::string& s) { return strdup(s.c_str()); };
    // From here to the handover nothing returns early, so no copy can be lost. A missing value
    // becomes an empty string, not a null pointer.
    r.subject = copy(subject);
    r.subjCN = copy(Trimmed(cn));
    r.subjOrg = copy(Trimmed(org));
    r.subjOrgUnit = copy(Trimmed(unit));
    r.subjTitle = copy(Trimmed(title));
    r.subjState = copy(Trimmed(state));
    r.subjLocality = copy(Trimmed(locality));
    r.subjFullName = copy(fullName);
    r.subjAddress = copy(Trimmed(address));
    r.subjPhone = copy(Trimmed(phone));
    r.subjEMail = copy(Trimmed(email));
    r.subjDNS = copy(Trimmed(dns));
    r.subjEDRPOUCode = copy(Trimmed(codes[0]));
    r.subjDRFOCode = copy(Trimmed(codes[1]));
    r.subjNBUCode = copy(Trimmed(codes[2]));
    r.subjSPFMCode = copy(Trimmed(codes[3]));
    r.subjOCode = copy(Trimmed(codes[4]));
    r.subjOUCode = copy(Trimmed(codes[5]));
    r.subjUserCode = copy(Trimmed(codes[6]));
    r.subjUNZR = copy(Trimmed(codes[7]));
    r.subjCountry = copy(Trimmed(country));
    r.publicKey = copy(key);
    r.RSAModul = copy(modulus);
    r.RSAExponent = copy(exponent);
    r.publicKeyID = copy(Trimmed(keyIDText));
    r.extKeyUsages = copy(extKeyUsages);
    r.crlDistribPoint1 = copy(Trimmed(crl1));
    r.crlDistribPoint2 = copy(Trimmed(crl2));
    r.signIssuer = copy(signer);
    r.signSerial = copy(signSerial);
    r.version = kRequestVersion;
    r.isFilled = 1;
    return recordtexts::HandOverComplete(&r, kRequestTexts, pInfo) ? TRUE : FALSE;
  });
}

// Deals with the texts only. The memory of the record itself comes from the formats allocator and
// is released separately by the callers.
void ClearRequestInfo(OrvelRequestInfo* pInfo) {
  recordtexts::ClearFilled(pInfo, kRequestTexts);
}

}  // namespace

// Index 0 starts the enumeration and any other value asks for the next CRL. The index is not a
// position: calling with 0 and then 5 gives the first and the second CRL.
OV_EXPORT OVErrorCode OVEnumCRLs(DWORD dwIndex, OrvelCRLInfo* pInfo) {
  return OVExport([&]() -> DWORD {
    std::string issuer = Buffer();
    DWORD dwNumber = 0;
    SYSTEMTIME thisUpdate = {}, nextUpdate = {};
    const DWORD r = dwIndex == 0 ? EnumStoreCRLsFirst(&issuer[0], &dwNumber, &thisUpdate, &nextUpdate)
                                 : EnumStoreCRLsNext(&issuer[0], &dwNumber, &thisUpdate, &nextUpdate);
    // The end of the list is the normal way for the loop to finish, so it is returned without an
    // error message.
    if (r == OV_ERROR_END_OF_ENUM)
      return r;
    if (r != 0)
      return ExportFailure(CRLMessage(), r);
    // The enumeration has already moved on by now, so a call with a null record skips one CRL.
    if (pInfo == nullptr)
      return 0;
    memset(pInfo, 0, sizeof *pInfo);
    SPKIFormats* pFormats = ThePKIFormats();
    if (pFormats == nullptr)
      return ExportFailure(CRLMessage(), OV_ERROR_FILE_STORE);
    OrvelCRLInfo record = {};
    issuer = Trimmed(issuer);
    record.issuer = strdup(issuer.c_str());
    record.issuerCN = strdup(CommonNameOf(pFormats, issuer.c_str()).c_str());
    record.crlNumber = dwNumber;
    record.isFilled = 1;
    if (!pFormats->UTCToLocalTime(&thisUpdate, &record.thisUpdate) ||
        !pFormats->UTCToLocalTime(&nextUpdate, &record.nextUpdate)) {
      // Both texts are already copied at this point and the record will not be handed over, so
      // they have to be freed here.
      recordtexts::FreeTexts(&record, sizeof record, kCRLInfoTexts);
      return ExportFailure(CRLMessage(), OV_ERROR_BAD_CRL);
    }
    return recordtexts::HandOverComplete(&record, kCRLInfoTexts, pInfo) ? 0
                                                                        : ExportFailure(CRLMessage(), OV_ERROR_BAD_CRL);
  });
}

OV_EXPORT void OVFreeCRLInfo(OrvelCRLInfo* pInfo) {
  OVGuardVoid([&] { recordtexts::ClearFilled(pInfo, kCRLInfoTexts); });
}

OV_EXPORT OVErrorCode OVGetCRLDetailedInfo(const char* pszIssuer, DWORD dwCRLNumber, OrvelCRLDetailedInfo* pInfo) {
  return OVExport([&]() -> DWORD {
    // strnlen stops at the limit, so a text without a terminator is not read beyond it. A text of
    // exactly kSPKITextBytes is refused too, as there would be no room for its terminator in a
    // buffer of that size.
    if (pszIssuer == nullptr || strnlen(pszIssuer, kSPKITextBytes) >= kSPKITextBytes)
      return ExportFailure(CRLMessage(), OV_ERROR_DATA_FORMAT);
    PKIRef<IPKICRL> crl;
    // Only the low 32 bits count, which matches the four bytes NumberTail reports: 0x10000012C is
    // looked up as 300. The number from an info record can therefore be passed back here.
    if (const DWORD r = GetCRLByIssuerAndNumber(TheCRLServices(), pszIssuer, dwCRLNumber & 0xFFFFFFFFu, crl.out()))
      return ExportFailure(CRLMessage(), r);
    // The result of filling does not change the return value. A 0 says that the CRL was found;
    // isFilled says whether the record can be used.
    if (pInfo != nullptr)
      FillCRLDetailedInfo(crl.get(), pInfo);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVParseCRL(const BYTE* pbCRL, DWORD dwCRLLength, OrvelCRLDetailedInfo* pInfo) {
  return OVExport({{pbCRL, dwCRLLength}}, [&]() -> DWORD {
    SPKIFormats* pFormats = ThePKIFormats();
    Blob encoded = {dwCRLLength, const_cast<BYTE*>(pbCRL)};
    PKIRef<IPKICRL> crl;
    // The null and zero-length tests stand before the decoding and keep such input from reaching
    // it. With a null pInfo the function still tells whether the bytes decode as a CRL.
    if (pFormats == nullptr || pbCRL == nullptr || dwCRLLength == 0 || !pFormats->DecodeCRL(&encoded, crl.out()))
      return ExportFailure(OV_TEXT("Виникла помилка при розборі СВС"), OV_ERROR_DATA_FORMAT);
    // As in OVGetCRLDetailedInfo, the caller has to look at isFilled as well as at the returned 0.
    if (pInfo != nullptr)
      FillCRLDetailedInfo(crl.get(), pInfo);
    return 0;
  });
}

OV_EXPORT void OVFreeCRLDetailedInfo(OrvelCRLDetailedInfo* pInfo) {
  OVGuardVoid([&] { ClearCRLDetailedInfo(pInfo); });
}

// On success the caller owns the record and returns it through FreeCertificateRequestInfo. On
// failure *ppInfo is not touched. With a null ppInfo the request is decoded and described in full,
// and only the result code remains.
DWORD GetCertificateRequestInfo(const BYTE* pbRequest, DWORD dwRequestLength, OrvelRequestInfo** ppInfo) {
  SPKIFormats* pFormats = ThePKIFormats();
  Blob encoded = {dwRequestLength, const_cast<BYTE*>(pbRequest)};
  PKIRef<IPKICertificateRequest> request;
  if (pFormats == nullptr || pbRequest == nullptr || dwRequestLength == 0 ||
      !pFormats->DecodeCertificateRequest(&encoded, request.out()))
    return ExportFailure(OV_TEXT("Виникла помилка при розборі запиту на формування сертифіката"),
                         OV_ERROR_DATA_FORMAT);
  const char* pszMessage = OV_TEXT("Виникла помилка при отриманні інформації про запит");
  auto* pInfo = static_cast<OrvelRequestInfo*>(pFormats->AllocMemory(sizeof(OrvelRequestInfo)));
  if (pInfo == nullptr)
    return ExportFailure(pszMessage, OV_ERROR_MEMORY);
  if (!FillRequestInfo(request.get(), pInfo)) {
    // Only the block is released: a failed fill has handed no texts over to it.
    pFormats->FreeMemory(pInfo);
    return ExportFailure(pszMessage, OV_ERROR_MEMORY);
  }
  if (ppInfo != nullptr) {
    *ppInfo = pInfo;
  } else {
    // Nobody takes the record, so it is undone here, texts first, because their pointers lie in
    // the block that is freed next.
    ClearRequestInfo(pInfo);
    pFormats->FreeMemory(pInfo);
  }
  return 0;
}

// Needs the library still initialised, since the block goes back to the formats allocator it came
// from. A null record, or a call without the library, does nothing.
void FreeCertificateRequestInfo(OrvelRequestInfo* pInfo) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pInfo == nullptr || !TheLibraryState().Initialized() || pFormats == nullptr)
    return;
  ClearRequestInfo(pInfo);
  pFormats->FreeMemory(pInfo);
}

// A record obtained here goes back through OVFreeCRInfo, not through the C library's free.
OV_EXPORT OVErrorCode OVGetCRInfo(const BYTE* pbRequest, DWORD dwRequestLength, OrvelRequestInfo** ppInfo) {
  return OVExport({{pbRequest, dwRequestLength}},
                  [&]() -> DWORD { return GetCertificateRequestInfo(pbRequest, dwRequestLength, ppInfo); });
}

OV_EXPORT void OVFreeCRInfo(OrvelRequestInfo* pInfo) {
  OVGuardVoid([&] { FreeCertificateRequestInfo(pInfo); });
}
