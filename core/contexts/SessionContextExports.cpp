// ov: own unit (file-local names shared with other files)
// The session set-ups of the context API: the same sessions the global
// session exports make (continued, saved, used and destroyed with those),
// set up with a key context's key instead of the library's current key.

#include "cms/sessions/SessionCreation.h"
#include "contexts/ContextBlobs.h"
#include "contexts/ContextKeyFrame.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/FrameText.h"

namespace {

// The failure text of the five exports that create a session. OVCtxSessionLoad passes a text of
// its own, and a server certificate that does not decode is reported with a third.
const char* CreateText() {
  return OV_TEXT("Виникла помилка при створенні сесії");
}

// The frame of every session export: the required arguments (tested
// before the handle), then the key frame with the signing-key check, and
// the body with the key context's key and own certificate.
template <class Body>
DWORD WithSessionKey(void* hKeyContext, const char* pszText, bool bArguments, Body&& body) noexcept {
  // The argument test and the key frame both run inside CtxExport. This function is noexcept, so
  // an exception that got past CtxExport would end the process.
  return CtxExport([&]() -> DWORD {
    // The caller works out bArguments before the call, so a missing output gives
    // OV_ERROR_BAD_PARAMETER whatever the handle is, and the handle is not looked at.
    if (!bArguments)
      return CtxFail(pszText, OV_ERROR_BAD_PARAMETER);
    // Sessions take the scope's key and certificate directly, where the raw signatures pick theirs
    // by algorithm code. The pointers come from the scope of this call, so a body uses them inside
    // the callback and does not keep them.
    return WithSigningKey(hKeyContext, pszText, false, [&](const CtxSigningKey& key) -> DWORD {
      return body(key.scope.key.Key(), key.scope.key.Certificate());
    });
  });
}

}  // namespace

// The session handed out here is only begun: it counts as initialized after the client's step 2
// has taken the server's answer. The global step 2 exports finish it, whichever side was set up on
// a context.
OV_EXPORT OVErrorCode OVCtxClientSessionCreateStep1(void* hKeyContext, ULONGLONG qwCheckInterval,
                                                    OrvelSession** ppSession, BYTE** ppClientData,
                                                    ULONGLONG* pqwClientDataLength) {
  // The data outputs are tested along with the session output because they are written after the
  // session exists. A null found only then would come too late, with a session already made.
  const bool bArguments = ppSession != nullptr && ppClientData != nullptr && pqwClientDataLength != nullptr;
  return WithSessionKey(hKeyContext, CreateText(), bArguments,
                        [&](IPKIPrivateKey* pKey, IPKICertificate* pCertificate) -> DWORD {
                          Blob message = {0, nullptr};
                          // The session is opened before the message is handed out, so on a
                          // failure the opener's code goes back and ppClientData and its length
                          // keep what the caller had in them.
                          if (DWORD r = OpenClientSessionStep1(pKey, pCertificate, qwCheckInterval, ppSession,
                                                               &message))
                            return r;
                          // From here the message is the caller's, to be released with
                          // OVCtxFreeMemory.
                          CtxHandOutBlob(&message, ppClientData, pqwClientDataLength);
                          return 0;
                        });
}

OV_EXPORT OVErrorCode OVCtxServerSessionCreateStep1(void* hKeyContext, ULONGLONG qwCheckInterval,
                                                    const BYTE* pClientData, ULONGLONG qwClientDataLength,
                                                    OrvelSession** ppSession, BYTE** ppServerData,
                                                    ULONGLONG* pqwServerDataLength) {
  // Only the pointer of the client data is tested. A null with length 10 is refused here, while a
  // length of 0 behind a valid pointer goes on to the opener.
  const bool bArguments = pClientData != nullptr && ppSession != nullptr &&
                          ppServerData != nullptr && pqwServerDataLength != nullptr;
  return WithSessionKey(hKeyContext, CreateText(), bArguments,
                        [&](IPKIPrivateKey* pKey, IPKICertificate* pCertificate) -> DWORD {
                          const Blob client = CtxInputBlob(pClientData, qwClientDataLength);
                          Blob answer = {0, nullptr};
                          // Client data that is no message passes the frame and is refused by this
                          // call: 40 junk bytes give 33, and neither the session nor the answer is
                          // handed out.
                          if (DWORD r = OpenServerSessionStep1(pKey, pCertificate, qwCheckInterval, 0, &client,
                                                               ppSession, &answer))
                            return r;
                          CtxHandOutBlob(&answer, ppServerData, pqwServerDataLength);
                          return 0;
                        });
}

