// ov: own unit (file-local names shared with other files)
// The raw envelope exports and the raw multi-sessions: one session key for
// many clients, which the server encrypts with and every listed client
// decrypts with (positioned form).

#include <string.h>

#include "SecureWipe.h"

#include "certificates/CertificateCheck.h"
#include "certificates/CertificateLookups.h"
#include "cms/envelopes/EnvelopingExportFrame.h"
#include "cms/envelopes/RawEnvelopes.h"
#include "cms/sessions/SessionHandles.h"
#include "frame/ExportGuard.h"

namespace {

const char* ClientParseText() {
  return OV_TEXT("Виникла помилка при розборі сертифіката клієнта");
}
const char* ClientCheckText() {
  return OV_TEXT("Виникла помилка при перевірці сертифіката клієнта");
}

// The local slot supplies the address that CheckCertificate takes, so nothing written through it
// can change the caller's pointer. 0 means the certificate passed.
DWORD CheckNow(IPKICertificate* pCertificate) {
  IPKICertificate* pSlot = pCertificate;
  return CheckCertificate(nullptr, nullptr, 0, &pSlot, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr);
}

// The data that hands the session key of a server state to the clients.
DWORD AddClients(const OperationScope& scope, SessionState* pState, DWORD dwCount, const BYTE* const* ppCertificates, const DWORD* pdwSizes,
                 BYTE** ppData, DWORD* pdwDataSize) {
  // The header is made first, because it draws the one-time key and IV that every client entry is
  // then built with. Entry i belongs to certificate i. The result is all or nothing: one bad
  // certificate discards the whole block. A count of 0 is accepted, also with null arrays, and
  // yields a header without entries.
  SPKIFormats* pFormats = scope.pFormats;
  if (pFormats == nullptr || (dwCount != 0 && (ppCertificates == nullptr || pdwSizes == nullptr)))
    return SessionFail(SessionCreateText(), OV_ERROR_BAD_PARAMETER);
  // MakeRawMultiSessionHeader fills both. The same kek is wrapped separately for each client, with
  // iv as an input of each wrap, so neither may change while the loop runs.
  BYTE iv[8] = {}, kek[32] = {};
  Blob data = {0, nullptr};
  DWORD r = MakeRawMultiSessionHeader(scope, pState, dwCount, &data, iv, kek);
  const char* pszText = SessionCreateText();
  for (DWORD i = 0; r == 0 && i < dwCount; ++i) {
    IPKICertificate* pClient = nullptr;
    const Blob der = {pdwSizes[i], const_cast<BYTE*>(ppCertificates[i])};
    // A null entry and an undecodable one are treated alike. The break skips the Release below,
    // which is reached only with a decoded certificate.
    if (ppCertificates[i] == nullptr || !pFormats->DecodeCertificate(&der, &pClient) || pClient == nullptr) {
      r = OV_ERROR_DATA_FORMAT;
      pszText = ClientParseText();
      break;
    }
    r = CheckNow(pClient);
    if (r != 0)
      pszText = ClientCheckText();
    else
      r = AddRawMultiSessionClient(scope, pState, i, pClient, &data, iv, kek);
    pClient->Release();
  }
  // Wiped on success and failure alike: whoever has this key can decrypt the session key in the
  // header.
  ov::SecureWipe(kek, sizeof kek);
  if (r != 0) {
    // data.data is still null when the header itself failed, as MakeRawMultiSessionHeader frees
    // its own block and sets the output only on success.
    if (data.data != nullptr) {
      ov::SecureWipe(data.data, data.length);
      pFormats->FreeBlob(&data);
    }
    return SessionFail(pszText, r);
  }
  HandOut(&data, ppData, pdwDataSize);
  return 0;
}

}  // namespace

