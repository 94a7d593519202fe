// ov: own unit (file-local names shared with other files)
// The XAdES engine signing in a started library over the core library's
// provider objects: detached, enveloping and enveloped XAdES-B with RSA and
// ECDSA keys of an openssl authority that xmlsec1 accepts, the signature's
// identifiers and element order, and the unsigned properties of the levels
// with time stamps and OCSP answers of openssl servers on 127.0.0.1 that
// `openssl ts` and `openssl ocsp` read back.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <xercesc/util/PlatformUtils.hpp>

#include "LocalServer.h"
#include "RefHolder.h"
#include "TempFolder.h"
#include "XMLText.h"
#include "XSECCryptoProviderImpl.h"
#include "XSECXAdES.h"
#include "XSECXAdESURIResolverImpl.h"
#include "certificates/NetFacade.h"
#include "cms/testing/SigningTestSupport.h"
#include "documents/xml/XMLCryptoObjects.h"
#include "frame/OutsideLibraries.h"
#include "keys/PrivateKeyOpening.h"
#include "library/testing/AuthorityServersTestSupport.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"
#include "settings/SettingsStartup.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An RSA authority with an RSA and an ECDSA signer (each in a PKCS #12
// file), a time-stamping authority and an OCSP responder.
const char kAuthorityScript[] =
    "set -e\n"
    "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj '/CN=XAdES Signing CA' -days 3 "
    "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null\n"
    "openssl x509 -in ca.pem -outform DER -out ca.der\n"
    "printf 'keyUsage=critical,digitalSignature,nonRepudiation\\nsubjectKeyIdentifier=hash\\n"
    "authorityKeyIdentifier=keyid\\n' > signer.ext\n"
    "printf 'keyUsage=critical,digitalSignature\\nextendedKeyUsage=OCSPSigning\\nsubjectKeyIdentifier=hash\\n"
    "authorityKeyIdentifier=keyid\\n' > ocsp.ext\n"
    "printf 'keyUsage=critical,digitalSignature,nonRepudiation\\nextendedKeyUsage=critical,timeStamping\\n"
    "subjectKeyIdentifier=hash\\nauthorityKeyIdentifier=keyid\\n' > tsa.ext\n"
    "openssl req -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.csr -subj '/CN=XAdES Signing RSA' 2>/dev/null\n"
    "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.csr "
    "-subj '/CN=XAdES Signing EC' 2>/dev/null\n"
    "openssl req -newkey rsa:2048 -nodes -keyout ocsp.key -out ocsp.csr -subj '/CN=XAdES Signing OCSP' 2>/dev/null\n"
    "openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj '/CN=XAdES Signing TSA' 2>/dev/null\n"
    "for n in rsa:7201:signer ec:7202:signer ocsp:7203:ocsp tsa:7204:tsa; do IFS=: read k s e <<< \"$n\"; "
    "openssl x509 -req -in $k.csr -CA ca.pem -CAkey ca.key -set_serial 0x$s -days 3 -extfile $e.ext "
    "-out $k.pem 2>/dev/null; openssl x509 -in $k.pem -outform DER -out $k.der; done\n"
    "for k in rsa ec; do openssl pkcs12 -export -in $k.pem -inkey $k.key -passout pass:xades-pass -out $k.p12; done\n"
    "end=$(date -u -d '+3 days' +%y%m%d%H%M%SZ)\n"
    "printf 'V\\t%s\\t\\t7201\\tunknown\\t/CN=XAdES Signing RSA\\nV\\t%s\\t\\t7202\\tunknown\\t/CN=XAdES Signing EC\\n' "
    "$end $end > index.txt\n"
    "printf '[ tsa ]\\ndefault_tsa = tsa1\\n[ tsa1 ]\\nserial = %s/tsaserial\\ncrypto_device = builtin\\n"
    "signer_cert = %s/tsa.pem\\nsigner_key = %s/tsa.key\\nsigner_digest = sha256\\n"
    "default_policy = 1.3.6.1.4.1.61001.1\\ndigests = sha1, sha256, sha384, sha512\\nordering = no\\n"
    "tsa_name = no\\ness_cert_id_chain = no\\ness_cert_id_alg = sha256\\n' \"$PWD\" \"$PWD\" \"$PWD\" > tsa.cnf\n"
    "echo 2A > tsaserial\n";

std::string B64(const Bytes& b) { return cmstest::Base64Text(b); }
std::u16string U16(const std::string& s) {
  ParserText t = XMLChFromUTF8(s.data(), s.size());
  return t ? std::u16string(t.get()) : std::u16string();
}

// Every match of the pattern's first group, in order.
std::vector<std::string> All(const std::string& text, const std::string& pattern) {
  std::vector<std::string> out;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str());
  return out;
}
std::string First(const std::string& text, const std::string& pattern) {
  std::vector<std::string> all = All(text, pattern);
  return all.empty() ? std::string() : all[0];
}
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Item {
  std::string name;
  std::string data;
};

