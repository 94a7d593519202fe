// The C exports of the remote signing client. Each builds the operation's
// scope from the library's state (formats object, token registry, proxy in
// force, wait limit) and hands it to the flows, which read nothing else.

#include <string.h>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "certificates/NetFacade.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ExportGuard.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "keys/PrivateKeyGeneration.h"
#include "ovsign.h"
#include "remote/RemsigStartup.h"
#include "remote/RemsigOperations.h"
#include "remote/RemsigRegistry.h"
#include "settings/RuntimeParameters.h"
#include "settings/SettingsStartup.h"

namespace {

// Stands in for a wait setting of 0, so that 0 does not mean an immediate timeout.
const DWORD kDefaultWaitSeconds = 120;
const char* const kSignatureFormat = "PKCS7";

const char* SignHashText() { return OV_TEXT("Виникла помилка при підписі геша сервером підпису"); }
const char* SignHashesText() { return OV_TEXT("Виникла помилка при підписі геш значень сервером підпису"); }
const char* GenerateText() {
  return OV_TEXT("Виникла помилка при генерації особистого ключа сервером підпису");
}
const char* ServerCertificateText() {
  return OV_TEXT("Виникла помилка при отриманні сертифіката сервера підпису");
}
const char* AcquireText() { return OV_TEXT("Виникла помилка при створенні операції насервері підпису"); }
const char* ReleaseText() { return OV_TEXT("Виникла помилка при звільненні операції сервером підпису"); }

// Returns the code it was given, so an export can report and leave in one statement. A code that
// comes from a helper which has already called this is returned as it is, or the same failure
// would be reported twice.
DWORD Fail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

// The scope of one export; the proxy's password is wiped at the end.
class ExportScope {
 public:
  // Takes a snapshot of the library's state, so the network work that follows does not depend on
  // later changes to the proxy settings or the wait limit.
  ExportScope() {
    m_scope.pFormats = ThePKIFormats();
    m_scope.pClients = &TheRemsigClients();
    {
      // The lock covers only the copying of the proxy settings. Holding a pointer to them past
      // this block would mean reading them unlocked during a long transfer. With no proxy in use
      // the scope keeps its default proxy member.
      SettingsLock lock;
      if (const ProxySettings* p = GetProxySettingsInUse())
        m_scope.proxy = *p;
    }
    // The setting is in seconds and the scope wants milliseconds: 30 becomes 30000, and 0 falls
    // back to the default and becomes 120000.
    const DWORD dwSeconds = TheRuntimeValues().dwRemsigWaitSeconds;
    m_scope.dwWaitLimitMs = (dwSeconds != 0 ? dwSeconds : kDefaultWaitSeconds) * 1000;
    m_scope.IsStopping = NetTransfersCancelled;
  }
  // The wipe overwrites the whole structure as raw bytes, which is right only while ProxySettings
  // holds plain data. A member with its own heap storage, such as std::string, would be corrupted
  // before its destructor ran.
  ~ExportScope() { ov::SecureWipe(&m_scope.proxy, sizeof m_scope.proxy); }
  ExportScope(const ExportScope&) = delete;
  ExportScope& operator=(const ExportScope&) = delete;
  const RemsigScope& get() const { return m_scope; }
  SPKIFormats* Formats() const { return m_scope.pFormats; }

