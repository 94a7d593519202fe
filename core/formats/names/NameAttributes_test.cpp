// Names made from attribute tables, as `openssl x509 -subject` prints them,
// and one attribute taken out of a name with every other one kept byte for
// byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempFolder.h"
#include "VectorFile.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

using namespace spkitest;

namespace {

class NameAttributes : public FormatsFixture {
 protected:
  Bytes Encoding(IPKIName* name) {
    Blob b = {0, nullptr};
    EXPECT_TRUE(m_pFormats->EncodeObject(name, &b));
    Bytes v(b.data, b.data + b.length);
    m_pFormats->FreeBlob(&b);
    return v;
  }
  PKIRef<IPKIName> Make(const std::vector<LPCSTR>& oids, const std::vector<LPCSTR>& values) {
    PKIRef<IPKIName> name;
    EXPECT_TRUE(m_pFormats->MakeNameFromAttributes((uint32_t)oids.size(), oids.data(), values.data(), name.out()));
    return name;
  }
  PKIRef<IPKIName> FromDer(const Bytes& der) {
    PKIRef<IPKIName> name;
    Blob b = {der.size(), const_cast<BYTE*>(der.data())};
    EXPECT_EQ(m_pLibrary->CreateInstance(PKI_CLASS_NAME, PKI_IID_NAME, name.outVoid()), 0u);
    EXPECT_TRUE(name && m_pFormats->DecodeObject(name.get(), &b));
    return name;
  }
};

TEST_F(NameAttributes, NationalAttributesAsOpensslPrintsThem) {
  const char* kEDRPOU = "1.2.804.2.1.1.1.11.1.4.2.1";
  const char* kDRFO = "1.2.804.2.1.1.1.11.1.4.1.1";
  struct Row {
    const char* serial;
    const char* orgId;
  } rows[] = {{"TINUA-1234567890", "NTRUA-12345678"}, {"PASUA-AB123456", nullptr}, {"1234", nullptr}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.serial);
    std::vector<LPCSTR> oids = {"2.5.4.5", "2.5.4.6", "2.5.4.10", "2.5.4.3", kEDRPOU, kDRFO};
    std::vector<LPCSTR> values = {r.serial, "UA", "Org", "Person", "12345678", "1234567890"};
    if (r.orgId) oids.push_back("2.5.4.97"), values.push_back(r.orgId);
    PKIRef<IPKIName> name = Make(oids, values);
    ASSERT_TRUE(name);
    ovtest::TempFolder dir;
    dir.Write("c.der", Certificate(kRSA, {}, Encoding(name.get())));
    std::string subject = ovtest::Shell("openssl x509 -inform DER -in " + dir.Path("c.der") +
                                        " -noout -subject -nameopt RFC2253");
    // RFC 2253 order is the reverse of the encoding; attributes openssl does
    // not know are dotted with their encoded value.
    std::string expected = "subject=";
    if (r.orgId) expected += "organizationIdentifier=" + std::string(r.orgId) + ",";
    expected += std::string(kDRFO) + "=#" + ovtest::ToHex(Utf8("1234567890")) + "," + kEDRPOU + "=#" +
                ovtest::ToHex(Utf8("12345678")) + ",CN=Person,O=Org,C=UA,serialNumber=" + r.serial + "\n";
    EXPECT_EQ(subject, expected);
  }
  // Every value is required.
  PKIRef<IPKIName> none;
  LPCSTR oid = "2.5.4.3";
  LPCSTR missing = nullptr;
  EXPECT_FALSE(m_pFormats->MakeNameFromAttributes(1, &oid, &missing, none.out()));
  EXPECT_FALSE(m_pFormats->MakeNameFromAttributes(0, &oid, &missing, none.out()));
  EXPECT_FALSE(none);
}

TEST_F(NameAttributes, RemovingOneKeepsTheRestByteForByte) {
  // String types the library would not choose itself, so that a
  // re-encoding from text would show.
  Bytes c = Attribute("2.5.4.6", Printable("UA"));
  Bytes o = Attribute("2.5.4.10", Tlv(0x14, {'O', 'r', 'g'}));  // T61String
  Bytes id = Attribute("2.5.4.97", Utf8("NTRUA-12345678"));
  Bytes cn = Attribute("2.5.4.3", Tlv(0x1E, {0x04, 0x1F, 0x04, 0x30}));  // BMPString
  Bytes cn2 = Attribute("2.5.4.3", Utf8("Second"));
  PKIRef<IPKIName> name = FromDer(Name({c, o, id, cn, cn2}));
  ASSERT_TRUE(name);
  EXPECT_TRUE(m_pFormats->RemoveNameAttribute(name.get(), "2.5.4.97"));
  EXPECT_EQ(Encoding(name.get()), Name({c, o, cn, cn2}));
  EXPECT_FALSE(m_pFormats->RemoveNameAttribute(name.get(), "2.5.4.97"));
  // One attribute at a time, the first of its type.
  EXPECT_TRUE(m_pFormats->RemoveNameAttribute(name.get(), "2.5.4.3"));
  EXPECT_EQ(Encoding(name.get()), Name({c, o, cn2}));
  EXPECT_FALSE(m_pFormats->RemoveNameAttribute(name.get(), nullptr));
  EXPECT_FALSE(m_pFormats->RemoveNameAttribute(nullptr, "2.5.4.3"));
}

}  // namespace