class XAdESSigning : public filestoretest::AuthorityLibraryTest {
 protected:
  XAdESSigning() : AuthorityLibraryTest("xadessigning") {}
  static void SetUpTestSuite() {
    s_pki = new ovtest::TempFolder("ovxadessign_");
    s_ready = s_pki->Run(kAuthorityScript);
  }
  static void TearDownTestSuite() {
    delete s_pki;
    s_pki = nullptr;
  }
  void SetUp() override {
    for (const char* tool : {"xmlsec1 --version", "openssl version"})
      if (ovtest::RunQuiet(tool) != 0) {
        const char* ci = getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") FAIL() << tool << " is missing";
        GTEST_SKIP() << tool << " is missing";
      }
    ASSERT_TRUE(s_ready) << "openssl made no authority";
    ASSERT_NO_FATAL_FAILURE(StartLibrary(*s_pki, {"ca.der"}));
    if (IsSkipped()) return;
    static bool s_xml = [] {
      xc::XMLPlatformUtils::Initialize();
      return true;
    }();
    (void)s_xml;
    ASSERT_EQ(XSECInstallCryptoBridge(m_pFactory.get()), 0u);
  }

  // The openssl servers on 127.0.0.1, named in the settings.
  void StartServers() { m_servers.Start(*s_pki); }

  // The signer's key of the authority ("rsa" or "ec").
  IXMLPrivateKey* Key(const std::string& name) {
    std::string list = s_pki->Path(name + ".p12");
    list.push_back('\0');
    list.push_back('\0');
    IPKIPrivateKey* key = nullptr;
    EXPECT_EQ(OpenPrivateKeyFromFiles(list.data(), "xades-pass", &key), 0u);
    if (key == nullptr) return nullptr;
    ov::RefHolder<IPKICertificate> cert(cmstest::DecodedCertificate(s_pki->Read(name + ".der")));
    XMLPrivateKeyInfo info = {2, name == "rsa" ? (ULONGLONG)PKI_KEY_RSA : (ULONGLONG)PKI_KEY_ECDSA, key, cert.get(),
                              2, 32};
    IXMLPrivateKey* p = nullptr;
    EXPECT_EQ(m_pFactory->CreatePrivateKey(&info, &p), 0u);
    ReleasePrivateKey(key);
    return p;
  }

  // Sign: a new signature of the type over the items at the level; the
  // engine's code, the saved document in xml.
  DWORD Sign(IXMLPrivateKey* key, XAdESSignType type, const std::vector<Item>& items, XAdESSignLevel level,
             std::string& xml, const std::string& document = "") {
    XSECXAdESURIResolverImpl resolver;
    for (const Item& item : items)
      resolver.AddItem(U16(item.name).c_str(), nullptr, reinterpret_cast<const uint8_t*>(item.data.data()),
                       item.data.size(), XSECDataItemRefer);
    XSECXAdES engine(&resolver, m_pFactory.get());
    DWORD r = engine.Create(type, reinterpret_cast<const BYTE*>(document.data()), document.size(), nullptr, false);
    if (r != 0) return r;
    r = engine.Sign(key, type == XAdESSignTypeEnveloped && items.empty() ? nullptr : &resolver.GetItems(), level);
    if (r != 0) return r;
    BYTE* pb = nullptr;
    uint64_t cb = 0;
    r = engine.Save(&pb, &cb);
    if (pb != nullptr) {
      xml.assign(reinterpret_cast<const char*>(pb), cb);
      xc::XMLPlatformUtils::fgMemoryManager->deallocate(pb);
    }
    return r;
  }

  // xmlsec1's check of the saved signature, the key-info certificate
  // trusted through the authority, run in the folder of the detached items.
  ::testing::AssertionResult XmlsecVerifies(const std::string& xml) {
    m_dir.Write("signed.xml", Bytes(xml.begin(), xml.end()));
    ovtest::ShellResult v = ovtest::RunShell("(cd " + m_dir.Dir() +
                                             " && xmlsec1 --verify --id-attr:Id "
                                             "http://uri.etsi.org/01903/v1.3.2#:SignedProperties --trusted-pem " +
                                             s_pki->Path("ca.pem") + " signed.xml 2>&1)");
    if (v.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << v.output << "\n" << xml;
  }

  // Our own verification of a saved signature (the certificate's check
  // included), the detached items given again.
  DWORD Verify(const std::string& xml, const std::vector<Item>& items, ULONGLONG* pLevel = nullptr,
               uint64_t qwFlags = 0) {
    XSECXAdESURIResolverImpl resolver;
    for (const Item& item : items)
      resolver.AddItem(U16(item.name).c_str(), nullptr, reinterpret_cast<const uint8_t*>(item.data.data()),
                       item.data.size(), XSECDataItemRefer);
    XSECXAdES engine(&resolver, m_pFactory.get());
    DWORD r = engine.Load(reinterpret_cast<const BYTE*>(xml.data()), xml.size(), nullptr, false, nullptr);
    if (r != 0) return r;
    IXMLSignatureStore* store = nullptr;
    r = engine.Verify(nullptr, 0, 0, qwFlags, &store);
    if (store != nullptr) {
      if (pLevel != nullptr) *pLevel = store->GetSignLevel();
      store->Release();
    }
    return r;
  }

  static ovtest::TempFolder* s_pki;
  static bool s_ready;
  ovtest::TempFolder m_dir{"ovxadesdir_"};
};

ovtest::TempFolder* XAdESSigning::s_pki = nullptr;
bool XAdESSigning::s_ready = false;

// The xadesjs reader: verifies each signature file named and prints what it
// read of the signed properties, one line a file.
const char kXadesjsRead[] = R"(import * as xadesjs from 'xadesjs';
import * as xmldom from '@xmldom/xmldom';
import xpath from 'xpath';
import { webcrypto } from 'node:crypto';
import { readFileSync } from 'node:fs';
xadesjs.setNodeDependencies({ XMLSerializer: xmldom.XMLSerializer, DOMParser: xmldom.DOMParser,
  DOMImplementation: xmldom.DOMImplementation, xpath });
xadesjs.Application.setEngine('NodeJS', webcrypto);
for (const file of process.argv.slice(2)) {
  const doc = xadesjs.Parse(readFileSync(file, 'utf8'));
  const element = doc.getElementsByTagNameNS('http://www.w3.org/2000/09/xmldsig#', 'Signature')[0];
  const signed = new xadesjs.SignedXml(doc);
  signed.LoadXml(element);
  const ok = await signed.Verify();
  const ssp = signed.SignedProperties.SignedSignatureProperties;
  const cert = ssp.SigningCertificateV2.Item(0);
  const format = signed.SignedProperties.SignedDataObjectProperties.DataObjectFormats.Item(0);
  console.log([ok, ssp.SigningTime.Value.toISOString(), ssp.SigningCertificateV2.Count,
    cert.CertDigest.DigestMethod.Algorithm, Buffer.from(cert.CertDigest.DigestValue).toString('base64'),
    format.ObjectReference, format.MimeType].join(' '));
}
)";

