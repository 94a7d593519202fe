// ov: own unit (file-local names shared with other files)
#include "certificates/cmp/CMPJSONQueries.h"

#include <string.h>

#include <string>
#include <vector>

#include "RefHolder.h"
#include "certificates/KeyContainerCertificates.h"
#include "certificates/NetFacade.h"
#include "certificates/TrustedListChecks.h"
#include "certificates/cmp/CMPCertificateDownload.h"
#include "certificates/cmp/CMPClient.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/codecs/TextCodecs.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

// The window kind passed to ShowProgressWindow while JSONQueryExchange waits for the server.
constexpr DWORD kProgressDownload = 13;

// The operator's message names the step that failed: kTextOne for a row that gives no usable
// certificate, kTextMany for the list and the bundle, kTextCheck and kTextSave for the check and
// the save in GetCertificateBySNFromCMP.
const char* const kTextOne = OV_TEXT("Виникла помилка при отриманні сертифікату з CMP-сервера ЦСК");
const char* const kTextMany = OV_TEXT("Виникла помилка при отриманні сертифікатів");
const char* const kTextSave = OV_TEXT("Виникла помилка при збереженні отриманого сертифіката");
const char* const kTextCheck = OV_TEXT("Виникла помилка при перевірці завантажених сертифікатів");

template <class T>
using Ref = ov::RefHolder<T>;

// Hands back the code it was given, so that a caller can show the message and leave in one return
// statement.
DWORD Report(DWORD dwCode, const char* pszMessage, char* pszErrorText, HWND hParent) {
  ReportErrorEx(dwCode, nullptr, pszMessage, pszErrorText, GetCertificateDialogs(), hParent, 0);
  return dwCode;
}

// Folds a null string object and a null text into one null, which callers must test before strcmp
// or std::string sees it.
const char* TextOf(IJSONString* p) {
  return p != nullptr && p->GetText() != nullptr ? p->GetText() : nullptr;
}

// A row's string member, null when missing or not a string.
std::string RowText(IJSONObject* pRow, const char* pszName, bool* pbFound) {
  // The text is copied into a std::string because the holder gives up its reference on return. An
  // absent member and an empty text both come back as an empty string, so only pbFound tells them
  // apart.
  Ref<IJSONString> value;
  *pbFound = pRow->GetString(pszName, value.out()) && TextOf(value.get()) != nullptr;
  return *pbFound ? std::string(TextOf(value.get())) : std::string();
}

// The "certificates" rows of an answer, or 33 reported.
DWORD RowsOf(JSONResponse* pResponse, IJSONArray** ppRows, char* pszErrorText, HWND hParent) {
  // An answer may have a proper "response" object and still lack this array; that counts as a
  // format error, while an empty array passes here and is left to the caller.
  if (!pResponse->GetArray("certificates", ppRows))
    return Report(OV_ERROR_DATA_FORMAT, CMPTextParse(), pszErrorText, hParent);
  return 0;
}

// Whether a row passes the filters: 0 taken, 7 skipped, 6 unreadable.
DWORD SelectRow(IJSONObject* pRow, DWORD dwKeyType, ULONGLONG qwKeyUsage, const SYSTEMTIME* pTime) {
  // The filters run in a fixed order and the first one that fails decides. The caller must keep
  // the two failures apart: OV_ERROR_END_OF_ENUM drops this row only, whereas OV_ERROR_MEMORY ends
  // the whole listing.
  SPKIFormats* pFormats = ThePKIFormats();
  ULONGLONG n = 0;
  if (dwKeyType != 0) {
    if (!GetIntegerMember(pRow, "KeyType", &n))
      return OV_ERROR_MEMORY;
    // A text that is not a number reads as 0, which can't equal the non-zero type asked for, so
    // such a row is skipped and not treated as unreadable.
    if (n != dwKeyType)
      return OV_ERROR_END_OF_ENUM;
  }
  if (qwKeyUsage != 0) {
    if (!GetIntegerMember(pRow, "KeyUsage", &n))
      return OV_ERROR_MEMORY;
    // Every bit asked for must be present, and further bits do no harm. With a mask of 3, a row of
    // 7 gives 7 & 3 = 3 and is taken; a row of 1 gives 1 and is skipped.
    if ((n & qwKeyUsage) != qwKeyUsage)
      return OV_ERROR_END_OF_ENUM;
  }
  if (pTime != nullptr) {
    SYSTEMTIME end = {};
    if (!GetDateTimeMember(pRow, "EndTime", &end))
      return OV_ERROR_MEMORY;
    // An end time equal to the given time still passes, since only a negative result skips the
    // row.
    if (pFormats->CompareSystemTimes(&end, pTime) < 0)
      return OV_ERROR_END_OF_ENUM;
  }
  return 0;
}

}  // namespace

