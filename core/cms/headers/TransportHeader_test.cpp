// ov: own unit (file-local names shared with other files)
// The transport and crypto header formats byte for byte: the writer against
// headers composed here from the format's tables, the parser on headers
// written here, the receipt number's rules, and parse(append(x)) = x.

#include "cms/headers/TransportHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cms/headers/CryptoHeader.h"
#include "formats/codecs/TextCodecs.h"
#include "frame/FrameText.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Spelled out by shifts so that the expected bytes do not come from the writer under test:
// 0x01020304 gives 04 03 02 01.
Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Joins the parts in order. Tests use it to put together headers, bodies and payloads, including
// broken ones.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A transport header as the format's table has it, written by the test.
Bytes TestTransportHeader(const std::string& lines) {
  // The zero byte is added before the length is taken, because the length field counts it. Callers
  // pass only the lines.
  Bytes text = Text(lines);
  text.push_back(0);
  return Cat({Text("TRANSPORTABLE"), Bytes{0}, U32((uint32_t)text.size()), text});
}

// The arguments go in the order of the lines. The tests compare whole headers, so a writer that
// changed the order, a key or a line end would fail against this text.
std::string EightLines(const std::string& caType, const std::string& name, const std::string& edrpou,
                       const std::string& file, const std::string& email, const std::string& program,
                       const std::string& version, const std::string& date) {
  return "CERTYPE=" + caType + "\r\nRCV_NAME=" + name + "\r\nEDRPOU=" + edrpou + "\r\nFILENAME=" + file +
         "\r\nRCV_EMAIL=" + email + "\r\nPRG_TYPE=" + program + "\r\nPRG_VER=" + version + "\r\nSND_DATE=" + date +
         "\r\n";
}

// With both tests null the parser cannot recognise CMS data, so the input has to carry a header.
const HeaderContentTests kNoCMS = {nullptr, nullptr};

// 0x30 is the ASN.1 SEQUENCE tag that DER-encoded CMS data starts with. Looking at one byte is
// enough here, since the headers in these tests start with a letter.
BOOL StartsWithSequence(const BYTE* p, DWORD n) { return n > 0 && p[0] == 0x30; }
// The same function is put in one slot at a time, so each of the parser's two questions is seen to
// be enough by itself.
const HeaderContentTests kSequenceIsSigned = {StartsWithSequence, nullptr};
const HeaderContentTests kSequenceIsEnveloped = {nullptr, StartsWithSequence};

// Copies a blob made by the library and frees it with the codecs' allocator. Clearing b keeps the
// test from using the freed pointer, so the same variable can receive the next result.
Bytes Take(Blob& b) {
  Bytes out(b.data, b.data + b.length);
  CodecFreeMemory(b.data);
  b = {0, nullptr};
  return out;
}

// Borrows the vector's bytes without copying, so the vector must outlive the view. A view must not
// go to Take, which would free memory the vector owns. The const_cast is there because the blob's
// pointer is not const.
Blob View(const Bytes& b) { return Blob{b.size(), const_cast<BYTE*>(b.data())}; }

// The third member is the day of the week and the last the milliseconds; neither appears in the
// date. The one-digit month, day, hour, minute and second show the zero padding: 20260307090504.
const SYSTEMTIME kTime = {2026, 3, 0, 7, 9, 5, 4, 321};

// Uses the writer as callers must: ask for the size with a null buffer, allocate, then write with
// the same fields and time. The fixed time makes the whole header predictable.
TEST(TransportHeader, BytesEqualTheTablesLayout) {
  const TransportHeaderFields fields = {"UA1", "Org", "12345678", "a.p7s", "x@y.ua", "Prog", "2.0"};
  DWORD size = 0;
  ASSERT_EQ(TransportHeader::BuildTransportHeader(fields, &kTime, nullptr, &size), 0u);
  Bytes built(size);
  ASSERT_EQ(TransportHeader::BuildTransportHeader(fields, &kTime, built.data(), &size), 0u);
  const Bytes expected =
      TestTransportHeader(EightLines("UA1", "Org", "12345678", "a.p7s", "x@y.ua", "Prog", "2.0", "20260307090504"));
  EXPECT_EQ(built, expected);
  // L = 100 + the seven values.
  EXPECT_EQ(size, 18u + 100u + 3 + 3 + 8 + 5 + 6 + 4 + 3);
}

