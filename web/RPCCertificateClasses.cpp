/*
 * Turns the core library's certificate, CRL, request and registration records into JSON class
 * objects, and reads owner and user info back from such objects. Each record has a table of rows
 * naming its members, and a class rule that ties the table to a class name, a version and the
 * record size. Most exported functions only hand their rule to the shared record routines.
 * WriteCertificate and WriteRequestInfo assemble their object themselves because it carries more
 * than the record, and the element writers run those two for one slot of an array. The tables are
 * constant and nothing is kept between calls.
 */
#include "RPCCertificateClasses.h"

#include "RefHolder.h"

using ov::RefHolder;

// The layouts the tables read, as the core library's header gives them.
static_assert(sizeof(OrvelOwnerInfo) == 140 && offsetof(OrvelOwnerInfo, issuer) == 4 &&
                  offsetof(OrvelOwnerInfo, subjDRFOCode) == 132,
              "owner info layout");
// These numbers hold only with 8-byte pointers and no padding. The owner record above is a 4-byte
// flag and 17 text pointers: 4 + 17 * 8 = 140. Here nextUpdate at 44 takes the last 16 bytes of
// 60. A build with another packing or pointer size stops at these checks instead of misreading
// records the library filled.
static_assert(sizeof(OrvelCRLInfo) == 60 && offsetof(OrvelCRLInfo, crlNumber) == 20 &&
                  offsetof(OrvelCRLInfo, nextUpdate) == 44,
              "CRL info layout");
// Flags take 4 bytes, numbers and text pointers 8, times 16: 4 + 8 + 3 * 8 + 8 + 2 * 16 = 76,
// where revokedItemsCount starts, and its 8 bytes end the record at 84.
static_assert(sizeof(OrvelCRLDetailedInfo) == 84 && offsetof(OrvelCRLDetailedInfo, issuerPublicKeyID) == 28 &&
                  offsetof(OrvelCRLDetailedInfo, revokedItemsCount) == 76,
              "CRL detailed info layout");
// The ECDH members fill the 28 bytes from 280 to 308: a flag of 4, the bit count of 8 and two text
// pointers. The extended record lacks them, so the two layouts part at 280.
static_assert(sizeof(OrvelCertificateInfo) == 368 && offsetof(OrvelCertificateInfo, certBeginTime) == 188 &&
                  offsetof(OrvelCertificateInfo, isECDHPublicKeyAvail) == 280 &&
                  offsetof(OrvelCertificateInfo, ECDHPublicKeyID) == 300 && offsetof(OrvelCertificateInfo, isSubjCA) == 364,
              "certificate info layout");
// Up to 280 the offsets match the first form; there issuerPublicKeyID follows at once. subjType at
// 428 is the first member that depends on the record's version, and all 60 bytes from there to the
// end belong to such members.
static_assert(sizeof(OrvelCertificateInfoEx) == 488 && offsetof(OrvelCertificateInfoEx, version) == 4 &&
                  offsetof(OrvelCertificateInfoEx, certBeginTime) == 188 &&
                  offsetof(OrvelCertificateInfoEx, issuerPublicKeyID) == 280 &&
                  offsetof(OrvelCertificateInfoEx, chainLength) == 340 &&
                  offsetof(OrvelCertificateInfoEx, subjType) == 428 &&
                  offsetof(OrvelCertificateInfoEx, certHashType) == 480,
              "extended certificate info layout");
static_assert(sizeof(OrvelRequestInfo) == 372 && offsetof(OrvelRequestInfo, version) == 4 &&
                  offsetof(OrvelRequestInfo, isCertTimesAvail) == 168 &&
                  offsetof(OrvelRequestInfo, publicKeyType) == 240 && offsetof(OrvelRequestInfo, subjUNZR) == 352 &&
                  offsetof(OrvelRequestInfo, isQSCD) == 368,
              "request info layout");
// The texts of this record are arrays inside it, not pointers, and the checks cover them too:
// country starts at 1555 of 1558, which leaves it 3 bytes, two characters and a terminating zero.
static_assert(sizeof(OrvelInfo) == 1558 && offsetof(OrvelInfo, commonName) == 8 && offsetof(OrvelInfo, UPN) == 1283 &&
                  offsetof(OrvelInfo, country) == 1555,
              "user info layout");
