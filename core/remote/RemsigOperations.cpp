/*
 * Runs operations on a remote signing server, from single calls up to whole flows. A flow fetches
 * the server's certificate, acquires an operation id, sends its request and polls the matching
 * status call until there is a result, an error or no time left; a request or wait that fails
 * releases the id. Exchange encrypts each of these requests, and its session is needed again to
 * open the reply. Registration instead uses messages signed with the caller's key and expects its
 * result in the first reply. Signing also carries a token per client through scope.pClients.
 * Results are error codes, with 0 for success.
 */
#include "remote/RemsigOperations.h"

#include <string.h>

#include <chrono>
#include <thread>

#include "RefHolder.h"
#include "formats/SPKIFormats.h"
#include "keys/KeyGeneration.h"
#include "keys/PrivateKeyGeneration.h"
#include "ovsign.h"
#include "remote/RemsigRegistry.h"

namespace {

using JSONObjectRef = ov::RefHolder<IJSONObject>;
using JSONBufferRef = ov::RefHolder<IJSONMemoryBuffer>;
using CertificateRef = ov::RefHolder<IPKICertificate>;

// One enveloped exchange: the request object written and enveloped to the
// server's key-agreement certificate, sent, the reply opened and its signer
// checked. Without a key-agreement certificate 50.
class Exchange {
 public:
  // Stores a reference and a plain pointer without taking ownership, so the scope and the
  // certificate must outlive the object.
  Exchange(const RemsigScope& scope, IPKICertificate* pServer) : m_scope(scope), m_pServer(pServer) {}

  // Seal: the body of the request object; 50 or 33.
  DWORD Seal(IJSONObject* pRequest) {
    // pServer is the certificate replies are checked against; encryption needs one for key
    // agreement, which is looked up from it.
    CertificateRef agreement(
        RemsigSelectCertificate(m_scope.pFormats, m_pServer, REMSIG_USAGE_KEY_AGREEMENT));
    if (!agreement)
      return OV_ERROR_BAD_CERTIFICATE;
    JSONBufferRef text;
    // Writing the text and enveloping it share one error code. On success m_session belongs to
    // this very body, and the reply has to be opened with it.
    if (!RemsigWriteObject(pRequest, text.out()) ||
        !RemsigMakeEncryptedRequest(m_scope.pFormats, text.get(), agreement.get(), &m_session, m_body.out()))
      return OV_ERROR_DATA_FORMAT;
    return 0;
  }
  // Body and Session lend what the object owns, so an Exchange has to stay alive until the reply
  // has been opened.
  IJSONMemoryBuffer* Body() const { return m_body.get(); }
  SessionState* Session() const { return m_session.get(); }

