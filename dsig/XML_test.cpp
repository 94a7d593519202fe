// The library's object: its slots, the "StringEncoding" parameter, the
// texts crossing it, and the helpers its operations share.

#include <cstring>
#include <set>
#include <string>

#include "DsigTestSupport.h"
#include "FakeXMLFactory.h"
#include "XML.h"
#include "winport.h"

#include <xsec/enc/OpenSSL/OpenSSLCryptoProvider.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "XSECCryptoProviderImpl.h"

namespace {

IXML* TheXML() {
  void* p = nullptr;
  EXPECT_EQ(XMLGetInterface(&p), 1u);
  return static_cast<IXML*>(p);
}

// Sets the code page for one test and puts the default back.
class CodePage {
 public:
  explicit CodePage(DWORD dwCodePage) { EXPECT_EQ(TheXML()->SetParameter("StringEncoding", &dwCodePage, 4), 0u); }
  ~CodePage() {
    DWORD dw = 1251;
    TheXML()->SetParameter("StringEncoding", &dw, 4);
  }
};

std::string AsUTF8(const XMLCh* p) {
  std::string s;
  EXPECT_TRUE(UTF8FromXMLCh(p, s));
  return s;
}

// Initialize puts the bridge over a stand-in factory in the security
// layer; the other tests of the program find the layer's own provider
// again afterwards.
class XMLInitialized : public ::testing::Test {
 protected:
  void TearDown() override { XSECPlatformUtils::SetCryptoProvider(new OpenSSLCryptoProvider()); }
  dsigtest::FakeXMLFactory m_factory;
};

TEST_F(XMLInitialized, OneObjectOfThirtyFiveOperations) {
  EXPECT_EQ(XMLGetInterface(nullptr), 1u);
  IXML* pXML = TheXML();
  ASSERT_NE(pXML, nullptr);
  EXPECT_EQ(TheXML(), pXML);
  EXPECT_EQ(pXML->GetVersion(), 35u);
  EXPECT_EQ(pXML->Initialize(&m_factory), 0u);
  EXPECT_EQ(pXML->GetVersion(), 35u);
  EXPECT_EQ(static_cast<XML*>(pXML)->GetFactory(), &m_factory);
  EXPECT_EQ(pXML->Finalize(), 0u);
  EXPECT_EQ(static_cast<XML*>(pXML)->GetFactory(), &m_factory);
  pXML->FreeMemory(nullptr, 0);
  pXML->FreeMemory(new BYTE[3], 3);
  // A failed start keeps the factory it was given.
  EXPECT_EQ(pXML->Initialize(nullptr), 4u);
  EXPECT_EQ(static_cast<XML*>(pXML)->GetFactory(), nullptr);
}

// Identifiers come from the factory's generator through the bridge, byte
// by byte in order; its failure comes out as its own code.
TEST_F(XMLInitialized, RandomIdsFromTheFactorysGenerator) {
  ASSERT_EQ(TheXML()->Initialize(&m_factory), 0u);
  char id[33];
  MakeRandomId(id);
  EXPECT_STREQ(id, "000102030405060708090a0b0c0d0e0f");
  MakeRandomId(id);
  EXPECT_STREQ(id, "101112131415161718191a1b1c1d1e1f");
  m_factory.m_dwGeneratorFailure = XML_FILE_STORE;
  DWORD dwResult = 0;
  try {
    MakeRandomId(id);
  } catch (...) {
    dwResult = XMLResultOfException();
  }
  EXPECT_EQ(dwResult, (DWORD)XML_FILE_STORE);
}

// The library the core library loads, read by slot as the core library
// calls it: GetVersion first, SetParameter at 25, and every document
// operation in its place, given nothing to work on.
TEST(XMLObject, LoadedLibraryAnswersBySlot) {
  HMODULE h = LoadLibrary("ovdsig.dylib");
  ASSERT_NE(h, nullptr);
  auto pfn = reinterpret_cast<XMLGetInterfaceProc>(GetProcAddress(h, "XMLGetInterface"));
  ASSERT_NE(pfn, nullptr);
  void* pObject = nullptr;
  EXPECT_EQ(pfn(&pObject), 1u);
  ASSERT_NE(pObject, nullptr);
  void** table = *static_cast<void***>(pObject);
  EXPECT_EQ(reinterpret_cast<DWORD (*)(void*)>(table[0])(pObject), 35u);
  EXPECT_EQ(reinterpret_cast<DWORD (*)(void*)>(table[1])(pObject), 0u);
  auto pfnSetParameter = reinterpret_cast<DWORD (*)(void*, const char*, const void*, DWORD)>(table[25]);
  DWORD dw = 866;
  EXPECT_EQ(pfnSetParameter(pObject, "StringEncoding", &dw, 4), 32u);
  dw = 65001;
  EXPECT_EQ(pfnSetParameter(pObject, "StringEncoding", &dw, 4), 0u);
  IXML* pXML = static_cast<IXML*>(pObject);
  BYTE* pb = nullptr;
  ULONGLONG qw = 0;
  DWORD dwCount = 0;
  IXMLSignatureStore* pStore = nullptr;
  const DWORD results[] = {
      pXML->CheckXML(nullptr, 0),
      pXML->CheckXMLSignature(nullptr, 0),
      pXML->SignTSL(nullptr, nullptr, 0, &pb, &qw),
      pXML->VerifyTSL(nullptr, 0, nullptr, 0, 0, &pStore),
      pXML->CheckASiCXAdES(nullptr, 0),
      pXML->ASiCXAdESGetSignsCount(nullptr, 0, &dwCount),
      pXML->ASiCXAdESGetSignatureStore(nullptr, 0, 0, &pStore),
      pXML->ASiCGetDataObject(nullptr, 0, "a", &pb, &qw),
      pXML->ASiCXAdESVerifySign(nullptr, 0, nullptr, 0, 0, &pStore),
      pXML->ASiCIsAllContentCovered(nullptr, 0, nullptr, nullptr),
      pXML->ASiCGetInfo(nullptr, 0, nullptr, nullptr, nullptr),
      pXML->ASiCSignData(nullptr, 1, 2, 1, nullptr, nullptr, nullptr, &pb, &qw),
      pXML->ASiCVerifyData(nullptr, 0, nullptr, 0, 0, &pStore),
      pXML->ASiCGetSignatureStore(nullptr, 0, 0, &pStore),
      pXML->ASiCGetReference(nullptr, 0, "a", &pb, &qw),
      pXML->XAdESGetInfo(nullptr, 0, nullptr, nullptr),
      pXML->XAdESGetReference(nullptr, 0, "a", &pb, &qw),
      pXML->XAdESSignData(nullptr, 1, 1, nullptr, nullptr, nullptr, &pb, &qw),
      pXML->XAdESVerifyData(nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, &pStore),
      pXML->XAdESGetSignatureStore(nullptr, 0, 0, &pStore),
      pXML->ASiCAppendSign(nullptr, 1, nullptr, nullptr, 0, &pb, &qw),
      pXML->ParseTSL(nullptr, 0, nullptr),
      pXML->VerifyTSLEx(nullptr, 0, nullptr, 0, 0, 1, &pStore),
      pXML->ASiCCreateEmptySign(3, 2, nullptr, nullptr, nullptr, &pb, &qw),
      pXML->ASiCCreateSignerBegin(1, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, &pb, &qw),
      pXML->ASiCCreateSignerEnd(0, 0, 1, "id", nullptr, 0, nullptr, 0, &pb, &qw),
      pXML->ASiCCreateSignerBeginEx(nullptr, 1, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, &pb, &qw),
      pXML->XAdESCreateSignerBegin(nullptr, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &pb, &qw),
      pXML->XAdESCreateSignerEnd(1, "id", nullptr, 0, nullptr, 0, &pb, &qw),
      pXML->ASiCRemoveSign(0, nullptr, 0, &pb, &qw),
  };
  // Empty input is bad data; a missing key or certificate is refused by
  // the engine, a container type of none.
  const DWORD expected[] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 7, 5, 5, 5, 32, 5, 5};
  static_assert(sizeof results == sizeof expected, "one answer per document slot");
  for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i) EXPECT_EQ(results[i], expected[i]) << i;
  EXPECT_EQ(pb, nullptr);
  EXPECT_EQ(pStore, nullptr);
  dw = 1251;
  EXPECT_EQ(pfnSetParameter(pObject, "StringEncoding", &dw, 4), 0u);
  EXPECT_TRUE(FreeLibrary(h));
}

