// ov: own unit (file-local names shared with other files)
// Streaming signing and verification with a national key (and an RSA key
// made by openssl) as the current key, in a started library whose file
// store trusts the authorities: data in pieces of any size signs and
// verifies as the whole does, the implicit stream refuses what does not
// fit its state, and a context is never read after it was freed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "certificates/stores/FileStoreStartup.h"
#include "certificates/stores/FSCertificates.h"
#include "cms/signing/SigningExportFrame.h"
#include "cms/testing/SigningTestSupport.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"

namespace {

using cmstest::AsBlob;
using cmstest::Bytes;

using cmstest::CurrentTestKey;
// A reference to the helper's pointer, not a copy: assigning to it changes the party whose key the
// next export call sees as the current one.
cmstest::Party*& s_pSigner = cmstest::CurrentTestParty();

// Copies a buffer the library handed out and frees the original, so it is called once per
// successful export and p is dead afterwards.
Bytes Take(BYTE* p, DWORD n) {
  Bytes b(p, p + n);
  OVFreeMemory(p);
  return b;
}

// The piece sizes a schedule feeds, cycled; 0 first gives an empty piece.
struct Schedule {
  const char* name;
  // Needs at least one entry, since Split takes an index modulo the count, and at least one
  // non-zero entry, or Split would never get through data that is not empty.
  std::vector<size_t> sizes;
};

// Cuts the data by the cycled sizes, the last piece being whatever is left: 10 bytes with {4} give
// 4, 4 and 2. A size of 0 yields an empty piece and does not advance.
std::vector<Bytes> Split(const Bytes& data, const std::vector<size_t>& sizes) {
  std::vector<Bytes> pieces;
  size_t at = 0;
  for (size_t i = 0; at < data.size(); ++i) {
    const size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
    pieces.emplace_back(data.begin() + (long)at, data.begin() + (long)(at + n));
    at += n;
  }
  // Empty data skips the loop. One empty piece is still needed, because the first continue call is
  // what creates a signing context; without it the end would get a null one.
  if (pieces.empty())
    pieces.emplace_back();
  return pieces;
}

// The message digest attribute of signer 0.
Bytes MessageDigest(const Bytes& sign) {
  Blob b = AsBlob(sign);
  ov::RefHolder<IPKISignedData> sd;
  Blob digest = {0, nullptr};
  // A signature that does not decode, or has no such attribute, gives empty Bytes.
  if (!ThePKIFormats()->DecodeSignedDataAny(0, &b, sd.out(), nullptr, nullptr) ||
      !ThePKIFormats()->GetSignerMessageDigest(sd.get(), 0, &digest))
    return Bytes();
  return cmstest::Take(digest);
}

DWORD CertificateCount(const Bytes& sign) {
  Blob b = AsBlob(sign);
  ov::RefHolder<IPKISignedData> sd;
  // 99 stands for "not readable". Zero could not, since it is the right answer for a signature
  // made without its certificate.
  DWORD n = 99;
  if (!ThePKIFormats()->DecodeSignedDataAny(0, &b, sd.out(), nullptr, nullptr) || sd->GetCertificateCount(&n) != 0)
    return 99;
  return n;
}

// Each test gets its own started library with a temporary file store, two national signers and the
// same data. The signing key environment is shared by the whole process, so it is swapped in SetUp
// and put back in TearDown.
class StreamSigning : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!filestoretest::UseRealFileStore())
      GTEST_SKIP() << "no real algobase";
    // The settings name this test's store folder, so they are written before the library starts.
    ASSERT_TRUE(filestoretest::WriteSettings(m_store.Dir(), {"", 0, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    ASSERT_TRUE(m_pki.Make("M257_PB"));
    // A second signer, for the tests that change the current key in mid-stream or append to
    // another party's signature.
    ASSERT_TRUE(m_pki.IssueSigner(Bytes(), 9, m_other));
    // Signatures without their certificate find it in the store.
    for (const Bytes* der : {&m_pki.Authority().der, &m_pki.Signer().der, &m_other.der}) {
      Blob b = AsBlob(*der);
      ASSERT_EQ(TheStoreCertificates()->SaveCertificate(&b, nullptr), 0u);
    }
    // Must be read before the next statement overwrites it; TearDown restores from this copy.
    m_saved = TheSigningKeyEnvironment();
    TheSigningKeyEnvironment() = {CurrentTestKey, [](const HeldKey&) { return DWORD(0); }, [] { return BOOL(FALSE); }};
    s_pSigner = &m_pki.Signer();
    // 1,052,673 bytes: 257 blocks of 4096 and one byte more, so feeding by 4096 or by 1 MiB leaves
    // a short last piece.
    m_data.resize((1 << 20) + 4097);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (BYTE& b : m_data)
      b = (BYTE)random();
  }
  void TearDown() override {
    // Tests may stop with an implicit stream open. It is dropped first, while the library still
    // runs; the certificates and keys held below are likewise released before StopLibrary.
    OVResetOperation();
    s_pSigner = nullptr;
    TheSigningKeyEnvironment() = m_saved;
    m_other.cert.Reset();
    m_other.key.Reset();
    m_rsa.cert.Reset();
    m_rsa.key.Reset();
    m_pki.Clear();
    filestoretest::StopLibrary();
  }
  // The data signed through a caller's context in the pieces given.
  DWORD SignInPieces(const std::vector<Bytes>& pieces, BOOL bAddCertificate, Bytes* pSign, bool bRSA = false) {
    // Starts null so that the first continue creates the context. The pieces must therefore hold
    // at least one element, even if it is empty.
    OrvelOperationContext* pContext = nullptr;
    for (const Bytes& piece : pieces) {
      DWORD r = bRSA ? OVSignDataRSAContinueCtx(&pContext, piece.data(), piece.size())
                     : OVSignDataContinueCtx(&pContext, piece.data(), piece.size());
      if (r != 0) {
        // A failed continue leaves the context with the caller, so it is freed here. It is still
        // null if the stream could not be started at all.
        OVResetOperationCtx(pContext);
        return r;
      }
    }
    BYTE* p = nullptr;
    DWORD n = 0;
    // The end frees the context whether or not the signature is made, so no reset follows.
    DWORD r = bRSA ? OVSignDataRSAEndCtx(pContext, bAddCertificate, nullptr, &p, &n)
                   : OVSignDataEndCtx(pContext, bAddCertificate, nullptr, &p, &n);
    if (r == 0)
      *pSign = Take(p, n);
    return r;
  }
  DWORD VerifyInPieces(const Bytes& sign, const std::vector<Bytes>& pieces, OrvelSignInfo* pInfo) {
    OrvelOperationContext* pContext = nullptr;
    DWORD r = OVVerifyDataBeginCtx(nullptr, sign.data(), sign.size(), &pContext);
    if (r != 0)
      return r;
    for (const Bytes& piece : pieces)
      if ((r = OVVerifyDataContinueCtx(pContext, piece.data(), piece.size())) != 0)
        break;
    // Called even after a failed continue, because the end is what frees the context. The
    // continue's code is the one returned, so the end's result cannot hide the first failure.
    DWORD end = OVVerifyDataEndCtx(pContext, pInfo);
    return r != 0 ? r : end;
  }
  // An RSA signer made by openssl, its authority in the store.
  ::testing::AssertionResult MakeRSASigner() {
    // The steps are chained with && so that one failure fails the whole. The signer's key ends up
    // as unencrypted PKCS #8 in DER, the form LoadPrivateKeyInfo is given below.
    if (!m_openssl.Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj '/CN=Stream CA' "
                       "-days 3 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign "
                       "2>/dev/null && openssl x509 -in ca.pem -outform DER -out ca.der && "
                       "printf 'keyUsage=critical,digitalSignature,nonRepudiation\\n' > s.ext && "
                       "openssl req -newkey rsa:2048 -nodes -keyout s.key -out s.csr -subj '/CN=Stream RSA' 2>/dev/null && "
                       "openssl x509 -req -in s.csr -CA ca.pem -CAkey ca.key -set_serial 0x5151 -days 3 -extfile s.ext "
                       "-outform DER -out s.der 2>/dev/null && openssl x509 -inform DER -in s.der -out s.pem && "
                       "openssl pkcs8 -topk8 -nocrypt -in s.key -outform DER -out s.p8"))
      return ::testing::AssertionFailure() << "openssl made no RSA signer";
    Bytes ca = m_openssl.Read("ca.der");
    Blob cab = AsBlob(ca);
    // Only the authority is stored, not the signer's certificate, so the RSA signatures of these
    // tests carry theirs to be verifiable.
    if (TheStoreCertificates()->SaveCertificate(&cab, nullptr) != 0)
      return ::testing::AssertionFailure() << "the RSA authority is not stored";
    m_rsa.cert = ov::RefHolder<IPKICertificate>(cmstest::DecodedCertificate(m_openssl.Read("s.der")));
    Bytes p8 = m_openssl.Read("s.p8");
    Blob kb = AsBlob(p8);
    // The order matters: CreateInstance fills m_rsa.key, which the last condition then uses.
    if (!m_rsa.cert ||
        ThePKIFormats()->GetPKIInterface()->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY,
                                                           m_rsa.key.outVoid()) != 0 ||
        m_rsa.key->LoadPrivateKeyInfo(&kb) != 0)
      return ::testing::AssertionFailure() << "the RSA signer does not load";
    return ::testing::AssertionSuccess();
  }

  settingstest::TempSettingsFile m_settings{"streams"};
  ovtest::TempFolder m_store{"streamstore_"};
  ovtest::TempFolder m_openssl{"streamrsa_"};
  cmstest::NationalPki m_pki;
  cmstest::Party m_other, m_rsa;
  SigningKeyEnvironment m_saved = {};
  Bytes m_data;
};