static_assert(sizeof(OrvelParams) == 1834 && offsetof(OrvelParams, commonName) == 4 &&
                  offsetof(OrvelParams, passPhrase) == 1693 && offsetof(OrvelParams, Version) == 1830,
              "registration record layout");

namespace {

// Windows-1251, the Cyrillic single-byte code page, is passed by each writer below that takes no
// code page from its caller.
constexpr UINT kCodePage = 1251;

// Builds the rule of a class whose two version fields are equal and whose flag is FALSE. N is
// deduced from the array, so the row count follows the table when rows are added. The rule keeps
// only a pointer to the rows, which therefore must outlive it, as the constant tables here do.
template <size_t N>
constexpr RPCClassRule Class(const char* pszName, ULONGLONG qwVersion, size_t cbRecord, size_t cbVersionOffset,
                             const RPCFieldRule (&rows)[N]) {
  return {pszName, qwVersion, qwVersion, cbRecord, cbVersionOffset, FALSE, rows, N};
}

// The limits matter when an owner is read from a page, because ReadOwnerInfo allocates these texts
// from outside input: 1024 for the full issuer and subject names, down to 10 for the two codes.
// The certificate, CRL and request tables carry no limits, as their rules are only used for
// writing. A new text member needs its own limit here.
#define OV_OWNER_ROWS(R)                                                                                          \
  RPC_FLAG("isFilled", R, isFilled), RPCLimited(1024, RPC_TEXT("issuer", R, issuer)),                             \
      RPCLimited(64, RPC_TEXT("issuerCN", R, issuerCN)), RPCLimited(64, RPC_TEXT("serial", R, serial)),           \
      RPCLimited(1024, RPC_TEXT("subject", R, subject)), RPCLimited(64, RPC_TEXT("subjCN", R, subjCN)),           \
      RPCLimited(64, RPC_TEXT("subjOrg", R, subjOrg)), RPCLimited(64, RPC_TEXT("subjOrgUnit", R, subjOrgUnit)),   \
      RPCLimited(64, RPC_TEXT("subjTitle", R, subjTitle)), RPCLimited(128, RPC_TEXT("subjState", R, subjState)),  \
      RPCLimited(128, RPC_TEXT("subjLocality", R, subjLocality)),                                                 \
      RPCLimited(73, RPC_TEXT("subjFullName", R, subjFullName)),                                                  \
      RPCLimited(256, RPC_TEXT("subjAddress", R, subjAddress)), RPCLimited(32, RPC_TEXT("subjPhone", R, subjPhone)), \
      RPCLimited(128, RPC_TEXT("subjEMail", R, subjEMail)), RPCLimited(256, RPC_TEXT("subjDNS", R, subjDNS)),     \
      RPCLimited(10, RPC_TEXT("subjEDRPOUCode", R, subjEDRPOUCode)),                                              \
      RPCLimited(10, RPC_TEXT("subjDRFOCode", R, subjDRFOCode))

const RPCFieldRule kOwnerInfoRows[] = {OV_OWNER_ROWS(OrvelOwnerInfo)};

const RPCFieldRule kCRLInfoRows[] = {
    RPC_FLAG("isFilled", OrvelCRLInfo, isFilled),       RPC_TEXT("issuer", OrvelCRLInfo, issuer),
    RPC_TEXT("issuerCN", OrvelCRLInfo, issuerCN),       RPC_UINT64("crlNumber", OrvelCRLInfo, crlNumber),
    RPC_TIME("thisUpdate", OrvelCRLInfo, thisUpdate),   RPC_TIME("nextUpdate", OrvelCRLInfo, nextUpdate),
};

// "version" is written like any other number. The class rule names no version field, so its value
// does not decide which rows are used.
const RPCFieldRule kCRLDetailedInfoRows[] = {
    RPC_FLAG("isFilled", OrvelCRLDetailedInfo, isFilled),
    RPC_UINT64("version", OrvelCRLDetailedInfo, version),
    RPC_TEXT("issuer", OrvelCRLDetailedInfo, issuer),
    RPC_TEXT("issuerCN", OrvelCRLDetailedInfo, issuerCN),
    RPC_TEXT("issuerPublicKeyID", OrvelCRLDetailedInfo, issuerPublicKeyID),
    RPC_UINT64("crlNumber", OrvelCRLDetailedInfo, crlNumber),
    RPC_TIME("thisUpdate", OrvelCRLDetailedInfo, thisUpdate),
    RPC_TIME("nextUpdate", OrvelCRLDetailedInfo, nextUpdate),
    RPC_UINT64("revokedItemsCount", OrvelCRLDetailedInfo, revokedItemsCount),
};

// The members both certificate records share, before and after the ECDH
// members of the first form; CP marks the texts that follow the string code
// page.
#define OV_CERT_HEAD_ROWS(R, CP)                                                                                 \
  RPC_FLAG("isFilled", R, isFilled), RPC_UINT64("version", R, version), CP(RPC_TEXT("issuer", R, issuer)),        \
      CP(RPC_TEXT("issuerCN", R, issuerCN)), CP(RPC_TEXT("serial", R, serial)), CP(RPC_TEXT("subject", R, subject)), \
      CP(RPC_TEXT("subjCN", R, subjCN)), CP(RPC_TEXT("subjOrg", R, subjOrg)),                                     \
      CP(RPC_TEXT("subjOrgUnit", R, subjOrgUnit)), CP(RPC_TEXT("subjTitle", R, subjTitle)),                       \
      CP(RPC_TEXT("subjState", R, subjState)), CP(RPC_TEXT("subjLocality", R, subjLocality)),                     \
      CP(RPC_TEXT("subjFullName", R, subjFullName)), CP(RPC_TEXT("subjAddress", R, subjAddress)),                 \
      CP(RPC_TEXT("subjPhone", R, subjPhone)), CP(RPC_TEXT("subjEMail", R, subjEMail)),                           \
      CP(RPC_TEXT("subjDNS", R, subjDNS)), CP(RPC_TEXT("subjEDRPOUCode", R, subjEDRPOUCode)),                     \
      CP(RPC_TEXT("subjDRFOCode", R, subjDRFOCode)), CP(RPC_TEXT("subjNBUCode", R, subjNBUCode)),                 \
      CP(RPC_TEXT("subjSPFMCode", R, subjSPFMCode)), CP(RPC_TEXT("subjOCode", R, subjOCode)),                     \
      CP(RPC_TEXT("subjOUCode", R, subjOUCode)), CP(RPC_TEXT("subjUserCode", R, subjUserCode)),                   \
      RPC_TIME("certBeginTime", R, certBeginTime), RPC_TIME("certEndTime", R, certEndTime),                       \
      RPC_FLAG("isPrivKeyTimesAvail", R, isPrivKeyTimesAvail), RPC_TIME("privKeyBeginTime", R, privKeyBeginTime), \
      RPC_TIME("privKeyEndTime", R, privKeyEndTime), RPC_UINT64("publicKeyBits", R, publicKeyBits),               \
      CP(RPC_TEXT("publicKey", R, publicKey)), CP(RPC_TEXT("publicKeyID", R, publicKeyID))
// A row added to the head or tail list enters both certificate classes, so both records must have
// that member. CP is applied to text rows only; flags, numbers and times have no code page.
#define OV_CERT_TAIL_ROWS(R, CP)                                                                              \
  CP(RPC_TEXT("issuerPublicKeyID", R, issuerPublicKeyID)), CP(RPC_TEXT("keyUsage", R, keyUsage)),            \
      CP(RPC_TEXT("extKeyUsages", R, extKeyUsages)), CP(RPC_TEXT("policies", R, policies)),                  \
      CP(RPC_TEXT("crlDistribPoint1", R, crlDistribPoint1)), CP(RPC_TEXT("crlDistribPoint2", R, crlDistribPoint2)), \
      RPC_FLAG("isPowerCert", R, isPowerCert), RPC_FLAG("isSubjTypeAvail", R, isSubjTypeAvail),              \
      RPC_FLAG("isSubjCA", R, isSubjCA)

// RPCAsIs leaves the text rows unmarked, so this class stays in Windows-1251. The ECDH rows stand
// between the shared lists, where the record has these members too.
const RPCFieldRule kCertificateInfoRows[] = {
    OV_CERT_HEAD_ROWS(OrvelCertificateInfo, RPCAsIs),
    RPC_FLAG("isECDHPublicKeyAvail", OrvelCertificateInfo, isECDHPublicKeyAvail),
    RPC_UINT64("ECDHPublicKeyBits", OrvelCertificateInfo, ECDHPublicKeyBits),
    RPC_TEXT("ECDHPublicKey", OrvelCertificateInfo, ECDHPublicKey),
    RPC_TEXT("ECDHPublicKeyID", OrvelCertificateInfo, ECDHPublicKeyID),
    OV_CERT_TAIL_ROWS(OrvelCertificateInfo, RPCAsIs),
};

using Ex = OrvelCertificateInfoEx;
// Rows wrapped in RPCFromVersion depend on the version stored in the record itself. A record of
// version 5 yields subjType, subjSubType, subjUNZR and subjCountry, but not fingerprint, isQSCD,
// subjUserID or certHashType. Without the wrapper, members that an older record does not have
// would be read. The texts among these rows are left unmarked on purpose of the class contract and
// do not follow the string code page.
const RPCFieldRule kCertificateInfoExRows[] = {
    OV_CERT_HEAD_ROWS(Ex, RPCInStringCodePage),
    OV_CERT_TAIL_ROWS(Ex, RPCInStringCodePage),
    RPC_INT32("chainLength", Ex, chainLength),
    RPCInStringCodePage(RPC_TEXT("UPN", Ex, UPN)),
    RPC_UINT64("publicKeyType", Ex, publicKeyType),
    RPC_UINT64("keyUsageType", Ex, keyUsageType),
    RPCInStringCodePage(RPC_TEXT("RSAModul", Ex, RSAModul)),
    RPCInStringCodePage(RPC_TEXT("RSAExponent", Ex, RSAExponent)),
    RPCInStringCodePage(RPC_TEXT("OCSPAccessInfo", Ex, OCSPAccessInfo)),
    RPCInStringCodePage(RPC_TEXT("issuerAccessInfo", Ex, issuerAccessInfo)),
    RPCInStringCodePage(RPC_TEXT("TSPAccessInfo", Ex, TSPAccessInfo)),
    RPC_FLAG("isLimitValueAvailable", Ex, isLimitValueAvailable),
    RPC_UINT64("limitValue", Ex, limitValue),
    RPCInStringCodePage(RPC_TEXT("limitValueCurrency", Ex, limitValueCurrency)),
    RPCFromVersion(3, RPC_UINT64("subjType", Ex, subjType)),
    RPCFromVersion(3, RPC_UINT64("subjSubType", Ex, subjSubType)),
    RPCFromVersion(5, RPC_TEXT("subjUNZR", Ex, subjUNZR)),
    RPCFromVersion(5, RPC_TEXT("subjCountry", Ex, subjCountry)),
    RPCFromVersion(6, RPC_TEXT("fingerprint", Ex, fingerprint)),
    RPCFromVersion(7, RPC_FLAG("isQSCD", Ex, isQSCD)),
    RPCFromVersion(8, RPC_TEXT("subjUserID", Ex, subjUserID)),
    RPCFromVersion(9, RPC_UINT64("certHashType", Ex, certHashType)),
};

// The record's filled flag and version are not written.
using Req = OrvelRequestInfo;
// Rows find their members by name, so they need not follow the record's order, and here they do
// not: the 21 text rows before isCertTimesAvail would need 168 bytes, but only 164 lie between
// version at 4 and that flag at 168. The request bytes, its type and the default file name are not
// in this table; WriteRequestInfo adds them.
const RPCFieldRule kRequestInfoRows[] = {
    RPC_FLAG("isSimple", Req, isSimple),
    RPC_FLAG("isSelfSigned", Req, isSelfSigned),
    RPC_TEXT("signIssuer", Req, signIssuer),
    RPC_TEXT("signSerial", Req, signSerial),
    RPC_TEXT("subject", Req, subject),
    RPC_TEXT("subjCN", Req, subjCN),
    RPC_TEXT("subjOrg", Req, subjOrg),
    RPC_TEXT("subjOrgUnit", Req, subjOrgUnit),
    RPC_TEXT("subjTitle", Req, subjTitle),
    RPC_TEXT("subjState", Req, subjState),
    RPC_TEXT("subjLocality", Req, subjLocality),
    RPC_TEXT("subjFullName", Req, subjFullName),
    RPC_TEXT("subjAddress", Req, subjAddress),
    RPC_TEXT("subjPhone", Req, subjPhone),
    RPC_TEXT("subjEMail", Req, subjEMail),
    RPC_TEXT("subjDNS", Req, subjDNS),
    RPC_TEXT("subjEDRPOUCode", Req, subjEDRPOUCode),
    RPC_TEXT("subjDRFOCode", Req, subjDRFOCode),
    RPC_TEXT("subjNBUCode", Req, subjNBUCode),
    RPC_TEXT("subjSPFMCode", Req, subjSPFMCode),
    RPC_TEXT("subjOCode", Req, subjOCode),
    RPC_TEXT("subjOUCode", Req, subjOUCode),
    RPC_TEXT("subjUserCode", Req, subjUserCode),
    RPC_FLAG("isCertTimesAvail", Req, isCertTimesAvail),
    RPC_TIME("certBeginTime", Req, certBeginTime),
    RPC_TIME("certEndTime", Req, certEndTime),
    RPC_FLAG("isPrivKeyTimesAvail", Req, isPrivKeyTimesAvail),
    RPC_TIME("privKeyBeginTime", Req, privKeyBeginTime),
    RPC_TIME("privKeyEndTime", Req, privKeyEndTime),
    RPC_UINT64("publicKeyType", Req, publicKeyType),
    RPC_UINT64("publicKeyBits", Req, publicKeyBits),
    RPC_TEXT("RSAModul", Req, RSAModul),
    RPC_TEXT("RSAExponent", Req, RSAExponent),
    RPC_TEXT("publicKey", Req, publicKey),
    RPC_TEXT("publicKeyID", Req, publicKeyID),
    RPC_TEXT("extKeyUsages", Req, extKeyUsages),
    RPC_TEXT("crlDistribPoint1", Req, crlDistribPoint1),
    RPC_TEXT("crlDistribPoint2", Req, crlDistribPoint2),
    RPC_FLAG("isSubjTypeAvail", Req, isSubjTypeAvail),
    RPC_UINT64("subjType", Req, subjType),
    RPC_UINT64("subjSubType", Req, subjSubType),
    RPCFromVersion(3, RPC_TEXT("subjUNZR", Req, subjUNZR)),
    RPCFromVersion(3, RPC_TEXT("subjCountry", Req, subjCountry)),
    RPCFromVersion(4, RPC_FLAG("isQSCD", Req, isQSCD)),
};

// RPC_BUFFER rows stand for character arrays inside the record, so reading one allocates no texts
// and the record needs no counterpart to FreeOwnerInfoTexts. The last two rows apply only from
// version 3.
const RPCFieldRule kOrvelInfoRows[] = {
    RPC_BUFFER("commonName", OrvelInfo, commonName),
    RPC_BUFFER("locality", OrvelInfo, locality),
    RPC_BUFFER("state", OrvelInfo, state),
    RPC_BUFFER("organization", OrvelInfo, organization),
    RPC_BUFFER("orgUnit", OrvelInfo, orgUnit),
    RPC_BUFFER("title", OrvelInfo, title),
    RPC_BUFFER("street", OrvelInfo, street),
    RPC_BUFFER("phone", OrvelInfo, phone),
    RPC_BUFFER("surname", OrvelInfo, surname),
    RPC_BUFFER("givenname", OrvelInfo, givenname),
    RPC_BUFFER("EMail", OrvelInfo, EMail),
    RPC_BUFFER("DNS", OrvelInfo, DNS),
    RPC_BUFFER("EDRPOUCode", OrvelInfo, EDRPOUCode),
    RPC_BUFFER("DRFOCode", OrvelInfo, DRFOCode),
    RPC_BUFFER("NBUCode", OrvelInfo, NBUCode),
    RPC_BUFFER("SPFMCode", OrvelInfo, SPFMCode),
    RPC_BUFFER("OCode", OrvelInfo, OCode),
    RPC_BUFFER("OUCode", OrvelInfo, OUCode),
    RPC_BUFFER("userCode", OrvelInfo, userCode),
    RPC_BUFFER("UPN", OrvelInfo, UPN),
    RPCFromVersion(3, RPC_BUFFER("UNZR", OrvelInfo, UNZR)),
    RPCFromVersion(3, RPC_BUFFER("country", OrvelInfo, country)),
};

// The pass phrase has a row of its own kind so that the member appears in the object without its
// content. Changing it to RPC_BUFFER would send the phrase to the page. "Version" is plain data
// here and selects no rows.
const RPCFieldRule kOrvelParamsRows[] = {
    RPC_INT32("SN", OrvelParams, SN),
    RPC_BUFFER("commonName", OrvelParams, commonName),
    RPC_BUFFER("locality", OrvelParams, locality),
    RPC_BUFFER("state", OrvelParams, state),
    RPC_BUFFER("organization", OrvelParams, organization),
    RPC_BUFFER("orgUnit", OrvelParams, orgUnit),
    RPC_BUFFER("title", OrvelParams, title),
    RPC_BUFFER("street", OrvelParams, street),
    RPC_BUFFER("phone", OrvelParams, phone),
    RPC_BUFFER("surname", OrvelParams, surname),
    RPC_BUFFER("givenname", OrvelParams, givenname),
    RPC_BUFFER("EMail", OrvelParams, EMail),
    RPC_BUFFER("DNS", OrvelParams, DNS),
    RPC_BUFFER("EDRPOUCode", OrvelParams, EDRPOUCode),
    RPC_BUFFER("DRFOCode", OrvelParams, DRFOCode),
    RPC_BUFFER("NBUCode", OrvelParams, NBUCode),
    RPC_BUFFER("SPFMCode", OrvelParams, SPFMCode),
    RPC_BUFFER("information", OrvelParams, information),
    RPC_SECRET("passPhrase", OrvelParams, passPhrase),
    RPC_FLAG("isPublishCertificate", OrvelParams, isPublishCertificate),
    RPC_INT32("RAAdminSN", OrvelParams, RAAdminSN),
    RPC_INT32("Version", OrvelParams, Version),
};

const RPCClassRule kCRLInfoClass = Class("OrvelCRLInfo", 1, sizeof(OrvelCRLInfo), kRPCNoVersionField, kCRLInfoRows);
const RPCClassRule kCRLDetailedInfoClass =
    Class("OrvelCRLDetailedInfo", 1, sizeof(OrvelCRLDetailedInfo), kRPCNoVersionField, kCRLDetailedInfoRows);
const RPCClassRule kCertificateInfoClass =
    Class("OrvelCertificateInfo", 1, sizeof(OrvelCertificateInfo), kRPCNoVersionField, kCertificateInfoRows);
// The version offset lets the row gates see the record's version even though the table does not
// write it. Class version 4 equals the highest gate in the table, as 9 does for the extended
// certificate; a row with a higher gate calls for raising the class version too.
const RPCClassRule kRequestInfoClass =
    Class("OrvelRequestInfo", 4, sizeof(OrvelRequestInfo), offsetof(OrvelRequestInfo, version), kRequestInfoRows);
// Written out in full because it is the one rule whose flag is TRUE, which Class() cannot set. The
// row count is therefore computed by hand from the table's size.
const RPCClassRule kOrvelInfoClass = {"OrvelInfo", 3, 3, sizeof(OrvelInfo), offsetof(OrvelInfo, version), TRUE,
                                      kOrvelInfoRows, sizeof kOrvelInfoRows / sizeof kOrvelInfoRows[0]};
const RPCClassRule kOrvelParamsClass =
    Class("OrvelParams", 1, sizeof(OrvelParams), kRPCNoVersionField, kOrvelParamsRows);

}  // namespace

