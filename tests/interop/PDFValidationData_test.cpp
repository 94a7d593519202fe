// The long-term validation data of PDF signatures in a started library over
// an openssl root with an OCSP responder and a time-stamp server on
// 127.0.0.1: an openssl CMS signature given a signature time stamp by the
// library is rated 4, with its collected certificates and responses 16,
// and with a document time stamp of the server 32; tokens are checked
// against the hash they cover; the collecting walk keeps within its bounds.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "LocalServer.h"
#include "OpenSSLFolder.h"
#include "PdfPeers.h"
#include "RefHolder.h"
#include "TestPdfFiles.h"
#include "certificates/stores/FileStoreStartup.h"
#include "cms/testing/ValidationStepsTestSupport.h"
#include "cms/timestamps/TimeStampClient.h"
#include "cms/timestamps/ValidationDataSteps.h"
#include "cms/timestamps/ValidationSources.h"
#include "documents/pdf/PDFBodies.h"
#include "documents/pdf/PDFLibraryStartup.h"
#include "documents/pdf/PDFValidationData.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "keys/PrivateKeyOpening.h"
#include "library/Library.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A root, a signer, an OCSP responder, a time-stamp server, and forty
// certificates of one key for a bundle that keeps growing.
const char* const kMakePKI =
    "set -e\n"
    "printf '[req]\\ndistinguished_name=dn\\nprompt=no\\nx509_extensions=v3\\n[dn]\\nCN=LTV Root\\nO=Test\\n"
    "[v3]\\nbasicConstraints=critical,CA:true\\nkeyUsage=critical,keyCertSign,cRLSign\\n"
    "subjectKeyIdentifier=hash\\nauthorityKeyIdentifier=keyid\\n' > root.cnf\n"
    "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out root.key 2>/dev/null\n"
    "openssl req -x509 -new -key root.key -days 30 -config root.cnf -out root.pem\n"
    "openssl x509 -in root.pem -outform DER -out root.der\n"
    "printf 'keyUsage=critical,digitalSignature,nonRepudiation\\nsubjectKeyIdentifier=hash\\n"
    "authorityKeyIdentifier=keyid\\n' > leaf.ext\n"
    "printf 'keyUsage=critical,digitalSignature\\nextendedKeyUsage=OCSPSigning\\nsubjectKeyIdentifier=hash\\n"
    "authorityKeyIdentifier=keyid\\n' > ocsp.ext\n"
    "printf 'keyUsage=critical,digitalSignature\\nextendedKeyUsage=critical,timeStamping\\n"
    "subjectKeyIdentifier=hash\\nauthorityKeyIdentifier=keyid\\n' > tsa.ext\n"
    "cert() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out $1.key 2>/dev/null;"
    " openssl req -new -key $1.key -subj \"/CN=$2/O=Test\" -out $1.csr;"
    " openssl x509 -req -in $1.csr -CA root.pem -CAkey root.key -set_serial $3 -days 10 -extfile $4 -out $1.pem"
    " 2>/dev/null; openssl x509 -in $1.pem -outform DER -out $1.der; }\n"
    "cert user 'LTV Signer' 0x1001 leaf.ext\n"
    "cert ocsp 'LTV OCSP' 0x1010 ocsp.ext\n"
    "cert tsa 'LTV TSA' 0x1020 tsa.ext\n"
    "printf 'V\\t301231235959Z\\t\\t1001\\tunknown\\t/CN=LTV Signer/O=Test\\n"
    "V\\t301231235959Z\\t\\t1010\\tunknown\\t/CN=LTV OCSP/O=Test\\n"
    "V\\t301231235959Z\\t\\t1020\\tunknown\\t/CN=LTV TSA/O=Test\\n' > index.txt\n"
    "printf '[ca]\\ndefault_ca=c\\n[c]\\ndatabase=index.txt\\ncrlnumber=crlnumber\\ndefault_md=sha256\\n"
    "default_crl_days=7\\ncrl_extensions=e\\n[e]\\nauthorityKeyIdentifier=keyid:always\\n' > ca.cnf\n"
    "echo 01 > crlnumber\n"
    "openssl ca -gencrl -config ca.cnf -keyfile root.key -cert root.pem -out root.crl.pem -batch 2>/dev/null\n"
    "openssl crl -in root.crl.pem -outform DER -out root.crl\n"
    "printf '[tsa]\\ndefault_tsa = c\\n[c]\\ndir = %s\\nserial = $dir/tsaserial\\ndefault_policy = 1.2.3.4.1\\n"
    "digests = sha256, sha384, sha512\\nsigner_digest = sha256\\ness_cert_id_alg = sha256\\n' \"$PWD\" > tsa.cnf\n"
    "echo 01 > tsaserial\n"
    "for i in $(seq 1 40); do openssl x509 -req -in user.csr -CA root.pem -CAkey root.key -set_serial $((8192 + i))"
    " -days 10 -extfile leaf.ext -outform DER -out pool$i.der 2>/dev/null; done\n"
    "printf 'parts of a signed document\\n' > data.bin\n"
    "openssl cms -sign -binary -md sha256 -in data.bin -signer user.pem -inkey user.key -outform DER -out plain.cms\n";

