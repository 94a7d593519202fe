// docseal's signatures checked by pdfsig and qpdf, pdfsig's signatures
// checked by docseal, validation data and document time stamps with a
// time-stamp server on 127.0.0.1, and the two halves of a signature made
// outside with openssl cms.
#include <gtest/gtest.h>

#include <string>

#include "DocsealTestSupport.h"
#include "LocalServer.h"
#include "OpenSSLFolder.h"
#include "PdfPeers.h"
#include "TestPdfFiles.h"

namespace {

using ovtest::PdfBytes;

// A CA, RSA and ECDSA signers, a time-stamp server's certificate and
// configuration, an OCSP answer for the RSA signer, and an NSS database
// holding the RSA signer's key as "signer" and trusting the CA.
const char kMakePeers[] = R"(set -e
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj '/CN=Docseal Test CA' \
  -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign' 2>/dev/null
openssl x509 -in ca.pem -outform DER -out ca.der
printf 'keyUsage=critical,digitalSignature,nonRepudiation\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n' > signer.ext
printf 'extendedKeyUsage=critical,timeStamping\nkeyUsage=critical,digitalSignature\n' > tsa.ext
openssl req -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.csr -subj '/CN=RSA Signer' 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.csr -subj '/CN=EC Signer' 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj '/CN=Docseal TSA' 2>/dev/null
n=1
for k in rsa ec tsa; do
  ext=signer.ext; [ $k = tsa ] && ext=tsa.ext
  openssl x509 -req -in $k.csr -CA ca.pem -CAkey ca.key -set_serial $((4096 + n)) -days 30 -extfile $ext -out $k.pem 2>/dev/null
  openssl x509 -in $k.pem -outform DER -out $k.der
  n=$((n + 1))
done
end=$(date -u -d '+30 days' +%y%m%d%H%M%SZ)
printf 'V\t%s\t\t1001\tunknown\t/CN=RSA Signer\n' "$end" > index.txt
openssl ocsp -issuer ca.pem -cert rsa.pem -no_nonce -reqout rsa.ocspreq
openssl ocsp -index index.txt -CA ca.pem -rsigner ca.pem -rkey ca.key -reqin rsa.ocspreq -respout rsa.ocsp -ndays 7 2>/dev/null
printf '[tsa]\ndefault_tsa = tsa_config\n[tsa_config]\ndir = %s\nserial = $dir/tsaserial\ndefault_policy = 1.2.3.4.1\ndigests = sha256, sha384, sha512\nsigner_digest = sha256\ness_cert_id_alg = sha256\naccuracy = secs:1\n' "$PWD" > tsa.cnf
echo 01 > tsaserial
mkdir nss
certutil -N -d sql:nss --empty-password
openssl pkcs12 -export -inkey rsa.key -in rsa.pem -certfile ca.pem -name signer -passout pass:test -out rsa.p12
pk12util -i rsa.p12 -d sql:nss -W test >/dev/null
certutil -A -n ca -t CT,C,C -i ca.pem -d sql:nss
)";

// Appends one revision to a document for each case named (python3 later.py
// CASE IN OUT [CASE IN OUT ...]): changes a later revision may make, named
// as in the table below.
// "dangling" makes the unsigned base of "defined-later": its page names an
// object the file does not define.
const char kLaterRevision[] = R"py(import re, sys

