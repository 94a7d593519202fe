#ifndef OVSIGN_CMS_SIGNINGTESTSUPPORT_H
#define OVSIGN_CMS_SIGNINGTESTSUPPORT_H

// National parties for the signing tests, made in a started library: an
// authority on a DSTU 4145 curve whose certificate is signed by its own key,
// and a signer, a time-stamp server and a server without the time-stamping
// purpose, all issued by it. The keys are d = n - 1 (public key P, the
// authority) and d = 1 (public key -P, every other party), so no curve
// arithmetic is needed here.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Dstu4145Curves.h"
#include "RefHolder.h"
#include "TempFolder.h"
#include "cms/testing/CryptoExportsTestSupport.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/codecs/TextCodecs.h"
#include "formats/keys/HeldKey.h"
#include "formats/testing/SPKIFormatsTestSupport.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "settings/SettingsStartup.h"

namespace cmstest {

using Bytes = std::vector<uint8_t>;

inline Blob AsBlob(const Bytes& b) {
  return Blob{b.size(), const_cast<BYTE*>(b.data())};
}

inline Bytes Take(Blob& b) {
  Bytes out(b.data, b.data + b.length);
  ThePKIFormats()->FreeBlob(&b);
  return out;
}

inline Bytes HexBytes(const std::string& hex) {
  std::string h = hex.size() % 2 ? "0" + hex : hex;
  Bytes out;
  for (size_t i = 0; i < h.size(); i += 2)
    out.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
  return out;
}

// Base64 text of bytes and bytes of a Base64 text (characters outside the
// alphabet skipped; empty when it does not decode).
inline std::string Base64Text(const Bytes& b) {
  const Blob blob = AsBlob(b);
  char* p = Base64Encode(&blob, nullptr);
  std::string s = p != nullptr ? p : "";
  CodecFreeMemory(p);
  return s;
}
inline Bytes Base64Bytes(const std::string& s) {
  Blob b = {0, nullptr};
  if (!Base64DecodeEx(s.c_str(), s.size(), &b, TRUE))
    return {};
  Bytes out(b.data, b.data + b.length);
  CodecFreeMemory(b.data);
  return out;
}

inline IPKICertificate* DecodedCertificate(const Bytes& der) {
  Blob b = AsBlob(der);
  IPKICertificate* c = nullptr;
  return ThePKIFormats()->DecodeCertificate(&b, &c) ? c : nullptr;
}

struct Party {
  Bytes der;
  ov::RefHolder<IPKICertificate> cert;
  ov::RefHolder<IPKIPrivateKey> key;
};

constexpr const char* kNationalKeyOid = "1.2.804.2.1.1.1.1.3.1.1";
constexpr const char* kTimeStampingOid = "1.3.6.1.5.5.7.3.8";

// The party the signing frame takes as the current key in a test (null:
// none), and the frame's reader of it.
inline Party*& CurrentTestParty() {
  static Party* s_pParty = nullptr;
  return s_pParty;
}
inline HeldKey CurrentTestKey() {
  Party* pParty = CurrentTestParty();
  return pParty != nullptr ? HeldKey::Referencing(pParty->key.get(), pParty->cert.get()) : HeldKey();
}

class NationalPki {
 public:
  // Builds the four parties on a curve of the vector file ("M257_PB").
  ::testing::AssertionResult Make(const std::string& curve) {
    using namespace spkitest;
    m_curve = ovtest::Dstu4145CurveNamed(curve);
    if (m_curve == nullptr)
      return ::testing::AssertionFailure() << "no curve " << curve;
    Bytes caTemplate = Template(true, 0x60, Bytes(), "Test National CA", "Test National CA", 1);
    ov::RefHolder<IPKICertificate> draft(DecodedCertificate(caTemplate));
    if (!draft)
      return ::testing::AssertionFailure() << "the authority's draft does not decode";
    m_ca.key = ov::RefHolder<IPKIPrivateKey>(Key(draft.get(), true));
    if (!m_ca.key || !Issue(caTemplate, draft.get(), 1, true, m_ca))
      return ::testing::AssertionFailure() << "the authority's certificate was not issued";
    Bytes eku = ExtKeyUsageExt({kTimeStampingOid});
    if (!IssueParty(Template(false, 0x03, Bytes(), "Test Signer", "Test National CA", 2), 2, m_signer) ||
        !IssueParty(Template(false, 0x03, eku, "Test National TSA", "Test National CA", 3), 3, m_tsa) ||
        !IssueParty(Template(false, 0x03, Bytes(), "Test Plain Server", "Test National CA", 4), 4, m_plain))
      return ::testing::AssertionFailure() << "a party's certificate was not issued";
    return ::testing::AssertionSuccess();
  }
  // Reload decodes the parties again after a restart of the library.
  ::testing::AssertionResult Reload() {
    for (Party* p : {&m_ca, &m_signer, &m_tsa, &m_plain}) {
      p->cert = ov::RefHolder<IPKICertificate>(DecodedCertificate(p->der));
      if (!p->cert)
        return ::testing::AssertionFailure() << "a party does not decode";
      p->key = ov::RefHolder<IPKIPrivateKey>(Key(p->cert.get(), p == &m_ca));
      if (!p->key)
        return ::testing::AssertionFailure() << "a party's key cannot be made";
    }
    return ::testing::AssertionSuccess();
  }
  // Clear releases every object; before the library stops.
  void Clear() {
    for (Party* p : {&m_signer, &m_tsa, &m_plain, &m_ca}) {
      p->cert.Reset();
      p->key.Reset();
    }
  }
  Party& Authority() { return m_ca; }
  Party& Signer() { return m_signer; }
  Party& TimeStampServer() { return m_tsa; }
  Party& PlainServer() { return m_plain; }