TEST_F(StreamSigning, DataInPiecesOfAnySizeSignsAndVerifiesAsTheWhole) {
  BYTE* p = nullptr;
  DWORD n = 0;
  // The reference signature over the whole data, whose digest each schedule below has to
  // reproduce.
  ASSERT_EQ(OVSignData(m_data.data(), m_data.size(), nullptr, &p, &n), 0u);
  const Bytes oneShot = Take(p, n);
  std::vector<size_t> randomSizes;
  std::mt19937 random(11);
  for (int i = 0; i < 40; ++i)
    randomSizes.push_back(random() % 70000);
  // Sizes past the end are cut: after seven single bytes, 1 << 21 becomes the remaining 1,052,666.
  // "empty first" adds up to the data exactly, with a second empty piece in mid-stream; 4095
  // leaves 258 bytes for the end.
  const Schedule schedules[] = {{"empty first", {0, 1 << 20, 0, 4097}},
                                {"single bytes first", {1, 1, 1, 1, 1, 1, 1, 1 << 21}},
                                {"4095", {4095}},
                                {"4096", {4096}},
                                {"1 MiB", {1 << 20}},
                                {"random", randomSizes}};
  for (const Schedule& schedule : schedules) {
    SCOPED_TRACE(schedule.name);
    const std::vector<Bytes> pieces = Split(m_data, schedule.sizes);
    Bytes joined;
    for (const Bytes& piece : pieces)
      joined.insert(joined.end(), piece.begin(), piece.end());
    // Checks Split itself, so that a later mismatch points at the stream and not at badly cut
    // pieces.
    ASSERT_EQ(joined, m_data);
    Bytes sign;
    ASSERT_EQ(SignInPieces(pieces, TRUE, &sign), 0u);
    // The same digest is signed as by the one-shot export; the signature
    // itself differs by its signing time and its random value.
    EXPECT_EQ(MessageDigest(sign), MessageDigest(oneShot));
    EXPECT_EQ(CertificateCount(sign), 1u);
    OrvelSignInfo info = {};
    EXPECT_EQ(OVVerifyData(m_data.data(), m_data.size(), nullptr, sign.data(), sign.size(), &info), 0u);
    OVFreeSignInfo(&info);
    // Verified in pieces of another schedule, and of the one-shot one.
    OrvelSignInfo streamed = {};
    // 65536 gives 16 full pieces and one of 4097, so the verifier's piece borders differ from the
    // signer's.
    EXPECT_EQ(VerifyInPieces(sign, Split(m_data, {65536}), &streamed), 0u);
    EXPECT_EQ(streamed.isFilled, 1);
    OVFreeSignInfo(&streamed);
    EXPECT_EQ(VerifyInPieces(oneShot, pieces, nullptr), 0u);
  }
}