// A responder certificate whose issuer lookup never ends: each issuer is a
// new certificate of another text, or (self-issued) the same text again.
class EndlessCertificate : public IXMLCertificate {
 public:
  EndlessCertificate(std::set<char*>* pTexts, int n, bool bSelfIssued)
      : m_pTexts(pTexts), m_n(n), m_bSelfIssued(bSelfIssued) {}
  DWORD GetVersion() override { return 13; }
  ULONGLONG Release() override {
    const ULONGLONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }
  ULONGLONG AddRef() override { return ++m_refs; }
  DWORD GetObject(DWORD, void**) override { return XML_UNSUPPORTED; }
  DWORD GetKeyType() override { return XML_KEY_RSA; }
  DWORD GetEncoded(char** ppszText, DWORD* pcchText) override {
    const std::string text = "TUlJ" + std::to_string(m_n);
    char* p = new char[text.size() + 1];
    memcpy(p, text.c_str(), text.size() + 1);
    m_pTexts->insert(p);
    *ppszText = p;
    *pcchText = (DWORD)text.size();
    return XML_OK;
  }
  DWORD Load(const char*, DWORD) override { return XML_UNSUPPORTED; }
  DWORD GetDigest(char**, DWORD*) override { return XML_UNSUPPORTED; }
  DWORD GetIssuerName(LPWSTR, DWORD) override { return XML_UNSUPPORTED; }
  DWORD GetSerialNumber(char**) override { return XML_UNSUPPORTED; }
  DWORD GetDigestEx(DWORD, char**, DWORD*) override { return XML_UNSUPPORTED; }
  DWORD GetIssuerCertificate(IXMLCertificate** ppIssuer) override {
    *ppIssuer = new EndlessCertificate(m_pTexts, m_bSelfIssued ? m_n : m_n + 1, m_bSelfIssued);
    return XML_OK;
  }
  DWORD GetHashAlgorithm(DWORD*) override { return XML_UNSUPPORTED; }

 private:
  std::set<char*>* m_pTexts;
  int m_n;
  bool m_bSelfIssued;
  ULONGLONG m_refs = 1;
};

// The authority's services with the real time stamp and status answer,
// the responder replaced by an endless certificate.
class EndlessServices : public IXMLCAServices {
 public:
  EndlessServices(IXMLCAServices* pReal, std::set<char*>* pTexts, bool bSelfIssued)
      : m_pReal(pReal), m_pTexts(pTexts), m_bSelfIssued(bSelfIssued) {}
  DWORD GetVersion() override { return m_pReal->GetVersion(); }
  ULONGLONG Release() override {
    m_pReal->Release();
    delete this;
    return 0;
  }
  DWORD GetTimeStamp(DWORD a, const BYTE* h, DWORD cb, IXMLCertificate* s, const char* ad, const char* po, DWORD k,
                     char** t, DWORD* ct, IXMLCertificate** pa) override {
    return m_pReal->GetTimeStamp(a, h, cb, s, ad, po, k, t, ct, pa);
  }
  DWORD GetCertificateStatus(IXMLCertificate* c, char** r, DWORD* cr, IXMLCertificate** ppResponder) override {
    IXMLCertificate* real = nullptr;
    const DWORD dw = m_pReal->GetCertificateStatus(c, r, cr, &real);
    if (real != nullptr) real->Release();
    *ppResponder = new EndlessCertificate(m_pTexts, 1, m_bSelfIssued);
    return dw;
  }

 private:
  IXMLCAServices* m_pReal;
  std::set<char*>* m_pTexts;
  bool m_bSelfIssued;
};