 private:
  RemsigScope m_scope;
};

// The request of a signing of one hash: the Base64 text when given (false
// when it does not decode), else the bytes.
struct OneHash {
  explicit OneHash(SPKIFormats* pFormats) : decoded(pFormats) {}
  // Fills the request with a pointer to this object's own hash member, so the OneHash must stay in
  // place and outlive every use of sign; a copy's request would still point into the original. The
  // text wins when both forms are given, and the bytes are then ignored.
  bool Take(const char* pszHash, const BYTE* pHash, DWORD dwHashLength, const char* pszAlgorithm) {
    if (pszHash != nullptr) {
      if (!decoded.FillBase64(pszHash))
        return false;
      // The blob is only viewed here; decoded keeps the memory, which is why it is a member and
      // not a local of this method.
      hash = decoded.blob();
    } else {
      // The cast is needed because Blob has a non-const data pointer. The bytes stay the caller's
      // and are not copied, so they must remain valid until the request has been sent.
      hash = {dwHashLength, const_cast<BYTE*>(pHash)};
    }
    sign.pHash = &hash;
    sign.pszAlgorithm = pszAlgorithm;
    return true;
  }
  RemsigBlobHolder decoded;
  Blob hash = {0, nullptr};
  RemsigSignRequest sign;
};

// Hands a signature out as a Base64 text (null while it is empty) or as
// bytes (size 0 while it is empty): 0, or 6 when the text cannot be made.
DWORD HandOutSignature(SPKIFormats* pFormats, RemsigBlobHolder* pSignature, char** ppszSignature,
                       BYTE** ppSignature, DWORD* pdwSignatureLength) {
  // The text form takes precedence: when ppszSignature is given, the byte outputs are not touched
  // at all, even if they were passed as well.
  if (ppszSignature != nullptr) {
    *ppszSignature = nullptr;
    // An empty signature is not an error. The caller gets 0 together with a null text, so it has
    // to look at the output as well as at the code.
    if (pSignature->empty())
      return 0;
    RemsigTextHolder text(pFormats);
    if (!text.FromBlob(pSignature->blob()))
      return OV_ERROR_MEMORY;
    *ppszSignature = text.Detach();
    return 0;
  }
  // Detaching passes the memory on to the caller, who frees it with OVFreeMemory as
  // OVRemsigClientSignFile does. The length is forced to 0 when there is no data, so the pair is
  // consistent.
  const Blob b = pSignature->Detach();
  *ppSignature = b.data;
  *pdwSignatureLength = b.data != nullptr ? b.length : 0;
  return 0;
}

// One complete form is enough: the text pointer alone, or both byte pointers together.
// HandOutSignature relies on this check, since it writes through the byte pointers without testing
// them.
bool SignatureOutputsGiven(char** ppszSignature, BYTE** ppSignature, DWORD* pdwSignatureLength) {
  return ppszSignature != nullptr || (ppSignature != nullptr && pdwSignatureLength != nullptr);
}

// A new operation id buffer of the formats object; null without memory.
char* NewOperationId(SPKIFormats* pFormats) {
  // The buffer comes from the formats object because on success this same memory becomes the
  // caller's operation id. It starts as an empty string, so it is terminated even before the
  // server has supplied an id.
  char* psz = static_cast<char*>(pFormats->AllocMemory(REMSIG_OPERATION_ID_SIZE));
  if (psz != nullptr)
    psz[0] = '\0';
  return psz;
}

// The start of an asynchronous operation: the server's certificates, an
// operation id, then the request (whose failure releases the id). The id
// goes to the caller only on success.
template <class Request>
DWORD StartOperation(const ExportScope& scope, const char* pszAddress, const char* pszPort, const char* pszClientID,
                     const char* pszFailure, char** ppszOperationID, Request&& request) {
  // The buffer is allocated before anything is sent, so running out of memory cannot leave an
  // operation open on the server with no place to keep its id.
  char* pszId = NewOperationId(scope.Formats());
  if (pszId == nullptr)
    return Fail(pszFailure, OV_ERROR_MEMORY);
  // Frees the id on every early return below. It holds the formats object as well, because the
  // memory has to go back to the allocator it came from.
  struct Owned {
    SPKIFormats* pFormats;
    char* psz;
    ~Owned() {
      if (psz != nullptr)
        pFormats->FreeMemory(psz);
    }
  } owned{scope.Formats(), pszId};
  ov::RefHolder<IPKICertificate> server;
  if (const DWORD r = RemsigGetServerCertificate(scope.get(), pszAddress, pszPort, server.out()))
    return Fail(ServerCertificateText(), r);
  // A failure here ends without a release call, as no operation id has been obtained; only the
  // local buffer is freed.
  if (const DWORD r = RemsigAcquireOperationId(scope.get(), pszAddress, pszPort, server.get(), pszClientID, pszId))
    return Fail(AcquireText(), r);
  // From here on the server holds an operation, so a failed request has to give it back before
  // leaving.
  if (const DWORD r = request(server.get(), pszId)) {
    // The result of the release is ignored on purpose of keeping r: the caller learns why the
    // request failed, not how the clean-up went.
    RemsigReleaseOperationId(scope.get(), pszAddress, pszPort, server.get(), pszClientID, pszId);
    return Fail(pszFailure, r);
  }
  *ppszOperationID = owned.psz;
  // Ownership has just moved to the caller. Without this line the destructor of owned would free
  // the id that was handed out.
  owned.psz = nullptr;
  return 0;
}

// The request header of an export's descriptions, at the current time.
RemsigRequestHeader HeaderOf(const char* pszOriginator, const char* pszOperation) {
  // The time is not set here; it is left to what RemsigRequestHeader is constructed with, so a
  // header should be built for the call at hand and not kept for later ones.
  RemsigRequestHeader header;
  header.pszOriginator = pszOriginator;
  header.pszOperation = pszOperation;
  return header;
}

// The start of a signing of one hash or several, always as PKCS #7.
DWORD StartSigning(const ExportScope& scope, const char* pszAddress, const char* pszPort, const char* pszClientID,
                   const RemsigRequestHeader& header, RemsigSignRequest sign, char** ppszOperationID) {
  // The request is taken by value, so setting the format changes this copy only. The hash pointers
  // inside it still lead to the caller's objects, which must live until this function returns.
  sign.pszFormat = kSignatureFormat;
  return StartOperation(scope, pszAddress, pszPort, pszClientID, SignHashText(), ppszOperationID,
                        [&](IPKICertificate* pServer, const char* pszId) {
                          // The lambda captures by reference, which holds because StartOperation
                          // runs it before returning. The operation is asynchronous on the
                          // server's side, not through a thread here.
                          return RemsigSign(scope.get(), pszAddress, pszPort, pServer, pszClientID, pszId, header,
                                            sign);
                        });
}

// A status read: the server's certificates, then the status call (whose
// failure releases the operation).
template <class Status>
DWORD ReadStatus(const ExportScope& scope, const char* pszAddress, const char* pszPort, const char* pszClientID,
                 const char* pszOperationID, const char* pszFailure, Status&& status) {
  // Two kinds of failure have different effects on the operation. If the server's certificate
  // cannot be had, the operation is left alone and the same id can be asked about again. If the
  // status call itself fails, for whatever reason, the operation is released and the id should be
  // taken as spent.
  ov::RefHolder<IPKICertificate> server;
  if (const DWORD r = RemsigGetServerCertificate(scope.get(), pszAddress, pszPort, server.out()))
    return Fail(ServerCertificateText(), r);
  if (const DWORD r = status(server.get())) {
    // The release result is dropped so that the status call's own code reaches the caller.
    RemsigReleaseOperationId(scope.get(), pszAddress, pszPort, server.get(), pszClientID, pszOperationID);
    return Fail(pszFailure, r);
  }
  return 0;
}

// The requests of a key generation into the caller's three triples.
DWORD SortRequests(SPKIFormats* pFormats, const RemsigBlobListHolder& requests, BYTE** ppUARequest,
                   DWORD* pdwUARequestLength, char* pszUAReqFileName, BYTE** ppUAKEPRequest,
                   DWORD* pdwUAKEPRequestLength, char* pszUAKEPReqFileName, BYTE** ppInternationalRequest,
                   DWORD* pdwInternationalRequestLength, char* pszInternationalReqFileName) {
  // The order of the rows is fixed: national signature, national key agreement, international.
  // Swapping two rows would put a request into the wrong output triple without any error.
  const RemsigRequestOutput outputs[3] = {{ppUARequest, pdwUARequestLength, pszUAReqFileName},
                                          {ppUAKEPRequest, pdwUAKEPRequestLength, pszUAKEPReqFileName},
                                          {ppInternationalRequest, pdwInternationalRequestLength,
                                           pszInternationalReqFileName}};
  // Besides its code the sort tells where it stopped, which selects the message below. None means
  // that no step is to be blamed, and the code is then returned without a report, be it zero or
  // not.
  RemsigSortStep step = RemsigSortStep::None;
  const DWORD r = RemsigSortCertificateRequests(pFormats, requests, outputs, &step);
  switch (step) {
    case RemsigSortStep::None:
      return r;
    case RemsigSortStep::SignName:
      return Fail(OV_TEXT("Виникла помилка при розборі запиту формування сертифікату з відкритим ключем ЕЦП"), r);
    case RemsigSortStep::KEPName:
      return Fail(OV_TEXT("Виникла помилка при розборі запиту формування сертифікату з відкритим ключем протоколу "
                          "розподілу ключів"),
                  r);
    case RemsigSortStep::InternationalName:
      return Fail(OV_TEXT("Виникла помилка при розборі запиту формування сертифікату з відкритим ключем для "
                          "міжнародних алгоритмів та протоколів"),
                  r);
    // These two steps are not tied to one kind of request, so they leave the switch for the
    // general message after it.
    case RemsigSortStep::Request:
    case RemsigSortStep::Copy:
      break;
  }
  return Fail(OV_TEXT("Виникла помилка при розборі запиту формування сертифікату"), r);
}

// Only the data and length pointers are required. The file name buffers are not looked at here and
// go on to the sort as the caller gave them.
bool RequestOutputsGiven(BYTE** a, DWORD* b, BYTE** c, DWORD* d, BYTE** e, DWORD* f) {
  return a != nullptr && b != nullptr && c != nullptr && d != nullptr && e != nullptr && f != nullptr;
}

// Nothing is checked or defaulted: names and lengths go on as given. Several parameters share a
// type, so a swapped pair at a call would compile; the synchronous and asynchronous exports both
// build their parameters here to keep the order in one place.
RemsigKeyParameters KeyParameters(const char* pszUAAlgorithmName, DWORD dwUADSKeyLength, BOOL bUseDSKeyAsKEP,
                                  DWORD dwUAKEPKeyLength, const char* pszInternationalAlgorithmName,
                                  DWORD dwInternationalKeyLength) {
  RemsigKeyParameters key;
  key.pszNationalName = pszUAAlgorithmName;
  key.dwSignKeyLength = dwUADSKeyLength;
  key.bSignKeyForKeyAgreement = bUseDSKeyAsKEP;
  key.dwKeyAgreementKeyLength = dwUAKEPKeyLength;
  key.pszInternationalName = pszInternationalAlgorithmName;
  key.dwInternationalKeyLength = dwInternationalKeyLength;
  return key;
}

}  // namespace

