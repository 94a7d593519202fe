// The XML binding over an IXML that does no work: 1 before the binding is
// initialised, the version gates of the operations added late, the
// choice between the two ASiC begin operations, the XML results mapped,
// and the signer's hash of each key kind.

#include "documents/xml/XMLLibraryBinding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "documents/testing/IXMLTestDouble.h"
#include "ovsign.h"

namespace {

using xmltest::IXMLTestDouble;
using Body = std::function<DWORD(const XMLScope&)>;

// Drives one table of named calls through scopes in different states. EveryOperation wraps each
// call in a callable that needs just an XMLScope, with fixed dummy arguments, so a test varies the
// scope and nothing else. The first test runs the whole table on an empty scope; the two version
// tests pick entries by name and run them on an IXMLTestDouble built for a given version, then
// read its call count and last call. The final test leaves the table aside and calls
// GetSignerHashForKeyType directly.
const char kNames[] = "a.txt\0";
const BYTE kByte = 1;
// One item for the one name in kNames, with its length at the same index of kLengths. The NUL
// written in kNames ends "a.txt"; the literal's own terminator then supplies the empty name that
// ends the list.
const BYTE* const kItems[] = {&kByte};
const ULONGLONG kLengths[] = {1};
// Length first, then data. The cast is needed because Blob points to writable bytes, yet kByte is
// a const object, so this blob may be passed as input but never written through.
const Blob kBlob = {1, const_cast<BYTE*>(&kByte)};

// The name is the key by which the version tests find an entry, compared as a string, and the
// label of a failure. Renaming an entry means renaming its rows in those tests too.
struct NamedBody {
  const char* pszName;
  Body body;
};

// Every wrapper and body, called as its callers call it.
std::vector<NamedBody> EveryOperation() {
  // The outputs are static because the callables outlive this function: a lambda without captures
  // can use static locals, while ordinary ones would be gone by the time it runs.
  static Blob out;
  static char* pszID;
  static IXMLSignatureStore* pStore;
  static IPKICertificate* pCertificate;
  static DWORD dw;
  static BOOL b;
  static IXMLTSL* pList;
  // An entry added here is covered by the uninitialised test at once; a version gate needs its own
  // row in the tests below.
  return {
      {"XMLCheck", [](const XMLScope& s) { return XMLCheck(s, &kBlob); }},
      {"XMLCheckSignature", [](const XMLScope& s) { return XMLCheckSignature(s, &kBlob); }},
      {"XMLSignTSL", [](const XMLScope& s) { return XMLSignTSL(s, 1, nullptr, nullptr, &kBlob, &out, 0, 0); }},
      {"XMLVerifyTSLDefault", [](const XMLScope& s) { return XMLVerifyTSLDefault(s, &kBlob, &kBlob, 0, &pStore); }},
      {"XMLCheckASiCXAdES", [](const XMLScope& s) { return XMLCheckASiCXAdES(s, &kBlob); }},
      {"XMLASiCXAdESGetSignsCount", [](const XMLScope& s) { return XMLASiCXAdESGetSignsCount(s, &kBlob, &dw); }},
      {"XMLASiCGetDataObject", [](const XMLScope& s) { return XMLASiCGetDataObject(s, &kBlob, "a", &out); }},
      {"XMLASiCXAdESVerifySign",
       [](const XMLScope& s) { return XMLASiCXAdESVerifySign(s, &kBlob, &kBlob, 0, &pStore); }},
      {"XMLASiCIsAllContentCovered",
       [](const XMLScope& s) { return XMLASiCIsAllContentCovered(s, &kBlob, nullptr, &b); }},
      {"XMLASiCGetInfo", [](const XMLScope& s) { return XMLASiCGetInfo(s, &kBlob, &dw, &dw, &dw); }},
      {"XMLASiCVerifyData", [](const XMLScope& s) { return XMLASiCVerifyData(s, &kBlob, &kBlob, 0, &pStore); }},
      {"XMLASiCGetSignatureStore", [](const XMLScope& s) { return XMLASiCGetSignatureStore(s, &kBlob, 0, &pStore); }},
      {"XMLASiCGetReference", [](const XMLScope& s) { return XMLASiCGetReference(s, &kBlob, "a", &out); }},
      {"XMLXAdESGetInfo", [](const XMLScope& s) { return XMLXAdESGetInfo(s, &kBlob, &dw, &dw); }},
      {"XMLXAdESVerifyData",
       [](const XMLScope& s) { return XMLXAdESVerifyData(s, &kBlob, kNames, kItems, kLengths, &kBlob, 0, &pStore); }},
      {"XMLXAdESGetSignatureStore",
       [](const XMLScope& s) { return XMLXAdESGetSignatureStore(s, &kBlob, 0, &pStore); }},
      {"XMLXAdESGetReference", [](const XMLScope& s) { return XMLXAdESGetReference(s, &kBlob, "a", &out); }},
      {"XMLParseTSL", [](const XMLScope& s) { return XMLParseTSL(s, &kBlob, &pList); }},
      {"XMLVerifyTSL", [](const XMLScope& s) { return XMLVerifyTSL(s, nullptr, &kBlob, 0, 0, &pStore); }},
      {"ASiCSignData",
       [](const XMLScope& s) {
         return ASiCSignData(s, 1, nullptr, nullptr, 1, 2, 1, kNames, kItems, kLengths, &out, 0, 0);
       }},
      {"ASiCAppendSign",
       [](const XMLScope& s) { return ASiCAppendSign(s, 1, nullptr, nullptr, 1, kNames, &kBlob, &out, 0, 0); }},
      {"ASiCGetSignerInfo", [](const XMLScope& s) { return ASiCGetSignerInfo(s, &kBlob, 0, &pCertificate); }},
      {"ASiCGetSignTimeInfo",
       [](const XMLScope& s) {
         // Six null outputs are a valid call, since each output of the sign time bodies may be
         // null.
         return ASiCGetSignTimeInfo(s, &kBlob, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
       }},
      {"ASiCCreateEmptySign",
       [](const XMLScope& s) { return ASiCCreateEmptySign(s, 1, 2, kNames, kItems, kLengths, &out); }},
      {"ASiCCreateSignerBegin",
       [](const XMLScope& s) {
         // The certificate stays null so that one entry can serve versions 31 and 32 alike:
         // passing a certificate would itself demand version 32.
         return ASiCCreateSignerBegin(s, 1, 1, 2, kNames, &kBlob, &pszID, &out, &out, 2, nullptr);
       }},
      {"ASiCCreateSignerEnd",
       [](const XMLScope& s) { return ASiCCreateSignerEnd(s, 1, 2, 1, "id", &kBlob, &kBlob, &out); }},
      {"ASiCRemoveSign", [](const XMLScope& s) { return ASiCRemoveSign(s, 0, &kBlob, &out); }},
      {"XAdESSignData",
       [](const XMLScope& s) {
         return XAdESSignData(s, 1, nullptr, nullptr, 1, 1, kNames, kItems, kLengths, &out, 0, 0);
       }},
      {"XAdESGetSignerInfo", [](const XMLScope& s) { return XAdESGetSignerInfo(s, &kBlob, 0, &pCertificate); }},
      {"XAdESGetSignTimeInfo",
       [](const XMLScope& s) {
         return XAdESGetSignTimeInfo(s, &kBlob, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
       }},
      {"XAdESCreateSignerBegin",
       [](const XMLScope& s) {
         return XAdESCreateSignerBegin(s, 1, 1, kNames, kItems, kLengths, &pszID, &out, &out, 2, nullptr);
       }},
      {"XAdESCreateSignerEnd",
       [](const XMLScope& s) { return XAdESCreateSignerEnd(s, 1, "id", &kBlob, &kBlob, &out); }},
  };
}

// A default XMLScope has a null pXML. The null keys and certificates in the table also show that
// this state is answered before the other arguments matter.
TEST(XMLLibraryBinding, EveryOperationAnswersOneBeforeTheBindingIsInitialised) {
  const XMLScope none;
  for (const NamedBody& op : EveryOperation())
    EXPECT_EQ(op.body(none), OV_ERROR_NOT_INITIALIZED) << op.pszName;
  // XMLFreeMemory returns nothing, so it cannot be in the table. An unchanged data pointer shows
  // that it did nothing, as an initialised binding would have cleared the blob.
  Blob blob = kBlob;
  XMLFreeMemory(none, &blob);
  EXPECT_EQ(blob.data, kBlob.data);
}

TEST(XMLLibraryBinding, AnOperationTheLoadedLibraryIsTooOldForIsRefusedBeforeAnyWork) {
  // The version just below each gate: no operation of the library is called.
  const struct {
    DWORD dwVersion;
    const char* pszName;
  } rows[] = {{24, "ASiCAppendSign"},         {30, "ASiCCreateEmptySign"},    {30, "ASiCCreateSignerBegin"},
              {30, "ASiCCreateSignerEnd"},    {33, "XAdESCreateSignerBegin"}, {33, "XAdESCreateSignerEnd"},
              {34, "ASiCRemoveSign"}};
  const std::vector<NamedBody> ops = EveryOperation();
  for (const auto& row : rows) {
    // A new double for each row keeps the call count of one row out of the next.
    IXMLTestDouble xml(row.dwVersion);
    XMLScope scope;
    // The factory and the formats object stay null, so the refusal has to come from the version
    // alone.
    scope.pXML = &xml;
    for (const NamedBody& op : ops)
      if (std::string(op.pszName) == row.pszName) {
        EXPECT_EQ(op.body(scope), OV_ERROR_NOT_SUPPORTED) << row.pszName << " at " << row.dwVersion;
        EXPECT_EQ(xml.calls, 0) << row.pszName;
      }
  }
}

TEST(XMLLibraryBinding, AtItsVersionAnOperationRunsAndItsResultComesBackAsTheLibrarysCode) {
  const struct {
    DWORD dwVersion;
    const char* pszName;
    // The operation the double must have seen last. It differs from pszName just in the version 32
    // row, where the body switches to the Ex form.
    const char* pszCalled;
  } rows[] = {{31, "ASiCCreateEmptySign", "ASiCCreateEmptySign"},
              {31, "ASiCCreateSignerEnd", "ASiCCreateSignerEnd"},
              {34, "XAdESCreateSignerEnd", "XAdESCreateSignerEnd"},
              {35, "ASiCRemoveSign", "ASiCRemoveSign"},
              // Without a signer certificate the older begin serves up to
              // version 31, the newer one above it.
              {31, "ASiCCreateSignerBegin", "ASiCCreateSignerBegin"},
              {32, "ASiCCreateSignerBegin", "ASiCCreateSignerBeginEx"}};
  const std::vector<NamedBody> ops = EveryOperation();
  for (const auto& row : rows) {
    // The double answers with a failure, which has a distinct library code to compare with and
    // leaves no result to be made in the null formats object.
    IXMLTestDouble xml(row.dwVersion, XML_INVALID_SIGNATURE);
    XMLScope scope;
    scope.pXML = &xml;
    for (const NamedBody& op : ops)
      if (std::string(op.pszName) == row.pszName) {
        EXPECT_EQ(op.body(scope), OV_ERROR_BAD_SIGNATURE) << row.pszName << " at " << row.dwVersion;
        // Exactly one call: a begin that tried both forms in turn would count two.
        EXPECT_EQ(xml.calls, 1) << row.pszName;
        EXPECT_EQ(xml.last, row.pszCalled) << row.pszName << " at " << row.dwVersion;
      }
  }
}

TEST(XMLLibraryBinding, TheSignersHashFollowsTheKeyKind) {
  // 7 is neither an expected family nor an expected size, so an output left unwritten fails the
  // checks below.
  ULONGLONG qwFamily = 7;
  DWORD dwSize = 7;
  // Null formats and certificate are enough here, because for these kinds the hash follows from
  // the kind alone.
  for (DWORD dwKind : {2u, 4u}) {
    EXPECT_EQ(GetSignerHashForKeyType(nullptr, dwKind, nullptr, &qwFamily, &dwSize), 0u) << dwKind;
    EXPECT_EQ(qwFamily, 2u);
    EXPECT_EQ(dwSize, 32u);
  }
  EXPECT_EQ(GetSignerHashForKeyType(nullptr, 2, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(GetSignerHashForKeyType(nullptr, 3, nullptr, &qwFamily, &dwSize), OV_ERROR_NOT_SUPPORTED);
  // A national certificate whose hash cannot be read.
  EXPECT_EQ(GetSignerHashForKeyType(nullptr, 1, nullptr, &qwFamily, &dwSize), OV_ERROR_DATA_FORMAT);
}

}  // namespace