 private:
  const RemsigScope& m_scope;
  IPKICertificate* m_pServer;
  RemsigSessionHolder m_session;
  JSONBufferRef m_body;
};

// Sends a sealed body and opens its reply: the transport's code, or 33 for
// a reply that does not open; the inner object and its signer out. The
// caller reads what it needs first, then checks the signer (SignedBy).
DWORD SendAndOpen(const RemsigScope& scope, const char* pszAddress, const char* pszPort, const char* pszMethod,
                  IJSONMemoryBuffer* pBody, SessionState* pSession, IJSONObject** ppInner,
                  IPKICertificate** ppSigner) {
  // A Blob's length is a DWORD, so a larger size would be cut by the cast below: 0x100000000 would
  // turn into 0.
  if (pBody == nullptr || pBody->GetSize() > 0xFFFFFFFFull)
    return OV_ERROR_DATA_FORMAT;
  // The blob only points at the buffer's data; pBody has to live through the send.
  const Blob body = {DWORD(pBody->GetSize()), pBody->GetData()};
  RemsigReplyHolder reply;
  if (const DWORD r = RemsigSendRequest(scope, pszAddress, pszPort, pszMethod, &body, reply.get()))
    return r;
  JSONObjectRef object;
  // The reply has two layers: the outer object is plain JSON holding the envelope, and opening
  // that with the request's session gives the inner object and the signer's certificate. The
  // signer is handed out unchecked, so each caller must pass it to SignedBy before acting on the
  // content.
  if (!RemsigParseObject(reply.get()->pbData, reply.get()->cbData, object.out()) ||
      !RemsigOpenEncryptedReply(scope.pFormats, pSession, object.get(), ppSigner, ppInner))
    return OV_ERROR_DATA_FORMAT;
  return 0;
}

// 0 when the reply's signer is the server's signature certificate, else 50.
DWORD SignedBy(const RemsigScope& scope, IPKICertificate* pSigner, IPKICertificate* pServer) {
  return RemsigSameCertificate(scope.pFormats, pSigner, pServer) ? 0 : OV_ERROR_BAD_CERTIFICATE;
}

// A request object with the ids of an operation.
DWORD IdsRequest(const RemsigScope& scope, const char* pszClientId, const char* pszOperationId,
                 IJSONObject** ppRequest) {
  if (!JSONObject::Create(ppRequest))
    return OV_ERROR_MEMORY;
  // If the ids cannot be written, the new object still stays in *ppRequest and is released by the
  // caller's holder.
  return RemsigWriteIds(scope.pFormats, *ppRequest, pszClientId, pszOperationId) ? 0 : OV_ERROR_DATA_FORMAT;
}

// Repeats a status call while it succeeds without a result, within the
// scope's limit.
template <class Call, class Empty>
DWORD Wait(const RemsigScope& scope, Call&& call, Empty&& empty) {
  using Clock = std::chrono::steady_clock;
  // The deadline is set once, before the first call, so time spent inside calls counts too. A
  // steady clock keeps the wait unaffected by changes to the system time. With an interval of
  // 1000, a limit of 2500 and instant replies, calls go out at 0, 1000 and 2000 ms and the wait
  // gives up at 2500.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(scope.dwWaitLimitMs);
  for (;;) {
    // The first call is made even with a limit of 0. Any error ends the wait at once, a refusal by
    // the server included; there is no retry.
    if (const DWORD r = call())
      return r;
    if (!empty())
      return 0;
    // The pause is cut short when the library stops, and never outlasts
    // the limit.
    const Clock::time_point next = Clock::now() + std::chrono::milliseconds(scope.dwPollIntervalMs);
    for (;;) {
      // Stopping and running out of time return the same code. The callback is optional.
      if (scope.IsStopping != nullptr && scope.IsStopping())
        return OV_ERROR_HTTP_REQUEST;
      const Clock::time_point now = Clock::now();
      // Tested before the next call's time, so when both have passed no further call is made.
      if (now >= deadline)
        return OV_ERROR_HTTP_REQUEST;
      if (now >= next)
        break;
      // Sleeps in slices of at most 10 ms so that a stop is noticed soon; the last slice is just
      // what remains. The template argument is spelled out because the two durations may have
      // different types.
      std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(10), next - now));
    }
  }
}

// The flow's common frame: the server's certificates, an operation id, the
// request and the wait; a failed request or wait releases the id.
template <class Request, class WaitFor>
DWORD Flow(const RemsigScope& scope, const char* pszAddress, const char* pszPort, const char* pszClientId,
           Request&& request, WaitFor&& wait) {
  // A failure here returns before there is an id, so there is nothing to release.
  CertificateRef server;
  if (const DWORD r = RemsigGetServerCertificate(scope, pszAddress, pszPort, server.out()))
    return r;
  char szOperationId[REMSIG_OPERATION_ID_SIZE] = "";
  if (const DWORD r = RemsigAcquireOperationId(scope, pszAddress, pszPort, server.get(), pszClientId, szOperationId))
    return r;
  // Request and wait get the same certificate and id, since the id is what ties the status calls
  // to the request.
  DWORD r = request(server.get(), szOperationId);
  if (r == 0)
    r = wait(server.get(), szOperationId);
  // The result of the release is dropped on purpose of the return value: the caller gets the error
  // that ended the flow. After success no release is sent.
  if (r != 0)
    RemsigReleaseOperationId(scope, pszAddress, pszPort, server.get(), pszClientId, szOperationId);
  return r;
}

DWORD SendOperationRequest(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                           const char* pszMethod, IPKICertificate* pServer, IJSONObject* pRequest) {
  // The exchange is a local that owns both body and session, and it lives until RemsigCall has
  // opened the reply.
  Exchange exchange(scope, pServer);
  if (const DWORD r = exchange.Seal(pRequest))
    return r;
  return RemsigCall(scope, pszAddress, pszPort, pszMethod, exchange.Body(), pServer, exchange.Session());
}

