// One schema-aware parse of the input as the library sets it up, then the
// DOM helpers over the document. The first byte picks the parse; each
// parse keeps one parser, so its grammars are loaded (through the
// resolver) once and the document's own schema hints on later inputs.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "URIEscaping.h"
#include "XAdESDOM.h"
#include "XercesDOMParserWithoutNormalize.h"

namespace {

// Each lookup's result goes unchecked into the next call, so the helpers have to accept null
// wherever a signature lacks a part. Results are dropped: only the reading itself matters here.
void WalkSignature(xc::DOMElement* pSignature) {
  xc::DOMElement* pSignedProperties = FindSignedProperties(pSignature);
  xc::DOMElement* pUnsigned = FindUnsignedProperties(pSignedProperties);
  // The decoder gets the size along with the buffer, so content longer than 256 bytes tests its
  // bound.
  uint8_t buffer[256];
  DecodeElementBase64(FindKeyInfoCertificate(pSignature), buffer, sizeof buffer);
  DecodeElementBase64(FindEncapsulatedTimeStamp(FindSignatureTimeStamp(pUnsigned)), buffer, sizeof buffer);
  FindSigningCertDigest(pSignedProperties);
  FindFirstEncapsulatedOCSPValue(pUnsigned);
  FindArchiveTimeStamp(pUnsigned);
  GetSignatureAlgorithm(FindChildElement(pSignature, "SignedInfo", kNsXMLSignature));
  SYSTEMTIME t;
  ReadDateTime(FindChildElement(FindChildElement(pSignedProperties, "SignedSignatureProperties", kNsXAdES132),
                                "SigningTime", kNsXAdES132),
               &t);
  for (xc::DOMElement* pReference = FindFirstReference(pSignature); pReference != nullptr;
       pReference = FindNextSibling(pReference)) {
    xc::DOMAttr* pURI = pReference->getAttributeNode(u"URI");
    // A missing URI attribute is null here, unlike an empty one, which is still unescaped. The
    // unescaped temporary lives until the whole expression ends, so the pointer from get() holds
    // during EscapeURI.
    if (pURI != nullptr) EscapeURI(UnescapeURI(pURI->getValue()).get());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs on the first call only, before any parser exists: Xerces must be initialised before its
  // classes are used, and the security layer builds on it.
  static bool s_started = [] {
    xc::XMLPlatformUtils::Initialize();
    XSECPlatformUtils::Initialise();
    return true;
  }();
  (void)s_started;
  static std::unique_ptr<XercesDOMParserWithoutNormalize> s_parsers[5];
  // Static because the kept parsers hold its address from one input to the next.
  static XMLParseErrors s_errors;
  if (size == 0) return 0;
  // The cast keeps the index in 0 to 4: '3' gives 3, '7' gives 2, and '/' gives -1, which becomes
  // 255 and then 0.
  unsigned kind = (uint8_t)(data[0] - '0') % 5;
  if (!s_parsers[kind]) {
    s_parsers[kind].reset(new XercesDOMParserWithoutNormalize());
    SetUpSchemaParse(*s_parsers[kind], (SchemaParse)kind, nullptr, &s_errors);
  }
  XercesDOMParserWithoutNormalize& parser = *s_parsers[kind];
  try {
    // The false leaves the bytes with the fuzzer; a one-byte input parses as an empty document.
    xc::MemBufInputSource source(data + 1, size - 1, "fuzz", false);
    parser.parse(source);
    xc::DOMDocument* pDocument = parser.getDocument();
    if (pDocument == nullptr) return 0;
    for (xc::DOMElement* pSignature = FindSignature(FindASiCXAdESSignatures(pDocument)); pSignature != nullptr;
         pSignature = FindNextSibling(pSignature))
      WalkSignature(pSignature);
    // Runs even when no signature was found, which takes the helpers through their null paths.
    WalkSignature(FindSignature(pDocument));
    xc::DOMElement* pList = FindTrustServiceStatusList(pDocument);
    FindChildByLanguage(FindChildElement(FindChildElement(pList, "SchemeInformation", kNsTrustedList),
                                         "SchemeName", kNsTrustedList),
                        "Name", kNsTrustedList, "en");
    int32_t b;
    int64_t n;
    ReadBooleanText(pList, &b);
    ReadIntegerText(FindChildElement(FindChildElement(pList, "SchemeInformation", kNsTrustedList),
                                     "TSLSequenceNumber", kNsTrustedList),
                    &n);
  } catch (const xc::XMLException&) {
  } catch (const xc::DOMException&) {
  } catch (const XSECException&) {
  }
  // The three caught exception types count as ordinary refusals; any other leaves the function and
  // stops the fuzzer.
  return 0;
}