// The statics are set up on the first call and shared by the tests in this process. The result is
// null when the script fails, so callers check it before they read a path.
const ovtest::OpenSSLFolder* PKI() {
  static ovtest::OpenSSLFolder s_folder("ovltvpki_");
  static const bool s_bMade = ovtest::MakeOncePerBuildTree(
      s_folder, "pdf-ltv-pki-1", [](const ovtest::OpenSSLFolder& d) { return d.Run(kMakePKI); });
  return s_bMade ? &s_folder : nullptr;
}

// Arrays in the form the provider takes them.
struct Arrays {
  // Only pointers and lengths are stored, so the vector passed in must outlive this object and
  // stay unchanged. The cast is there because the provider's parameters are not const.
  explicit Arrays(const std::vector<Bytes>& items) {
    for (const Bytes& b : items) {
      data.push_back(const_cast<BYTE*>(b.data()));
      lengths.push_back(DWORD(b.size()));
    }
  }
  DWORD Count() const { return DWORD(data.size()); }
  // An empty list is handed over as a null pointer with a count of 0, since data() of an empty
  // vector need not be null.
  BYTE** Data() { return data.empty() ? nullptr : data.data(); }
  DWORD* Lengths() { return lengths.empty() ? nullptr : lengths.data(); }
  std::vector<BYTE*> data;
  std::vector<DWORD> lengths;
};