// The library's factory with those services; it frees the texts the
// endless certificates hand out.
class EndlessFactory : public IXMLCryptoProviderFactory {
 public:
  EndlessFactory(IXMLCryptoProviderFactory* pReal, bool bSelfIssued) : m_pReal(pReal), m_bSelfIssued(bSelfIssued) {}
  DWORD GetVersion() override { return m_pReal->GetVersion(); }
  DWORD FreeMemory(void* p, ULONGLONG cb) override {
    if (m_texts.erase(static_cast<char*>(p)) != 0) {
      delete[] static_cast<char*>(p);
      return XML_OK;
    }
    return m_pReal->FreeMemory(p, cb);
  }
  DWORD CreateHash(DWORD a, IXMLHash** p) override { return m_pReal->CreateHash(a, p); }
  DWORD CreatePrivateKey(const XMLPrivateKeyInfo* i, IXMLPrivateKey** p) override {
    return m_pReal->CreatePrivateKey(i, p);
  }
  DWORD CreateCertificate(IXMLCertificate** p) override { return m_pReal->CreateCertificate(p); }
  DWORD CreateSignatureStore(IXMLSignatureStore** p) override { return m_pReal->CreateSignatureStore(p); }
  DWORD CreateCAdESSignatureStore(IXMLCAdESSignatureStore** p) override {
    return m_pReal->CreateCAdESSignatureStore(p);
  }
  DWORD CreatePRNGenerator(IXMLPRNGenerator** p) override { return m_pReal->CreatePRNGenerator(p); }
  DWORD CreateCAServices(IXMLCAServices** pp) override {
    IXMLCAServices* real = nullptr;
    if (DWORD r = m_pReal->CreateCAServices(&real)) return r;
    *pp = new EndlessServices(real, &m_texts, m_bSelfIssued);
    return XML_OK;
  }
  DWORD CreateBASE64Coder(IXMLBASE64Coder** p) override { return m_pReal->CreateBASE64Coder(p); }
  DWORD CreateOtherTSLPointer(IXMLOtherTSLPointer** p) override { return m_pReal->CreateOtherTSLPointer(p); }
  DWORD CreateServiceInformationExtension(BOOL b, ULONGLONG k, IXMLServiceInformationExtension** p) override {
    return m_pReal->CreateServiceInformationExtension(b, k, p);
  }
  DWORD CreateQualificationElement(IXMLQualificationElement** p) override {
    return m_pReal->CreateQualificationElement(p);
  }
  DWORD CreateTSPService(IXMLTSPService** p) override { return m_pReal->CreateTSPService(p); }
  DWORD CreateTrustServiceProvider(IXMLTrustServiceProvider** p) override {
    return m_pReal->CreateTrustServiceProvider(p);
  }
  DWORD CreateTSL(IXMLTSL** p) override { return m_pReal->CreateTSL(p); }

 private:
  IXMLCryptoProviderFactory* m_pReal;
  bool m_bSelfIssued;
  std::set<char*> m_texts;
};

const char kEnvelopedDocument[] = "<Doc xmlns=\"urn:test\"><Item n=\"1\">Signed text</Item></Doc>";

// Each form with each key: xmlsec1 accepts the signature (the detached
// items beside it), and refuses it once a signed byte changed.
TEST_F(XAdESSigning, EachFormWithRSAAndECDSAIsAcceptedByXmlsec) {
  const struct {
    XAdESSignType type;
    const char* name;
  } forms[] = {{XAdESSignTypeDetached, "detached"},
               {XAdESSignTypeEnveloping, "enveloping"},
               {XAdESSignTypeEnveloped, "enveloped"}};
  for (const char* signer : {"rsa", "ec"}) {
    IXMLPrivateKey* key = Key(signer);
    ASSERT_NE(key, nullptr);
    for (const auto& form : forms) {
      SCOPED_TRACE(std::string(signer) + " " + form.name);
      std::vector<Item> items;
      if (form.type != XAdESSignTypeEnveloped) items = {{"report one.txt", "the first signed item"}, {"b.xml", "<b/>"}};
      for (const Item& item : items) m_dir.Write(item.name, Bytes(item.data.begin(), item.data.end()));
      std::string xml;
      ASSERT_EQ(Sign(key, form.type, items, XAdESSignLevelBasic, xml, kEnvelopedDocument), 0u);
      EXPECT_TRUE(XmlsecVerifies(xml));
      EXPECT_EQ(Count(xml, "UnsignedProperties"), 0u);
      // A changed item, object or document is refused.
      if (form.type == XAdESSignTypeDetached) {
        m_dir.Write("b.xml", Bytes{'<', 'c', '/', '>'});
        EXPECT_FALSE(XmlsecVerifies(xml));
      } else {
        std::string changed = xml;
        const std::string what = form.type == XAdESSignTypeEnveloped ? "Signed text" : B64(Bytes{'<', 'b', '/', '>'});
        ASSERT_NE(changed.find(what), std::string::npos) << xml;
        changed.replace(changed.find(what), 3, form.type == XAdESSignTypeEnveloped ? "Xig" : "PGM");
        EXPECT_FALSE(XmlsecVerifies(changed));
      }
    }
    key->Release();
  }
}

