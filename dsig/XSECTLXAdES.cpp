/*
 * Parses and validates a trusted list, lets the signature engine work on the same DOM document,
 * and translates the elements into model objects made by the factory. Load parses once and keeps
 * the result; Verify and GetTSL both go through it, in either order. Verify needs a signed list
 * and also ties the signer to the operator certificates, while GetTSL builds the model of an
 * unsigned list too and checks no signature itself. ListReader descends from list to provider to
 * service to extension, and the first failing step ends the whole reading with its code.
 */
#include "XSECTLXAdES.h"

#include <cstring>
#include <new>
#include <vector>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/NumberFormatException.hpp>

#include "RefHolder.h"
#include "XAdESDOM.h"
#include "XMLText.h"

namespace {

// Gives its reference back at the end of the scope, which is what lets TL_TRY return from the
// middle of a method.
template <class T>
using Held = ov::RefHolder<T>;

const char kNsTSLTypes[] = "http://uri.etsi.org/02231/v2/additionaltypes#";
const char kNsSIE[] = "http://uri.etsi.org/TrstSvc/SvcInfoExt/eSigDir-1999-93-EC-TrustedList/#";
const char* const kNsTSL = kNsTrustedList;
const char16_t kXMLTrustedListMimeType[] = u"application/vnd.etsi.tsl+xml";

// The list carries no signature: the code the XAdES engine gives for it.
const DWORD kNotSigned = XML_NO_TIME_VALUE;

// Kinds of service information extension in the model.
enum : ULONGLONG {
  // The number goes to the factory as the extension's kind and then to QueryInterface to reach
  // that kind's own interface, so these values are shared with the factory and cannot be
  // renumbered here alone.
  kExtensionOther = 1,
  kExtensionExpiredCerts = 2,
  kExtensionQualifications = 3,
  kExtensionTakenOverBy = 4,
  kExtensionAdditionalInformation = 5,
};

// Every step answers a result code; the reader stops at the first failure.
#define TL_TRY(expr)                     \
  do {                                   \
    const DWORD dwStep = (expr);         \
    if (dwStep != XML_OK) return dwStep; \
  } while (0)

// The element's children of one name, in document order.
#define TL_EACH(var, parent, name, ns)                                                       \
  for (xc::DOMElement* var = FindChildElement(parent, name, ns); var != nullptr; \
       var = FindNextSibling(var))

DWORD Required(const xc::DOMElement* p) { return p != nullptr ? (DWORD)XML_OK : (DWORD)XML_BAD_DATA; }

// A missing element, unreadable text and empty text all count as bad data, so a caller that gets
// XML_OK holds at least one character.
DWORD RequiredText(const xc::DOMNode* pElement, WideText& text) {
  return pElement != nullptr && ReadWideText(pElement, text) && text[0] != 0 ? (DWORD)XML_OK : (DWORD)XML_BAD_DATA;
}

DWORD RequiredInteger(const xc::DOMNode* pElement, ULONGLONG* pValue) {
  int64_t n = 0;
  if (pElement == nullptr || !ReadIntegerText(pElement, &n)) return XML_BAD_DATA;
  *pValue = (ULONGLONG)n;
  return XML_OK;
}

DWORD RequiredTime(const xc::DOMNode* pElement, SYSTEMTIME* pTime) {
  return pElement != nullptr && ReadDateTime(pElement, pTime) ? (DWORD)XML_OK : (DWORD)XML_BAD_DATA;
}

// Compares unit by unit because wchar_t and char16_t may differ in size. A shorter pszWide fails
// at its terminator ("crl" against "crlSign" at index 3), and a longer one fails the last test, so
// a mere prefix does not match.
bool WideEquals(const wchar_t* pszWide, const char16_t* pszText) {
  size_t i = 0;
  for (; pszText[i] != 0; ++i)
    if ((char32_t)pszWide[i] != (char32_t)pszText[i]) return false;
  return pszWide[i] == 0;
}

// Makes the model's objects through the factory and fills them.
class ListReader {
 public:
  explicit ListReader(IXMLCryptoProviderFactory* pFactory) : m_pFactory(pFactory) {}

  DWORD ReadList(const xc::DOMElement* pList, IXMLTSL* pModel);

