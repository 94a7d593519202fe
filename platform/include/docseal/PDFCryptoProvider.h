#ifndef DOCSEAL_PDFCRYPTOPROVIDER_H
#define DOCSEAL_PDFCRYPTOPROVIDER_H

// The crypto provider docseal calls back, by position
// (PDFCryptoProvider.def); the caller's object derives from it and hands
// itself to IPDF SetCryptoProvider. docseal writes and reads the PDF and
// leaves every cryptographic step to it:
// - signing: SignDataBegin with the caller's signer record, SignDataContinue
//   over each signed byte range in file order, SignDataEnd for a detached
//   CMS signature;
// - verifying: VerifyDataBeginEx (VerifyDataBeginWithValidationData when the
//   document holds /DSS data), VerifyDataContinue over the byte ranges,
//   VerifyDataEnd with the caller's verification record;
// - hashing (CreateHashContext, HashUpdate, HashFinal) for document time
//   stamps and the /VRI keys, GetTimeStamp and VerifyTimeStampToken for
//   document time stamps, GetValidationData for /DSS;
// - CheckDataStruct to find a signature's length inside its padded
//   placeholder.
// Contexts are the provider's; after an error other than
// PDF_ERROR_BAD_ARGUMENT docseal never touches the context again. Every
// buffer the provider hands out goes back through FreeMemory (arrays through
// FreeMemoryArray), every object through ReleaseObject.

#include "docseal/PDFRecords.h"

// The interface generation docseal expects of a provider.
#define PDF_CRYPTO_PROVIDER_VERSION 31

class IPDFCryptoProvider {
 public:
#define PDFCP_OP(position, Ret, Name, Params) virtual Ret Name Params = 0;
#include "docseal/PDFCryptoProvider.def"
#undef PDFCP_OP
  virtual ~IPDFCryptoProvider() = default;
};

#endif
