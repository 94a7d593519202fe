// CRLs of `openssl ca -gencrl` (reasons, an invalidity date, a hold, an
// issuing distribution point, a delta CRL) decode through asnforms with
// the entries `openssl crl -text` lists, verify with the CA's key and fail
// when a byte changes; CRLs built and signed here pass `openssl crl -verify`.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "RevocationFixture.h"

namespace {

using namespace revtest;
using ovtest::ReadFile;
using ovtest::Shell;

// One revoked serial as the text dump shows it. A reason of -1 means the entry has no reason code
// at all, which differs from 0, an explicit "Unspecified".
struct TextEntry {
  std::string serial;  // hex, as openssl prints it
  int reason = -1;
  std::string invalidity;  // "Jan  2 03:04:05 2024 GMT" or empty
};

// The entries of `openssl crl -text`.
std::vector<TextEntry> EntriesOf(const std::string& text) {
  // Maps the reason texts openssl prints to the CRLReason numbers of the X.509 standard; 7 is
  // missing because the standard leaves it unused. The look-up goes through at(), so a text not
  // listed here throws and fails the test instead of passing as some default.
  static const std::map<std::string, int> kReasons = {
      {"Unspecified", 0},         {"Key Compromise", 1},          {"CA Compromise", 2},
      {"Affiliation Changed", 3}, {"Superseded", 4},              {"Cessation Of Operation", 5},
      {"Certificate Hold", 6},    {"Remove From CRL", 8},         {"Privilege Withdrawn", 9},
      {"AA Compromise", 10}};
  std::vector<TextEntry> out;
  std::istringstream in(text);
  // The dump puts an extension's title on one line and its value on the next, so pending carries
  // the title over to the following line.
  std::string line, pending;
  // Strips spaces only. A line that is blank or all spaces becomes an empty string, which also
  // avoids calling substr with npos.
  auto trim = [](std::string s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  };
  while (std::getline(in, line)) {
    std::string t = trim(line);
    if (t.rfind("Serial Number: ", 0) == 0) {
      // The prefix "Serial Number: " is 15 characters long, so the rest of the line is the serial.
      // The new entry starts with no reason and no date, and later lines fill in whichever is at
      // the back of the list.
      out.push_back({t.substr(15), -1, ""});
    } else if (!out.empty() && (t == "X509v3 CRL Reason Code:" || t == "Invalidity Date:")) {
      pending = t;
    } else if (!pending.empty()) {
      if (pending[0] == 'X') out.back().reason = kReasons.at(t);
      else out.back().invalidity = t;
      pending.clear();
    } else if (t.rfind("Signature Algorithm", 0) == 0 && !out.empty()) {
      // The dump names the signature algorithm twice, in the header and again after the entries.
      // The header line is passed over because no entry has been read yet; the second one ends the
      // list.
      break;
    }
  }
  return out;
}

// Turns a right-aligned, big-endian 20-byte number into the hex form openssl uses. Leading zero
// bytes are dropped, but the scan stops at index 19 so the last byte is always printed: bytes
// ending 10 00 give "1000", the number 5 gives "05" and zero gives "00".
std::string SerialHex(const BYTE serial[20]) {
  std::string s;
  char b[3];
  int i = 0;
  while (i < 19 && serial[i] == 0) ++i;
  // The comma joins the formatting and the append into one loop body. Two digits and the
  // terminator fill b exactly.
  for (; i < 20; ++i) snprintf(b, sizeof b, "%02X", serial[i]), s += b;
  return s;
}

// Formats a time the way openssl prints it, so that the two can be compared as strings. The day is
// padded with a space, not a zero: 2 January gives "Jan  2". wMonth counts from 1, hence the
// subtraction.
std::string OpensslTime(const SYSTEMTIME& t) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char b[40];
  snprintf(b, sizeof b, "%s %2u %02u:%02u:%02u %u GMT", kMonths[t.wMonth - 1], t.wDay, t.wHour, t.wMinute, t.wSecond,
           t.wYear);
  return b;
}

