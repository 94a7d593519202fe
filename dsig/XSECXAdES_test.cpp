// The engine's signing side without cryptography: what Create makes of
// each type and input, what Save writes, and the arguments Sign and the
// two-step operations refuse before anything is built.

#include <string>

#include "DsigTestSupport.h"
#include "FakeXMLFactory.h"
#include "XSECXAdES.h"

namespace {

// Runs the engine's Create, Save and signing calls on table rows and on null arguments and checks
// the codes they return. A row's expected Create code also decides the rest: after 0 there is a
// document and Save hands out bytes, after anything else there is neither.
struct CreateRow {
  uint64_t type;
  const char* xml;
  DWORD result;
};

TEST(XSECXAdESSigning, CreateTakesTheThreeTypesAndParsesEnvelopedXML) {
  dsigtest::StartXML();
  dsigtest::FakeXMLFactory factory;
  // For type 3 an unclosed element, empty input and a declaration without a root element all give
  // 5, while a type outside 1 to 3 gives 7.
  const CreateRow rows[] = {
      {0, nullptr, 7},  {4, "<a/>", 7}, {1, nullptr, 0},   {2, nullptr, 0},
      {3, "<a/>", 0},   {3, "<a>", 5},  {3, "", 5},        {3, "<?xml version=\"1.0\"?>", 5},
  };
  for (const CreateRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.type) + " " + (row.xml != nullptr ? row.xml : "(none)"));
    XSECXAdES engine(nullptr, &factory);
    const std::string xml = row.xml != nullptr ? row.xml : "";
    // The pointer is null only when the row has no XML, so the "" row passes a real pointer with
    // size 0.
    EXPECT_EQ(engine.Create((XAdESSignType)row.type, row.xml != nullptr ? (const BYTE*)xml.data() : nullptr,
                            xml.size(), nullptr, false),
              row.result);
    EXPECT_EQ(engine.GetDocument() != nullptr, row.result == 0);
    BYTE* pb = nullptr;
    uint64_t cb = 0;
    EXPECT_EQ(engine.Save(&pb, &cb), row.result == 0 ? 0u : 4u);
    if (pb == nullptr) continue;
    const std::string saved(reinterpret_cast<const char*>(pb), cb);
    // Save's buffer belongs to the Xerces memory manager and must go back there, after the copy
    // into the string.
    xc::XMLPlatformUtils::fgMemoryManager->deallocate(pb);
    EXPECT_EQ(saved.find("<?xml version=\"1.0\" encoding=\"utf-8\""), 0u) << saved;
    if (row.type == 3) {
      EXPECT_NE(saved.find("<a/>"), std::string::npos) << saved;
    }
  }
}

TEST(XSECXAdESSigning, MissingArgumentsAreRefusedBeforeBuilding) {
  dsigtest::StartXML();
  dsigtest::FakeXMLFactory factory;
  XSECXAdES engine(nullptr, &factory);
  ASSERT_EQ(engine.Create(XAdESSignTypeDetached, nullptr, 0, nullptr, false), 0u);
  // Create has succeeded, so these codes come from the null arguments and not from a missing
  // document.
  EXPECT_EQ(engine.Sign(nullptr, nullptr, XAdESSignLevelBasic), 4u);
  EXPECT_EQ(engine.CreateSignerBegin(nullptr, 1, nullptr, nullptr, nullptr, nullptr), 32u);
  XSECXAdES empty(nullptr, &factory);
  const BYTE value[1] = {1};
  EXPECT_EQ(empty.CreateSignerEnd(XAdESSignLevelBasic, nullptr, value, 1), 4u);
  EXPECT_EQ(empty.Save(nullptr, nullptr), 4u);
}

}  // namespace