// One signature's identifiers come from one random value R: the signature
// id-R, its signed properties xades-id-R, its data references id-R-1 and
// id-R-2 in item order with a DataObjectFormat pointing at each, the
// reference to the signed properties last; enveloping objects o-id-R-n.
// A second signature has another R.
TEST_F(XAdESSigning, IdentifiersAndElementOrderFollowOneRandomValue) {
  IXMLPrivateKey* key = Key("rsa");
  ASSERT_NE(key, nullptr);
  const std::vector<Item> items = {{"a b.pdf", "A"}, {"\xd0\xb4\xd0\xb0\xd0\xbd\xd1\x96.bin", "B"}};
  std::string detached, enveloping, enveloped, again;
  ASSERT_EQ(Sign(key, XAdESSignTypeDetached, items, XAdESSignLevelBasic, detached), 0u);
  ASSERT_EQ(Sign(key, XAdESSignTypeEnveloping, items, XAdESSignLevelBasic, enveloping), 0u);
  ASSERT_EQ(Sign(key, XAdESSignTypeEnveloped, {}, XAdESSignLevelBasic, enveloped, kEnvelopedDocument), 0u);
  ASSERT_EQ(Sign(key, XAdESSignTypeDetached, items, XAdESSignLevelBasic, again), 0u);
  key->Release();

  const std::string r = First(detached, "<ds:Signature [^>]*Id=\"id-([0-9a-f]{32})\"");
  ASSERT_EQ(r.size(), 32u) << detached;
  EXPECT_NE(First(again, "<ds:Signature [^>]*Id=\"id-([0-9a-f]{32})\""), r);
  EXPECT_EQ(First(detached, "<xades:QualifyingProperties [^>]*Target=\"([^\"]*)\""), "#id-" + r);
  EXPECT_EQ(First(detached, "<xades:SignedProperties [^>]*Id=\"([^\"]*)\""), "xades-id-" + r);
  EXPECT_EQ(All(detached, "<ds:Reference [^>]*URI=\"([^\"]*)\""),
            (std::vector<std::string>{"a%20b.pdf", "%D0%B4%D0%B0%D0%BD%D1%96.bin", "#xades-id-" + r}));
  EXPECT_EQ(All(detached, "<ds:Reference [^>]*Id=\"([^\"]*)\""),
            (std::vector<std::string>{"id-" + r + "-1", "id-" + r + "-2"}));
  EXPECT_EQ(All(detached, "ObjectReference=\"([^\"]*)\""),
            (std::vector<std::string>{"#id-" + r + "-1", "#id-" + r + "-2"}));
  EXPECT_EQ(All(detached, "<xades:MimeType>([^<]*)<"), (std::vector<std::string>{"application/pdf", "application/octet-stream"}))
      << detached;
  EXPECT_NE(detached.find("Type=\"http://uri.etsi.org/01903#SignedProperties\""), std::string::npos);
  // The children of the signature and of the signed properties in order.
  EXPECT_EQ(All(detached, "<((?:ds|xades):(?:SignedInfo|SignatureValue|KeyInfo|Object|SigningTime|"
                          "SigningCertificateV2|SignedDataObjectProperties))[ >]"),
            (std::vector<std::string>{"ds:SignedInfo", "ds:SignatureValue", "ds:KeyInfo", "ds:Object",
                                      "xades:SigningTime", "xades:SigningCertificateV2",
                                      "xades:SignedDataObjectProperties"}));
  EXPECT_TRUE(std::regex_search(detached, std::regex("<xades:SigningTime>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ<")));
  EXPECT_EQ(Count(detached, "IssuerSerial"), 0u);
  // The certificate digest is SHA-256 of the signer's certificate.
  const Bytes der = s_pki->Read("rsa.der");
  m_dir.Write("rsa.der", der);
  ovtest::ShellResult sha = ovtest::RunShell("openssl dgst -sha256 -binary " + m_dir.Path("rsa.der") + " | base64");
  ASSERT_EQ(sha.status, 0);
  EXPECT_EQ(First(detached, "<xades:CertDigest><ds:DigestMethod Algorithm=\"([^\"]*)\""),
            "http://www.w3.org/2001/04/xmlenc#sha256");
  EXPECT_EQ(First(detached, "<xades:CertDigest>.*?<ds:DigestValue>([^<]*)<") + "\n", sha.output);
  EXPECT_EQ(First(detached, "<ds:X509Certificate>([^<]*)<"), B64(der));

  const std::string re = First(enveloping, "<ds:Signature [^>]*Id=\"id-([0-9a-f]{32})\"");
  EXPECT_EQ(All(enveloping, "<ds:Object Id=\"([^\"]*)\""),
            (std::vector<std::string>{"o-id-" + re + "-1", "o-id-" + re + "-2"}));
  EXPECT_EQ(All(enveloping, "<ds:Object Id=\"[^\"]*\">([^<]*)<"), (std::vector<std::string>{"QQ==", "Qg=="}));
  EXPECT_EQ(All(enveloping, "<ds:Reference [^>]*URI=\"(#o-id[^\"]*)\""),
            (std::vector<std::string>{"#o-id-" + re + "-1", "#o-id-" + re + "-2"}));
  EXPECT_EQ(Count(enveloping, "Type=\"http://www.w3.org/2000/09/xmldsig#Object\""), 2u);
  EXPECT_EQ(Count(enveloping, "xmldsig#base64"), 2u);

  // Enveloped: the last child of the document element, one reference of
  // empty URI with the enveloped-signature and canonicalisation transforms.
  EXPECT_NE(enveloped.find("</ds:Signature></Doc>"), std::string::npos) << enveloped;
  EXPECT_EQ(All(enveloped, "<ds:Reference [^>]*URI=\"([^\"#]*)\""), (std::vector<std::string>{""}));
  EXPECT_TRUE(std::regex_search(enveloped, std::regex("enveloped-signature\"/><ds:Transform Algorithm=\""
                                                      "http://www.w3.org/2001/10/xml-exc-c14n#\"/>")))
      << enveloped;
}