 private:
  // Takes the factory's create method as a pointer to member. A result of success with a null
  // object is turned into XML_PROVIDER_FAILED, so callers may use the object without testing it.
  template <class T>
  DWORD Make(DWORD (IXMLCryptoProviderFactory::*create)(T**), Held<T>& out) {
    TL_TRY((m_pFactory->*create)(out.out()));
    return out ? (DWORD)XML_OK : (DWORD)XML_PROVIDER_FAILED;
  }
  DWORD MakeCertificate(const xc::DOMElement* pX509, Held<IXMLCertificate>& out);
  DWORD ReadPointer(const xc::DOMElement* pElement, Held<IXMLOtherTSLPointer>& out);
  DWORD ReadProvider(const xc::DOMElement* pElement, Held<IXMLTrustServiceProvider>& out);
  DWORD ReadService(const xc::DOMElement* pElement, Held<IXMLTSPService>& out);
  DWORD ReadServiceInformation(const xc::DOMElement* pElement, IXMLTSPService* pService);
  DWORD ReadExtension(const xc::DOMElement* pElement, Held<IXMLServiceInformationExtension>& out);
  DWORD ReadQualificationElement(const xc::DOMElement* pElement, Held<IXMLQualificationElement>& out);

  // Borrowed: no reference is taken, so the factory must outlive the reader.
  IXMLCryptoProviderFactory* m_pFactory;
};

// Reads the scheme's mandatory fields before it sets the first one, so a missing field leaves the
// model untouched. Distribution points, pointers and providers are added as they are read, so a
// later failure leaves pModel partly filled and the caller has to drop it, as GetTSL does.
DWORD ListReader::ReadList(const xc::DOMElement* pList, IXMLTSL* pModel) {
  const xc::DOMElement* pScheme = FindChildElement(pList, "SchemeInformation", kNsTSL);
  TL_TRY(Required(pScheme));
  ULONGLONG qwVersion = 0, qwSequence = 0, qwPeriod = 0;
  WideText type, territory;
  SYSTEMTIME issued{}, next{};
  TL_TRY(RequiredInteger(FindChildElement(pScheme, "TSLVersionIdentifier", kNsTSL), &qwVersion));
  TL_TRY(RequiredInteger(FindChildElement(pScheme, "TSLSequenceNumber", kNsTSL), &qwSequence));
  TL_TRY(RequiredText(FindChildElement(pScheme, "TSLType", kNsTSL), type));
  TL_TRY(RequiredText(FindChildElement(pScheme, "SchemeTerritory", kNsTSL), territory));
  TL_TRY(RequiredInteger(FindChildElement(pScheme, "HistoricalInformationPeriod", kNsTSL), &qwPeriod));
  TL_TRY(RequiredTime(FindChildElement(pScheme, "ListIssueDateTime", kNsTSL), &issued));
  // A closed list (NextUpdate without a time) is not one we read.
  const xc::DOMElement* pNext = FindChildElement(pScheme, "NextUpdate", kNsTSL);
  TL_TRY(Required(pNext));
  TL_TRY(RequiredTime(FindChildElement(pNext, "dateTime", kNsTSL), &next));

  TL_TRY(pModel->SetVersionIdentifier(qwVersion));
  TL_TRY(pModel->SetSequenceNumber(qwSequence));
  TL_TRY(pModel->SetTSLType(type.get()));
  TL_TRY(pModel->SetSchemeTerritory(territory.get()));
  TL_TRY(pModel->SetHistoricalInformationPeriod(qwPeriod));
  TL_TRY(pModel->SetListIssueDateTime(&issued));
  TL_TRY(pModel->SetNextUpdate(&next));

  if (const xc::DOMElement* pPoints = FindChildElement(pScheme, "DistributionPoints", kNsTSL)) {
    TL_EACH(pURI, pPoints, "URI", kNsTSL) {
      WideText uri;
      if (!ReadWideText(pURI, uri)) return XML_NO_MEMORY;
      TL_TRY(pModel->AddDistributionPoint(uri.get()));
    }
  }
  if (const xc::DOMElement* pPointers = FindChildElement(pScheme, "PointersToOtherTSL", kNsTSL)) {
    TL_EACH(pPointer, pPointers, "OtherTSLPointer", kNsTSL) {
      Held<IXMLOtherTSLPointer> pointer;
      TL_TRY(ReadPointer(pPointer, pointer));
      // Pointers to lists in other forms (a PDF list) are of no use here.
      const LPCWSTR pszMime = pointer->GetMimeType();
      // The MIME type is null when the pointer has no AdditionalInformation; such a pointer is
      // passed over as well. ReadPointer has already run by now, so a malformed pointer refuses
      // the list whatever form it points to.
      if (pszMime != nullptr && WideEquals(pszMime, kXMLTrustedListMimeType))
        TL_TRY(pModel->AddOtherTSLPointer(pointer.get()));
    }
  }
  // Optional: a list without providers is read as one with none.
  if (const xc::DOMElement* pProviders = FindChildElement(pList, "TrustServiceProviderList", kNsTSL)) {
    TL_EACH(pProvider, pProviders, "TrustServiceProvider", kNsTSL) {
      Held<IXMLTrustServiceProvider> provider;
      TL_TRY(ReadProvider(pProvider, provider));
      TL_TRY(pModel->AddTrustServiceProvider(provider.get()));
    }
  }
  return XML_OK;
}

// Passes the element's text on as it stands, leaving the decoding to the certificate's Load. The
// holder in out is assigned only after Load succeeds, so a caller may tolerate a failure and find
// no half-loaded certificate there.
DWORD ListReader::MakeCertificate(const xc::DOMElement* pX509, Held<IXMLCertificate>& out) {
  ParserText8 text;
  if (!ReadText(pX509, text) || !text) return XML_NO_MEMORY;
  Held<IXMLCertificate> certificate;
  TL_TRY(Make(&IXMLCryptoProviderFactory::CreateCertificate, certificate));
  TL_TRY(certificate->Load(text.get(), (DWORD)strlen(text.get())));
  out = std::move(certificate);
  return XML_OK;
}

// Wants a location in every case. AdditionalInformation may be absent, but when it is there it has
// to supply type, territory and MIME type together. The result goes to out only when the pointer
// is complete.
DWORD ListReader::ReadPointer(const xc::DOMElement* pElement, Held<IXMLOtherTSLPointer>& out) {
  Held<IXMLOtherTSLPointer> pointer;
  TL_TRY(Make(&IXMLCryptoProviderFactory::CreateOtherTSLPointer, pointer));
  WideText location;
  TL_TRY(RequiredText(FindChildElement(pElement, "TSLLocation", kNsTSL), location));
  TL_TRY(pointer->SetTSLLocation(location.get()));
  if (const xc::DOMElement* pInformation = FindChildElement(pElement, "AdditionalInformation", kNsTSL)) {
    TL_EACH(pOther, pInformation, "OtherInformation", kNsTSL) {
      // Only the first child element of an OtherInformation is looked at; one without child
      // elements is skipped.
      const xc::DOMElement* pValue = pOther->getFirstElementChild();
      if (pValue == nullptr) continue;
      WideText value;
      if (!ReadWideText(pValue, value)) return XML_NO_MEMORY;
      const XMLCh* pszName = pValue->getLocalName();
      // Matched by local name alone, so the value counts whatever namespace the child is in. Names
      // other than these three are ignored. The do-while form of TL_TRY makes it one statement,
      // which is why it can stand in this if-else chain without braces.
      if (xc::XMLString::equals(pszName, u"TSLType"))
        TL_TRY(pointer->SetTSLType(value.get()));
      else if (xc::XMLString::equals(pszName, u"SchemeTerritory"))
        TL_TRY(pointer->SetSchemeTerritory(value.get()));
      else if (xc::XMLString::equals(pszName, u"MimeType"))
        TL_TRY(pointer->SetMimeType(value.get()));
    }
    // The getters tell which values were found, whatever order the OtherInformation elements came
    // in.
    if (pointer->GetTSLType() == nullptr || pointer->GetSchemeTerritory() == nullptr ||
        pointer->GetMimeType() == nullptr)
      return XML_BAD_DATA;
  }
  if (const xc::DOMElement* pIdentities = FindChildElement(pElement, "ServiceDigitalIdentities", kNsTSL)) {
    TL_EACH(pIdentity, pIdentities, "ServiceDigitalIdentity", kNsTSL) {
      const xc::DOMElement* pX509 = FindDigitalIdCertificate(pIdentity);
      // An identity without a certificate is skipped, but a certificate that does not load fails
      // the pointer, stricter than for a service's own identity in ReadServiceInformation.
      if (pX509 == nullptr) continue;
      Held<IXMLCertificate> certificate;
      TL_TRY(MakeCertificate(pX509, certificate));
      TL_TRY(pointer->AddServiceDigitalIdentity(certificate.get()));
    }
  }
  out = std::move(pointer);
  return XML_OK;
}

// Takes only the services from a provider element. TSPServices must be present, and one service
// that cannot be read fails the provider and with it the list.
DWORD ListReader::ReadProvider(const xc::DOMElement* pElement, Held<IXMLTrustServiceProvider>& out) {
  Held<IXMLTrustServiceProvider> provider;
  TL_TRY(Make(&IXMLCryptoProviderFactory::CreateTrustServiceProvider, provider));
  const xc::DOMElement* pServices = FindChildElement(pElement, "TSPServices", kNsTSL);
  TL_TRY(Required(pServices));
  TL_EACH(pService, pServices, "TSPService", kNsTSL) {
    Held<IXMLTSPService> service;
    TL_TRY(ReadService(pService, service));
    TL_TRY(provider->AddTSPService(service.get()));
  }
  out = std::move(provider);
  return XML_OK;
}

DWORD ListReader::ReadService(const xc::DOMElement* pElement, Held<IXMLTSPService>& out) {
  Held<IXMLTSPService> service;
  TL_TRY(Make(&IXMLCryptoProviderFactory::CreateTSPService, service));
  const xc::DOMElement* pInformation = FindChildElement(pElement, "ServiceInformation", kNsTSL);
  TL_TRY(Required(pInformation));
  // Any failure in the current information is answered as bad data, while the history instances
  // below pass their own codes on.
  if (ReadServiceInformation(pInformation, service.get()) != XML_OK) return XML_BAD_DATA;
  if (const xc::DOMElement* pHistory = FindChildElement(pElement, "ServiceHistory", kNsTSL)) {
    // A past state is modelled as a service of its own and read by the same method as the current
    // one, so it must have the same name, identity, type, status and starting time elements.
    TL_EACH(pInstance, pHistory, "ServiceHistoryInstance", kNsTSL) {
      Held<IXMLTSPService> instance;
      TL_TRY(Make(&IXMLCryptoProviderFactory::CreateTSPService, instance));
      TL_TRY(ReadServiceInformation(pInstance, instance.get()));
      TL_TRY(service->AddServiceHistoryInstance(instance.get()));
    }
  }
  out = std::move(service);
  return XML_OK;
}

// Serves both the current information and a history instance. It sets values on the caller's
// object as it goes, so after a failure that object is incomplete and must be dropped.
DWORD ListReader::ReadServiceInformation(const xc::DOMElement* pElement, IXMLTSPService* pService) {
  WideText name;
  // The name is looked up by the language "en"; when the lookup gives nothing, RequiredText makes
  // it bad data.
  TL_TRY(RequiredText(FindChildByLanguage(FindChildElement(pElement, "ServiceName", kNsTSL), "Name", kNsTSL, "en"),
                      name));
  TL_TRY(pService->SetServiceName(name.get()));
  const xc::DOMElement* pIdentity = FindChildElement(pElement, "ServiceDigitalIdentity", kNsTSL);
  TL_TRY(Required(pIdentity));
  // A service named by a key identifier only, or by a certificate that
  // does not decode, stays without one.
  if (const xc::DOMElement* pX509 = FindDigitalIdCertificate(pIdentity)) {
    Held<IXMLCertificate> certificate;
    // Only making the certificate may fail quietly; an error from SetServiceDigitalIdentity still
    // ends the reading.
    if (MakeCertificate(pX509, certificate) == XML_OK) TL_TRY(pService->SetServiceDigitalIdentity(certificate.get()));
  }
  WideText type, status;
  SYSTEMTIME starting{};
  TL_TRY(RequiredText(FindChildElement(pElement, "ServiceTypeIdentifier", kNsTSL), type));
  TL_TRY(RequiredText(FindChildElement(pElement, "ServiceStatus", kNsTSL), status));
  TL_TRY(RequiredTime(FindChildElement(pElement, "StatusStartingTime", kNsTSL), &starting));
  TL_TRY(pService->SetServiceTypeIdentifier(type.get()));
  TL_TRY(pService->SetServiceStatus(status.get()));
  TL_TRY(pService->SetStatusStartingTime(&starting));
  if (const xc::DOMElement* pExtensions = FindChildElement(pElement, "ServiceInformationExtensions", kNsTSL)) {
    TL_EACH(pExtension, pExtensions, "Extension", kNsTSL) {
      Held<IXMLServiceInformationExtension> extension;
      TL_TRY(ReadExtension(pExtension, extension));
      TL_TRY(pService->AddServiceInformationExtension(extension.get()));
    }
  }
  return XML_OK;
}

DWORD ListReader::ReadExtension(const xc::DOMElement* pElement, Held<IXMLServiceInformationExtension>& out) {
  int32_t nCritical = 0;
  if (!ReadBooleanAttribute(pElement, u"Critical", &nCritical)) return XML_BAD_DATA;
  const xc::DOMElement* pQualifications = nullptr;
  const xc::DOMElement* pAdditional = nullptr;
  // Stays at this value when no branch below matches and the extension is not critical, so the
  // extension is still added, by kind only. The branches are tried in order and the first match
  // wins. An unknown critical extension returns bad data, which travels up through ReadService and
  // ReadProvider and refuses the list.
  ULONGLONG qwKind = kExtensionOther;
  // The list schema declares ExpiredCertsRevocationInfo in the list's own
  // namespace, as lists write it; the extensions' namespace is taken too.
  if (FindChildElement(pElement, "ExpiredCertsRevocationInfo", kNsSIE) != nullptr ||
      FindChildElement(pElement, "ExpiredCertsRevocationInfo", kNsTSL) != nullptr) {
    qwKind = kExtensionExpiredCerts;
  } else if ((pQualifications = FindChildElement(pElement, "Qualifications", kNsSIE)) != nullptr) {
    qwKind = kExtensionQualifications;
  } else if (FindChildElement(pElement, "TakenOverBy", kNsTSLTypes) != nullptr) {
    qwKind = kExtensionTakenOverBy;
  } else if ((pAdditional = FindChildElement(pElement, "AdditionalServiceInformation", kNsTSL)) != nullptr) {
    qwKind = kExtensionAdditionalInformation;
  } else if (nCritical != 0) {
    // A critical extension we cannot read makes the service unusable.
    return XML_BAD_DATA;
  }
  Held<IXMLServiceInformationExtension> extension;
  // This create method takes more arguments than Make can pass, so the null test that Make does is
  // repeated by hand.
  TL_TRY(m_pFactory->CreateServiceInformationExtension(nCritical != 0 ? TRUE : FALSE, qwKind, extension.out()));
  if (!extension) return XML_PROVIDER_FAILED;
  // pAdditional and pQualifications are assigned inside the chain above, so at most one of them is
  // set and it agrees with qwKind. For the other kinds nothing more is read: the kind itself is
  // the information.
  if (pAdditional != nullptr) {
    WideText uri;
    TL_TRY(RequiredText(FindChildByLanguage(pAdditional, "URI", kNsTSL, "en"), uri));
    Held<IXMLAdditiomalServiceInformation> information;
    // Asks the extension just made for the interface of its kind; what is set through it belongs
    // to that extension.
    TL_TRY(extension->QueryInterface(qwKind, information.outVoid()));
    if (!information) return XML_PROVIDER_FAILED;
    TL_TRY(information->SetURI(uri.get()));
  } else if (pQualifications != nullptr) {
    Held<IXMLQualifications> qualifications;
    TL_TRY(extension->QueryInterface(qwKind, qualifications.outVoid()));
    if (!qualifications) return XML_PROVIDER_FAILED;
    TL_EACH(pQualification, pQualifications, "QualificationElement", kNsSIE) {
      Held<IXMLQualificationElement> element;
      TL_TRY(ReadQualificationElement(pQualification, element));
      TL_TRY(qualifications->AddQualificationElement(element.get()));
    }
  }
  out = std::move(extension);
  return XML_OK;
}

DWORD ListReader::ReadQualificationElement(const xc::DOMElement* pElement, Held<IXMLQualificationElement>& out) {
  // The values follow the bit positions of the X.509 key usage extension: position 0 is 1,
  // position 5 (keyCertSign) is 32 and position 8 is 256.
  static const struct {
    const char16_t* name;
    ULONGLONG bit;
  } kBits[] = {{u"digitalSignature", 1}, {u"nonRepudiation", 2}, {u"keyEncipherment", 4},
               {u"dataEncipherment", 8}, {u"keyAgreement", 16},  {u"keyCertSign", 32},
               {u"crlSign", 64},         {u"encipherOnly", 128}, {u"decipherOnly", 256}};
  Held<IXMLQualificationElement> element;
  TL_TRY(Make(&IXMLCryptoProviderFactory::CreateQualificationElement, element));
  const xc::DOMElement* pQualifiers = FindChildElement(pElement, "Qualifiers", kNsSIE);
  TL_TRY(Required(pQualifiers));
  TL_EACH(pQualifier, pQualifiers, "Qualifier", kNsSIE) {
    WideText uri;
    if (!ReadWideAttribute(pQualifier, u"uri", uri)) return XML_BAD_DATA;
    TL_TRY(element->AddQualifier(uri.get()));
  }
  const xc::DOMElement* pCriteria = FindChildElement(pElement, "CriteriaList", kNsSIE);
  TL_TRY(Required(pCriteria));
  WideText assertion;
  // The attribute is optional here; without it the assertion is left as the factory made it.
  if (ReadWideAttribute(pCriteria, u"assert", assertion)) TL_TRY(element->SetCriteriaAssert(assertion.get()));
  // Numbers the PolicySet elements from 0 to keep identifiers of one set together. A set with A
  // and B followed by a set with C gives (0, A), (0, B) and (1, C). A set without identifiers
  // still uses up its number.
  DWORD dwSet = 0;
  TL_EACH(pSet, pCriteria, "PolicySet", kNsSIE) {
    TL_EACH(pPolicy, pSet, "PolicyIdentifier", kNsSIE) {
      WideText identifier;
      TL_TRY(RequiredText(FindChildElement(pPolicy, "Identifier", kNsXAdES132), identifier));
      TL_TRY(element->AddPolicyIdentifier(dwSet, identifier.get()));
    }
    ++dwSet;
  }
  TL_EACH(pUsage, pCriteria, "KeyUsage", kNsSIE) {
    // One mask for each KeyUsage element, so several of them stay separate conditions. With
    // digitalSignature and keyCertSign true the mask is 1 | 32 = 33; a name outside the table adds
    // nothing.
    ULONGLONG qwMask = 0;
    TL_EACH(pBit, pUsage, "KeyUsageBit", kNsSIE) {
      WideText name;
      int32_t nSet = 0;
      if (!ReadWideAttribute(pBit, u"name", name) || !ReadBooleanText(pBit, &nSet)) return XML_BAD_DATA;
      if (nSet == 0) continue;
      for (const auto& bit : kBits)
        if (WideEquals(name.get(), bit.name)) qwMask |= bit.bit;
    }
    TL_TRY(element->AddKeyUsage(qwMask));
  }
  out = std::move(element);
  return XML_OK;
}

// DER lengths of up to four bytes; 0 for anything else.
size_t DERElementSize(const BYTE* p, size_t cb) {
  // 0x30 is the DER tag of a SEQUENCE, the outer element of a certificate. The result counts
  // header and content together.
  if (cb < 2 || p[0] != 0x30) return 0;
  size_t cbHeader = 2, cbContent = p[1];
  if ((p[1] & 0x80) != 0) {
    const size_t cbLength = p[1] & 0x7F;
    // A length byte of 0x80 is the indefinite form, which DER does not have. The last test keeps
    // the loop below from reading past the buffer.
    if (cbLength == 0 || cbLength > 4 || cb < 2 + cbLength) return 0;
    cbContent = 0;
    // Big-endian: for 30 82 03 10 the two length bytes give 0x0310 = 784, and with the 4 header
    // bytes the element takes 788.
    for (size_t i = 0; i < cbLength; ++i) cbContent = cbContent << 8 | p[2 + i];
    cbHeader += cbLength;
  }
  // The header is known to fit in cb by now, so the subtraction cannot wrap, while adding header
  // and content before comparing could overflow a 32-bit size_t.
  return cbContent <= cb - cbHeader ? cbHeader + cbContent : 0;
}

}  // namespace