// Signs in one blocking call: the parameters are checked, the hash is taken as text or bytes, the
// flow runs to its end, and the signature is handed out. A null port is not refused here, nor in
// the other exports below, but passed on.
OV_EXPORT OVErrorCode OVRemsigClientSignHash(const char* pszAddress, const char* pszPort, const char* pszClientID,
                                             const char* pszOriginatorDescription,
                                             const char* pszOperationDescription, const char* pszHash,
                                             const BYTE* pHash, DWORD dwHashLength,
                                             const char* pszSignatureAlgorithmName, char** ppszSignature,
                                             BYTE** ppSignature, DWORD* pdwSignatureLength) {
  return OVExport({{pHash, dwHashLength, pszHash}}, [&]() -> DWORD {
    if (pszAddress == nullptr || pszClientID == nullptr || pszSignatureAlgorithmName == nullptr ||
        !SignatureOutputsGiven(ppszSignature, ppSignature, pdwSignatureLength))
      return Fail(SignHashText(), OV_ERROR_BAD_PARAMETER);
    // Declared before the holders, so it is destroyed after them and the proxy data is wiped last,
    // on error paths too.
    ExportScope scope;
    OneHash one(scope.Formats());
    if (!one.Take(pszHash, pHash, dwHashLength, pszSignatureAlgorithmName))
      return Fail(SignHashText(), OV_ERROR_DATA_FORMAT);
    // A reference, not a copy, so the format set next lands in the request that one has already
    // filled.
    RemsigSignRequest& sign = one.sign;
    sign.pszFormat = kSignatureFormat;
    RemsigBlobHolder signature(scope.Formats());
    if (const DWORD r = RemsigSignHashFlow(scope.get(), pszAddress, pszPort, pszClientID,
                                           HeaderOf(pszOriginatorDescription, pszOperationDescription), sign,
                                           &signature))
      return Fail(SignHashText(), r);
    if (const DWORD r =
            HandOutSignature(scope.Formats(), &signature, ppszSignature, ppSignature, pdwSignatureLength))
      return Fail(SignHashText(), r);
    return 0;
  });
}