DWORD HeaderRequest(const RemsigScope& scope, const char* pszClientId, const char* pszOperationId,
                    const RemsigRequestHeader& header, IJSONObject** ppRequest) {
  // Null fields of the header are passed on as they are; RemsigWriteHeader puts in the current
  // time and the default originator and leaves out a missing operation text.
  if (!JSONObject::Create(ppRequest))
    return OV_ERROR_MEMORY;
  return RemsigWriteHeader(scope.pFormats, *ppRequest, pszClientId, pszOperationId, header.pszOriginator,
                           header.pszOperation, header.pTime)
             ? 0
             : OV_ERROR_DATA_FORMAT;
}

DWORD BlobListStatus(const RemsigScope& scope, const char* pszAddress, const char* pszPort, const char* pszMethod,
                     const char* pszMember, IPKICertificate* pServer, const char* pszClientId,
                     const char* pszOperationId, RemsigBlobListHolder* pList) {
  // Cleared first, so the list never shows entries of an earlier poll. Return 0 with an empty list
  // means that the operation is still running, which is the test the wait functions use.
  pList->Reset();
  JSONObjectRef result;
  if (const DWORD r =
          RemsigCallStatus(scope, pszAddress, pszPort, pszMethod, pServer, pszClientId, pszOperationId, result.out()))
    return r;
  // No object means the server has accepted the operation but not finished it.
  if (!result)
    return 0;
  return RemsigReadBlobArray(result.get(), pszMember, pList) ? 0 : OV_ERROR_DATA_FORMAT;
}

// The token of a finished signing stored for the client (the id is
// checked also when there is none).
DWORD StoreToken(const RemsigScope& scope, const char* pszClientId, IJSONObject* pResult) {
  // RemsigReadToken writes up to 37 bytes, 36 characters and the terminator, so the buffer must
  // not be smaller.
  char szToken[REMSIG_TOKEN_CHARS + 1] = "";
  if (pResult != nullptr)
    RemsigReadToken(pResult, szToken);
  // A missing token, or one of the wrong length, is passed on as null and not as an empty string.
  return scope.pClients->SetToken(pszClientId, szToken[0] != '\0' ? szToken : nullptr);
}

}  // namespace

// Sends a sealed request whose reply carries just a status. The signer is compared after the
// status has been read but before its value counts: a reply without a readable status gives 33
// whoever signed it, and one with a status from another signer gives 50.
DWORD RemsigCall(const RemsigScope& scope, const char* pszAddress, const char* pszPort, const char* pszMethod,
                 IJSONMemoryBuffer* pBody, IPKICertificate* pServer, SessionState* pSession) {
  JSONObjectRef inner;
  CertificateRef signer;
  if (const DWORD r = SendAndOpen(scope, pszAddress, pszPort, pszMethod, pBody, pSession, inner.out(), signer.out()))
    return r;
  ULONGLONG qwStatus = 0;
  if (!RemsigReadStatus(inner.get(), &qwStatus))
    return OV_ERROR_DATA_FORMAT;
  if (const DWORD r = SignedBy(scope, signer.get(), pServer))
    return r;
  if (qwStatus == REMSIG_STATUS_ACCEPTED)
    return 0;
  // A release can be complete at once. For the other methods "finished" is an error here, because
  // their results are fetched by a status call, and a refusal also ends as 33, unlike in
  // RemsigCallStatus.
  if (qwStatus == REMSIG_STATUS_FINISHED && strcmp(pszMethod, "release-operation-id") == 0)
    return 0;
  return OV_ERROR_DATA_FORMAT;
}

