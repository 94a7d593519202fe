#ifndef OVSIGN_FORMATS_CMS_SPLIT_H
#define OVSIGN_FORMATS_CMS_SPLIT_H

// The step the split encodings of signed and enveloped data share: where the
// content of a ContentInfo's split encoding belongs.

#include "formats/SPKIFormatsCms.h"

namespace spkisplit {

// The content offset inside the split encoding of a ContentInfo: the inner
// object's offset (ContentInfo op 13) plus the content's offset within the
// inner object, found by a fresh object of the class (its locate operation).
BOOL ContentOffsetInContentInfo(IPKIFormatsLibrary* pLibrary, DWORD dwClass, const Blob* pEncoded,
                                ULONGLONG* pqwOffset);

}  // namespace spkisplit

#endif