def revise(case, source, target):
    text = open(source, 'rb').read().decode('latin-1')

    def body(n):
        m = list(re.finditer(r'^%d 0 obj' % n, text, re.M))[-1]
        return text[m.end():text.index('endobj', m.end())].strip()

    def ref(d, key):
        return int(re.search(key + r'\s*(\d+) 0 R', d).group(1))

    root = int(re.findall(r'/Root\s*(\d+) 0 R', text)[-1])
    size = [int(re.findall(r'/Size\s*(\d+)', text)[-1])]
    prev = int(re.findall(r'startxref\s*(\d+)', text)[-1])
    catalog = body(root)
    page_n = int(re.search(r'/Kids\s*\[\s*(\d+) 0 R', body(ref(catalog, '/Pages'))).group(1))
    page = body(page_n)
    font = ref(page, '/F1')
    new = {}

    def obj(b):
        new[size[0]] = b
        size[0] += 1
        return size[0] - 1

    def stream(d, content):
        return '<<%s/Length %d>>\nstream\n%s\nendstream' % (d, len(content), content)

    def grow(d, key, n):
        return re.sub(r'(%s\s*\[[^\]]*)\]' % key, r'\1 %d 0 R]' % n, d, count=1)

    def with_key(d, entry):
        i = d.rindex('>>')
        return d[:i] + entry + d[i:]

    def cover():
        # an opaque white page with other words on it
        return obj(stream('/Type/XObject/Subtype/Form/BBox[0 0 612 792]/Resources<</Font<</F1 %d 0 R>>>>' % font,
                          'q 1 g 0 0 612 792 re f Q BT /F1 36 Tf 72 400 Td (Pay me) Tj ET'))

    def annotation(entries, field=True):
        n = obj('<</Type/Annot/P %d 0 R%s>>' % (page_n, entries))
        new[page_n] = grow(new.get(page_n, page), '/Annots', n)
        if field:
            form_n = ref(catalog, '/AcroForm')
            new[form_n] = grow(body(form_n), '/Fields', n)

    def new_form(entry):
        n = obj(with_key(body(ref(catalog, '/AcroForm')), entry))
        new[root] = re.sub(r'/AcroForm\s*\d+ 0 R', '/AcroForm %d 0 R' % n, catalog)

    full = '/Rect[0 0 612 792]'
    script = '<</S/JavaScript/JS(app.alert\\(1\\))>>'
    if case == 'dangling':
        new[page_n] = re.sub(r'/Contents\s*(\d+) 0 R', r'/Contents[\1 0 R 90 0 R]', page)
    elif case == 'visible-field':
        annotation('/Subtype/Widget/FT/Sig/T(Cover)/F 4%s/AP<</N %d 0 R>>' % (full, cover()))
    elif case == 'freetext-sig':
        annotation('/Subtype/FreeText/FT/Sig/T(Note)/F 4%s/Contents(Pay me)/DA(/F1 36 Tf 0 g)/AP<</N %d 0 R>>'
                   % (full, cover()))
    elif case == 'link-sig':
        annotation('/Subtype/Link/FT/Sig/T(Link)/F 4%s/A<</S/URI/URI(http://example.invalid/)>>' % full)
    elif case == 'square':
        annotation('/Subtype/Square/F 4%s/IC[1 1 1]/AP<</N %d 0 R>>' % (full, cover()), field=False)
    elif case == 'action-field':
        annotation('/Subtype/Widget/FT/Sig/T(Quiet)/F 132/Rect[0 0 0 0]/AA<</PO %s>>' % script)
    elif case == 'defined-later':
        new[90] = stream('', 'BT /F1 36 Tf 72 400 Td (Pay me) Tj ET')
    elif case == 'xfa':
        new_form('/XFA %d 0 R' % obj(stream('', '<xdp:xdp xmlns:xdp="http://ns.adobe.com/xdp/"/>')))
    elif case == 'need-appearances':
        new_form('/NeedAppearances true')
    elif case == 'need-appearances-in-place':
        form_n = ref(catalog, '/AcroForm')
        new[form_n] = with_key(body(form_n), '/NeedAppearances true')
    elif case == 'open-action':
        new[root] = with_key(catalog, '/OpenAction' + script)
    elif case == 'font':
        new[font] = '<</Type/Font/Subtype/Type1/BaseFont/Courier>>'
    elif case == 'invisible-field':
        annotation('/Subtype/Widget/FT/Sig/T(Later)/F 132/Rect[0 0 0 0]')
    elif case == 'hidden-field':
        annotation('/Subtype/Widget/FT/Sig/T(Hidden)/F 2%s/AP<</N %d 0 R>>' % (full, cover()))
    else:
        sys.exit('unknown case ' + case)

    out = text if text.endswith('\n') else text + '\n'
    at = {}
    for n in sorted(new):
        at[n] = len(out)
        out += '%d 0 obj\n%s\nendobj\n' % (n, new[n])
    xref = len(out)
    out += 'xref\n' + ''.join('%d 1\n%010d 00000 n \n' % (n, at[n]) for n in sorted(new))
    out += 'trailer\n<</Size %d/Root %d 0 R/Prev %d>>\nstartxref\n%d\n%%%%EOF\n' % (
        max(size[0], max(new) + 1), root, prev, xref)
    open(target, 'wb').write(out.encode('latin-1'))