// Works through two other exports: OVHashFile hashes the file locally, then OVRemsigClientSignHash
// has that hash signed. Only the hash goes into the signing request, and the file name is sent
// along as the operation's description.
OV_EXPORT OVErrorCode OVRemsigClientSignFile(const char* pszAddress, const char* pszPort, const char* pszClientID,
                                             const char* pszOriginatorDescription,
                                             const char* pszSignatureAlgorithmName, const char* pszFileName,
                                             const char* pszSignatureFileName) {
  return OVGuard([&]() -> DWORD {
    BYTE* pHash = nullptr;
    DWORD dwHashLength = 0;
    if (const DWORD r = OVHashFile(pszFileName, nullptr, &pHash, &dwHashLength))
      return r;
    BYTE* pSignature = nullptr;
    DWORD dwSignatureLength = 0;
    // The nulls choose the byte forms: no hash text, so pHash is used, and no text output, so the
    // signature comes back as bytes. This export reports its own failures, which is why r is later
    // returned without Fail.
    const DWORD r = OVRemsigClientSignHash(pszAddress, pszPort, pszClientID, pszOriginatorDescription, pszFileName,
                                           nullptr, pHash, dwHashLength, pszSignatureAlgorithmName, nullptr,
                                           &pSignature, &dwSignatureLength);
    // Freed before r is tested, so the success and failure paths share this one call.
    OVFreeMemory(pHash);
    if (r != 0)
      return r;
    // A null output name gives the same error as a failed write. It is noticed only at this point,
    // after the server has signed, and the signature is then discarded.
    const bool bWritten = pszSignatureFileName != nullptr &&
                          WriteFileData(pszSignatureFileName, pSignature, dwSignatureLength) != 0;
    OVFreeMemory(pSignature);
    if (!bWritten)
      return Fail(OV_TEXT("Виникла помилка при записі файла з підписом"), OV_ERROR_BAD_PARAMETER);
    return 0;
  });
}