// Asks how an operation stands. There are three outcomes: an error code, 0 with a null *ppResult
// while it is running, and 0 with the inner object once it is finished.
DWORD RemsigCallStatus(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                       const char* pszMethod, IPKICertificate* pServer, const char* pszClientId,
                       const char* pszOperationId, IJSONObject** ppResult) {
  *ppResult = nullptr;
  JSONObjectRef request;
  if (const DWORD r = IdsRequest(scope, pszClientId, pszOperationId, request.out()))
    return r;
  Exchange exchange(scope, pServer);
  if (const DWORD r = exchange.Seal(request.get()))
    return r;
  JSONObjectRef inner;
  CertificateRef signer;
  // The reply must be opened with the session of this same exchange, not with that of the request
  // that started the operation.
  if (const DWORD r = SendAndOpen(scope, pszAddress, pszPort, pszMethod, exchange.Body(), exchange.Session(),
                                  inner.out(), signer.out()))
    return r;
  ULONGLONG qwStatus = 0;
  if (!RemsigReadStatus(inner.get(), &qwStatus))
    return OV_ERROR_DATA_FORMAT;
  if (const DWORD r = SignedBy(scope, signer.get(), pServer))
    return r;
  // Reached only after the signer has matched, so no other signer can finish or refuse an
  // operation.
  switch (qwStatus) {
    case REMSIG_STATUS_ACCEPTED:
      return 0;
    // Detach hands the reference to the caller, who must release it; in the other cases the holder
    // drops the object on return.
    case REMSIG_STATUS_FINISHED:
      *ppResult = inner.Detach();
      return 0;
    case REMSIG_STATUS_REFUSED:
      // A code of its own lets callers tell a refusal from a malformed reply, and Wait passes it
      // straight on.
      return OV_ERROR_CANCELED;
    default:
      return OV_ERROR_DATA_FORMAT;
  }
}

// Gets a fresh id for the client. The reply is read directly and not through RemsigCall, as it has
// to deliver an id and no status is looked for. pszOperationId needs REMSIG_OPERATION_ID_SIZE
// bytes and may be used only when 0 is returned, since it is filled before the signer is checked.
DWORD RemsigAcquireOperationId(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                               IPKICertificate* pServer, const char* pszClientId, char* pszOperationId) {
  JSONObjectRef request;
  if (const DWORD r = IdsRequest(scope, pszClientId, nullptr, request.out()))
    return r;
  Exchange exchange(scope, pServer);
  if (const DWORD r = exchange.Seal(request.get()))
    return r;
  JSONObjectRef inner;
  CertificateRef signer;
  if (const DWORD r = SendAndOpen(scope, pszAddress, pszPort, "acquire-operation-id", exchange.Body(),
                                  exchange.Session(), inner.out(), signer.out()))
    return r;
  if (!RemsigReadOperationId(inner.get(), pszOperationId))
    return OV_ERROR_DATA_FORMAT;
  return SignedBy(scope, signer.get(), pServer);
}

DWORD RemsigReleaseOperationId(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                               IPKICertificate* pServer, const char* pszClientId, const char* pszOperationId) {
  JSONObjectRef request;
  if (const DWORD r = IdsRequest(scope, pszClientId, pszOperationId, request.out()))
    return r;
  // RemsigCall recognises this method by its name and takes both "accepted" and "finished" as
  // success.
  return SendOperationRequest(scope, pszAddress, pszPort, "release-operation-id", pServer, request.get());
}

// Starts key generation and returns once the server has accepted it. The certificate requests come
// later, from RemsigGeneratePKStatus with the same operation id.
DWORD RemsigGeneratePK(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                       IPKICertificate* pServer, const char* pszClientId, const char* pszOperationId,
                       const RemsigRequestHeader& header, const RemsigKeyParameters& key) {
  JSONObjectRef request;
  if (const DWORD r = HeaderRequest(scope, pszClientId, pszOperationId, header, request.out()))
    return r;
  // Fails when the key has neither a national nor an international name, before anything is sent.
  if (!RemsigWriteKeyParameters(scope.pFormats, request.get(), key))
    return OV_ERROR_DATA_FORMAT;
  return SendOperationRequest(scope, pszAddress, pszPort, "generate-pk", pServer, request.get());
}

DWORD RemsigGeneratePKStatus(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                             IPKICertificate* pServer, const char* pszClientId, const char* pszOperationId,
                             RemsigBlobListHolder* pRequests) {
  return BlobListStatus(scope, pszAddress, pszPort, "generate-pk-status", "requests", pServer, pszClientId,
                        pszOperationId, pRequests);
}

DWORD RemsigReadPK(const RemsigScope& scope, const char* pszAddress, const char* pszPort, IPKICertificate* pServer,
                   const char* pszClientId, const char* pszOperationId, const RemsigRequestHeader& header) {
  JSONObjectRef request;
  if (const DWORD r = HeaderRequest(scope, pszClientId, pszOperationId, header, request.out()))
    return r;
  // The common header is the whole request; the certificates are collected by RemsigReadPKStatus.
  return SendOperationRequest(scope, pszAddress, pszPort, "read-pk", pServer, request.get());
}