TEST_F(StreamSigning, TheEmptyDataSignsAndAWrongSignatureShowsOnlyAtTheEnd) {
  Bytes sign;
  ASSERT_EQ(SignInPieces({Bytes()}, FALSE, &sign), 0u);
  // FALSE leaves the certificate out; the verification below relies on the copy SetUp saved in the
  // store.
  EXPECT_EQ(CertificateCount(sign), 0u);
  EXPECT_EQ(OVVerifyData(nullptr, 0, nullptr, sign.data(), sign.size(), nullptr), 0u);
  // A changed byte of the data passes the begin and every continue.
  ASSERT_EQ(SignInPieces(Split(m_data, {100000}), TRUE, &sign), 0u);
  Bytes changed = m_data;
  // One flipped bit. With pieces of 300000 it falls in the third of four, at offset 177777, so a
  // continue after the damage is tested too.
  changed[777777] ^= 0x20;
  OrvelOperationContext* pContext = nullptr;
  ASSERT_EQ(OVVerifyDataBeginCtx(nullptr, sign.data(), sign.size(), &pContext), 0u);
  for (const Bytes& piece : Split(changed, {300000}))
    EXPECT_EQ(OVVerifyDataContinueCtx(pContext, piece.data(), piece.size()), 0u);
  OrvelSignInfo info = {};
  // The digest is complete only at the end, so 35 can first appear here, and the signer
  // information stays unfilled.
  EXPECT_EQ(OVVerifyDataEndCtx(pContext, &info), 35u);
  EXPECT_EQ(info.isFilled, 0);
  // Nor does a signature that does not decode get a context.
  Bytes junk = {0x30, 0x02, 0x05, 0x00};
  pContext = nullptr;
  // A failed begin leaves the handle null, so there is nothing to end or reset.
  EXPECT_EQ(OVVerifyDataBeginCtx(nullptr, junk.data(), junk.size(), &pContext), 33u);
  EXPECT_EQ(pContext, nullptr);
}