// Generates keys in one blocking call and returns certificate requests; no private key is among
// the outputs. The six data and length pointers must all be given, even for kinds of key that are
// not asked for.
OV_EXPORT OVErrorCode OVRemsigClientGeneratePrivateKey(
    const char* pszAddress, const char* pszPort, const char* pszClientID, const char* pszOriginatorDescription,
    const char* pszOperationDescription, const char* pszUAAlgorithmName, DWORD dwUADSKeyLength,
    BOOL bUseDSKeyAsKEP, DWORD dwUAKEPKeyLength, const char* pszInternationalAlgorithmName,
    DWORD dwInternationalKeyLength, BYTE** ppUARequest, DWORD* pdwUARequestLength, char* pszUAReqFileName,
    BYTE** ppUAKEPRequest, DWORD* pdwUAKEPRequestLength, char* pszUAKEPReqFileName, BYTE** ppInternationalRequest,
    DWORD* pdwInternationalRequestLength, char* pszInternationalReqFileName) {
  return OVExport([&]() -> DWORD {
    if (pszAddress == nullptr || pszClientID == nullptr ||
        !RequestOutputsGiven(ppUARequest, pdwUARequestLength, ppUAKEPRequest, pdwUAKEPRequestLength,
                             ppInternationalRequest, pdwInternationalRequestLength))
      return Fail(GenerateText(), OV_ERROR_BAD_PARAMETER);
    ExportScope scope;
    const RemsigRequestHeader header = HeaderOf(pszOriginatorDescription, pszOperationDescription);
    RemsigBlobListHolder requests(scope.Formats());
    if (const DWORD r = RemsigGeneratePKFlow(
            scope.get(), pszAddress, pszPort, pszClientID, header,
            KeyParameters(pszUAAlgorithmName, dwUADSKeyLength, bUseDSKeyAsKEP, dwUAKEPKeyLength,
                          pszInternationalAlgorithmName, dwInternationalKeyLength),
            &requests))
      return Fail(GenerateText(), r);
    // SortRequests reports its own failures, so its code is returned without Fail.
    return SortRequests(scope.Formats(), requests, ppUARequest, pdwUARequestLength, pszUAReqFileName,
                        ppUAKEPRequest, pdwUAKEPRequestLength, pszUAKEPReqFileName, ppInternationalRequest,
                        pdwInternationalRequestLength, pszInternationalReqFileName);
  });
}

// Starts a signing and returns an operation id in place of a signature. The caller passes that id
// to OVRemsigClientCheckSignHashStatus to get the result, or to OVRemsigClientResetOperation to
// give the operation up.
OV_EXPORT OVErrorCode OVRemsigClientSignHashAsync(const char* pszAddress, const char* pszPort,
                                                  const char* pszClientID, const char* pszOriginatorDescription,
                                                  const char* pszOperationDescription, const char* pszHash,
                                                  const BYTE* pHash, DWORD dwHashLength,
                                                  const char* pszSignatureAlgorithmName, char** ppszOperationID) {
  return OVExport({{pHash, dwHashLength, pszHash}}, [&]() -> DWORD {
    if (pszAddress == nullptr || pszClientID == nullptr || pszSignatureAlgorithmName == nullptr ||
        ppszOperationID == nullptr)
      return Fail(SignHashText(), OV_ERROR_BAD_PARAMETER);
    *ppszOperationID = nullptr;
    // By now the output is null, so any failure from here on leaves the caller with a null id.
    // After a bad-parameter error it is left untouched.
    ExportScope scope;
    OneHash one(scope.Formats());
    if (!one.Take(pszHash, pHash, dwHashLength, pszSignatureAlgorithmName))
      return Fail(SignHashText(), OV_ERROR_DATA_FORMAT);
    RemsigSignRequest& sign = one.sign;
    // The request still points into one, which stays alive because StartSigning sends everything
    // before it returns.
    return StartSigning(scope, pszAddress, pszPort, pszClientID, HeaderOf(pszOriginatorDescription,
                        pszOperationDescription), sign, ppszOperationID);
  });
}

