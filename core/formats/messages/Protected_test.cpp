// Protected CA messages made for an authority key pair and opened on the
// authority side, certificate status change requests, and DVCS requests and
// responses, over the real providers and asnforms. The tests play both the
// user and the authority.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/SPKIFormatsText.h"
#include "formats/testing/SPKIFormatsNationalParty.h"

namespace {

using spkiparty::Party;
using spkisigning::AsBlob;
using spkitest::Bytes;

// Each test starts its own environment and two parties, then acts for both sides: Build sends as
// the user, and OpenAsAuthority receives with the authority's key. m_env is declared before the
// parties, so C++ destroys them first, while the environment they were made in still exists; keep
// that order.
class CAMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // A fatal failure in SetUp makes gtest skip the test body, so the tests use the environment,
    // certificates and keys without checking them again.
    ASSERT_TRUE(m_env.Start(&why)) << why;
    // The third argument comes back as the last byte of the certificate's serial number. The tests
    // tell the parties apart by it: serial[19] is 0x71 for the user and 0x72 for the authority.
    m_user = spkiparty::NationalParty(m_env, 0x13, 0x71, "User");
    m_authority = spkiparty::NationalParty(m_env, 0x13, 0x72, "Authority");
    ASSERT_TRUE(m_user.cert && m_user.key && m_authority.cert && m_authority.key);
  }
  SPKIFormats* F() { return m_env.Formats(); }

  // Gives an empty reference when the bytes do not decode, which callers test before use. The
  // check inside is EXPECT because gtest's ASSERT macros return without a value and cannot stand
  // in a function that returns one.
  PKIRef<IPKIContentInfo> ContentInfo(const Bytes& der) {
    PKIRef<IPKIContentInfo> info;
    EXPECT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, info.outVoid()), 0u);
    Blob b = AsBlob(der);
    if (info && info->Decode(&b) != 0) info.Reset();
    return info;
  }
  // Sends as the user to the authority. Empty data is passed as a null pointer, not as a blob of
  // length zero, and a failed build comes back as empty Bytes, so callers must check for that
  // before opening the message.
  Bytes Build(DWORD first, DWORD second, const Bytes& data, DWORD flags) {
    Blob in = AsBlob(data), out = {0, nullptr};
    if (!F()->BuildProtectedMessage(first, second, data.empty() ? nullptr : &in, flags, m_user.key.get(),
                                    m_user.cert.get(), m_authority.cert.get(), &out))
      return {};
    return m_env.Take(out);
  }
  // The authority opens what the user sent: its own key for an envelope,
  // the user's certificate for the signature.
  // `knowsSender` false: the envelope is opened without the user's
  // certificate, through its one-time sender key.
  bool OpenAsAuthority(const Bytes& message, ULONGLONG* first, ULONGLONG* second, Bytes* data,
                       bool knowsSender = true) {
    // Opening takes two steps that depend on each other: UnwrapProtectedMessage reports the kind
    // and gives the signed data, and VerifyProtectedMessage needs both to check the signature and
    // split the body into the two words and the data. *data is written only after both succeed, so
    // on failure it keeps its old contents.
    PKIRef<IPKIContentInfo> info = ContentInfo(message);
    if (!info) return false;
    DWORD kind = 9;
    PKIRef<IPKISignedData> sd;
    if (!F()->UnwrapProtectedMessage(info.get(), m_authority.key.get(), m_authority.cert.get(),
                                     knowsSender ? m_user.cert.get() : nullptr, nullptr, 0, &kind, sd.out()))
      return false;
    Blob out = {0, nullptr};
    // Kind 0 carries no signature, so no certificate is given for it. For other kinds the user's
    // certificate is passed even when knowsSender is false: that flag affects the unwrapping
    // alone, and the signature is still checked.
    if (!F()->VerifyProtectedMessage(info.get(), kind, sd.get(), kind ? m_user.cert.get() : nullptr, first, second,
                                     &out))
      return false;
    *data = m_env.Take(out);
    return true;
  }

  spkisigning::SigningEnvironment m_env;
  Party m_user, m_authority;
};