// Null values still give their lines, with nothing after "=", while a null program type and
// version are replaced by defaults. The caption is converted to code page 1251 because the header
// holds single-byte text and this source does not; its converted length is what counts in the
// size.
TEST(TransportHeader, AbsentValuesAreEmptyAndTheProgramIsTheLibrarys) {
  const TransportHeaderFields fields = {"UA1", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  DWORD size = 0;
  ASSERT_EQ(TransportHeader::BuildTransportHeader(fields, &kTime, nullptr, &size), 0u);
  Bytes built(size);
  ASSERT_EQ(TransportHeader::BuildTransportHeader(fields, &kTime, built.data(), &size), 0u);
  const std::string caption = ToCodePage1251("Велмор Орвел-1. Бібліотека підпису");
  EXPECT_EQ(built, TestTransportHeader(EightLines("UA1", "", "", "", "", caption, "1.3.1", "20260307090504")));
  EXPECT_EQ(size, 18u + 100u + 3 + caption.size() + 5);
}

// One set of inputs for the writer with the code it must return. Each case has a single thing
// wrong, so the code can be traced to it.
struct BadValue {
  const char* name;
  TransportHeaderFields fields;
  SYSTEMTIME time;
  DWORD code;
};

class TransportHeaderRefuses : public ::testing::TestWithParam<BadValue> {};

// Only the measuring call is made. The refusal has to come there already, before a caller
// allocates anything.
TEST_P(TransportHeaderRefuses, ValuesThatWouldBreakTheLines) {
  DWORD size = 0;
  EXPECT_EQ(TransportHeader::BuildTransportHeader(GetParam().fields, &GetParam().time, nullptr, &size),
            GetParam().code);
}

// The first case is the one with consequences: "a\r\nKVTNUM=7" as a file name would add a line
// that the parser reads as receipt 7. The last two are about the date: 10000 would print five
// digits for the year and 100 three for the month, each making the text longer than its length
// field says.
INSTANTIATE_TEST_SUITE_P(
    Values, TransportHeaderRefuses,
    ::testing::Values(
        BadValue{"FileNameForgingAReceipt", {"UA1", "", "", "a\r\nKVTNUM=7", "", "", ""}, kTime, 33},
        BadValue{"LineFeedInTheName", {"UA1", "O\nX", "", "", "", "", ""}, kTime, 33},
        BadValue{"EqualsInTheEMail", {"UA1", "", "", "", "a=b", "", ""}, kTime, 33},
        BadValue{"CarriageReturnInTheCAType", {"UA\r1", "", "", "", "", "", ""}, kTime, 33},
        BadValue{"YearOfFiveDigits", {"UA1", "", "", "", "", "", ""}, {10000, 1, 0, 1, 0, 0, 0, 0}, 2},
        BadValue{"MonthOfThreeDigits", {"UA1", "", "", "", "", "", ""}, {2026, 100, 0, 1, 0, 0, 0, 0}, 2}),
    [](const ::testing::TestParamInfo<BadValue>& i) { return std::string(i.param.name); });

// The lines to put in a header and what the parser must make of them. The number is compared only
// when the code is 0.
struct Receipt {
  const char* name;
  std::string lines;
  DWORD code;
  DWORD number;
};

class ReceiptNumber : public ::testing::TestWithParam<Receipt> {};

// The receipt starts at 99, so an expected 0 shows that the parser wrote it. On failure the
// payload must still be null, which also means that nothing has to be freed.
TEST_P(ReceiptNumber, FromAHeaderWrittenHere) {
  const Bytes data = Cat({TestTransportHeader(GetParam().lines), Text("payload")});
  DWORD receipt = 99;
  Blob payload = {0, nullptr};
  const Blob in = View(data);
  ASSERT_EQ(TransportHeader::ParseTransportHeaderData(kNoCMS, &in, &receipt, &payload), GetParam().code);
  if (GetParam().code == 0) {
    EXPECT_EQ(receipt, GetParam().number);
    EXPECT_EQ(Take(payload), Text("payload"));
  } else {
    EXPECT_EQ(payload.data, nullptr);
  }
}

// Eight ordinary lines without a receipt. The cases below put a KVTNUM line before or after them.
const std::string kLines = EightLines("UA1", "Org", "1", "f", "e", "p", "v", "20260101000000");

// The limits come in pairs. 4294967295 is the largest number taken; 4294967296 also has ten
// digits, so it is the range check that refuses it. Ten characters with leading zeros give 42,
// while eleven are refused by length though the value is the same. In "NoLineEnd" the text's zero
// byte follows the digits directly, and a number without CR LF is an error.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReceiptNumber,
    ::testing::Values(Receipt{"None", kLines, 0, 0}, Receipt{"FortyTwo", kLines + "KVTNUM=42\r\n", 0, 42},
                      Receipt{"First", "KVTNUM=7\r\n" + kLines, 0, 7},
                      Receipt{"TenDigits", kLines + "KVTNUM=4294967295\r\n", 0, 4294967295u},
                      Receipt{"LeadingZeros", kLines + "KVTNUM=0000000042\r\n", 0, 42},
                      Receipt{"Zero", kLines + "KVTNUM=0\r\n", 33, 0},
                      Receipt{"Empty", kLines + "KVTNUM=\r\n", 33, 0},
                      Receipt{"ElevenCharacters", kLines + "KVTNUM=00000000042\r\n", 33, 0},
                      Receipt{"AboveThirtyTwoBits", kLines + "KVTNUM=4294967296\r\n", 33, 0},
                      Receipt{"Signed", kLines + "KVTNUM=-42\r\n", 33, 0},
                      Receipt{"Blank", kLines + "KVTNUM= 42\r\n", 33, 0},
                      Receipt{"NotDigits", kLines + "KVTNUM=42x\r\n", 33, 0},
                      Receipt{"NoLineEnd", kLines + "KVTNUM=42", 33, 0},
                      Receipt{"NoEquals", kLines + "KVTNUM\r\n", 33, 0},
                      // Keys count at the start of a line only.
                      Receipt{"InsideAValue",
                              EightLines("UA1", "", "", "KVTNUM.txt", "", "", "", "20260101000000"), 0, 0},
                      Receipt{"LongerKey", kLines + "KVTNUMBER=42\r\n", 0, 0}),
    [](const ::testing::TestParamInfo<Receipt>& i) { return std::string(i.param.name); });

