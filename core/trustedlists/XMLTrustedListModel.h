#ifndef OVSIGN_TRUSTEDLISTS_XMLTRUSTEDLISTMODEL_H
#define OVSIGN_TRUSTEDLISTS_XMLTRUSTEDLISTMODEL_H

// The trusted-list model the XML provider factory makes for ovdsig's list
// parser (and for the tests' own reader): counted objects that only hold
// what the parser stores (ovdsig/XMLProviders.def says what each operation
// answers). Each maker returns a new object with one reference,
// or null when memory runs out.

#include "ovdsig/XMLProviders.h"

IXMLTSL* NewXMLTSL();
IXMLOtherTSLPointer* NewXMLOtherTSLPointer();
IXMLTrustServiceProvider* NewXMLTrustServiceProvider();
IXMLTSPService* NewXMLTSPService();
IXMLQualificationElement* NewXMLQualificationElement();
// NewXMLServiceInformationExtension: a Qualifications extension for kind
// 3, an AdditionalServiceInformation for kind 5, the plain extension for
// any other kind; with the flag and the kind set.
IXMLServiceInformationExtension* NewXMLServiceInformationExtension(BOOL bCritical, ULONGLONG qwKind);

// Extension kinds.
enum : ULONGLONG {
  XML_EXTENSION_OTHER = 1,
  XML_EXTENSION_EXPIRED_CERTS_REVOCATION_INFO = 2,
  XML_EXTENSION_QUALIFICATIONS = 3,
  XML_EXTENSION_TAKEN_OVER_BY = 4,
  XML_EXTENSION_ADDITIONAL_SERVICE_INFORMATION = 5,
};

#endif
