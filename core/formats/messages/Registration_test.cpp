// The registration data record and the CA response container: which inputs
// give which version, what the readers accept and refuse, and the sections
// of the container.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/testing/RecordTestSupport.h"
#include "formats/messages/RegistrationRecords.h"
#include "formats/SPKIFormats.h"

namespace {

using Bytes = std::vector<uint8_t>;

using recordtest::SetU32;
using recordtest::U32;

// The writer's inputs by name; the defaults are what the client passes.
struct Inputs {
  const BYTE* params = nullptr;
  const SYSTEMTIME* certBegin = nullptr;
  // A run of zero-terminated texts closed by an empty one, so a single usage "1.2" takes five
  // bytes: '1', '.', '2', 0, 0. An empty vector is handed to the writer as a null pointer with
  // length 0.
  Bytes ekus;
  DWORD subjType = 4, subjSubType = 0;
  const char* signCRL1 = nullptr;
  const char* rsaCRL1 = nullptr;
  const char* ecdsaCRL1 = nullptr;
  const char* ocsp = nullptr;
  Bytes sign, agreement, rsa, ecdsa;
  BOOL limit = FALSE;
  DWORD limitValue = 0;
  const char* currency = nullptr;
  BOOL signForAgreement = FALSE;
  const char* extra = nullptr;
  // These flags affect the version only when the matching request is present: rsaFlags 0x01 gives
  // version 5 with an RSA request, but version 2 without one.
  DWORD rsaFlags = 0x11, ecdsaFlags = 0x11;
  BOOL marks = FALSE;
  BOOL orgIdMarkPresent = FALSE;
  const char* qcType = nullptr;
  const char* orgId = nullptr;
  const char* qc1 = nullptr;
  const char* qc2 = nullptr;
};

class Registration : public ::testing::Test {
 protected:
  SPKIFormats f{nullptr, nullptr, nullptr};