TEST(XMLObject, StringEncodingTakesThreeCodePages) {
  IXML* pXML = TheXML();
  const struct {
    const char* name;
    DWORD value, size, result, after;
  } rows[] = {
      {"StringEncoding", 65001, 4, 0, 65001}, {"StringEncoding", 866, 4, 32, 65001},
      {"StringEncoding", 0, 4, 0, 0},         {"StringEncoding", 1251, 8, 32, 0},
      {"StringEncoding", 1251, 2, 32, 0},     {"stringencoding", 1251, 4, 32, 0},
      {"Encoding", 1251, 4, 32, 0},           {"StringEncoding", 1251, 4, 0, 1251},
  };
  for (const auto& r : rows) {
    ULONGLONG value = r.value;  // room for the size-8 row
    EXPECT_EQ(pXML->SetParameter(r.name, &value, r.size), r.result) << r.name << " " << r.value << "/" << r.size;
    EXPECT_EQ(s_dwCodePage, r.after) << r.name << " " << r.value << "/" << r.size;
  }
  DWORD dw = 1251;
  EXPECT_EQ(pXML->SetParameter("StringEncoding", nullptr, 4), 32u);
  EXPECT_EQ(pXML->SetParameter(nullptr, &dw, 4), 32u);
}

// The two XML checks: well-formed text, and a signature element anywhere
// in it. Documents naming outside entities and DTDs parse without them
// (nothing is read: an entity is empty, a DTD not loaded); an expansion
// beyond the bound is refused.
TEST(XMLObject, CheckXMLAndCheckXMLSignature) {
  dsigtest::StartXML();
  IXML* pXML = TheXML();
  std::string laughs = "<!DOCTYPE a [<!ENTITY l0 \"ha\">";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><a>&l9;</a>";
  const std::string kSignature = "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"/>";
  const struct {
    const char* what;
    std::string xml;
    DWORD xmlResult, signatureResult;
  } rows[] = {
      {"plain", "<a><b/></a>", 0, 8},
      {"nested signature", "<a><b>" + kSignature + "</b></a>", 0, 0},
      {"signature root", kSignature, 0, 0},
      {"other namespace", "<a><Signature xmlns=\"urn:x\"/></a>", 0, 8},
      {"malformed", "<a><b></a>", 5, 5},
      {"empty", "", 5, 5},
      {"external entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><a>&e;</a>", 0, 8},
      {"network entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"http://127.0.0.1:9/e\">]><a>&e;</a>", 0, 8},
      {"external DTD", "<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/a.dtd\"><a/>", 0, 8},
      {"parameter entity", "<!DOCTYPE a [<!ENTITY % p SYSTEM \"file:///etc/hostname\"> %p;]><a/>", 0, 8},
  };
  for (const auto& row : rows) {
    const BYTE* pb = reinterpret_cast<const BYTE*>(row.xml.data());
    EXPECT_EQ(pXML->CheckXML(pb, row.xml.size()), row.xmlResult) << row.what;
    EXPECT_EQ(pXML->CheckXMLSignature(pb, row.xml.size()), row.signatureResult) << row.what;
  }
  EXPECT_EQ(pXML->CheckXML(nullptr, 0), 5u);
  // Once: the parse runs to its expansion bound (about a second under the
  // sanitizers), and both checks share it.
  EXPECT_EQ(pXML->CheckXML(reinterpret_cast<const BYTE*>(laughs.data()), laughs.size()), 5u);
}

// Every byte of Windows-1251 against iconv, there and back. 0x98, which the
// page leaves undefined, is read as the C1 control U+0098 (as Win32 does);
// glibc's iconv has no mapping for it.
TEST(XMLText, Windows1251AgainstIconv) {
  std::string all;
  for (int c = 1; c < 256; ++c)
    if (c != 0x98) all += (char)c;
  ovtest::TempFolder dir("dsig_cp1251_");
  dir.Write("cp1251.txt", std::vector<uint8_t>(all.begin(), all.end()));
  ovtest::ShellResult iconv = ovtest::RunShell("iconv -f CP1251 -t UTF-8 '" + dir.Dir() + "/cp1251.txt'");
  ASSERT_EQ(iconv.status, 0);
  ParserText text = TranscodeToXMLCh(all.c_str(), 1251);
  ASSERT_TRUE(text);
  EXPECT_EQ(AsUTF8(text.get()), iconv.output);
  ParserText8 back = TranscodeFromXMLCh(text.get(), 1251);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back.get()), all);
  ParserText8 viaPage = ConvertCodePage(iconv.output.c_str(), 65001, 1251);
  ASSERT_TRUE(viaPage);
  EXPECT_EQ(std::string(viaPage.get()), all);

  ParserText c1 = TranscodeToXMLCh("\x98", 0);
  ASSERT_TRUE(c1);
  EXPECT_EQ(AsUTF8(c1.get()), "\xC2\x98");
  ParserText8 c1Back = TranscodeFromXMLCh(c1.get(), 0);
  ASSERT_TRUE(c1Back);
  EXPECT_STREQ(c1Back.get(), "\x98");
}