// There is no answer output because the server side is complete after this one call. The client
// may have no key or certificate of its own, so the session can lack a peer certificate.
OV_EXPORT OVErrorCode OVCtxServerDynamicKeySessionCreate(void* hKeyContext, ULONGLONG qwCheckInterval,
                                                         const BYTE* pClientData, ULONGLONG qwClientDataLength,
                                                         OrvelSession** ppSession) {
  const bool bArguments = pClientData != nullptr && ppSession != nullptr;
  return WithSessionKey(hKeyContext, CreateText(), bArguments,
                        [&](IPKIPrivateKey* pKey, IPKICertificate* pCertificate) -> DWORD {
                          const Blob client = CtxInputBlob(pClientData, qwClientDataLength);
                          return OpenServerDynamicKeySession(pKey, pCertificate, qwCheckInterval, &client,
                                                             ppSession);
                        });
}

OV_EXPORT OVErrorCode OVCtxClientSessionCreate(void* hKeyContext, ULONGLONG qwCheckInterval,
                                               const BYTE* pServerCertificate, ULONGLONG qwServerCertificateLength,
                                               OrvelSession** ppSession, BYTE** ppClientData,
                                               ULONGLONG* pqwClientDataLength) {
  // The server certificate is left out of this test on purpose of the result code: a null one is
  // met in the body, after the key frame has accepted the handle, and gives OV_ERROR_DATA_FORMAT,
  // not OV_ERROR_BAD_PARAMETER.
  const bool bArguments = ppSession != nullptr && ppClientData != nullptr && pqwClientDataLength != nullptr;
  return WithSessionKey(hKeyContext, CreateText(), bArguments,
                        [&](IPKIPrivateKey* pKey, IPKICertificate* pCertificate) -> DWORD {
                          SPKIFormats* pFormats = ThePKIFormats();
                          const Blob der = CtxInputBlob(pServerCertificate, qwServerCertificateLength);
                          ov::RefHolder<IPKICertificate> server;
                          // The order matters: the formats object and the input pointer are tested
                          // before the decoder is called through them, and the holder last, for a
                          // decoder that reports success without a certificate. Each of these ends
                          // in the same text and code.
                          if (pFormats == nullptr || pServerCertificate == nullptr ||
                              !pFormats->DecodeCertificate(&der, server.out()) || !server)
                            return CtxFail(OV_TEXT("Виникла помилка при розборі сертифіката сервера"),
                                           OV_ERROR_DATA_FORMAT);
                          Blob message = {0, nullptr};
                          // The holder owns the decoded certificate until the lambda returns, so
                          // the pointer passed here is valid for the whole call.
                          if (DWORD r = OpenClientSession(pKey, pCertificate, qwCheckInterval, server.get(),
                                                          ppSession, &message))
                            return r;
                          CtxHandOutBlob(&message, ppClientData, pqwClientDataLength);
                          return 0;
                        });
}

// The server half of OVCtxClientSessionCreate: the client's single message completes it, so
// nothing is sent back and there is no data output.
OV_EXPORT OVErrorCode OVCtxServerSessionCreate(void* hKeyContext, ULONGLONG qwCheckInterval, const BYTE* pClientData,
                                               ULONGLONG qwClientDataLength, OrvelSession** ppSession) {
  const bool bArguments = pClientData != nullptr && ppSession != nullptr;
  return WithSessionKey(hKeyContext, CreateText(), bArguments,
                        [&](IPKIPrivateKey* pKey, IPKICertificate* pCertificate) -> DWORD {
                          const Blob client = CtxInputBlob(pClientData, qwClientDataLength);
                          return OpenServerSession(pKey, pCertificate, qwCheckInterval, &client, ppSession);
                        });
}

OV_EXPORT OVErrorCode OVCtxSessionLoad(void* hKeyContext, const BYTE* pData, ULONGLONG qwDataLength,
                                       OrvelSession** ppSession) {
  const bool bArguments = pData != nullptr && ppSession != nullptr;
  return WithSessionKey(hKeyContext, OV_TEXT("Виникла помилка при відновленні сесії"), bArguments,
                        [&](IPKIPrivateKey* pKey, IPKICertificate* pCertificate) -> DWORD {
                          const Blob blob = CtxInputBlob(pData, qwDataLength);
                          // With the pointers already tested, a blob that is no saved session is
                          // refused in this call. Its code is 2 for 40 junk bytes, not the 33 that
                          // the creating exports give for such input.
                          return OpenSavedSession(pKey, pCertificate, &blob, ppSession);
                        });
}