OV_EXPORT OVErrorCode OVRemsigClientCheckSignHashStatus(const char* pszAddress, const char* pszPort,
                                                        const char* pszClientID, const char* pszOperationID,
                                                        char** ppszSignature, BYTE** ppSignature,
                                                        DWORD* pdwSignatureLength) {
  return OVExport([&]() -> DWORD {
    if (pszAddress == nullptr || pszClientID == nullptr || pszOperationID == nullptr ||
        !SignatureOutputsGiven(ppszSignature, ppSignature, pdwSignatureLength))
      return Fail(SignHashText(), OV_ERROR_BAD_PARAMETER);
    ExportScope scope;
    RemsigBlobHolder signature(scope.Formats());
    // ReadStatus has already reported the failure and released the operation where needed, so the
    // code is passed on as it is.
    if (const DWORD r = ReadStatus(scope, pszAddress, pszPort, pszClientID, pszOperationID, SignHashText(),
                                   [&](IPKICertificate* pServer) {
                                     return RemsigSignStatus(scope.get(), pszAddress, pszPort, pServer, pszClientID,
                                                             pszOperationID, &signature);
                                   }))
      return r;
    // A successful status read may still carry an empty signature; the caller then gets 0 with a
    // null text or a zero length.
    if (const DWORD r =
            HandOutSignature(scope.Formats(), &signature, ppszSignature, ppSignature, pdwSignatureLength))
      return Fail(SignHashText(), r);
    return 0;
  });
}

// The asynchronous twin of OVRemsigClientGeneratePrivateKey. The request outputs are absent here
// because they are asked for later, in OVRemsigClientCheckGeneratePrivateKeyStatus, under the
// returned id.
OV_EXPORT OVErrorCode OVRemsigClientGeneratePrivateKeyAsync(
    const char* pszAddress, const char* pszPort, const char* pszClientID, const char* pszOriginatorDescription,
    const char* pszOperationDescription, const char* pszUAAlgorithmName, DWORD dwUADSKeyLength,
    BOOL bUseDSKeyAsKEP, DWORD dwUAKEPKeyLength, const char* pszInternationalAlgorithmName,
    DWORD dwInternationalKeyLength, char** ppszOperationID) {
  return OVExport([&]() -> DWORD {
    if (pszAddress == nullptr || pszClientID == nullptr || ppszOperationID == nullptr)
      return Fail(GenerateText(), OV_ERROR_BAD_PARAMETER);
    *ppszOperationID = nullptr;
    ExportScope scope;
    const RemsigRequestHeader header = HeaderOf(pszOriginatorDescription, pszOperationDescription);
    const RemsigKeyParameters key = KeyParameters(pszUAAlgorithmName, dwUADSKeyLength, bUseDSKeyAsKEP,
                                                  dwUAKEPKeyLength, pszInternationalAlgorithmName,
                                                  dwInternationalKeyLength);
    return StartOperation(scope, pszAddress, pszPort, pszClientID, GenerateText(), ppszOperationID,
                          [&](IPKICertificate* pServer, const char* pszId) {
                            // header and key are captured by reference and are locals of the
                            // enclosing lambda, so they outlive this call.
                            return RemsigGeneratePK(scope.get(), pszAddress, pszPort, pServer, pszClientID, pszId,
                                                    header, key);
                          });
  });
}

