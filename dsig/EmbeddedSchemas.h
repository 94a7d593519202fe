#ifndef OVDSIG_EMBEDDEDSCHEMAS_H
#define OVDSIG_EMBEDDEDSCHEMAS_H

// The schema and DTD texts the library holds, built in from the published
// files, in slot order: 0 XML Schema DTD (structures), 1 its datatypes DTD,
// 2 xml.xsd, 3 XML Signature, 4 TS 102 231 v3.1.2, 5 XAdES 1.3.2,
// 6 TS 102 231 v3.1.2 additional types, 7 ASiC, 8 ODF digital signatures,
// 9 TS 119 612 v2.2.1, 10 XAdES 1.4.1, 11 ODF 1.0 manifest, 12 TS 119 612
// additional types, 13 TS 119 612 service information extensions.

#include <cstddef>

constexpr size_t kSchemaTextCount = 14;

struct SchemaText {
  const char* pszText;  // NUL-terminated
  size_t cbText;        // without the NUL
};

// EmbeddedSchemaText returns the text of a slot, or null past the last one.
// The texts live as long as the library.
const SchemaText* EmbeddedSchemaText(size_t nSlot);

#endif