// Levels other than 1, 4, 16 and 32 are refused after the value is made.
TEST_F(XAdESSigning, OtherLevelsAreRefused) {
  IXMLPrivateKey* key = Key("ec");
  ASSERT_NE(key, nullptr);
  for (uint64_t level : {0, 2, 8, 33}) {
    std::string xml;
    EXPECT_EQ(Sign(key, XAdESSignTypeDetached, {{"a.txt", "A"}}, (XAdESSignLevel)level, xml), 7u) << level;
    EXPECT_TRUE(xml.empty());
  }
  key->Release();
}

// The levels over openssl's servers: level 4 carries one signature time
// stamp whose token `openssl ts -verify` accepts over the digest of the
// canonical SignatureValue; level 16 adds the signer's issuer and the OCSP
// responder's chain as certificate values (each once, the signer not among
// them) and one OCSP answer that `openssl ocsp` reads as good; level 32 adds
// one archive time stamp. Each verifies in our engine after a reload (level
// 4 without any certificate value), and xmlsec1 still accepts it.
TEST_F(XAdESSigning, LevelsCarryTheirUnsignedProperties) {
  ASSERT_NO_FATAL_FAILURE(StartServers());
  IXMLPrivateKey* key = Key("rsa");
  ASSERT_NE(key, nullptr);
  const std::vector<Item> items = {{"level.txt", "data under a time stamp"}};
  m_dir.Write("level.txt", Bytes(items[0].data.begin(), items[0].data.end()));
  const std::string ca = B64(s_pki->Read("ca.der")), ocsp = B64(s_pki->Read("ocsp.der")),
                    signer = B64(s_pki->Read("rsa.der"));
  // Level 32 holds all that level 16 adds: the two levels cover the four.
  for (XAdESSignLevel level : {XAdESSignLevelTimeStamp, XAdESSignLevelArchive}) {
    SCOPED_TRACE(level);
    std::string xml;
    ASSERT_EQ(Sign(key, XAdESSignTypeDetached, items, level, xml), 0u);
    EXPECT_TRUE(XmlsecVerifies(xml));
    EXPECT_EQ(Count(xml, "<xades:SignatureTimeStamp "), 1u);
    const std::string r2 = First(xml, "<xades:SignatureTimeStamp Id=\"TS-([0-9a-f]{32})\"");
    EXPECT_EQ(First(xml, "<xades:EncapsulatedTimeStamp Id=\"([^\"]*)\""), "ETS-" + r2);
    const std::string value = First(xml, "<ds:SignatureValue>([^<]*)<");
    const std::string c14n = "<ds:SignatureValue xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">" + value +
                             "</ds:SignatureValue>";
    m_dir.Write("value.c14n", Bytes(c14n.begin(), c14n.end()));
    m_dir.Write("token.der", cmstest::Base64Bytes(First(xml, "<xades:EncapsulatedTimeStamp[^>]*>([^<]*)<")));
    EXPECT_TRUE(m_dir.Run("openssl ts -verify -token_in -in token.der -data value.c14n -CAfile " +
                          s_pki->Path("ca.pem") + " -untrusted " + s_pki->Path("tsa.pem") + " >/dev/null 2>&1"))
        << xml;
    const size_t cValues = Count(xml, "<xades:EncapsulatedX509Certificate>");
    const size_t cOCSP = Count(xml, "<xades:EncapsulatedOCSPValue>");
    ULONGLONG found = 0;
    EXPECT_EQ(Verify(xml, items, &found), 0u);
    if (level == XAdESSignLevelTimeStamp) {
      EXPECT_EQ(cValues + cOCSP + Count(xml, "ArchiveTimeStamp"), 0u);
      EXPECT_EQ(found, 4u);
      continue;
    }
    EXPECT_EQ(All(xml, "<xades:EncapsulatedX509Certificate>([^<]*)<"), (std::vector<std::string>{ca, ocsp}));
    EXPECT_EQ(Count(xml, signer), 1u) << "the signer only in the key info";
    ASSERT_EQ(cOCSP, 1u);
    m_dir.Write("ocsp.der", cmstest::Base64Bytes(First(xml, "<xades:EncapsulatedOCSPValue>([^<]*)<")));
    ovtest::ShellResult status =
        ovtest::RunShell("openssl ocsp -respin " + m_dir.Path("ocsp.der") + " -resp_text -noverify 2>&1");
    EXPECT_NE(status.output.find("Cert Status: good"), std::string::npos) << status.output;
    EXPECT_EQ(Count(xml, "<xadesv141:ArchiveTimeStamp"), level == XAdESSignLevelArchive ? 1u : 0u) << xml;
    EXPECT_EQ(found, (ULONGLONG)level);
    // The archive time stamp covers the data: a changed item is refused.
    if (level == XAdESSignLevelArchive) {
      EXPECT_NE(Verify(xml, {{"level.txt", "other data"}}), 0u);
    }
  }
  key->Release();
}