// The operator certificates are DER certificates one after the other.
bool IsOperatorCertificate(const std::vector<BYTE>& signer, const BYTE* pbOperators, uint64_t cbOperators) {
  if (signer.empty() || pbOperators == nullptr) return false;
  for (uint64_t at = 0; at < cbOperators;) {
    const size_t cb = DERElementSize(pbOperators + at, (size_t)(cbOperators - at));
    // Besides refusing malformed data this keeps the loop moving, since a size other than 0 is at
    // least 2. Bytes that are not a whole element end the search, even if a match would follow
    // them.
    if (cb == 0) return false;
    // The whole encoding must be equal; a certificate with the same name or key but other bytes is
    // not a match.
    if (cb == signer.size() && memcmp(pbOperators + at, signer.data(), cb) == 0) return true;
    at += cb;
  }
  return false;
}

// Takes over pSource, which m_pSource deletes; the factory is only borrowed.
XSECTLXAdES::XSECTLXAdES(xc::InputSource* pSource, IXMLCryptoProviderFactory* pFactory)
    : m_pFactory(pFactory), m_pSource(pSource), m_engine(nullptr, pFactory) {}

// The input source refers to the caller's buffer without copying or adopting it, so pbList must
// stay valid until Load has parsed it. A throw while creating the source is not passed on: the
// null source makes Parse answer XML_NO_MEMORY.
XSECTLXAdES::XSECTLXAdES(const BYTE* pbList, uint64_t cbList, IXMLCryptoProviderFactory* pFactory)
    : m_pFactory(pFactory), m_engine(nullptr, pFactory) {
  try {
    m_pSource.reset(new xc::MemBufInputSource(pbList, (XMLSize_t)cbList, "TSL", false));
  } catch (...) {
    m_pSource.reset();
  }
}

