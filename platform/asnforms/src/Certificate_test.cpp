// National certificates made from the published DSTU 4145 curves decode with
// their parameters intact, named or explicit, little- or big-endian; linked
// companion certificates are held one level deep with counted references.

#include "Certificate.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Extensions.h"
#include "VectorFile.h"

using namespace asn;
using der::Bytes;

namespace {

// Builds a v3 certificate by hand, so that decoding is tested against bytes the Certificate class
// did not write. One name serves as issuer and subject, and the signature is filler. The national
// key is an OCTET STRING inside the BIT STRING, and so is the signature.
Bytes NationalCertificate(const std::string& keyAlgorithm, const Bytes& parameters, const Bytes& key) {
  Bytes alg = der::EncodeSequence({der::EncodeOidElement(keyAlgorithm), der::EncodeSequence({parameters})});
  Bytes octets = der::EncodeOctetString(key);
  Bytes spki = der::EncodeSequence({alg, der::EncodeBitString(octets.data(), octets.size(), 0)});
  NameValue name;
  EXPECT_TRUE(name.ParseText(L"C=UA, O=Тест, CN=Національний ЦСК"));
  der::Time from{2024, 1, 1, 0, 0, 0, 0, false}, to{2049, 12, 31, 23, 59, 59, 0, false};
  // The same algorithm bytes go inside the signed part and after it, as X.509 requires the two to
  // agree.
  Bytes sigAlg = der::EncodeSequence({der::EncodeOidElement(oids::kDstu4145Le)});
  Bytes tbs = der::EncodeSequence({der::Encode(der::Context(0, true), der::EncodeInteger(2)), der::EncodeInteger(77),
                                   sigAlg, name.Encode(),
                                   der::EncodeSequence({der::EncodeTime(from), der::EncodeTime(to)}), name.Encode(),
                                   spki});
  Bytes signature(64, 0x42);
  Bytes sigOctets = der::EncodeOctetString(signature);
  return der::EncodeSequence({tbs, sigAlg, der::EncodeBitString(sigOctets.data(), sigOctets.size(), 0)});
}

// Prints a fixed 72-byte field as a number without its leading zeros, so fields can be compared
// with file values of another width. This takes the first byte as the highest: a field ending in
// 01 2F after zeros gives 12F, and one of zeros gives 0.
std::string FieldHex(const BYTE f[72]) {
  std::string h = ovtest::ToHex(f, 72);
  size_t nz = h.find_first_not_of('0');
  return nz == std::string::npos ? "0" : h.substr(nz);
}

// Brings a number from the vector file to the form FieldHex gives: 00a3 becomes A3. The cast is
// needed because toupper is undefined for negative char values other than EOF.
std::string Stripped(std::string h) {
  for (auto& c : h) c = (char)toupper((unsigned char)c);
  size_t nz = h.find_first_not_of('0');
  return nz == std::string::npos ? "0" : h.substr(nz);
}

// Takes each curve of the vector file through certificate, decoder and parameter object, then
// compares the parameters with the record. The certificate must also encode back to the same
// bytes.
TEST(NationalCertificate, CurvesOfTheStandard) {
  int checked = 0;
  for (const auto& rec : ovtest::ReadRecords("dstu4145_curves.txt")) {
    // Fields this test does not compare are named here, ahead of the CheckAllUsed call that ends
    // the record.
    rec.Skip("COUNT"), rec.Skip("NAME"), rec.Skip("COFACTOR"), rec.Skip("PX"), rec.Skip("PY");
    rec.Skip("FIELD_POLY");
    std::string oid = rec.Text("OID");
    bool pb = rec.Text("BASIS") == "PB";
    // The key has as many bytes as a field element: for M = 257, (257 + 7) / 8 = 33. Its content
    // is filler, not a computed point; the test needs it back unchanged.
    Bytes key(((size_t)rec.Number("M") + 7) / 8, 0x33);
    struct Form {
      std::string algorithm;
      Bytes parameters;
      bool explicitForm;
    };
    // A named curve is tried for each record, under the little-endian algorithm. Polynomial-basis
    // records add the explicit parameters in both byte orders, each under the algorithm OID of its
    // order.
    std::vector<Form> forms = {{oids::kDstu4145Le, der::EncodeOidElement(oid), false}};
    Bytes le = rec.Hex("DER_PARAMS_LE"), be = rec.Hex("DER_PARAMS_BE");
    if (pb) {
      forms.push_back({oids::kDstu4145Le, le, true});
      forms.push_back({oids::kDstu4145Be, be, true});
    }
    for (const Form& f : forms) {
      Bytes der = NationalCertificate(f.algorithm, f.parameters, key);
      Ref<Certificate> cert(new Certificate);
      PKIBlob in = {der.size(), der.data()};
      ASSERT_EQ(cert->Decode(&in), 0u) << rec.Where();
      PKIBlob out = {0, nullptr};
      ASSERT_EQ(cert->Encode(&out), 0u);
      // The national key and the parameters are checked further down; this covers the rest of the
      // certificate as well, since a byte lost in decoding would show here.
      EXPECT_EQ(Bytes(out.data, out.data + out.length), der);
      FreeLibraryBlob(&out);
      DWORD kind = 0;
      ASSERT_EQ(cert->GetPublicKeyKind(&kind), 0u);
      EXPECT_EQ(kind, (DWORD)PKI_KEY_NATIONAL);
      ASSERT_EQ(cert->GetSignatureKind(&kind), 0u);
      EXPECT_EQ(kind, (DWORD)PKI_KEY_NATIONAL);
      BYTE k[PKI_NATIONAL_KEY_MAX];
      DWORD length = 0;
      Ref<IPKIKeyParameters> params;
      ASSERT_EQ(cert->GetNationalPublicKey(k, &length, params.out()), 0u) << rec.Where();
      EXPECT_EQ(Bytes(k, k + length), key);
      PKIDSTU4145Curve c;
      BYTE sbox[64];
      ASSERT_EQ(params->GetParameters(&c, nullptr, sbox), 0u);
      EXPECT_EQ(c.m, rec.Number("M")) << rec.Where();
      EXPECT_EQ(c.a, rec.Number("A")) << rec.Where();
      // Both byte orders are compared with the same record text, so the parameter object must give
      // numbers in one order whatever the certificate used.
      EXPECT_EQ(FieldHex(c.n), Stripped(rec.Text("N"))) << rec.Where();
      EXPECT_EQ(FieldHex(c.b), Stripped(rec.Text("B"))) << rec.Where();
      EXPECT_EQ(FieldHex(c.basePoint), Stripped(rec.Text("P_COMPRESSED"))) << rec.Where();
      EXPECT_EQ(c.normalBasis != 0, !pb);
      EXPECT_EQ(std::string(c.oid), f.explicitForm ? "" : oid);
      // Preset to 1 so that a call which leaves it unwritten fails. It is 0 here and 1 in
      // OwnSBoxIsKept, where the parameters bring their own table.
      DWORD flag = 1;
      ASSERT_EQ(params->GetFlag(&flag), 0u);
      EXPECT_EQ(flag, 0u);
      EXPECT_EQ(ovtest::ToHex(sbox, 64),
                "A9D6EB45F13C708280C4967B231F5EADF658EBA4C037291D38D96BF025CA4E17F8E9720DC615B43A28975F0BC1DEA36438B564EA2C179FD0123E6DB8FAC57904");
      ++checked;
    }
    rec.CheckAllUsed();
  }
  // Ten polynomial-basis curves with three forms each and five others with one make 35. A vector
  // file that is short of records fails here instead of passing with less tested.
  EXPECT_EQ(checked, 10 * 3 + 5);
}

// A table inside the key parameters must come back byte for byte, with the flag set. The key info
// is filled in by hand, which tests MakeNationalParameters without a certificate.
TEST(NationalCertificate, OwnSBoxIsKept) {
  Bytes dke(64);
  // Values run from 0 to 189 in steps of 3 without wrapping, so the 64 bytes are distinct and a
  // swapped or shifted copy would show.
  for (int i = 0; i < 64; ++i) dke[i] = (uint8_t)(i * 3);
  Bytes params = der::EncodeOidElement("1.2.804.2.1.1.1.1.3.1.1.2.6");
  Bytes withDke = der::EncodeOctetString(dke);
  Bytes alg = der::EncodeSequence(
      {der::EncodeOidElement(oids::kDstu4145Le), der::EncodeSequence({params, withDke})});
  PublicKeyInfo info;
  info.algorithm = oids::kDstu4145Le;
  info.kind = PKI_KEY_NATIONAL;
  // Steps into the algorithm sequence and past its OID to take the parameters as one whole
  // element, tag and length included.
  der::Reader r(alg.data(), alg.size()), seq;
  ASSERT_TRUE(r.EnterSequence(seq));
  std::string oid;
  ASSERT_TRUE(seq.ReadOid(oid));
  der::Element p;
  ASSERT_TRUE(seq.Read(p));
  info.parameters = p.Raw();
  Ref<IPKIKeyParameters> obj;
  ASSERT_EQ(MakeNationalParameters(info, obj.out()), 0u);
  DWORD flag = 0, length = 0;
  BYTE out[64];
  ASSERT_EQ(obj->GetFlag(&flag), 0u);
  EXPECT_EQ(flag, 1u);
  ASSERT_EQ(obj->GetOwnSBox(out, &length), 0u);
  EXPECT_EQ(Bytes(out, out + length), dke);
}

// A certificate of `subject` whose public key is (algorithm, parameters, key
// BIT STRING content); the signature is not a real one.
Bytes CertificateWithKey(const wchar_t* subject, const std::string& algorithm, const Bytes& parameters,
                         const Bytes& keyBits) {
  std::vector<Bytes> alg{der::EncodeOidElement(algorithm)};
  // Empty parameters leave the field out altogether rather than writing an empty element.
  if (!parameters.empty()) alg.push_back(parameters);
  Bytes spki = der::EncodeSequence({der::EncodeSequence(alg), der::EncodeBitString(keyBits.data(), keyBits.size(), 0)});
  NameValue issuer, owner;
  EXPECT_TRUE(issuer.ParseText(L"C=UA, CN=Test CA"));
  EXPECT_TRUE(owner.ParseText(subject));
  der::Time from{2024, 1, 1, 0, 0, 0, 0, false}, to{2049, 12, 31, 23, 59, 59, 0, false};
  // The signature algorithm is the issuer's and stays RSA with SHA-256 whatever key the subject
  // has, so the kind of the subject's key cannot be taken from it.
  Bytes sigAlg = der::EncodeSequence({der::EncodeOidElement("1.2.840.113549.1.1.11"), der::EncodeNull()});
  Bytes tbs = der::EncodeSequence({der::Encode(der::Context(0, true), der::EncodeInteger(2)), der::EncodeInteger(5),
                                   sigAlg, issuer.Encode(),
                                   der::EncodeSequence({der::EncodeTime(from), der::EncodeTime(to)}), owner.Encode(),
                                   spki});
  Bytes signature(128, 0x42);
  return der::EncodeSequence({tbs, sigAlg, der::EncodeBitString(signature.data(), signature.size(), 0)});
}

// Uses EXPECT because gtest's fatal ASSERT macros need a function returning void. After a failed
// decode the caller still gets a certificate, one that holds no value. Detach passes our reference
// on to the returned Ref, so the count stays at one.
Ref<Certificate> Decoded(const Bytes& der) {
  Ref<Certificate> cert(new Certificate);
  PKIBlob in = {der.size(), const_cast<BYTE*>(der.data())};
  EXPECT_EQ(cert->Decode(&in), 0u);
  return Ref<Certificate>(cert.Detach());
}

// Gives a decoded certificate with a key of the wanted kind; a kind other than national or RSA
// gets a P-256 key. The keys have the right shape but filler content, which is enough for linking.
Ref<Certificate> OfKind(DWORD kind, const wchar_t* subject) {
  switch (kind) {
    case PKI_KEY_NATIONAL:
      return Decoded(CertificateWithKey(subject, oids::kDstu4145Le,
                                        der::EncodeSequence({der::EncodeOidElement("1.2.804.2.1.1.1.1.3.1.1.2.6")}),
                                        der::EncodeOctetString(Bytes(33, 0x33))));
    case PKI_KEY_RSA: {
      // 128 bytes of 0xC5 behind a zero: a 1024-bit modulus. Without the zero the high bit of 0xC5
      // would make the INTEGER negative.
      Bytes modulus(129, 0xC5);
      modulus[0] = 0;
      return Decoded(CertificateWithKey(
          subject, "1.2.840.113549.1.1.1", der::EncodeNull(),
          der::EncodeSequence({der::Encode(der::Universal(der::kInteger), modulus), der::EncodeInteger(65537)})));
    }
    default: {
      // An uncompressed P-256 point: the 0x04 marker and two 32-byte coordinates, 65 bytes
      // together.
      Bytes point(65, 0x5A);
      point[0] = 4;
      return Decoded(CertificateWithKey(subject, "1.2.840.10045.2.1", der::EncodeOidElement("1.2.840.10045.3.1.7"),
                                        point));
    }
  }
}

// Release returns the count that is left, so adding one reference and dropping it again reads the
// count without changing it.
ULONG Refs(IPKIUnknown* p) {
  p->AddRef();
  return p->Release();
}

// What each companion slot hands out: ops 100 and 103 a new reference, op 112
// the companion itself without one.
IPKICertificate* Companion(Certificate& c, DWORD kind, DWORD* result) {
  // Starts from a pointer that is neither null nor usable, so a getter that reports absence
  // without writing null does not pass unnoticed.
  IPKICertificate* linked = reinterpret_cast<IPKICertificate*>(1);
  *result = kind == PKI_KEY_NATIONAL ? c.GetKeyAgreementCertificate(&linked)
            : kind == PKI_KEY_RSA    ? c.GetRSACertificate(&linked)
                                     : c.GetECDSACertificate(&linked);
  // Gives back the reference the getter added, so the counts in the tests stay even. The returned
  // pointer is for comparing; the test's own Ref keeps the object alive.
  if (linked && kind != PKI_KEY_ECDSA) linked->Release();
  return linked;
}

// The companions array of the next test is in this same order, so one index picks both the kind
// and its certificate.
const DWORD kKinds[] = {PKI_KEY_NATIONAL, PKI_KEY_RSA, PKI_KEY_ECDSA};

// Follows the reference counts through filling, refilling, replacing and emptying a slot, and at
// last through the end of the holder.
TEST(LinkedCertificates, EachSlotHoldsOneCountedReference) {
  Ref<Certificate> main = OfKind(PKI_KEY_NATIONAL, L"C=UA, CN=Owner");
  Ref<Certificate> companions[3] = {OfKind(PKI_KEY_NATIONAL, L"C=UA, CN=Owner agreement"),
                                    OfKind(PKI_KEY_RSA, L"C=UA, CN=Owner RSA"),
                                    OfKind(PKI_KEY_ECDSA, L"C=UA, CN=Owner ECDSA")};
  // An empty slot must report absence and write null.
  for (int i = 0; i < 3; ++i) {
    DWORD r = 0;
    EXPECT_EQ(Companion(*main.get(), kKinds[i], &r), nullptr);
    EXPECT_EQ(r, (DWORD)PKI_E_ABSENT);
  }
  for (int i = 0; i < 3; ++i) ASSERT_EQ(main->SetLinkedCertificate(kKinds[i], companions[i].get()), 0u) << i;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    DWORD r = 1;
    EXPECT_EQ(Companion(*main.get(), kKinds[i], &r), companions[i].get());
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(Refs(companions[i].get()), 2u);  // ours and the slot's
    // Setting the companion a slot already holds must neither leak a reference nor lose one, so
    // the count stays at 2.
    EXPECT_EQ(main->SetLinkedCertificate(kKinds[i], companions[i].get()), 0u);
    EXPECT_EQ(Refs(companions[i].get()), 2u);
  }
  // Another companion in a slot releases the one before; null empties it.
  Ref<Certificate> other = OfKind(PKI_KEY_RSA, L"C=UA, CN=Owner RSA 2");
  ASSERT_EQ(main->SetLinkedCertificate(PKI_KEY_RSA, other.get()), 0u);
  EXPECT_EQ(Refs(companions[1].get()), 1u);
  DWORD r = 0;
  EXPECT_EQ(Companion(*main.get(), PKI_KEY_RSA, &r), other.get());
  ASSERT_EQ(main->SetLinkedCertificate(PKI_KEY_RSA, nullptr), 0u);
  EXPECT_EQ(Refs(other.get()), 1u);
  EXPECT_EQ(Companion(*main.get(), PKI_KEY_RSA, &r), nullptr);
  EXPECT_EQ(r, (DWORD)PKI_E_ABSENT);

