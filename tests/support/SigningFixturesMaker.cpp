// Makes the shared signing fixtures (SigningFixtures.h) into the folder
// named on the command line: national keys through the national provider
// with their requests, certificates, CRL and containers through the formats
// adapter; RSA and ECDSA authorities and users through the openssl command
// line, their containers again through the adapter. Exit status 0 when
// everything was made; otherwise a line on stderr says what failed.
//
// Usage: ov_signing_fixtures_maker <folder> <password>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SecureWipe.h"
#include "TestTimes.h"
#include "formats/SPKIFormatsSigningSupport.h"
#include "providers/CSPParametersData.h"

namespace {

using spkisigning::AsBlob;
using spkisigning::Bytes;

// Thrown by Require and Curve and caught in main, which prints `what` followed by " failed". The
// text therefore names the thing attempted, such as "writing rsa.pfx", and not a full sentence.
struct Failure {
  std::string what;
};

// Turns a false result into a Failure, so the steps below read as a straight sequence and the
// first one that goes wrong ends the run.
void Require(bool ok, const std::string& what) {
  if (!ok) throw Failure{what};
}

// Shell runs this with the output folder as the current directory and PASSWORD in the environment.
// It needs bash for the `<(...)` extension file, and `set -e` so that an early openssl error is
// not hidden by a later success. $2 in make_ca and $3 in make_user stay unquoted so that the key
// options split into words. Users are issued by `openssl x509`, which leaves the index of `openssl
// ca` empty, and the shared serial file gives the users of one authority different numbers.
const char* kOpenSSLUsers = R"(set -e
make_ca() { # name, key options
  openssl req -x509 $2 -nodes -keyout $1-ca.key -out $1-ca.pem -days 60 -subj "/C=UA/O=Fixture/CN=Fixture $1 CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -addext subjectKeyIdentifier=hash 2>/dev/null
  openssl x509 -in $1-ca.pem -outform DER -out $1-ca.cer
  printf '[ca]\ndefault_ca=d\n[d]\ndir=.\ndatabase=%s-index.txt\nnew_certs_dir=.\ncertificate=%s-ca.pem\nprivate_key=%s-ca.key\nserial=%s-serial\ncrlnumber=%s-crlnumber\ndefault_md=sha256\ndefault_crl_days=30\npolicy=p\nunique_subject=no\n[p]\ncommonName=supplied\n' $1 $1 $1 $1 $1 > $1-ca.cnf
  : > $1-index.txt; echo 1000 > $1-serial; echo 01 > $1-crlnumber
  openssl ca -config $1-ca.cnf -gencrl -out $1-ca.crl.pem -batch 2>/dev/null
  openssl crl -in $1-ca.crl.pem -outform DER -out $1-ca.crl
}
make_user() { # name, ca, key options, days, key usage
  openssl req -new $3 -nodes -keyout $1.key -out $1.csr -subj "/C=UA/O=Fixture/CN=Fixture $1 user" 2>/dev/null
  openssl x509 -req -in $1.csr -CA $2-ca.pem -CAkey $2-ca.key -CAserial $2-serial -days $4 -out $1.pem \
    -extfile <(printf "keyUsage=critical,${5:-digitalSignature,nonRepudiation}\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n") 2>/dev/null
  openssl x509 -in $1.pem -outform DER -out $1.cer
  openssl pkcs8 -topk8 -nocrypt -in $1.key -outform DER -out $1.p8
  openssl pkcs12 -export -in $1.pem -inkey $1.key -certfile $2-ca.pem -name "$1" -passout "pass:$PASSWORD" -out $1.p12
}
RSA="-newkey rsa:2048"
EC="-newkey ec -pkeyopt ec_paramgen_curve:P-256"
make_ca rsa "$RSA"
make_ca ecdsa "$EC"
make_user rsa rsa "$RSA" 30
make_user ecdsa ecdsa "$EC" 30
make_user rsa-soon rsa "$RSA" 5
make_user rsa-enc rsa "$RSA" 30 keyEncipherment
)";

// Makes the whole set in one Run. Methods hand raw interface pointers to each other freely because
// Hold keeps one reference to each until the Maker is destroyed; made files go under m_dir, and
// later steps read some of them back by name.
class Maker {
 public:
  Maker(std::string dir, std::string password) : m_dir(std::move(dir)), m_password(std::move(password)) {}
  // The body runs before the members are destroyed, so the held objects are released while m_env
  // still exists.
  ~Maker() {
    for (IPKIUnknown* o : m_held) o->Release();
  }