// Raw input for the transport parser; the expected code is the same for all cases, so it is not
// stored.
struct Malformed {
  const char* name;
  Bytes data;
};

class TransportHeaderMalformed : public ::testing::TestWithParam<Malformed> {};

// Uses kNoCMS so that the bytes are judged as a header. The payload must stay null after the
// failure.
TEST_P(TransportHeaderMalformed, Is33) {
  DWORD receipt = 0;
  Blob payload = {0, nullptr};
  const Blob in = View(GetParam().data);
  EXPECT_EQ(TransportHeader::ParseTransportHeaderData(kNoCMS, &in, &receipt, &payload), 33u);
  EXPECT_EQ(payload.data, nullptr);
}

// Built from kLines, so it has to stay below it: objects at namespace scope in one source file are
// initialised in the order of their definitions.
const Bytes kHeader = TestTransportHeader(kLines);

// The broken headers reuse the good one from byte 13 or 14 on, so only the magic or the zero after
// it differs. They end in an "x" so that a missing payload cannot be the reason for the refusal.
// "NoPayloadByte" is a whole header with nothing behind it, and "EighteenBytes" is just the fixed
// part, one byte under the minimum.
INSTANTIATE_TEST_SUITE_P(
    Data, TransportHeaderMalformed,
    ::testing::Values(Malformed{"Empty", {}}, Malformed{"NoPayloadByte", kHeader},
                      Malformed{"WrongMagic", Cat({Text("TRANSPORTABLX"), Bytes(kHeader.begin() + 13, kHeader.end()),
                                                   Text("x")})},
                      Malformed{"NoZeroAfterTheMagic",
                                Cat({Text("TRANSPORTABLE!"), Bytes(kHeader.begin() + 14, kHeader.end()), Text("x")})},
                      Malformed{"LengthPastTheEnd", Cat({Text("TRANSPORTABLE"), Bytes{0}, U32(0xFFFFFFFFu), Text("x")})},
                      Malformed{"EighteenBytes", Cat({Text("TRANSPORTABLE"), Bytes{0}, U32(0)})}),
    [](const ::testing::TestParamInfo<Malformed>& i) { return std::string(i.param.name); });

