// The engine's reading side without cryptography: how the signatures of a
// loaded document are typed, and what a load refuses.

#include <string>

#include "DsigTestSupport.h"
#include "FakeXMLFactory.h"
#include "XSECXAdES.h"

namespace {

// Builds small signature documents from string pieces, loads them into an engine over a fake
// factory and compares four numbers with a table: the load code, the type query's code, the type
// and the signature count. Signature composes the XML, TypeOf makes the engine calls in order, and
// the test walks the rows. A row gets its own factory and engine, so its result does not depend on
// the rows before it.
const std::string kDS = "http://www.w3.org/2000/09/xmldsig#";
const std::string kSignedPropertiesReference =
    "<ds:Reference Type=\"http://uri.etsi.org/01903#SignedProperties\" URI=\"#sp\"/>";
const std::string kObjectType = "http://www.w3.org/2000/09/xmldsig#Object";

// The references go inside SignedInfo, the objects after it as children of the signature. The ds
// prefix is declared on the signature itself, so a ds:Object placed outside needs a declaration of
// its own.
std::string Signature(const std::string& id, const std::string& references, const std::string& objects = "") {
  return "<ds:Signature xmlns:ds=\"" + kDS + "\" Id=\"" + id + "\"><ds:SignedInfo>" + references +
         "</ds:SignedInfo>" + objects + "</ds:Signature>";
}

// The 99 stays when the type query fails. It cannot be 0, which is a real answer in the row with
// only the signed properties.
struct Typed {
  DWORD load = 0;
  DWORD result = 0;
  uint64_t type = 99;
  uint64_t count = 0;
};

Typed TypeOf(const std::string& xml) {
  dsigtest::StartXML();
  dsigtest::FakeXMLFactory factory;
  XSECXAdES engine(nullptr, &factory);
  Typed t;
  // A failed load does not stop the calls below: the "not XML" row expects 5 here, then 4 from the
  // type query and a count of 0.
  t.load = engine.Load(reinterpret_cast<const BYTE*>(xml.data()), xml.size(), nullptr, false, nullptr);
  XAdESSignType type = XAdESSignTypeUnknown;
  t.result = engine.GetSignatureType(&type);
  if (t.result == 0) t.type = type;
  engine.GetSignaturesCount(&t.count);
  return t;
}

// The kinds of reference give the type; an Object reference counts as
// enveloping only when the Object is this signature's own child, so one
// moved out of the signature leaves it detached (and unreadable, as a
// detached signature names no "#" item).
TEST(XSECXAdESReading, SignatureTypes) {
  const std::string detached = "<ds:Reference URI=\"a%20b.txt\"/>";
  const std::string object = "<ds:Reference Type=\"" + kObjectType + "\" URI=\"#o1\"/>";
  const std::string enveloped = "<ds:Reference URI=\"\"/>";
  // Signatures of one document must agree: two detached ones give type 1 and count 2, while
  // detached plus enveloped gives code 5, no type and count 0.
  const struct {
    const char* what;
    std::string xml;
    DWORD load, result;
    uint64_t type, count;
  } rows[] = {
      {"detached", Signature("s", detached + kSignedPropertiesReference), 0, 0, 1, 1},
      {"enveloping", Signature("s", object + kSignedPropertiesReference, "<ds:Object Id=\"o1\">eA==</ds:Object>"), 0,
       0, 2, 1},
      {"object reference without its object", Signature("s", object + kSignedPropertiesReference), 0, 0, 1, 1},
      {"object outside the signature",
       "<w xmlns:ds=\"" + kDS + "\">" + Signature("s", object) + "<ds:Object Id=\"o1\">eA==</ds:Object></w>", 0, 0, 1,
       1},
      {"object of another signature",
       "<w>" + Signature("s", object) + Signature("t", detached, "<ds:Object Id=\"o1\">eA==</ds:Object>") + "</w>", 0,
       0, 1, 2},
      {"enveloped", "<doc>" + Signature("s", enveloped + kSignedPropertiesReference) + "</doc>", 0, 0, 3, 1},
      {"detached and enveloped", "<doc>" + Signature("s", enveloped) + Signature("t", detached) + "</doc>", 0, 5, 99, 0},
      {"two detached", "<doc>" + Signature("s", detached) + Signature("t", detached) + "</doc>", 0, 0, 1, 2},
      {"only the signed properties", Signature("s", kSignedPropertiesReference), 0, 0, 0, 1},
      {"no reference", Signature("s", ""), 0, 5, 99, 0},
      {"no signature", "<doc/>", 0, 8, 99, 0},
      {"one id on two elements", Signature("s", detached, "<ds:Object Id=\"s\"/>"), 5, 4, 99, 0},
      {"not XML", "<doc>", 5, 4, 99, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Typed t = TypeOf(row.xml);
    EXPECT_EQ(t.load, row.load);
    EXPECT_EQ(t.result, row.result);
    EXPECT_EQ(t.type, row.type);
    EXPECT_EQ(t.count, row.count);
  }
}

}  // namespace