class CrlTest : public RevocationFixture {
 protected:
  // Returns a decoded CRL that the caller must release, usually through Held, or null when
  // decoding fails, in which case the object is released here. Callers check for null themselves,
  // since a decoding failure records no test failure of its own.
  IPKICRLECDSA* DecodeCrl(const Bytes& der) {
    IPKICRLECDSA* crl = nullptr;
    EXPECT_EQ(m_lib->CreateInstance(PKI_CLASS_CRL, PKI_IID_CRL_ECDSA, (void**)&crl), 0u);
    PKIBlob in = {(DWORD)der.size(), const_cast<BYTE*>(der.data())};
    if (crl && crl->Decode(&in) != 0) {
      crl->Release();
      return nullptr;
    }
    return crl;
  }
  // Reads the signature kind from the CRL, takes the matching public key from the issuer and
  // returns the result of the check, 0 when the signature holds. The values 97 to 99 show which
  // preparatory call failed, so that a failed key look-up is not mistaken for a bad signature.
  DWORD Verify(IPKICRLECDSA* crl, IPKICertificate3* issuer) {
    DWORD kind = 0;
    if (crl->GetSignatureKind(&kind)) return 99;
    if (kind == PKI_KEY_RSA) {
      BYTE key[PKI_RSA_KEY_MAX];
      DWORD length = 0;
      if (issuer->GetRSAPublicKey(key, &length)) return 98;
      return crl->VerifyRSA(key, length);
    }
    // Each kind other than RSA is handled as ECDSA, whose check also needs the curve's domain
    // parameters beside the key.
    BYTE key[PKI_ECDSA_KEY_MAX], domain[540];
    WORD length = 0;
    if (issuer->GetECDSAPublicKey(key, &length, domain)) return 97;
    return crl->VerifyECDSA(key, length, domain);
  }
  // CRL numbers are read into 20 bytes like serials, so the same formatting applies and number 5
  // reads "05".
  static std::string Number(IPKICRLNumber* n) {
    BYTE v[20];
    EXPECT_EQ(n->GetNumber(v), 0u);
    return SerialHex(v);
  }
};