TEST_F(StreamSigning, TheImplicitStreamRefusesWhatDoesNotFitItsState) {
  Bytes sign;
  // Made through a caller's context, which does not touch the implicit stream's state.
  ASSERT_EQ(SignInPieces({m_data}, TRUE, &sign), 0u);
  const BYTE piece[] = {1, 2, 3};
  BYTE* p = nullptr;
  DWORD n = 0;
  // How a state is reached: 0 none, 1 signing, 2 verifying, 3 hashing.
  auto enter = [&](int state) {
    // Each row starts from no stream, whatever the row before left open; the hashing rows, for
    // example, are not ended.
    OVResetOperation();
    if (state == 1) {
      ASSERT_EQ(OVSignDataContinue(piece, sizeof piece), 0u);
    } else if (state == 2) {
      ASSERT_EQ(OVVerifyDataBegin(nullptr, sign.data(), sign.size()), 0u);
    } else if (state == 3) {
      ASSERT_EQ(OVHashDataContinue(piece, sizeof piece), 0u);
    }
  };
  // Only calls refused on the state alone. RSA calls on a running national signing stream are
  // missing on purpose: they pass the state check, fail with 2 on the signer kind and drop the
  // stream, so they would not fit the checks below.
  const struct {
    int state;
    const char* call;
    std::function<DWORD()> run;
  } rows[] = {
      {0, "sign end", [&] { return OVSignDataEnd(nullptr, &p, &n); }},
      {0, "RSA sign end", [&] { return OVSignDataRSAEnd(FALSE, nullptr, &p, &n); }},
      {0, "verify continue", [&] { return OVVerifyDataContinue(piece, sizeof piece); }},
      {0, "verify end", [&] { return OVVerifyDataEnd(nullptr); }},
      {1, "append begin", [&] { return OVAppendSignBegin(nullptr, sign.data(), sign.size()); }},
      {1, "verify begin", [&] { return OVVerifyDataBegin(nullptr, sign.data(), sign.size()); }},
      {1, "verify end", [&] { return OVVerifyDataEnd(nullptr); }},
      {1, "hash continue", [&] { return OVHashDataContinue(piece, sizeof piece); }},
      {2, "sign continue", [&] { return OVSignDataContinue(piece, sizeof piece); }},
      {2, "RSA sign continue", [&] { return OVSignDataRSAContinue(piece, sizeof piece); }},
      {2, "sign end", [&] { return OVSignDataEnd(nullptr, &p, &n); }},
      {2, "append begin", [&] { return OVAppendSignBegin(nullptr, sign.data(), sign.size()); }},
      {2, "verify begin", [&] { return OVVerifyDataSpecificBegin(0, nullptr, sign.data(), sign.size()); }},
      {3, "sign continue", [&] { return OVSignDataContinue(piece, sizeof piece); }},
      {3, "sign end", [&] { return OVSignDataEnd(nullptr, &p, &n); }},
      {3, "verify begin", [&] { return OVVerifyDataOnTimeBegin(0, nullptr, sign.data(), sign.size(), nullptr); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.state) + " " + row.call);
    enter(row.state);
    // 65534 is OV_ERROR_NOT_SUPPORTED. The signing exports return it before they touch the context
    // or the state, which is why the running stream survives.
    EXPECT_EQ(row.run(), 65534u);
    // The stream that runs is left intact.
    if (row.state == 1) {
      // A successful end proves the stream was still there; its signature over the three bytes is
      // discarded.
      EXPECT_EQ(OVSignDataEnd(nullptr, &p, &n), 0u);
      OVFreeMemory(p);
    }
    if (row.state == 2) {
      // The signature covers exactly this data, so the end returns 0 only if the refused call fed
      // nothing into the digest.
      for (const Bytes& part : Split(m_data, {500000}))
        EXPECT_EQ(OVVerifyDataContinue(part.data(), part.size()), 0u);
      EXPECT_EQ(OVVerifyDataEnd(nullptr), 0u);
    }
  }
  // A reset lets a half-done stream go and a new one start.
  enter(1);
  // Had the three bytes of the old stream survived, the new signature would cover them as well and
  // fail to verify against m_data below.
  OVResetOperation();
  ASSERT_EQ(OVSignDataContinue(m_data.data(), m_data.size()), 0u);
  ASSERT_EQ(OVSignDataEnd(nullptr, &p, &n), 0u);
  Bytes implicit = Take(p, n);
  // OVSignDataEnd has no certificate parameter and passes FALSE; the RSA end lets its caller
  // choose.
  EXPECT_EQ(CertificateCount(implicit), 0u);
  EXPECT_EQ(OVVerifyData(m_data.data(), m_data.size(), nullptr, implicit.data(), implicit.size(), nullptr), 0u);
  // Begins only because the signing end above set the state back to none.
  ASSERT_EQ(OVVerifyDataBegin(nullptr, implicit.data(), implicit.size()), 0u);
  ASSERT_EQ(OVVerifyDataContinue(m_data.data(), m_data.size()), 0u);
  EXPECT_EQ(OVVerifyDataEnd(nullptr), 0u);
}

