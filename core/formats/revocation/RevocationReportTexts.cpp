/*
 * Writes the Ukrainian report texts about revocation lists, OCSP checks and labelled data into a
 * buffer the caller owns. Each formatter first lets Start turn the buffer into an empty string,
 * then appends its lines through a TextBuilder and returns the same pointer it was given, so there
 * is no separate error result. The SPKIFormats adapter parses names, converts times and supplies
 * status texts; without it the text stays empty. Encoded data is turned into text by the caller's
 * callback, and both status reports end through the same helper.
 */
#include "formats/revocation/RevocationReportTexts.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/SPKIFormatsText.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"

namespace {

// The common name of a distinguished name text; empty when it has none.
std::string CommonName(SPKIFormats* pFormats, const char* pszName) {
  // All ten parts need a real buffer although only index 6 is returned. They start zero-filled, so
  // a part the parser leaves alone reads as empty.
  std::vector<std::vector<char>> parts(10, std::vector<char>(kSPKITextBytes, 0));
  pFormats->ParseDistinguishedName(pszName, parts[0].data(), parts[1].data(), parts[2].data(), parts[3].data(),
                                   parts[4].data(), parts[5].data(), parts[6].data(), parts[7].data(),
                                   parts[8].data(), parts[9].data());
  return parts[6].data();
}

std::string LocalTimeText(SPKIFormats* pFormats, const SYSTEMTIME* pUTC) {
  SYSTEMTIME local;
  // If the conversion fails the time is shown in UTC, so a report still has a time in it.
  if (!pFormats->UTCToLocalTime(pUTC, &local)) local = *pUTC;
  char text[64];
  // Numbers are not padded: 5 March 2024, 09:04:07 is written as 5/3/2024 9:4:7.
  snprintf(text, sizeof text, "%d/%d/%d %d:%d:%d", local.wDay, local.wMonth, local.wYear, local.wHour, local.wMinute,
           local.wSecond);
  return text;
}

bool AllZero(const BYTE* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// The kind and reason of a status change, in the texts the adapter gives them.
void AppendStatus(SPKIFormats* pFormats, TextBuilder& text, DWORD dwKind, DWORD dwReason) {
  // Zero-filled because the result of the call below is not checked; texts it doesn't write come
  // out empty after their labels.
  std::vector<char> kind(kSPKITextBytes, 0), reason(kSPKITextBytes, 0);
  pFormats->GetStatusChangeRequestTexts(dwKind, dwReason, kind.data(), reason.data());
  text.Append(OV_TEXT("Тип зміни статусу сертифіката: ")).Append(kind.data()).Append("\n");
  text.Append(OV_TEXT("Причина: ")).Append(reason.data()).Append("\n");
}

// The callback's text of an encoding, freed through the adapter; empty when
// there is none.
std::string CallbackText(SPKIFormats* pFormats, ReportTextCallback pfnText, const Blob* pEncoded) {
  if (!pfnText || !pEncoded) return std::string();
  char* text = pfnText(pEncoded, 0);
  if (!text) return std::string();
  // The text is copied before it is freed, so callers never have to release what the callback
  // returned.
  std::string out = text;
  pFormats->FreeMemory(text);
  return out;
}

char* Start(char* pszBuffer, size_t cbBuffer) {
  // Ends the string before any other check, so a caller that prints the buffer after an early
  // return gets an empty text and not old contents. A null buffer comes back as null and stops the
  // formatter.
  if (pszBuffer && cbBuffer) pszBuffer[0] = '\0';
  return pszBuffer;
}

}  // namespace

char* FormatCRLInfoText(SPKIFormats* pFormats, IPKICRL* pCRL, const char* pszIssuer, const BYTE* pIssuerKeyID,
                        const BYTE* pNumber, char* pszBuffer, size_t cbBuffer) {
  if (!Start(pszBuffer, cbBuffer) || !pFormats) return pszBuffer;
  std::vector<char> issuer(kSPKITextBytes, 0);
  BYTE keyID[32], number[20];
  ULONGLONG flags = 0;
  const char* name = pszIssuer;
  const BYTE* id = pIssuerKeyID;
  const BYTE* crlNumber = pNumber;
  // The list's own data replaces all three passed values, but only if it can be read; otherwise
  // the passed ones are used.
  if (pCRL && pFormats->GetCRLInfo(pCRL, issuer.data(), nullptr, nullptr, keyID, number, &flags)) {
    name = issuer.data();
    // Bits 0x2 and 0x4 say whether the key identifier and the number were present. With flags 0x2
    // the number becomes null and its line is left out, even if the caller passed one.
    id = (flags & 0x2) ? keyID : nullptr;
    crlNumber = (flags & 0x4) ? number : nullptr;
  }
  TextBuilder text(pszBuffer, cbBuffer);
  text.Append(OV_TEXT("Інформація про СВС:")).Append("\n");
  bool written = false;
  if (name && *name) {
    std::string cn = CommonName(pFormats, name);
    if (!cn.empty()) {
      text.Append(OV_TEXT("ЦСК: ")).Append(cn.c_str()).Append("\n");
      written = true;
    }
  }
  char hex[80];
  // An identifier of only zeros counts as missing and gets no line.
  if (id && !AllZero(id, 32) && pFormats->FormatKeyIDHex(id, FALSE, hex)) {
    text.Append(OV_TEXT("Ід. відкр. ключа ЦСК: ")).Append(hex).Append("\n");
    written = true;
  }
  // The number is the last possible line, so it needs no mark in written. The text for missing
  // information appears only when name, identifier and number all gave nothing.
  if (crlNumber && pFormats->FormatSerialHex(crlNumber, FALSE, hex)) {
    text.Append(OV_TEXT("РН СВС: ")).Append(hex).Append("\n");
  } else if (!written) {
    text.Append(OV_TEXT("Відстуня")).Append("\n");
  }
  return pszBuffer;
}

char* FormatCRLStatusErrorText(SPKIFormats* pFormats, const SYSTEMTIME* pRevocationTime, DWORD dwCRLReason,
                               char* pszBuffer, size_t cbBuffer) {
  if (!Start(pszBuffer, cbBuffer) || !pFormats) return pszBuffer;
  TextBuilder text(pszBuffer, cbBuffer);
  text.Append(OV_TEXT("Виникла помилка при перевірці статуса сертифіката за допомогою СВС")).Append(".\n");
  if (pRevocationTime) {
    text.Append(OV_TEXT("Опис помилки: Сертифікат був не чинний на момент використання (знайдений у СВС станом на "))
        .Append(LocalTimeText(pFormats, pRevocationTime).c_str())
        .Append(").\n");
  } else {
    text.Append(OV_TEXT("Опис помилки: Сертифікат не чинний (знайдений у СВС).")).Append("\n");
  }
  ULONGLONG kind = 0, reason = 0;
  // A CRL reason has to be turned into the kind and reason that AppendStatus expects: 6 becomes
  // kind 3 with reason 1.
  pFormats->GetOCSPStatusMapping(dwCRLReason, &kind, &reason);
  AppendStatus(pFormats, text, (DWORD)kind, (DWORD)reason);
  return pszBuffer;
}

char* FormatOCSPStatusErrorText(SPKIFormats* pFormats, const char* pszAddress, const char* pszPort,
                                const SYSTEMTIME* pTimeOfUse, DWORD dwKind, DWORD dwReason,
                                const SYSTEMTIME* pChangeTime, char* pszBuffer, size_t cbBuffer) {
  if (!Start(pszBuffer, cbBuffer) || !pFormats) return pszBuffer;
  TextBuilder text(pszBuffer, cbBuffer);
  text.Append(OV_TEXT("Виникла помилка при перевірці сертифіката через OCSP-сервер"));
  if (pszAddress && *pszAddress) {
    text.Append(OV_TEXT(" з DNS-ім'ям чи IP-адресою ")).Append(pszAddress);
    // The port is shown only after an address, as address:port; a port alone is ignored.
    if (pszPort && *pszPort) text.Append(":").Append(pszPort);
  }
  text.Append(".\n");
  if (pTimeOfUse) {
    text.Append(OV_TEXT("Опис помилки: Сертифікат був не чинний на момент використання (станом на "))
        .Append(LocalTimeText(pFormats, pTimeOfUse).c_str())
        .Append(").\n");
  } else {
    text.Append(OV_TEXT("Опис помилки: ")).Append(OV_TEXT("Сертифікат не чинний")).Append(".\n");
  }
  // Kind and reason are used as passed, so they must already be in the adapter's numbering and not
  // a raw CRL reason.
  AppendStatus(pFormats, text, dwKind, dwReason);
  if (pChangeTime)
    text.Append(OV_TEXT("Час зміни: ")).Append(LocalTimeText(pFormats, pChangeTime).c_str()).Append("\n");
  return pszBuffer;
}

char* FormatOCSPResponseText(SPKIFormats* pFormats, ReportTextCallback pfnText, const char* pszMessage,
                             IPKIOCSPResponse* pResponse, char* pszBuffer, size_t cbBuffer) {
  if (!Start(pszBuffer, cbBuffer) || !pFormats) return pszBuffer;
  TextBuilder text(pszBuffer, cbBuffer);
  if (pszMessage) text.Append(pszMessage).Append(".\n");
  text.Append(OV_TEXT("Відповідь від OCSP-сервера")).Append(": ");
  Blob encoded = {0, nullptr};
  // A missing response and one that can't be encoded give the same text, and nothing needs freeing
  // on this path.
  if (!pResponse || pResponse->Encode(&encoded) != 0) {
    text.Append(OV_TEXT("відсутня")).Append(".\n");
    return pszBuffer;
  }
  std::string shown = CallbackText(pFormats, pfnText, &encoded);
  // Freed only after the callback has read it; shown is a separate copy and remains valid.
  pFormats->FreeBlob(&encoded);
  // An empty result covers both no callback and a callback without text, and is reported as
  // present but not viewable, unlike the absent case above.
  text.Append(shown.empty() ? OV_TEXT("недоступна для перегляду") : shown.c_str()).Append(".\n");
  return pszBuffer;
}

char* FormatLabeledText(SPKIFormats* pFormats, ReportTextCallback pfnText, const char* pszLabel, const Blob* pData,
                        char* pszBuffer, size_t cbBuffer) {
  if (!Start(pszBuffer, cbBuffer) || !pFormats) return pszBuffer;
  TextBuilder text(pszBuffer, cbBuffer);
  // Null data, no callback and a callback without text all end as an empty string here, so the
  // reader sees the same "no information" text for each.
  std::string shown = CallbackText(pFormats, pfnText, pData);
  text.Append(pszLabel).Append(": ").Append(shown.empty() ? OV_TEXT("Інформація відсутня") : shown.c_str()).Append(".\n");
  return pszBuffer;
}