TEST_F(CrlTest, OpensslEntriesReasonsAndLookups) {
  std::string d = CA("rsa");
  Held<IPKICRLECDSA> crl(DecodeCrl(ReadFile(d + "/full.crl")));
  ASSERT_TRUE(crl);
  std::string text = Shell("openssl crl -inform DER -in " + d + "/full.crl -noout -text");
  std::vector<TextEntry> expected = EntriesOf(text);
  // The fixed count guards the parser too: if openssl's layout changed and EntriesOf found
  // nothing, the comparisons below would otherwise have nothing to fail on.
  ASSERT_EQ(expected.size(), 4u);

  DWORD count = 0;
  ASSERT_EQ(crl->GetEntryCount(&count), 0u);
  ASSERT_EQ(count, expected.size());
  // Relies on both sides listing the entries in the order they are encoded, so index i means the
  // same entry in each.
  for (DWORD i = 0; i < count; ++i) {
    Held<IPKICRLEntry> e;
    ASSERT_EQ(crl->GetEntry(i, e.out()), 0u);
    BYTE serial[20];
    ASSERT_EQ(e->GetSerialNumber(serial), 0u);
    EXPECT_EQ(SerialHex(serial), expected[i].serial);
    Held<IPKICRLReason> reason;
    DWORD r = e->GetReason(reason.out()), code = 99;
    // A missing extension must be reported as absent. Returning reason 0 instead would hide the
    // difference between no reason and "Unspecified".
    if (expected[i].reason < 0) {
      EXPECT_EQ(r, (DWORD)PKI_E_ABSENT) << i;
    } else {
      ASSERT_EQ(r, 0u);
      ASSERT_EQ(reason->GetReason(&code), 0u);
      EXPECT_EQ((int)code, expected[i].reason) << i;
    }
    Held<IPKIInvalidityDate> date;
    r = e->GetInvalidityDate(date.out());
    if (expected[i].invalidity.empty()) {
      EXPECT_EQ(r, (DWORD)PKI_E_ABSENT) << i;
    } else {
      ASSERT_EQ(r, 0u);
      SYSTEMTIME st;
      ASSERT_EQ(date->GetTime(&st), 0u);
      EXPECT_EQ(OpensslTime(st), expected[i].invalidity);
    }
    // The look-up finds the same entry.
    Held<IPKICRLEntry> found;
    ASSERT_EQ(crl->FindEntry(serial, found.out()), 0u);
    BYTE again[20];
    ASSERT_EQ(found->GetSerialNumber(again), 0u);
    EXPECT_EQ(memcmp(serial, again, 20), 0);
  }
  BYTE valid[20] = {0};
  // The serial 0x1004 sits in the last two of the 20 bytes, the same alignment GetSerialNumber
  // gives.
  valid[18] = 0x10, valid[19] = 0x04;  // e5, never revoked
  Held<IPKICRLEntry> none;
  EXPECT_EQ(crl->FindEntry(valid, none.out()), (DWORD)PKI_E_ABSENT);

  SYSTEMTIME thisUpdate, nextUpdate;
  ASSERT_EQ(crl->GetThisUpdate(&thisUpdate), 0u);
  ASSERT_EQ(crl->GetNextUpdate(&nextUpdate), 0u);
  EXPECT_NE(text.find("Last Update: " + OpensslTime(thisUpdate)), std::string::npos);
  EXPECT_NE(text.find("Next Update: " + OpensslTime(nextUpdate)), std::string::npos);
  WCHAR issuer[128];
  // The count goes in as the buffer's capacity and comes back as the name's length without a
  // terminator, as the exact string comparison below requires.
  DWORD chars = 128;
  ASSERT_EQ(crl->GetIssuerName(issuer, &chars), 0u);
  EXPECT_EQ(std::wstring(issuer, chars), L"CN=Test CA");

  Held<IPKICRLNumber> number, base;
  ASSERT_EQ(crl->GetCRLNumber(number.out()), 0u);
  EXPECT_EQ(Number(number.p), "05");
  EXPECT_EQ(crl->GetDeltaIndicator(base.out()), (DWORD)PKI_E_ABSENT);

  Held<IPKIGeneralNames> idp;
  DWORD flags = 0;
  ASSERT_EQ(crl->GetIssuingDistributionPoint(idp.out(), &flags), 0u);
  EXPECT_EQ(flags, 0x11u);
  DWORD kind = 0;
  WCHAR uri[64];
  chars = 64;
  ASSERT_EQ(idp->GetEntry(0, &kind, uri, &chars), 0u);
  EXPECT_EQ(kind, (DWORD)PKI_NAME_URI);
  EXPECT_EQ(std::wstring(uri, chars), L"http://ca.test/full.crl");

  // The authority key identifier is the CA's subject key identifier.
  Held<IPKICertificate3> ca(DecodeCertificate(ReadFile(d + "/ca.der")));
  ASSERT_TRUE(ca);
  Held<IPKIKeyIdentifier> aki, ski;
  ASSERT_EQ(crl->GetAuthorityKeyIdentifier(aki.out()), 0u);
  ASSERT_EQ(ca->GetSubjectKeyIdentifier(ski.out()), 0u);
  BYTE a[32], s[32];
  ASSERT_EQ(aki->GetValue(a), 0u);
  ASSERT_EQ(ski->GetValue(s), 0u);
  EXPECT_EQ(memcmp(a, s, 32), 0);

  // Encoding gives back the same bytes.
  PKIBlob out = {0, nullptr};
  ASSERT_EQ(crl->Encode(&out), 0u);
  // The bytes are copied out for the comparison before the library frees its buffer. Equality with
  // the file shows that decoding loses nothing, which a signature over the original bytes depends
  // on.
  EXPECT_EQ(Bytes(out.data, out.data + out.length), ReadFile(d + "/full.crl"));
  m_lib->FreeBlob(&out);
}

TEST_F(CrlTest, DeltaCrlNamesItsBase) {
  Held<IPKICRLECDSA> crl(DecodeCrl(ReadFile(CA("rsa") + "/delta.crl")));
  ASSERT_TRUE(crl);
  Held<IPKICRLNumber> number, base;
  ASSERT_EQ(crl->GetCRLNumber(number.out()), 0u);
  ASSERT_EQ(crl->GetDeltaIndicator(base.out()), 0u);
  // A delta CRL carries two numbers: its own, 6, and that of the full CRL it builds on, 3.
  // Different values make a mix-up of the two getters visible.
  EXPECT_EQ(Number(number.p), "06");
  EXPECT_EQ(Number(base.p), "03");
}