TEST_F(StreamSigning, AnEndOfAnotherKindIsRefusedAStreamKeepsItsKeyAndAFreedContextIsNeverRead) {
  OrvelOperationContext* pContext = nullptr;
  ASSERT_EQ(OVSignDataContinueCtx(&pContext, m_data.data(), 1000), 0u);
  BYTE* p = nullptr;
  DWORD n = 0;
  // The RSA end of a national stream is refused and leaves it running.
  EXPECT_EQ(OVSignDataRSAEndCtx(pContext, TRUE, nullptr, &p, &n), 2u);
  // Refused before the context is marked failed. That is the difference from a failed step, after
  // which the stream cannot go on.
  EXPECT_EQ(OVSignDataRSAContinueCtx(&pContext, m_data.data(), 10), 2u);
  // Another current key meanwhile: the stream goes on and ends with its own.
  s_pSigner = &m_other;
  // Brings the signed length to 1010 bytes, the length verified below.
  ASSERT_EQ(OVSignDataContinueCtx(&pContext, m_data.data() + 1000, 10), 0u);
  ASSERT_EQ(OVSignDataEndCtx(pContext, TRUE, nullptr, &p, &n), 0u);
  s_pSigner = &m_pki.Signer();
  Bytes sign = Take(p, n);
  OrvelSignInfo info = {};
  EXPECT_EQ(OVVerifyData(m_data.data(), 1010, nullptr, sign.data(), sign.size(), &info), 0u);
  // The context holds the key it began with, so the signer is the first party although m_other was
  // current at the end.
  EXPECT_STREQ(info.subjCN, "Test Signer");
  OVFreeSignInfo(&info);
  // The handle is gone now: every further use is refused, none reads it.
  EXPECT_EQ(OVSignDataEndCtx(pContext, TRUE, nullptr, &p, &n), 2u);
  // The end takes the handle by value, so pContext still holds the old one. Not being null, it is
  // checked and refused; a null one would have started a new stream.
  EXPECT_EQ(OVSignDataContinueCtx(&pContext, m_data.data(), 10), 2u);
  OVResetOperationCtx(pContext);
  // A failed continue (null data with a length: 33) leaves the context
  // failed until its end frees it with the failure.
  pContext = nullptr;
  ASSERT_EQ(OVSignDataContinueCtx(&pContext, m_data.data(), 10), 0u);
  // With a context already running, the missing data marks it failed with 33. On a null handle the
  // same call would create no context.
  EXPECT_EQ(OVSignDataContinueCtx(&pContext, nullptr, 10), 33u);
  // 2 and not 33: a failed context is refused as a bad parameter, and only the end reports the
  // stored failure.
  EXPECT_EQ(OVSignDataContinueCtx(&pContext, m_data.data(), 10), 2u);
  EXPECT_EQ(OVSignDataEndCtx(pContext, TRUE, nullptr, &p, &n), 33u);
  EXPECT_EQ(OVSignDataEndCtx(pContext, TRUE, nullptr, &p, &n), 2u);
  // The same for a verification; a reset frees one at any time.
  ASSERT_EQ(SignInPieces({m_data}, TRUE, &sign), 0u);
  OrvelOperationContext* pVerify = nullptr;
  ASSERT_EQ(OVVerifyDataBeginCtx(nullptr, sign.data(), sign.size(), &pVerify), 0u);
  EXPECT_EQ(OVVerifyDataContinueCtx(pVerify, nullptr, 5), 33u);
  EXPECT_EQ(OVVerifyDataContinueCtx(pVerify, m_data.data(), 5), 2u);
  EXPECT_EQ(OVVerifyDataEndCtx(pVerify, nullptr), 33u);
  EXPECT_EQ(OVVerifyDataEndCtx(pVerify, nullptr), 2u);
  ASSERT_EQ(OVVerifyDataBeginCtx(nullptr, sign.data(), sign.size(), &pVerify), 0u);
  OVResetOperationCtx(pVerify);
  EXPECT_EQ(OVVerifyDataContinueCtx(pVerify, m_data.data(), 5), 2u);
  EXPECT_EQ(OVSignDataEndCtx(nullptr, TRUE, nullptr, &p, &n), 2u);
  // Here the pointer to the handle is null, so there is nowhere to return a new context.
  EXPECT_EQ(OVSignDataContinueCtx(nullptr, m_data.data(), 5), 2u);
}