// This rule and the next stand outside the unnamed namespace because the header declares them
// extern. Moved inside, they would be different objects with internal linkage, and users of the
// header would find no definition.
const RPCClassRule kOwnerInfoClass =
    Class("OrvelOwnerInfo", 1, sizeof(OrvelOwnerInfo), kRPCNoVersionField, kOwnerInfoRows);
// The nested "infoEx" of WriteCertificate, the list writer and WriteCertificateInfoEx all share
// this rule, so a change to its table shows in all three.
const RPCClassRule kCertificateInfoExClass = Class("OrvelCertificateInfoEx", 9, sizeof(OrvelCertificateInfoEx),
                                                   offsetof(OrvelCertificateInfoEx, version), kCertificateInfoExRows);

BOOL WriteOwnerInfo(JSONRPCMessage* pMessage, const OrvelOwnerInfo* pInfo, IRPCItem* pTarget) {
  return WriteRecord(pMessage, kOwnerInfoClass, pInfo, kCodePage, pTarget);
}

// Uses the same rule as WriteOwnerInfo, so an object written by one has the member names the other
// looks for. The texts now belong to the caller, who must pass the record to FreeOwnerInfoTexts.
BOOL ReadOwnerInfo(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelOwnerInfo* pInfo) {
  return ReadRecord(pMessage, kOwnerInfoClass, pObject, pInfo);
}