OV_EXPORT OVErrorCode OVRemsigClientCheckGeneratePrivateKeyStatus(
    const char* pszAddress, const char* pszPort, const char* pszClientID, const char* pszOperationID,
    BYTE** ppUARequest, DWORD* pdwUARequestLength, char* pszUAReqFileName, BYTE** ppUAKEPRequest,
    DWORD* pdwUAKEPRequestLength, char* pszUAKEPReqFileName, BYTE** ppInternationalRequest,
    DWORD* pdwInternationalRequestLength, char* pszInternationalReqFileName) {
  return OVExport([&]() -> DWORD {
    if (pszAddress == nullptr || pszClientID == nullptr || pszOperationID == nullptr ||
        !RequestOutputsGiven(ppUARequest, pdwUARequestLength, ppUAKEPRequest, pdwUAKEPRequestLength,
                             ppInternationalRequest, pdwInternationalRequestLength))
      return Fail(GenerateText(), OV_ERROR_BAD_PARAMETER);
    ExportScope scope;
    RemsigBlobListHolder requests(scope.Formats());
    if (const DWORD r = ReadStatus(scope, pszAddress, pszPort, pszClientID, pszOperationID, GenerateText(),
                                   [&](IPKICertificate* pServer) {
                                     return RemsigGeneratePKStatus(scope.get(), pszAddress, pszPort, pServer,
                                                                   pszClientID, pszOperationID, &requests);
                                   }))
      return r;
    // Sorting comes after the status read, so a failure here does not release the operation on the
    // server.
    return SortRequests(scope.Formats(), requests, ppUARequest, pdwUARequestLength, pszUAReqFileName,
                        ppUAKEPRequest, pdwUAKEPRequestLength, pszUAKEPReqFileName, ppInternationalRequest,
                        pdwInternationalRequestLength, pszInternationalReqFileName);
  });
}

// Accepts the hashes in one of two forms: pszHashes, a run of Base64 strings closed by an empty
// one, or the parallel arrays ppHashes and pdwHashesLengths. The text form wins, and dwHashesCount
// is then ignored. Both forms are turned into one array of blobs for the request.
OV_EXPORT OVErrorCode OVRemsigClientSignHashesAsync(
    const char* pszAddress, const char* pszPort, const char* pszClientID, const char* pszOriginatorDescription,
    const char* pszOperationDescription, const char* pszOperationDescriptions, const char* pszHashes,
    DWORD dwHashesCount, const BYTE* const* ppHashes, const DWORD* pdwHashesLengths,
    const char* pszSignatureAlgorithmName, char** ppszOperationID) {
  return OVExport([&]() -> DWORD {
    // The arrays may be null only when the count is 0 or the text form is used, so the loop below
    // can index them freely.
    if (pszAddress == nullptr || pszClientID == nullptr || pszSignatureAlgorithmName == nullptr ||
        ppszOperationID == nullptr ||
        (pszHashes == nullptr && dwHashesCount != 0 && (ppHashes == nullptr || pdwHashesLengths == nullptr)))
      return Fail(SignHashText(), OV_ERROR_BAD_PARAMETER);
    *ppszOperationID = nullptr;
    ExportScope scope;
    SPKIFormats* pFormats = scope.Formats();
    DWORD dwCount = dwHashesCount;
    if (pszHashes != nullptr) {
      // Counts strings by stepping over each one and its terminator. For "QQ==", "Qg==" and the
      // closing empty string, p stands at offsets 0, 5 and 10; the byte at 10 is zero, so the
      // count is 2. A list without that final empty string would be read past its end.
      dwCount = 0;
      for (const char* p = pszHashes; *p != '\0'; p += strlen(p) + 1)
        ++dwCount;
    }
    // The decoded hashes are the formats object's; given bytes are only
    // pointed at.
    struct Hashes {
      SPKIFormats* pFormats;
      Blob* p = nullptr;
      DWORD n = 0;
      bool bOwned = false;
      ~Hashes() {
        if (p == nullptr)
          return;
        if (bOwned)
          for (DWORD i = 0; i < n; ++i)
            if (p[i].data != nullptr)
              pFormats->FreeBlob(&p[i]);
        pFormats->FreeMemory(p);
      }
    } hashes{pFormats};
    // At least one element is requested, so a count of 0 does not turn into a zero-sized
    // allocation. The product is formed in 64 bits because a 32-bit one could wrap for a large
    // count.
    hashes.p = static_cast<Blob*>(pFormats->AllocMemory(ULONGLONG(dwCount == 0 ? 1 : dwCount) * sizeof(Blob)));
    if (hashes.p == nullptr)
      return Fail(SignHashesText(), OV_ERROR_MEMORY);
    hashes.n = dwCount;
    hashes.bOwned = pszHashes != nullptr;
    const char* pText = pszHashes;
    for (DWORD i = 0; i < dwCount; ++i) {
      hashes.p[i] = {0, nullptr};
      if (pszHashes == nullptr) {
        // A null pointer with length 0 passes as an empty hash; null with any other length is
        // refused, as there would be nothing to read.
        if (ppHashes[i] == nullptr && pdwHashesLengths[i] != 0)
          return Fail(SignHashText(), OV_ERROR_DATA_FORMAT);
        hashes.p[i] = {pdwHashesLengths[i], const_cast<BYTE*>(ppHashes[i])};
        continue;
      }
      RemsigBlobHolder decoded(pFormats);
      if (!decoded.FillBase64(pText))
        return Fail(SignHashText(), OV_ERROR_DATA_FORMAT);
      // Detaching moves the decoded bytes into the array. Left in the holder, they would go away
      // with it at the end of this iteration.
      hashes.p[i] = decoded.Detach();
      // The same step as in the counting loop, so dwCount iterations end exactly at the closing
      // empty string.
      pText += strlen(pText) + 1;
    }
    // Several hashes travel in pHashes and dwHashCount, where a single one uses pHash. The array
    // belongs to hashes, which is destroyed only after StartSigning has returned.
    RemsigSignRequest sign;
    sign.pHashes = hashes.p;
    sign.dwHashCount = dwCount;
    sign.pszDescriptions = pszOperationDescriptions;
    sign.pszAlgorithm = pszSignatureAlgorithmName;
    return StartSigning(scope, pszAddress, pszPort, pszClientID, HeaderOf(pszOriginatorDescription,
                        pszOperationDescription), sign, ppszOperationID);
  });
}