// Two-step signing: the hash CreateSignerBegin hands out, signed by
// `openssl pkeyutl` with the signer's key, completes the saved signature
// with CreateSignerEnd on a reloaded document, and xmlsec1 accepts it; a
// value that does not answer the hash is refused with 9 and nothing is
// saved for it, as is an id no signature carries.
TEST_F(XAdESSigning, TwoStepSigningTakesAnOpenSSLValue) {
  IXMLCertificate* certificate = nullptr;
  ASSERT_EQ(m_pFactory->CreateCertificate(&certificate), 0u);
  const std::string text = B64(s_pki->Read("rsa.der"));
  ASSERT_EQ(certificate->Load(text.c_str(), (DWORD)text.size()), 0u);
  const std::vector<Item> items = {{"two step.bin", "made in two steps"}};
  m_dir.Write(items[0].name, Bytes(items[0].data.begin(), items[0].data.end()));
  XSECXAdESURIResolverImpl resolver;
  resolver.AddItem(U16(items[0].name).c_str(), nullptr, reinterpret_cast<const uint8_t*>(items[0].data.data()),
                   items[0].data.size(), XSECDataItemRefer);
  std::string prepared;
  XMLCh id[kXAdESSignatureIdChars] = {};
  {
    XSECXAdES engine(&resolver, m_pFactory.get());
    ASSERT_EQ(engine.Create(XAdESSignTypeDetached, nullptr, 0, nullptr, false), 0u);
    EXPECT_EQ(engine.CreateSignerBegin(certificate, 5, &resolver.GetItems(), id, nullptr, nullptr), 7u);
    BYTE* pbHash = nullptr;
    uint64_t cbHash = 0;
    ASSERT_EQ(engine.CreateSignerBegin(certificate, 1, &resolver.GetItems(), id, &pbHash, &cbHash), 0u);
    ASSERT_EQ(cbHash, 32u);
    m_dir.Write("hash.bin", Bytes(pbHash, pbHash + cbHash));
    xc::XMLPlatformUtils::fgMemoryManager->deallocate(pbHash);
    BYTE* pb = nullptr;
    uint64_t cb = 0;
    ASSERT_EQ(engine.Save(&pb, &cb), 0u);
    prepared.assign(reinterpret_cast<const char*>(pb), cb);
    xc::XMLPlatformUtils::fgMemoryManager->deallocate(pb);
  }
  certificate->Release();
  std::string idText;
  UTF8FromXMLCh(id, idText);
  EXPECT_EQ(First(prepared, "<ds:Signature [^>]*Id=\"([^\"]*)\""), idText);
  ASSERT_TRUE(m_dir.Run("openssl pkeyutl -sign -inkey " + s_pki->Path("rsa.key") +
                        " -pkeyopt digest:sha256 -in hash.bin -out value.bin"));
  const Bytes value = m_dir.Read("value.bin");
  Bytes wrong = value;
  wrong[10] ^= 1;
  const struct {
    const Bytes* value;
    const XMLCh* id;
    DWORD result;
  } rows[] = {{&wrong, id, 9}, {&value, u"id-00000000000000000000000000000000", 4}, {&value, nullptr, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.result);
    XSECXAdES engine(&resolver, m_pFactory.get());
    ASSERT_EQ(engine.Load(reinterpret_cast<const BYTE*>(prepared.data()), prepared.size(), nullptr, false, nullptr),
              0u);
    EXPECT_EQ(engine.CreateSignerEnd(XAdESSignLevelBasic, row.id, row.value->data(), row.value->size()), row.result);
    if (row.result != 0) continue;
    BYTE* pb = nullptr;
    uint64_t cb = 0;
    ASSERT_EQ(engine.Save(&pb, &cb), 0u);
    const std::string xml(reinterpret_cast<const char*>(pb), cb);
    xc::XMLPlatformUtils::fgMemoryManager->deallocate(pb);
    EXPECT_TRUE(XmlsecVerifies(xml));
    EXPECT_EQ(Verify(xml, items), 0u);
  }
}

// DSTU 4145 keys sign with GOST 34.311 and with DSTU 7564, the three forms
// among them, and the signatures verify in our engine (the test authority's certificate is
// not checked: flag 1); a changed item is refused.
TEST_F(XAdESSigning, NationalKeysRoundTrip) {
  cmstest::NationalPki pki;
  ASSERT_TRUE(pki.Make("M257_PB"));
  cmstest::Party& signer = pki.Signer();
  // The forms differ in their references only: the three share two hashes.
  const struct {
    ULONGLONG family;
    const char* method;
    const char* digest;
    XAdESSignType type;
  } rows[] = {{1, "dstu4145-gost34311", "gost34311", XAdESSignTypeDetached},
              {1, "dstu4145-gost34311", "gost34311", XAdESSignTypeEnveloped},
              {3, "dstu4145-dstu7564-256", "dstu7564-256", XAdESSignTypeEnveloping}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + std::to_string(row.type));
    XMLPrivateKeyInfo info = {2, PKI_KEY_NATIONAL, signer.key.get(), signer.cert.get(), row.family, 32};
    IXMLPrivateKey* key = nullptr;
    ASSERT_EQ(m_pFactory->CreatePrivateKey(&info, &key), 0u);
    const std::vector<Item> items =
        row.type == XAdESSignTypeEnveloped ? std::vector<Item>{} : std::vector<Item>{{"national.bin", "national"}};
    std::string xml;
    const DWORD signed_ = Sign(key, row.type, items, XAdESSignLevelBasic, xml, kEnvelopedDocument);
    key->Release();
    ASSERT_EQ(signed_, 0u);
    EXPECT_NE(xml.find(std::string("xmldsig-more#") + row.method + "\""), std::string::npos) << xml;
    EXPECT_EQ(Count(xml, std::string("#") + row.digest + "\""), 3u) << "data, signed properties and certificate digests";
    EXPECT_EQ(Verify(xml, items, nullptr, 1), 0u);
    if (row.type == XAdESSignTypeDetached) {
      EXPECT_EQ(Verify(xml, {{"national.bin", "changed"}}, nullptr, 1), 9u);
    }
  }
}

