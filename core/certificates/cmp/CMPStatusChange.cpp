// ov: own unit (file-local names shared with other files)
// Revocation and hold of the own certificates through the CMP server.

#include "certificates/cmp/CMPStatusChange.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "RefHolder.h"
#include "certificates/CertificateCheck.h"
#include "certificates/NetFacade.h"
#include "certificates/cmp/CMPClient.h"
#include "certificates/cmp/CMPRegistration.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

// Any operation other than hold gets the revocation text, so the operation must be checked before
// this is used, as BuildStatusChangeRequest does first.
const char* BuildText(DWORD dwOperation) {
  return dwOperation == CMP_STATUS_HOLD ? OV_TEXT("Виникла помилка при формуванні запиту на блокування сертифіката")
                                        : OV_TEXT("Виникла помилка при формуванні запиту на скасування сертифіката");
}

// Wraps the parent window and the error text in a frame for ReportCMPError; all other frame
// settings keep their defaults.
void Report(DWORD dwCode, const char* pszMessage, char* pszErrorText, HWND hParent) {
  CMPFrame frame;
  frame.hParent = hParent;
  frame.pszErrorText = pszErrorText;
  ReportCMPError(frame, dwCode, pszMessage);
}

// The folder of the request files: the store's directory, empty without one.
std::string RequestFilesFolder() {
  // Taken before the store is fetched and kept until the return, so it covers the whole use of
  // pStore.
  FileStoreHold hold;
  FSCertificates* pStore = TheStoreCertificates();
  std::string folder(MAX_PATH + 1, '\0');
  if (pStore == nullptr || pStore->GetDirectory(&folder[0]) == nullptr)
    return "";
  // GetDirectory leaves a zero-ended text in a buffer of MAX_PATH + 1 characters; the cut makes
  // the string's length match the text instead of the buffer.
  folder.resize(strlen(folder.c_str()));
  return folder;
}

// The CMP server's certificate of the own certificate's authority, when its
// access point names one that may take an envelope for the own key and
// passes its check. 0 with it (or null when there is none), else the code.
DWORD FindServerForEnvelope(IPKICertificate* pCertificate, DWORD dwOperation, HWND hParent, char* pszErrorText,
                            ov::RefHolder<IPKICertificate>* pServer) {
  ov::RefHolder<IPKICertificate> server;
  const DWORD r = FindCMPServerCertificateByAIA(pCertificate, server.out(), hParent);
  // Nothing found, or no access point that could name one (50): the request
  // goes signed only.
  if (r == OV_ERROR_CERTIFICATE_NOT_FOUND || r == OV_ERROR_BAD_CERTIFICATE)
    return 0;
  // Other failures, such as a download that did not work, stop the request instead of quietly
  // lowering its protection to signed only.
  if (r != 0) {
    Report(r, BuildText(dwOperation), pszErrorText, hParent);
    return r;
  }
  // Without key agreement between the two certificates no envelope can be made. The result is 0
  // with *pServer left empty, which the caller takes as "signed only".
  if (!ThePKIFormats()->CertificatesAllowKeyAgreement(pCertificate, server.get()))
    return 0;
  // A separate pointer is passed because the check takes the address of one; the holder keeps its
  // own. A certificate that fails the check ends the request and does not fall back to signed
  // only.
  IPKICertificate* pChecked = server.get();
  if (const DWORD c = CheckCertificate(nullptr, nullptr, 0, &pChecked, nullptr, 0, nullptr, FALSE, FALSE, nullptr,
                                       nullptr))
    return c;
  *pServer = std::move(server);
  return 0;
}

