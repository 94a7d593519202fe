#pragma once
// docseal as its tests reach it: loaded by file name through winport, as
// the core library does, one IPDF object per test with the OpenSSL test
// provider set, and buffers it hands out taken over as vectors.

#include <string>
#include <vector>

#include <openssl/asn1.h>

#include "TestPdfProvider.h"
#include "docseal/PDFInterface.h"
#include "winport.h"

namespace ovtest {

// The DER element a /Contents hex text holds, without its zero padding.
inline bool DecodeHexText(const std::string& hex, PdfBytes* out) {
  out->clear();
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out->push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  const unsigned char* p = out->data();
  long length = 0;
  int tag = 0, cls = 0;
  if (out->empty() || (ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(out->size())) & 0x80)) return false;
  out->resize(static_cast<size_t>(p - out->data()) + static_cast<size_t>(length));
  return true;
}

class DocsealSession {
 public:
  DocsealSession() {
    m_module = LoadLibrary(PDF_LIBRARY_NAME);
    auto get = m_module ? reinterpret_cast<PFN_PDFGetInterface>(GetProcAddress(m_module, PDF_EXPORT_GET_INTERFACE))
                        : nullptr;
    if (get == nullptr || get(&m_pdf) == 0 || m_pdf == nullptr) {
      m_pdf = nullptr;
      return;
    }
    m_pdf->SetCryptoProvider(&provider);
  }
  ~DocsealSession() {
    if (m_pdf) m_pdf->Release();
    if (m_module) FreeLibrary(m_module);
  }
  DocsealSession(const DocsealSession&) = delete;
  DocsealSession& operator=(const DocsealSession&) = delete;

  IPDF* operator->() const { return m_pdf; }
  explicit operator bool() const { return m_pdf != nullptr; }

  // Takes over what docseal handed out.
  PdfBytes Take(BYTE* data, DWORD size) {
    PdfBytes out(data, data + size);
    m_pdf->FreeMemory(data, size);
    return out;
  }
  DWORD Sign(PDFSignerKeyInfo& key, const PdfBytes& pdf, PdfBytes* out) {
    BYTE* data = nullptr;
    DWORD size = 0;
    const DWORD rc = m_pdf->SignData(&key, pdf.data(), pdf.size(), &data, &size, 0);
    if (rc == PDF_OK) *out = Take(data, size);
    return rc;
  }
  DWORD Verify(const PdfBytes& pdf, DWORD index) {
    void* certificate = nullptr;
    TestSignInfo info;
    PDFVerifyResult result = {1, &certificate, &info};
    const DWORD rc = m_pdf->VerifyData(pdf.data(), pdf.size(), index, &result);
    provider.ReleaseObject(certificate);
    return rc;
  }
  DWORD Count(const PdfBytes& pdf) {
    DWORD count = 0;
    return m_pdf->GetSignsCount(pdf.data(), pdf.size(), &count) == PDF_OK ? count : ~0ul;
  }

  TestPdfProvider provider;

 private:
  HMODULE m_module = nullptr;
  IPDF* m_pdf = nullptr;
};

}  // namespace ovtest