std::string Hex(const Bytes& b) {
  std::string out;
  for (BYTE c : b) {
    // Two digits and the terminating zero fill the buffer exactly: 0x5A is written as "5a", and
    // 0x05 keeps its leading zero as "05".
    char two[3];
    snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// A provider whose only working operation is VerifyDataBeginEx: it keeps
// the signature it is asked to begin verifying.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class AllRefused : public IPDFCryptoProvider {
 public:
// The included list expands this macro once per operation, which makes each one an override that
// answers unsupported. The include has to stand inside the class body, and the unused parameters
// are why the warning is off around it.
#define PDFCP_OP(position, Ret, Name, Params) \
  Ret Name Params override { return PDF_ERROR_UNSUPPORTED; }
#include "docseal/PDFCryptoProvider.def"
#undef PDFCP_OP
};
#pragma GCC diagnostic pop
class BeginRecorder : public AllRefused {
 public:
  DWORD VerifyDataBeginEx(const BYTE* pbSignature, DWORD cbSignature, void** ppContext, DWORD) override {
    // The bytes are copied because the caller's buffer may be gone when a test looks at them. A
    // second call replaces the first recording, so begun holds the latest signature.
    begun.assign(pbSignature, pbSignature + cbSignature);
    *ppContext = nullptr;
    return PDF_OK;
  }
  Bytes begun;
};

// The helpers form a chain: StampedSignature makes the input, Collected fetches certificates and
// responses for it, and TypeOf rates the signature with whichever of them a test passes. The two
// local servers are members, so they are constructed before SetUp runs.
class PDFValidationData : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cryptotest::RealProvidersPresent())
      GTEST_SKIP() << "no real algobase";
    ASSERT_NE(PKI(), nullptr) << "openssl could not make the test PKI";
    // The store gets the root, the responder's certificate and the revocation list, and it must be
    // filled before the library starts over it.
    ASSERT_TRUE(m_dir.Run("mkdir store && cp " + PKI()->Path("root.der") + " store/root.cer && cp " +
                          PKI()->Path("ocsp.der") + " store/ocsp.cer && cp " + PKI()->Path("root.crl") +
                          " store/root.crl"));
    ASSERT_FALSE(m_ocsp.Port().empty());
    ASSERT_FALSE(m_tsa.Port().empty());
    ASSERT_TRUE(filestoretest::UseRealFileStore(true));
    // The PDF start and finish steps are set to the defaults before OVInitialize is called,
    // because the tests need the PDF part of the library running.
    TheComponents().PDFLibraryInitialize = TheDefaultComponents().PDFLibraryInitialize;
    TheComponents().PDFLibraryFinalize = TheDefaultComponents().PDFLibraryFinalize;
    OCSPSettings ocsp = {1, 0, {"127.0.0.1", ""}};
    // string::copy writes no terminating zero. The initializer above has zeroed the array, and
    // copying at most its size less one keeps the last byte zero.
    m_ocsp.Port().copy(ocsp.Server.szPort, sizeof ocsp.Server.szPort - 1);
    ASSERT_TRUE(filestoretest::WriteSettings(m_dir.Path("store"), {"", 1, 0, 0, 0, 0, 0, 3600}, ocsp));
    ASSERT_EQ(OVInitialize(), 0u);
    // TearDown also runs after a skip or a failed assertion in SetUp. The flag is set only once
    // OVInitialize has succeeded, so a library that did not start is not stopped.
    m_bStarted = true;
    ASSERT_EQ(SetOCSPResponseExpireTime(600), 0u);
    // The path after the host must be the one m_tsa is given below, while the port is passed
    // separately because it is known only when the server is up.
    ASSERT_EQ(OVSetTSPSettings(1, "127.0.0.1/tsa", m_tsa.Port().c_str()), 0u);
    m_s = LibraryPDFCryptoServices();
  }
  void TearDown() override {
    if (m_bStarted)
      filestoretest::StopLibrary();
  }
  Bytes Read(const std::string& name) const { return PKI()->Read(name); }

  // openssl's signature given a signature time stamp of the server by the
  // library's time-stamp step.
  Bytes StampedSignature() {
    SPKIFormats* pFormats = ThePKIFormats();
    Bytes plain = Read("plain.cms");
    // The blob only points into plain, so the vector has to stay alive while the signature is
    // decoded.
    Blob blob = {DWORD(plain.size()), plain.data()};
    ov::RefHolder<IPKISignedData> sd;
    ov::RefHolder<IPKICertificate> certificate;
    Bytes user = Read("user.der");
    Blob userBlob = {DWORD(user.size()), user.data()};
    if (!pFormats->DecodeSignedDataAny(0, &blob, sd.out(), nullptr, nullptr) ||
        !pFormats->DecodeCertificate(&userBlob, certificate.out()))
      return {};
    // The library hands its sources to the lambda, and the status of the time-stamp step comes
    // back as r. A nonzero status yields an empty result, which the tests assert against.
    const DWORD r = WithLibrarySources([&](const ValidationSources& src) {
      return AddSignedDataTimeStampRSA(src, sd.get(), certificate.get(), TIME_STAMP_SIGNATURE, 4);
    });
    // An ASSERT cannot be used here: it returns without a value, and this method returns bytes.
    // The same holds for Collected.
    EXPECT_EQ(r, 0u);
    Blob out = {0, nullptr};
    if (r != 0 || !pFormats->EncodeSignedDataRSA(sd.get(), nullptr, nullptr, &out))
      return {};
    // The encoded signature is copied before FreeBlob gives the library's memory back.
    Bytes signature(out.data, out.data + out.length);
    pFormats->FreeBlob(&out);
    return signature;
  }
  // A token of the server over a SHA-256 hash, made by openssl alone.
  Bytes OpenSSLToken(const Bytes& hash) {
    const std::string cnf = PKI()->Path("tsa.cnf");
    // The configuration is copied with its dir line pointing at this test's folder, so the serial
    // file is written there and the shared PKI folder stays as it was. The query uses -sha256, so
    // the hash must be 32 bytes long. A failure of the first cp does not matter, as echo writes
    // the serial file anyway.
    if (!m_dir.Run("cp " + PKI()->Path("tsaserial") + " . 2>/dev/null; sed 's|^dir = .*|dir = " + m_dir.Dir() +
                   "|' " + cnf + " > tsa.cnf && echo 05 > tsaserial && openssl ts -query -digest " + Hex(hash) +
                   " -sha256 -cert -out q.tsq && openssl ts -reply -config tsa.cnf -queryfile q.tsq -inkey " +
                   PKI()->Path("tsa.key") + " -signer " + PKI()->Path("tsa.pem") + " -token_out -out token.der"))
      return {};
    return m_dir.Read("token.der");
  }
  // The certificates are the return value, while the responses are appended to pResponseOut and
  // counted in pResponses. On failure the status is reported by the EXPECT and the counts decide
  // what is read.
  std::vector<Bytes> Collected(DWORD* pResponses, std::vector<Bytes>* pResponseOut, const Bytes& signature) {
    DWORD nc = 0, nr = 0;
    BYTE **ppc = nullptr, **ppr = nullptr;
    DWORD *pcc = nullptr, *pcr = nullptr;
    const DWORD r = GetValidationDataEx(m_s, nullptr, signature.data(), DWORD(signature.size()), &nc, &ppc, &pcc,
                                        &nr, &ppr, &pcr, 0);
    EXPECT_EQ(r, 0u);
    std::vector<Bytes> out;
    SPKIFormats* pFormats = ThePKIFormats();
    for (DWORD i = 0; i < nc; ++i) {
      // Every item is its own allocation, so each is copied and freed in turn. The four arrays
      // that held the pointers and lengths are freed afterwards, since the loops still read them.
      out.emplace_back(ppc[i], ppc[i] + pcc[i]);
      pFormats->FreeMemory(ppc[i]);
    }
    for (DWORD i = 0; i < nr; ++i) {
      pResponseOut->emplace_back(ppr[i], ppr[i] + pcr[i]);
      pFormats->FreeMemory(ppr[i]);
    }
    for (void* p : {static_cast<void*>(ppc), static_cast<void*>(pcc), static_cast<void*>(ppr),
                    static_cast<void*>(pcr)})
      pFormats->FreeMemory(p);
    *pResponses = nr;
    return out;
  }
  DWORD TypeOf(const Bytes& signature, std::vector<Bytes> certificates, std::vector<Bytes> responses,
               std::vector<Bytes> tokens) {
    // The lists are taken by value and live until the method returns, so the pointers kept by
    // these three objects remain good for the call.
    Arrays c(certificates), o(responses), t(tokens);
    DWORD type = 0;
    const DWORD r = GetSignTypeWithValidationDataEx(m_s, signature.data(), DWORD(signature.size()), c.Count(),
                                                    c.Data(), c.Lengths(), o.Count(), o.Data(), o.Lengths(),
                                                    t.Count(), t.Data(), t.Lengths(), &type);
    // A failed call is moved above 1000 so it cannot be taken for a rating: a test can expect 16
    // for success or 1000 plus the error code for a given failure.
    return r == 0 ? type : 1000 + r;
  }

  // Members are constructed before SetUp can assert that the PKI exists, so a null folder has to
  // be tolerated here. Empty paths are passed then, and SetUp stops the test.
  ovtest::LocalServer m_ocsp{{"ocsp", "/services/ocsp/", PKI() ? PKI()->Path("index.txt") : "", PKI() ? PKI()->Path("root.pem") : "",
                              PKI() ? PKI()->Path("ocsp.pem") : "", PKI() ? PKI()->Path("ocsp.key") : ""}};
  ovtest::LocalServer m_tsa{{"tsa", "/tsa", PKI() ? PKI()->Path("tsa.pem") : "", PKI() ? PKI()->Path("tsa.key") : "",
                             PKI() ? PKI()->Path("tsa.cnf") : ""}};
  settingstest::TempSettingsFile m_settings{"pdfltv"};
  ovtest::TempFolder m_dir{"ovltvstore_"};
  bool m_bStarted = false;
  PDFCryptoServices m_s;
};