DWORD RemsigReadPKStatus(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                         IPKICertificate* pServer, const char* pszClientId, const char* pszOperationId,
                         RemsigBlobListHolder* pCertificates) {
  return BlobListStatus(scope, pszAddress, pszPort, "read-pk-status", "certificates", pServer, pszClientId,
                        pszOperationId, pCertificates);
}

DWORD RemsigSign(const RemsigScope& scope, const char* pszAddress, const char* pszPort, IPKICertificate* pServer,
                 const char* pszClientId, const char* pszOperationId, const RemsigRequestHeader& header,
                 const RemsigSignRequest& sign) {
  char szToken[REMSIG_TOKEN_CHARS + 1] = "";
  // Having no stored token is not an error: the text is emptied, and RemsigWriteSign then leaves
  // the member out. A token in use here was stored by StoreToken after an earlier signing.
  if (scope.pClients->GetToken(pszClientId, szToken) != 0)
    szToken[0] = '\0';
  JSONObjectRef request;
  if (const DWORD r = HeaderRequest(scope, pszClientId, pszOperationId, header, request.out()))
    return r;
  if (!RemsigWriteSign(scope.pFormats, request.get(), sign, szToken))
    return OV_ERROR_DATA_FORMAT;
  return SendOperationRequest(scope, pszAddress, pszPort, "sign", pServer, request.get());
}

DWORD RemsigSignStatus(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                       IPKICertificate* pServer, const char* pszClientId, const char* pszOperationId,
                       RemsigBlobHolder* pSignature) {
  // An empty signature with return 0 means that signing is still running, so an old value must not
  // survive.
  pSignature->Reset();
  JSONObjectRef result;
  if (const DWORD r = RemsigCallStatus(scope, pszAddress, pszPort, "sign-status", pServer, pszClientId,
                                       pszOperationId, result.out()))
    return r;
  // A bad signature returns before the token is touched, so the client's token changes only with a
  // readable result.
  if (result && !RemsigReadSignature(result.get(), pSignature))
    return OV_ERROR_DATA_FORMAT;
  // Also runs while the result is null, so every poll passes the client id to SetToken. If that
  // fails, the signature is dropped and the caller does not get data together with an error.
  if (const DWORD r = StoreToken(scope, pszClientId, result.get())) {
    pSignature->Reset();
    return r;
  }
  return 0;
}

// Uses the same server method as RemsigSignStatus but expects a "signatures" array where that one
// expects a single "signature", so it belongs to a RemsigSign that sent a list of hashes.
DWORD RemsigSignHashesStatus(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                             IPKICertificate* pServer, const char* pszClientId, const char* pszOperationId,
                             RemsigResultListHolder* pResults) {
  pResults->Reset();
  JSONObjectRef result;
  if (const DWORD r = RemsigCallStatus(scope, pszAddress, pszPort, "sign-status", pServer, pszClientId,
                                       pszOperationId, result.out()))
    return r;
  if (result) {
    ov::RefHolder<IJSONArray> signatures;
    if (!result->GetArray("signatures", signatures.out()) || !pResults->FromSignatures(signatures.get()))
      return OV_ERROR_DATA_FORMAT;
  }
  // As with a single signature, results are given out only if the token step succeeds too.
  if (const DWORD r = StoreToken(scope, pszClientId, result.get())) {
    pResults->Reset();
    return r;
  }
  return 0;
}

DWORD RemsigWaitGeneratePK(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                           IPKICertificate* pServer, const char* pszClientId, const char* pszOperationId,
                           RemsigBlobListHolder* pRequests) {
  // Capturing by reference is fine because Wait runs both lambdas before it returns. Each poll
  // clears pRequests first, so at the end it holds the last reply alone.
  return Wait(
      scope,
      [&] { return RemsigGeneratePKStatus(scope, pszAddress, pszPort, pServer, pszClientId, pszOperationId, pRequests); },
      [&] { return pRequests->Count() == 0; });
}

DWORD RemsigWaitReadPK(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                       IPKICertificate* pServer, const char* pszClientId, const char* pszOperationId,
                       RemsigBlobListHolder* pCertificates) {
  return Wait(
      scope,
      [&] { return RemsigReadPKStatus(scope, pszAddress, pszPort, pServer, pszClientId, pszOperationId, pCertificates); },
      [&] { return pCertificates->Count() == 0; });
}