TEST_F(CAMessages, EveryModeOpensOnTheAuthoritySideAndFailsAfterOneChangedByte) {
  const Bytes data = {'r', 'e', 'q', 'u', 'e', 's', 't'};
  // The low two bits of flags are the mode, and the high bits choose algorithms: 0x10000000 the
  // DSTU 7564 signer hash, 0x01000000 the DSTU 7624 envelope. So 0x11000002 is mode 2 with both.
  struct Row {
    const char* what;
    DWORD flags;
    bool protectedByKey;
  } rows[] = {
      {"mode 0, data", 0, false},
      {"mode 1, signed with GOST 34.311", 1, true},
      {"mode 1, signed with DSTU 7564", 0x10000001, true},
      {"mode 2, signed and enveloped", 2, true},
      {"mode 2, DSTU 7564 signer, enveloped", 0x10000002, true},
      {"mode 2, DSTU 7624 envelope", 0x01000002, true},
      {"mode 2, DSTU 7564 signer, DSTU 7624 envelope", 0x11000002, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes message = Build(14, 3, data, row.flags);
    ASSERT_FALSE(message.empty());
    ULONGLONG first = 0, second = 0;
    Bytes back;
    ASSERT_TRUE(OpenAsAuthority(message, &first, &second, &back));
    EXPECT_EQ(first, 14u);
    EXPECT_EQ(second, 3u);
    EXPECT_EQ(back, data);
    // Masking with 3 drops the algorithm bits, so 0x11000002 gives 2 and each enveloped row is
    // opened a second time without the sender's certificate.
    if ((row.flags & 3) == 2) {
      // Cleared because the first opening left the right bytes here, and a second one that wrote
      // nothing would otherwise still compare equal.
      back.clear();
      ASSERT_TRUE(OpenAsAuthority(message, &first, &second, &back, false));
      EXPECT_EQ(back, data);
    }
    // Mode 0 has neither signature nor envelope, so there is no key check that a changed byte
    // would have to fail.
    if (!row.protectedByKey) continue;
    // The last bytes are the signature value or the encrypted content.
    for (size_t from_end : {1, 40}) {
      Bytes changed = message;
      // Flipping one bit guarantees a different byte. The offset counts from the end, so 1 is the
      // last byte, and the message has to be at least 40 bytes long for the other position.
      changed[changed.size() - from_end] ^= 0x01;
      EXPECT_FALSE(OpenAsAuthority(changed, &first, &second, &back)) << from_end;
    }
  }
}

// A key agrees on its own curve only: an authority on another curve gets
// no envelope from it, while a signed request still goes; the check of the
// two certificates for key agreement says the same.
TEST_F(CAMessages, NoEnvelopeForAnAuthorityOnAnotherCurve) {
  // Stays on the first curve that has a nonzero cofactor and differs from the parties' curve in m;
  // the null test in the loop keeps later matches from replacing it.
  const ovtest::Dstu4145CurveRecord* pOther = nullptr;
  for (const auto& c : ovtest::Dstu4145Curves())
    if (pOther == nullptr && c.cofactor && c.m != spkiparty::PartyCurve()->m) pOther = &c;
  ASSERT_NE(pOther, nullptr);
  Party far = spkiparty::NationalParty(m_env, 0x13, 0x73, "Far authority", -1, nullptr, nullptr, nullptr, pOther);
  ASSERT_TRUE(far.cert && far.key);
  const Bytes data = {1, 2, 3};
  Blob in = AsBlob(data);
  // Each of these values has mode 2 in its low bits, so the refusal must hold whichever signer
  // hash or envelope cipher is asked for.
  for (DWORD flags : {2u, 0x01000002u, 0x10000002u}) {
    SCOPED_TRACE(flags);
    Blob out = {0, nullptr};
    EXPECT_FALSE(F()->BuildProtectedMessage(14, 3, &in, flags, m_user.key.get(), m_user.cert.get(), far.cert.get(),
                                            &out));
    // A refused build must leave no buffer behind, since a caller that sees FALSE has no reason to
    // release one.
    EXPECT_EQ(out.data, nullptr);
  }
  Blob out = {0, nullptr};
  // Mode 1 uses the user's key for signing alone and agrees nothing with the recipient, so the
  // other curve does not matter here.
  ASSERT_TRUE(F()->BuildProtectedMessage(14, 3, &in, 1, m_user.key.get(), m_user.cert.get(), far.cert.get(), &out));
  m_env.Take(out);
  // Lets a caller learn beforehand whether mode 2 can work for a pair of certificates. The second
  // pair shares a curve and shows that the check does not simply refuse.
  EXPECT_FALSE(F()->CertificatesAllowKeyAgreement(m_user.cert.get(), far.cert.get()));
  EXPECT_TRUE(F()->CertificatesAllowKeyAgreement(m_user.cert.get(), m_authority.cert.get()));
}

TEST_F(CAMessages, BodyLayoutAndItsEdges) {
  // Code 27 without data is the eight bytes of the two words.
  Bytes message = Build(27, 0, {}, 0);
  ASSERT_FALSE(message.empty());
  PKIRef<IPKIContentInfo> info = ContentInfo(message);
  ASSERT_TRUE(info);
  PKIRef<IPKIDataContent> data;
  ASSERT_EQ(info->GetContent(PKI_CLASS_DATA_CONTENT, PKI_IID_DATA_CONTENT, data.outVoid()), 0u);
  Blob body = {0, nullptr};
  ASSERT_EQ(data->GetData(&body), 0u);
  // Each word takes four bytes, least significant first: 27 is 1B 00 00 00, followed by four zero
  // bytes for the second word.
  EXPECT_EQ(m_env.Take(body), Bytes({0x1B, 0, 0, 0, 0, 0, 0, 0}));
  // second and the length of rest start at values the message does not hold, so finding zeros
  // later proves that the call wrote them.
  ULONGLONG first = 0, second = 9;
  Blob rest = {1, nullptr};
  // A mode 0 message opens without a key or certificate. With nothing after the eight bytes, the
  // remaining data is reported as length 0 and a null pointer.
  ASSERT_TRUE(F()->OpenProtectedMessage(info.get(), nullptr, nullptr, nullptr, nullptr, 0, &first, &second, &rest));
  EXPECT_EQ(first, 27u);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(rest.length, 0u);
  EXPECT_EQ(rest.data, nullptr);

  // A body of seven bytes is refused.
  PKIRef<IPKIDataContent> seven;
  PKIRef<IPKIContentInfo> short_info;
  Bytes sevenBytes(7, 1);
  Blob s = AsBlob(sevenBytes);
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_DATA_CONTENT, PKI_IID_DATA_CONTENT, seven.outVoid()), 0u);
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, short_info.outVoid()), 0u);
  // The message is put together by hand because BuildProtectedMessage writes both words even
  // without data, so its body is not shorter than eight bytes. Seven bytes are one too few to hold
  // the two words.
  ASSERT_EQ(seven->SetData(&s), 0u);
  // This is the PKCS #7 identifier for plain data, so the refusal comes from the length of the
  // body and not from an unexpected content type.
  ASSERT_EQ(short_info->SetType("1.2.840.113549.1.7.1"), 0u);
  ASSERT_EQ(short_info->SetContent(seven.get()), 0u);
  EXPECT_FALSE(F()->OpenProtectedMessage(short_info.get(), nullptr, nullptr, nullptr, nullptr, 0, &first, &second,
                                         nullptr));

  // Mode 3, with or without the further bits, gives nothing.
  for (DWORD flags : {3u, 0x11000003u}) {
    Blob out = {0, nullptr};
    // The low bits of both values are 3, which is no mode; the algorithm bits in 0x11000003 must
    // not make it acceptable.
    EXPECT_FALSE(F()->BuildProtectedMessage(1, 0, nullptr, flags, m_user.key.get(), m_user.cert.get(),
                                            m_authority.cert.get(), &out))
        << flags;
    EXPECT_EQ(out.data, nullptr);
  }
}