// The five bytes are a small DER SEQUENCE holding the integer 5. The receipt starts at 9 to show
// that it is set to 0, and the payload must be the input unchanged. At the end the same bytes fail
// once no test claims them.
TEST(TransportHeader, CMSWithoutAHeaderIsAllPayload) {
  const Bytes der = {0x30, 0x03, 0x02, 0x01, 0x05};
  DWORD receipt = 9;
  Blob payload = {0, nullptr};
  const Blob in = View(der);
  for (const HeaderContentTests* tests : {&kSequenceIsSigned, &kSequenceIsEnveloped}) {
    ASSERT_EQ(TransportHeader::ParseTransportHeaderData(*tests, &in, &receipt, &payload), 0u);
    EXPECT_EQ(receipt, 0u);
    EXPECT_EQ(Take(payload), der);
  }
  EXPECT_EQ(TransportHeader::ParseTransportHeaderData(kNoCMS, &in, &receipt, &payload), 33u);
}

// The file name holds "KVTNUM", so each round also shows that a value is not taken for a receipt
// line. The null time makes the writer take the local time, and the null program fields take the
// defaults.
TEST(TransportHeader, ParseOfAppendGivesTheDataBack) {
  const TransportHeaderFields fields = {"UA1", "Org", "12345678", "KVTNUM.txt", "x@y.ua", nullptr, nullptr};
  // The payloads are chosen to confuse a parser: a single byte, the magic word itself, 70000 bytes
  // (more than 16 bits can count) and zero bytes, which must not end the payload.
  for (const Bytes& data : {Bytes{1}, Text("TRANSPORTABLE"), Bytes(70000, 0xA5), Bytes{0, 0, 0}}) {
    Blob in = View(data), out = {0, nullptr}, back = {0, nullptr};
    ASSERT_EQ(TransportHeader::AppendTransportHeaderToData(fields, nullptr, &in, &out), 0u);
    DWORD receipt = 5;
    // Take frees the library's blob, and the parser then works on the test's own copy, which has
    // to live as long as the view of it.
    const Bytes appended = Take(out);
    Blob appendedView = View(appended);
    ASSERT_EQ(TransportHeader::ParseTransportHeaderData(kNoCMS, &appendedView, &receipt, &back), 0u);
    EXPECT_EQ(receipt, 0u);
    EXPECT_EQ(Take(back), data);
  }
  // A header must be followed by at least one byte.
  Blob empty = {0, nullptr}, out = {0, nullptr}, back = {0, nullptr};
  // The two functions differ here: appending to empty data succeeds and gives a bare header, which
  // the parser then refuses.
  ASSERT_EQ(TransportHeader::AppendTransportHeaderToData(fields, nullptr, &empty, &out), 0u);
  const Bytes appended = Take(out);
  Blob appendedView = View(appended);
  DWORD receipt = 0;
  EXPECT_EQ(TransportHeader::ParseTransportHeaderData(kNoCMS, &appendedView, &receipt, &back), 33u);
}

// ---- crypto headers --------------------------------------------------------

struct Built {
  // The header expected for one certificate authority type and data type. It ends in the payload's
  // length, so it holds good only for the five bytes the test appends.
  const char* name;
  const char* caType;
  DWORD type;
  Bytes expected;  // for a payload of 5 bytes
};

class CryptoHeaderBuild : public ::testing::TestWithParam<Built> {};