  // The order matters: the environment starts before m_f is fetched, both Make steps leave their
  // files at the top of the folder, and only then is the store filled and sorted.
  void Run() {
    std::string why;
    Require(m_env.Start(&why), "the providers and the formats library: " + why);
    m_f = m_env.Formats();
    Require(Shell("mkdir -p store"), "the store folder");
    MakeNational();
    MakeInternational();
    // The wildcard copies all top-level certificates, including those that the next two steps move
    // out again, so those moves must come after it. Of the CRLs only names beginning with "CA-"
    // are taken, which leaves out the plain copies such as national-ca.crl and rsa-ca.crl. The
    // originals stay in the top folder.
    Require(Shell("cp *.cer store/ && cp CA-*.crl store/"), "filling the store");
    // The enveloping parties' certificates go into a store of their own,
    // which the enveloping tests add to their copy of the shared one.
    Require(Shell("mkdir -p store-enveloping && for f in national-m257-b national-m257-b-ka national-m257-c "
                  "national-m257-c-ka national-m431-b national-m431-b-ka rsa-enc; do mv store/$f.cer "
                  "store-enveloping/; done"),
            "the enveloping store");
    // The gates and the untrusted authority stay out of every store.
    Require(Shell("mkdir -p gates && mv store/national-gate*.cer store/untrusted-ca.cer gates/"), "the gates' folder");
  }