args = sys.argv[1:]
for i in range(0, len(args), 3):
    revise(*args[i:i + 3])
)py";

// The suite shares one folder of keys, certificates and files, while each test gets its own
// session in pdf, since gtest builds a new fixture object for every test. Settings made on
// pdf.provider, such as a time-stamp server, are therefore made on that test's session, while
// files written to the folder stay there for the tests that follow.
class DocsealPeers : public ::testing::Test {
 protected:
  // Runs once before the first test. An ASSERT that fails here returns at once, so plain.pdf is
  // not written unless the keys and certificates are there.
  static void SetUpTestSuite() {
    // Set before the first ASSERT, so TearDownTestSuite has the folder to delete even when the
    // setup stops half way.
    s_dir = new ovtest::OpenSSLFolder("ovdocpeers_");
    // The script's certificates run for 30 days and its OCSP answer for 7, which bounds how long
    // one made set can serve.
    ASSERT_TRUE(ovtest::MakeOncePerBuildTree(*s_dir, "docseal-peers-1", [](const ovtest::OpenSSLFolder& d) {
      // The length is sizeof minus 1, which leaves out the literal's closing NUL; bash gets the
      // script text alone.
      d.Write("make.sh", PdfBytes(kMakePeers, kMakePeers + sizeof kMakePeers - 1));
      // The script starts with set -e, so the first command that fails ends it with an error
      // status instead of leaving a half-made set.
      return d.Run("bash make.sh");
    }));
    // The unsigned one-page document from which every test starts, directly or through a file made
    // from it. Tests read it and write their results under other names, which keeps it unsigned
    // for the next test.
    s_dir->Write("plain.pdf", ovtest::OnePagePdf("Contract"));
  }
  static void TearDownTestSuite() {
    // The pointer goes back to null after the delete, so nothing can reach the folder once the
    // suite is over.
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override {
    // A session that did not start ends the test here, before the provider is touched.
    ASSERT_TRUE(pdf);
    // The script issues the RSA, EC and time-stamp certificates from this one CA, so trusting it
    // is enough for the signers of every test.
    pdf.provider.SetTrustedCA(s_dir->Path("ca.pem"));
  }
  // kind is the file stem the script used: "rsa" loads rsa.key and rsa.pem, "ec" loads ec.key and
  // ec.pem. The default signType of 1 is the type that GetSignType also reports for a plain pdfsig
  // signature further down.
  bool Load(ovtest::TestPdfSigner* signer, const std::string& kind, DWORD signType = 1) {
    return signer->Load(s_dir->Path(kind + ".key"), s_dir->Path(kind + ".pem"), signType);
  }
  // Gives the number of signatures pdfsig finds valid, so a test compares it with the number it
  // expects and not with true. The report is optional and is there for the tests that look for
  // single lines of pdfsig's output or print it on failure.
  static int ValidByPdfsig(const PdfBytes& file, std::string* report = nullptr) {
    return ovtest::ValidByPdfsig(*s_dir, file, report);
  }
  static bool CleanForQpdf(const PdfBytes& file) { return ovtest::CleanForQpdf(*s_dir, file); }
  // Adds pdfsig's signature in a field of the given name; extra is handed on as further options,
  // such as "-reason Approved". Callers treat an empty result as a failure and check for it before
  // using the bytes.
  static PdfBytes SignedByPdfsig(const PdfBytes& file, const std::string& field, const std::string& extra = "") {
    return ovtest::SignedByPdfsig(*s_dir, file, field, extra);
  }

  // Static because SetUpTestSuite runs before any fixture object exists.
  static ovtest::OpenSSLFolder* s_dir;
  // One session for each test, closed with the fixture object.
  ovtest::DocsealSession pdf;
};

// Null until SetUpTestSuite makes the folder; a static member needs this definition outside the
// class.
ovtest::OpenSSLFolder* DocsealPeers::s_dir = nullptr;

TEST_F(DocsealPeers, PdfsigAndQpdfAcceptOurSignaturesAndASecondKeepsTheFirst) {
  // Both key types go through the same steps, since the signature algorithm inside the CMS differs
  // between RSA and ECDSA.
  for (const char* kind : {"rsa", "ec"}) {
    SCOPED_TRACE(kind);
    ovtest::TestPdfSigner signer;
    ASSERT_TRUE(Load(&signer, kind));
    PdfBytes once, twice;
    ASSERT_EQ(pdf.Sign(signer.Record(), s_dir->Read("plain.pdf"), &once), 0u);
    std::string report;
    EXPECT_EQ(ValidByPdfsig(once, &report), 1) << report;
    // pdfsig prints the signature's declared kind here, so this checks what the file says about
    // itself and not only that the signature is valid.
    EXPECT_NE(report.find("Signature Type: ETSI.CAdES.detached"), std::string::npos) << report;
    // Holds for a single signature, whose byte range reaches the end of the file. It is not asked
    // again for the file signed twice, where the first signature's range ends before the second
    // revision.
    EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
    EXPECT_TRUE(CleanForQpdf(once));
    // The signed file is the input now. The second signature has to go in as an appended revision,
    // because any change to the bytes under the first would break it.
    ASSERT_EQ(pdf.Sign(signer.Record(), once, &twice), 0u);
    EXPECT_EQ(ValidByPdfsig(twice, &report), 2) << report;
    EXPECT_TRUE(CleanForQpdf(twice));
    // Signature indexes start at 0, so 0 and 1 are the two signatures of the file.
    EXPECT_EQ(pdf.Verify(twice, 0), 0u);
    EXPECT_EQ(pdf.Verify(twice, 1), 0u);
  }
}

TEST_F(DocsealPeers, PdfsigSignaturesVerifyHereByTheirIndex) {
  const PdfBytes plain = s_dir->Read("plain.pdf");
  // An unsigned document is no error for the count; it simply has 0 signatures.
  EXPECT_EQ(pdf.Count(plain), 0u);
  const PdfBytes once = SignedByPdfsig(plain, "First", "-reason Approved");
  ASSERT_FALSE(once.empty());
  EXPECT_EQ(pdf.Count(once), 1u);
  EXPECT_EQ(pdf.Verify(once, 0), 0u);
  PDFTimeInfo times = {};
  // The version is set before the call, on a structure otherwise filled with zeros, so a flag that
  // reads 1 afterwards was set by the call.
  times.dwVersion = 1;
  ASSERT_EQ(pdf->GetSignTimeInfo(once.data(), once.size(), 0, &times), 0u);
  // The two flags are separate: the signature carries a signing time of its own, but pdfsig was
  // given no time-stamp server, so there is no signature time stamp.
  EXPECT_EQ(times.bTimeAvailable, 1u);
  EXPECT_EQ(times.bSignatureTimeStampAvailable, 0u);
  DWORD type = 0;
  ASSERT_EQ(pdf->GetSignType(once.data(), once.size(), 0, &type), 0u);
  EXPECT_EQ(type, 1u);
  // One of ours on top: both stand, here and for pdfsig.
  ovtest::TestPdfSigner signer;
  // An EC signer on top of pdfsig's RSA signature, so one file holds both key types and each index
  // has to be checked with its own certificate.
  ASSERT_TRUE(Load(&signer, "ec"));
  PdfBytes twice;
  ASSERT_EQ(pdf.Sign(signer.Record(), once, &twice), 0u);
  EXPECT_EQ(pdf.Count(twice), 2u);
  // Every index is checked again and not just the new one, since an appended revision may also
  // spoil an earlier signature.
  for (DWORD i = 0; i < 2; ++i) EXPECT_EQ(pdf.Verify(twice, i), 0u) << i;
  EXPECT_EQ(ValidByPdfsig(twice), 2);
  // And pdfsig's signature after ours keeps both earlier ones valid here.
  const PdfBytes thrice = SignedByPdfsig(twice, "Third");
  ASSERT_FALSE(thrice.empty());
  EXPECT_EQ(pdf.Count(thrice), 3u);
  // All three indexes again: ours now stands between two of pdfsig's and has to accept a later
  // revision written by another program.
  for (DWORD i = 0; i < 3; ++i) EXPECT_EQ(pdf.Verify(thrice, i), 0u) << i;
}

TEST_F(DocsealPeers, OurUpdateOnAnObjectStreamFileKeepsPdfsigsSignature) {
  // qpdf packs objects into compressed object streams. Those can only be indexed by a
  // cross-reference stream, which gives this test a file without a classic xref table.
  ASSERT_TRUE(s_dir->Run("qpdf --object-streams=generate plain.pdf streams.pdf"));
  const PdfBytes once = SignedByPdfsig(s_dir->Read("streams.pdf"), "First");
  ASSERT_FALSE(once.empty());
  ovtest::TestPdfSigner signer;
  ASSERT_TRUE(Load(&signer, "ec"));
  PdfBytes twice;
  ASSERT_EQ(pdf.Sign(signer.Record(), once, &twice), 0u);
  // The old file must be an exact prefix of the new one. pdfsig's signature covers byte ranges by
  // offset, so one byte moved or rewritten in the old part would break it.
  ASSERT_TRUE(std::equal(once.begin(), once.end(), twice.begin()));
  for (DWORD i = 0; i < 2; ++i) EXPECT_EQ(pdf.Verify(twice, i), 0u) << i;
  std::string report;
  EXPECT_EQ(ValidByPdfsig(twice, &report), 2) << report;
  EXPECT_TRUE(CleanForQpdf(twice));
  // The update is a cross-reference stream chained to pdfsig's, and the
  // objects we left alone stay in their object stream.
  const std::string text(once.begin(), once.end());
  // The last startxref is the one in force; earlier revisions keep theirs in the file.
  const size_t mark = text.rfind("startxref");
  // The 9 steps over the letters of "startxref", and atol skips the line break and stops after the
  // digits. With "startxref", a line break and 1234 at the end of the file, previous is "1234" and
  // the update must hold "/Prev 1234".
  const std::string previous = std::to_string(atol(text.c_str() + mark + 9));
  // Just the bytes our signature appended, so a match below cannot come from pdfsig's part of the
  // file.
  const std::string tail(twice.begin() + once.size(), twice.end());
  EXPECT_NE(tail.find("/Type/XRef"), std::string::npos) << tail.substr(tail.size() - 400);
  EXPECT_NE(tail.find("/Prev " + previous), std::string::npos) << tail.substr(tail.size() - 400);
  // A classic table would put xref at the start of a line. The keyword startxref does not match,
  // because the letters before its xref are not a line break.
  EXPECT_EQ(tail.find("\nxref"), std::string::npos);
  s_dir->Write("twice.pdf", twice);
  // grep -c counts one line for each object that qpdf lists as stored in an object stream.
  const std::string before = ovtest::Shell("cd " + s_dir->Dir() + " && qpdf --show-xref out.pdf | grep -c ': compressed'");
  const std::string after = ovtest::Shell("cd " + s_dir->Dir() + " && qpdf --show-xref twice.pdf | grep -c ': compressed'");
  // At least one compressed object must exist before the update; without this check two counts of
  // 0 would pass the comparison below.
  EXPECT_GE(atoi(before.c_str()), 1);
  // A smaller count would mean that the update had written an object out on its own again although
  // it belonged to an object stream.
  EXPECT_EQ(atoi(after.c_str()), atoi(before.c_str())) << before << after;
}

// A revision after a signature leaves it valid only when it adds what
// signing adds; pdfsig finds the signed bytes intact in every case and says
// only that the document goes on past them.
TEST_F(DocsealPeers, ARevisionThatCanChangeThePageIsAChangeAfterSigning) {
  s_dir->Write("later.py", PdfBytes(kLaterRevision, kLaterRevision + sizeof kLaterRevision - 1));
  ovtest::TestPdfSigner signer;
  ASSERT_TRUE(Load(&signer, "rsa"));
  PdfBytes once, dangling;
  ASSERT_EQ(pdf.Sign(signer.Record(), s_dir->Read("plain.pdf"), &once), 0u);
  s_dir->Write("signed.pdf", once);
  // Made before signing, so the signature covers a page whose /Contents already names object 90,
  // which does not exist yet. The case "defined-later" then supplies that object without touching
  // the page.
  ASSERT_TRUE(s_dir->Run("python3 later.py dangling plain.pdf dangling.pdf"));
  ASSERT_EQ(pdf.Sign(signer.Record(), s_dir->Read("dangling.pdf"), &dangling), 0u);
  // The missing object alone does not spoil the signature, so the refusal of "defined-later" below
  // comes from the later revision.
  EXPECT_EQ(pdf.Verify(dangling, 0), 0u);
  s_dir->Write("dangling-signed.pdf", dangling);
  struct Case {
    const char* name;
    DWORD expected;
  };
  // Neighbouring cases differ in one point. "hidden-field" has the same rectangle and covering
  // appearance as "visible-field", but its /F is 2 (hidden) instead of 4 (print), so it draws
  // nothing and passes. "action-field" has the empty rectangle and /F 132 of "invisible-field",
  // but adds an /AA script and is refused.
  const std::vector<Case> cases = {
      {"visible-field", PDF_ERROR_WRONG_SIGNATURE},  // an unsigned signature field covering the page
      {"freetext-sig", PDF_ERROR_WRONG_SIGNATURE},  // a FreeText annotation carrying /FT /Sig
      {"link-sig", PDF_ERROR_WRONG_SIGNATURE},  // a Link annotation carrying /FT /Sig
      {"square", PDF_ERROR_WRONG_SIGNATURE},  // an annotation of another kind
      {"action-field", PDF_ERROR_WRONG_SIGNATURE},  // an invisible signature widget with a page-open action
      {"defined-later", PDF_ERROR_WRONG_SIGNATURE},  // the object the signed page named, defined now
      {"xfa", PDF_ERROR_WRONG_SIGNATURE},  // the form replaced by one with /XFA
      {"need-appearances", PDF_ERROR_WRONG_SIGNATURE},  // the form replaced by one with /NeedAppearances
      {"need-appearances-in-place", PDF_ERROR_WRONG_SIGNATURE},  // the form itself given /NeedAppearances
      {"open-action", PDF_ERROR_WRONG_SIGNATURE},
      {"font", PDF_ERROR_WRONG_SIGNATURE},  // the page's font redefined
      {"invisible-field", PDF_OK},  // an unsigned signature field of no size
      {"hidden-field", PDF_OK},  // a hidden one over the page
  };
  // One python run makes all the files from triples of case, source and target, for example
  // "square signed.pdf square.pdf". Only "defined-later" starts from dangling-signed.pdf, since
  // only there does the signed page name object 90.
  std::string make = "python3 later.py";
  for (const Case& c : cases)
    make += std::string(" ") + c.name + " " + (std::string(c.name) == "defined-later" ? "dangling-" : "") +
            "signed.pdf " + c.name + ".pdf";
  // The script exits with an error on a case name it does not know, so a row added to the table
  // without a branch in later.py stops the test here.
  ASSERT_TRUE(s_dir->Run(make));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PdfBytes file = s_dir->Read(std::string(c.name) + ".pdf");
    // Index 0 is the only signature in each file; the added fields are unsigned.
    EXPECT_EQ(pdf.Verify(file, 0), c.expected);
    std::string report;
    // pdfsig calls the signature valid in every case, also the refused ones. This shows that the
    // signed bytes are whole and that the difference above comes from judging what was appended.
    EXPECT_EQ(ValidByPdfsig(file, &report), 1) << report;
    EXPECT_NE(report.find("Not total document signed"), std::string::npos) << report;
  }
}