TEST_F(PDFValidationData, TypeRisesWithCollectedDataAndADocumentTimeStamp) {
  const Bytes signature = StampedSignature();
  ASSERT_FALSE(signature.empty());
  EXPECT_EQ(TypeOf(signature, {}, {}, {}), 4u);
  DWORD nResponses = 0;
  std::vector<Bytes> responses;
  const std::vector<Bytes> certificates = Collected(&nResponses, &responses, signature);
  // The signer's and the time-stamp server's chains, each asked about.
  ASSERT_GE(certificates.size(), 3u);
  // The signer comes first among the certificates, and the test relies on its response being first
  // as well when it drops one below.
  EXPECT_EQ(certificates[0], Read("user.der"));
  // At least two answers are needed, one for the signer and one for the time-stamp server.
  ASSERT_GE(nResponses, 2u);
  EXPECT_EQ(TypeOf(signature, certificates, responses, {}), 16u);
  // The chain must reach the root among the certificates given, and the
  // signer's own response must be there.
  std::vector<Bytes> others(responses.begin() + 1, responses.end());
  // Without the first response the other data no longer counts and the rating falls back to 4.
  EXPECT_EQ(TypeOf(signature, certificates, others, {}), 4u);
  // The signer and the root are enough for 16, even with the time-stamp server's certificate left
  // out. Taking the root away as well brings the rating back to 4.
  EXPECT_EQ(TypeOf(signature, {Read("user.der"), Read("root.der")}, responses, {}), 16u);
  EXPECT_EQ(TypeOf(signature, {Read("user.der")}, responses, {}), 4u);

  // Any 32 bytes will do, because the rating call is given no document hash to compare the token
  // with.
  const Bytes hash(32, 0x5A);
  const Bytes token = OpenSSLToken(hash);
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(TypeOf(signature, certificates, responses, {token}), 32u);
  // A token whose server is not among the certificates fails.
  EXPECT_EQ(TypeOf(signature, {Read("user.der"), Read("root.der")}, responses, {token}), 1000u + PDF_ERROR_FORMATS);
}

