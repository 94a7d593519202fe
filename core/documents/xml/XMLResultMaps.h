#ifndef OVSIGN_DOCUMENTS_XML_XMLRESULTMAPS_H
#define OVSIGN_DOCUMENTS_XML_XMLRESULTMAPS_H

// Between the XML library's result numbering (XMLResult) and the core
// library's codes. Neither map fails.

#include "ovdsig/XMLProviders.h"

// XMLErrorToOV: the core code of an XMLResult coming back from ovdsig;
// 65535 above 32.
DWORD XMLErrorToOV(DWORD dwXMLResult);

// OVErrorToXML: the XMLResult a provider object returns for a failed core
// service, so that it comes back out of ovdsig as the same core code;
// XML_UNKNOWN for a core code with no XMLResult of its own.
DWORD OVErrorToXML(DWORD dwCoreCode);

#endif