TEST_F(CrlTest, VerifiesWithTheIssuerAndFailsWhenAByteChanges) {
  for (const char* kind : {"rsa", "ec"}) {
    SCOPED_TRACE(kind);
    std::string d = CA(kind);
    Bytes der = ReadFile(d + "/full.crl");
    Held<IPKICertificate3> ca(DecodeCertificate(ReadFile(d + "/ca.der")));
    Held<IPKICRLECDSA> crl(DecodeCrl(der));
    ASSERT_TRUE(ca && crl);
    EXPECT_EQ(Verify(crl.p, ca.p), 0u);
    // The serial of the first entry is 0x1000: change its last byte.
    static const uint8_t kSerial[] = {0x02, 0x02, 0x10, 0x00};
    // The pattern is a whole DER integer: tag 02, length 02, value 10 00. Changing only the last
    // value byte makes the serial 0x1007 and leaves all lengths intact, so the CRL still decodes
    // and only the signature check can notice.
    auto at = std::search(der.begin(), der.end(), std::begin(kSerial), std::end(kSerial));
    ASSERT_NE(at, der.end());
    at[3] = 0x07;
    Held<IPKICRLECDSA> changed(DecodeCrl(der));
    ASSERT_TRUE(changed);
    EXPECT_EQ(Verify(changed.p, ca.p), (DWORD)PKI_E_SIGNATURE);
  }
}