XSECTLXAdES::~XSECTLXAdES() {
  if (m_pModel != nullptr) m_pModel->Release();
  // The engine works on the parser's document: it forgets it first.
  m_engine.Reset();
}

DWORD XSECTLXAdES::Parse() {
  if (m_pSource == nullptr) return XML_NO_MEMORY;
  // Points into the parser's document, so it is cleared before the parser goes.
  m_pList = nullptr;
  m_pParser.reset();
  try {
    m_pParser.reset(new XercesDOMParserWithoutNormalize());
    XMLParseErrors errors;
    SetUpSchemaParse(*m_pParser, SchemaParse::TrustedList, &m_resolver, &errors);
    m_pParser->setLoadExternalDTD(false);
    m_pParser->parse(*m_pSource);
    // The error collector lives only in this block, while the parser stays as a member and must
    // not keep pointing to it.
    m_pParser->setErrorHandler(nullptr);
    // Errors may be reported to the handler without an exception, so the count decides even after
    // a parse that returned normally.
    if (m_pParser->getErrorCount() != 0) return XML_BAD_DATA;
  } catch (const std::bad_alloc&) {
    return XML_NO_MEMORY;
  } catch (...) {
    return XML_BAD_DATA;
  }
  xc::DOMDocument* pDocument = m_pParser->getDocument();
  if (pDocument == nullptr) return XML_BAD_DATA;
  m_pList = FindTrustServiceStatusList(pDocument);
  if (m_pList == nullptr) return XML_BAD_DATA;
  // The engine gets the DOM document already parsed instead of bytes, so both look at the same
  // nodes and the parser must be kept as long as the engine uses them.
  TL_TRY(m_engine.Load(nullptr, 0, pDocument, false, m_pList));
  uint64_t qwCount = 0;
  TL_TRY(m_engine.GetSignaturesCount(&qwCount));
  // By now m_pList is set, so an unsigned list gets a code of its own that GetTSL can accept and
  // Verify cannot.
  return qwCount == 0 ? kNotSigned : (DWORD)XML_OK;
}

