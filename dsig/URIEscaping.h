#ifndef OVDSIG_URIESCAPING_H
#define OVDSIG_URIESCAPING_H

// Reference URIs of data items: names escaped for a Reference's URI
// attribute and unescaped when a signature is read.

#include "XMLText.h"

// EscapeURI returns the name as UTF-8 with every byte but ASCII letters,
// digits and "-._~/" written as %XX (upper-case hex), as new parser text;
// null for a null text or one that is not UTF-16.
ParserText EscapeURI(const XMLCh* pszURI);

// UnescapeURI decodes %XX escapes into bytes read as UTF-8. A URI that
// cannot be read that way (a character above U+00FF, a malformed escape,
// bytes that are not UTF-8) comes back with only its %20s turned into
// spaces; null when even that fails.
ParserText UnescapeURI(const XMLCh* pszURI);

#endif