// The request data: the key form of the search record for a database that
// knows it (version 2 on), else the older signed status request.
BOOL BuildRequestData(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwOperation, DWORD dwReason,
                      const char* pszAddress, const char* pszPort, Blob* pData) {
  // The version question is silent and its failure is not an error: without an address, or when
  // the exchange fails, the version counts as 0 and the older form is built. Version 1 also gives
  // the older form, version 2 the newer one.
  SPKIFormats* pFormats = ThePKIFormats();
  DWORD dwVersion = 0;
  if (pszAddress[0] != '\0' && pszPort[0] != '\0' &&
      GetCADatabaseVersion(pszAddress, pszPort, CA_DATABASE_KIND_REQUESTS, &dwVersion, TRUE, nullptr, nullptr) != 0)
    dwVersion = 0;
  if (dwVersion >= 2)
    return pFormats->BuildCMPCertificateRequest(nullptr, pKey, nullptr, uint32_t(dwOperation), uint32_t(dwReason), 0,
                                                pData);
  return pFormats->MakeCertificateStatusRequest(pCertificate, pCertificate, pKey, nullptr, nullptr, nullptr, nullptr,
                                                dwOperation, dwReason, pData);
}

}  // namespace

// Checks the operation, looks for an envelope certificate, finds the address, lets the server's
// database version choose the data form, and protects the data. The address must come before the
// data because the version question is sent to it. The caller's outputs are filled only after the
// message is built.
DWORD BuildStatusChangeRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwOperation,
                               DWORD dwReason, char* pszAddress, char* pszPort, char* pszEMail,
                               BOOL bWithoutServer, Blob* pRequest, char* pszFileName, HWND hParent,
                               char* pszErrorText) {
  // A hold is accepted with its one fixed reason only. The reason of a revocation is not checked
  // here and goes into the request as given.
  if ((dwOperation != CMP_STATUS_REVOKE && dwOperation != CMP_STATUS_HOLD) ||
      (dwOperation == CMP_STATUS_HOLD && dwReason != CMP_HOLD_REASON)) {
    Report(OV_ERROR_BAD_PARAMETER, OV_TEXT("Виникла помилка при формуванні запиту на зміну статусу сертифіката"),
           pszErrorText, hParent);
    return OV_ERROR_BAD_PARAMETER;
  }
  ov::RefHolder<IPKICertificate> server;
  if (const DWORD r = FindServerForEnvelope(pCertificate, dwOperation, hParent, pszErrorText, &server))
    return r;

  // DetermineCMPServer copies with CMP_ADDRESS_SIZE, CMP_PORT_SIZE and CMP_EMAIL_SIZE, so these
  // arrays must not be smaller than those sizes. The port has room for five digits and the zero.
  char szAddress[257] = {}, szPort[6] = {}, szEMail[257] = {};
  // With an empty server holder, DetermineCMPServer searches again from the own certificate and
  // may ask the operator, since the call is not silent.
  if (const DWORD r = DetermineCMPServer(pCertificate, server.get(), szAddress, szPort, szEMail, FALSE, FALSE, hParent,
                                         pszErrorText, FALSE)) {
    if (!bWithoutServer)
      return r;
    // A caller that can do without a server goes on with empty texts. BuildRequestData then skips
    // the version question and takes the older form.
    szAddress[0] = szPort[0] = szEMail[0] = '\0';
  }

  SPKIFormats* pFormats = ThePKIFormats();
  Blob data = {0, nullptr};
  if (!BuildRequestData(pKey, pCertificate, dwOperation, dwReason, szAddress, szPort, &data)) {
    Report(OV_ERROR_DATA_FORMAT, BuildText(dwOperation), pszErrorText, hParent);
    return OV_ERROR_DATA_FORMAT;
  }
  // The same holder decides the level and supplies the recipient, so the two cannot disagree: 2
  // with a server certificate, 1 with null.
  const BOOL bBuilt = pFormats->BuildProtectedMessage(CMP_TYPE_STATUS_CHANGE, 0, &data, server ? 2 : 1, pKey,
                                                      pCertificate, server.get(), pRequest);
  // Freed before the result is tested, so the data does not leak when the message could not be
  // built.
  pFormats->FreeBlob(&data);
  if (!bBuilt) {
    Report(OV_ERROR_DATA_FORMAT, BuildText(dwOperation), pszErrorText, hParent);
    return OV_ERROR_DATA_FORMAT;
  }
  // The copies carry no size, so the caller's buffers must hold 257 bytes for the address, 6 for
  // the port and 257 for the e-mail.
  if (pszAddress != nullptr)
    strcpy(pszAddress, szAddress);
  if (pszPort != nullptr)
    strcpy(pszPort, szPort);
  if (pszEMail != nullptr)
    strcpy(pszEMail, szEMail);
  // Only the name is formed here; no file is written. The buffer needs the folder's length plus 12
  // bytes, 11 for the added name and one for the zero. Without a store the folder is empty and the
  // name begins with the backslash.
  if (pszFileName != nullptr)
    sprintf(pszFileName, "%s\\OV.csr.cmp", RequestFilesFolder().c_str());
  return 0;
}

