// The library's parses read nothing but the document and the texts built
// into the library: no file is opened and no socket made while they run,
// whatever schema locations, DTDs or entities a document names. Watched
// with strace around a parse in a probe process.

#include <cstdlib>
#include <sstream>

#include "DsigTestSupport.h"

namespace {

struct Probe {
  std::string output;     // resolver log and verdict
  std::string duringParse;  // traced calls between the markers
  bool ran = false;
};

Probe RunProbe(const ovtest::TempFolder& dir, const std::string& kind, const std::string& xml) {
  Probe probe;
  dir.Write("doc.xml", std::vector<uint8_t>(xml.begin(), xml.end()));
  ovtest::ShellResult r = ovtest::RunShell("cd '" + dir.Dir() + "' && ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=network,openat -o trace.txt '" +
                                           std::string(DSIG_PARSE_PROBE) + "' " + kind + " doc.xml");
  probe.output = r.output;
  std::vector<uint8_t> trace = dir.Read("trace.txt");
  std::istringstream lines(std::string(trace.begin(), trace.end()));
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("/ov-dsig-probe-begin") != std::string::npos) {
      inside = true;
      probe.ran = true;
    } else if (line.find("/ov-dsig-probe-end") != std::string::npos) {
      inside = false;
    } else if (inside) {
      probe.duringParse += line + "\n";
    }
  }
  probe.ran = probe.ran && r.status == 0;
  return probe;
}

class NoAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ovtest::RunQuiet("strace -f -o /dev/null true") != 0) {
      if (dsigtest::InCI()) FAIL() << "strace is missing or cannot trace here";
      GTEST_SKIP() << "strace is missing or cannot trace here";
    }
  }
  ovtest::TempFolder m_dir{"dsig_noaccess_"};
};

const char s_xadesHint[] =
    "<?xml version=\"1.0\"?>\n<xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:schemaLocation=\"http://uri.etsi.org/01903/v1.3.2# LOCATION\" Target=\"#s\"/>";

std::string WithLocation(const std::string& location) {
  std::string xml = s_xadesHint;
  xml.replace(xml.find("LOCATION"), 8, location);
  return xml;
}

TEST_F(NoAccess, DocumentNamingTheXAdESSchemaGetsTheEmbeddedText) {
  for (const char* location : {"XAdES.xsd", "http://uri.etsi.org/01903/v1.3.2/XAdES.xsd"}) {
    Probe p = RunProbe(m_dir, "odf-manifest", WithLocation(location));
    ASSERT_TRUE(p.ran) << p.output;
    EXPECT_EQ(p.duringParse, "") << location;
    EXPECT_NE(p.output.find(std::string("resolve ") + location + " -> 5\n"), std::string::npos) << p.output;
    // Its import of the XML Signature schema, and that one's DTDs.
    EXPECT_NE(p.output.find("xmldsig-core-schema.xsd -> 3\n"), std::string::npos) << p.output;
    EXPECT_NE(p.output.find("resolve http://www.w3.org/2001/XMLSchema.dtd -> 0\n"), std::string::npos) << p.output;
    EXPECT_NE(p.output.find("resolve datatypes.dtd -> 1\n"), std::string::npos) << p.output;
    EXPECT_NE(p.output.find("accepted"), std::string::npos) << p.output;
  }
}

TEST_F(NoAccess, UnknownSystemIdsGetAnEmptySource) {
  struct Row {
    const char* kind;
    std::string xml;
    const char* id;
  } rows[] = {
      {"odf-manifest", WithLocation("http://example.com/XAdES.xsd"), "http://example.com/XAdES.xsd"},
      {"xades", "<!DOCTYPE a SYSTEM \"http://example.com/a.dtd\"><a/>", "http://example.com/a.dtd"},
      {"odf-manifest", "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>", "file:///etc/passwd"},
      {"tsl", dsigtest::Fixture("tsl_skeleton.xml"), "http://uri.etsi.org/19612/v1.2.1/tsl.xsd"},
  };
  for (const Row& r : rows) {
    Probe p = RunProbe(m_dir, r.kind, r.xml);
    ASSERT_TRUE(p.ran) << p.output;
    EXPECT_EQ(p.duringParse, "") << r.id;
    EXPECT_NE(p.output.find(std::string("resolve ") + r.id + " -> empty\n"), std::string::npos) << p.output;
  }
}

// Verifying the references of a signature reads nothing outside the
// document and the items given, whatever URIs the references name.
TEST_F(NoAccess, ReferencesToFilesAndAddressesAreNotFetched) {
  const char* uris[] = {"file:///etc/hostname", "http://127.0.0.1:9/a.xml"};
  for (const char* uri : uris) {
    std::string xml = std::string("<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
                                  "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
                                  "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
                                  "<ds:Reference URI=\"") + uri +
                      "\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
                      "<ds:DigestValue>AAAA</ds:DigestValue></ds:Reference></ds:SignedInfo>"
                      "<ds:SignatureValue>AAAA</ds:SignatureValue></ds:Signature>";
    Probe library = RunProbe(m_dir, "references", xml);
    ASSERT_TRUE(library.ran) << library.output;
    EXPECT_EQ(library.duringParse, "") << uri;
    EXPECT_EQ(library.output, "refused\n") << uri;
    // The layer left to itself does fetch: the watch would see it.
    if (std::string(uri) == "file:///etc/hostname") {
      Probe itself = RunProbe(m_dir, "references-default", xml);
      ASSERT_TRUE(itself.ran) << itself.output;
      EXPECT_NE(itself.duringParse.find("/etc/hostname"), std::string::npos) << itself.duringParse;
    }
  }
}

// The probe's watch is real: a parser left to itself opens the file.
TEST_F(NoAccess, TheWatchSeesAFileRead) {
  std::string xml = "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><a>&x;</a>";
  dsigtest::StartXML();
  ovtest::TempFolder dir("dsig_watch_");
  dir.Write("doc.xml", std::vector<uint8_t>(xml.begin(), xml.end()));
  ovtest::ShellResult r =
      ovtest::RunShell("cd '" + dir.Dir() + "' && strace -f -e trace=openat -o trace.txt xmllint --noent doc.xml");
  std::vector<uint8_t> trace = dir.Read("trace.txt");
  EXPECT_NE(std::string(trace.begin(), trace.end()).find("/etc/hostname"), std::string::npos);
}

}  // namespace