DWORD RemsigWaitSign(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                     IPKICertificate* pServer, const char* pszClientId, const char* pszOperationId,
                     RemsigBlobHolder* pSignature) {
  // An empty blob is the sign of a pending operation; RemsigReadSignature refuses an empty text,
  // so a finished reply without a signature ends the wait with an error.
  return Wait(
      scope,
      [&] { return RemsigSignStatus(scope, pszAddress, pszPort, pServer, pszClientId, pszOperationId, pSignature); },
      [&] { return pSignature->empty(); });
}

DWORD RemsigGeneratePKFlow(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                           const char* pszClientId, const RemsigRequestHeader& header,
                           const RemsigKeyParameters& key, RemsigBlobListHolder* pRequests) {
  // On the wire this is "acquire-operation-id", "generate-pk" and then "generate-pk-status" until
  // requests arrive, with "release-operation-id" if the last two fail.
  return Flow(
      scope, pszAddress, pszPort, pszClientId,
      [&](IPKICertificate* pServer, const char* pszId) {
        return RemsigGeneratePK(scope, pszAddress, pszPort, pServer, pszClientId, pszId, header, key);
      },
      [&](IPKICertificate* pServer, const char* pszId) {
        return RemsigWaitGeneratePK(scope, pszAddress, pszPort, pServer, pszClientId, pszId, pRequests);
      });
}

DWORD RemsigReadPKFlow(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                       const char* pszClientId, const RemsigRequestHeader& header,
                       RemsigBlobListHolder* pCertificates) {
  // The same frame with "read-pk" and "read-pk-status"; the result is the list of certificates.
  return Flow(
      scope, pszAddress, pszPort, pszClientId,
      [&](IPKICertificate* pServer, const char* pszId) {
        return RemsigReadPK(scope, pszAddress, pszPort, pServer, pszClientId, pszId, header);
      },
      [&](IPKICertificate* pServer, const char* pszId) {
        return RemsigWaitReadPK(scope, pszAddress, pszPort, pServer, pszClientId, pszId, pCertificates);
      });
}

DWORD RemsigSignHashFlow(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                         const char* pszClientId, const RemsigRequestHeader& header, const RemsigSignRequest& sign,
                         RemsigBlobHolder* pSignature) {
  // The wait reads a single "signature", so the request should carry pHash and not a list of
  // hashes.
  return Flow(
      scope, pszAddress, pszPort, pszClientId,
      [&](IPKICertificate* pServer, const char* pszId) {
        return RemsigSign(scope, pszAddress, pszPort, pServer, pszClientId, pszId, header, sign);
      },
      [&](IPKICertificate* pServer, const char* pszId) {
        return RemsigWaitSign(scope, pszAddress, pszPort, pServer, pszClientId, pszId, pSignature);
      });
}