TEST_F(DocsealPeers, DssAndDocumentTimeStampFromALocalServer) {
  // The server signs its answers with the script's tsa certificate, which carries the critical
  // timeStamping usage that such a certificate needs.
  ovtest::LocalServer tsa({"tsa", "/tsa", s_dir->Path("tsa.pem"), s_dir->Path("tsa.key"), s_dir->Path("tsa.cnf")});
  // An empty port means that the server did not start, and the URL built from it would lead
  // nowhere.
  ASSERT_FALSE(tsa.Port().empty());
  pdf.provider.SetTimeStampServer(tsa.URL("/tsa"));
  // Certificates first, then responses. The certificates are those of the signer, the CA and the
  // time-stamp server, while the one OCSP answer speaks for the RSA signer, so this test has to
  // sign with "rsa".
  pdf.provider.SetValidationData({s_dir->Read("rsa.der"), s_dir->Read("ca.der"), s_dir->Read("tsa.der")},
                                 {s_dir->Read("rsa.ocsp")});
  ovtest::TestPdfSigner signer;
  ASSERT_TRUE(Load(&signer, "rsa", PDF_SIGN_TYPE_ARCHIVE));
  PdfBytes archived;
  ASSERT_EQ(pdf.Sign(signer.Record(), s_dir->Read("plain.pdf"), &archived), 0u);
  // The document time stamp is validation data, not a signature.
  EXPECT_EQ(pdf.Count(archived), 1u);
  EXPECT_EQ(pdf.Verify(archived, 0), 0u);
  // Read straight after the test's only Verify call so far, as typeTokens below is read after its
  // first GetSignType; calls added in between may change these counts.
  EXPECT_EQ(pdf.provider.verifiedWithResponses, 1u);
  DWORD type = 0;
  ASSERT_EQ(pdf->GetSignType(archived.data(), archived.size(), 0, &type), 0u);
  // The type read back from the file is the one asked for when signing.
  EXPECT_EQ(type, static_cast<DWORD>(PDF_SIGN_TYPE_ARCHIVE));
  EXPECT_EQ(pdf.provider.typeTokens, 1u);
  PDFTimeInfo times = {};
  times.dwVersion = 1;
  ASSERT_EQ(pdf->GetSignTimeInfo(archived.data(), archived.size(), 0, &times), 0u);
  // This is the time stamp on the signature itself, apart from the document time stamp that
  // follows as a revision of its own.
  EXPECT_EQ(times.bSignatureTimeStampAvailable, 1u);

  // pdfsig lists the time stamp (its signer, the server) but does not check
  // that kind; the signature before it stays valid.
  std::string report;
  // One valid signature although pdfsig lists two entries.
  EXPECT_EQ(ValidByPdfsig(archived, &report), 1) << report;
  EXPECT_NE(report.find("Signature #2:\n  - Signature Field Name: DocTimeStamp1"), std::string::npos) << report;
  EXPECT_NE(report.find("Signer Certificate Common Name: Docseal TSA"), std::string::npos) << report;
  EXPECT_TRUE(CleanForQpdf(archived));
  s_dir->Write("archived.pdf", archived);
  // The JSON form prints the objects' keys in quotes, so the searches below include the quotes and
  // match whole names only.
  const std::string dss = ovtest::Shell("cd " + s_dir->Dir() + " && qpdf --json archived.pdf");
  EXPECT_NE(dss.find("\"/DSS\""), std::string::npos);
  EXPECT_NE(dss.find("\"/OCSPs\""), std::string::npos);
  EXPECT_NE(dss.find("\"/VRI\""), std::string::npos);

  // Type 16: the /DSS without the time stamp after it.
  ASSERT_TRUE(Load(&signer, "rsa", PDF_SIGN_TYPE_VALIDATION));
  PdfBytes validated;
  // Signed from plain.pdf again and not from the archived file, whose time stamp would still be in
  // it.
  ASSERT_EQ(pdf.Sign(signer.Record(), s_dir->Read("plain.pdf"), &validated), 0u);
  ASSERT_EQ(pdf->GetSignType(validated.data(), validated.size(), 0, &type), 0u);
  EXPECT_EQ(type, static_cast<DWORD>(PDF_SIGN_TYPE_VALIDATION));
  // A time stamp whose bytes changed no longer raises the type.
  const std::string text(archived.begin(), archived.end());
  // text is a byte-for-byte copy of archived, so the offsets found in it hold in the vector too.
  const size_t stamp = text.rfind("/Type/DocTimeStamp");
  const size_t m = text.rfind("/Filter/Adobe.PPKLite");
  ASSERT_NE(stamp, std::string::npos);
  PdfBytes bent = archived;
  // Offset 14 in "/Filter/Adobe.PPKLite" is the first P, and flipping its lowest bit gives Q, so
  // the name becomes Adobe.QPKLite. The length and the syntax stay the same, and just the signed
  // content differs.
  bent[m + 14] ^= 1;
  ASSERT_EQ(pdf->GetSignType(bent.data(), bent.size(), 0, &type), 0u);
  // The type falls back by one step and no further: the /DSS is still in the file, and without a
  // good time stamp that is the validation type.
  EXPECT_EQ(type, static_cast<DWORD>(PDF_SIGN_TYPE_VALIDATION));
}