TEST_F(StreamSigning, AppendBeginAddsTheCurrentKeysSigner) {
  s_pSigner = &m_other;
  Bytes first;
  ASSERT_EQ(SignInPieces({m_data}, TRUE, &first), 0u);
  s_pSigner = &m_pki.Signer();
  // Opens the implicit stream as a national signing one, so the ordinary continue and end finish
  // it. All the data is fed again, because the new signer's digest starts from nothing.
  ASSERT_EQ(OVAppendSignBegin(nullptr, first.data(), first.size()), 0u);
  for (const Bytes& piece : Split(m_data, {123457}))
    ASSERT_EQ(OVSignDataContinue(piece.data(), piece.size()), 0u);
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVSignDataEnd(nullptr, &p, &n), 0u);
  Bytes both = Take(p, n);
  // Checks the earlier signer and the appended one separately, by index.
  for (DWORD i = 0; i < 2; ++i)
    EXPECT_EQ(OVVerifyDataSpecific(m_data.data(), m_data.size(), i, nullptr, both.data(), both.size(), nullptr), 0u)
        << i;
  // The current certificate signed it already: 33, and no stream runs.
  EXPECT_EQ(OVAppendSignBegin(nullptr, both.data(), both.size()), 33u);
  // The failed append set no state, so the end finds no stream.
  EXPECT_EQ(OVSignDataEnd(nullptr, &p, &n), 65534u);
  EXPECT_EQ(OVAppendSignBegin("not base64 at all!", nullptr, 0), 33u);
}