TEST(XMLText, CodePagesOfTheInterface) {
  const char utf8[] = "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt";  // "файл.txt"
  ParserText asUTF8 = TranscodeToXMLCh(utf8, 65001);
  ASSERT_TRUE(asUTF8);
  EXPECT_EQ(AsUTF8(asUTF8.get()), utf8);
  ParserText as1251 = TranscodeToXMLCh(utf8, 1251);
  ASSERT_TRUE(as1251);
  EXPECT_NE(AsUTF8(as1251.get()), utf8);
  EXPECT_EQ(AsUTF8(as1251.get()), "\xD0\xA1\xE2\x80\x9E\xD0\xA0\xC2\xB0\xD0\xA0\xE2\x84\x96\xD0\xA0\xC2\xBB.txt");

  EXPECT_FALSE(TranscodeToXMLCh("\xD1", 65001));  // not UTF-8
  EXPECT_FALSE(TranscodeToXMLCh("a", 866));
  EXPECT_FALSE(TranscodeToXMLCh(nullptr, 1251));
  EXPECT_FALSE(TranscodeFromXMLCh(u"a", 866));
  EXPECT_FALSE(TranscodeFromXMLCh(nullptr, 65001));
  // A letter Windows-1251 has no byte for is refused, not written as "?".
  EXPECT_FALSE(TranscodeFromXMLCh(u"\u4E2D.txt", 1251));
  ParserText8 wide = TranscodeFromXMLCh(u"\u4E2D.txt", 65001);
  ASSERT_TRUE(wide);
  EXPECT_STREQ(wide.get(), "\xE4\xB8\xAD.txt");
}