// The client opens the authority's reply: a reply without a signature is not
// taken when the client checks it against the authority's certificate.
TEST_F(CAMessages, UnsignedReplyRefusedWhereTheAuthorityIsExpected) {
  Bytes data = {1, 2, 3};
  Blob in = AsBlob(data), out = {0, nullptr};
  // Mode 0 needs no keys or certificates, so anybody could have made this message. That is why the
  // client must refuse it once it names the authority's certificate.
  ASSERT_TRUE(F()->BuildProtectedMessage(1, 1, &in, 0, nullptr, nullptr, nullptr, &out));
  PKIRef<IPKIContentInfo> plain = ContentInfo(m_env.Take(out));
  ULONGLONG first = 0, second = 0;
  EXPECT_FALSE(F()->OpenProtectedMessage(plain.get(), m_user.key.get(), m_user.cert.get(), m_authority.cert.get(),
                                         nullptr, 0, &first, &second, nullptr));
  // The same message opens when no signer is expected, which shows that the refusal above came
  // from the missing signature and not from a malformed message.
  EXPECT_TRUE(F()->OpenProtectedMessage(plain.get(), nullptr, nullptr, nullptr, nullptr, 0, &first, &second, nullptr));

  // A signed reply from the authority opens on the client's side.
  ASSERT_TRUE(F()->BuildProtectedMessage(2, 1, &in, 1, m_authority.key.get(), m_authority.cert.get(), nullptr, &out));
  // The reply was built in mode 1 without a recipient certificate, because nothing is enveloped.
  // The client may still pass its own key and certificate when opening it.
  PKIRef<IPKIContentInfo> reply = ContentInfo(m_env.Take(out));
  Blob back = {0, nullptr};
  ASSERT_TRUE(F()->OpenProtectedMessage(reply.get(), m_user.key.get(), m_user.cert.get(), m_authority.cert.get(),
                                        nullptr, 0, &first, &second, &back));
  EXPECT_EQ(m_env.Take(back), data);
  // Checked against a certificate that did not sign it.
  EXPECT_FALSE(F()->OpenProtectedMessage(reply.get(), m_user.key.get(), m_user.cert.get(), m_user.cert.get(),
                                         nullptr, 0, &first, &second, nullptr));
}