OV_EXPORT OVErrorCode OVRawEnvelopData(const BYTE* pRecipientCertificate, DWORD dwRecipientCertificateLength,
                                       const BYTE* pData, DWORD dwDataLength, char** ppszEnvelope,
                                       BYTE** ppEnvelope, DWORD* pdwEnvelopeLength) {
  return OVExport({{pRecipientCertificate, dwRecipientCertificateLength}, {pData, dwDataLength}}, [&]() -> DWORD {
    OperationScope scope;
    IPKIPrivateKey* pKey = nullptr;
    IPKICertificate* pCertificate = nullptr;
    if (DWORD r = RunEnvelopingFrame(EnvelopingOperation::EnvelopData, scope, &pKey, &pCertificate))
      return r;
    const char* pszText = SessionEncryptText();
    // Null data is allowed with length 0. For the output, either ppszEnvelope alone or both
    // ppEnvelope and pdwEnvelopeLength must be given.
    if (pRecipientCertificate == nullptr || dwRecipientCertificateLength == 0 ||
        (pData == nullptr && dwDataLength != 0) ||
        (ppszEnvelope == nullptr && (ppEnvelope == nullptr || pdwEnvelopeLength == nullptr)))
      return SessionFail(pszText, OV_ERROR_BAD_PARAMETER);
    SPKIFormats* pFormats = scope.pFormats;
    CertificateHolder recipient;
    const Blob der = {dwRecipientCertificateLength, const_cast<BYTE*>(pRecipientCertificate)};
    if (pFormats == nullptr || !pFormats->DecodeCertificate(&der, recipient.out()) || !recipient)
      return SessionFail(pszText, OV_ERROR_BAD_CERTIFICATE);
    // Data goes only to a recipient whose certificate holds now.
    if (DWORD r = CheckNow(recipient.get()))
      return SessionFail(pszText, r);
    // Gives an empty message a non-null pointer. Its length stays 0, so this byte does not end up
    // in the envelope.
    static const BYTE kNone = 0;
    const Blob data = {dwDataLength, const_cast<BYTE*>(pData != nullptr ? pData : &kNone)};
    Blob envelope = {0, nullptr};
    if (DWORD r = RawEnvelopData(scope, pKey, pCertificate, recipient.get(), &data, &envelope))
      return SessionFail(pszText, r);
    return HandOutEnvelope(&envelope, pszText, ppszEnvelope, ppEnvelope, pdwEnvelopeLength);
  });
}

OV_EXPORT OVErrorCode OVRawDevelopData(const char* pszEnvelope, const BYTE* pEnvelope, DWORD dwEnvelopeLength,
                                       BYTE** ppData, DWORD* pdwDataLength, OrvelSenderInfo* pInfo) {
  return OVExport({{pEnvelope, dwEnvelopeLength, pszEnvelope}}, [&]() -> DWORD {
    OperationScope scope;
    IPKIPrivateKey* pKey = nullptr;
    IPKICertificate* pCertificate = nullptr;
    if (DWORD r = RunEnvelopingFrame(EnvelopingOperation::DevelopData, scope, &pKey, &pCertificate))
      return r;
    const char* pszText = SessionDecryptText();
    if (ppData == nullptr || pdwDataLength == nullptr)
      return SessionFail(pszText, OV_ERROR_BAD_PARAMETER);
    EnvelopeInput input;
    // An envelope given as text that cannot be read is a format error; without text, the failure
    // is put down to the binary arguments.
    if (!input.Read(pszEnvelope, pEnvelope, dwEnvelopeLength))
      return SessionFail(pszText, pszEnvelope != nullptr ? OV_ERROR_DATA_FORMAT : OV_ERROR_BAD_PARAMETER);
    if (input.Get()->length < kRawHeaderSize)
      return SessionFail(pszText, OV_ERROR_DATA_FORMAT);
    Blob data = {0, nullptr};
    IPKICertificate* pSender = nullptr;
    // Set by RawDevelopData only when looking up the sender fails, which always comes with a
    // nonzero r. It selects the message; r remains the error code.
    bool bSearchFailed = false;
    const DWORD r = RawDevelopData(scope, TheCertificateLookupServices(), pKey, pCertificate, input.Get(), &data,
                                   &pSender, &bSearchFailed);
    if (bSearchFailed)
      return SessionFail(OV_TEXT("Виникла помилка при пошуку сертифіката відправника"), r);
    if (r != 0)
      return SessionFail(pszText, r);
    // The sender is named only once its key has opened the data.
    SPKIFormats* pFormats = scope.pFormats;
    // pInfo is optional. If it cannot be filled, isFilled becomes 0, but the data is still
    // returned and the call succeeds.
    if (pInfo != nullptr)
      pInfo->isFilled = pFormats->FillSignInfo(pInfo, pSender, FALSE, FALSE, nullptr) ? 1 : 0;
    // On success RawDevelopData hands over a reference to the sender, which ends here. It has to
    // outlive FillSignInfo above.
    pSender->Release();
    *ppData = data.data;
    *pdwDataLength = (DWORD)data.length;
    return 0;
  });
}

