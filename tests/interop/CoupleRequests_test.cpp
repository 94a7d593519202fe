// Two-party requests: the parameters both parties' requests must share.

#include "KeysFixture.h"
#include "formats/CoupleRequestParameters.h"

namespace {

using namespace keystest;
using CoupleRequests = OpenSSLKeys;

// A national request whose key parameters carry `dke` as their own S-box
// when it is not empty.
Bytes RequestWithSBox(const ovtest::Dstu4145CurveRecord& c, const Bytes& point, const Bytes& dke) {
  Bytes parameters = dke.empty() ? Seq({Oid(c.oid)}) : Seq({Oid(c.oid), Octets(dke)});
  Bytes info = Seq({Seq({Oid(kNationalKeyOid), parameters}), Bits(Octets(point))});
  Bytes body = Seq({Int(0), DefaultSubject(), info, Tlv(0xA0, {})});
  return Seq({body, Seq({Oid(kNationalKeyOid)}), Bits(Octets(Bytes(64, 0x42)))});
}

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
    CoupleRequestParameters p;
    EXPECT_EQ(F()->CompareCoupleRequests(first, r.second, &p) != FALSE, r.accepted) << r.what;
    if (r.accepted) {
      EXPECT_EQ(p.parameters.M, 257u) << r.what;
      EXPECT_FALSE(p.bFirstFlag) << r.what;
    }
  }
}

}  // namespace