 private:
  // Takes over the caller's reference and releases it in the destructor, so callers must not
  // release the result themselves. Null is passed through unrecorded, which lets a caller wrap a
  // call in Hold and test the result afterwards.
  template <class T>
  T* Hold(T* o) {
    if (o) m_held.push_back(o);
    return o;
  }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }
  // True only when the whole command exits with 0. A script of several commands must join them
  // with && or begin with `set -e`, or just the last one's status counts. The script's standard
  // output is sent to stderr.
  bool Shell(const std::string& script) const {
    std::string cmd = "cd '" + m_dir + "' && PASSWORD='" + m_password + "' bash -c '" + Quoted(script) + "' >&2";
    return system(cmd.c_str()) == 0;
  }
  // Lets a script that has single quotes of its own, like the printf in make_ca, sit inside the
  // single quotes of `bash -c`.
  static std::string Quoted(const std::string& s) {
    std::string out;
    // A quote becomes four characters: close the string, an escaped quote, open it again. For
    // example a'b turns into a'\''b, which the outer shell reads back as a'b.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
  }
  void Write(const std::string& name, const Bytes& bytes) const {
    FILE* f = fopen(Path(name).c_str(), "wb");
    Require(f != nullptr, "creating " + name);
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts too, because buffered bytes may fail to reach the disk only at this point.
    ok = fclose(f) == 0 && ok;
    Require(ok, "writing " + name);
  }
  Bytes Read(const std::string& name) const {
    Bytes out;
    FILE* f = fopen(Path(name).c_str(), "rb");
    Require(f != nullptr, "reading " + name);
    // `c` is an int so that a 0xFF byte, common in DER, is not mistaken for EOF.
    for (int c; (c = fgetc(f)) != EOF;) out.push_back((uint8_t)c);
    fclose(f);
    return out;
  }
  Bytes Take(Blob& b) { return m_env.Take(b); }

  static SYSTEMTIME DaysFromNow(int days) { return ovtest::DaysFromNow(days); }

  // The name is held by the Maker, so the result can be passed straight into a call, as Issue
  // does.
  IPKIName* NameOf(const std::wstring& text) {
    IPKIName* name = nullptr;
    Require(m_env.Library()->CreateInstance(PKI_CLASS_NAME, PKI_IID_NAME, (void**)&name) == 0 && name, "a name");
    Hold(name);
    Require(name->SetText(text.c_str()) == 0, "the name text");
    return name;
  }

  // One national key pair on a standard polynomial curve.
  struct Pair {
    // The private key and the public key as the byte strings the formats library takes; Generate
    // sets their lengths from the curve.
    Bytes d, pub;
  };
  // Gives a reference into the global table, so nothing has to be freed. Entries not marked
  // polynomial are skipped even when their degree matches, and a degree without an entry ends the
  // run.
  static const CSPStandardCurve& Curve(DWORD m) {
    for (const CSPStandardCurve& c : g_StandardCurves)
      if (c.bPolynomial && c.Parameters.M == m) return c;
    throw Failure{"no standard curve of degree " + std::to_string(m)};
  }
  Pair Generate(const CSPStandardCurve& c) {
    Pair p;
    // The private key's length is rounded up to a whole number of 16-bit words: 257 bits would
    // give (257 + 15) / 16 = 17 words, so 34 bytes.
    p.d.assign(2 * ((c.dwBits + 15) / 16), 0);
    p.pub.assign((c.Parameters.M + 7) / 8 + 1, 0);
    BYTE d[512] = {}, pub[512] = {};
    // The provider takes non-const pointers, so it is given copies and the shared curve table
    // stays untouched.
    DSTU4145Parameters parameters = c.Parameters;
    DSTU4145ParametersRecord record = c.Record;
    Require(m_env.NationalProvider()->DSTU4145GenerateKeys(&parameters, &record, d, pub) == 0, "a national key pair");
    p.d.assign(d, d + p.d.size());
    // One field element, rounded up to whole bytes: 33 bytes for M = 257 and 54 for M = 431.
    p.pub.assign(pub, pub + (c.Parameters.M + 7) / 8);
    // Clears the private key from the stack buffer; p.d already has its own copy, and the public
    // key needs no wiping.
    ov::SecureWipe(d, sizeof d);
    return p;
  }

  // A key object with the signing key of `sign` and, when given, the
  // key-agreement key of `agreement` on the same curve.
  IPKIPrivateKey* NationalKey(const CSPStandardCurve& c, const Pair& sign, const Pair* agreement) {
    IPKIPrivateKey* key = nullptr;
    Require(m_f->CreatePrivateKeyObject(&key) && key, "a key object");
    Hold(key);
    DSTU4145Parameters parameters = c.Parameters;
    DSTU4145ParametersRecord record = c.Record;
    // The public key and curve go in first, because SetNationalKey below needs the parameters
    // object that is read back from the key after this call.
    Require(m_f->BuildKeyObjects(key, nullptr, sign.pub.data(), &parameters, &record, FALSE, nullptr, nullptr),
            "the signing key's objects");
    PKIRef<IPKIKeyParameters> keyParameters;
    Require(key->GetParameters(keyParameters.out()) == 0 && keyParameters, "the signing key's parameters");
    Require(key->SetNationalKey(sign.d.data(), (DWORD)sign.d.size(), keyParameters.get()) == 0, "the signing key");
    // An authority passes null here and gets a signing key alone. The agreement key reuses the
    // parameters of the signing key, so both pairs must come from the same curve.
    if (agreement) {
      Require(m_f->BuildKeyAgreementObjects(key, nullptr, agreement->pub.data(), &parameters, &record, FALSE, nullptr, 1,
                                            nullptr, nullptr),
              "the key-agreement key's objects");
      Require(key->SetKeyAgreementKey(agreement->d.data(), (DWORD)agreement->d.size()) == 0, "the key-agreement key");
    }
    return key;
  }

  // The request is what carries the subject's public key and parameters to Issue, which is given
  // no key of the subject itself.
  Bytes Request(const Pair& pair, IPKIKeyParameters* parameters) {
    Blob out = {0, nullptr};
    Require(m_f->MakeCertificateRequestDefault(pair.d.data(), (DWORD)pair.d.size(), pair.pub.data(),
                                               (DWORD)pair.pub.size(), parameters, nullptr, &out),
            "a national request");
    return Take(out);
  }

  // A certificate issued by `issuer` (null: self-signed with `issuerKey`)
  // for the request, of subject type 1 (authority) or 4 (user), for
  // agreement only when asked.
  Bytes Issue(IPKICertificate* issuer, IPKIPrivateKey* issuerKey, const Bytes& request, BYTE serialByte,
              const std::wstring& subject, ULONGLONG type, bool agreementOnly, int days) {
    // The period starts yesterday, so a certificate is already valid when the tests use it even if
    // clocks or time zones differ a little. With days = 30 it spans 31 days in all.
    SYSTEMTIME from = DaysFromNow(-1), to = DaysFromNow(days);
    // Certificates of one authority differ just in the last byte, so serialByte must be unique
    // under that authority. The leading 0x40 has its top bit clear, which keeps the number
    // positive as a DER INTEGER, and being nonzero it keeps the full 20-byte length.
    BYTE serial[20] = {};
    serial[0] = 0x40;
    serial[15] = 0x5A;
    serial[19] = serialByte;
    Blob r = AsBlob(request), out = {0, nullptr};
    Require(m_f->MakeCertificate(issuer, issuerKey, &r, serial, NameOf(subject), &from, &to, &from, &to, nullptr,
                                 nullptr, nullptr, nullptr, type, 0, nullptr, FALSE, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, 0, FALSE, 0, FALSE, FALSE, FALSE,
                                 agreementOnly ? TRUE : FALSE, 0, &out),
            "issuing a national certificate");
    return Take(out);
  }

  // Decodes DER into a certificate object that the Maker holds, so it stays usable until the end
  // of the run.
  IPKICertificate* Certificate(const Bytes& der) {
    IPKICertificate* c = Hold(m_env.Certificate(der));
    Require(c != nullptr, "decoding a made certificate");
    return c;
  }

  // The 32-byte key identifier the store files a certificate under.
  Bytes StoreKeyID(IPKICertificate* certificate) {
    // The subject text is merely a by-product of the call and is dropped; the 32 bytes in `id` are
    // the result.
    std::string subject(8192, '\0');
    BYTE id[32] = {};
    Require(m_f->GetCertificateSubjectInfo(certificate, &subject[0], id, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr),
            "a certificate's key identifier");
    return Bytes(id, id + 32);
  }
  // The key's side of the comparison with StoreKeyID: `agreement` chooses between the identifiers
  // of the key-agreement key and the signing key.
  Bytes KeyID(IPKIPrivateKey* key, bool agreement) {
    PKIRef<IPKIKeyIdentifier> id;
    BYTE v[32];
    Require((agreement ? key->GetKeyAgreementKeyIdentifier(id.out()) : key->GetKeyIdentifier(id.out())) == 0 && id &&
                id->GetValue(v) == 0,
            "a key's identifier");
    return Bytes(v, v + 32);
  }

  // The key in every container kind; `certificates` go into the PFX that
  // carries them.
  void Containers(const std::string& user, IPKIPrivateKey* key, const std::vector<Bytes>& certificates,
                  const Bytes& id, bool ownForms) {
    // Writes one container and then tests the file as read back from disk, so a fault in writing
    // is found here and not in some later test.
    auto write = [&](DWORD kind, IPKIPrivateKey* k, const std::string& name) {
      Blob out = {0, nullptr};
      Require(m_f->WriteKeyContainerOfKind(kind, k, m_password.c_str(), &out), "writing " + name);
      Write(name, Take(out));
      // Each must open again with the password, and only with it.
      Bytes again = Read(name);
      Blob in = AsBlob(again);
      PKIRef<IPKIPrivateKey> opened;
      DWORD got = 0;
      Require(m_f->OpenKeyContainerEx(&in, m_password.c_str(), TRUE, &got, opened.out()) && opened,
              "opening " + name);
      PKIRef<IPKIPrivateKey> none;
      // A container that opens with a wrong password is an error, as the tests count on a wrong
      // password being refused.
      Require(!m_f->OpenKeyContainerEx(&in, "not the password", TRUE, &got, none.out()), name + " opens with another password");
    };
    // The list is a second key object with `key` entered under `id`. It is needed for the two
    // kinds that hold a list, the own key list and the PFX with certificates.
    IPKIPrivateKey* list = nullptr;
    Require(m_f->CreatePrivateKeyObject(&list) && list, "a key list");
    Hold(list);
    PKIRef<IPKIPrivateKey3> entries;
    Require(list->QueryInterface(PKI_IID_KEY_LIST, entries.outVoid()) == 0 && entries &&
                entries->AddEntry(key, id.data()) == 0,
            "the key list's entry");
    // The list is written here before any certificate is added to it, so .ownlist holds the key
    // alone. Moving this below the loop would put the certificates on the list first.
    if (ownForms) {
      write(2, key, user + ".own");
      write(1, list, user + ".ownlist");
    }
    write(3, key, user + ".pfx");
    for (const Bytes& der : certificates) {
      Blob b = AsBlob(der);
      Require(entries->AddCertificate(&b) == 0, "a certificate of the key list");
    }
    // Uses the same list object as .ownlist, now with the certificates added, while the plain .pfx
    // above is written from the key itself.
    write(4, list, user + ".pfxc");
  }

  // A national authority on M257: its key, and its own certificate.
  IPKIPrivateKey* NationalAuthority(const wchar_t* subject, Bytes* pDer) {
    // The authority gets no key-agreement key. Its certificate is self-signed with serial byte 1
    // and lasts 60 days, longer than the 30 days of the users it issues.
    const CSPStandardCurve& m257 = Curve(257);
    Pair pair = Generate(m257);
    IPKIPrivateKey* key = NationalKey(m257, pair, nullptr);
    PKIRef<IPKIKeyParameters> parameters;
    Require(key->GetParameters(parameters.out()) == 0, "the authority's parameters");
    *pDer = Issue(nullptr, key, Request(pair, parameters.get()), 1, subject, 1, false, 60);
    return key;
  }

  // An authority's CRL, no certificate revoked, and its file name in a store.
  Bytes NationalCRL(IPKIPrivateKey* caKey, IPKICertificate* ca, std::string* pName) {
    SYSTEMTIME thisUpdate = DaysFromNow(-1), nextUpdate = DaysFromNow(30);
    // The CRL number is the single byte 1; the blob points at this local variable, which must live
    // until CreateCRL has returned.
    BYTE one = 1;
    Blob number = {1, &one};
    PKIRef<IPKICRL> crl;
    Require(m_f->CreateCRL(&thisUpdate, &nextUpdate, &number, crl.out()) && crl, "a national CRL");
    Blob signedCRL = {0, nullptr};
    Require(m_f->SignCRL(crl.get(), caKey, ca, PKI_KEY_NATIONAL, FALSE, &signedCRL), "signing a national CRL");
    Bytes crlDer = Take(signedCRL);
    Blob crlBlob = AsBlob(crlDer);
    char crlName[64] = {};
    // The file name is derived from the finished, signed CRL, so this has to follow SignCRL.
    Require(m_f->GetCRLFileName(&crlBlob, 1, crlName), "a national CRL's name");
    *pName = crlName;
    return crlDer;
  }

  void MakeNational() {
    Bytes caDer;
    IPKIPrivateKey* caKey = NationalAuthority(L"C=UA, O=Fixture, CN=Fixture national CA", &caDer);
    IPKICertificate* ca = Certificate(caDer);
    // The certificate is checked as its own issuer before anything is issued under it, so a bad
    // authority is reported here and not as a user's failure.
    Require(m_f->VerifyCertificateByIssuer(ca, ca), "the national authority's own signature");
    Write("national-ca.cer", caDer);
    std::string crlName;
    Bytes crlDer = NationalCRL(caKey, ca, &crlName);
    // Written twice: under the library's file name, for the copy into the store, and below under a
    // fixed name that can be found without computing the first.
    Write(crlName, crlDer);
    Write("national-ca.crl", crlDer);

    // Serial bytes are spaced apart because each user takes two: national-m257 uses 0x10 for
    // signing and 0x11 for key agreement. A new row needs two values that are still free under
    // this authority.
    const User users[] = {
        {"national-m257", 257,
         L"C=UA, O=Fixture, CN=Fixture national user 257, OID.2.5.4.5=TINUA-1234567890", 0x10, true},
        {"national-m431", 431,
         L"C=UA, O=Fixture, CN=Fixture national user 431, OID.2.5.4.5=TINUA-2345678901", 0x20, true},
        {"national-m257-b", 257,
         L"C=UA, O=Fixture, CN=Fixture national user 257 B, OID.2.5.4.5=TINUA-3456789012", 0x30, false},
        {"national-m257-c", 257,
         L"C=UA, O=Fixture, CN=Fixture national user 257 C, OID.2.5.4.5=TINUA-4567890123", 0x40, false},
        {"national-m431-b", 431,
         L"C=UA, O=Fixture, CN=Fixture national user 431 B, OID.2.5.4.5=TINUA-5678901234", 0x50, false},
    };
    // The secure channel's gates: one named as a gate, one whose name holds
    // the gate text only in its middle, and a gate of an authority that is
    // in no store.
    const User gates[] = {
        {"national-gate", 257, L"C=UA, O=Fixture, CN=Шлюз захисту (тест)", 0x60, false},
        {"national-gate-plain", 257, L"C=UA, O=Fixture, CN=Тестовий шлюз захисту", 0x70, false},
    };
    for (const User& u : users) IssueNationalUser(u, ca, caKey);
    for (const User& u : gates) IssueNationalUser(u, ca, caKey);
    Bytes otherDer;
    IPKIPrivateKey* otherKey = NationalAuthority(L"C=UA, O=Fixture, CN=Fixture untrusted national CA", &otherDer);
    Write("untrusted-ca.cer", otherDer);
    std::string otherName;
    Bytes otherCRL = NationalCRL(otherKey, Certificate(otherDer), &otherName);
    // The CRL goes into a subfolder, where the top-level CA-*.crl wildcard in Run does not reach
    // it, so the untrusted authority gets no CRL in the store. Run later makes `gates` with `mkdir
    // -p`, which accepts the folder made here.
    Require(Shell("mkdir -p gates/untrusted-crl"), "the other CRL's folder");
    Write("gates/untrusted-crl/" + otherName, otherCRL);
    // Has the same subject as national-gate but another issuer, so the two can be told apart by
    // their chain and not by their name. The file name must keep its "national-gate" beginning for
    // Run to move the certificates out of the store.
    IssueNationalUser({"national-gate-untrusted", 257, L"C=UA, O=Fixture, CN=Шлюз захисту (тест)", 0x80, false},
                      Certificate(otherDer), otherKey);
  }

  // One row of the national tables. `serial` is used for the signing certificate and `serial` + 1
  // for the key-agreement one; without `allContainers` the user gets a plain PFX alone.
  struct User {
    const char* name;
    DWORD m;
    const wchar_t* subject;
    BYTE serial;
    bool allContainers;
  };

  // Makes two separate pairs on one curve, puts both into one key object, has a certificate issued
  // for each, and writes the files once the certificates have passed the checks against the
  // authority and the key.
  void IssueNationalUser(const User& u, IPKICertificate* ca, IPKIPrivateKey* caKey) {
    {
      const CSPStandardCurve& c = Curve(u.m);
      Pair sign = Generate(c), agreement = Generate(c);
      IPKIPrivateKey* key = NationalKey(c, sign, &agreement);
      PKIRef<IPKIKeyParameters> signParameters, agreementParameters;
      Require(key->GetParameters(signParameters.out()) == 0 &&
                  key->GetKeyAgreementParameters(agreementParameters.out()) == 0,
              "the user's parameters");
      Bytes signDer = Issue(ca, caKey, Request(sign, signParameters.get()), u.serial, u.subject, 4, false, 30);
      Bytes agreementDer =
          Issue(ca, caKey, Request(agreement, agreementParameters.get()), u.serial + 1, u.subject, 4, true, 30);
      IPKICertificate* signCert = Certificate(signDer);
      IPKICertificate* agreementCert = Certificate(agreementDer);
      Require(m_f->VerifyCertificateByIssuer(signCert, ca) && m_f->VerifyCertificateByIssuer(agreementCert, ca),
              "the users' certificates under the national authority");
      // The masks follow the X.509 key usage bits: 0x03 is digitalSignature with nonRepudiation,
      // 0x10 is keyAgreement. The last test makes sure that the agreement certificate cannot pass
      // for a signing one.
      Require(m_f->CertificateHasKeyUsage(0x03, signCert) && m_f->CertificateHasKeyUsage(0x10, agreementCert) &&
                  !m_f->CertificateHasKeyUsage(0x01, agreementCert),
              "the key usages of the national certificates");
      // A certificate is matched to its key by this identifier, so the value computed from the
      // certificate must equal the one the key object reports, for both pairs.
      Require(StoreKeyID(signCert) == KeyID(key, false) && StoreKeyID(agreementCert) == KeyID(key, true),
              "the national certificates' key identifiers");
      Write(std::string(u.name) + ".cer", signDer);
      // Run moves the enveloping parties' files by name and expects this "-ka" suffix.
      Write(std::string(u.name) + "-ka.cer", agreementDer);
      if (u.allContainers) {
        // The list entry is filed under the signing key's identifier, although the key object
        // carries the agreement key as well.
        Containers(u.name, key, {signDer, agreementDer}, KeyID(key, false), true);
      } else {
        Blob out = {0, nullptr};
        Require(m_f->WriteKeyContainerOfKind(3, key, m_password.c_str(), &out), std::string("writing ") + u.name);
        Write(std::string(u.name) + ".pfx", Take(out));
      }
    }
  }

  // An openssl key in a key object, carrying the identifier of its
  // certificate.
  IPKIPrivateKey* InternationalKey(const std::string& user, bool ecdsa, Bytes* id) {
    // The .p8 file is the unencrypted DER PKCS#8 key that make_user wrote, so the openssl script
    // must have run before this.
    IPKIPrivateKey* key = Hold(m_env.PrivateKeyInfo(Read(user + ".p8")));
    Require(key != nullptr, "loading the key of " + user);
    *id = StoreKeyID(Certificate(Read(user + ".cer")));
    PKIRef<IPKIKeyIdentifier> data;
    Require(m_env.Library()->CreateInstance(PKI_CLASS_KEY_DATA, PKI_IID_KEY_IDENTIFIER, data.outVoid()) == 0 && data,
            "an identifier object");
    // Builds a DER OCTET STRING by hand: tag 0x04, length 0x20 (32), then the 32 identifier bytes,
    // 34 bytes in all. The length byte is right only for a 32-byte identifier.
    Bytes octets = {0x04, 0x20};
    octets.insert(octets.end(), id->begin(), id->end());
    Blob b = AsBlob(octets);
    Require(data->Decode(&b) == 0, "the identifier of " + user);
    // The two algorithms keep this data in different places: RSA through the basic key interface,
    // ECDSA through IPKIPrivateKey2.
    if (!ecdsa) {
      Require(key->SetPublicKeyInfoData(data.get()) == 0, "the RSA key's identifier");
    } else {
      PKIRef<IPKIPrivateKey2> k2;
      Require(key->QueryInterface(PKI_IID_PRIVATE_KEY2, k2.outVoid()) == 0 && k2 && k2->SetECDSAKeyData(data.get()) == 0,
              "the ECDSA key's identifier");
    }
    return key;
  }

  void MakeInternational() {
    // Must come first, since the rest of this method reads the .crl, .cer, .p8 and .p12 files that
    // the script leaves in the folder.
    Require(Shell(kOpenSSLUsers), "the openssl authorities and users");
    for (const char* ca : {"rsa", "ecdsa"}) {
      Bytes der = Read(std::string(ca) + "-ca.crl");
      Blob b = AsBlob(der);
      char name[64] = {};
      // The store's own name for an authority's CRL, when its key
      // identifier gives one.
      if (!m_f->GetCRLFileName(&b, 1, name)) snprintf(name, sizeof name, "CA-%s-Full.crl", ca);
      Write(name, der);
    }
    // This local type hides the class's own User inside this method; the names must match those
    // given to make_user in the script.
    struct User {
      const char* name;
      bool ecdsa;
    } users[] = {{"rsa", false}, {"ecdsa", true}, {"rsa-soon", false}, {"rsa-enc", false}};
    for (const User& u : users) {
      Bytes id;
      IPKIPrivateKey* key = InternationalKey(u.name, u.ecdsa, &id);
      // The encipherment user gets a plain PFX and nothing else; `continue` also skips the check
      // of openssl's own PFX for it.
      if (strcmp(u.name, "rsa-enc") == 0) {
        Blob out = {0, nullptr};
        Require(m_f->WriteKeyContainerOfKind(3, key, m_password.c_str(), &out), "writing rsa-enc");
        Write("rsa-enc.pfx", Take(out));
        continue;
      }
      Containers(u.name, key, {Read(std::string(u.name) + ".cer")}, id, true);
      // openssl's own PFX opens here too.
      Bytes p12 = Read(std::string(u.name) + ".p12");
      Blob in = AsBlob(p12);
      PKIRef<IPKIPrivateKey> opened;
      DWORD kind = 0;
      Require(m_f->OpenKeyContainerEx(&in, m_password.c_str(), TRUE, &kind, opened.out()) && opened,
              std::string("opening openssl's PFX of ") + u.name);
    }
  }

  std::string m_dir, m_password;
  spkisigning::SigningEnvironment m_env;
  SPKIFormats* m_f = nullptr;
  // One reference to each object passed to Hold, released by the destructor.
  std::vector<IPKIUnknown*> m_held;
};

}  // namespace

// Exits with 2 for wrong arguments and 1 for a step that failed, so a caller can tell the two
// apart.
int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <folder> <password>\n", argv[0]);
    return 2;
  }
  try {
    // On a Failure the temporary Maker is destroyed before the handler runs, so the held objects
    // are released on that path too. Files already written stay in the folder.
    Maker(argv[1], argv[2]).Run();
  } catch (const Failure& f) {
    fprintf(stderr, "signing fixtures: %s failed\n", f.what.c_str());
    return 1;
  }
  return 0;
}