// Failures are kept like successes: a list that did not parse is not tried again, and later calls
// get the same code.
DWORD XSECTLXAdES::Load() {
  if (!m_bLoaded) {
    m_dwLoad = Parse();
    m_bLoaded = true;
  }
  return m_dwLoad;
}

// The signer's DER certificate of a signature of the list, as its key
// information carries it; empty when it names none.
std::vector<BYTE> XSECTLXAdES::SignerCertificate(uint64_t qwSigner) {
  xc::DOMElement* pSignature = FindSignature(m_pList);
  // Counts signatures from 0 among the siblings of the first; an index past the last one gives an
  // empty result.
  for (uint64_t i = 0; pSignature != nullptr && i < qwSigner; ++i) pSignature = FindNextSibling(pSignature);
  if (pSignature == nullptr) return {};
  const xc::DOMElement* pCertificate = m_engine.FindSignerCertificate(pSignature, FindSignedProperties(pSignature));
  const XMLCh* pszText = FirstChildText(pCertificate);
  if (pszText == nullptr) return {};
  // Room for the largest possible decoding, 3 bytes from 4 characters, with 3 more for what the
  // division drops: 1001 characters give 250 * 3 + 3 = 753. The next line cuts the buffer to the
  // decoded length.
  std::vector<BYTE> der(xc::XMLString::stringLen(pszText) / 4 * 3 + 3);
  der.resize(DecodeElementBase64(pCertificate, der.data(), der.size()));
  return der;
}

