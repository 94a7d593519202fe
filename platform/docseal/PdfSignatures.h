#ifndef DOCSEAL_PDFSIGNATURES_H
#define DOCSEAL_PDFSIGNATURES_H

// docseal's operations over one document, with the caller's crypto
// provider: what the IPDF object does between its argument checks and its
// outputs.

#include <stdlib.h>

#include <string>
#include <utility>

#include "DocsealCommon.h"
#include "docseal/PDFCryptoProvider.h"

namespace docseal {

// A buffer handed out through IPDF FreeMemory (malloc's, see ov::AllocateBuffer), freed here
// unless released.
class Output {
 public:
  Output() = default;
  ~Output() { free(m_data); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  // The bytes of `first` followed by `second`; false when out of memory.
  bool Assign(ByteView first, const void* second, size_t secondSize);
  // Room for `size` bytes, not yet written; false when out of memory.
  bool Allocate(size_t size);
  // Appends in place (the buffer may move); false when out of memory.
  bool Append(const void* data, size_t size);
  BYTE* Data() const { return m_data; }
  size_t Size() const { return m_size; }
  ByteView View() const { return {m_data, m_size}; }
  void Swap(Output& other) {
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
  }
  void HandOut(BYTE** data, DWORD* size) {
    *data = m_data;
    *size = m_size;
    m_data = nullptr;
    m_size = 0;
  }

 private:
  BYTE* m_data = nullptr;
  size_t m_size = 0;
};

class PdfSignatures {
 public:
  explicit PdfSignatures(IPDFCryptoProvider* provider) : m_provider(provider) {}

  DWORD Count(ByteView pdf, DWORD* count);
  DWORD Sign(const PDFSignerKeyInfo& key, ByteView pdf, Output* signedPdf);
  DWORD Verify(ByteView pdf, DWORD index, PDFVerifyResult* result);
  DWORD SignerCertificate(ByteView pdf, DWORD index, void** certificate);
  DWORD SignType(ByteView pdf, DWORD index, DWORD* type);
  DWORD TimeInfo(ByteView pdf, DWORD index, PDFTimeInfo* info);
  DWORD BeginExternal(DWORD mode, ByteView pdf, std::string* text, Output* prepared, Output* toSign);
  DWORD EndExternal(const PDFSignerKeyInfo& key, ByteView signature, ByteView prepared, Output* signedPdf);

 private:
  IPDFCryptoProvider* m_provider;
};

}  // namespace docseal

#endif