// Walks the rule that ReadOwnerInfo filled the record by, so a text row added to the table is both
// allocated and freed without a change here. Records filled by the core library must not be
// passed, since their texts were not allocated by ReadRecord.
void FreeOwnerInfoTexts(OrvelOwnerInfo* pInfo) { FreeRecordTexts(kOwnerInfoClass, pInfo); }

BOOL WriteCRLInfo(JSONRPCMessage* pMessage, const OrvelCRLInfo* pInfo, IRPCItem* pTarget) {
  return WriteRecord(pMessage, kCRLInfoClass, pInfo, kCodePage, pTarget);
}

BOOL WriteCRLDetailedInfo(JSONRPCMessage* pMessage, const OrvelCRLDetailedInfo* pInfo, IRPCItem* pTarget) {
  return WriteRecord(pMessage, kCRLDetailedInfoClass, pInfo, kCodePage, pTarget);
}

BOOL WriteCertificateInfo(JSONRPCMessage* pMessage, const OrvelCertificateInfo* pInfo, IRPCItem* pTarget) {
  return WriteRecord(pMessage, kCertificateInfoClass, pInfo, kCodePage, pTarget);
}

// dwStringCodePage reaches only the rows marked RPCInStringCodePage; the caller chooses it, unlike
// in the first form, which has a fixed page.
BOOL WriteCertificateInfoEx(JSONRPCMessage* pMessage, const OrvelCertificateInfoEx* pInfo, UINT dwStringCodePage,
                            IRPCItem* pTarget) {
  return WriteRecord(pMessage, kCertificateInfoExClass, pInfo, dwStringCodePage, pTarget);
}