OV_EXPORT OVErrorCode OVServerRawMultiSessionCreate(DWORD dwCheckInterval, DWORD dwClientCount,
                                                    const BYTE* const* ppClientCertificates,
                                                    const DWORD* pdwClientCertificateSizes, BYTE** ppData,
                                                    DWORD* pdwDataSize, OrvelSession** ppSession) {
  // Two steps under one session object: CreateServerRawMultiSession draws the session key, then
  // AddClients packs it for the listed clients. The handle is given out only when both succeed, so
  // a caller never gets a session without its client data.
  return OVExport([&]() -> DWORD {
    if (ppData == nullptr || pdwDataSize == nullptr || ppSession == nullptr)
      return SessionFail(SessionCreateText(), OV_ERROR_BAD_PARAMETER);
    HeldKey held;
    IPKIPrivateKey* pKey = nullptr;
    IPKICertificate* pCertificate = nullptr;
    if (DWORD r = CurrentSessionKey(held, &pKey, &pCertificate))
      return r;
    const OperationScope scope = LibraryOperationScope();
    SessionObject* pSession = NewSession(dwCheckInterval, SessionRole::RawMultiServer);
    if (pSession == nullptr)
      return SessionFail(SessionCreateText(), OV_ERROR_MEMORY);
    DWORD r;
    {
      SessionCall call(HandleOf(pSession));
      call->qwMultiSessionMode = kRawMultiSessionServer;
      // A server session has many possible clients and stores no single peer certificate.
      call->bNoPeerCertificate = true;
      r = CreateServerRawMultiSession(scope, pKey, pCertificate, &call->pState);
      // Failures are reported where they occur: this one here, those of the clients inside
      // AddClients. That is why the exit below returns r without another SessionFail.
      if (r != 0)
        SessionFail(SessionCreateText(), r);
      else
        r = AddClients(scope, call->pState, dwClientCount, ppClientCertificates, pdwClientCertificateSizes, ppData,
                       pdwDataSize);
    }
    if (r != 0) {
      EndSession(HandleOf(pSession));
      return r;
    }
    *ppSession = HandleOf(pSession);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVRawMultiSessionAddClients(OrvelSession* hSession, DWORD dwClientCount,
                                                  const BYTE* const* ppClientCertificates,
                                                  const DWORD* pdwClientCertificateSizes, BYTE** ppData,
                                                  DWORD* pdwDataSize) {
  return OVExport([&]() -> DWORD {
    if (hSession == nullptr || ppData == nullptr || pdwDataSize == nullptr)
      return SessionFail(SessionCreateText(), OV_ERROR_BAD_PARAMETER);
    SessionCall session(hSession);
    // Only the server of a multi-session holds the key it hands out.
    if (!session || session->pState == nullptr || session->qwMultiSessionMode != kRawMultiSessionServer)
      return SessionFail(SessionCreateText(), OV_ERROR_BAD_PARAMETER);
    // The session key stays the same, but each call makes a new block with a fresh one-time key.
    // It lists only the clients passed now, numbered from 0 again, and does not rewrite the
    // session's key or IV, so blocks handed out earlier still lead to the same key.
    return AddClients(LibraryOperationScope(), session->pState, dwClientCount, ppClientCertificates, pdwClientCertificateSizes, ppData,
                      pdwDataSize);
  });
}

OV_EXPORT OVErrorCode OVClientRawMultiSessionCreate(DWORD dwCheckInterval, const BYTE* pServerData,
                                                    DWORD dwServerDataSize, OrvelSession** ppSession) {
  return OVExport({{pServerData, dwServerDataSize}}, [&]() -> DWORD {
    if (ppSession == nullptr || pServerData == nullptr)
      return SessionFail(SessionCreateText(), OV_ERROR_BAD_PARAMETER);
    HeldKey held;
    IPKIPrivateKey* pKey = nullptr;
    IPKICertificate* pCertificate = nullptr;
    if (DWORD r = CurrentSessionKey(held, &pKey, &pCertificate))
      return r;
    const OperationScope scope = LibraryOperationScope();
    SessionObject* pSession = NewSession(dwCheckInterval, SessionRole::RawMultiClient);
    if (pSession == nullptr)
      return SessionFail(SessionCreateText(), OV_ERROR_MEMORY);
    const Blob data = {dwServerDataSize, const_cast<BYTE*>(pServerData)};
    DWORD r;
    {
      SessionCall call(HandleOf(pSession));
      call->qwMultiSessionMode = kRawMultiSessionClient;
      // Finds the entry of the own certificate, opens the session key with it and stores the
      // server's certificate as the peer. A block without such an entry fails with
      // OV_ERROR_NOT_A_RECIPIENT.
      r = CreateClientRawMultiSession(scope, TheCertificateLookupServices(), pKey, pCertificate, &data,
                                      &call->pState, &call->pPeerCertificate);
    }
    // CreateClientRawMultiSession sets no message itself, so its code gets one here, after the
    // half-made session has been ended.
    if (r != 0) {
      EndSession(HandleOf(pSession));
      return SessionFail(SessionCreateText(), r);
    }
    *ppSession = HandleOf(pSession);
    return 0;
  });
}
