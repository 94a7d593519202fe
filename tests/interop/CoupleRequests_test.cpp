// Two-party requests: the parameters both parties' requests must share, the
// joint request for the common key and its finished signature.

#include <algorithm>

#include "KeysFixture.h"
#include "formats/certificates/CoupleRequestParameters.h"

namespace {

using namespace keystest;
using CoupleRequests = OpenSSLKeys;

// A national request whose key parameters carry `dke` as their own S-box
// when it is not empty.
Bytes RequestWithSBox(const ovtest::Dstu4145CurveRecord& c, const Bytes& point, const Bytes& dke) {
  // An empty dke leaves the curve's OID as the only parameter. Otherwise the S-box follows it as
  // an OCTET STRING, and that extra element is what the comparison test expects to be refused.
  Bytes parameters = dke.empty() ? Seq({Oid(c.oid)}) : Seq({Oid(c.oid), Octets(dke)});
  Bytes info = Seq({Seq({Oid(kNationalKeyOid), parameters}), Bits(Octets(point))});
  Bytes body = Seq({Int(0), DefaultSubject(), info, Tlv(0xA0, {})});
  // The signature is 64 bytes of 0x42 and fits no key, so such a request serves only where
  // signatures are not checked.
  return Seq({body, Seq({Oid(kNationalKeyOid)}), Bits(Octets(Bytes(64, 0x42)))});
}

// Every row compares the same first request with another one. The accepted pair holds two
// different public keys on M257, so only the parameters have to agree, not the keys.
TEST_F(CoupleRequests, PairsAreComparedByTheirParameters) {
  const ovtest::Dstu4145CurveRecord* m257 = ovtest::Dstu4145CurveNamed("M257_PB");
  const ovtest::Dstu4145CurveRecord* m431 = ovtest::Dstu4145CurveNamed("M431_PB");
  ASSERT_TRUE(m257 && m431);
  NationalSide a = NationalKeys(*m257), b = NationalKeys(*m431);
  IPKICertificateRequest* first = Request(NationalRequest(*m257, a.point[0]));
  IPKICertificateRequest* second = Request(NationalRequest(*m257, a.point[1]));
  IPKICertificateRequest* otherCurve = Request(NationalRequest(*m431, b.point[0]));
  IPKICertificateRequest* ownSBox = Request(RequestWithSBox(*m257, a.point[1], Bytes(64, 0x5A)));
  IPKICertificateRequest* rsa = Request(s_dir->Read("rsaA.csr"));
  // ownSBox is left out of this assertion. If it fails to decode, the null check in the loop
  // reports that row and the remaining rows still run.
  ASSERT_TRUE(first && second && otherCurve && rsa);

  struct Row {
    const char* what;
    IPKICertificateRequest* second;
    bool accepted;
  } rows[] = {
      {"same curve", second, true},
      {"other curve", otherCurve, false},
      {"an RSA request", rsa, false},
      {"parameters with their own S-box", ownSBox, false},
  };
  for (const Row& r : rows) {
    if (!r.second) {
      ADD_FAILURE() << r.what;
      continue;
    }
    // A fresh structure for each row keeps an accepted result from leaking into the next one. It
    // is read only when the pair was accepted.
    CoupleRequestParameters p;
    EXPECT_EQ(F()->CompareCoupleRequests(first, r.second, &p) != FALSE, r.accepted) << r.what;
    if (r.accepted) {
      EXPECT_EQ(p.parameters.M, 257u) << r.what;
      EXPECT_FALSE(p.bFirstFlag) << r.what;
    }
  }
}

// Looks for part as one unbroken run of bytes, at any offset and without regard to DER element
// boundaries.
bool Contains(const Bytes& whole, const Bytes& part) {
  return std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

// A party's signed request on M257: public key `point`, private value `d`.
class CoupleJoint : public CoupleRequests {
 protected:
  void SetUp() override {
    CoupleRequests::SetUp();
    m_curve = ovtest::Dstu4145CurveNamed("M257_PB");
    ASSERT_NE(m_curve, nullptr);
    m_side = NationalKeys(*m_curve);
    IPKICertificateRequest* model = Request(NationalRequest(*m_curve, m_side.point[1]));
    ASSERT_NE(model, nullptr);
    // The length goes in as the buffer's capacity and comes back as the key's real size, which
    // Signed needs later.
    DWORD length = sizeof m_point;
    ASSERT_EQ(model->GetNationalPublicKey(m_point, &length, m_parameters.out()), 0u);
    m_pointLength = length;
  }
  // Builds an unsigned skeleton for the point, signs it through the builder interface of the same
  // object and returns the encoding. On failure it records a test failure and returns empty bytes.
  // The point and d are not compared here, so a caller can pair a key with a wrong private value
  // on purpose.
  Bytes Signed(const BYTE* point, DWORD length, const Bytes& d, LPCSTR usage) {
    PKIRef<IPKICertificateRequest> skeleton;
    PKIRef<IPKICertificateRequest2> builder;
    Blob encoded = {0, nullptr};
    EXPECT_TRUE(F()->BuildKeyRequestSkeleton(point, length, m_parameters.get(), 1, usage, skeleton.out()));
    // The order matters: the skeleton must exist before it is queried, and the signature must be
    // in place before Encode writes the request out.
    if (!skeleton || skeleton->QueryInterface(PKI_IID_CERTIFICATE_REQUEST_BUILDER, builder.outVoid()) != 0 ||
        builder->SignNational(d.data(), (DWORD)d.size(), m_parameters.get()) != 0 || builder->Encode(&encoded) != 0) {
      ADD_FAILURE() << "no signed request";
      return {};
    }
    Bytes out(encoded.data, encoded.data + encoded.length);
    m_env.Library()->FreeBlob(&encoded);
    return out;
  }
  // The party with d = 1 (public key -P); both parties may hold it: the
  // common key is then -2P, whose private value is 2.
  Bytes Party(LPCSTR usage) { return Signed(m_point, m_pointLength, m_side.d[1], usage); }
  // Private values are stored with the lowest byte first, so Value(2) is a 2 followed by zeros, as
  // long as the curve's other private values.
  Bytes Value(BYTE v) {
    Bytes d(m_side.d[1].size(), 0);
    d[0] = v;
    return d;
  }
  // Empty bytes mean that the library refused the pair, so tests can check a refusal with empty().
  // The joint blob is copied before it is freed.
  Bytes Joint(const Bytes& first, const Bytes& second, bool dstu7564 = false) {
    Blob a = AsBlob(first), b = AsBlob(second), joint = {0, nullptr};
    if (!(dstu7564 ? F()->CheckCoupleRequestEx(&a, &b, &joint) : F()->CheckCoupleRequest(&a, &b, &joint))) return {};
    Bytes out(joint.data, joint.data + joint.length);
    F()->FreeBlob(&joint);
    return out;
  }

  const ovtest::Dstu4145CurveRecord* m_curve = nullptr;
  NationalSide m_side;
  BYTE m_point[PKI_NATIONAL_KEY_MAX];
  DWORD m_pointLength = 0;
  PKIRef<IPKIKeyParameters> m_parameters;
};

const char* const kStorageUsage = "1.3.6.1.4.1.19398.1.1.8.23";

// Both parties use the same key with d = 1, so the expected private value of the sum is known to
// be 2. Only the second party states a usage, which shows whose usage ends up in the joint
// request.
TEST_F(CoupleJoint, JointRequestHoldsTheCommonKeyAndTheSecondPartysUsage) {
  Bytes joint = Joint(Party(nullptr), Party(kStorageUsage));
  ASSERT_FALSE(joint.empty());
  IPKICertificateRequest* request = Request(joint);
  ASSERT_NE(request, nullptr);
  BOOL found = FALSE;
  char usage[128] = "";
  ASSERT_TRUE(F()->FindKeyStorageKeyUsageInRequest(request, &found, usage));
  EXPECT_TRUE(found);
  EXPECT_STREQ(usage, kStorageUsage);
  // Not signed yet, under the GOST 34.311 form for parameters without their own S-box.
  EXPECT_TRUE(Contains(joint, Oid("1.2.804.2.1.1.1.1.3.1.2")));
  // This is a BIT STRING of length 1 holding just the count of unused bits, in other words an
  // empty signature.
  EXPECT_TRUE(Contains(joint, Bytes{0x03, 0x01, 0x00}));
  EXPECT_TRUE(Contains(Joint(Party(nullptr), Party(nullptr), true), Oid("1.2.804.2.1.1.1.1.3.6.1.2")));

  // The key is the sum of both: a request for it signed with 2 verifies, with 1 not.
  BYTE common[PKI_NATIONAL_KEY_MAX];
  DWORD length = sizeof common;
  ASSERT_EQ(request->GetNationalPublicKey(common, &length, nullptr), 0u);
  // Both requests carry the common key and differ only in the signing value. As -2P belongs to d =
  // 2, the one signed with 1 must fail, which rules out a check that accepts everything.
  IPKICertificateRequest* byTwo = Request(Signed(common, length, Value(2), nullptr));
  IPKICertificateRequest* byOne = Request(Signed(common, length, Value(1), nullptr));
  ASSERT_TRUE(byTwo && byOne);
  EXPECT_TRUE(F()->VerifyCertificateRequestSignature(byTwo));
  EXPECT_FALSE(F()->VerifyCertificateRequestSignature(byOne));
}

// The first request is good in each row, so a refusal can only come from the second one.
TEST_F(CoupleJoint, PairsThatDoNotBelongTogetherGiveNoJointRequest) {
  const ovtest::Dstu4145CurveRecord* m431 = ovtest::Dstu4145CurveNamed("M431_PB");
  ASSERT_NE(m431, nullptr);
  Bytes good = Party(nullptr);
  Bytes forged = NationalRequest(*m_curve, m_side.point[1]);  // its signature is not one
  Bytes otherCurve = NationalRequest(*m431, NationalKeys(*m431).point[0]);
  struct Row {
    const char* what;
    Bytes second;
  } rows[] = {
      {"a request whose signature fails", forged},
      {"parameters of another curve", otherCurve},
      {"an RSA request", s_dir->Read("rsaA.csr")},
      {"not a request", Bytes{0x30, 0x00}},
  };
  for (const Row& r : rows) EXPECT_TRUE(Joint(good, r.second).empty()) << r.what;
}

TEST_F(CoupleJoint, FinishedSignatureMustHaveTheLengthOfTheParameters) {
  Bytes joint = Joint(Party(nullptr), Party(nullptr));
  ASSERT_FALSE(joint.empty());
  Bytes signature(64);  // two 32-byte values on M257
  // The bytes run from 1 to 64 with no zero among them, so a shifted or shortened copy shows up
  // and the zero filling cannot be mistaken for signature bytes.
  for (size_t i = 0; i < signature.size(); ++i) signature[i] = (BYTE)(i + 1);
  Bytes field = signature;
  // The 64 signature bytes are followed by 88 zeros, which the call has to cut off.
  field.resize(152, 0);
  Bytes dirty = field;
  // Index 100 lies in the filling behind the 64 signature bytes, so the tail is no longer all
  // zero.
  dirty[100] = 1;
  Bytes shorter(signature.begin(), signature.end() - 1);
  struct Row {
    const char* what;
    Bytes request, signature;
    bool accepted;
  } rows[] = {
      {"exact", joint, signature, true},
      {"in a zero-filled field", joint, field, true},
      {"followed by more bytes", joint, dirty, false},
      {"one byte short", joint, shorter, false},
      {"of an RSA request", s_dir->Read("rsaA.csr"), signature, false},
  };
  // The finished signature is an OCTET STRING inside a BIT STRING: 66 bytes inside 69.
  Bytes expected = Bits(Octets(signature));
  for (const Row& r : rows) {
    Blob in = AsBlob(r.request), out = {0, nullptr};
    BOOL ok = F()->ReadCoupleRequestKey(&in, r.signature.data(), (DWORD)r.signature.size(), &out);
    EXPECT_EQ(ok != FALSE, r.accepted) << r.what;
    if (!ok) continue;
    Bytes finished(out.data, out.data + out.length);
    F()->FreeBlob(&out);
    // The size is checked first because the next line steps back from the end by expected.size().
    ASSERT_GE(finished.size(), expected.size()) << r.what;
    // The signature is the request's last element, so comparing the tail also proves that the
    // 152-byte field was cut to 64 bytes.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), finished.end() - expected.size())) << r.what;
    EXPECT_NE(Request(finished), nullptr) << r.what;
  }
}

// openssl's own ECDSA request, its signature taken out and put back.
TEST_F(CoupleRequests, SignatureValuePutBackVerifiesWithOpenSSL) {
  Bytes original = s_dir->Read("ecA.csr");
  // This keeps the subtraction of 80 below from wrapping around.
  ASSERT_GT(original.size(), 80u);
  // The signature is the request's last element, a BIT STRING of the DER value.
  size_t at = original.size();
  // A match needs the BIT STRING tag, no unused bits, a SEQUENCE inside and a length that ends
  // exactly at the request's end. With a length byte of 72, for example, the tag must stand 74
  // bytes before the end.
  for (size_t i = original.size() - 80; i + 3 < original.size(); ++i)
    if (original[i] == 0x03 && original[i + 2] == 0x00 && original[i + 3] == 0x30 &&
        i + 2 + original[i + 1] == original.size()) {
      at = i;
      break;
    }
  ASSERT_LT(at, original.size());
  // Skips the tag, the length and the unused-bits byte, so that value starts at the SEQUENCE.
  Bytes value(original.begin() + (long)at + 3, original.end());
  Bytes changed = value;
  // The SEQUENCE and INTEGER headers take bytes 0 to 3, so byte 10 is content of r. The DER stays
  // well formed and only the verification can fail.
  changed[10] ^= 1;  // inside r
  struct Row {
    const char* file;
    Bytes value;
    bool verifies;
  } rows[] = {{"back.der", value, true}, {"other.der", changed, false}};
  for (const Row& r : rows) {
    // The request is decoded anew for each row, so a value set by one row is not there in the
    // next.
    IPKICertificateRequest* request = Request(original);
    ASSERT_NE(request, nullptr);
    Blob v = AsBlob(r.value), out = {0, nullptr};
    ASSERT_TRUE(F()->SetRequestValueAndEncode(request, &v, &out)) << r.file;
    s_dir->Write(r.file, Bytes(out.data, out.data + out.length));
    F()->FreeBlob(&out);
    // The pipeline's result is that of grep, so a successful run means that openssl reported a
    // failed verification.
    bool failed = s_dir->Run(std::string("openssl req -inform DER -in ") + r.file +
                             " -verify -noout 2>&1 | grep -q 'verify failure'");
    EXPECT_EQ(!failed, r.verifies) << r.file;
  }
  EXPECT_FALSE(F()->SetRequestValueAndEncodeEx(Request(original), value.data(), 0, nullptr));
}

}  // namespace