DWORD XSECTLXAdES::Verify(const BYTE* pbTrusted, uint64_t cbTrusted, uint64_t qwSigner, uint64_t qwFlags,
                          IXMLSignatureStore** ppStore) {
  // An unsigned list ends here too, with the code Parse gave for it.
  TL_TRY(Load());
  // Without operator certificates the skip flag hands the signer to a
  // caller that vets it itself (the certificate services do, against their
  // store and the list of lists); with them it is ignored.
  const bool bCallerVetsSigner = (qwFlags & 1) != 0 && (pbTrusted == nullptr || cbTrusted == 0);
  // The mask limits which of the caller's flags reach the engine. Without the skip flag and
  // without operator certificates the test further down cannot succeed, since
  // IsOperatorCertificate answers false for a null or empty buffer.
  const uint64_t qwEngineFlags = bCallerVetsSigner ? (qwFlags & kXSECTLVerifyFlags) | 1 : qwFlags & kXSECTLVerifyFlags;
  IXMLSignatureStore* pStore = nullptr;
  TL_TRY(m_engine.Verify(pbTrusted, cbTrusted, qwSigner, qwEngineFlags, &pStore));
  // Takes over the reference the engine returned, so the store is released when the signer turns
  // out not to be an operator.
  Held<IXMLSignatureStore> store(pStore);
  // A chain to some trusted authority is not enough: the list speaks for
  // its scheme only when its operator signed it.
  if (!bCallerVetsSigner && !IsOperatorCertificate(SignerCertificate(qwSigner), pbTrusted, cbTrusted))
    return XML_CERTIFICATE_NOT_FOUND;
  // The caller gets the store only after both checks have passed and must release it; with a null
  // ppStore the holder releases it instead.
  if (ppStore != nullptr) *ppStore = store.Detach();
  return XML_OK;
}