DWORD BuildStatusChangeRequestChecked(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwOperation,
                                      DWORD dwReason, char* pszAddress, char* pszPort, char* pszEMail,
                                      BOOL bWithoutServer, Blob* pRequest, char* pszFileName, HWND hParent,
                                      char* pszErrorText) {
  // Cleared before any check, so after each failure the caller finds empty texts and an empty
  // request instead of old contents, and may pass the request to FreeBlob.
  for (char* psz : {pszAddress, pszPort, pszEMail, pszFileName})
    if (psz != nullptr)
      psz[0] = '\0';
  if (pRequest != nullptr)
    *pRequest = Blob{0, nullptr};
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  return BuildStatusChangeRequest(pKey, pCertificate, dwOperation, dwReason, pszAddress, pszPort, pszEMail,
                                  bWithoutServer, pRequest, pszFileName, hParent, pszErrorText);
}

DWORD ProcessStatusChangeReply(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwOperation,
                               const Blob* pReply, HWND hParent, char* pszErrorText) {
  DWORD dwType = 0;
  if (const DWORD r = ProcessCMPReply(pKey, pCertificate, pReply, 1, 2, &dwType, nullptr, nullptr, FALSE, hParent,
                                      pszErrorText, nullptr, FALSE))
    return r;
  // A reply can be processed without error and still belong to another kind of request, so its
  // type must match the one that was sent.
  if (dwType != CMP_TYPE_STATUS_CHANGE) {
    Report(OV_ERROR_DATA_FORMAT, CMPTextWrongType(), pszErrorText, hParent);
    return OV_ERROR_DATA_FORMAT;
  }
  // Reached only after success, since the failures have returned above. With dialogs switched off,
  // the return code is the only sign of the result.
  if (GetCertificateDialogs()) {
    char szStatus[256] = {};
    ThePKIFormats()->GetCMPStatusText(1, szStatus);
    std::string text(1024, '\0');
    // The output is bounded by the string's size, so a longer text would be cut and still end in
    // zero.
    snprintf(&text[0], text.size(), OV_TEXT("Результат обробки запиту на %s сертифіката CMP-сервером ЦСК:\n%s"),
             dwOperation == CMP_STATUS_HOLD ? OV_TEXT("блокування") : OV_TEXT("скасування"), szStatus);
    ShowMessageBox(hParent, text.c_str(), OV_TEXT("Повідомлення оператору"), 0x20040);
  }
  return 0;
}

DWORD ProcessStatusChangeReplyChecked(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwOperation,
                                      const Blob* pReply, HWND hParent, char* pszErrorText) {
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  return ProcessStatusChangeReply(pKey, pCertificate, dwOperation, pReply, hParent, pszErrorText);
}

