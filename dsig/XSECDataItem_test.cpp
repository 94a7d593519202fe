/*
 * Checks the MIME type lookup, the priority of a given type, the ownership of the bytes in each
 * mode and the arguments the constructor refuses. The ownership test is the central one: it builds
 * an item, copies it, destroys the original and then reads and parses the copy, so a wrongly
 * shared buffer shows up. The comparisons turn UTF-16 text into plain strings through Narrow.
 */
#include "XSECDataItem.h"

#include <cstring>
#include <string>

#include <xercesc/util/OutOfMemoryException.hpp>

#include "DsigTestSupport.h"

namespace {

// Each unit is cut to one byte, which is enough for the ASCII types compared here. A Cyrillic file
// name passes through it only for the failure message. Null gives an empty string.
std::string Narrow(const XMLCh* p) {
  std::string s;
  for (; p != nullptr && *p != 0; ++p) s += (char)*p;
  return s;
}

// The later rows cover the edges: a name that is only an extension matches, capitals do not, and
// only the end counts, so archive.tar.gz is not taken for a tar file.
TEST(XSECDataItem, MimeTypeFollowsTheExtensionTable) {
  struct Row {
    const XMLCh* name;
    const char* type;
  } rows[] = {
      {u"a.p7s", "application/x-pkcs7-signature"},
      {u"a.p7m", "application/x-pkcs7-signature"},
      {u"c.asics", "application/vnd.etsi.asic-s+zip"},
      {u"c.scs", "application/vnd.etsi.asic-s+zip"},
      {u"c.asice", "application/vnd.etsi.asic-e+zip"},
      {u"c.sce", "application/vnd.etsi.asic-e+zip"},
      {u"META-INF/manifest.xml", "text/xml"},
      {u"p.jpeg", "image/jpeg"},
      {u"p.jpg", "image/jpeg"},
      {u"d.doc", "application/msword"},
      {u"d.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {u"d.odp", "application/vnd.oasis.opendocument.presentation"},
      {u"d.ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {u"d.odt", "application/vnd.oasis.opendocument.text"},
      {u"p.png", "image/png"},
      {u"d.pdf", "application/pdf"},
      {u"d.ppt", "application/vnd.ms-powerpoint"},
      {u"d.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {u"a.rar", "application/vnd.rar"},
      {u"d.rtf", "application/rtf"},
      {u"a.tar", "application/x-tar"},
      {u"d.xls", "application/vnd.ms-excel"},
      {u"d.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {u"a.zip", "application/zip"},
      {u"a.7z", "application/x-7z-compressed"},
      {u".doc", "application/msword"},
      {u"D.DOC", "application/octet-stream"},
      {u"report", "application/octet-stream"},
      {u"archive.tar.gz", "application/octet-stream"},
      {u"doc", "application/octet-stream"},
      {u"\u0437\u0432\u0456\u0442.pdf", "application/pdf"},
      {u"", ""},
      {nullptr, ""},
  };
  for (const Row& r : rows)
    EXPECT_EQ(Narrow(XSECDataItem::GetMimeTypeByName(r.name)), r.type) << Narrow(r.name);
}

TEST(XSECDataItem, GivenTypeWinsOverTheExtension) {
  const uint8_t data[] = {1, 2, 3};
  XSECDataItem item(u"x.pdf", u"text/plain", data, sizeof data, XSECDataItemRefer);
  EXPECT_EQ(Narrow(item.GetMimeType()), "text/plain");
  XSECDataItem derived(u"x.pdf", nullptr, data, sizeof data, XSECDataItemRefer);
  EXPECT_EQ(Narrow(derived.GetMimeType()), "application/pdf");
}

// Every mode, and a copy of each: who holds the bytes, and that the bytes
// and the input source over them are right. ASan reports a double free or a
// leak of an owned buffer; the caller's buffer must survive a mode 2 item.
TEST(XSECDataItem, ModesOwnOrShareTheBytes) {
  dsigtest::StartXML();
  const char text[] = "<a>b</a>";
  for (uint32_t mode : {XSECDataItemAdopt, XSECDataItemCopy, XSECDataItemRefer}) {
    SCOPED_TRACE(mode);
    // The length comes from strlen, so the 8 bytes have no terminating zero and the parser must go
    // by the size.
    std::vector<uint8_t> callers(text, text + strlen(text));
    uint8_t* pbData = callers.data();
    if (mode == XSECDataItemAdopt) {
      // The item will free this buffer through its memory manager, so it has to come from the same
      // one; the vector's own storage could not be handed over.
      pbData = static_cast<uint8_t*>(xc::XMLPlatformUtils::fgMemoryManager->allocate(callers.size()));
      memcpy(pbData, callers.data(), callers.size());
    }
    auto item = std::make_unique<XSECDataItem>(u"doc.xml", nullptr, pbData, callers.size(), mode);
    EXPECT_EQ(item->GetSize(), callers.size());
    // Only copy mode may show a different address; the other two must point at the very buffer
    // passed in.
    EXPECT_EQ(mode == XSECDataItemCopy, item->GetData() != pbData);
    EXPECT_EQ(0, memcmp(item->GetData(), text, callers.size()));
    EXPECT_EQ(Narrow(item->GetInputSource()->getSystemId()), "doc.xml");

    XSECDataItem copy(*item);
    EXPECT_EQ(Narrow(copy.GetName()), "doc.xml");
    EXPECT_EQ(Narrow(copy.GetMimeType()), "text/xml");
    EXPECT_EQ(copy.GetMode(), mode);
    EXPECT_EQ(copy.GetSize(), callers.size());
    // Only a referring item shares its address with its copy; the other modes must have made a
    // second buffer.
    EXPECT_EQ(mode == XSECDataItemRefer, copy.GetData() == item->GetData());
    // The original goes first, so the reads below succeed only if the copy does not depend on a
    // buffer freed with it.
    item.reset();
    EXPECT_EQ(0, memcmp(copy.GetData(), text, callers.size()));
    if (mode == XSECDataItemRefer) {
      EXPECT_EQ(std::string(callers.begin(), callers.end()), text);
    }

    // The source parses the bytes as XML.
    xc::XercesDOMParser parser;
    parser.parse(*copy.GetInputSource());
    ASSERT_NE(parser.getDocument(), nullptr);
    EXPECT_EQ(Narrow(parser.getDocument()->getDocumentElement()->getTagName()), "a");
  }
}

TEST(XSECDataItem, RefusesWhatItCannotHold) {
  dsigtest::StartXML();
  const uint8_t data[] = {1};
  EXPECT_THROW(XSECDataItem(nullptr, nullptr, data, 1, XSECDataItemCopy), xc::OutOfMemoryException);
  // 3 is the first value past XSECDataItemRefer, the last known mode.
  EXPECT_THROW(XSECDataItem(u"a", nullptr, data, 1, 3), std::invalid_argument);
  EXPECT_THROW(XSECDataItem(u"a", nullptr, nullptr, 1, XSECDataItemCopy), std::invalid_argument);
  // A null buffer is allowed as long as the length is 0.
  XSECDataItem empty(u"a", nullptr, nullptr, 0, XSECDataItemCopy);
  EXPECT_EQ(empty.GetSize(), 0u);
}

}  // namespace
