/*
 * Writes records as class object JSON, reads them back and compares the result with the record
 * that went in. The rows of Catalogue pair a writer with an expected shape and, where the class is
 * read, a reader; the first test runs each row through Write and ReadText and hands all the texts
 * to a Python script that checks names, versions and members. The later tests take a written text,
 * change one piece of it with Replace and ask whether the reader still accepts it. The fixtures
 * point at static buffers, so only records filled by a reader are given to the functions that free
 * texts.
 */
#include "RPCRecords.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "JSONRPCAccessors.h"
#include "RPCTestObjects.h"
#include "RefHolder.h"
#include "TempFolder.h"
#include "TestTimes.h"

namespace {

using ov::RefHolder;
using ovtest::CalendarTime;
using rpctest::ItemText;
using rpctest::ParseObject;

// Stands in the password and pass phrase fields that must not reach the page. The catalogue test
// searches each written text for it, so a record whose password does travel needs another value.
const char kSecret[] = "S3cr3t-Pa55";

// N is deduced from the array, so a plain pointer does not compile here, and a text longer than N
// - 1 characters is cut.
template <size_t N>
void Put(char (&buffer)[N], const char* pszText) {
  // The bytes behind the terminator are cleared as well, because SameBytes compares whole records,
  // the unused ends of their buffers included.
  memset(buffer, 0, N);
  snprintf(buffer, N, "%s", pszText);
}



using Writer = std::function<BOOL(JSONRPCMessage*, IRPCItem*)>;
// Reads the class object back and tells whether it gave the fixture.
using Reader = std::function<bool(JSONRPCMessage*, IRPCObject*)>;

// Runs a writer over an item of a fresh message and gives the item's JSON text. A failure comes
// back as a marker that is not JSON, so a test that goes on to search or compare the text fails
// there.
std::string Write(const Writer& write) {
  // Declared before the item, so the item is released while the message still exists.
  JSONRPCMessage message(1, 1);
  RefHolder<IRPCItem> item;
  if (!message.CreateItem(item.out()) || !write(&message, item.get()))
    return "WRITE FAILED";
  return ItemText(item.get());
}

// The reader's result over the text.
bool ReadText(const std::string& text, const Reader& read) {
  // A text that gives no object counts as not read, and the reader is not called for it.
  JSONRPCMessage message(1, 1);
  RefHolder<IRPCObject> object = ParseObject(text);
  return object && read(&message, object.get());
}


// ---- Fixtures ----------------------------------------------------------

char g_szIssuer[] = "CN=Test CA, O=Org";
// The Cyrillic fixtures are bytes of Windows-1251, the code page the catalogue passes to the
// writers that take one.
char g_szSubject[] = "CN=\xCF\xE5\xF2\xF0\xEE, SN=1";
char g_szCN[] = "\xCF\xE5\xF2\xF0\xEE";
char g_szSerial[] = "0A1B";
char g_szFullName[] = "\xCF\xE5\xF2\xF0\xEE \xCF\xE5\xF2\xF0\xEE\xE2\xE8\xF7";
char g_szEDRPOU[] = "12345678";
// Two bytes that are one character in UTF-8 (U+0410) but two in Windows-1251 (U+0420 U+0452), so
// the written text shows which code page was applied.
char g_szUNZR[] = "\xD0\x90";
char g_szFingerprint[] = "0123456789abcdef0123456789abcdef01234567";

// The texts are borrowed from the static buffers above, so a record made here must not be passed
// to FreeOwnerInfoTexts.
OrvelOwnerInfo OwnerFixture() {
  OrvelOwnerInfo o = {};
  o.isFilled = 1;
  o.issuer = g_szIssuer;
  // Points behind "CN=" and so reads "Test CA, O=Org": a text different from the issuer's without
  // a buffer of its own.
  o.issuerCN = g_szIssuer + 3;
  o.serial = g_szSerial;
  o.subject = g_szSubject;
  o.subjCN = g_szCN;
  o.subjFullName = g_szFullName;
  o.subjEDRPOUCode = g_szEDRPOU;
  return o;  // the other texts null: written as ""
}

// The owner texts the reader fills, compared as texts (null as "").
bool SameOwner(const OrvelOwnerInfo& a, const OrvelOwnerInfo& b) {
  // Pointers to members let one loop compare all the texts. A text added to the record and its
  // reader goes unchecked until it is listed here too.
  char* const OrvelOwnerInfo::*kTexts[] = {
      &OrvelOwnerInfo::issuer,       &OrvelOwnerInfo::issuerCN,    &OrvelOwnerInfo::serial,
      &OrvelOwnerInfo::subject,      &OrvelOwnerInfo::subjCN,      &OrvelOwnerInfo::subjOrg,
      &OrvelOwnerInfo::subjOrgUnit,  &OrvelOwnerInfo::subjTitle,   &OrvelOwnerInfo::subjState,
      &OrvelOwnerInfo::subjLocality, &OrvelOwnerInfo::subjFullName, &OrvelOwnerInfo::subjAddress,
      &OrvelOwnerInfo::subjPhone,    &OrvelOwnerInfo::subjEMail,   &OrvelOwnerInfo::subjDNS,
      &OrvelOwnerInfo::subjEDRPOUCode, &OrvelOwnerInfo::subjDRFOCode,
  };
  // Compared as truth values, so 1 and another nonzero value are equal.
  if ((a.isFilled != 0) != (b.isFilled != 0))
    return false;
  // The record is packed to 4 bytes: its pointers are read by copy.
  for (auto text : kTexts) {
    const char* pa = nullptr;
    const char* pb = nullptr;
    memcpy(&pa, &(a.*text), sizeof pa);
    memcpy(&pb, &(b.*text), sizeof pb);
    // The writer turns null into "", so the difference between the two cannot survive the trip
    // through the text and must not count here.
    if (strcmp(pa != nullptr ? pa : "", pb != nullptr ? pb : "") != 0)
      return false;
  }
  return true;
}

OrvelSignInfo SignFixture() {
  OrvelSignInfo s = {};
  const OrvelOwnerInfo o = OwnerFixture();
  // The sign record starts with the members of the owner record, so the owner fixture is laid over
  // its head. This holds only while both records keep the same leading layout.
  memcpy(&s, &o, sizeof o);
  s.isTimeAvail = 1;
  s.isTimeStamp = 1;
  s.time = CalendarTime(2024, 3, 5, 9, 7, 1);
  return s;
}

// Copies the head of each sign record out as an owner record to reuse SameOwner. The copies share
// the texts of a and b, so nothing is freed here.
bool SameSigner(const OrvelSignInfo& a, const OrvelSignInfo& b) {
  OrvelOwnerInfo oa, ob;
  memcpy(&oa, &a, sizeof oa);
  memcpy(&ob, &b, sizeof ob);
  // The whole SYSTEMTIME is compared, so the fields that the date text does not carry, such as the
  // day of the week and the milliseconds, have to agree as well.
  return SameOwner(oa, ob) && a.isTimeAvail == b.isTimeAvail && a.isTimeStamp == b.isTimeStamp &&
         memcmp(&a.time, &b.time, sizeof a.time) == 0;
}

// The members of later versions are filled whatever dwVersion says. The rows of versions 2 and 4
// therefore show that the writer chooses members by the version and not by what happens to be set.
OrvelCertificateInfoEx CertificateExFixture(DWORD dwVersion) {
  OrvelCertificateInfoEx c = {};
  c.isFilled = 1;
  c.version = dwVersion;
  c.issuer = g_szIssuer;
  c.issuerCN = g_szIssuer + 3;
  c.serial = g_szSerial;
  c.subject = g_szSubject;
  c.subjCN = g_szCN;
  c.subjFullName = g_szFullName;
  c.certBeginTime = CalendarTime(2024, 1, 2, 3, 4, 5);
  c.certEndTime = CalendarTime(2026, 1, 2, 3, 4, 5);
  c.publicKeyBits = 2048;
  // A signed value: the code page test looks for "chainLength":-1, which a writer treating the
  // field as unsigned would give as 4294967295.
  c.chainLength = -1;
  c.publicKeyType = 2;
  c.keyUsageType = 0x03;
  c.subjType = 4;
  c.subjUNZR = g_szUNZR;
  c.fingerprint = g_szFingerprint;
  c.isQSCD = 1;
  c.certHashType = 4;
  return c;
}

// The end of the certificate's term and both private key times stay zeroed. The script demands the
// date form for them all the same, so an unset time is still written as a date text.
OrvelRequestInfo RequestFixture() {
  OrvelRequestInfo r = {};
  r.isFilled = 1;
  r.version = 4;
  r.subject = g_szSubject;
  r.subjCN = g_szCN;
  r.isCertTimesAvail = 1;
  r.certBeginTime = CalendarTime(2024, 1, 2, 3, 4, 5);
  r.publicKeyType = 1;
  r.publicKeyBits = 257;
  r.subjUNZR = g_szUNZR;
  r.isQSCD = 1;
  return r;
}

OrvelParams ParamsFixture() {
  OrvelParams p = {};
  p.SN = 77;
  Put(p.commonName, g_szCN);
  Put(p.EMail, "a@b.example");
  Put(p.information, "info");
  // The registration class has no reader here, so the search for kSecret and the script's demand
  // for an empty passPhrase are what check this field.
  Put(p.passPhrase, kSecret);
  p.isPublishCertificate = 1;
  p.RAAdminSN = 3;
  p.Version = 2;
  return p;
}

// A reader over a record type: read, then compare with the fixture byte
// for byte (records of fixed buffers only).
template <class Record>
Reader SameBytes(BOOL (*read)(JSONRPCMessage*, IRPCObject*, Record*), Record expected) {
  // Both captures are copies, so the reader stays usable after the record it was made from is
  // gone.
  return [read, expected](JSONRPCMessage* m, IRPCObject* o) {
    Record got;
    // A byte the reader leaves alone keeps 0x5A and differs from the fixture, so the reader has to
    // set the whole record, the unused ends of its buffers included.
    memset(&got, 0x5A, sizeof got);
    return read(m, o, &got) && memcmp(&got, &expected, sizeof got) == 0;
  };
}

// One case of the catalogue: what to write, how to read it back and the shape the text must have.
// A class can have several rows when the version of its record changes the members.
struct ClassRow {
  const char* what;
  Writer write;
  Reader read;            // null when the class is not read back
  const char* className;  // the shape the python check holds the text to
  // The classVersion expected in the text, which is not the record's own version: the certificate
  // rows for records of versions 4 and 2 both expect 9 here.
  int version;
  // Names separated by spaces. The script compares them as a set, so their order is free, but a
  // missing or an extra one fails the row.
  std::string members;
};

const std::string kOwnerMembers =
    "isFilled issuer issuerCN serial subject subjCN subjOrg subjOrgUnit subjTitle subjState subjLocality "
    "subjFullName subjAddress subjPhone subjEMail subjDNS subjEDRPOUCode subjDRFOCode";
// The head and the tail each end with a space so that they can be joined directly: the plain
// certificate puts its ECDH names between them, the extended one nothing.
const std::string kCertHead =
    "isFilled version issuer issuerCN serial subject subjCN subjOrg subjOrgUnit subjTitle subjState subjLocality "
    "subjFullName subjAddress subjPhone subjEMail subjDNS subjEDRPOUCode subjDRFOCode subjNBUCode subjSPFMCode "
    "subjOCode subjOUCode subjUserCode certBeginTime certEndTime isPrivKeyTimesAvail privKeyBeginTime "
    "privKeyEndTime publicKeyBits publicKey publicKeyID ";
const std::string kCertTail =
    "issuerPublicKeyID keyUsage extKeyUsages policies crlDistribPoint1 crlDistribPoint2 isPowerCert "
    "isSubjTypeAvail isSubjCA ";
// This one ends without a space, so each addition below starts with one. The sets grow with the
// record's version: version 4 adds the two subject types, version 9 six names more.
const std::string kCertExBase = kCertHead + kCertTail +
                                "chainLength UPN publicKeyType keyUsageType RSAModul RSAExponent OCSPAccessInfo "
                                "issuerAccessInfo TSPAccessInfo isLimitValueAvailable limitValue limitValueCurrency";
const std::string kCertEx4 = kCertExBase + " subjType subjSubType";
const std::string kCertEx9 = kCertEx4 + " subjUNZR subjCountry fingerprint isQSCD subjUserID certHashType";

// Builds the rows anew on each call. The writers run after this function has returned, so they
// capture their records by value or make them when called; capturing a local by reference would
// leave it dangling.
std::vector<ClassRow> Catalogue() {
  std::vector<ClassRow> rows;

  // Settings and key media.
  OrvelFileStoreSettings store = {};
  // The reader stores the class version in the record, and SameBytes compares that field too, so
  // the fixture has to hold the version the text carries.
  store.dwClassVersion = 1;
  // A path, so UTF-8 whatever the code page of the texts.
  Put(store.szPath, "/var/lib/store \xD0\x9F");
  store.bCheckCRLs = 1;
  store.bSaveLoadedCerts = 1;
  store.dwExpireTime = 3600;
  rows.push_back({"file store", [=](JSONRPCMessage* m, IRPCItem* t) { return WriteFileStoreSettings(m, &store, t); },
                  SameBytes(ReadFileStoreSettings, store), "OrvelFileStoreSettings", 1,
                  "path checkCRLs autoRefresh ownCRLsOnly fullAndDeltaCRLs autoDownloadCRLs saveLoadedCerts expireTime"});
  OrvelProxySettings proxy = {};
  proxy.dwClassVersion = 1;
  proxy.bUseProxy = 1;
  Put(proxy.szAddress, "proxy.example");
  Put(proxy.szPort, "3128");
  Put(proxy.szUser, "user");
  Put(proxy.szPassword, kSecret);
  proxy.bSavePassword = 1;
  // The writer leaves the password empty in the text, so the record expected back differs from the
  // one written in that buffer alone; savePassword and the rest must return unchanged.
  OrvelProxySettings proxyBack = proxy;
  Put(proxyBack.szPassword, "");
  rows.push_back({"proxy", [=](JSONRPCMessage* m, IRPCItem* t) { return WriteProxySettings(m, &proxy, t); },
                  SameBytes(ReadProxySettings, proxyBack), "OrvelProxySettings", 1,
                  "useProxy anonymous address port user password savePassword"});
  OrvelTSPSettings tsp = {};
  tsp.dwClassVersion = 1;
  tsp.bGetStamps = 1;
  Put(tsp.szAddress, "tsp.example");
  Put(tsp.szPort, "80");
  rows.push_back({"TSP", [=](JSONRPCMessage* m, IRPCItem* t) { return WriteTSPSettings(m, &tsp, t); },
                  SameBytes(ReadTSPSettings, tsp), "OrvelTSPSettings", 1, "getStamps address port"});
  OrvelOCSPSettings ocsp = {};
  ocsp.dwClassVersion = 1;
  // Only beforeStore is set while useOCSP stays false, so a writer or reader that took one flag
  // for the other would not give the record back.
  ocsp.bBeforeStore = 1;
  Put(ocsp.szAddress, "ocsp.example");
  Put(ocsp.szPort, "8080");
  rows.push_back({"OCSP", [=](JSONRPCMessage* m, IRPCItem* t) { return WriteOCSPSettings(m, &ocsp, t); },
                  SameBytes(ReadOCSPSettings, ocsp), "OrvelOCSPSettings", 1, "useOCSP beforeStore address port"});
  OrvelLDAPSettings ldap = {};
  ldap.dwClassVersion = 1;
  ldap.bUseLDAP = 1;
  Put(ldap.szAddress, "ldap.example");
  Put(ldap.szPort, "389");
  Put(ldap.szUser, "cn=admin");
  Put(ldap.szPassword, kSecret);
  // The same rule as for the proxy: the address, port and user return, the password comes back
  // empty.
  OrvelLDAPSettings ldapBack = ldap;
  Put(ldapBack.szPassword, "");
  rows.push_back({"LDAP", [=](JSONRPCMessage* m, IRPCItem* t) { return WriteLDAPSettings(m, &ldap, t); },
                  SameBytes(ReadLDAPSettings, ldapBack), "OrvelLDAPSettings", 1,
                  "useLDAP anonymous address port user password"});
  OrvelCMPSettings cmp = {};
  cmp.dwClassVersion = 1;
  cmp.bUseCMP = 1;
  Put(cmp.szAddress, "cmp.example");
  Put(cmp.szPort, "80");
  // Windows-1251 bytes, unlike the file store's path. They return unchanged only when the writer
  // and the reader both convert with that code page.
  Put(cmp.szCommonName, g_szCN);
  rows.push_back({"CMP", [=](JSONRPCMessage* m, IRPCItem* t) { return WriteCMPSettings(m, &cmp, t); },
                  SameBytes(ReadCMPSettings, cmp), "OrvelCMPSettings", 1, "useCMP address port commonName"});
  OrvelModeSettings mode = {1, 1};
  rows.push_back({"mode", [=](JSONRPCMessage* m, IRPCItem* t) { return WriteModeSettings(m, &mode, t); },
                  SameBytes(ReadModeSettings, mode), "OrvelModeSettings", 1, "offlineMode"});
  OrvelOCSPAccessInfoModeSettings accessMode = {1, 1};
  rows.push_back({"OCSP access mode",
                  [=](JSONRPCMessage* m, IRPCItem* t) { return WriteOCSPAccessInfoModeSettings(m, &accessMode, t); },
                  SameBytes(ReadOCSPAccessInfoModeSettings, accessMode), "OrvelOCSPAccessInfoModeSettings", 1,
                  "enabled"});
  OrvelOCSPAccessInfoSettings access = {};
  access.dwClassVersion = 1;
  Put(access.szIssuerCN, g_szCN);
  Put(access.szAddress, "ocsp2.example");
  Put(access.szPort, "80");
  rows.push_back({"OCSP access point",
                  [=](JSONRPCMessage* m, IRPCItem* t) { return WriteOCSPAccessInfoSettings(m, &access, t); },
                  SameBytes(ReadOCSPAccessInfoSettings, access), "OrvelOCSPAccessInfoSettings", 1,
                  "issuerCN address port"});
  OrvelTSLSettings tsl = {};
  tsl.dwClassVersion = 1;
  tsl.bUseTSL = 1;
  tsl.bAutoDownloadTSL = 1;
  Put(tsl.szTSLAddress, "https://tsl.example/tsl.xml");
  rows.push_back({"TSL", [=](JSONRPCMessage* m, IRPCItem* t) { return WriteTSLSettings(m, &tsl, t); },
                  SameBytes(ReadTSLSettings, tsl), "OrvelTSLSettings", 1, "useTSL autoDownloadTSL tslAddress"});
  OrvelKeyMedia media = {};
  media.dwTypeIndex = 3;
  media.dwDevIndex = 1;
  // Not kSecret, because a key media object does carry its password: this row expects it back from
  // the reader, and the catalogue test fails a text that contains kSecret.
  Put(media.szPassword, "typed-by-operator");
  rows.push_back({"key media", [=](JSONRPCMessage* m, IRPCItem* t) { return WriteKeyMedia(m, &media, t); },
                  SameBytes(ReadKeyMedia, media), "OrvelKeyMedia", 1, "typeIndex devIndex password"});
  OrvelKeyMediaSettings mediaSettings = {};
  mediaSettings.dwClassVersion = 1;
  mediaSettings.dwSourceType = 2;
  mediaSettings.bShowErrors = 1;
  mediaSettings.keyMedia = media;
  // The same key media record loses its password once it is nested in the settings. It gets
  // kSecret here, so that a leak is found, and the record expected back has an empty buffer.
  Put(mediaSettings.keyMedia.szPassword, kSecret);
  OrvelKeyMediaSettings mediaSettingsBack = mediaSettings;
  Put(mediaSettingsBack.keyMedia.szPassword, "");
  rows.push_back({"key media settings",
                  [=](JSONRPCMessage* m, IRPCItem* t) { return WriteKeyMediaSettings(m, &mediaSettings, t); },
                  SameBytes(ReadKeyMediaSettings, mediaSettingsBack), "OrvelKeyMediaSettings", 1,
                  "sourceType showErrors keyMedia"});

  // Owners, certificates, CRLs and requests.
  rows.push_back({"owner", [](JSONRPCMessage* m, IRPCItem* t) {
                    const OrvelOwnerInfo o = OwnerFixture();
                    return WriteOwnerInfo(m, &o, t);
                  },
                  [](JSONRPCMessage* m, IRPCObject* obj) {
                    // Left uninitialized, since ReadOwnerInfo sets the whole record even when it
                    // fails. That is also why the early return below has nothing to free.
                    OrvelOwnerInfo got;
                    if (!ReadOwnerInfo(m, obj, &got))
                      return false;
                    const bool same = SameOwner(got, OwnerFixture());
                    // The texts read are allocated for this record, so they are freed here and
                    // only after the comparison has followed their pointers. The fixture it was
                    // compared with owns none.
                    FreeOwnerInfoTexts(&got);
                    return same;
                  },
                  "OrvelOwnerInfo", 1, kOwnerMembers});
  rows.push_back({"CRL", [](JSONRPCMessage* m, IRPCItem* t) {
                    OrvelCRLInfo c = {};
                    c.isFilled = 1;
                    c.issuer = g_szIssuer;
                    c.crlNumber = 42;
                    c.thisUpdate = CalendarTime(2024, 3, 5, 0, 0, 0);
                    return WriteCRLInfo(m, &c, t);
                  },
                  nullptr, "OrvelCRLInfo", 1, "isFilled issuer issuerCN crlNumber thisUpdate nextUpdate"});
  rows.push_back({"CRL detailed", [](JSONRPCMessage* m, IRPCItem* t) {
                    OrvelCRLDetailedInfo c = {};
                    c.isFilled = 1;
                    c.version = 1;
                    c.revokedItemsCount = 9;
                    return WriteCRLDetailedInfo(m, &c, t);
                  },
                  nullptr, "OrvelCRLDetailedInfo", 1,
                  "isFilled version issuer issuerCN issuerPublicKeyID crlNumber thisUpdate nextUpdate revokedItemsCount"});
  // The plain form has four ECDH members that the extended form lacks, and none of those from
  // chainLength on.
  rows.push_back({"certificate", [](JSONRPCMessage* m, IRPCItem* t) {
                    OrvelCertificateInfo c = {};
                    c.isFilled = 1;
                    c.subject = g_szSubject;
                    c.ECDHPublicKeyBits = 256;
                    return WriteCertificateInfo(m, &c, t);
                  },
                  nullptr, "OrvelCertificateInfo", 1,
                  kCertHead + "isECDHPublicKeyAvail ECDHPublicKeyBits ECDHPublicKey ECDHPublicKeyID " + kCertTail});
  // Three rows for one class. The class version stays 9, while the version of the record picks the
  // members: 9 gives the full set, 4 goes without the last six, and 2 also drops subjType and
  // subjSubType.
  rows.push_back({"certificate ex version 9", [](JSONRPCMessage* m, IRPCItem* t) {
                    const OrvelCertificateInfoEx c = CertificateExFixture(9);
                    return WriteCertificateInfoEx(m, &c, 1251, t);
                  },
                  nullptr, "OrvelCertificateInfoEx", 9, kCertEx9});
  rows.push_back({"certificate ex version 4", [](JSONRPCMessage* m, IRPCItem* t) {
                    const OrvelCertificateInfoEx c = CertificateExFixture(4);
                    return WriteCertificateInfoEx(m, &c, 1251, t);
                  },
                  nullptr, "OrvelCertificateInfoEx", 9, kCertEx4});
  rows.push_back({"certificate ex version 2", [](JSONRPCMessage* m, IRPCItem* t) {
                    const OrvelCertificateInfoEx c = CertificateExFixture(2);
                    return WriteCertificateInfoEx(m, &c, 1251, t);
                  },
                  nullptr, "OrvelCertificateInfoEx", 9, kCertExBase});
  rows.push_back({"certificate with data", [](JSONRPCMessage* m, IRPCItem* t) {
                    const OrvelCertificateInfoEx c = CertificateExFixture(9);
                    const BYTE der[] = {0x30, 0x03, 0x02, 0x01, 0x05};
                    // Nests the extended certificate as infoEx. The script checks the nested
                    // object's name and version 9 but takes its members as they come; the rows
                    // above already hold them.
                    return WriteCertificate(m, &c, der, sizeof der, 1251, t);
                  },
                  nullptr, "OrvelCertificate", 1, "infoEx data"});
  rows.push_back({"request", [](JSONRPCMessage* m, IRPCItem* t) {
                    const OrvelRequestInfo r = RequestFixture();
                    const BYTE request[] = {0x30, 0x00};
                    // The request's bytes, its type and the file name are not in the record: they
                    // are passed beside it and come out as members of the same object.
                    return WriteRequestInfo(m, request, sizeof request, 2, "EU-SIGN.p10", &r, t);
                  },
                  nullptr, "OrvelRequestInfo", 4,
                  "request requestType defaultRequestFileName isSimple isSelfSigned signIssuer signSerial subject "
                  "subjCN subjOrg subjOrgUnit subjTitle subjState subjLocality subjFullName subjAddress subjPhone "
                  "subjEMail subjDNS subjEDRPOUCode subjDRFOCode subjNBUCode subjSPFMCode subjOCode subjOUCode "
                  "subjUserCode isCertTimesAvail certBeginTime certEndTime isPrivKeyTimesAvail privKeyBeginTime "
                  "privKeyEndTime publicKeyType publicKeyBits RSAModul RSAExponent publicKey publicKeyID "
                  "extKeyUsages crlDistribPoint1 crlDistribPoint2 isSubjTypeAvail subjType subjSubType subjUNZR "
                  "subjCountry isQSCD"});
  rows.push_back({"registration", [](JSONRPCMessage* m, IRPCItem* t) {
                    const OrvelParams p = ParamsFixture();
                    return WriteOrvelParams(m, &p, t);
                  },
                  nullptr, "OrvelParams", 1,
                  "SN commonName locality state organization orgUnit title street phone surname givenname EMail DNS "
                  "EDRPOUCode DRFOCode NBUCode SPFMCode information passPhrase isPublishCertificate RAAdminSN "
                  "Version"});

  // Signatures, keys and results.
  OrvelTimeInfo time = {};
  // The version decides whether the reader takes the signature time stamp. With 1 here the stamp
  // would come back zeroed and the byte comparison would fail, as SignerTimesAndText shows.
  time.version = 2;
  time.isTimeAvail = 1;
  time.time = CalendarTime(2024, 3, 5, 9, 7, 1);
  time.isSignTimeStampAvail = 1;
  time.signTimeStamp = CalendarTime(2024, 3, 5, 9, 8, 0);
  rows.push_back({"time", [=](JSONRPCMessage* m, IRPCItem* t) { return WriteTimeInfo(m, &time, t); },
                  SameBytes(ReadTimeInfo, time), "OrvelTimeInfo", 2,
                  "version isTimeAvail isTimeStamp time isSignTimeStampAvail signTimeStamp"});
  // Signer and sender share the record and the members of the text and differ in the class name
  // and the functions, so one loop makes a row for each.
  for (const char* pszClass : {"OrvelSignInfo", "OrvelSenderInfo"}) {
    const bool bSign = strcmp(pszClass, "OrvelSignInfo") == 0;
    rows.push_back({pszClass,
                    [bSign](JSONRPCMessage* m, IRPCItem* t) {
                      const OrvelSignInfo s = SignFixture();
                      const BYTE data[] = {'d', 'a', 't', 'a'};
                      // The sender gets no data, yet its row expects the data member all the same:
                      // an absent block does not drop the name from the object.
                      return bSign ? WriteSignInfo(m, &s, data, sizeof data, t)
                                   : WriteSenderInfo(m, &s, nullptr, 0, t);
                    },
                    [bSign](JSONRPCMessage* m, IRPCObject* obj) {
                      OrvelSignInfo got;
                      if (!(bSign ? ReadSignInfo(m, obj, &got) : ReadSenderInfo(m, obj, &got)))
                        return false;
                      const bool same = SameSigner(got, SignFixture());
                      // Freed only after SameSigner, which reads the texts through these pointers.
                      FreeSignInfoTexts(&got);
                      return same;
                    },
                    pszClass, 1, "ownerInfo timeInfo data"});
  }
  rows.push_back({"private key info", [](JSONRPCMessage* m, IRPCItem* t) {
                    const BYTE key[] = {1, 2, 3};
                    return WritePrivateKeyInfo(m, key, sizeof key, nullptr, 0, t);
                  },
                  nullptr, "OrvelPrivateKeyInfo", 1, "privateKey privateKeyInfo"});
  rows.push_back({"JKS key", [](JSONRPCMessage* m, IRPCItem* t) {
                    const BYTE key[] = {1, 2, 3}, c1[] = {4}, c2[] = {5, 6};
                    const BYTE* certs[] = {c1, c2};
                    // Runs parallel to certs: c1 has 1 byte and c2 has 2. The count passed to the
                    // writer applies to both arrays.
                    const DWORD sizes[] = {1, 2};
                    return WriteJKSPrivateKey(m, key, sizeof key, 2, certs, sizes, t);
                  },
                  nullptr, "OrvelJKSPrivateKey", 1, "privateKey certificates"});
  rows.push_back({"private key info ex", [](JSONRPCMessage* m, IRPCItem* t) {
                    // The ids are texts laid end to end, each with its own zero, and the zero that
                    // closes the literal ends the list. The 2 after them is the trusted flag and
                    // not their count; StringCodePageAndFlagValues expects such a value to be
                    // written as false.
                    return WritePrivateKeyInfoEx(m, 1, 3, "id-1\0id-2\0", 2, t);
                  },
                  nullptr, "OrvelPrivateKeyInfoEx", 1, "keyType keyUsage keyIDs isTrustedKeyIDs"});
  rows.push_back({"made certificate", [](JSONRPCMessage* m, IRPCItem* t) {
                    const BYTE c1[] = {4};
                    const BYTE* certs[] = {c1};
                    const DWORD sizes[] = {1};
                    // Both the private key and the request are absent, and their members must be
                    // in the text nevertheless.
                    return WriteMakeCertificateResult(m, nullptr, 0, 1, certs, sizes, nullptr, 0, t);
                  },
                  nullptr, "OrvelMakeCertificateResult", 1, "privateKey certificates cmpRequest"});
  rows.push_back({"device version 2", [](JSONRPCMessage* m, IRPCItem* t) {
                    char szAlias[] = "token-1";
                    OrvelKeyMediaDeviceInfo d = {2, szAlias, 1, 1, 3, 10, 1, 0};
                    return WriteKeyMediaDeviceInfo(m, &d, t);
                  },
                  nullptr, "OrvelKeyMediaDeviceInfo", 1,
                  "version deviceNameAlias isDeviceNameAliasAvailable isPasswordAttemptsAvailable "
                  "leftPasswordAttempts maxPasswordAttempts isUAKeysAvailable isUAKeysExists"});
  rows.push_back({"device version 1", [](JSONRPCMessage* m, IRPCItem* t) {
                    // The same values as in the version 2 row apart from the alias, but the text
                    // may hold only the version and the alias. The attempt counters and key flags
                    // belong to version 2, while the class version is 1 in both rows.
                    OrvelKeyMediaDeviceInfo d = {1, nullptr, 1, 1, 3, 10, 1, 0};
                    return WriteKeyMediaDeviceInfo(m, &d, t);
                  },
                  nullptr, "OrvelKeyMediaDeviceInfo", 1, "version deviceNameAlias"});
  rows.push_back({"remote signing result", [](JSONRPCMessage* m, IRPCItem* t) {
                    char szHash[] = "aGFzaA==", szSignature[] = "c2ln";
                    // The status text is null and still has to appear as a member; the test of
                    // lists shows it written as "".
                    OrvelRemsigSignHashResult r = {1, 0, szHash, szSignature, 0, nullptr};
                    return WriteRemsigSignHashResult(m, &r, t);
                  },
                  nullptr, "OrvelRemsigSignHashResult", 1, "version error hash signature statusCode status"});
  rows.push_back({"transport header", [](JSONRPCMessage* m, IRPCItem* t) {
                    const BYTE data[] = {9};
                    return WriteTransportHeader(m, 12, data, sizeof data, t);
                  },
                  nullptr, "OrvelTransportHeader", 1, "receiptNumber cryptoData"});
  rows.push_back({"crypto header", [](JSONRPCMessage* m, IRPCItem* t) {
                    return WriteCryptoHeader(m, "UA1", 1, 24, nullptr, 0, t);
                  },
                  nullptr, "OrvelCryptoHeader", 1, "caType headerType headerSize cryptoData"});
  rows.push_back({"secure channel statistic", [](JSONRPCMessage* m, IRPCItem* t) {
                    // Five values against four expected members: one field of the record does not
                    // travel, and the script would reject an extra name.
                    OrvelSCClientStatistic s = {1, 2, 3, 4, 5};
                    return WriteSCClientStatistic(m, &s, t);
                  },
                  nullptr, "OrvelSCClientStatistic", 1, "activeSessions gatedSessions unprotectedData protectedData"});
  return rows;
}

// Every class of the catalogue: written, read back where a reader exists,
// and held by python's json to its name, version and members; no password
// or pass phrase shows.
TEST(RPCRecords, EveryClassWritesItsShapeAndReadsBack) {
  std::string lines;
  for (const ClassRow& row : Catalogue()) {
    // The same text goes through both checks, the C++ reader and the Python script, so an error
    // that the writer and the reader share, such as a misspelt member, still shows up in the
    // script.
    const std::string text = Write(row.write);
    EXPECT_NE(text, "WRITE FAILED") << row.what;
    EXPECT_EQ(text.find(kSecret), std::string::npos) << row.what;
    if (row.read) {
      EXPECT_TRUE(ReadText(text, row.read)) << row.what << ": " << text;
    }
    // One line per row with four fields parted by tabs. JSON escapes control characters inside
    // strings, so a value cannot break the line or add a field.
    lines += std::string(row.className) + "\t" + std::to_string(row.version) + "\t" + row.members + "\t" + text + "\n";
  }
  // A row that fails prints a BAD line and the loop goes on, so one run reports every bad class.
  // The shape is exact: three outer keys and precisely the listed members. The types are tested
  // with "is" because in Python True equals 1 and would pass as a version. For signer and sender
  // the nested timeInfo has class version 2 but a version member of 1, and so an unset stamp of
  // zeros.
  const char* script =
      "import json, re, sys\n"
      "date = re.compile(r'^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d$')\n"
      "dates = {'certBeginTime', 'certEndTime', 'privKeyBeginTime', 'privKeyEndTime', 'thisUpdate', 'nextUpdate',\n"
      "         'time', 'signTimeStamp'}\n"
      "def shape(o, name, version, members):\n"
      "    assert set(o) == {'className', 'classVersion', 'classFields'}, o\n"
      "    assert o['className'] == name and type(o['classVersion']) is int and o['classVersion'] == version, o\n"
      "    f = o['classFields']\n"
      "    assert set(f) == set(members), (name, sorted(set(f) ^ set(members)))\n"
      "    for k, v in f.items():\n"
      "        if re.match('is[A-Z]', k):\n"
      "            assert type(v) is bool, (name, k)\n"
      "        if k in dates:\n"
      "            assert date.match(v), (name, k, v)\n"
      "        if k in ('password', 'passPhrase') and name != 'OrvelKeyMedia':\n"
      "            assert v == '', (name, k)\n"
      "    return f\n"
      "nested = {'keyMedia': ('OrvelKeyMedia', 1, ['typeIndex', 'devIndex', 'password']),\n"
      "          'ownerInfo': ('OrvelOwnerInfo', 1, None), 'timeInfo': ('OrvelTimeInfo', 2, None),\n"
      "          'infoEx': ('OrvelCertificateInfoEx', 9, None)}\n"
      "ok = 0\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "    name, version, members, text = line.rstrip('\\n').split('\\t')\n"
      "    try:\n"
      "        f = shape(json.loads(text), name, int(version), members.split())\n"
      "        for k, (n, v, m) in nested.items():\n"
      "            if k in f:\n"
      "                g = shape(f[k], n, v, m if m else f[k]['classFields'].keys())\n"
      "                assert k != 'keyMedia' or g['password'] == '', g\n"
      "        for k in ('certificates', 'keyIDs'):\n"
      "            if k in f:\n"
      "                assert type(f[k]) is list, k\n"
      "        if name in ('OrvelSignInfo', 'OrvelSenderInfo'):\n"
      "            t = f['timeInfo']['classFields']\n"
      "            assert t['version'] == 1 and t['isSignTimeStampAvail'] is False, t\n"
      "            assert t['signTimeStamp'] == '00.00.0000 00:00:00', t\n"
      "        ok += 1\n"
      "    except Exception as e:\n"
      "        print('BAD', name, repr(e))\n"
      "print('valid', ok)\n";
  const ovtest::ShellResult result = ovtest::RunPython(script, lines);
  // Bad rows are caught inside the script and do not change its status; this catches a script that
  // could not run to its end.
  EXPECT_EQ(result.status, 0);
  // The whole output is compared, so a single BAD line fails the test. The catalogue is built
  // again just for its size.
  EXPECT_EQ(result.output, "valid " + std::to_string(Catalogue().size()) + "\n");
}

// A class text with one member's text replaced.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // Only the first match is replaced, so the piece has to be chosen with the order of the text in
  // mind. A piece that is absent fails the test, since the unchanged text would make the case
  // prove nothing.
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos)
    text.replace(at, from.size(), to);
  return text;
}