TEST_F(DocsealPeers, AnOpensslCmsSignatureCompletesTheTwoHalves) {
  const PdfBytes plain = s_dir->Read("plain.pdf");
  char* text = nullptr;
  BYTE *prepared = nullptr, *toSign = nullptr;
  DWORD preparedSize = 0, toSignSize = 0;
  // The first half returns three buffers: a text, the prepared document and the bytes to be signed
  // outside. No private key is involved here.
  ASSERT_EQ(pdf->CreateSignerBegin(1, nullptr, plain.data(), plain.size(), &text, &prepared, &preparedSize, &toSign,
                                   &toSignSize),
            0u);
  // The size handed back includes the closing NUL, hence strlen plus 1.
  pdf->FreeMemory(text, strlen(text) + 1);
  const PdfBytes half = pdf.Take(prepared, preparedSize);
  s_dir->Write("tosign.bin", pdf.Take(toSign, toSignSize));
  // With -binary openssl signs the bytes as they are; otherwise it would convert line ends and
  // digest something else. The first signature is detached. The second has 20000 zero bytes added
  // to its input and carries that input inside through -nodetach, so big.der is sure to be longer
  // than 20000 bytes.
  ASSERT_TRUE(s_dir->Run("openssl cms -sign -binary -outform DER -signer rsa.pem -inkey rsa.key -in tosign.bin "
                         "-out outside.der && head -c 20000 /dev/zero | cat tosign.bin - > big.bin && openssl cms -sign -binary "
                         "-nodetach -outform DER -signer rsa.pem -inkey rsa.key -in big.bin -out big.der"));
  ovtest::TestPdfSigner signer;
  ASSERT_TRUE(Load(&signer, "rsa"));
  // The second half gets the finished CMS, so the record must work without a key.
  signer.Record().pPrivateKey = nullptr;
  BYTE* out = nullptr;
  DWORD outSize = 0;
  // Larger than the room left: refused, nothing handed out.
  const PdfBytes big = s_dir->Read("big.der");
  // Makes sure that the refusal below is about size: a smaller file would be tried as a signature
  // and might fail for another reason.
  ASSERT_GT(big.size(), static_cast<size_t>(PDF_EXTERNAL_SIGNATURE_ROOM));
  EXPECT_EQ(pdf->CreateSignerEnd(&signer.Record(), 1, big.data(), big.size(), half.data(), half.size(), &out, &outSize),
            static_cast<DWORD>(PDF_ERROR_BAD_ARGUMENT));
  // out was null before the call and must still be, so there is nothing to free after a refusal.
  EXPECT_EQ(out, nullptr);
  const PdfBytes cms = s_dir->Read("outside.der");
  // The same prepared half is used again, so a refused attempt leaves it fit for another.
  ASSERT_EQ(pdf->CreateSignerEnd(&signer.Record(), 1, cms.data(), cms.size(), half.data(), half.size(), &out, &outSize),
            0u);
  const PdfBytes done = pdf.Take(out, outSize);
  // The signature goes into room kept free in the prepared file. The size must not change, because
  // the byte ranges were fixed in the first half.
  EXPECT_EQ(done.size(), half.size());
  EXPECT_EQ(ValidByPdfsig(done), 1);
  EXPECT_EQ(pdf.Verify(done, 0), 0u);
}

}  // namespace