TEST(XMLHelpers, MakeRandomIdIsThirtyTwoHexDigits) {
  std::set<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    char id[40];
    memset(id, 'X', sizeof id);
    MakeRandomId(id);
    ASSERT_EQ(strlen(id), 32u);
    EXPECT_EQ(strspn(id, "0123456789abcdef"), 32u) << id;
    EXPECT_EQ(id[33], 'X');
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 8u);
}

TEST(XMLHelpers, Base64ThroughTheFactory) {
  dsigtest::FakeXMLFactory factory;
  const BYTE data[] = {0xFB, 0xFF, 0x00, 0x41};
  ParserText text;
  ASSERT_EQ(EncodeBase64ToXMLCh(&factory, data, sizeof data, &text), 0u);
  EXPECT_EQ(AsUTF8(text.get()), "+/8AQQ==");
  EXPECT_EQ(factory.m_frees, 1);
  ParserBytes bytes;
  DWORD cb = 0;
  ASSERT_EQ(DecodeBase64FromXMLCh(&factory, text.get(), &bytes, &cb), 0u);
  ASSERT_EQ(cb, sizeof data);
  EXPECT_EQ(memcmp(bytes.get(), data, sizeof data), 0);
  EXPECT_EQ(factory.m_frees, 2);
  // Outputs are optional; the coder's results are freed all the same.
  EXPECT_EQ(EncodeBase64ToXMLCh(&factory, data, sizeof data, nullptr), 0u);
  EXPECT_EQ(DecodeBase64FromXMLCh(&factory, u"QQ==", nullptr, &cb), 0u);
  EXPECT_EQ(cb, 1u);
  EXPECT_EQ(factory.m_frees, 4);

  // The coder's own failure (6 for empty data), an old factory, a failed creator.
  ParserText untouched;
  EXPECT_EQ(EncodeBase64ToXMLCh(&factory, data, 0, &untouched), 6u);
  EXPECT_FALSE(untouched);
  dsigtest::FakeXMLFactory old(9);
  EXPECT_EQ(EncodeBase64ToXMLCh(&old, data, sizeof data, &text), 7u);
  EXPECT_EQ(DecodeBase64FromXMLCh(&old, u"QQ==", &bytes, &cb), 7u);
  factory.m_dwCoderFailure = 2;
  EXPECT_EQ(EncodeBase64ToXMLCh(&factory, data, sizeof data, &text), 2u);
  EXPECT_EQ(DecodeBase64FromXMLCh(&factory, u"QQ==", &bytes, &cb), 2u);
}

