/*
 * Gives tests a provider whose output is predictable and whose failures can be switched on. The
 * factory hands out heap objects that end themselves on Release, while arrays from the coder go
 * back through the factory's FreeMemory, which counts the calls. Generators draw on one counter
 * inside the factory, so their bytes run on from one generator to the next and the factory must
 * outlive them. A failure code has to be set before the matching create call to take effect.
 */
#ifndef OVDSIG_FAKEXMLFACTORY_H
#define OVDSIG_FAKEXMLFACTORY_H

// A provider factory for the library's tests: only its Base64 coder (plain
// Base64 with "=" padding) and its generator (bytes 0, 1, 2, ... on from
// where the last call stopped) work; every other creator answers 7.

#include <cstring>
#include <string>

#include "ovdsig/XMLProviders.h"

namespace dsigtest {

class FakeBase64Coder : public IXMLBASE64Coder {
 public:
  DWORD GetVersion() override { return kVersion; }
  ULONGLONG Release() override {
    delete this;
    return 0;
  }
  DWORD Encode(const BYTE* pData, DWORD cbData, char** ppszText) override {
    // Empty input is an error here, and the output pointer stays unwritten.
    if (cbData == 0) return XML_NO_MEMORY;
    std::string text;
    for (DWORD i = 0; i < cbData; i += 3) {
      // Packs up to three bytes into 24 bits, with zeros for missing ones. A lone "M" (0x4D) gives
      // 0x4D0000, whose sextets 19 and 16 are "T" and "Q"; padding makes it "TQ==".
      DWORD n = (DWORD)pData[i] << 16 | (i + 1 < cbData ? (DWORD)pData[i + 1] << 8 : 0) |
                (i + 2 < cbData ? pData[i + 2] : 0);
      text += kAlphabet[n >> 18 & 63];
      text += kAlphabet[n >> 12 & 63];
      text += i + 1 < cbData ? kAlphabet[n >> 6 & 63] : '=';
      text += i + 2 < cbData ? kAlphabet[n & 63] : '=';
    }
    *ppszText = new char[text.size() + 1];
    memcpy(*ppszText, text.c_str(), text.size() + 1);
    return XML_OK;
  }
  DWORD Decode(const char* pszText, BYTE** ppbData, DWORD* pcbData) override {
    std::string bytes;
    DWORD n = 0, bits = 0;
    for (const char* p = pszText; *p != 0; ++p) {
      // Padding, line breaks and other characters outside the alphabet are skipped, not refused.
      const char* pAt = *p != '=' ? strchr(kAlphabet, *p) : nullptr;
      if (pAt == nullptr) continue;
      n = n << 6 | (DWORD)(pAt - kAlphabet);
      bits += 6;
      // "TQ==" gives 19, then 16: n is 1232 with 12 bits, and 1232 >> 4 is 77, "M". The four bits
      // left over are dropped.
      if (bits >= 8) {
        bits -= 8;
        bytes += (char)(n >> bits & 0xFF);
      }
    }
    *ppbData = new BYTE[bytes.size() + 1];
    memcpy(*ppbData, bytes.data(), bytes.size());
    *pcbData = (DWORD)bytes.size();
    return XML_OK;
  }

 private:
  static constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
};

class FakeGenerator : public IXMLPRNGenerator {
 public:
  explicit FakeGenerator(BYTE* pNext) : m_pNext(pNext) {}
  DWORD GetVersion() override { return kVersion; }
  ULONGLONG Release() override {
    delete this;
    return 0;
  }
  DWORD Generate(BYTE* pBuffer, DWORD cbBuffer) override {
    // The counter is a BYTE, so 0 follows 255.
    for (DWORD i = 0; i < cbBuffer; ++i) pBuffer[i] = (*m_pNext)++;
    return XML_OK;
  }

 private:
  BYTE* m_pNext;
};

class FakeXMLFactory : public IXMLCryptoProviderFactory {
 public:
  // Another version changes only what the factory reports; its coder and generator still answer
  // kVersion.
  explicit FakeXMLFactory(DWORD dwVersion = kVersion) : m_dwVersion(dwVersion) {}
  ~FakeXMLFactory() override = default;

  // Bytes and texts of the coder: new[] arrays.
  DWORD GetVersion() override { return m_dwVersion; }
  DWORD FreeMemory(void* pData, ULONGLONG) override {
    // Counts null pointers too, which delete[] ignores.
    ++m_frees;
    delete[] static_cast<char*>(pData);
    return XML_OK;
  }
  DWORD CreateHash(DWORD, IXMLHash**) override { return XML_UNSUPPORTED; }
  DWORD CreatePrivateKey(const XMLPrivateKeyInfo*, IXMLPrivateKey**) override { return XML_UNSUPPORTED; }
  DWORD CreateCertificate(IXMLCertificate**) override { return XML_UNSUPPORTED; }
  DWORD CreateSignatureStore(IXMLSignatureStore**) override { return XML_UNSUPPORTED; }
  DWORD CreateCAdESSignatureStore(IXMLCAdESSignatureStore**) override { return XML_UNSUPPORTED; }
  DWORD CreatePRNGenerator(IXMLPRNGenerator** ppGenerator) override {
    // On a set failure the output pointer is left as the caller had it.
    if (m_dwGeneratorFailure != XML_OK) return m_dwGeneratorFailure;
    *ppGenerator = new FakeGenerator(&m_next);
    return XML_OK;
  }
  DWORD CreateCAServices(IXMLCAServices**) override { return XML_UNSUPPORTED; }
  DWORD CreateBASE64Coder(IXMLBASE64Coder** ppCoder) override {
    if (m_dwCoderFailure != XML_OK) return m_dwCoderFailure;
    *ppCoder = new FakeBase64Coder();
    return XML_OK;
  }
  DWORD CreateOtherTSLPointer(IXMLOtherTSLPointer**) override { return XML_UNSUPPORTED; }
  DWORD CreateServiceInformationExtension(BOOL, ULONGLONG, IXMLServiceInformationExtension**) override {
    return XML_UNSUPPORTED;
  }
  DWORD CreateQualificationElement(IXMLQualificationElement**) override { return XML_UNSUPPORTED; }
  DWORD CreateTSPService(IXMLTSPService**) override { return XML_UNSUPPORTED; }
  DWORD CreateTrustServiceProvider(IXMLTrustServiceProvider**) override { return XML_UNSUPPORTED; }
  DWORD CreateTSL(IXMLTSL**) override { return XML_UNSUPPORTED; }

  DWORD m_dwCoderFailure = XML_OK;
  DWORD m_dwGeneratorFailure = XML_OK;
  BYTE m_next = 0;
  int m_frees = 0;

 private:
  DWORD m_dwVersion;
};

}  // namespace dsigtest

#endif