TEST_F(CAMessages, StatusTexts) {
  char text[256], reason[256];
  ASSERT_TRUE(F()->GetCMPStatusText(0, text));
  EXPECT_STREQ(text, SPKIText("Невизначений"));
  ASSERT_TRUE(F()->GetCMPStatusText(13, text));
  EXPECT_STREQ(text, SPKIText("Запит на формування сертифіката прийнято на обробку"));
  // The reason is worded for kind 2 alone, where an unknown reason such as 9 gets its own text.
  // Kinds 3, 4 and 7 report the reason as absent whatever its number, and kind 1 gives two empty
  // strings. For that first row text still holds the previous sentence, so the call has to
  // overwrite it.
  struct Row {
    DWORD kind, reason;
    const char *kindText, *reasonText;
  } rows[] = {
      {1, 3, "", ""},
      {2, 3, "Скасування", "Компрометація ос. ключа"},
      {2, 9, "Скасування", "Не визначена"},
      {3, 1, "Блокування", "Відсутня"},
      {4, 0, "Поновлення", "Відсутня"},
      {7, 2, "Невизначений", "Відсутня"},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(F()->GetStatusChangeRequestTexts(r.kind, r.reason, text, reason));
    EXPECT_STREQ(text, SPKIText(r.kindText)) << r.kind;
    EXPECT_STREQ(reason, SPKIText(r.reasonText)) << r.kind << "/" << r.reason;
  }
}