  // The companions outlive the certificate that held them.
  main.Reset();
  // Companion 1 is left out: it was replaced earlier and its count checked there. The other two
  // were still linked when main went, so a count of 1 shows that main released them.
  for (int i : {0, 2}) EXPECT_EQ(Refs(companions[i].get()), 1u);
}

// Companions belong to the decoded value: a decode that succeeds drops them even when the bytes
// are the same, while one that fails must leave them linked.
TEST(LinkedCertificates, DecodingDropsTheCompanions) {
  Bytes der = CertificateWithKey(L"C=UA, CN=Owner", oids::kDstu4145Le,
                                 der::EncodeSequence({der::EncodeOidElement("1.2.804.2.1.1.1.1.3.1.1.2.6")}),
                                 der::EncodeOctetString(Bytes(33, 0x33)));
  Ref<Certificate> main = Decoded(der);
  Ref<Certificate> rsa = OfKind(PKI_KEY_RSA, L"C=UA, CN=Owner RSA");
  ASSERT_EQ(main->SetLinkedCertificate(PKI_KEY_RSA, rsa.get()), 0u);
  PKIBlob in = {der.size(), der.data()};
  ASSERT_EQ(main->Decode(&in), 0u);
  DWORD r = 0;
  EXPECT_EQ(Companion(*main.get(), PKI_KEY_RSA, &r), nullptr);
  EXPECT_EQ(Refs(rsa.get()), 1u);
  // A certificate that failed to decode keeps what it had.
  ASSERT_EQ(main->SetLinkedCertificate(PKI_KEY_RSA, rsa.get()), 0u);
  Bytes bad = der;
  // One byte short, so the outer length reaches past the end of the input.
  bad.pop_back();
  PKIBlob badIn = {bad.size(), bad.data()};
  EXPECT_NE(main->Decode(&badIn), 0u);
  EXPECT_EQ(Companion(*main.get(), PKI_KEY_RSA, &r), rsa.get());
}