  // IssueSigner: another signer of the authority, with further extensions.
  bool IssueSigner(const Bytes& extra, BYTE serialByte, Party& party) {
    return IssueParty(Template(false, 0x03, extra, "Test Other Signer", "Test National CA", serialByte), serialByte,
                      party);
  }

  // IssueNamed: another party of the authority (the key -P) named `cn`,
  // with the key usage, further extensions and validity given.
  bool IssueNamed(const char* cn, unsigned keyUsage, const Bytes& extra, BYTE serialByte, const SYSTEMTIME& from,
                  const SYSTEMTIME& to, Party& party) {
    const BYTE serial[20] = {0x51, serialByte};
    if (!IssueWithRecord(Template(false, keyUsage, extra, cn, "Test National CA", serialByte), m_ca.cert.get(), serial,
                         false, party, from, to))
      return false;
    party.key = ov::RefHolder<IPKIPrivateKey>(Key(party.cert.get(), false));
    return (bool)party.key;
  }

  // IssueSignerWithSerial: another signer (the same key) under the whole
  // 20-byte serial record given.
  bool IssueSignerWithSerial(const BYTE* serial, Party& party) {
    if (!IssueWithRecord(Template(false, 0x03, Bytes(), "Test Serial Signer", "Test National CA", 8), m_ca.cert.get(),
                         serial, false, party))
      return false;
    party.key = ov::RefHolder<IPKIPrivateKey>(Key(party.cert.get(), false));
    return (bool)party.key;
  }

