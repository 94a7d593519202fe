// docseal: the PDF signature library ovsign loads by file name
// ("docseal.dylib"). PDFGetInterface hands out an IPDF object; its
// operations read with qpdf, write incremental updates with PoDoFo and leave
// every cryptographic step to the caller's crypto provider
// (platform/include/docseal/PDFInterface.h, README.md).
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "PdfSignatures.h"
#include "docseal/PDFInterface.h"

// Each working entry point checks its arguments, builds a short-lived PdfSignatures around the
// stored provider and passes its result code back, all inside Guarded. The provider pointer is the
// one thing the object keeps between calls; documents are passed in afresh each time. A caller
// gets the object from PDFGetInterface, sets a provider before anything but counting, gives result
// buffers back through FreeMemory and ends with Release.
#define DOCSEAL_EXPORT extern "C" __attribute__((visibility("default")))

namespace docseal {

namespace {

// Longest text CreateSignerBegin hands out (its caller takes at most 1041
// characters).
const size_t kMaxTextLength = 1041;

// Runs one operation: no exception leaves the library.
template <class Body>
DWORD Guarded(Body body) {
  // Unwinding destroys the body's locals before the code is returned, so an Output that was not
  // handed out frees its buffer on this path too.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // Must stay ahead of the catch-all, which would otherwise report exhausted memory as a general
    // error.
    return PDF_ERROR_MEMORY;
  } catch (...) {
    return PDF_ERROR_GENERAL;
  }
}

// Looks only for null pointers. SignData needs the private key because it signs here;
// CreateSignerEnd passes false because its signature arrives ready-made.
bool SignerUsable(const PDFSignerKeyInfo* key, bool needsPrivateKey) {
  return key != nullptr && key->pCertificate != nullptr && (!needsPrivateKey || key->pPrivateKey != nullptr);
}

class PDFObject final : public IPDF {
 public:
  DWORD Reserved0() override { return PDF_ERROR_UNSUPPORTED; }
  // There is no reference count: one call ends the object, which must have come from new, as
  // PDFGetInterface makes it. The provider is left alone.
  DWORD Release() override {
    delete this;
    return PDF_OK;
  }
  // Takes malloc's buffers, which is what Output and the text copy in CreateSignerBegin use. Null
  // is harmless, and the size is not needed.
  DWORD FreeMemory(void* pData, DWORD) override {
    free(pData);
    return PDF_OK;
  }
  DWORD SetCryptoProvider(IPDFCryptoProvider* pProvider) override {
    return Guarded([&]() -> DWORD {
      if (pProvider == nullptr) return PDF_ERROR_BAD_ARGUMENT;
      // Checked before the pointer is stored, so a refused provider leaves the earlier one in
      // place.
      if (pProvider->GetVersion() < PDF_CRYPTO_PROVIDER_VERSION) return PDF_ERROR_UNSUPPORTED;
      // Borrowed, not owned: the provider must stay alive for as long as operations are called on
      // this object.
      m_provider = pProvider;
      return PDF_OK;
    });
  }
  DWORD Operation4(const BYTE*, DWORD) override { return PDF_ERROR_UNSUPPORTED; }
  DWORD Operation5(const BYTE*, DWORD) override { return PDF_ERROR_UNSUPPORTED; }

  DWORD GetSignsCount(const BYTE* pbPDF, DWORD cbPDF, DWORD* pdwCount) override {
    return Guarded([&]() -> DWORD {
      if (!Readable(pbPDF, cbPDF) || pdwCount == nullptr) return PDF_ERROR_BAD_ARGUMENT;
      return PdfSignatures(m_provider).Count({pbPDF, cbPDF}, pdwCount);
    });
  }

  DWORD SignData(const PDFSignerKeyInfo* pKeyInfo, const BYTE* pbPDF, DWORD cbPDF, BYTE** ppbSigned,
                 DWORD* pcbSigned, DWORD dwOption) override {
    return Guarded([&]() -> DWORD {
      if (!Readable(pbPDF, cbPDF) || !SignerUsable(pKeyInfo, true) || ppbSigned == nullptr || pcbSigned == nullptr ||
          dwOption != 0)
        return PDF_ERROR_BAD_ARGUMENT;
      // Comes after the argument checks, so a bad argument is reported as such even when no
      // provider is set.
      if (m_provider == nullptr) return PDF_ERROR_CRYPTO;
      Output out;
      const DWORD rc = PdfSignatures(m_provider).Sign(*pKeyInfo, {pbPDF, cbPDF}, &out);
      // On failure the caller's two outputs stay untouched, and the destructor of out frees
      // whatever was built.
      if (rc == PDF_OK) out.HandOut(ppbSigned, pcbSigned);
      return rc;
    });
  }

  DWORD VerifyData(const BYTE* pbPDF, DWORD cbPDF, DWORD dwIndex, PDFVerifyResult* pResult) override {
    return Guarded([&]() -> DWORD {
      if (!Readable(pbPDF, cbPDF) || pResult == nullptr) return PDF_ERROR_BAD_ARGUMENT;
      if (m_provider == nullptr) return PDF_ERROR_CRYPTO;
      return PdfSignatures(m_provider).Verify({pbPDF, cbPDF}, dwIndex, pResult);
    });
  }

