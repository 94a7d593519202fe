/*
 * Builds the certificate block of a report in the caller's fixed buffer. FormatCertificateInfoText
 * first settles where the values come from, a certificate or the separate arguments, and then
 * appends one line for each value that can be formatted. Values taken from a certificate are
 * copied into local buffers, so the decoded object can be released before any text is written.
 * Names travel as full distinguished names and are cut down to the common name just before output.
 * FormatCertificateInfoTextEx turns name objects into such text and hands over to the first
 * function.
 */
#include "formats/names/CertificateInfoText.h"

#include <string>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsText.h"
#include "formats/SPKIFormatsWide.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"

namespace {

// The common name of a distinguished name given as text; empty without one.
std::string CommonName(SPKIFormats* pFormats, const char* pszName) {
  if (!pFormats || !pszName || !*pszName) return "";
  // The buffer starts zeroed, so if the parser writes nothing the result is empty. Returning
  // through c_str() cuts the string at its first zero; otherwise empty() would be false for a name
  // without a common name.
  std::string cn(kSPKITextBytes, '\0');
  pFormats->ParseDistinguishedName(pszName, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &cn[0], nullptr,
                                   nullptr, nullptr);
  return cn.c_str();
}

// A name object as 8-bit text; empty when it cannot be read.
std::string NameText(SPKIFormats* pFormats, IPKIName* pName) {
  IPKIFormatsLibrary* pLibrary = pFormats ? pFormats->GetPKIInterface() : nullptr;
  if (!pName || !pLibrary) return "";
  return SPKIGuard(std::string(), [&] {
    std::wstring wide;
    if (!ReadWide(wide, [&](LPWSTR b, DWORD* c) { return pName->GetText(b, c); })) return std::string();
    // Allows four bytes for each wide character plus the closing zero, so 10 characters get 41
    // bytes. The conversion reports success as 0.
    std::string text(wide.size() * 4 + 1, '\0');
    if (pLibrary->WideToMultiByte(wide.c_str(), &text[0], (DWORD)text.size()) != 0) return std::string();
    return std::string(text.c_str());
  });
}

}  // namespace

char* FormatCertificateInfoText(SPKIFormats* pFormats, const char* pszMessage, const char* pszOCSPAddress,
                                const char* pszOCSPPort, const char* pszIssuer, const BYTE* pSerial,
                                const BYTE* pIssuerKeyID, const char* pszSubject, const BYTE* pSubjectKeyID,
                                const Blob* pCertificateBlob, IPKICertificate* pCertificate, char* pszBuffer,
                                size_t cbBuffer) {
  if (!pszBuffer) return pszBuffer;
  // A buffer of size zero has no room even for the terminator, so it is not touched here.
  if (cbBuffer) pszBuffer[0] = '\0';

  // A certificate given replaces the separate values with its own.
  std::string issuer(kSPKITextBytes, '\0'), subject(kSPKITextBytes, '\0');
  BYTE serial[20], subjectID[32], issuerID[32];
  IPKICertificate* decoded = nullptr;
  // If the blob cannot be decoded, the certificate object passed in is used, and without one the
  // separate values stand. Only the decoded object is owned here.
  if (pFormats && pCertificateBlob && pCertificateBlob->data && pFormats->DecodeCertificate(pCertificateBlob, &decoded))
    pCertificate = decoded;
  if (pFormats && pCertificate) {
    // Cleared before the getters run, so a getter that fails leaves its line out and the caller's
    // value does not end up beside those of the certificate.
    pszIssuer = pszSubject = nullptr;
    pSerial = pSubjectKeyID = pIssuerKeyID = nullptr;
    if (pFormats->GetCertificateIssuerAndSerial(pCertificate, &issuer[0], serial, nullptr))
      pszIssuer = issuer.c_str(), pSerial = serial;
    if (pFormats->GetCertificateSubjectInfo(pCertificate, &subject[0], nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr))
      pszSubject = subject.c_str();
    // Asked separately from the subject name, so that failing to get one does not lose the other.
    if (pFormats->GetCertificateSubjectInfo(pCertificate, nullptr, subjectID, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr))
      pSubjectKeyID = subjectID;
    uint32_t present = 0;
    // The call can succeed for a certificate without an issuer key identifier, so the flag is
    // checked as well.
    if (pFormats->GetCertificateKeyIdentifierFlag(pCertificate, &present, issuerID) && present)
      pIssuerKeyID = issuerID;
  }
  if (decoded) decoded->Release();

  TextBuilder text(pszBuffer, cbBuffer);
  // The OCSP address is shown only below a message, and the port only behind an address.
  if (pszMessage) {
    text.Append(pszMessage).Append(".\n");
    if (pszOCSPAddress) {
      text.Append(OV_TEXT("DNS-ім'я чи IP-адреса OCSP-сервера: ")).Append(pszOCSPAddress);
      if (pszOCSPPort) text.Append(":").Append(pszOCSPPort);
      text.Append(".\n");
    }
  }
  text.Append(OV_TEXT("Інформація про сертифікат:")).Append("\n");

  // Room for three characters for each of 32 bytes plus the zero, 97 in total. The lines share
  // this buffer, so each value must be appended before the next is formatted.
  char hex[3 * 32 + 1];
  bool written = false;
  auto line = [&](const char* label, const char* value) {
    text.Append(label).Append(value).Append("\n");
    written = true;
  };
  if (pFormats && pSerial && pFormats->FormatSerialHex(pSerial, FALSE, hex)) line(OV_TEXT("РН сертифіката: "), hex);
  std::string owner = CommonName(pFormats, pszSubject);
  if (!owner.empty()) line(OV_TEXT("Власник: "), owner.c_str());
  if (pFormats && pSubjectKeyID && pFormats->FormatKeyIDHex(pSubjectKeyID, FALSE, hex))
    line(OV_TEXT("Ід. відкр. ключа власника: "), hex);
  std::string authority = CommonName(pFormats, pszIssuer);
  if (!authority.empty()) line(OV_TEXT("ЦСК: "), authority.c_str());
  // Being last, this line does not need to set written. The placeholder appears only when this
  // identifier is missing and no earlier line was added.
  if (pFormats && pIssuerKeyID && pFormats->FormatKeyIDHex(pIssuerKeyID, FALSE, hex))
    text.Append(OV_TEXT("Ід. відкр. ключа ЦСК: ")).Append(hex).Append("\n");
  else if (!written)
    text.Append(OV_TEXT("Відстуня")).Append("\n");
  return pszBuffer;
}

char* FormatCertificateInfoTextEx(SPKIFormats* pFormats, const char* pszMessage, const char* pszOCSPAddress,
                                  const char* pszOCSPPort, IPKIName* pIssuer, const BYTE* pSerial,
                                  const BYTE* pIssuerKeyID, IPKIName* pSubject, const BYTE* pSubjectKeyID,
                                  const Blob* pCertificateBlob, IPKICertificate* pCertificate, char* pszBuffer,
                                  size_t cbBuffer) {
  std::string issuer = NameText(pFormats, pIssuer), subject = NameText(pFormats, pSubject);
  return FormatCertificateInfoText(pFormats, pszMessage, pszOCSPAddress, pszOCSPPort,
                                   pIssuer ? issuer.c_str() : nullptr, pSerial, pIssuerKeyID,
                                   pSubject ? subject.c_str() : nullptr, pSubjectKeyID, pCertificateBlob,
                                   pCertificate, pszBuffer, cbBuffer);
}