  // Turns the named inputs into the writer's long positional call. The request blobs borrow the
  // vectors' storage, hence the const_cast. On success the record is copied to out and the
  // writer's blob is freed here; on failure out keeps its old content, so a caller must check the
  // result first.
  BOOL Write(const Inputs& in, Bytes* out) {
    Blob sign = {in.sign.size(), const_cast<BYTE*>(in.sign.data())};
    Blob agreement = {in.agreement.size(), const_cast<BYTE*>(in.agreement.data())};
    Blob rsa = {in.rsa.size(), const_cast<BYTE*>(in.rsa.data())};
    Blob ecdsa = {in.ecdsa.size(), const_cast<BYTE*>(in.ecdsa.data())};
    Blob record = {0, nullptr};
    BOOL ok = f.WriteRegistrationData(
        in.params, in.certBegin, nullptr, nullptr, nullptr, in.ekus.empty() ? nullptr : in.ekus.data(),
        in.ekus.size(), in.subjType, in.subjSubType, in.signCRL1, nullptr, in.rsaCRL1, nullptr, in.ecdsaCRL1, nullptr,
        in.ocsp, nullptr, &sign, &agreement, &rsa, &ecdsa, in.limit, in.limitValue, in.currency,
        in.signForAgreement, in.extra, in.rsaFlags, in.ecdsaFlags, in.marks, 1, 1, 1, in.orgIdMarkPresent, 1,
        in.qcType, in.orgId, in.qc1, in.qc1 ? strlen(in.qc1) : 0, in.qc2, in.qc2 ? strlen(in.qc2) : 0, &record);
    if (ok) {
      out->assign(record.data, record.data + record.length);
      f.FreeBlob(&record);
    }
    return ok;
  }
  // Fetches the request at a zero-based index and copies it out only on success. The optional
  // outputs go straight to the reader as null when a test does not ask for them.
  BOOL Request(const Bytes& record, DWORD index, Bytes* request = nullptr, DWORD* kind = nullptr,
               ULONGLONG* usage = nullptr, LPCSTR* crl1 = nullptr) {
    Blob b = {record.size(), const_cast<BYTE*>(record.data())};
    Blob r = {0, nullptr};
    BOOL ok = f.GetRegistrationDataRequest(&b, index, &r, nullptr, nullptr, kind, usage, crl1, nullptr);
    if (ok && request) request->assign(r.data, r.data + r.length);
    return ok;
  }
  // Runs the header reader alone, so a record can be checked without needing a request in it. The
  // start time is requested but dropped; params, when given, must have room for the full 2827-byte
  // parameters buffer.
  BOOL ReadHeader(const Bytes& record, BYTE* params = nullptr) {
    Blob b = {record.size(), const_cast<BYTE*>(record.data())};
    const SYSTEMTIME* t = nullptr;
    return f.ReadRegistrationData(&b, params, &t, nullptr, nullptr, nullptr, nullptr);
  }
};

// A minimal DER value, a SEQUENCE holding INTEGER 7. Its five bytes enter the size sums below.
const Bytes kReq = {0x30, 0x03, 0x02, 0x01, 0x07};

// The version is the highest one that some input calls for, and it fixes the header size. Extra
// text (4) together with an ECDSA request (3) gives 4 with 216 bytes. An organization identifier
// raises the version to 7 with both QC texts present; with one of them the record stays at version
// 2.
TEST_F(Registration, VersionByInputs) {
  struct Row {
    const char* what;
    Inputs in;
    uint32_t version, header;
  };
  // Starts from the defaults plus a signing request, then applies the row's change. That signing
  // request is what lets the loop read index 0 back from each row, whatever the header size.
  auto with = [](auto change) {
    Inputs in;
    in.sign = kReq;
    change(in);
    return in;
  };
  Row rows[] = {
      {"national signing request, default flags", with([](Inputs&) {}), 2, 184},
      {"ECDSA request", with([](Inputs& i) { i.ecdsa = kReq; }), 3, 208},
      {"ECDSA request, flags 0x01", with([](Inputs& i) { i.ecdsa = kReq, i.ecdsaFlags = 0x01; }), 5, 224},
      {"RSA request, flags 0x05", with([](Inputs& i) { i.rsa = kReq, i.rsaFlags = 0x05; }), 2, 184},
      {"RSA request, flags 0x01", with([](Inputs& i) { i.rsa = kReq, i.rsaFlags = 0x01; }), 5, 224},
      {"RSA flags 0x01 without RSA request", with([](Inputs& i) { i.rsaFlags = 0x01; }), 2, 184},
      {"extra text", with([](Inputs& i) { i.extra = "x"; }), 4, 216},
      {"extra text and ECDSA request", with([](Inputs& i) { i.extra = "x", i.ecdsa = kReq; }), 4, 216},
      {"issuing marks", with([](Inputs& i) { i.marks = TRUE; }), 6, 248},
      {"QC type", with([](Inputs& i) { i.qcType = "0.4.0.1862.1.6.1"; }), 6, 248},
      {"organization identifier mark", with([](Inputs& i) { i.orgIdMarkPresent = TRUE; }), 7, 280},
      {"organization identifier and both QC texts",
       with([](Inputs& i) { i.orgId = "NTRUA-12345678", i.qc1 = "a", i.qc2 = "b"; }), 7, 280},
      {"organization identifier with one QC text", with([](Inputs& i) { i.orgId = "NTRUA-1", i.qc1 = "a"; }), 2,
       184},
  };
  for (const auto& row : rows) {
    Bytes rec;
    ASSERT_TRUE(Write(row.in, &rec)) << row.what;
    EXPECT_EQ(U32(rec, 0), row.version) << row.what;
    EXPECT_EQ(U32(rec, 4), row.header) << row.what;
    Bytes back;
    EXPECT_TRUE(Request(rec, 0, &back)) << row.what;
    EXPECT_EQ(back, kReq) << row.what;
  }
}

// What the readers accept and refuse, from one written record changed in
// one place at a time.
TEST_F(Registration, ReaderChecks) {
  Inputs in;
  in.sign = kReq;
  in.signCRL1 = "http://ca/full.crl";
  in.ekus = {'1', '.', '2', 0, 0};
  Bytes base;
  ASSERT_TRUE(Write(in, &base));
  // Fields in the header are pairs of 32-bit offset and length, counted from the start of the
  // record: 144/148 for the signing request, 96/100 for its first CRL text. They are read from the
  // written record so that the rows need not assume where the payload lies.
  const uint32_t reqOffset = U32(base, 144), reqLength = U32(base, 148);
  const uint32_t crlOffset = U32(base, 96), crlLength = U32(base, 100);
  struct Row {
    const char* what;
    // A plain function pointer takes only lambdas without captures, so the positions come in as
    // arguments: request offset, request length, CRL offset, CRL length.
    void (*change)(Bytes&, uint32_t, uint32_t, uint32_t, uint32_t);
    bool accepted;
  };
  // The wrapping rows pick sums that look valid in 32 bits: 0xFFFFFFF0 + 0x20 gives 0x10, and
  // 0xFFFFFFFF + 2 gives 1. A reader must therefore not compare a 32-bit sum with the blob size.
  // The usages row overwrites the first of the two closing zeros, turning "1.2", "" into "1.22"
  // with no empty text after it.
  Row rows[] = {
      {"as written", [](Bytes&, uint32_t, uint32_t, uint32_t, uint32_t) {}, true},
      {"header larger than its version needs (lenient)",
       [](Bytes& b, uint32_t, uint32_t, uint32_t, uint32_t) { SetU32(b, 4, 200); }, true},
      {"header smaller than its version",
       [](Bytes& b, uint32_t, uint32_t, uint32_t, uint32_t) { SetU32(b, 4, 183); }, false},
      {"version 0", [](Bytes& b, uint32_t, uint32_t, uint32_t, uint32_t) { SetU32(b, 0, 0); }, false},
      {"version 8", [](Bytes& b, uint32_t, uint32_t, uint32_t, uint32_t) { SetU32(b, 0, 8); }, false},
      {"version 7 with a 279-byte header",
       [](Bytes& b, uint32_t, uint32_t, uint32_t, uint32_t) {
         // The blob grows to 400 bytes so that a 279-byte header fits inside it. The refusal then
         // comes from version 7 needing 280 bytes and not from the end of the blob.
         b.resize(400);
         SetU32(b, 0, 7), SetU32(b, 4, 279);
       },
       false},
      {"header size past the blob",
       [](Bytes& b, uint32_t, uint32_t, uint32_t, uint32_t) { SetU32(b, 4, (uint32_t)b.size() + 1); }, false},
      {"request ending one byte past the blob",
       [](Bytes& b, uint32_t o, uint32_t, uint32_t, uint32_t) { SetU32(b, 148, (uint32_t)b.size() - o + 1); },
       false},
      {"request ending at the last byte",
       [](Bytes& b, uint32_t o, uint32_t, uint32_t, uint32_t) { SetU32(b, 148, (uint32_t)b.size() - o); }, true},
      {"request offset + length wrapping 32 bits",
       [](Bytes& b, uint32_t, uint32_t, uint32_t, uint32_t) { SetU32(b, 144, 0xFFFFFFF0u), SetU32(b, 148, 0x20); },
       false},
      {"CRL text wrapping 32 bits",
       [](Bytes& b, uint32_t, uint32_t, uint32_t, uint32_t) { SetU32(b, 96, 0xFFFFFFFFu), SetU32(b, 100, 2); },
       false},
      {"unused field (TSP) ending past the blob",
       [](Bytes& b, uint32_t, uint32_t, uint32_t, uint32_t) { SetU32(b, 136, 184), SetU32(b, 140, 0x10000); },
       false},
      {"CRL text without its zero byte (strict)",
       [](Bytes& b, uint32_t, uint32_t, uint32_t co, uint32_t cl) { b[co + cl - 1] = 'x'; }, false},
      {"extended key usages without the closing empty text",
       [](Bytes& b, uint32_t, uint32_t, uint32_t, uint32_t) { b[U32(b, 88) + U32(b, 92) - 2] = '2'; }, false},
      {"179 bytes", [](Bytes& b, uint32_t, uint32_t, uint32_t, uint32_t) { b.resize(179); }, false},
  };
  for (const auto& row : rows) {
    // Each row changes a fresh copy, so changes do not add up.
    Bytes rec = base;
    row.change(rec, reqOffset, reqLength, crlOffset, crlLength);
    // Both readers must give the same verdict, even for a field that neither call asks for, such
    // as the TSP one: the whole header is checked before anything is returned.
    EXPECT_EQ(Request(rec, 0) != FALSE, row.accepted) << row.what;
    EXPECT_EQ(ReadHeader(rec) != FALSE, row.accepted) << row.what;
  }
}

// Built by hand, with a 180-byte header and the payload directly behind it. The request pair at
// 144/148 therefore holds 180 and 5.
TEST_F(Registration, Version1RecordOf180Bytes) {
  Bytes rec(180 + kReq.size(), 0);
  SetU32(rec, 0, 1), SetU32(rec, 4, 180);
  SetU32(rec, 80, 4);
  SetU32(rec, 144, 180), SetU32(rec, 148, (uint32_t)kReq.size());
  memcpy(rec.data() + 180, kReq.data(), kReq.size());
  Bytes request;
  DWORD kind = 0;
  ULONGLONG usage = 0, expected = 0;
  ASSERT_TRUE(Request(rec, 0, &request, &kind, &usage));
  EXPECT_EQ(request, kReq);
  EXPECT_EQ(kind, 1u);
  // End entity: the signing key also agrees when the type says so.
  ULONGLONG agreement = 0;
  // The expected usage takes two calls. The first asks for the agreement usage, and its bit 0x10
  // decides the fourth argument of the second, which asks for the signing usage. This ties the
  // reader's result to GetExpectedKeyUsage without a fixed number.
  ASSERT_TRUE(f.GetExpectedKeyUsage(4, 0, 1, FALSE, TRUE, &agreement));
  ASSERT_TRUE(f.GetExpectedKeyUsage(4, 0, 1, (agreement & 0x10) != 0, FALSE, &expected));
  EXPECT_EQ(usage, expected);
  // A header with no payload is a valid record, so the header reader accepts it, while index 0
  // fails because there is no request to return.
  Bytes bare(180, 0);
  SetU32(bare, 0, 1), SetU32(bare, 4, 180);
  EXPECT_TRUE(ReadHeader(bare));
  EXPECT_FALSE(Request(bare, 0));
}

// The index counts the requests present, not the slots for them: with no agreement request, the
// RSA request follows the signing one at index 1, and index 2 is past the end. Each request comes
// with its own CRL address.
TEST_F(Registration, RequestsByIndex) {
  Inputs in;
  in.sign = kReq;
  in.rsa = {0x30, 0x01, 0x02};
  in.rsaCRL1 = "http://ca/rsa.crl";
  Bytes rec;
  ASSERT_TRUE(Write(in, &rec));
  Bytes request;
  DWORD kind = 0;
  LPCSTR crl = nullptr;
  ASSERT_TRUE(Request(rec, 1, &request, &kind, nullptr, &crl));
  EXPECT_EQ(request, in.rsa);
  EXPECT_EQ(kind, 2u);
  ASSERT_NE(crl, nullptr);
  EXPECT_STREQ(crl, "http://ca/rsa.crl");
  EXPECT_FALSE(Request(rec, 2));

  // A version-2 record never yields an ECDSA request, room or not.
  Bytes wide = rec;
  // The added bytes give the forged ECDSA request a range inside the blob, and a 208-byte header
  // is acceptable for version 2, so neither bound explains the refusal. The pair at 200/204
  // overwrites payload bytes, which does no harm because only index 2 is read afterwards.
  wide.resize(rec.size() + kReq.size());
  SetU32(wide, 4, 208);
  SetU32(wide, 200, (uint32_t)rec.size()), SetU32(wide, 204, (uint32_t)kReq.size());
  EXPECT_FALSE(Request(wide, 2));
}

// The parameters travel in a 2827-byte buffer, but the record stores only as many bytes as their
// version needs, with the offset at 8 and the length at 12.
TEST_F(Registration, ParametersRecordRoundTrip) {
  for (uint32_t version : {1u, 3u, 7u}) {
    std::vector<BYTE> params(2827, 0);
    ovreg::WriteU32(params.data(), 42);
    memcpy(params.data() + 4, "Common", 7);
    // The version word sits at offset 1830, which is not a multiple of four, so it is written and
    // read through the byte helpers and not through a DWORD pointer.
    ovreg::WriteU32(params.data() + 1830, version);
    Inputs in;
    in.params = params.data();
    in.sign = kReq;
    Bytes rec;
    ASSERT_TRUE(Write(in, &rec)) << version;
    // The 0xEE fill makes the later zero check mean something: a zero at 1900 can only come from
    // the reader clearing the space behind a short version 1 record.
    std::vector<BYTE> back(2827, 0xEE);
    ASSERT_TRUE(ReadHeader(rec, back.data())) << version;
    EXPECT_EQ(ovreg::ReadU32(back.data() + 1830), version);
    EXPECT_STREQ((const char*)back.data() + 4, "Common");
    ULONGLONG size = 0;
    ASSERT_TRUE(f.GetUserInfoRecordSize(version, &size));
    EXPECT_EQ(U32(rec, 12), size);
    if (version == 1) {
      EXPECT_EQ(back[1900], 0) << "the buffer is zeroed past the record";
    }
    if (version > 1) {
      // Length and version word disagreeing is refused.
      ovreg::WriteU32(rec.data() + U32(rec, 8) + 1830, version - 1);
      EXPECT_FALSE(ReadHeader(rec, back.data())) << version;
    }
  }
  std::vector<BYTE> unknown(2827, 0);
  Inputs in;
  in.params = unknown.data();
  Bytes rec;
  EXPECT_FALSE(Write(in, &rec)) << "version word 0";
}

TEST_F(Registration, HeaderFieldsWritten) {
  // The third member is the day of the week. The structure is compared as 16 raw bytes, so the
  // weekday must come through as given too.
  SYSTEMTIME t = {2025, 3, 0, 14, 10, 20, 30, 400};
  Inputs in;
  in.certBegin = &t;
  in.sign = kReq;
  in.limit = TRUE;
  in.limitValue = 5000;
  in.currency = "UAH";
  in.signForAgreement = TRUE;
  in.ocsp = "http://ca/ocsp";
  Bytes rec;
  ASSERT_TRUE(Write(in, &rec));
  EXPECT_EQ(memcmp(rec.data() + 16, &t, 16), 0);
  EXPECT_EQ(U32(rec, 80), 4u);
  EXPECT_EQ(U32(rec, 168), 1u);
  EXPECT_EQ(U32(rec, 172), 5000u);
  // Four bytes are compared so that the closing zero of "UAH" is covered. Three characters plus
  // that zero fill the field, which is why "EURO" is refused below.
  EXPECT_EQ(memcmp(rec.data() + 176, "UAH", 4), 0);
  EXPECT_EQ(U32(rec, 180), 1u);
  EXPECT_EQ(U32(rec, 132), 15u) << "the text length counts its zero byte";
  // Header, OCSP text and request are packed without padding: 184 + 15 + 5 = 204 bytes.
  EXPECT_EQ(rec.size(), 184u + 15 + kReq.size());
  in.currency = "EURO";
  EXPECT_FALSE(Write(in, &rec)) << "a currency of four characters does not fit its four bytes";
}

// ---- CA response container -------------------------------------------------

class CAResponse : public ::testing::Test {
 protected:
  SPKIFormats f{nullptr, nullptr, nullptr};
  Blob c = {0, nullptr};
  // Frees the container after a failed ASSERT as well, since that leaves only the test body and
  // TearDown still runs.
  void TearDown() override { f.FreeBlob(&c); }
  // Adds to the fixture's container in place; kind and mask together choose the section.
  BOOL Add(DWORD kind, DWORD mask, const Bytes& cert) {
    Blob b = {cert.size(), const_cast<BYTE*>(cert.data())};
    return f.AddCAResponseCertificate(&c, kind, mask, &b);
  }
};

TEST_F(CAResponse, SectionsByKindAndIndex) {
  // The second argument is the room for certificates, added to the 48-byte header of version 3.
  ASSERT_TRUE(f.CreateCAResponse(3, 64, &c));
  EXPECT_EQ(c.length, 48u + 64);
  const Bytes national = {1, 1, 1}, rsa = {2, 2, 2, 2}, ecdsa = {4};
  ASSERT_TRUE(Add(1, 0x01, national));
  // Three of the 64 bytes are taken, so 61 remain and 62 do not fit. The refused call must leave
  // the section empty, or the next Add of the same kind would fail.
  EXPECT_FALSE(Add(2, 0x05, Bytes(62, 9))) << "past the capacity";
  ASSERT_TRUE(Add(2, 0x05, rsa));
  EXPECT_FALSE(Add(2, 0x05, rsa)) << "a filled section is not written twice";
  Blob cert = {0, nullptr};
  DWORD kind = 0, mask = 0;
  // The index counts filled sections. The mask returned belongs to the section and is not the one
  // passed to Add: 0x05 went in and 0x71 comes back.
  ASSERT_TRUE(f.GetCAResponseCertificate(&c, 1, &cert, &kind, &mask));
  EXPECT_EQ(Bytes(cert.data, cert.data + cert.length), rsa);
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(mask, 0x71u);
  EXPECT_FALSE(f.GetCAResponseCertificate(&c, 2, &cert, nullptr, nullptr));
  // Kind 1 has two sections, so the same certificate is accepted again under another mask. Section
  // pairs start at offset 16 and take eight bytes each, which puts the length of section 1 at 28.
  ASSERT_TRUE(Add(1, 0x10, national));
  EXPECT_EQ(ovreg::ReadU32(c.data + 28), national.size()) << "mask 0x10 fills section 1";
  ASSERT_TRUE(Add(4, 0x01, ecdsa));
  // This call hands out a copy that the caller must free.
  Blob copy = {0, nullptr};
  ASSERT_TRUE(f.GetCAResponseCertificateOfKind(&c, 4, 0, &copy));
  EXPECT_EQ(Bytes(copy.data, copy.data + copy.length), ecdsa);
  f.FreeBlob(&copy);
}

TEST_F(CAResponse, Version2HasNoECDSASection) {
  ASSERT_TRUE(f.CreateCAResponse(2, 16, &c));
  // Version 2 ends its header eight bytes earlier than version 3, without the pair for the fourth
  // section, so an ECDSA certificate has nowhere to go.
  EXPECT_EQ(ovreg::ReadU32(c.data + 4), 40u);
  EXPECT_FALSE(Add(4, 0x01, {1}));
  ASSERT_TRUE(Add(2, 0x01, {2}));
  Blob copy = {0, nullptr};
  EXPECT_FALSE(f.GetCAResponseCertificateOfKind(&c, 4, 0, &copy));
  EXPECT_FALSE(f.GetCAResponseCertificate(&c, 1, nullptr, nullptr, nullptr));
  EXPECT_FALSE(f.CreateCAResponse(8, 1, &copy));
  EXPECT_FALSE(f.CreateCAResponse(0, 1, &copy));
}

TEST_F(CAResponse, StatusAndBrokenContainers) {
  ASSERT_TRUE(f.CreateCAResponse(3, 32, &c));
  ASSERT_TRUE(Add(1, 0x01, {1, 2, 3}));
  // A nonzero status hides the certificates without removing them: both getters refuse until the
  // status is set back to 0, and then the same section is readable again.
  ASSERT_TRUE(f.SetCAResponseStatus(&c, 7, 9));
  DWORD status = 0, detail = 0;
  ASSERT_TRUE(f.GetCAResponseStatus(&c, &status, &detail));
  EXPECT_EQ(status, 7u);
  EXPECT_EQ(detail, 9u);
  Blob copy = {0, nullptr};
  EXPECT_FALSE(f.GetCAResponseCertificate(&c, 0, nullptr, nullptr, nullptr)) << "a failure reply";
  EXPECT_FALSE(f.GetCAResponseCertificateOfKind(&c, 1, 0x01, &copy));
  ASSERT_TRUE(f.SetCAResponseStatus(&c, 0, 0));
  ASSERT_TRUE(f.GetCAResponseCertificate(&c, 0, nullptr, nullptr, nullptr));

  Bytes saved(c.data, c.data + c.length);
  // In the first row each section fits by itself, but the lengths together do not. With n bytes
  // behind the header, 3 + (n - 2) = n + 1. In the wrapping row 0xFFFFFFFE + 3 gives 1 in 32 bits.
  // The last two rows fall below the smallest header, 40 bytes, and below the 48 that version 3
  // needs.
  struct Row {
    const char* what;
    void (*change)(Bytes&);
  } rows[] = {
      {"section lengths summing past the container",
       [](Bytes& b) { SetU32(b, 36, (uint32_t)b.size() - 48 - 3 + 1), SetU32(b, 32, 48); }},
      {"section ending past the container", [](Bytes& b) { SetU32(b, 16, (uint32_t)b.size() - 2); }},
      {"section offset + length wrapping 32 bits", [](Bytes& b) { SetU32(b, 16, 0xFFFFFFFEu); }},
      {"version 3 with a 40-byte header", [](Bytes& b) { SetU32(b, 4, 40); }},
      {"version 8", [](Bytes& b) { SetU32(b, 0, 8); }},
      {"39 bytes", [](Bytes& b) { b.resize(39); }},
      {"version 3 in 44 bytes", [](Bytes& b) { b.resize(44); }},
  };
  for (const auto& row : rows) {
    Bytes b = saved;
    row.change(b);
    Blob bb = {b.size(), b.data()};
    EXPECT_FALSE(f.GetCAResponseCertificate(&bb, 0, nullptr, nullptr, nullptr)) << row.what;
    EXPECT_FALSE(f.GetCAResponseCertificateOfKind(&bb, 1, 0x01, &copy)) << row.what;
  }
}

}  // namespace