// xadesjs (from the npm registry into the test's folder) verifies our
// enveloping and enveloped signatures of both keys and reads their signing
// time, SigningCertificateV2 digest and DataObjectFormat as written.
TEST_F(XAdESSigning, XadesjsReadsTheSignedProperties) {
  if (ovtest::RunQuiet("node --version") != 0 || ovtest::RunQuiet("npm --version") != 0) {
    if (getenv("CI") != nullptr && std::string(getenv("CI")) == "true") FAIL() << "node or npm is missing";
    GTEST_SKIP() << "node or npm is missing";
  }
  if (!m_dir.Run("npm install --no-audit --no-fund --silent --prefix . xadesjs@2 @xmldom/xmldom xpath >npm.log 2>&1")) {
    const Bytes log = m_dir.Read("npm.log");
    GTEST_SKIP() << "xadesjs could not be installed: " << std::string(log.begin(), log.end());
  }
  m_dir.Write("read.mjs", Bytes(kXadesjsRead, kXadesjsRead + strlen(kXadesjsRead)));
  std::vector<std::string> expected;
  std::string files;
  for (const char* signer : {"rsa", "ec"}) {
    IXMLPrivateKey* key = Key(signer);
    ASSERT_NE(key, nullptr);
    for (XAdESSignType type : {XAdESSignTypeEnveloping, XAdESSignTypeEnveloped}) {
      std::string xml;
      const std::vector<Item> items =
          type == XAdESSignTypeEnveloped ? std::vector<Item>{} : std::vector<Item>{{"photo.png", "not a picture"}};
      ASSERT_EQ(Sign(key, type, items, XAdESSignLevelBasic, xml, kEnvelopedDocument), 0u);
      const std::string name = std::string(signer) + std::to_string(type) + ".xml";
      m_dir.Write(name, Bytes(xml.begin(), xml.end()));
      files += " " + name;
      const std::string time = First(xml, "<xades:SigningTime>([^<Z]*)Z<");
      expected.push_back("true " + time + ".000Z 1 http://www.w3.org/2001/04/xmlenc#sha256 " +
                         First(xml, "<xades:CertDigest>.*?<ds:DigestValue>([^<]*)<") + " " +
                         First(xml, "ObjectReference=\"([^\"]*)\"") + " " +
                         (type == XAdESSignTypeEnveloped ? "text/xml" : "image/png"));
    }
    key->Release();
  }
  ovtest::ShellResult read = ovtest::RunShell("(cd " + m_dir.Dir() + " && node read.mjs" + files + " 2>&1)");
  ASSERT_EQ(read.status, 0) << read.output;
  std::vector<std::string> lines = All(read.output, "([^\n]+)\n");
  EXPECT_EQ(lines, expected) << read.output;
}

// The issuer walk of the validation data ends after 16 certificates when
// the issuer lookup never answers "no issuer", and at a self-issued
// certificate after writing it once.
TEST_F(XAdESSigning, IssuerWalkEndsAtSixteenOrAtASelfIssuedCertificate) {
  ASSERT_NO_FATAL_FAILURE(StartServers());
  IXMLPrivateKey* key = Key("ec");
  ASSERT_NE(key, nullptr);
  for (bool bSelfIssued : {false, true}) {
    SCOPED_TRACE(bSelfIssued);
    EndlessFactory factory(m_pFactory.get(), bSelfIssued);
    XSECXAdESURIResolverImpl resolver;
    resolver.AddItem(u"walk.txt", nullptr, reinterpret_cast<const uint8_t*>("w"), 1, XSECDataItemRefer);
    XSECXAdES engine(&resolver, &factory);
    ASSERT_EQ(engine.Create(XAdESSignTypeDetached, nullptr, 0, nullptr, false), 0u);
    ASSERT_EQ(engine.Sign(key, &resolver.GetItems(), XAdESSignLevelValidationData), 0u);
    BYTE* pb = nullptr;
    uint64_t cb = 0;
    ASSERT_EQ(engine.Save(&pb, &cb), 0u);
    const std::string xml(reinterpret_cast<const char*>(pb), cb);
    xc::XMLPlatformUtils::fgMemoryManager->deallocate(pb);
    const std::vector<std::string> values = All(xml, "<xades:EncapsulatedX509Certificate>(TUlJ[0-9]+)<");
    EXPECT_EQ(values.size(), bSelfIssued ? 1u : 16u) << xml;
    EXPECT_EQ(values.front(), "TUlJ1");
  }
  key->Release();
}

}  // namespace