// The signature is verified as rebuilt with the validation data given:
// it then carries its own, and the library's rating and openssl's check
// both see it; without certificates it is verified as given.
TEST_F(PDFValidationData, VerificationBeginsOverTheSignatureWithItsValidationData) {
  const Bytes signature = StampedSignature();
  ASSERT_FALSE(signature.empty());
  DWORD nResponses = 0;
  std::vector<Bytes> responses;
  std::vector<Bytes> certificates = Collected(&nResponses, &responses, signature);
  Arrays c(certificates), o(responses);
  // The recorder stands in for the real provider, so the test sees exactly which bytes
  // verification would start on.
  BeginRecorder provider;
  void* pContext = nullptr;
  ASSERT_EQ(VerifyDataBeginWithValidationData(m_s, provider, signature.data(), DWORD(signature.size()), c.Count(),
                                              c.Data(), c.Lengths(), o.Count(), o.Data(), o.Lengths(), &pContext, 0),
            0u);
  ASSERT_FALSE(provider.begun.empty());
  // Different bytes show that the signature was rebuilt and not just passed on.
  EXPECT_NE(provider.begun, signature);
  Blob rebuilt = {DWORD(provider.begun.size()), provider.begun.data()};
  ULONGLONG qwType = 0;
  ASSERT_EQ(GetSignedDataSignType(0, &rebuilt, &qwType, nullptr), 0u);
  EXPECT_GE(qwType, 8u) << "the rebuilt signature carries references";
  // The rebuilt signature is also given to openssl, with the original content and the root as its
  // CA file, to show that adding data left the signer's signature intact.
  m_dir.Write("rebuilt.der", provider.begun);
  const ovtest::ShellResult check =
      ovtest::RunShell("openssl cms -verify -binary -inform DER -in " + m_dir.Path("rebuilt.der") + " -content " +
                       PKI()->Path("data.bin") + " -CAfile " + PKI()->Path("root.pem") + " -out /dev/null 2>&1");
  EXPECT_EQ(check.status, 0) << check.output;

  // An empty list gives null pointers and a count of 0. The responses are still passed, yet
  // without certificates they must not change the signature.
  Arrays none(std::vector<Bytes>{});
  ASSERT_EQ(VerifyDataBeginWithValidationData(m_s, provider, signature.data(), DWORD(signature.size()), 0,
                                              none.Data(), none.Lengths(), o.Count(), o.Data(), o.Lengths(),
                                              &pContext, 0),
            0u);
  // The recorder overwrote its first recording, so equality here speaks for the second call alone.
  EXPECT_EQ(provider.begun, signature);
}