// A decoded certificate hands out the bytes it came from; any change to it
// (or a new value) is encoded from the value instead.
TEST(CertificateEncoding, DecodedBytesUntilChanged) {
  const Bytes der = CertificateWithKey(L"C=UA, CN=Owner", oids::kDstu4145Le,
                                       der::EncodeSequence({der::EncodeOidElement("1.2.804.2.1.1.1.1.3.1.1.2.6")}),
                                       der::EncodeOctetString(Bytes(33, 0x33)));
  // Copies the bytes out before the library's blob is freed, so results can be compared later.
  auto encoded = [](Certificate& c) {
    PKIBlob out = {0, nullptr};
    EXPECT_EQ(c.Encode(&out), 0u);
    Bytes b(out.data, out.data + out.length);
    FreeLibraryBlob(&out);
    return b;
  };
  Ref<Certificate> cert = Decoded(der);
  EXPECT_EQ(encoded(*cert.get()), der);
  // SetExtension takes the value as a whole DER element, so the 20 bytes are wrapped in an OCTET
  // STRING first.
  const Bytes keyId = der::EncodeOctetString(Bytes(20, 0x5C));
  PKIBlob value = {(DWORD)keyId.size(), const_cast<BYTE*>(keyId.data())};
  ASSERT_EQ(cert->SetExtension(oids::kSubjectKeyIdentifier, FALSE, &value), 0u);
  const Bytes changed = encoded(*cert.get());
  EXPECT_NE(changed, der);
  // Being different is not enough: the new bytes are decoded into a separate value to show that
  // they are well formed and hold the extension. The change has cleared the signature, and the
  // encoding must still decode.
  CertificateValue v;
  ASSERT_TRUE(v.Decode(changed.data(), changed.size()));
  EXPECT_NE(v.Find(oids::kSubjectKeyIdentifier), nullptr);
  // A failed decode keeps the value and so its encoding.
  Bytes bad = der;
  bad.pop_back();
  PKIBlob badIn = {(DWORD)bad.size(), bad.data()};
  EXPECT_NE(cert->Decode(&badIn), 0u);
  // Compared with the changed bytes, not with der: the failed decode must not bring back the
  // earlier encoding either.
  EXPECT_EQ(encoded(*cert.get()), changed);
  PKIBlob in = {(DWORD)der.size(), const_cast<BYTE*>(der.data())};
  ASSERT_EQ(cert->Decode(&in), 0u);
  EXPECT_EQ(encoded(*cert.get()), der);
  ASSERT_EQ(cert->Initialize(), 0u);
  EXPECT_NE(encoded(*cert.get()), der);
}