// Reads the outcome of OVRemsigClientSignHashesAsync. The array handed out belongs to the caller,
// who returns it with its count through OVRemsigClientFreeSignHashesResults.
OV_EXPORT OVErrorCode OVRemsigClientCheckSignHashesStatus(const char* pszAddress, const char* pszPort,
                                                          const char* pszClientID, const char* pszOperationID,
                                                          OrvelRemsigSignHashResult*** pppResults,
                                                          DWORD* pdwResultsCount) {
  return OVExport([&]() -> DWORD {
    if (pszAddress == nullptr || pszClientID == nullptr || pszOperationID == nullptr || pppResults == nullptr ||
        pdwResultsCount == nullptr)
      return Fail(SignHashText(), OV_ERROR_BAD_PARAMETER);
    *pppResults = nullptr;
    *pdwResultsCount = 0;
    ExportScope scope;
    RemsigResultListHolder results(scope.Formats());
    if (const DWORD r = ReadStatus(scope, pszAddress, pszPort, pszClientID, pszOperationID, SignHashText(),
                                   [&](IPKICertificate* pServer) {
                                     return RemsigSignHashesStatus(scope.get(), pszAddress, pszPort, pServer,
                                                                   pszClientID, pszOperationID, &results);
                                   }))
      return r;
    *pppResults = results.Detach(pdwResultsCount);
    return 0;
  });
}

// Freeing needs the formats object, so once the library is no longer initialized this call does
// nothing. Results should therefore be freed before the library is shut down.
OV_EXPORT void OVRemsigClientFreeSignHashesResults(OrvelRemsigSignHashResult** ppResults, DWORD dwResultsCount) {
  OVGuardVoid([&] {
    if (TheLibraryState().Initialized())
      FreeRemsigSignHashResults(ThePKIFormats(), ppResults, dwResultsCount);
  });
}

// Gives up an operation by its id without asking for its result. The server's certificate is
// fetched first because the release call needs it. Here the release is the purpose of the call, so
// its failure is reported, while StartOperation and ReadStatus ignore it.
OV_EXPORT OVErrorCode OVRemsigClientResetOperation(const char* pszAddress, const char* pszPort,
                                                   const char* pszClientID, const char* pszOperationID) {
  return OVExport([&]() -> DWORD {
    if (pszAddress == nullptr || pszClientID == nullptr || pszOperationID == nullptr)
      return Fail(ReleaseText(), OV_ERROR_BAD_PARAMETER);
    ExportScope scope;
    ov::RefHolder<IPKICertificate> server;
    if (const DWORD r = RemsigGetServerCertificate(scope.get(), pszAddress, pszPort, server.out()))
      return Fail(ServerCertificateText(), r);
    if (const DWORD r = RemsigReleaseOperationId(scope.get(), pszAddress, pszPort, server.get(), pszClientID,
                                                 pszOperationID))
      return Fail(ReleaseText(), r);
    return 0;
  });
}