// Needs m_pList from a successful or unsigned Load. Turns the parser library's number errors and
// failed allocations into result codes; other exceptions pass through.
DWORD XSECTLXAdES::ReadList(IXMLTSL* pList) {
  try {
    return ListReader(m_pFactory).ReadList(m_pList, pList);
  } catch (const xc::NumberFormatException&) {
    return XML_BAD_DATA;
  } catch (const std::bad_alloc&) {
    return XML_NO_MEMORY;
  }
}

DWORD XSECTLXAdES::GetTSL(IXMLTSL** ppList) {
  if (m_pModel == nullptr) {
    IXMLTSL* pNew = nullptr;
    TL_TRY(m_pFactory->CreateTSL(&pNew));
    if (pNew == nullptr) return XML_PROVIDER_FAILED;
    Held<IXMLTSL> model(pNew);
    const DWORD dwLoad = Load();
    // An unsigned list is accepted here, as its content can be read without a signature.
    if (dwLoad != XML_OK && dwLoad != kNotSigned) return dwLoad;
    TL_TRY(ReadList(model.get()));
    // Stored only once the reading is complete, so a failed attempt leaves no partial model and
    // the next call starts with a fresh one. Later calls share this object.
    m_pModel = model.Detach();
  }
  if (ppList != nullptr) {
    // The caller gets a reference of its own; the one in m_pModel lasts until the destructor. With
    // a null ppList the call only builds the model.
    m_pModel->AddRef();
    *ppList = m_pModel;
  }
  return XML_OK;
}