// Through the binding: an archive signature of the signer gets a signature
// time stamp, the /DSS with what the provider collects and a document time
// stamp, and reads back as 32 (the document time stamp is a SHA-256
// token); pdfsig lists the document time stamp.
TEST_F(PDFValidationData, AnArchiveSignatureThroughTheBindingReadsBackAsThirtyTwo) {
  ASSERT_NE(PDFLibraryScope().pPDF, nullptr) << "docseal is not bound";
  // The signer's key and certificate are packed into a PKCS #12 file for the library. The root
  // goes into a certificate database as a trusted CA for the pdfsig check at the end.
  ASSERT_TRUE(m_dir.Run("openssl pkcs12 -export -inkey " + PKI()->Path("user.key") + " -in " +
                        PKI()->Path("user.pem") + " -passout pass:ltv-pass -out user.p12 && mkdir nss && "
                        "certutil -N -d sql:nss --empty-password && certutil -A -n root -t CT,C,C -i " +
                        PKI()->Path("root.pem") + " -d sql:nss"));
  std::string list = m_dir.Path("user.p12");
  // Two zero bytes follow the single path: one ends the name and the next ends the list of names.
  list.append(2, '\0');
  IPKIPrivateKey* pList = nullptr;
  ASSERT_EQ(OpenPrivateKeyFromFiles(list.data(), "ltv-pass", &pList), 0u);
  // The opened files come back as a key list: the signer is its entry.
  IPKIPrivateKey* pKey = nullptr;
  DWORD kind = 0;
  BOOL bHasID = FALSE;
  BYTE id[32];
  const BOOL bEntry = ThePKIFormats()->GetKeyContainerEntryByIndex(pList, 0, &pKey, &kind, &bHasID, id);
  // The list is released as soon as its entry has been taken, and before the assertion, so a
  // failure does not leave it behind. The entry has a reference of its own, released after
  // signing.
  ReleasePrivateKey(pList);
  ASSERT_TRUE(bEntry && pKey != nullptr);
  Bytes user = Read("user.der");
  Blob userBlob = {DWORD(user.size()), user.data()};
  ov::RefHolder<IPKICertificate> certificate;
  ASSERT_TRUE(ThePKIFormats()->DecodeCertificate(&userBlob, certificate.out()));
  const Bytes plain = ovtest::OnePagePdf("Archive");
  const Blob in = {DWORD(plain.size()), const_cast<BYTE*>(plain.data())};
  Blob out = {0, nullptr};
  // This one call needs both servers: the time-stamp server for the two stamps and the responder
  // for the data that is stored in between.
  const DWORD r = PDFSignData(PDFLibraryScope(), PDF_KEY_RSA, pKey, certificate.get(), &in, &out,
                              PDF_SIGN_TYPE_ARCHIVE, 0, 0, 0);
  // The key is released before the status is asserted, so it is freed when signing fails too.
  ReleasePrivateKey(pKey);
  ASSERT_EQ(r, 0u);
  const Bytes archived(out.data, out.data + out.length);
  ThePKIFormats()->FreeBlob(&out);
  DWORD type = 0;
  ASSERT_EQ(OVPDFGetSignType(0, archived.data(), archived.size(), &type), 0u);
  EXPECT_EQ(type, 32u);
  EXPECT_EQ(OVPDFVerifyData(0, archived.data(), archived.size(), nullptr), 0u);
  std::string report;
  // The helper's result is compared with at least 1, and the report is kept for the searches
  // below. "LTV TSA" is the common name the script gave the time-stamp server's certificate.
  EXPECT_GE(ovtest::ValidByPdfsig(m_dir, archived, &report), 1) << report;
  EXPECT_NE(report.find("DocTimeStamp"), std::string::npos) << report;
  EXPECT_NE(report.find("LTV TSA"), std::string::npos) << report;
}