// Registers an application server by its certificates and domain name, in a message signed with
// pKey. There is no operation id and no polling. pszApplicationServerId needs
// REMSIG_APPLICATION_SERVER_ID_SIZE bytes.
DWORD RemsigRegister(const RemsigScope& scope, const char* pszAddress, const char* pszPort, IPKIPrivateKey* pKey,
                     IPKICertificate* pCertificate, IPKICertificate* pServer, char* pszApplicationServerId) {
  SPKIFormats* pFormats = scope.pFormats;
  char szDNS[1024] = "";
  RemsigBlobListHolder certificates(pFormats);
  JSONObjectRef request;
  ov::RefHolder<IJSONArray> array;
  // Of the subject details only the DNS name is asked for; the null arguments decline the others.
  // A failed allocation in this chain also returns 33, not the memory error.
  if (!pFormats->GetCertificateSubjectInfo(pCertificate, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           szDNS, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr) ||
      !certificates.FromCertificate(pCertificate) || !JSONObject::Create(request.out()) ||
      !JSONArray::Create(array.out()))
    return OV_ERROR_DATA_FORMAT;
  for (DWORD i = 0; i < certificates.Count(); ++i) {
    RemsigTextHolder text(pFormats);
    if (!text.FromBlob(*certificates.At(i)) || !array->AddText(text.get()))
      return OV_ERROR_DATA_FORMAT;
  }
  JSONBufferRef message, body;
  // The order is binding: both members must be in the object before it is written to text, and the
  // signature is made over that text.
  if (!request->SetArray("certificates", array.get()) || !RemsigSetText(pFormats, request.get(), "domainName", szDNS) ||
      !RemsigWriteObject(request.get(), message.out()) ||
      !RemsigMakeSignedMessage(pFormats, pKey, pCertificate, message.get(), body.out()))
    return OV_ERROR_DATA_FORMAT;
  // Points into body, which must therefore stay alive until the send returns.
  const Blob sent = {DWORD(body->GetSize()), body->GetData()};
  RemsigReplyHolder reply;
  if (const DWORD r = RemsigSendRequest(scope, pszAddress, pszPort, "register", &sent, reply.get()))
    return r;
  JSONObjectRef object, inner;
  ULONGLONG qwStatus = 0;
  // Each test needs the output of the one before. Only "finished" will do, and the id is copied
  // out after that check, so a refused registration does not write to the caller's buffer.
  if (!RemsigParseObject(reply.get()->pbData, reply.get()->cbData, object.out()) ||
      !RemsigOpenRegistrationReply(pFormats, pKey, pCertificate, pServer, object.get(), inner.out(), nullptr) ||
      !RemsigReadStatus(inner.get(), &qwStatus) || qwStatus != REMSIG_STATUS_FINISHED ||
      !RemsigReadApplicationServerId(pFormats, inner.get(), pszApplicationServerId))
    return OV_ERROR_DATA_FORMAT;
  return 0;
}

// Obtains a token with which a client can register. The request is signed with pKey and the signed
// message is then enveloped for pServer, which also takes the application server id.
DWORD RemsigGenerateRegistrationToken(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                                      IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pServer,
                                      const char* pszApplicationServerId, const char* pszClientName,
                                      ULONGLONG qwClientType, RemsigBlobHolder* pToken) {
  SPKIFormats* pFormats = scope.pFormats;
  JSONObjectRef request;
  // One buffer for each stage: the JSON text, the signed message around it and the envelope that
  // is sent.
  JSONBufferRef message, signedMessage, body;
  if (!JSONObject::Create(request.out()) ||
      !RemsigSetText(pFormats, request.get(), "applicationServerId", pszApplicationServerId) ||
      !RemsigSetText(pFormats, request.get(), "clientName", pszClientName) ||
      !request->SetInteger("clientType", qwClientType) || !RemsigWriteObject(request.get(), message.out()) ||
      !RemsigMakeSignedMessage(pFormats, pKey, pCertificate, message.get(), signedMessage.out()) ||
      !RemsigMakeEnvelopedMessage(pFormats, pKey, pCertificate, pServer, pszApplicationServerId, signedMessage.get(),
                                  body.out()))
    return OV_ERROR_DATA_FORMAT;
  const Blob sent = {DWORD(body->GetSize()), body->GetData()};
  RemsigReplyHolder reply;
  if (const DWORD r = RemsigSendRequest(scope, pszAddress, pszPort, "generate-client-registration-token", &sent,
                                        reply.get()))
    return r;
  JSONObjectRef object, inner;
  // The inner object's raw texts point into its content, kept to the end.
  RemsigBlobHolder content(pFormats);
  ULONGLONG qwStatus = 0;
  // Unlike RemsigRegister this asks for the content as well, because the token is taken as raw
  // text. Reading it comes last, so pToken is not filled unless the status was "finished".
  if (!RemsigParseObject(reply.get()->pbData, reply.get()->cbData, object.out()) ||
      !RemsigOpenRegistrationReply(pFormats, pKey, pCertificate, pServer, object.get(), inner.out(), content.get()) ||
      !RemsigReadStatus(inner.get(), &qwStatus) || qwStatus != REMSIG_STATUS_FINISHED ||
      !RemsigReadTokenObject(inner.get(), pToken))
    return OV_ERROR_DATA_FORMAT;
  return 0;
}