// Checks both directions: the header's bytes followed by the payload, then what the parser reads
// back from them.
TEST_P(CryptoHeaderBuild, BytesAndParseBack) {
  const Bytes payload = Text("ABCDE");
  Blob in = View(payload), out = {0, nullptr};
  ASSERT_EQ(CryptoHeader::AppendCryptoHeaderToData(GetParam().caType, GetParam().type, &in, &out), 0u);
  const Bytes appended = Take(out);
  EXPECT_EQ(appended, Cat({GetParam().expected, payload}));
  // Filled with "x" so that the comparison below succeeds only if the parser writes the ending
  // zero itself.
  char name[4] = {'x', 'x', 'x', 'x'};
  DWORD type = 0, size = 0;
  Blob back = {0, nullptr};
  Blob view = View(appended);
  ASSERT_EQ(CryptoHeader::ParseCryptoHeaderData(kNoCMS, &view, name, &type, &size, &back), 0u);
  EXPECT_EQ(size, GetParam().expected.size());
  // Types 1 and 4 come back as they were. The others are written as CRYPT, which the parser
  // reports as 2, so 3 and 77 do not survive the round trip.
  EXPECT_EQ(type, GetParam().type == 1 || GetParam().type == 4 ? GetParam().type : 2u);
  // The name comes back as at most three characters, so "UA1X" returns as "UA1". The type 4 header
  // carries no name and gives an empty one.
  EXPECT_EQ(std::string(name), GetParam().type == 4 ? "" : std::string(GetParam().caType).substr(0, 3));
  EXPECT_EQ(Take(back), payload);
}

// The signature header has two forms. For exactly "UA1" one zero byte separates the tag from the
// length: 8 + 1 + 4 = 13 bytes. For other names a byte of 2 follows the zero, so "UA2" takes 14.
// "UA1X" shows that the whole name is compared and not just its start. The CRYPT forms have the
// zero byte alone for each name.
INSTANTIATE_TEST_SUITE_P(
    Types, CryptoHeaderBuild,
    ::testing::Values(Built{"SignUA1", "UA1", 1, Cat({Text("UA1_SIGN"), Bytes{0}, U32(5)})},
                      Built{"SignOther", "UA2", 1, Cat({Text("UA2_SIGN"), Bytes{0, 2}, U32(5)})},
                      Built{"SignLongCAType", "UA1X", 1, Cat({Text("UA1X_SIGN"), Bytes{0, 2}, U32(5)})},
                      Built{"Crypt", "UA1", 2, Cat({Text("UA1_CRYPT"), Bytes{0}, U32(5)})},
                      Built{"StampWritesCrypt", "RU", 3, Cat({Text("RU_CRYPT"), Bytes{0}, U32(5)})},
                      Built{"OtherNumberWritesCrypt", "UA1", 77, Cat({Text("UA1_CRYPT"), Bytes{0}, U32(5)})},
                      Built{"CertificateCrypt", nullptr, 4, Cat({Text("CERTCRYPT"), Bytes{0}, U32(5)})}),
    [](const ::testing::TestParamInfo<Built>& i) { return std::string(i.param.name); });

// Measures with a null buffer. The name may be null for type 4, whose tag does not contain it, but
// not for type 1. A payload of 0x100000000 bytes is refused because the length field has 32 bits.
TEST(CryptoHeader, SizesOfTheForms) {
  DWORD size = 0;
  ASSERT_EQ(CryptoHeader::BuildCryptoHeader("UA1", 1, 0, nullptr, &size), 0u);
  EXPECT_EQ(size, 13u);
  ASSERT_EQ(CryptoHeader::BuildCryptoHeader("UA2", 1, 0, nullptr, &size), 0u);
  EXPECT_EQ(size, 14u);
  ASSERT_EQ(CryptoHeader::BuildCryptoHeader(nullptr, 4, 0, nullptr, &size), 0u);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(CryptoHeader::BuildCryptoHeader(nullptr, 1, 0, nullptr, &size), 2u);
  EXPECT_EQ(CryptoHeader::BuildCryptoHeader("UA1", 2, 0x100000000ull, nullptr, &size), 2u);
}

// Input for the crypto header parser and the expected result. The type, header size and payload
// count only when the code is 0.
struct Parsed {
  const char* name;
  Bytes data;
  DWORD code;
  DWORD type;
  DWORD headerSize;
  Bytes payload;
};

class CryptoHeaderParse : public ::testing::TestWithParam<Parsed> {};