// A JSON string of n equal characters with its quotes: Quoted(5, '8') gives "88888" quoted. The
// character must be one that JSON does not escape.
std::string Quoted(size_t n, char c = 'x') { return "\"" + std::string(n, c) + "\""; }

// Asks only whether the reader accepts the text. It frees nothing, so it suits records of fixed
// buffers; the owner record, whose texts are allocated, goes through ReadsOwner.
template <class Record>
Reader Reads(BOOL (*read)(JSONRPCMessage*, IRPCObject*, Record*)) {
  return [read](JSONRPCMessage* m, IRPCObject* o) {
    Record got;
    return read(m, o, &got) != 0;
  };
}

Reader ReadsOwner() {
  return [](JSONRPCMessage* m, IRPCObject* o) {
    OrvelOwnerInfo got;
    const bool ok = ReadOwnerInfo(m, o, &got) != 0;
    // Called after a failure too. A failing reader leaves the record zeroed, so there are only
    // null pointers to free then.
    FreeOwnerInfoTexts(&got);
    return ok;
  };
}

// The readers' limits: a text one above its field fails (it is not cut), a
// version above the class's, a member of another type.
TEST(RPCRecords, ReadersKeepTheirLimits) {
  // A zeroed record gives a text in which each member is present and empty or false, so the rows
  // below can find an exact piece such as "port":"" and replace it.
  OrvelProxySettings proxy = {};
  const std::string proxyText = Write([&](JSONRPCMessage* m, IRPCItem* t) { return WriteProxySettings(m, &proxy, t); });
  OrvelTSLSettings tsl = {};
  const std::string tslText = Write([&](JSONRPCMessage* m, IRPCItem* t) { return WriteTSLSettings(m, &tsl, t); });
  OrvelKeyMedia media = {};
  const std::string mediaText = Write([&](JSONRPCMessage* m, IRPCItem* t) { return WriteKeyMedia(m, &media, t); });
  OrvelModeSettings mode = {1, 0};
  const std::string modeText = Write([&](JSONRPCMessage* m, IRPCItem* t) { return WriteModeSettings(m, &mode, t); });
  OrvelOwnerInfo owner = OwnerFixture();
  char szFullName[] = "Full Name";
  // Plain Latin letters in place of the Cyrillic fixture, which would be written as escapes. The
  // piece searched for below can then be spelled as it stands in the text.
  owner.subjFullName = szFullName;
  const std::string ownerText = Write([&](JSONRPCMessage* m, IRPCItem* t) { return WriteOwnerInfo(m, &owner, t); });
  const std::string fullName = "\"subjFullName\":\"Full Name\"";
  // Each case alters one piece of a good text. The lengths come in pairs, the longest accepted and
  // one more: 5 and 6 for the port, 2560 and 2561 for the TSL address, 64 and 65 for the key media
  // password, 73 and 74 for the full name. The mode accepts version 0 and refuses 2, so its
  // version is bounded from above only. A number is no substitute for a boolean, and a missing
  // member is an error, not a default.
  struct Row {
    const char* what;
    std::string text;
    Reader read;
    bool ok;
  } rows[] = {
      {"port of 5", Replace(proxyText, "\"port\":\"\"", "\"port\":" + Quoted(5, '8')), Reads(ReadProxySettings), true},
      {"port of 6", Replace(proxyText, "\"port\":\"\"", "\"port\":" + Quoted(6, '8')), Reads(ReadProxySettings), false},
      {"useProxy a number", Replace(proxyText, "\"useProxy\":false", "\"useProxy\":1"), Reads(ReadProxySettings), false},
      {"proxy without user", Replace(proxyText, ",\"user\":\"\"", ""), Reads(ReadProxySettings), false},
      {"another class", Replace(proxyText, "OrvelProxySettings", "OrvelLDAPSettings"), Reads(ReadProxySettings), false},
      {"tslAddress of 2560", Replace(tslText, "\"tslAddress\":\"\"", "\"tslAddress\":" + Quoted(2560)),
       Reads(ReadTSLSettings), true},
      {"tslAddress of 2561", Replace(tslText, "\"tslAddress\":\"\"", "\"tslAddress\":" + Quoted(2561)),
       Reads(ReadTSLSettings), false},
      {"key media password of 64", Replace(mediaText, "\"password\":\"\"", "\"password\":" + Quoted(64)),
       Reads(ReadKeyMedia), true},
      {"key media password of 65", Replace(mediaText, "\"password\":\"\"", "\"password\":" + Quoted(65)),
       Reads(ReadKeyMedia), false},
      {"mode version 0", Replace(modeText, "\"classVersion\":1", "\"classVersion\":0"), Reads(ReadModeSettings), true},
      {"mode version 2", Replace(modeText, "\"classVersion\":1", "\"classVersion\":2"), Reads(ReadModeSettings), false},
      {"subjFullName of 73", Replace(ownerText, fullName, "\"subjFullName\":" + Quoted(73)), ReadsOwner(), true},
      {"subjFullName of 74", Replace(ownerText, fullName, "\"subjFullName\":" + Quoted(74)), ReadsOwner(), false},
      {"owner version 2", Replace(ownerText, "\"classVersion\":1", "\"classVersion\":2"), ReadsOwner(), false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(ReadText(row.text, row.read), row.ok) << row.what;

  // A reader that fails part way frees what it allocated (the leak checker
  // sees it) and leaves the record zeroed.
  OrvelOwnerInfo got;
  // Garbage to start with, so the zeros found below can only come from the reader.
  memset(&got, 0x5A, sizeof got);
  EXPECT_FALSE(ReadText(Replace(ownerText, "\"subjDRFOCode\":\"\"", "\"subjDRFOCode\":7"),
                        [&](JSONRPCMessage* m, IRPCObject* o) { return ReadOwnerInfo(m, o, &got) != 0; }));
  const OrvelOwnerInfo zero = {};
  // Callers build on this: they may free a record after a failed read without first asking how far
  // the reader got.
  EXPECT_EQ(memcmp(&got, &zero, sizeof got), 0);
}

// "OrvelInfo" is only read: "UNZR" and "country" from class version 3.
TEST(RPCRecords, UserInfoReadsTheMembersOfItsVersion) {
  const std::string members =
      "\"commonName\":\"\\u041F\",\"locality\":\"L\",\"state\":\"S\",\"organization\":\"O\",\"orgUnit\":\"U\","
      "\"title\":\"T\",\"street\":\"St\",\"phone\":\"1\",\"surname\":\"Sn\",\"givenname\":\"G\",\"EMail\":\"e@x\","
      "\"DNS\":\"d.x\",\"EDRPOUCode\":\"12345678\",\"DRFOCode\":\"1234567890\",\"NBUCode\":\"N\",\"SPFMCode\":\"P\","
      "\"OCode\":\"OC\",\"OUCode\":\"OU\",\"userCode\":\"UC\",\"UPN\":\"u@x\",\"UNZR\":\"19900101-00001\","
      "\"country\":\"UA\"";
  // Wraps the given members in the frame of a class object, so the same members can be offered
  // under different versions.
  auto text = [&](int version, const std::string& fields) {
    return "{\"className\":\"OrvelInfo\",\"classVersion\":" + std::to_string(version) + ",\"classFields\":{" +
           fields + "}}";
  };
  // One record serves all the reads below and is not cleared between them, so each read has to
  // overwrite what the one before left.
  OrvelInfo info;
  auto read = [&](JSONRPCMessage* m, IRPCObject* o) { return ReadOrvelInfo(m, o, &info) != 0; };
  ASSERT_TRUE(ReadText(text(3, members), read));
  EXPECT_EQ(info.version, 3u);
  // The name came in as the JSON escape for U+041F and is stored as its single Windows-1251 byte.
  EXPECT_STREQ(info.commonName, "\xCF");
  EXPECT_STREQ(info.DRFOCode, "1234567890");
  EXPECT_STREQ(info.UNZR, "19900101-00001");
  EXPECT_STREQ(info.country, "UA");
  // The same members under version 2. UNZR and country are in the text but are not taken, and the
  // values left by the version 3 read must be gone, so the reader empties them itself.
  ASSERT_TRUE(ReadText(text(2, members), read));
  EXPECT_EQ(info.version, 2u);
  EXPECT_STREQ(info.UPN, "u@x");
  EXPECT_STREQ(info.UNZR, "");
  EXPECT_STREQ(info.country, "");
  EXPECT_FALSE(ReadText(text(4, members), read));
  // The country holds two characters: "UA" fits, while "UKR" is refused and not cut to "UK".
  EXPECT_FALSE(ReadText(text(3, Replace(members, "\"country\":\"UA\"", "\"country\":\"UKR\"")), read));
  EXPECT_FALSE(ReadText(text(3, Replace(members, ",\"title\":\"T\"", "")), read));
}

// The time info inside a signer, the time-stamp rule of the reader, and the
// text form of a signer.
TEST(RPCRecords, SignerTimesAndText) {
  OrvelTimeInfo time = {};
  // Version 1 together with a stamp that is set. The writer puts the stamp members into the text
  // whatever the version, which leaves the choice to the reader.
  time.version = 1;
  time.isTimeAvail = 1;
  time.time = CalendarTime(2024, 3, 5, 9, 7, 1);
  time.isSignTimeStampAvail = 1;
  time.signTimeStamp = CalendarTime(2024, 3, 5, 9, 8, 0);
  const std::string v1 = Write([&](JSONRPCMessage* m, IRPCItem* t) { return WriteTimeInfo(m, &time, t); });
  // A version 1 record leaves the stamp untouched even with the members there.
  OrvelTimeInfo got;
  ASSERT_TRUE(ReadText(v1, [&](JSONRPCMessage* m, IRPCObject* o) { return ReadTimeInfo(m, o, &got) != 0; }));
  // The record was not initialized before the read, so these zeros were written by the reader and
  // do not come from the test.
  EXPECT_EQ(got.isSignTimeStampAvail, 0);
  EXPECT_EQ(got.signTimeStamp.wYear, 0);
  EXPECT_EQ(got.time.wMinute, 7);

  const OrvelSignInfo sign = SignFixture();
  const std::string signText = Write([&](JSONRPCMessage* m, IRPCItem* t) { return WriteSignInfo(m, &sign, nullptr, 0, t); });
  // A block that is absent is written as null and not as an empty string, which lets a page tell
  // "no data" from data of length 0.
  EXPECT_NE(signText.find("\"data\":null"), std::string::npos) << signText;
  OrvelSignInfo back;
  auto readSign = [&](JSONRPCMessage* m, IRPCObject* o) {
    const bool ok = ReadSignInfo(m, o, &back) != 0;
    // Runs whatever the answer was, which relies on a failing reader leaving null pointers behind.
    FreeSignInfoTexts(&back);
    return ok;
  };
  // The 31st of February has the right form but is no date. TextToTime alone would take it, so the
  // signer's reader must check the calendar beyond the pattern.
  EXPECT_FALSE(ReadText(Replace(signText, "05.03.2024 09:07:01", "31.02.2024 09:07:01"), readSign));
  // Signer and sender have the same members, so the class name is the one thing that tells them
  // apart, and the reader has to refuse the other's.
  EXPECT_FALSE(ReadText(Replace(signText, "\"className\":\"OrvelSignInfo\"", "\"className\":\"OrvelSenderInfo\""),
                        readSign));
  // Replace takes the first match, and classFields is written ahead of classVersion. The match is
  // therefore the nested ownerInfo and not the outer object: the owner becomes version 2, and its
  // refusal fails the whole signer.
  EXPECT_FALSE(ReadText(Replace(signText, "\"classVersion\":1}", "\"classVersion\":2}"), readSign));

  char szSubject[] = "CN=A";
  // Only the subject and the time are set. isTimeAvail stays 0, and the text form expected below
  // shows the time regardless.
  OrvelSignInfo a = {};
  a.subject = szSubject;
  a.time = CalendarTime(2024, 3, 5, 9, 7, 1);
  JSONRPCMessage message(1, 1);
  RefHolder<IRPCItem> item;
  ASSERT_TRUE(message.CreateItem(item.out()));
  ASSERT_TRUE(WriteSignInfoText(&a, item.get()));
  // The item is rendered as JSON, so the line break between the subject and the time appears as
  // the escape \n inside quotes.
  EXPECT_EQ(ItemText(item.get()), "\"CN=A\\n05.03.2024 09:07:01\"");
}

// The extended certificate texts follow the service's string code page, but
// for the four members of later versions; flags of other values than 1.
TEST(RPCRecords, StringCodePageAndFlagValues) {
  OrvelCertificateInfoEx c = CertificateExFixture(9);
  char szUTF8[] = "\xD0\x90";
  c.subjCN = szUTF8;
  c.subject = szUTF8;
  // These three texts of the fixture hold Windows-1251 letters, which are not valid UTF-8. They
  // are replaced because the first write below reads them as UTF-8.
  c.subjFullName = szUTF8;
  // 65001 is UTF-8. The two bytes in subjCN then become one character, U+0410, while the same two
  // bytes in subjUNZR are still taken as Windows-1251 and give U+0420 U+0452.
  const std::string utf8 = Write([&](JSONRPCMessage* m, IRPCItem* t) { return WriteCertificateInfoEx(m, &c, 65001, t); });
  EXPECT_NE(utf8.find("\"subjCN\":\"\\u0410\""), std::string::npos) << utf8;
  EXPECT_NE(utf8.find("\"subjUNZR\":\"\\u0420\\u0452\""), std::string::npos) << utf8;
  // The same record under 1251: now subjCN is also read byte by byte and comes out as two
  // characters, like subjUNZR.
  const std::string cp1251 = Write([&](JSONRPCMessage* m, IRPCItem* t) { return WriteCertificateInfoEx(m, &c, 1251, t); });
  EXPECT_NE(cp1251.find("\"subjCN\":\"\\u0420\\u0452\""), std::string::npos) << cp1251;
  EXPECT_NE(cp1251.find("\"chainLength\":-1"), std::string::npos) << cp1251;

  // Only 1 is written as true. The value 2 gives false just as 0 does, so the writer compares with
  // 1 and does not test for nonzero.
  for (INT flag : {0, 1, 2}) {
    const std::string text =
        Write([&](JSONRPCMessage* m, IRPCItem* t) { return WritePrivateKeyInfoEx(m, 1, 1, nullptr, flag, t); });
    EXPECT_NE(text.find(std::string("\"isTrustedKeyIDs\":") + (flag == 1 ? "true" : "false")), std::string::npos)
        << text;
    // A null list of ids becomes an empty array and not null, so a page can walk it without a
    // check.
    EXPECT_NE(text.find("\"keyIDs\":[]"), std::string::npos) << text;
  }
  const std::string made = Write([](JSONRPCMessage* m, IRPCItem* t) {
    return WriteMakeCertificateResult(m, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, t);
  });
  // The two absent blocks are written differently: the request as "" and the private key as null.
  // They can be searched as one piece because the members come out in alphabetical order.
  EXPECT_NE(made.find("\"cmpRequest\":\"\",\"privateKey\":null"), std::string::npos) << made;
  EXPECT_NE(made.find("\"certificates\":[]"), std::string::npos) << made;
}

// A setter hands the core library null for a password a page sent empty,
// which keeps the stored one.
TEST(RPCRecords, EmptyPasswordKeepsTheStoredOne) {
  // The settings writers blank their passwords, so a page that reads the settings and sends them
  // back returns "". Null here keeps that from erasing the stored password.
  EXPECT_EQ(SecretToStore(""), nullptr);
  EXPECT_EQ(SecretToStore(nullptr), nullptr);
  const char szNew[] = "new";
  // The comparison is of pointers: the caller's own text comes back and not a copy, so it has to
  // live until the library has taken it.
  EXPECT_EQ(SecretToStore(szNew), szNew);
}

// Lists of records: one class object per record, in order; none is [].
TEST(RPCRecords, ListsOfRecords) {
  OrvelCertificateInfoEx a = CertificateExFixture(9), b = CertificateExFixture(4);
  // The list only points at the two records, which must stay alive while it is written.
  OrvelCertificateInfoEx* items[] = {&a, &b};
  const CertificateInfoList list = {2, items};
  const std::string two = Write([&](JSONRPCMessage* m, IRPCItem* t) { return WriteCertificateInfoExList(m, &list, 1251, t); });
  // Searching backwards from position 0 can match at the start alone, so this asks for a text that
  // begins with "[{".
  ASSERT_EQ(two.rfind("[{", 0), 0u) << two;
  size_t n = 0;
  // Counts the elements by their class name; starting at + 1 steps over the match just counted.
  for (size_t at = two.find("\"className\":\"OrvelCertificateInfoEx\""); at != std::string::npos;
       at = two.find("\"className\":\"OrvelCertificateInfoEx\"", at + 1))
    n++;
  EXPECT_EQ(n, 2u) << two;
  // The first element is the version 9 record, the second the version 4 one.
  EXPECT_LT(two.find("\"fingerprint\""), two.find("},{")) << two;
  // The search starts at the border between the two elements. The version 4 fixture has a
  // fingerprint set as well, so finding one there would mean the writer ignored the record's
  // version.
  EXPECT_EQ(two.find("\"fingerprint\"", two.find("},{")), std::string::npos) << two;
  const CertificateInfoList none = {0, nullptr};
  // An empty list and a null list, on the next line, both give "[]", so the caller does not have
  // to tell them apart.
  EXPECT_EQ(Write([&](JSONRPCMessage* m, IRPCItem* t) { return WriteCertificateInfoExList(m, &none, 1251, t); }), "[]");
  EXPECT_EQ(Write([&](JSONRPCMessage* m, IRPCItem* t) { return WriteCertificateInfoExList(m, nullptr, 1251, t); }), "[]");

  char szHash[] = "h1";
  // The second error is given in hexadecimal and expected in decimal: 0x34 is 3 * 16 + 4 = 52. The
  // null signature and status texts are expected as "".
  OrvelRemsigSignHashResult r1 = {1, 0, szHash, nullptr, 0, nullptr}, r2 = {1, 0x34, szHash, nullptr, 7, nullptr};
  OrvelRemsigSignHashResult* results[] = {&r1, &r2};
  // Compared whole, which also fixes the order of the output: the keys stand alphabetically within
  // each object and the records in the order of the array.
  EXPECT_EQ(Write([&](JSONRPCMessage* m, IRPCItem* t) { return WriteRemsigSignHashResults(m, results, 2, t); }),
            "[{\"classFields\":{\"error\":0,\"hash\":\"h1\",\"signature\":\"\",\"status\":\"\",\"statusCode\":0,"
            "\"version\":1},\"className\":\"OrvelRemsigSignHashResult\",\"classVersion\":1},"
            "{\"classFields\":{\"error\":52,\"hash\":\"h1\",\"signature\":\"\",\"status\":\"\",\"statusCode\":7,"
            "\"version\":1},\"className\":\"OrvelRemsigSignHashResult\",\"classVersion\":1}]");

  // A generated request's class at its index of the handler's array.
  const OrvelRequestInfo request = RequestFixture();
  const std::string element = Write([&](JSONRPCMessage* m, IRPCItem* t) {
    // Write renders the item after this holder has released the array, so SetArray has to keep
    // hold of what it was given.
    RefHolder<IRPCArray> array;
    const BYTE der[] = {0x30, 0x00};
    // The first step that fails ends the chain and turns the result into the failure marker, which
    // the checks below do not match. Slot 0 is filled beforehand to show that the writer touches
    // only the index it is given.
    return m->CreateArray(2, array.out()) && array->SetString(0, "first", 1251) &&
           WriteRequestInfoElement(m, der, sizeof der, 1, "r.p10", &request, array.get(), 1) &&
           t->SetArray(array.get());
  });
  EXPECT_EQ(element.rfind("[\"first\",{\"classFields\":{", 0), 0u) << element;
  EXPECT_NE(element.find("\"defaultRequestFileName\":\"r.p10\""), std::string::npos) << element;
  // The bytes travel as Base64: 0x30 0x00 is 16 bits, split into the values 12, 0 and 0, which are
  // M, A and A, and one = pads the group to four.
  EXPECT_NE(element.find("\"request\":\"MAA=\""), std::string::npos) << element;
}

}  // namespace
