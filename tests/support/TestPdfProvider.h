#pragma once
// A crypto provider for docseal's tests, over OpenSSL: RSA and ECDSA
// signing and verification of detached CMS signatures in pieces, hashes,
// time stamps from an RFC 3161 server on 127.0.0.1, and the validation-data
// operations over data the test hands it. Certificate objects are
// TestCertificate; a signer's private key object is an EVP_PKEY.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "docseal/PDFCryptoProvider.h"

namespace ovtest {

using PdfBytes = std::vector<BYTE>;

// A certificate object as the provider hands it out; ReleaseObject frees it.
struct TestCertificate {
  explicit TestCertificate(X509* certificate) : x509(certificate) {}
  ~TestCertificate() { X509_free(x509); }
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;
  X509* x509;
};

// What VerifyDataEnd writes into a PDFVerifyResult's sign-info record.
struct TestSignInfo {
  DWORD filled = 0;
  char subject[256] = {};
};

// A signer read from PEM files, with its record for docseal.
class TestPdfSigner {
 public:
  TestPdfSigner() = default;
  ~TestPdfSigner();
  TestPdfSigner(const TestPdfSigner&) = delete;
  TestPdfSigner& operator=(const TestPdfSigner&) = delete;
  bool Load(const std::string& keyPem, const std::string& certificatePem, DWORD signType = 1);
  PDFSignerKeyInfo& Record() { return m_record; }

 private:
  EVP_PKEY* m_key = nullptr;
  TestCertificate* m_certificate = nullptr;
  PDFSignerKeyInfo m_record = {};
};

class TestPdfProvider : public IPDFCryptoProvider {
 public:
  TestPdfProvider() = default;
  ~TestPdfProvider() override;

  // Signer chains are checked against this CA file when one is set.
  void SetTrustedCA(const std::string& caPem);
  // The time-stamp server ("http://127.0.0.1:<port>/<path>") for signature
  // and document time stamps; none: sign type 4 gets no time stamp and
  // GetTimeStamp answers PDF_ERROR_HTTP.
  void SetTimeStampServer(const std::string& url) { m_tsa = url; }
  // What GetValidationData hands out (DER certificates and OCSP
  // responses); without any it answers PDF_ERROR_OFFLINE.
  void SetValidationData(std::vector<PdfBytes> certificates, std::vector<PdfBytes> responses) {
    m_certificates = std::move(certificates);
    m_responses = std::move(responses);
  }

  // What docseal asked for, for the tests to look at.
  int validationDataCalls = 0;
  DWORD verifiedWithCertificates = 0;  // counts VerifyDataBeginWithValidationData saw
  DWORD verifiedWithResponses = 0;
  DWORD typeTokens = 0;  // tokens GetSignTypeWithValidationDataEx saw
  int liveContexts = 0;
  int liveObjects = 0;

#define PDFCP_OP(position, Ret, Name, Params) Ret Name Params override;
#include "docseal/PDFCryptoProvider.def"
#undef PDFCP_OP

 private:
  DWORD TimeStampFor(const EVP_MD* md, const BYTE* hash, size_t size, PdfBytes* token);
  void* NewCertificateObject(X509* certificate);

  X509_STORE* m_store = nullptr;
  std::string m_tsa;
  std::vector<PdfBytes> m_certificates;
  std::vector<PdfBytes> m_responses;
};

}  // namespace ovtest