TEST_F(CAMessages, StatusChangeRequestSignedByTheHolderAndCheckedByTheAuthority) {
  Blob out = {0, nullptr};
  // The first certificate is the target and the second, with its key, is the requester who signs.
  // Here the user asks about their own certificate, so the target serial and the signer serial are
  // both expected to end in 0x71.
  ASSERT_TRUE(F()->MakeCertificateStatusRequest(m_user.cert.get(), m_user.cert.get(), m_user.key.get(), nullptr,
                                                nullptr, nullptr, nullptr, 2, 3, &out));
  Bytes request = m_env.Take(out);
  Blob in = AsBlob(request);
  PKIRef<IPKICertStatusRequest> decoded;
  IPKICertStatusRequest* returned = F()->DecodeCertificateStatusRequest(&in, decoded.out());
  ASSERT_TRUE(decoded);
  // The return value is the same object that the out parameter receives, so the test releases it
  // through decoded alone.
  EXPECT_EQ(returned, decoded.get());
  char requester[1024], target[1024], signer[1024];
  BYTE keyId[32], serial[20], signerSerial[20];
  ULONGLONG kind = 0, reason = 0;
  ASSERT_TRUE(F()->GetCertificateStatusRequestInfo(decoded.get(), requester, keyId, target, serial, &kind, &reason,
                                                   signer, signerSerial));
  EXPECT_NE(std::string(requester).find("User"), std::string::npos) << requester;
  EXPECT_NE(std::string(target).find("Test CA"), std::string::npos) << target;
  // The sum is 0x71, the same value as the last byte of the user's serial number.
  EXPECT_EQ(keyId[0], 0x40 + 0x31);
  EXPECT_EQ(serial[19], 0x71);
  EXPECT_EQ(signerSerial[19], 0x71);
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(reason, 3u);
  EXPECT_TRUE(F()->VerifyCertificateStatusRequest(decoded.get(), m_user.cert.get()));

  // One changed byte in the signature or in the signed part.
  for (size_t at : {request.size() - 1, (size_t)20}) {
    Bytes changed = request;
    changed[at] ^= 0x04;
    Blob c = AsBlob(changed);
    PKIRef<IPKICertStatusRequest> other;
    // A changed byte may already break the encoding, which counts as a refusal too. Verification
    // is asked only when the request still decodes.
    if (F()->DecodeCertificateStatusRequest(&c, other.out())) {
      EXPECT_FALSE(F()->VerifyCertificateStatusRequest(other.get(), m_user.cert.get())) << at;
    }
  }

  // A certificate that only agrees keys neither makes nor checks a request,
  // though its key is the same.
  Party agreement = spkiparty::NationalParty(m_env, 0x10, 0x73, "Agreement");
  // The first number, 0x10 in place of 0x13, is what makes this certificate one for key agreement
  // only.
  ASSERT_TRUE(agreement.cert);
  EXPECT_FALSE(F()->MakeCertificateStatusRequest(m_user.cert.get(), agreement.cert.get(), agreement.key.get(),
                                                 nullptr, nullptr, nullptr, nullptr, 2, 3, &out));
  // The request verified above with the user's certificate, and the key is the same, so the
  // refusal here rests on what the certificate permits.
  EXPECT_FALSE(F()->VerifyCertificateStatusRequest(decoded.get(), agreement.cert.get()));

  // Target and requester given as texts; without a target the call fails.
  BYTE given[20] = {};
  given[19] = 0x55;
  BYTE givenKey[32];
  memset(givenKey, 0x66, sizeof givenKey);
  // With no target certificate, the target is named by its issuer text and serial number, and the
  // requester by its text and key identifier. The user's certificate and key still sign.
  ASSERT_TRUE(F()->MakeCertificateStatusRequest(nullptr, m_user.cert.get(), m_user.key.get(), "CN=Someone", givenKey,
                                                "CN=Other CA", given, 3, 0, &out));
  Bytes byText = m_env.Take(out);
  in = AsBlob(byText);
  ASSERT_TRUE(F()->DecodeCertificateStatusRequest(&in, decoded.out()));
  // Outputs the caller does not need may be null, here the reason and the signer's name and
  // serial.
  ASSERT_TRUE(F()->GetCertificateStatusRequestInfo(decoded.get(), requester, keyId, target, serial, &kind, nullptr,
                                                   nullptr, nullptr));
  EXPECT_EQ(std::string(requester), "CN=Someone");
  EXPECT_EQ(std::string(target), "CN=Other CA");
  EXPECT_EQ(serial[19], 0x55);
  EXPECT_EQ(keyId[5], 0x66);
  EXPECT_EQ(kind, 3u);
  // Neither a target certificate nor an issuer text with a serial is given, so there is nothing to
  // ask about.
  EXPECT_FALSE(F()->MakeCertificateStatusRequest(nullptr, m_user.cert.get(), m_user.key.get(), nullptr, nullptr,
                                                 nullptr, nullptr, 2, 1, &out));
}