// The cases build on this state: main holds rsa, so main is a holder and rsa a companion, while
// ecdsa and agreement are free and empty has no value. A case that wrongly linked something would
// upset the checks after the table.
TEST(LinkedCertificates, RefusedLinks) {
  Ref<Certificate> main = OfKind(PKI_KEY_NATIONAL, L"C=UA, CN=Owner");
  Ref<Certificate> rsa = OfKind(PKI_KEY_RSA, L"C=UA, CN=Owner RSA");
  Ref<Certificate> ecdsa = OfKind(PKI_KEY_ECDSA, L"C=UA, CN=Owner ECDSA");
  Ref<Certificate> agreement = OfKind(PKI_KEY_NATIONAL, L"C=UA, CN=Owner agreement");
  Ref<Certificate> empty(new Certificate);
  ASSERT_EQ(main->SetLinkedCertificate(PKI_KEY_RSA, rsa.get()), 0u);
  struct Case {
    const char* what;
    Certificate* target;
    DWORD kind;
    Certificate* linked;
    DWORD result;
  } cases[] = {
      {"unknown kind", main.get(), 3, ecdsa.get(), PKI_E_INVALID_ARG},
      {"kind 0", main.get(), 0, nullptr, PKI_E_INVALID_ARG},
      {"itself", agreement.get(), PKI_KEY_NATIONAL, agreement.get(), PKI_E_INVALID_ARG},
      {"key of another kind", main.get(), PKI_KEY_ECDSA, rsa.get(), PKI_E_NOT_SUPPORTED},
      {"national key in the RSA slot", main.get(), PKI_KEY_RSA, agreement.get(), PKI_E_NOT_SUPPORTED},
      {"companion not decoded", main.get(), PKI_KEY_ECDSA, empty.get(), PKI_E_EMPTY},
      {"on a certificate not decoded", empty.get(), PKI_KEY_ECDSA, ecdsa.get(), PKI_E_EMPTY},
      // One level deep: a companion takes none, and one that has companions is none.
      {"companion of a companion", rsa.get(), PKI_KEY_ECDSA, ecdsa.get(), PKI_E_NOT_SUPPORTED},
      {"back to the holder", rsa.get(), PKI_KEY_NATIONAL, main.get(), PKI_E_NOT_SUPPORTED},
      {"holder as a companion", agreement.get(), PKI_KEY_NATIONAL, main.get(), PKI_E_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.target->SetLinkedCertificate(c.kind, c.linked), c.result) << c.what;
  }
  // A refusal must leave no trace: the slots are still empty, and main and ecdsa have just the
  // test's own reference, so no failed call kept one.
  DWORD r = 0;
  EXPECT_EQ(Companion(*main.get(), PKI_KEY_ECDSA, &r), nullptr);
  EXPECT_EQ(Companion(*rsa.get(), PKI_KEY_ECDSA, &r), nullptr);
  EXPECT_EQ(Companion(*agreement.get(), PKI_KEY_NATIONAL, &r), nullptr);
  EXPECT_EQ(Refs(main.get()), 1u);
  EXPECT_EQ(Refs(ecdsa.get()), 1u);
  EXPECT_EQ(main->GetRSACertificate(nullptr), (DWORD)PKI_E_INVALID_ARG);

  // Once the holder lets it go, the companion may take companions of its own.
  ASSERT_EQ(main->SetLinkedCertificate(PKI_KEY_RSA, nullptr), 0u);
  // The same link was refused in the table while main held rsa, so being a companion ends with the
  // link.
  EXPECT_EQ(rsa->SetLinkedCertificate(PKI_KEY_ECDSA, ecdsa.get()), 0u);
}

}  // namespace