TEST_F(PDFValidationData, OfflineModeAsksNoServer) {
  // The unstamped signature is read straight from the PKI folder, so the test needs no time stamp
  // before it goes offline.
  const Bytes signature = Read("plain.cms");
  ASSERT_EQ(OVSetModeSettings(TRUE), 0u);
  DWORD nc = 0, nr = 0;
  BYTE **ppc = nullptr, **ppr = nullptr;
  DWORD *pcc = nullptr, *pcr = nullptr;
  EXPECT_EQ(GetValidationDataEx(m_s, nullptr, signature.data(), DWORD(signature.size()), &nc, &ppc, &pcc, &nr, &ppr,
                                &pcr, 0),
            static_cast<DWORD>(PDF_ERROR_OFFLINE));
  // On this error both result arrays stay null, which leaves the caller nothing to free.
  EXPECT_EQ(ppc, nullptr);
  EXPECT_EQ(ppr, nullptr);
}

TEST_F(PDFValidationData, TimeStampTokensAreCheckedAgainstTheirHash) {
  const Bytes hash(32, 0x33);
  const Bytes token = OpenSSLToken(hash);
  ASSERT_FALSE(token.empty());
  // The server's certificate has to be in this list, since the token's signer is looked for among
  // the certificates given.
  std::vector<Bytes> certificates = {Read("user.der"), Read("tsa.der"), Read("root.der")};
  Arrays c(certificates);
  EXPECT_EQ(VerifyTimeStampToken(m_s, hash.data(), DWORD(hash.size()), token.data(), DWORD(token.size()), c.Count(),
                                 c.Data(), c.Lengths(), 0),
            0u);
  Bytes other = hash;
  // One flipped bit turns the last byte from 0x33 into 0x32. The token itself is unchanged, so the
  // answer must be a mismatch and not a format error.
  other[31] ^= 1;
  EXPECT_EQ(VerifyTimeStampToken(m_s, other.data(), DWORD(other.size()), token.data(), DWORD(token.size()),
                                 c.Count(), c.Data(), c.Lengths(), 0),
            static_cast<DWORD>(PDF_ERROR_TIMESTAMP_MISMATCH));
  // These are the first 20 bytes of the right hash, so a comparison over the shorter length alone
  // would wrongly accept them. The lengths must agree too.
  const Bytes shorter(hash.begin(), hash.begin() + 20);
  EXPECT_EQ(VerifyTimeStampToken(m_s, shorter.data(), DWORD(shorter.size()), token.data(), DWORD(token.size()),
                                 c.Count(), c.Data(), c.Lengths(), 0),
            static_cast<DWORD>(PDF_ERROR_TIMESTAMP_MISMATCH));

  void* pCertificate = nullptr;
  ASSERT_EQ(GetTimeStampCertificate(m_s, token.data(), DWORD(token.size()), c.Count(), c.Data(), c.Lengths(),
                                    &pCertificate),
            0u);
  // The result arrives as a void pointer and goes into a holder at once, so the later assertions
  // can leave the test without losing the reference.
  ov::RefHolder<IPKICertificate> found(static_cast<IPKICertificate*>(pCertificate));
  Blob encoded = {0, nullptr};
  // Encoding the certificate again and comparing the bytes shows that the server's was picked from
  // the three given, and not merely some certificate.
  ASSERT_TRUE(ThePKIFormats()->EncodeObject(found.get(), &encoded));
  EXPECT_EQ(Bytes(encoded.data, encoded.data + encoded.length), Read("tsa.der"));
  ThePKIFormats()->FreeBlob(&encoded);
  // Not among the certificates given: refused.
  std::vector<Bytes> without = {Read("user.der"), Read("root.der")};
  Arrays w(without);
  EXPECT_EQ(GetTimeStampCertificate(m_s, token.data(), DWORD(token.size()), w.Count(), w.Data(), w.Lengths(),
                                    nullptr),
            static_cast<DWORD>(PDF_ERROR_FORMATS));
}