BOOL WriteCertificateInfoExList(JSONRPCMessage* pMessage, const CertificateInfoList* pList, UINT dwStringCodePage,
                                IRPCItem* pTarget) {
  // A null list counts as an empty one. With a count of 0 the items pointer is not passed on
  // either, so an empty list may hold any value there, and the result is an empty array rather
  // than a failure.
  const DWORD n = pList != nullptr ? pList->count : 0;
  return WriteRecordList(pMessage, kCertificateInfoExClass, n != 0 ? pList->items : nullptr, n, dwStringCodePage,
                         pTarget);
}

// Nests the whole record as a class object under "infoEx", with its own class version 9, while the
// outer class stays at version 1. The two versions change independently.
BOOL WriteCertificate(JSONRPCMessage* pMessage, const OrvelCertificateInfoEx* pInfo, const BYTE* pbCertificate,
                      DWORD cbCertificate, UINT dwStringCodePage, IRPCItem* pTarget) {
  // The holder drops the creator's reference on every return, so a failure in any step below leaks
  // nothing. On success the target keeps the object through a reference of its own.
  RefHolder<IRPCObject> fields;
  // The chain stops at the first step that fails, and pTarget is touched only by the last one, so
  // a failure leaves it as it was. A null certificate is written with length 0 whatever
  // cbCertificate says.
  return pMessage != nullptr && pMessage->CreateObject(fields.out()) &&
         WriteRecordMember(pMessage, kCertificateInfoExClass, pInfo, dwStringCodePage, "infoEx", fields.get()) &&
         fields->SetBinary("data", pbCertificate, pbCertificate != nullptr ? cbCertificate : 0) &&
         WriteObjectHeader(pMessage, "OrvelCertificate", 1, fields.get(), pTarget);
}