// Sorts requests into three slots: 0 for signing, 1 for key agreement and 2 for the international
// key. It classifies them, makes the file names, copies the data and only then publishes it; on
// failure *pStep tells the stage. Each ppRequest and pdwRequestLength must be valid, while a null
// pszFileName means that no name is wanted.
DWORD RemsigSortCertificateRequests(SPKIFormats* pFormats, const RemsigBlobListHolder& requests,
                                    const RemsigRequestOutput outputs[3], RemsigSortStep* pStep) {
  *pStep = RemsigSortStep::None;
  // Cleared before any check, so an error return leaves null pointers and zero lengths.
  for (int i = 0; i < 3; ++i) {
    *outputs[i].ppRequest = nullptr;
    *outputs[i].pdwRequestLength = 0;
    if (outputs[i].pszFileName != nullptr)
      outputs[i].pszFileName[0] = '\0';
  }
  // These point into the blobs of requests and own nothing, so the list must not change during the
  // sort.
  const Blob* found[3] = {nullptr, nullptr, nullptr};
  DWORD dwInternationalKind = 0;
  for (DWORD i = 0; i < requests.Count(); ++i) {
    const Blob* pRequest = requests.At(i);
    DWORD dwKind = 0;
    uint32_t dwHas = 0, dwUsage = 0;
    // One empty or unreadable request fails the whole sort; it is not skipped.
    if (pRequest->length == 0 || !pFormats->GetRequestBlobKeyUsage(pRequest, &dwKind, &dwHas, &dwUsage)) {
      *pStep = RemsigSortStep::Request;
      return OV_ERROR_DATA_FORMAT;
    }
    // National requests fill slots 0 and 1 in order of arrival, so the list's order matters. Kinds
    // 1, OV_KEYS_RSA, 1 go to slots 0, 2 and 1. A third national request is passed over without an
    // error.
    if (dwKind == 1) {
      if (found[0] == nullptr)
        found[0] = pRequest;
      else if (found[1] == nullptr)
        found[1] = pRequest;
    } else if (dwKind == OV_KEYS_RSA || dwKind == OV_KEYS_ECDSA) {
      // The first international request wins, and its kind is kept for the file name.
      if (found[2] == nullptr) {
        found[2] = pRequest;
        dwInternationalKind = dwKind;
      }
    } else {
      *pStep = RemsigSortStep::Request;
      return OV_ERROR_DATA_FORMAT;
    }
  }
  // Indexed like the slots, so a failed name is reported for the right request.
  const RemsigSortStep nameSteps[3] = {RemsigSortStep::SignName, RemsigSortStep::KEPName,
                                       RemsigSortStep::InternationalName};
  for (int i = 0; i < 3; ++i) {
    if (found[i] == nullptr || outputs[i].pszFileName == nullptr)
      continue;
    const BOOL bNational = i < 2 ? TRUE : FALSE;
    // The class is 0 for both national slots and for RSA; only ECDSA in slot 2 passes
    // OV_KEYS_ECDSA.
    const DWORD dwClass = i < 2 ? 0 : dwInternationalKind == OV_KEYS_ECDSA ? OV_KEYS_ECDSA : 0;
    // Names are made before any memory is allocated, so this return has nothing to free. Names
    // already written for earlier slots stay in their buffers.
    if (const DWORD r =
            MakeCertRequestFileName(0, bNational, i == 1 ? TRUE : FALSE, TRUE, found[i], outputs[i].pszFileName, dwClass)) {
      *pStep = nameSteps[i];
      return r;
    }
  }
  // Copies are gathered here and not in the outputs, so the caller never sees a partial set. The
  // nulls tell the cleanup which slots were filled.
  BYTE* copies[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < 3; ++i) {
    if (found[i] == nullptr)
      continue;
    copies[i] = static_cast<BYTE*>(pFormats->AllocMemory(found[i]->length));
    if (copies[i] == nullptr) {
      // If slot 2 fails, the copies for slots 0 and 1 are freed here, and the outputs are still
      // null from the start.
      for (BYTE* p : copies)
        if (p != nullptr)
          pFormats->FreeMemory(p);
      *pStep = RemsigSortStep::Copy;
      return OV_ERROR_MEMORY;
    }
    memcpy(copies[i], found[i]->data, found[i]->length);
  }
  // Nothing can fail any more. Each copy now passes to the caller, who must free it through the
  // same pFormats allocator; slots without a request keep null and 0.
  for (int i = 0; i < 3; ++i) {
    if (found[i] == nullptr)
      continue;
    *outputs[i].ppRequest = copies[i];
    *outputs[i].pdwRequestLength = found[i]->length;
  }
  return 0;
}