// Every answer brings another server certificate of the root: the walk
// stops at its bounds and never asks about the root.
TEST_F(PDFValidationData, CollectingAGrowingBundleKeepsWithinItsBounds) {
  SPKIFormats* pFormats = ThePKIFormats();
  const Bytes plain = Read("plain.cms");
  const Blob signature = {DWORD(plain.size()), const_cast<BYTE*>(plain.data())};
  Bytes answer;
  {
    // One real response is collected from the responder here and then reused as the answer to
    // every request, so the walk below needs no server.
    std::vector<Bytes> ignored;
    DWORD n = 0;
    Collected(&n, &ignored, StampedSignature());
    ASSERT_FALSE(ignored.empty());
    answer = ignored[0];
  }
  DWORD dwServed = 0, dwRootAsked = 0;
  const DWORD r = WithLibrarySources([&](const ValidationSources& src) -> DWORD {
    // The environment is the library's own except for fetch. Replacing that one function lets the
    // test count requests and decide what each answer brings.
    PDFValidationEnv e = PDFValidationEnvOf(src);
    e.fetch = [&](IPKICertificate* pCertificate, PDFResponseRef& response, PDFCertificateRef* pServer, DWORD) {
      // The root is the self-signed certificate in this PKI, so it is recognised by that. The
      // count is checked after the walk.
      if (pFormats->IsSelfSignedCertificateChecked(pCertificate))
        ++dwRootAsked;
      Blob a = {DWORD(answer.size()), answer.data()};
      if (!pFormats->DecodeOCSPResponse(&a, response.out()))
        return DWORD(PDF_ERROR_FORMATS);
      // The counter goes up before the name is built, so the first request reads pool1.der and the
      // second pool2.der, matching the script's numbering from 1 to 40. If nothing is read, the
      // answer carries no server certificate and still succeeds.
      Bytes next = Read("pool" + std::to_string(++dwServed) + ".der");
      Blob c = {DWORD(next.size()), next.data()};
      if (!next.empty() && !pFormats->DecodeCertificate(&c, pServer->out()))
        return DWORD(PDF_ERROR_FORMATS);
      return DWORD(PDF_OK);
    };
    ov::RefHolder<IPKISignedData> bundle;
    // The walk starts with a bundle made from an empty list and fills it, so the certificate count
    // below measures what the walk itself put in.
    if (DWORD rb = NewPDFBundle(pFormats, PDFDataArray{}, bundle))
      return rb;
    PDFResponseList responses;
    DWORD dwRequests = 0;
    const DWORD rc = CollectValidationData(e, nullptr, signature, bundle.get(), responses, &dwRequests, 0);
    DWORD dwCount = 0;
    bundle->GetCertificateCount(&dwCount);
    // Forty servers would be asked about without the bounds.
    EXPECT_LE(dwCount, 32u);
    EXPECT_LE(dwRequests, 32u);
    // The lower bound shows that the walk really followed the growing chain and did not end after
    // a few answers, which the upper bounds alone would let pass.
    EXPECT_GE(dwRequests, 30u);
    // Each counted request reached fetch exactly once.
    EXPECT_EQ(dwServed, dwRequests);
    // Every response is kept although all of them have the same bytes, so equal answers are not
    // merged.
    EXPECT_EQ(responses.size(), size_t(dwRequests));
    // The checks above are EXPECTs because the lambda must return a status. That status becomes r,
    // so reaching a bound has to count as success.
    return rc;
  });
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(dwRootAsked, 0u);
}

}  // namespace