TEST(XMLHelpers, NameLists) {
  const BYTE a[] = "first", b[] = "second";
  const BYTE* const data[] = {a, b};
  const ULONGLONG lengths[] = {5, 6};
  const char names[] = "a.xml\0\xF4\xE0\xE9\xEB.pdf\0";  // "a.xml", "файл.pdf" in Windows-1251
  {
    XSECXAdESURIResolverImpl resolver;
    ASSERT_EQ(AddDataItems(names, data, lengths, resolver), 0u);
    ASSERT_EQ(resolver.GetItemsCount(), 2u);
    EXPECT_EQ(AsUTF8(resolver.GetItem(0)->GetName()), "a.xml");
    EXPECT_EQ(AsUTF8(resolver.GetItem(0)->GetMimeType()), "text/xml");
    EXPECT_EQ(AsUTF8(resolver.GetItem(1)->GetName()), "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.pdf");
    // The items borrow the caller's bytes.
    EXPECT_EQ(resolver.GetItem(1)->GetData(), b);
    EXPECT_EQ(resolver.GetItem(1)->GetSize(), 6u);
    EXPECT_EQ(resolver.GetItem(1)->GetMode(), (uint32_t)XSECDataItemRefer);
    EXPECT_EQ(resolver.GetItem(2), nullptr);
  }
  XSECXAdESURIResolverImpl resolver;
  EXPECT_EQ(AddDataItems(nullptr, nullptr, nullptr, resolver), 0u);
  EXPECT_EQ(AddDataItems(names, data, nullptr, resolver), 32u);
  EXPECT_EQ(AddDataItems(names, nullptr, lengths, resolver), 32u);
  EXPECT_EQ(resolver.GetItemsCount(), 0u);
  {
    // Windows-1251 bytes are no UTF-8: the second name cannot be read.
    CodePage utf8(65001);
    EXPECT_EQ(AddDataItems(names, data, lengths, resolver), 6u);
    EXPECT_EQ(resolver.GetItemsCount(), 1u);
    std::vector<ParserText> split;
    EXPECT_EQ(SplitNameList(names, split), 6u);
  }
  std::vector<ParserText> split;
  EXPECT_EQ(SplitNameList(nullptr, split), 0u);
  EXPECT_EQ(SplitNameList("", split), 0u);
  EXPECT_TRUE(split.empty());
  ASSERT_EQ(SplitNameList(names, split), 0u);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(AsUTF8(split[1].get()), "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.pdf");
}

TEST(XMLHelpers, ExceptionsBecomeResults) {
  EXPECT_EQ(XMLOperation([]() -> DWORD { throw XSECException(XSECException::InternalError, "x"); }), 5u);
  EXPECT_EQ(XMLOperation([]() -> DWORD { throw std::runtime_error("x"); }), 5u);
  EXPECT_EQ(XMLOperation([]() -> DWORD { throw 1; }), 5u);
  EXPECT_EQ(XMLOperation([]() -> DWORD {
              throw XSECCryptoProviderException(XSECCryptoException::GeneralError, 27, "x");
            }),
            27u);
  EXPECT_EQ(XMLOperation([]() -> DWORD { return 9; }), 9u);
}

// Identifiers go out in the library's code page, or not at all.
TEST(XMLHelpers, HandOutTextInTheCodePage) {
  IXML* pXML = TheXML();
  char* psz = nullptr;
  ASSERT_EQ(HandOutText(u"\u0444-1", &psz), 0u);
  EXPECT_STREQ(psz, "\xF4-1");
  pXML->FreeMemory(psz, 0);
  {
    CodePage utf8(65001);
    ASSERT_EQ(HandOutText(u"\u0444-1", &psz), 0u);
    EXPECT_STREQ(psz, "\xD1\x84-1");
    pXML->FreeMemory(psz, 0);
  }
  psz = nullptr;
  EXPECT_EQ(HandOutText(u"\u4E2D", &psz), 6u);
  EXPECT_EQ(psz, nullptr);
  EXPECT_EQ(HandOutText(u"a", nullptr), 0u);
}

}  // namespace
