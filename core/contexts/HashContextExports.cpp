// The hash exports of the context API: one-shot over data or a file on a
// temporary hash context, and streams on hash contexts registered as
// children of their library context.

#include "contexts/ContextFrames.h"
#include "contexts/HashContext.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"

namespace {

// Shared by the one-shot data export and the stream exports that report a failure; the file export
// brings a text of its own.
const char* HashMessage() {
  return OV_TEXT("Виникла помилка при гешуванні даних");
}

// A context made for one call, destroyed at scope end.
struct TemporaryHash {
  // Null until Create fills it through its address. Deleting a null pointer does nothing, so the
  // destructor also fits a Create that left it unset.
  OVHashContext* p = nullptr;
  ~TemporaryHash() { delete p; }
};

// Hashes on a temporary context over `feed`, which hands it its data; the
// value then goes to the caller. Not reported here.
template <class Feed>
DWORD HashOnce(OVContext& context, DWORD dwKind, const BYTE* pCertificate, DWORD dwCertificateLength, Feed&& feed,
               BYTE** ppHash, DWORD* pdwHashLength) {
  // Declared before the first step, so its destructor runs on every return, including a failed
  // Create, feed or GetHash. GetHash has to come before the end of this scope, because the context
  // is gone once HashOnce returns.
  TemporaryHash hash;
  DWORD r = OVHashContext::Create(&context, dwKind, pCertificate, dwCertificateLength, &hash.p);
  if (r == 0)
    r = feed(*hash.p);
  if (r == 0)
    r = hash.p->GetHash(ppHash, pdwHashLength);
  return r;
}

} // namespace

OV_EXPORT OVErrorCode OVCtxHashData(void* hContext, DWORD dwKind, const BYTE* pCertificate, DWORD dwCertificateLength,
                                    const BYTE* pData, DWORD dwLength, BYTE** ppHash, DWORD* pdwHashLength) {
  return WithLibraryContext(hContext, HashMessage(), [&](OVContext& context) -> DWORD {
    if (HasMissingInput({{pData, dwLength}}))
      return CtxFail(HashMessage(), OV_ERROR_DATA_FORMAT);
    // Empty data is data: only a null pointer ends a stream.
    static const BYTE kNone = 0;
    // A null pointer that passed the check above is replaced by the address of a static byte,
    // while dwLength goes on unchanged. With pData null and dwLength 0, HashData gets a real
    // address with length 0.
    const BYTE* pUsed = pData != nullptr ? pData : &kNone;
    return CtxReported(HashMessage(),
                    HashOnce(
                        context, dwKind, pCertificate, dwCertificateLength,
                        [&](OVHashContext& hash) { return hash.HashData(pUsed, dwLength); }, ppHash, pdwHashLength));
  });
}

// The file is read in pieces, so memory does not grow with its size.
OV_EXPORT OVErrorCode OVCtxHashFile(void* hContext, DWORD dwKind, const BYTE* pCertificate, DWORD dwCertificateLength,
                                    const char* pszFileName, BYTE** ppHash, DWORD* pdwHashLength) {
  const char* pszMessage = OV_TEXT("Виникла помилка при гешуванні файла");
  return WithLibraryContext(hContext, pszMessage, [&](OVContext& context) -> DWORD {
    // Set when reading the file failed and hashing did not. HashOnce returns just a code, so this
    // flag carries the difference out to the choice of message below.
    bool bUnread = false;
    DWORD r = HashOnce(
        context, dwKind, pCertificate, dwCertificateLength,
        [&](OVHashContext& hash) -> DWORD {
          DWORD dwStart = hash.Start();
          if (dwStart != 0)
            return dwStart;
          // Holds the result of the latest Update. A false return from ReadFileInPieces has two
          // causes: a nonzero dwFed means the callback stopped the reading, and 0 means the
          // reading itself failed, which becomes OV_ERROR_BAD_PARAMETER.
          DWORD dwFed = 0;
          if (!ReadFileInPieces(pszFileName, [&](const BYTE* pPiece, DWORD dwPiece) {
                dwFed = hash.Update(pPiece, dwPiece);
                return dwFed == 0;
              })) {
            bUnread = dwFed == 0;
            return dwFed != 0 ? dwFed : DWORD(OV_ERROR_BAD_PARAMETER);
          }
          return hash.Finish();
        },
        ppHash, pdwHashLength);
    // A read failure gives its own text and leaves here, before CtxReported is called with the
    // hashing text.
    if (bUnread) {
      ReportError(OV_TEXT("Виникла помилка при зчитуванні файла з даними"), 0, FALSE);
      return r;
    }
    return CtxReported(pszMessage, r);
  });
}

OV_EXPORT OVErrorCode OVCtxHashDataBegin(void* hContext, DWORD dwKind, const BYTE* pCertificate,
                                         DWORD dwCertificateLength, void** phHash) {
  return WithLibraryContext(hContext, HashMessage(), [&](OVContext& context) -> DWORD {
    // Creation and start are two callbacks: the first makes the context and passes its code back
    // through pdwCode, the second starts the stream on it. A caller can thus go straight on to
    // OVCtxHashDataContinue with the handle it gets.
    return CreateChildWith<OVHashContext>(
        HashContextRegistry, OVContext::kHashTable, context, phHash, HashMessage(),
        [&](DWORD* pdwCode) {
          OVHashContext* pHash = nullptr;
          *pdwCode = OVHashContext::Create(&context, dwKind, pCertificate, dwCertificateLength, &pHash);
          return pHash;
        },
        [&](OVHashContext& hash) { return CtxReported(HashMessage(), hash.Start()); });
  });
}

OV_EXPORT OVErrorCode OVCtxHashDataContinue(void* hHash, const BYTE* pData, DWORD dwLength) {
  return WithChild<OVHashContext>(HashContextRegistry, OVContext::kHashTable, hHash, HashMessage(),
                                  [&](OVContext&, OVHashContext& hash) -> DWORD {
                                    return CtxReported(HashMessage(), hash.Update(pData, dwLength));
                                  });
}

OV_EXPORT OVErrorCode OVCtxHashDataEnd(void* hHash, BYTE** ppHash, DWORD* pdwHashLength) {
  return WithChild<OVHashContext>(HashContextRegistry, OVContext::kHashTable, hHash, HashMessage(),
                                  [&](OVContext&, OVHashContext& hash) -> DWORD {
                                    // Finish runs only on a started stream; otherwise the call
                                    // goes straight to GetHash. That is how a second End on the
                                    // same handle can return the value again without finishing
                                    // twice.
                                    DWORD r = hash.IsStarted() ? hash.Finish() : 0;
                                    if (r == 0)
                                      r = hash.GetHash(ppHash, pdwHashLength);
                                    return CtxReported(HashMessage(), r);
                                  });
}

OV_EXPORT void OVCtxFreeHash(void* hHash) {
  // Acts on hash handles only: a library context passed here keeps working, as the tests check.
  ReleaseChild(HashContextRegistry, OVContext::kHashTable, hHash);
}