// ---- DVCS --------------------------------------------------------------------

using spkitest::Int;
using spkitest::Octets;
using spkitest::Oid;
using spkitest::Seq;
using spkitest::Tlv;

TEST_F(CAMessages, DVCSRequestAndResponsesBetweenClientAndServer) {
  // requestInformation: version, service (cpkc = 2), nonce; data: a message.
  const Bytes info = Seq({Int(2), Int(7)});
  const Bytes message = Octets(Bytes{'d', 'o', 'c'});
  Blob a = AsBlob(info), b = AsBlob(message), out = {0, nullptr};
  ASSERT_TRUE(F()->MakeDVCSRequest(&a, &b, m_user.key.get(), m_user.cert.get(), &out));
  Bytes request = m_env.Take(out);

  // The server reads and checks the request.
  Blob in = AsBlob(request);
  PKIRef<IPKISignedData> sd;
  ASSERT_TRUE(F()->DecodeDVCSRequest(&in, sd.out()));
  char issuer[1024];
  BYTE serial[20];
  // The signer's issuer and serial can be read before any check, which lets a server find the
  // certificate that VerifyDVCSRequest then needs.
  ASSERT_TRUE(F()->GetDVCSRequestSigner(sd.get(), issuer, serial));
  EXPECT_EQ(serial[19], 0x71);
  EXPECT_TRUE(F()->VerifyDVCSRequest(m_user.cert.get(), sd.get()));
  Blob gotB = {0, nullptr}, gotA = {0, nullptr};
  // The outputs come in the reverse order of MakeDVCSRequest's inputs: first the data, then the
  // request information.
  ASSERT_TRUE(F()->GetDVCSRequestData(sd.get(), &gotB, &gotA, nullptr));
  EXPECT_EQ(m_env.Take(gotA), info);
  EXPECT_EQ(m_env.Take(gotB), message);
  // A request is not a response.
  uint32_t error = 7;
  EXPECT_FALSE(F()->GetDVCSResponseError(sd.get(), &error, nullptr, nullptr));
  EXPECT_FALSE(F()->GetDVCSResponseInfo(sd.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));

  // The server answers with a certificate of the data.
  const Bytes imprint = Seq({Seq({Oid("1.2.804.2.1.1.1.1.2.1")}), Octets(Bytes(32, 0xAB))});
  // Tag 0x18 is the ASN.1 GeneralizedTime, so each value handed to CreateDVCSResponse is a
  // complete DER element with its own tag and length.
  const Bytes number = Int(0x1234), when = Tlv(0x18, spkitest::Str("20250101120000Z"));
  const Bytes status = Seq({Int(0)});
  Blob v1 = AsBlob(info), v2 = AsBlob(imprint), v3 = AsBlob(number), v4 = AsBlob(when), v5 = AsBlob(status);
  PKIRef<IPKIDVCSResponse> response;
  ASSERT_TRUE(F()->CreateDVCSResponse(&v1, &v2, &v3, &v4, &v5, nullptr, response.out()));
  const Bytes target = Tlv(0xA0, m_user.der);
  Blob t = AsBlob(target);
  // Items have to be added before SignDVCSResponse, because the signature covers the response as
  // it stands at that moment.
  ASSERT_TRUE(F()->AddDVCSResponseItem(response.get(), &t, nullptr));
  ASSERT_TRUE(F()->SignDVCSResponse(response.get(), m_authority.key.get(), m_authority.cert.get(), &out));
  Bytes answer = m_env.Take(out);

  // The client reads it.
  in = AsBlob(answer);
  ASSERT_TRUE(F()->DecodeDVCSResponse(&in, sd.out()));
  EXPECT_TRUE(F()->VerifyDVCSResponse(m_authority.cert.get(), sd.get()));
  ASSERT_TRUE(F()->GetDVCSResponseSigner(sd.get(), issuer, serial));
  EXPECT_EQ(serial[19], 0x72);
  // This call also succeeds for an ordinary response and then gives 0, so a caller must look at
  // the error value and not just at the return value.
  ASSERT_TRUE(F()->GetDVCSResponseError(sd.get(), &error, nullptr, nullptr));
  EXPECT_EQ(error, 0u);
  Blob r[6] = {};
  PKIRef<IPKIDVCSResponse> read;
  // Besides the separate fields, the call hands back the response object itself, which
  // GetDVCSResponseItem needs for reading the items.
  ASSERT_TRUE(F()->GetDVCSResponseInfo(sd.get(), &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], read.out()));
  EXPECT_EQ(m_env.Take(r[0]), info);
  EXPECT_EQ(m_env.Take(r[1]), imprint);
  EXPECT_EQ(m_env.Take(r[2]), number);
  EXPECT_EQ(m_env.Take(r[3]), when);
  EXPECT_EQ(m_env.Take(r[4]), status);
  EXPECT_EQ(r[5].length, 0u) << "no policy";
  Blob item1 = {0, nullptr}, item2 = {0, nullptr};
  ASSERT_TRUE(F()->GetDVCSResponseItem(read.get(), 0, &item1, &item2));
  EXPECT_EQ(m_env.Take(item1), target);
  EXPECT_EQ(item2.length, 0u);
  // One item was added, so index 0 is the last valid one. A caller can walk the items by counting
  // up until the call fails.
  EXPECT_FALSE(F()->GetDVCSResponseItem(read.get(), 1, &item1, &item2));
  // The request's data is not in a response.
  EXPECT_FALSE(F()->GetDVCSRequestData(sd.get(), &gotB, &gotA, nullptr));
  // Signed by somebody else than the certificate says.
  EXPECT_FALSE(F()->VerifyDVCSResponse(m_user.cert.get(), sd.get()));

  // An error notice.
  const Bytes failed = Seq({Int(2)});
  Blob e1 = AsBlob(failed);
  ASSERT_TRUE(F()->MakeDVCSErrorResponse(&e1, nullptr, m_authority.key.get(), m_authority.cert.get(), &out));
  Bytes errorAnswer = m_env.Take(out);
  in = AsBlob(errorAnswer);
  ASSERT_TRUE(F()->DecodeDVCSResponse(&in, sd.out()));
  Blob got1 = {0, nullptr}, got2 = {0, nullptr};
  ASSERT_TRUE(F()->GetDVCSResponseError(sd.get(), &error, &got1, &got2));
  // The value 1 marks the response as an error notice. It is not the status inside the notice,
  // which is 2 here and comes back whole in got1.
  EXPECT_EQ(error, 1u);
  EXPECT_EQ(m_env.Take(got1), failed);
  EXPECT_EQ(got2.length, 0u);
}