// Writes the request, sends it and takes the answer only when its type repeats the request's. The
// result pointer is cleared first, so after a later failure the caller finds null there and has
// nothing to release.
DWORD JSONQueryExchange(JSONRequest* pRequest, const char* pszAddress, const char* pszPort,
                        JSONResponse** ppResponse, HWND hParent, char* pszErrorText) {
  if (ppResponse == nullptr || pRequest == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *ppResponse = nullptr;
  const BOOL bShow = GetCertificateDialogs();
  std::string address, port;
  // Address and port are taken as a pair. With a null or empty address both come from the settings
  // and a port passed alone is ignored; with an address but a null port, the port is empty.
  if (pszAddress != nullptr && pszAddress[0] != '\0') {
    address = pszAddress;
    port = pszPort != nullptr ? pszPort : "";
  } else {
    char szAddress[257] = {};
    char szPort[6] = {};
    if (const DWORD r = GetCMPServerAddress(szAddress, szPort, hParent, pszErrorText, !bShow, 0, FALSE))
      return Report(r, CMPTextAddress(), pszErrorText, hParent);
    address = szAddress;
    port = szPort;
  }
  Ref<IJSONMemoryBuffer> written;
  // The request is held to the same bound as an answer, 8 << 20 = 8388608 bytes.
  if (!pRequest->Write(written.out()) || !written || written->GetSize() > CMP_JSON_ANSWER_MAX)
    return Report(OV_ERROR_MEMORY, CMPTextBuild(), pszErrorText, hParent);
  if (bShow)
    ShowProgressWindow(kProgressDownload, OV_TEXT("Завантаження сертифікатів з CMP-сервера ЦСК"), FALSE, 0, hParent);
  Blob answer = {0, nullptr};
  ULONGLONG qwLength = 0;
  const DWORD dwExchanged =
      CMPExchange(address.c_str(), port.c_str(), written->GetData(), written->GetSize(), &answer.data, &qwLength);
  answer.length = qwLength;
  // Closed before the result is looked at, so the progress window is gone on failure too, ahead of
  // any error dialog.
  if (bShow)
    CloseProgressWindow(hParent);
  if (dwExchanged != 0)
    return Report(dwExchanged, CMPTextExchange(), pszErrorText, hParent);
  Ref<JSONResponse> response(JSONResponse::Create());
  // The length is tested before the cast to size_t and before the parser sees the data. Read has
  // to finish before the buffer is freed just below.
  const bool bRead = response && answer.length <= CMP_JSON_ANSWER_MAX &&
                     response->Read(answer.data, size_t(answer.length));
  ThePKIFormats()->FreeBlob(&answer);
  // The types must match byte for byte: a "ListCertificates" answer to a "GetCertificates" request
  // is refused as a format error. Only after this test does Detach pass the response's reference
  // to the caller.
  Ref<IJSONString> sent, received;
  if (!bRead || !pRequest->GetType(sent.out()) || !response->GetType(received.out()) ||
      TextOf(sent.get()) == nullptr || TextOf(received.get()) == nullptr ||
      strcmp(TextOf(sent.get()), TextOf(received.get())) != 0)
    return Report(OV_ERROR_DATA_FORMAT, CMPTextParse(), pszErrorText, hParent);
  *ppResponse = response.Detach();
  return 0;
}

// Asks for one serial number, decodes the Base64 text of the single row, checks the certificate,
// then saves it if asked and hands it out. The output is cleared at the start and filled only at
// the end, so a failure at any step leaves the caller an empty blob.
DWORD GetCertificateBySNFromCMP(const char* pszSerial, const char* pszAddress, const char* pszPort, Blob* pCertificate,
                                HWND hParent, char* pszErrorText, BOOL bSave, const SYSTEMTIME* pTime) {
  if (pCertificate != nullptr)
    *pCertificate = {0, nullptr};
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (CMPOffline())
    return OV_ERROR_OFFLINE_MODE;
  SPKIFormats* pFormats = ThePKIFormats();
  Ref<JSONRequest> request(JSONRequest::Create());
  // A null serial number is caught here, before AddFilter would get it, and is reported like a
  // request that could not be built.
  if (!request || pszSerial == nullptr || !request->SetType("GetCertificates") ||
      !request->AddFilter("Certificates", "SN", pszSerial, nullptr))
    return Report(OV_ERROR_MEMORY, CMPTextBuild(), pszErrorText, hParent);
  Ref<JSONResponse> response;
  if (const DWORD r = JSONQueryExchange(request.get(), pszAddress, pszPort, response.out(), hParent, pszErrorText))
    return r;
  Ref<IJSONArray> rows;
  if (const DWORD r = RowsOf(response.get(), rows.out(), pszErrorText, hParent))
    return r;
  Ref<IJSONObject> row;
  // Exactly one row is accepted. With two rows nothing tells which is the wanted one, so this ends
  // like an empty answer, as not found.
  if (rows->GetCount() != 1 || !rows->GetObject(0, row.out()) || !row)
    return Report(OV_ERROR_CERTIFICATE_NOT_FOUND, kTextOne, pszErrorText, hParent);
  bool bFound = false;
  const std::string text = RowText(row.get(), "Certificate", &bFound);
  Blob encoded = {0, nullptr};
  // From here on the decoded bytes belong to this function: each later exit must free them with
  // CodecFreeMemory or pass them to the caller.
  if (!bFound || !Base64Decode(text.c_str(), &encoded) || encoded.data == nullptr)
    return Report(OV_ERROR_MEMORY, kTextOne, pszErrorText, hParent);
  // The answer carries no signature: the certificate must stand on its own.
  Ref<IPKICertificate> certificate;
  // A blob that does not decode gets OV_ERROR_BAD_CERTIFICATE; otherwise the code of the check at
  // pTime is passed on as it is. This comes before the save, so a refused certificate never
  // reaches the store.
  DWORD r = pFormats->DecodeCertificate(&encoded, certificate.out()) && certificate
                ? CheckReceivedCertificate(certificate.get(), pTime)
                : OV_ERROR_BAD_CERTIFICATE;
  if (r != 0) {
    CodecFreeMemory(encoded.data);
    return Report(r, kTextCheck, pszErrorText, hParent);
  }
  if (bSave) {
    // Declared ahead of the store lookup so that it is in place for both the lookup and the save,
    // and ends with this block.
    FileStoreHold hold;
    IFSCertificates* pStore = TheStoreCertificates();
    FSCertificateEntry* pEntry = nullptr;
    // Whatever code the save gives, the caller sees OV_ERROR_FILE_STORE; a missing store is told
    // apart as not initialized.
    r = pStore == nullptr ? OV_ERROR_NOT_INITIALIZED
                          : (pStore->SaveCertificate(&encoded, &pEntry) == 0 ? 0 : OV_ERROR_FILE_STORE);
    if (r != 0) {
      CodecFreeMemory(encoded.data);
      return Report(r, kTextSave, pszErrorText, hParent);
    }
  }
  // Ownership moves to the caller here; without an output, as when only the save is wanted, the
  // bytes are freed.
  if (pCertificate != nullptr)
    *pCertificate = encoded;
  else
    CodecFreeMemory(encoded.data);
  return 0;
}

// Works in three passes: pick the serial numbers from the listed rows, download each certificate
// into one signed-data bundle, then encode the bundle, import it if asked and hand it out. It is
// all or nothing: one unreadable row or one failed download ends the call with no bundle.
DWORD ListAndDownloadCertificates(JSONRequest* pRequest, DWORD dwKeyType, ULONGLONG qwKeyUsage,
                                  const SYSTEMTIME* pTime, const char* pszAddress, const char* pszPort,
                                  Blob* pCertificates, HWND hParent, char* pszErrorText, BOOL bImport) {
  if (pCertificates != nullptr)
    *pCertificates = {0, nullptr};
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (CMPOffline())
    return OV_ERROR_OFFLINE_MODE;
  SPKIFormats* pFormats = ThePKIFormats();
  Ref<JSONResponse> response;
  if (const DWORD r = JSONQueryExchange(pRequest, pszAddress, pszPort, response.out(), hParent, pszErrorText))
    return r;
  Ref<IJSONArray> rows;
  if (const DWORD r = RowsOf(response.get(), rows.out(), pszErrorText, hParent))
    return r;
  // Collected in full before the first download, so a bad row or an overlong list is refused
  // without any download having been made.
  std::vector<std::string> serials;
  const DWORD dwCount = rows->GetCount();
  for (DWORD i = 0; i < dwCount; ++i) {
    Ref<IJSONObject> row;
    if (!rows->GetObject(i, row.out()) || !row)
      return Report(OV_ERROR_MEMORY, kTextMany, pszErrorText, hParent);
    const DWORD r = SelectRow(row.get(), dwKeyType, qwKeyUsage, pTime);
    // A row that fails a filter is no error; it also does not count towards CMP_JSON_ROWS_MAX.
    if (r == OV_ERROR_END_OF_ENUM)
      continue;
    if (r != 0)
      return Report(r, kTextMany, pszErrorText, hParent);
    bool bFound = false;
    serials.push_back(RowText(row.get(), "SN", &bFound));
    if (!bFound)
      return Report(OV_ERROR_DATA_FORMAT, kTextMany, pszErrorText, hParent);
    // A server's list may be long; the downloads it asks for are not.
    if (serials.size() > CMP_JSON_ROWS_MAX)
      return Report(OV_ERROR_DATA_FORMAT, kTextMany, pszErrorText, hParent);
  }
  if (serials.empty())
    return Report(OV_ERROR_CERTIFICATE_NOT_FOUND, kTextMany, pszErrorText, hParent);

  Ref<IPKISignedData> bundle;
  if (!pFormats->CreateEmptySignedData(bundle.out()) || !bundle)
    return Report(OV_ERROR_DATA_FORMAT, kTextMany, pszErrorText, hParent);
  for (const std::string& serial : serials) {
    Blob certificate = {0, nullptr};
    // Nothing is saved one by one (FALSE); storing is left to the import of the finished bundle,
    // so a failure halfway leaves no part of the list in the store. The same pTime serves both the
    // row filter and the certificate's check.
    if (const DWORD r =
            GetCertificateBySNFromCMP(serial.c_str(), pszAddress, pszPort, &certificate, hParent, pszErrorText, FALSE,
                                      pTime))
      return r;
    const BOOL bAdded = pFormats->AddCertificateToSignedData(bundle.get(), &certificate);
    // The download's blob came from the codec, hence CodecFreeMemory; it is freed before the
    // result is tested so that both outcomes release it.
    CodecFreeMemory(certificate.data);
    if (!bAdded)
      return Report(OV_ERROR_DATA_FORMAT, kTextMany, pszErrorText, hParent);
  }
  Blob encoded = {0, nullptr};
  if (!pFormats->EncodeSignedDataAsContentInfo(bundle.get(), &encoded))
    return Report(OV_ERROR_DATA_FORMAT, kTextMany, pszErrorText, hParent);
  if (bImport) {
    if (const DWORD r = ImportReceivedCertificates(&encoded, TRUE, hParent, nullptr, pszErrorText,
                                                   TheStoreCertificates(), FALSE, FALSE, TRUE, FALSE)) {
      // A failed import withholds the bundle as well: the output keeps the empty value set at the
      // start.
      pFormats->FreeBlob(&encoded);
      return r;
    }
  }
  if (pCertificates != nullptr)
    *pCertificates = encoded;
  else
    pFormats->FreeBlob(&encoded);
  return 0;
}

namespace {

// Builds the list query shared by the NBU code and e-mail searches, which differ only in the
// column of the "Orvels" table. The availability tests come first, so no request is built while
// offline.
DWORD ListBySubject(const char* pszColumn, const char* pszValue, DWORD dwKeyType, ULONGLONG qwKeyUsage,
                    const SYSTEMTIME* pTime, const char* pszAddress, const char* pszPort, Blob* pCertificates,
                    HWND hParent, char* pszErrorText, BOOL bImport) {
  if (pCertificates != nullptr)
    *pCertificates = {0, nullptr};
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (CMPOffline())
    return OV_ERROR_OFFLINE_MODE;
  Ref<JSONRequest> request(JSONRequest::Create());
  // The two "Certificates" filters share one table object after the "Orvels" one. "Status" is
  // asked for only without a time; with one, SelectRow compares the row's "EndTime" instead. A
  // null search value is caught before AddFilter.
  if (!request || pszValue == nullptr || !request->SetType("ListCertificates") ||
      !request->AddFilter("Orvels", pszColumn, pszValue, nullptr) ||
      !request->AddFilter("Certificates", "SubjectType", "4", nullptr) ||
      (pTime == nullptr && !request->AddFilter("Certificates", "Status", "1", nullptr)))
    return Report(OV_ERROR_MEMORY, CMPTextBuild(), pszErrorText, hParent);
  return ListAndDownloadCertificates(request.get(), dwKeyType, qwKeyUsage, pTime, pszAddress, pszPort, pCertificates,
                                     hParent, pszErrorText, bImport);
}

}  // namespace

// A null code is not caught here; ListBySubject reports it as a request that could not be built.
DWORD GetCertificatesByNBUCodeFromCMP(const char* pszCode, DWORD dwKeyType, ULONGLONG qwKeyUsage,
                                      const SYSTEMTIME* pTime, const char* pszAddress, const char* pszPort,
                                      Blob* pCertificates, HWND hParent, char* pszErrorText, BOOL bImport) {
  return ListBySubject("NBUCode", pszCode, dwKeyType, qwKeyUsage, pTime, pszAddress, pszPort, pCertificates, hParent,
                       pszErrorText, bImport);
}

// Same path as the NBU code search, with the address matched against the "EMail" column.
DWORD GetCertificatesByEMailFromCMP(const char* pszEMail, DWORD dwKeyType, ULONGLONG qwKeyUsage,
                                    const SYSTEMTIME* pTime, const char* pszAddress, const char* pszPort,
                                    Blob* pCertificates, HWND hParent, char* pszErrorText, BOOL bImport) {
  return ListBySubject("EMail", pszEMail, dwKeyType, qwKeyUsage, pTime, pszAddress, pszPort, pCertificates, hParent,
                       pszErrorText, bImport);
}