DWORD ChangeOwnCertificatesStatus(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwOperation,
                                  DWORD dwReason, HWND hParent, char* pszErrorText) {
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  const NetEnvironment& net = TheNetEnvironment();
  // A missing IsOffline hook counts as online. The test comes before the request is built because
  // building already uses the network, for the authority's certificates and the database version.
  if (net.IsOffline != nullptr && net.IsOffline()) {
    Report(OV_ERROR_OFFLINE_MODE, OV_TEXT("Виникла помилка при зміні статуса сертифіката"), pszErrorText, hParent);
    return OV_ERROR_OFFLINE_MODE;
  }
  char szAddress[257] = {}, szPort[6] = {};
  Blob request = {0, nullptr};
  // The request is sent at once, so an unknown address is an error here. E-mail and file name are
  // not needed and are passed as null.
  if (const DWORD r = BuildStatusChangeRequest(pKey, pCertificate, dwOperation, dwReason, szAddress, szPort, nullptr,
                                               FALSE, &request, nullptr, hParent, pszErrorText))
    return r;
  CMPFrame frame;
  frame.pszProgressText = OV_TEXT("Відправка запиту до CMP-сервера ЦСК");
  frame.hParent = hParent;
  frame.pszErrorText = pszErrorText;
  Blob reply = {0, nullptr};
  const DWORD r = CMPSendInFrame(frame, szAddress, szPort, &request, &reply);
  // The request is of no use after the exchange and is freed before the code is tested, so a
  // failed send does not leak it.
  ThePKIFormats()->FreeBlob(&request);
  if (r != 0)
    return r;
  // The code is kept while the reply is freed, so the reply is released whether or not it was
  // accepted.
  const DWORD p = ProcessStatusChangeReply(pKey, pCertificate, dwOperation, &reply, hParent, pszErrorText);
  ThePKIFormats()->FreeBlob(&reply);
  return p;
}

// Turns a kind of request and an index into an operation and reason: kind 1 with index 1 gives a
// revocation with reason 3, kind 2 with index 0 gives a hold. Other pairs, such as kind 2 with
// index 1, are reported and nothing is sent.
DWORD ChangeOwnCertificatesStatusByRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwRequestKind,
                                           DWORD dwReasonIndex) {
  static const DWORD s_RevocationReasons[] = {1, 3, 6};
  DWORD dwOperation = 0, dwReason = 0;
  // The index is unsigned, so this one comparison keeps it inside the table; it must change
  // together with the table's length.
  if (dwRequestKind == 1 && dwReasonIndex < 3) {
    dwOperation = CMP_STATUS_REVOKE;
    dwReason = s_RevocationReasons[dwReasonIndex];
  } else if (dwRequestKind == 2 && dwReasonIndex == 0) {
    dwOperation = CMP_STATUS_HOLD;
    dwReason = CMP_HOLD_REASON;
  } else {
    ReportError(OV_TEXT("Виникла помилка при зміні статуса власного сертифіката"), OV_ERROR_BAD_PARAMETER, FALSE);
    return OV_ERROR_BAD_PARAMETER;
  }
  return ChangeOwnCertificatesStatus(pKey, pCertificate, dwOperation, dwReason, nullptr, nullptr);
}

// Finds the certificate in the store by issuer and serial number, so the object passed in need not
// come from the store itself. The call takes no buffer size, so the caller must provide room for
// the name.
DWORD GetStoredCertificateFileName(IPKICertificate* pCertificate, char* pszFileName) {
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  std::string issuer(kSPKITextBytes, '\0');
  BYTE serial[20] = {};
  if (pCertificate == nullptr || pszFileName == nullptr ||
      !ThePKIFormats()->GetCertificateIssuerAndSerial(pCertificate, &issuer[0], serial, nullptr))
    return OV_ERROR_BAD_CERTIFICATE;
  // Held until the return because pEntry belongs to the store and is still used for the file name
  // after the search.
  FileStoreHold hold;
  FSCertificates* pStore = TheStoreCertificates();
  FSCertificateEntry* pEntry = nullptr;
  // The order matters: the entry is used only after the search has succeeded. A missing store, an
  // unknown certificate and an unreadable file name give the same code.
  if (pStore == nullptr || pStore->FindByIssuerAndSerial(issuer.c_str(), serial, &pEntry) != 0 ||
      pStore->GetFileName(pEntry, pszFileName) != 0)
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  return 0;
}