TEST_F(CrlTest, BuiltHerePassesOpensslVerify) {
  for (const char* kind : {"rsa", "ec"}) {
    SCOPED_TRACE(kind);
    std::string d = CA(kind);
    Held<IPKICertificate3> ca(DecodeCertificate(ReadFile(d + "/ca.der")));
    Held<IPKIPrivateKey> key(LoadKey(ReadFile(d + "/ca.p8")));
    ASSERT_TRUE(ca && key);
    Held<IPKICRLECDSA> crl;
    ASSERT_EQ(m_lib->CreateInstance(PKI_CLASS_CRL, PKI_IID_CRL_ECDSA, (void**)crl.out()), 0u);
    DWORD zero = 0;
    ASSERT_EQ(crl->Initialize(&zero), 0u);
    // The issuer is taken over as the CA's own name object, because openssl finds the verifying
    // certificate by matching this name with the subject in the CA file.
    Held<IPKIName> subject;
    ASSERT_EQ(ca->GetSubjectNameObject(subject.out()), 0u);
    ASSERT_EQ(crl->SetIssuerName(subject.p), 0u);
    // The third SYSTEMTIME field is the day of the week, left at 0 here, so these are 2 and 9
    // March 2026 at 10:00.
    SYSTEMTIME now = {2026, 3, 0, 2, 10, 0, 0, 0}, next = {2026, 3, 0, 9, 10, 0, 0, 0};
    ASSERT_EQ(crl->SetThisUpdate(&now), 0u);
    ASSERT_EQ(crl->SetNextUpdate(&next), 0u);
    struct Row {
      BYTE last;
      int reason;
      bool invalidity;
    } rows[] = {{0x21, 1, true}, {0x22, 6, false}, {0x23, -1, false}};
    for (const Row& row : rows) {
      Held<IPKICRLEntry> e;
      ASSERT_EQ(m_lib->CreateInstance(PKI_CLASS_CRL_ENTRY, PKI_IID_CRL_ENTRY, (void**)e.out()), 0u);
      BYTE serial[20] = {0};
      serial[18] = 0x30, serial[19] = row.last;
      ASSERT_EQ(e->SetSerialNumber(serial), 0u);
      ASSERT_EQ(e->SetRevocationDate(&now), 0u);
      if (row.reason >= 0) {
        Held<IPKICRLReason> reason;
        ASSERT_EQ(m_lib->CreateInstance(PKI_CLASS_CRL_REASON, PKI_IID_CRL_REASON, (void**)reason.out()), 0u);
        ASSERT_EQ(reason->SetReason((DWORD)row.reason), 0u);
        ASSERT_EQ(e->SetReason(reason.p), 0u);
      }
      if (row.invalidity) {
        Held<IPKIInvalidityDate> date;
        ASSERT_EQ(m_lib->CreateInstance(PKI_CLASS_INVALIDITY_DATE, PKI_IID_INVALIDITY_DATE, (void**)date.out()), 0u);
        SYSTEMTIME then = {2026, 2, 0, 20, 8, 30, 0, 0};
        ASSERT_EQ(date->SetTime(&then), 0u);
        ASSERT_EQ(e->SetInvalidityDate(date.p), 0u);
      }
      ASSERT_EQ(crl->AddEntry(e.p), 0u);
    }
    Held<IPKIKeyIdentifier> ski;
    ASSERT_EQ(ca->GetSubjectKeyIdentifier(ski.out()), 0u);
    ASSERT_EQ(crl->SetAuthorityKeyIdentifier(ski.p), 0u);
    Held<IPKICRLNumber> number;
    ASSERT_EQ(m_lib->CreateInstance(PKI_CLASS_CRL_NUMBER, PKI_IID_CRL_NUMBER, (void**)number.out()), 0u);
    BYTE seven = 7;
    PKIBlob nb = {1, &seven};
    ASSERT_EQ(number->SetNumber(&nb), 0u);
    ASSERT_EQ(crl->SetCRLNumber(number.p), 0u);
    // One number object serves both extensions, so the CRL number and the delta's base are both 7,
    // and the indicator must read back as "07" at the end.
    ASSERT_EQ(crl->SetDeltaIndicator(number.p), 0u);

    PKIBlob out = {0, nullptr};
    // Encoding has to be refused until a signature exists; the same call succeeds once one of the
    // branches below has signed.
    EXPECT_EQ(crl->Encode(&out), (DWORD)PKI_E_EMPTY) << "unsigned";
    if (std::string(kind) == "rsa") {
      BYTE record[4800];
      DWORD length = sizeof record;
      uint32_t bits[2];
      ASSERT_EQ(key->GetRSAKey(record, &length, bits), 0u);
      ASSERT_EQ(crl->SignRSA(record, bits), 0u);
    } else {
      IPKIPrivateKey2* key2 = nullptr;
      // QueryInterface hands over a reference of its own, which k2 takes and releases at the end
      // of the branch.
      ASSERT_EQ(key->QueryInterface(PKI_IID_PRIVATE_KEY2, (void**)&key2), 0u);
      Held<IPKIPrivateKey2> k2(key2);
      // Within this branch d is the private key and hides the directory string of the same name,
      // which is visible again after the closing brace.
      BYTE d[64], domain[540];
      DWORD length = sizeof d;
      ASSERT_EQ(k2->GetECDSAKey(d, &length, nullptr, nullptr, domain), 0u);
      ASSERT_EQ(crl->SignECDSA(d, length, domain, 256), 0u);
    }
    ASSERT_EQ(crl->Encode(&out), 0u);
    Bytes der(out.data, out.data + out.length);
    m_lib->FreeBlob(&out);
    ovtest::WriteFile(d + "/made.crl", der);
    // openssl reports the verdict on standard error, so the streams are merged. Ending in cat
    // gives the pipeline cat's exit status, and the verdict is judged from the text alone.
    std::string verify =
        Shell("openssl crl -inform DER -in " + d + "/made.crl -CAfile " + d + "/ca.pem -noout -verify 2>&1 | cat");
    EXPECT_NE(verify.find("verify OK"), std::string::npos) << verify;
    std::vector<TextEntry> listed = EntriesOf(Shell("openssl crl -inform DER -in " + d + "/made.crl -noout -text"));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].serial, "3021");
    EXPECT_EQ(listed[0].reason, 1);
    EXPECT_EQ(listed[0].invalidity, "Feb 20 08:30:00 2026 GMT");
    EXPECT_EQ(listed[1].reason, 6);
    // The third row set no reason, so the parser's default must survive.
    EXPECT_EQ(listed[2].reason, -1);
    Held<IPKICRLECDSA> back(DecodeCrl(der));
    ASSERT_TRUE(back);
    EXPECT_EQ(Verify(back.p, ca.p), 0u);
    Held<IPKICRLNumber> base;
    ASSERT_EQ(back->GetDeltaIndicator(base.out()), 0u);
    EXPECT_EQ(Number(base.p), "07");
  }
}

TEST_F(CrlTest, NoNextUpdateIsAbsentNotFarAway) {
  Held<IPKICRLECDSA> crl;
  ASSERT_EQ(m_lib->CreateInstance(PKI_CLASS_CRL, PKI_IID_CRL_ECDSA, (void**)crl.out()), 0u);
  DWORD zero = 0, one = 1;
  // Initialize accepts 0 and rejects 1, and the rejected call must leave the object usable for the
  // next one.
  EXPECT_NE(crl->Initialize(&one), 0u);
  ASSERT_EQ(crl->Initialize(&zero), 0u);
  SYSTEMTIME t;
  EXPECT_EQ(crl->GetNextUpdate(&t), (DWORD)PKI_E_ABSENT);
  SYSTEMTIME next = {2026, 3, 0, 9, 10, 0, 0, 0};
  ASSERT_EQ(crl->SetNextUpdate(&next), 0u);
  // Passing null removes a next update that was set before, so the getter must report it absent
  // again, just as on a fresh CRL.
  ASSERT_EQ(crl->SetNextUpdate(nullptr), 0u);
  EXPECT_EQ(crl->GetNextUpdate(&t), (DWORD)PKI_E_ABSENT);
}

}  // namespace
