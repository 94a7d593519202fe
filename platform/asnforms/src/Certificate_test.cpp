// National certificates made from the published DSTU 4145 curves decode with
// their parameters intact, named or explicit, little- or big-endian.

#include "Certificate.h"

#include <gtest/gtest.h>

#include <cstring>

#include "VectorFile.h"

using namespace asn;
using der::Bytes;

namespace {

Bytes NationalCertificate(const std::string& keyAlgorithm, const Bytes& parameters, const Bytes& key) {
  Bytes alg = der::EncodeSequence({der::EncodeOidElement(keyAlgorithm), der::EncodeSequence({parameters})});
  Bytes octets = der::EncodeOctetString(key);
  Bytes spki = der::EncodeSequence({alg, der::EncodeBitString(octets.data(), octets.size(), 0)});
  NameValue name;
  EXPECT_TRUE(name.ParseText(L"C=UA, O=Тест, CN=Національний ЦСК"));
  der::Time from{2024, 1, 1, 0, 0, 0, 0, false}, to{2049, 12, 31, 23, 59, 59, 0, false};
  Bytes sigAlg = der::EncodeSequence({der::EncodeOidElement(oids::kDstu4145Le)});
  Bytes tbs = der::EncodeSequence({der::Encode(der::Context(0, true), der::EncodeInteger(2)), der::EncodeInteger(77),
                                   sigAlg, name.Encode(),
                                   der::EncodeSequence({der::EncodeTime(from), der::EncodeTime(to)}), name.Encode(),
                                   spki});
  Bytes signature(64, 0x42);
  Bytes sigOctets = der::EncodeOctetString(signature);
  return der::EncodeSequence({tbs, sigAlg, der::EncodeBitString(sigOctets.data(), sigOctets.size(), 0)});
}

std::string FieldHex(const BYTE f[72]) {
  std::string h = ovtest::ToHex(f, 72);
  size_t nz = h.find_first_not_of('0');
  return nz == std::string::npos ? "0" : h.substr(nz);
}

std::string Stripped(std::string h) {
  for (auto& c : h) c = (char)toupper((unsigned char)c);
  size_t nz = h.find_first_not_of('0');
  return nz == std::string::npos ? "0" : h.substr(nz);
}

TEST(NationalCertificate, CurvesOfTheStandard) {
  int checked = 0;
  for (const auto& rec : ovtest::ReadRecords("dstu4145_curves.txt")) {
    rec.Skip("COUNT"), rec.Skip("NAME"), rec.Skip("COFACTOR"), rec.Skip("PX"), rec.Skip("PY");
    rec.Skip("FIELD_POLY");
    std::string oid = rec.Text("OID");
    bool pb = rec.Text("BASIS") == "PB";
    Bytes key(((size_t)rec.Number("M") + 7) / 8, 0x33);
    struct Form {
      std::string algorithm;
      Bytes parameters;
      bool explicitForm;
    };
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
      EXPECT_EQ(FieldHex(c.n), Stripped(rec.Text("N"))) << rec.Where();
      EXPECT_EQ(FieldHex(c.b), Stripped(rec.Text("B"))) << rec.Where();
      EXPECT_EQ(FieldHex(c.basePoint), Stripped(rec.Text("P_COMPRESSED"))) << rec.Where();
      EXPECT_EQ(c.normalBasis != 0, !pb);
      EXPECT_EQ(std::string(c.oid), f.explicitForm ? "" : oid);
      DWORD flag = 1;
      ASSERT_EQ(params->GetFlag(&flag), 0u);
      EXPECT_EQ(flag, 0u);
      EXPECT_EQ(ovtest::ToHex(sbox, 64),
                "A9D6EB45F13C708280C4967B231F5EADF658EBA4C037291D38D96BF025CA4E17F8E9720DC615B43A28975F0BC1DEA36438B564EA2C179FD0123E6DB8FAC57904");
      ++checked;
    }
    rec.CheckAllUsed();
  }
  EXPECT_EQ(checked, 10 * 3 + 5);
}

TEST(NationalCertificate, OwnSBoxIsKept) {
  Bytes dke(64);
  for (int i = 0; i < 64; ++i) dke[i] = (uint8_t)(i * 3);
  Bytes params = der::EncodeOidElement("1.2.804.2.1.1.1.1.3.1.1.2.6");
  Bytes withDke = der::EncodeOctetString(dke);
  Bytes alg = der::EncodeSequence(
      {der::EncodeOidElement(oids::kDstu4145Le), der::EncodeSequence({params, withDke})});
  PublicKeyInfo info;
  info.algorithm = oids::kDstu4145Le;
  info.kind = PKI_KEY_NATIONAL;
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

}  // namespace