  // GiveAgreementKey: the party's key object also holds the key-agreement
  // key of `agreement`, a party of this authority (so of the key -P, d = 1),
  // and the party's certificate links the key-agreement certificate.
  bool GiveAgreementKey(Party& party, const Party& agreement) const {
    const Bytes d = KeyBytes(false);
    BYTE pub[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof pub;
    ov::RefHolder<IPKIKeyParameters> parameters;
    return agreement.cert->GetNationalPublicKey(pub, &length, parameters.out()) == 0 &&
           party.key->SetKeyAgreementKey(d.data(), (DWORD)d.size()) == 0 &&
           party.key->SetKeyAgreementParameters(parameters.get()) == 0 &&
           party.cert->SetLinkedCertificate(PKI_KEY_NATIONAL, agreement.cert.get()) == 0;
  }

  // A certificate of the signer's key as an issuer that signs with a DSTU
  // 7564 hash would leave it: its signature algorithm names `hashOid`. The
  // signature itself is not a real one.
  Bytes CertificateSignedWith(const std::string& hashOid) const {
    using namespace spkitest;
    Bytes alg = Seq({Oid("1.2.804.2.1.1.1.1.3.6.1.1"), Oid(hashOid)});
    Bytes tbs = Tbs(false, 0x03, Bytes(), "Test Signer", "Test National CA", 9, alg);
    return Seq({tbs, alg, Bits(Octets(Bytes(64, 0x42)))});
  }

 private:
  Bytes PublicKey(bool bAuthority) const {
    Bytes point = HexBytes(m_curve->pCompressed);
    point.insert(point.begin(), (m_curve->m + 7) / 8 - point.size(), 0);
    if (!bAuthority)
      point.back() ^= 1;  // -P
    std::reverse(point.begin(), point.end());
    return point;
  }
  Bytes Tbs(bool bAuthority, unsigned keyUsage, const Bytes& extra, const char* cn, const char* issuerCN,
            uint64_t serial, Bytes algorithm = Bytes()) const {
    using namespace spkitest;
    if (algorithm.empty())
      algorithm = Seq({Oid(kNationalKeyOid)});
    Bytes spki = Seq({Seq({Oid(kNationalKeyOid), Seq({Oid(m_curve->oid)})}), Bits(Octets(PublicKey(bAuthority)))});
    Bytes subject = Name({Attribute("2.5.4.6", Printable("UA")), Attribute("2.5.4.3", Utf8(cn))});
    Bytes issuer = Name({Attribute("2.5.4.6", Printable("UA")), Attribute("2.5.4.3", Utf8(issuerCN))});
    Bytes validity = Seq({Tlv(0x17, Str("240101000000Z")), Tlv(0x17, Str("341231235959Z"))});
    Bytes ski = Ext("2.5.29.14", Octets(Bytes(32, bAuthority ? 0x5C : (uint8_t)(0x10 + serial))));
    Bytes exts = Seq({KeyUsageExt(keyUsage), ski, extra});
    if (bAuthority)
      exts = Seq({KeyUsageExt(keyUsage), ski, BasicConstraintsExt(true)});
    return Seq({Tlv(0xA0, Int(2)), Int(serial), algorithm, issuer, validity, subject, spki,
                Tlv(0xA3, exts)});
  }
  Bytes Template(bool bAuthority, unsigned keyUsage, const Bytes& extra, const char* cn, const char* issuerCN,
                 uint64_t serial) const {
    using namespace spkitest;
    Bytes sigAlg = Seq({Oid(kNationalKeyOid)});
    return Seq({Tbs(bAuthority, keyUsage, extra, cn, issuerCN, serial), sigAlg, Bits(Octets(Bytes(64, 0x42)))});
  }
  // The private key: n - 1 for the authority, 1 for the others,
  // little-endian in whole 16-bit words.
  Bytes KeyBytes(bool bAuthority) const {
    Bytes n = HexBytes(m_curve->n);
    size_t first = 0;
    while (first < n.size() && n[first] == 0)
      ++first;
    size_t bits = (n.size() - first) * 8;
    for (uint8_t top = n[first]; top && !(top & 0x80); top <<= 1)
      --bits;
    Bytes d(n.size(), 0);
    if (bAuthority) {
      d = n;
      d.back() -= 1;  // n is odd
    } else {
      d.back() = 1;
    }
    Bytes le(d.rbegin(), d.rend());
    le.resize(2 * ((bits + 15) / 16), 0);
    return le;
  }
  // The key object of a certificate.
  IPKIPrivateKey* Key(IPKICertificate* pCertificate, bool bAuthority) const {
    const Bytes le = KeyBytes(bAuthority);
    BYTE pub[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof pub;
    ov::RefHolder<IPKIKeyParameters> parameters;
    IPKIPrivateKey* key = nullptr;
    if (pCertificate->GetNationalPublicKey(pub, &length, parameters.out()) != 0 ||
        ThePKIFormats()->GetPKIInterface()->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY,
                                                            (void**)&key) != 0)
      return nullptr;
    if (key->SetNationalKey(le.data(), (DWORD)le.size(), parameters.get()) != 0) {
      key->Release();
      return nullptr;
    }
    return key;
  }
  bool Issue(const Bytes& templ, IPKICertificate* pIssuer, BYTE serialByte, bool bAuthority, Party& party) {
    const BYTE serial[20] = {0x51, serialByte};
    return IssueWithRecord(templ, pIssuer, serial, bAuthority, party);
  }
  bool IssueWithRecord(const Bytes& templ, IPKICertificate* pIssuer, const BYTE* serial, bool bAuthority,
                       Party& party, SYSTEMTIME from = {2025, 1, 0, 1, 0, 0, 0, 0},
                       SYSTEMTIME to = {2035, 1, 0, 1, 0, 0, 0, 0}) {
    Blob t = AsBlob(templ);
    Blob out = {0, nullptr};
    if (!ThePKIFormats()->IssueCertificate(&t, m_ca.key.get(), pIssuer, &from, &to, serial, 0, nullptr, nullptr,
                                           bAuthority ? 1 : 0, &out))
      return false;
    party.der = Take(out);
    party.cert = ov::RefHolder<IPKICertificate>(DecodedCertificate(party.der));
    return (bool)party.cert;
  }
  bool IssueParty(const Bytes& templ, BYTE serialByte, Party& party) {
    if (!Issue(templ, m_ca.cert.get(), serialByte, false, party))
      return false;
    party.key = ov::RefHolder<IPKIPrivateKey>(Key(party.cert.get(), false));
    return (bool)party.key;
  }

  const ovtest::Dstu4145CurveRecord* m_curve = nullptr;
  Party m_ca, m_signer, m_tsa, m_plain;
};

// A started library with its settings (store and time stamps off) and the
// national parties on M257.
class NationalSigningTest : public cryptotest::CryptoLibraryTest {
 protected:
  void SetUp() override {
    cryptotest::CryptoLibraryTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_TRUE(filestoretest::WriteSettings(m_dir.Dir(), {"", 0, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(LoadSettings(TRUE), 0u);
    ASSERT_TRUE(m_pki.Make("M257_PB"));
  }
  void TearDown() override {
    m_pki.Clear();
    cryptotest::CryptoLibraryTest::TearDown();
  }

  ovtest::TempFolder m_dir{"ovcms_"};
  NationalPki m_pki;
};

} // namespace cmstest

#endif
