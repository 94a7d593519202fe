// The fuzz entry point over docseal's reading operations: counting, and
// for the first signatures their type, times, signer and verification,
// with the OpenSSL test provider behind them. No input may crash, leak or
// run without bound.
#include <cstddef>
#include <cstdint>

#include "DocsealTestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ovtest::DocsealSession* s_pdf = new ovtest::DocsealSession();
  ovtest::DocsealSession& pdf = *s_pdf;
  if (!pdf || size == 0) return 0;
  DWORD count = 0;
  if (pdf->GetSignsCount(data, size, &count) != PDF_OK) return 0;
  for (DWORD i = 0; i < count && i < 3; ++i) {
    DWORD type = 0;
    pdf->GetSignType(data, size, i, &type);
    PDFTimeInfo times = {};
    times.dwVersion = 1;
    pdf->GetSignTimeInfo(data, size, i, &times);
    void* certificate = nullptr;
    if (pdf->GetSignerInfo(data, size, i, &certificate) == PDF_OK) pdf.provider.ReleaseObject(certificate);
    certificate = nullptr;
    ovtest::TestSignInfo info;
    PDFVerifyResult result = {1, &certificate, &info};
    if (pdf->VerifyData(data, size, i, &result) == PDF_OK) pdf.provider.ReleaseObject(certificate);
  }
  return 0;
}