  DWORD GetSignerInfo(const BYTE* pbPDF, DWORD cbPDF, DWORD dwIndex, void** ppCertificate) override {
    return Guarded([&]() -> DWORD {
      if (!Readable(pbPDF, cbPDF) || ppCertificate == nullptr) return PDF_ERROR_BAD_ARGUMENT;
      if (m_provider == nullptr) return PDF_ERROR_CRYPTO;
      return PdfSignatures(m_provider).SignerCertificate({pbPDF, cbPDF}, dwIndex, ppCertificate);
    });
  }

  DWORD GetSignType(const BYTE* pbPDF, DWORD cbPDF, DWORD dwIndex, DWORD* pdwSignType) override {
    return Guarded([&]() -> DWORD {
      if (!Readable(pbPDF, cbPDF) || pdwSignType == nullptr) return PDF_ERROR_BAD_ARGUMENT;
      if (m_provider == nullptr) return PDF_ERROR_CRYPTO;
      return PdfSignatures(m_provider).SignType({pbPDF, cbPDF}, dwIndex, pdwSignType);
    });
  }

  DWORD GetSignTimeInfo(const BYTE* pbPDF, DWORD cbPDF, DWORD dwIndex, PDFTimeInfo* pTimeInfo) override {
    return Guarded([&]() -> DWORD {
      if (!Readable(pbPDF, cbPDF) || pTimeInfo == nullptr) return PDF_ERROR_BAD_ARGUMENT;
      if (m_provider == nullptr) return PDF_ERROR_CRYPTO;
      return PdfSignatures(m_provider).TimeInfo({pbPDF, cbPDF}, dwIndex, pTimeInfo);
    });
  }

  DWORD Operation12(const BYTE*, DWORD, const BYTE*, DWORD, DWORD, BYTE**, DWORD*) override {
    return PDF_ERROR_UNSUPPORTED;
  }

  DWORD CreateSignerBegin(DWORD dwMode, const void* pReserved, const BYTE* pbPDF, DWORD cbPDF, char** ppszText,
                          BYTE** ppbPrepared, DWORD* pcbPrepared, BYTE** ppbToSign, DWORD* pcbToSign) override {
    return Guarded([&]() -> DWORD {
      if (dwMode < 1 || dwMode > 3 || pReserved != nullptr || !Readable(pbPDF, cbPDF) || ppszText == nullptr ||
          ppbPrepared == nullptr || pcbPrepared == nullptr || ppbToSign == nullptr || pcbToSign == nullptr)
        return PDF_ERROR_BAD_ARGUMENT;
      if (m_provider == nullptr) return PDF_ERROR_CRYPTO;
      std::string text;
      Output prepared, toSign;
      const DWORD rc = PdfSignatures(m_provider).BeginExternal(dwMode, {pbPDF, cbPDF}, &text, &prepared, &toSign);
      if (rc != PDF_OK) return rc;
      // Longer text is cut, not refused: 2000 bytes become 1041, in a buffer of 1042 with the
      // terminator.
      const size_t length = text.size() < kMaxTextLength ? text.size() : kMaxTextLength;
      char* copy = static_cast<char*>(malloc(length + 1));
      // The last step that can fail. The outputs are written only below it, so the caller receives
      // the text and both buffers or none of them; on this return the destructors free prepared
      // and toSign.
      if (copy == nullptr) return PDF_ERROR_MEMORY;
      memcpy(copy, text.data(), length);
      copy[length] = '\0';
      *ppszText = copy;
      prepared.HandOut(ppbPrepared, pcbPrepared);
      toSign.HandOut(ppbToSign, pcbToSign);
      return PDF_OK;
    });
  }

  DWORD CreateSignerEnd(const PDFSignerKeyInfo* pKeyInfo, DWORD dwMode, const BYTE* pbSignature, DWORD cbSignature,
                        const BYTE* pbPDF, DWORD cbPDF, BYTE** ppbSigned, DWORD* pcbSigned) override {
    return Guarded([&]() -> DWORD {
      // dwMode is only range-checked here and not passed on. pbPDF goes to EndExternal as the
      // prepared document, not as the original one.
      if (!SignerUsable(pKeyInfo, false) || dwMode < 1 || dwMode > 3 || pbSignature == nullptr ||
          cbSignature == 0 || !Readable(pbPDF, cbPDF) || ppbSigned == nullptr || pcbSigned == nullptr)
        return PDF_ERROR_BAD_ARGUMENT;
      if (m_provider == nullptr) return PDF_ERROR_CRYPTO;
      Output out;
      const DWORD rc =
          PdfSignatures(m_provider).EndExternal(*pKeyInfo, {pbSignature, cbSignature}, {pbPDF, cbPDF}, &out);
      if (rc == PDF_OK) out.HandOut(ppbSigned, pcbSigned);
      return rc;
    });
  }

 private:
  // An empty document is refused like a null one, before any parsing.
  static bool Readable(const BYTE* data, DWORD size) { return data != nullptr && size > 0; }

  // Counting reads no signature: it works before a provider is set.
  IPDFCryptoProvider* m_provider = nullptr;
};

}  // namespace

}  // namespace docseal

// Answers 1 or 0, not a PDF_ code. C linkage keeps the exported name unmangled, so it can be
// looked up by that name after loading.
DOCSEAL_EXPORT int PDFGetInterface(IPDF** ppPDF) {
  if (ppPDF == nullptr) return 0;
  *ppPDF = new (std::nothrow) docseal::PDFObject();
  // The nothrow form of new yields null when memory runs out, which matters because this function
  // runs outside Guarded; *ppPDF is then null as well.
  return *ppPDF != nullptr ? 1 : 0;
}
