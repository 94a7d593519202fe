#ifndef OVSIGN_FORMATS_SPKIFORMATSTEXT_H
#define OVSIGN_FORMATS_SPKIFORMATSTEXT_H

// Text bounds of the adapter. Callers size the output buffers; the adapter
// never writes more than these into one of them.
#include <stddef.h>

// One text output (a name, an address, a URL ...), terminator included.
constexpr size_t kSPKITextBytes = 1024;
// One OID text, terminator included.
constexpr size_t kSPKIOidBytes = 128;
// A composed distinguished name.
constexpr size_t kSPKINameChars = 2048;
// A signer's issuer text, terminator included (it is not bound by
// kSPKITextBytes).
constexpr size_t kSPKIIssuerTextBytes = 2048;

// The Windows-1251 form of a UTF-8 literal of the system's texts.
const char* SPKIText(const char* pszUtf8);

#endif