// Unlike WriteCertificate, puts the record's members side by side with the three extra ones in a
// single object, so no row of the request table may be named "request", "requestType" or
// "defaultRequestFileName".
BOOL WriteRequestInfo(JSONRPCMessage* pMessage, const BYTE* pbRequest, DWORD cbRequest, DWORD dwRequestType,
                      const char* pszDefaultFileName, const OrvelRequestInfo* pInfo, IRPCItem* pTarget) {
  RefHolder<IRPCObject> fields;
  // The class name and version come from the rule, so they cannot drift from the table. They do
  // not depend on the record: one of version 3 gets subjUNZR and subjCountry but no isQSCD, yet
  // the object is still marked as class version 4.
  return pMessage != nullptr && pMessage->CreateObject(fields.out()) &&
         fields->SetBinary("request", pbRequest, pbRequest != nullptr ? cbRequest : 0) &&
         fields->SetUInt64("requestType", dwRequestType) &&
         fields->SetString("defaultRequestFileName", pszDefaultFileName, kCodePage) &&
         WriteRecordFields(pMessage, kRequestInfoClass, pInfo, kCodePage, fields.get()) &&
         WriteObjectHeader(pMessage, kRequestInfoClass.pszClassName, kRequestInfoClass.qwClassVersion, fields.get(),
                           pTarget);
}