// Passes kSequenceIsSigned, so data starting with 0x30 is taken as signed data without a header,
// and the other cases must be recognised by their tag.
TEST_P(CryptoHeaderParse, HeadersWrittenHere) {
  char name[4] = {};
  DWORD type = 0, size = 0;
  Blob payload = {0, nullptr};
  Blob in = View(GetParam().data);
  ASSERT_EQ(CryptoHeader::ParseCryptoHeaderData(kSequenceIsSigned, &in, name, &type, &size, &payload),
            GetParam().code);
  // After an expected failure there is no payload to compare or free.
  if (GetParam().code != 0) return;
  EXPECT_EQ(type, GetParam().type);
  EXPECT_EQ(size, GetParam().headerSize);
  EXPECT_EQ(Take(payload), GetParam().payload);
}

// The 32 bytes between a stamp's tag and its length. With the nine letters, the zero byte and the
// 4-byte length they make the header 10 + 32 + 4 = 46 bytes.
const Bytes kStampBody(32, 0xEE);

// The stored length decides how much is payload: 2 before "xyz" gives "xy" and the rest is
// dropped, while 6 before five bytes is an error. Signed data without a header comes back whole
// with type 1 and header size 0.
INSTANTIATE_TEST_SUITE_P(
    Data, CryptoHeaderParse,
    ::testing::Values(
        Parsed{"Stamp", Cat({Text("USC_STAMP"), Bytes{0}, kStampBody, U32(2), Text("xyz")}), 0, 3, 46, Text("xy")},
        Parsed{"StampShorterThan46", Cat({Text("USC_STAMP"), Bytes{0}, Bytes(20, 1)}), 2, 0, 0, {}},
        Parsed{"LengthPastTheData", Cat({Text("UA1_CRYPT"), Bytes{0}, U32(6), Text("ABCDE")}), 2, 0, 0, {}},
        Parsed{"ExtraBytesDropped", Cat({Text("UA1_CRYPT"), Bytes{0}, U32(2), Text("ABCDE")}), 0, 2, 14, Text("AB")},
        Parsed{"SignedDataWithoutHeader", {0x30, 0x00, 0x41}, 0, 1, 0, {0x30, 0x00, 0x41}},
        Parsed{"UnknownTag", Cat({Text("UA1_SEAL"), Bytes{0}, U32(0)}), 2, 0, 0, {}},
        Parsed{"NoZeroByte", Text("UA1_SIGN"), 2, 0, 0, {}},
        Parsed{"Empty", {}, 2, 0, 0, {}}),
    [](const ::testing::TestParamInfo<Parsed>& i) { return std::string(i.param.name); });

// Headers are removed in the reverse of the order they were added: the transport header was put on
// last and comes off first. The payload starts with 0x30, yet neither parser may treat its input
// as bare signed data, because each looks at the first byte of what it is given, a letter of the
// header.
TEST(CryptoHeader, NestedHeadersComeOffOneByOne) {
  const Bytes payload = {0x30, 0x01, 0x00};
  Blob in = View(payload), inner = {0, nullptr}, outer = {0, nullptr};
  ASSERT_EQ(CryptoHeader::AppendCryptoHeaderToData("UA1", 1, &in, &inner), 0u);
  const Bytes innerBytes = Take(inner);
  Blob innerView = View(innerBytes);
  ASSERT_EQ(TransportHeader::AppendTransportHeaderToData({"UA1", nullptr, nullptr, nullptr, nullptr, nullptr,
                                                          nullptr},
                                                         &kTime, &innerView, &outer),
            0u);
  const Bytes outerBytes = Take(outer);
  Blob outerView = View(outerBytes), afterTransport = {0, nullptr}, afterCrypto = {0, nullptr};
  DWORD receipt = 1, type = 0, size = 0;
  ASSERT_EQ(TransportHeader::ParseTransportHeaderData(kSequenceIsSigned, &outerView, &receipt, &afterTransport), 0u);
  const Bytes once = Take(afterTransport);
  // The transport parser must hand on the crypto header untouched, since the next step reads it.
  EXPECT_EQ(once, innerBytes);
  Blob onceView = View(once);
  // The name is optional: a null pointer is accepted when the caller does not want it.
  ASSERT_EQ(CryptoHeader::ParseCryptoHeaderData(kSequenceIsSigned, &onceView, nullptr, &type, &size, &afterCrypto),
            0u);
  EXPECT_EQ(Take(afterCrypto), payload);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(size, 13u);
}

}  // namespace