TEST_F(CAMessages, DVCSValuesMustBeWholeElementsOfTheirKind) {
  PKIRef<IPKIDVCSResponse> response;
  // The truncated value declares five content bytes (30 05) but only two follow. notInteger is
  // well formed, yet it has the tag of an octet string.
  const Bytes seq = Seq({Int(1)}), notInteger = Octets(Bytes{1}), truncated = {0x30, 0x05, 0x02, 0x01};
  Blob good = AsBlob(seq), bad = AsBlob(notInteger), cut = AsBlob(truncated);
  // The third value is the response number and must be an INTEGER, so a complete element of
  // another kind is refused as well.
  EXPECT_FALSE(F()->CreateDVCSResponse(&good, &good, &bad, &good, nullptr, nullptr, response.out()));
  EXPECT_FALSE(F()->CreateDVCSResponse(&cut, &good, &good, &good, nullptr, nullptr, response.out()));
  EXPECT_FALSE(response);
  Blob out = {0, nullptr};
  EXPECT_FALSE(F()->MakeDVCSRequest(&cut, &good, m_user.key.get(), m_user.cert.get(), &out));
  // The cut value is refused before anything is handed out, so the caller has no buffer to
  // release.
  EXPECT_EQ(out.data, nullptr);
}

}  // namespace