namespace {

// The class object a writer puts into an item of its own, set at the index.
template <typename Writer>
BOOL WriteElement(JSONRPCMessage* pMessage, IRPCArray* pArray, DWORD dwIndex, Writer write) {
  // The writers set an item, but an array slot takes an object, so a temporary item carries the
  // result across. Both holders release their references on return, and the array keeps the object
  // by its own. SetObject comes last, so a failed writer leaves the slot unchanged; a null message
  // or array fails before anything is built.
  RefHolder<IRPCItem> item;
  RefHolder<IRPCObject> object;
  return pMessage != nullptr && pArray != nullptr && pMessage->CreateItem(item.out()) && write(item.get()) &&
         item->GetObject(object.out()) && pArray->SetObject(dwIndex, object.get());
}

}  // namespace

BOOL WriteRequestInfoElement(JSONRPCMessage* pMessage, const BYTE* pbRequest, DWORD cbRequest, DWORD dwRequestType,
                             const char* pszDefaultFileName, const OrvelRequestInfo* pInfo, IRPCArray* pArray,
                             DWORD dwIndex) {
  // Capturing by reference is sound because WriteElement calls the lambda before it returns and
  // does not store it. The same holds for the certificate element below.
  return WriteElement(pMessage, pArray, dwIndex, [&](IRPCItem* pItem) {
    return WriteRequestInfo(pMessage, pbRequest, cbRequest, dwRequestType, pszDefaultFileName, pInfo, pItem);
  });
}