TEST_F(StreamSigning, AnRSAStreamSignatureIsAcceptedByOpenSSL) {
  ASSERT_TRUE(MakeRSASigner());
  s_pSigner = &m_rsa;
  Bytes sign;
  ASSERT_EQ(SignInPieces(Split(m_data, {4096}), TRUE, &sign, true), 0u);
  // The implicit RSA form, with the certificate.
  for (const Bytes& piece : Split(m_data, {1 << 19}))
    ASSERT_EQ(OVSignDataRSAContinue(piece.data(), piece.size()), 0u);
  BYTE* p = nullptr;
  DWORD n = 0;
  // The national end does not fit an RSA stream. Unlike the context form, which leaves the stream
  // running, the implicit end drops it on any result past the state check, so the data is fed anew
  // below.
  ASSERT_EQ(OVSignDataEnd(nullptr, &p, &n), 2u);
  ASSERT_EQ(OVSignDataRSAContinue(m_data.data(), m_data.size()), 0u);
  ASSERT_EQ(OVSignDataRSAEnd(TRUE, nullptr, &p, &n), 0u);
  Bytes implicit = Take(p, n);
  m_openssl.Write("data.bin", m_data);
  for (const Bytes* s : {&sign, &implicit}) {
    m_openssl.Write("sign.der", *s);
    // The signature is detached, so -content supplies the data, and -binary keeps openssl from
    // converting its line ends.
    ovtest::ShellResult v = ovtest::RunShell("openssl cms -verify -binary -inform DER -in " +
                                             m_openssl.Path("sign.der") + " -content " + m_openssl.Path("data.bin") +
                                             " -CAfile " + m_openssl.Path("ca.pem") + " -purpose any -out /dev/null");
    EXPECT_EQ(v.status, 0) << v.output;
    // The library has to accept the same signature too, in pieces unlike those it was signed in.
    EXPECT_EQ(VerifyInPieces(*s, Split(m_data, {9999}), nullptr), 0u);
  }
}

} // namespace
