#ifndef DOCSEAL_PDFUPDATEWRITER_H
#define DOCSEAL_PDFUPDATEWRITER_H

// Incremental updates written with PoDoFo: the original bytes are never
// rewritten, each update is only the objects it adds or changes, a new
// cross-reference section and a trailer, appended after them.

#include <string>
#include <vector>

#include "DocsealCommon.h"

namespace docseal {

enum class FieldKind { kSignature, kDocTimeStamp };

// A signature field's update with its placeholders: offsets within the
// whole new file (original followed by `tail`).
struct PreparedField {
  std::vector<char> tail;
  size_t contentsBegin = 0;  // the '<' of the /Contents placeholder
  size_t contentsEnd = 0;  // one past its '>'
  size_t byteRangeBegin = 0;  // the '[' of the /ByteRange placeholder
  size_t byteRangeWidth = 0;
};

// Appends an invisible signature field on the first page whose value is a
// signature dictionary of `kind` with room for `room` bytes of signature,
// and fills its /ByteRange for the file it makes. PDF_ERROR_BAD_PDF when
// PoDoFo cannot read the document, PDF_ERROR_UNSUPPORTED for an encrypted
// one or one without pages.
DWORD AppendSignatureField(ByteView original, FieldKind kind, size_t room, PreparedField* out);

// Writes `signature` as hex into the placeholder of `field` in `file` (the
// original followed by the field's tail): false when it does not fit.
bool FillSignature(const PreparedField& field, BYTE* file, const BYTE* signature, size_t size);

// Validation data for /DSS: encoded certificates and OCSP responses, and
// the /VRI entry of one signature (the upper-case hex SHA-1 of its
// /Contents bytes) that names which of them it uses.
struct ValidationData {
  std::vector<Bytes> certificates;
  std::vector<Bytes> responses;
  std::string vriKey;  // empty: no /VRI entry
};

// Appends an update that adds the data to the document's /DSS (made when
// there is none); entries already there are not repeated.
DWORD AppendValidationData(ByteView original, const ValidationData& data, std::vector<char>* tail);

}  // namespace docseal

#endif