// Each call fills one slot, so a caller with several certificates calls it once per index, and
// elements already set stay in place if a later call fails.
BOOL WriteCertificateElement(JSONRPCMessage* pMessage, const OrvelCertificateInfoEx* pInfo, const BYTE* pbCertificate,
                             DWORD cbCertificate, UINT dwStringCodePage, IRPCArray* pArray, DWORD dwIndex) {
  return WriteElement(pMessage, pArray, dwIndex, [&](IRPCItem* pItem) {
    return WriteCertificate(pMessage, pInfo, pbCertificate, cbCertificate, dwStringCodePage, pItem);
  });
}

// The object's class version decides about the late members: an "OrvelInfo" of version 2 is
// accepted, but its "UNZR" and "country" are not taken. Nothing in the record has to be freed
// afterwards.
BOOL ReadOrvelInfo(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelInfo* pInfo) {
  return ReadRecord(pMessage, kOrvelInfoClass, pObject, pInfo);
}

// Always writes in Windows-1251. The record still holds the real pass phrase after the call, as it
// is taken as const; only the written object goes without it.
BOOL WriteOrvelParams(JSONRPCMessage* pMessage, const OrvelParams* pParams, IRPCItem* pTarget) {
  return WriteRecord(pMessage, kOrvelParamsClass, pParams, kCodePage, pTarget);
}
