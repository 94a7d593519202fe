/*
 * Gets new certificates from a CMP server and accepts them only if they answer the caller's own
 * requests. MakeDeviceCertificate settles the server, builds and signs the request and passes it
 * to ExchangeNewCertificateRequest, which sends it and gives the reply to
 * ProcessNewCertificateReply. There each certificate goes through CheckIssuedCertificate before
 * any is shown, handed out or stored. The collected requests travel along the whole way because
 * the returned public keys are compared with them, so the caller's request blobs must live until
 * the reply is processed.
 */
#include "certificates/cmp/CMPNewCertificates.h"

#include <string.h>

#include <vector>

#include "certificates/ChainBuilding.h"
#include "certificates/IssuerSearch.h"
#include "certificates/NetFacade.h"
#include "certificates/TrustedListChecks.h"
#include "certificates/cmp/CMPCertificateDownload.h"
#include "certificates/cmp/CMPClient.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/AdapterBlob.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

// The registration record of a device certificate: version 7, with the
// common name (65 bytes at 4) and the Version word at 1830.
const size_t kDeviceRecordSize = 2827;
const size_t kCommonNameOffset = 4;
// Counts the closing zero: a name of 64 bytes fits, one of 65 is refused by MakeDeviceCertificate.
const size_t kCommonNameRoom = 65;
const size_t kVersionOffset = 1830;
// A list of OIDs, each ended by a zero, the list by another.
const char kDeviceKeyUsage[] = "1.2.804.2.1.1.1.3.9\0";
// The subject type the requests ask for: a subscriber's certificates.
const DWORD kSubscriber = 4;

// Hash codes of certificates signed on the RSA/ECDSA path.
bool IsInternationalHash(DWORD dwCode) { return dwCode == 7 || dwCode == 8 || dwCode == 9; }

// A dialog context allows dialogs for this call even when the general setting has them off;
// without one the setting decides.
BOOL DialogsAllowed(const void* pDialogContext) {
  return pDialogContext != nullptr || GetCertificateDialogs() ? TRUE : FALSE;
}

// Binds the window, text buffer and dialog context of one call, so each failure needs only a code
// and a message. The call operator returns the code it was given, for use in a return statement.
struct Reporter {
  HWND hParent;
  char* pszErrorText;
  const void* pDialogContext;
  DWORD operator()(DWORD dwCode, const char* pszText) const {
    ReportErrorEx(dwCode, nullptr, pszText, pszErrorText, DialogsAllowed(pDialogContext), hParent, 0);
    return dwCode;
  }
};

// Joins the two halves into one number that can be compared. The high half is widened before the
// shift, as a 32-bit value cannot be shifted by 32: high 1 and low 0 give 4294967296. A time that
// cannot be converted gives 0.
ULONGLONG FileTimeValue(const SYSTEMTIME& t) {
  FILETIME ft = {0, 0};
  if (!SystemTimeToFileTime(&t, &ft))
    return 0;
  return (ULONGLONG)ft.dwHighDateTime << 32 | ft.dwLowDateTime;
}

// Both ends of the period count as valid, and the comparison is in UTC, which GetSystemTime
// returns.
bool ValidNow(SPKIFormats* pFormats, IPKICertificate* pCertificate) {
  SYSTEMTIME notBefore = {}, notAfter = {}, now = {};
  if (!pFormats->GetCertificateValidity(pCertificate, &notBefore, &notAfter, nullptr, nullptr, nullptr))
    return false;
  GetSystemTime(&now);
  const ULONGLONG from = FileTimeValue(notBefore), to = FileTimeValue(notAfter), at = FileTimeValue(now);
  // A zero stands for a failed conversion. Without the first two tests an unreadable start would
  // count as long past; an unreadable current time fails as well, being below any non-zero start.
  return from != 0 && to != 0 && from <= at && at <= to;
}

// Ties a certificate to a key the caller asked about: it is enough that one of the sent requests
// carries the same key. Which slot that request was in plays no part.
bool MatchesSentRequest(SPKIFormats* pFormats, IPKICertificate* pCertificate, const SentCertificateRequests& sent) {
  for (const Blob* pRequest : sent.pRequests) {
    // Slots without a request are normal, as a caller may ask for just one kind of key.
    if (pRequest == nullptr || pRequest->data == nullptr)
      continue;
    // The same subject public key (algorithm, parameters and key) as the
    // request's.
    PKIRef<IPKICertificateRequest> request;
    AdapterBlob requested, issued;
    // A request that cannot be decoded is passed over like one with another key. The lengths are
    // compared first, so memcmp never reads past the shorter blob.
    if (pFormats->DecodeCertificateRequest(pRequest, request.out()) &&
        pFormats->GetCertRequestSubjectPublicKeyInfo(request.get(), &requested.b) &&
        pFormats->GetCertSubjectPublicKeyInfo(pCertificate, &issued.b) && requested.b.length == issued.b.length &&
        memcmp(requested.b.data, issued.b.data, issued.b.length) == 0)
      return true;
  }
  return false;
}

// The output slot of a reply entry: national keys by the signature bit of
// their flag, then RSA and ECDSA.
bool SlotOfEntry(DWORD dwKeyKind, DWORD dwFlag, DWORD* pdwSlot) {
  // Only national keys look at the flag, and only at its lowest bit: a flag of 5 gives the
  // signature slot, a flag of 4 the KEP slot.
  switch (dwKeyKind) {
    case PKI_KEY_NATIONAL:
      *pdwSlot = (dwFlag & 1) ? kNewSignCertificate : kNewKEPCertificate;
      return true;
    case PKI_KEY_RSA:
      *pdwSlot = kNewRSACertificate;
      return true;
    case PKI_KEY_ECDSA:
      *pdwSlot = kNewECDSACertificate;
      return true;
    default:
      // The slot is left unset, so the caller must not use it; ProcessNewCertificateReply refuses
      // the whole reply then.
      return false;
  }
}

const char* ReplyCertificateText() {
  return OV_TEXT("Виникла помилка при розборі отриманого від CMP-сервера нового сертифіката");
}

}  // namespace

// Keeps pointers to the caller's blobs and copies no bytes, so the blobs must outlive pSent. Null,
// empty and zero-length requests are left out, and false means that nothing was left to ask for; a
// null array gives that as well.
bool CollectSentRequests(const Blob* const* ppRequests, SentCertificateRequests* pSent) {
  bool bAny = false;
  for (DWORD i = 0; ppRequests != nullptr && i < kNewCertificateSlots; ++i)
    if (ppRequests[i] != nullptr && ppRequests[i]->data != nullptr && ppRequests[i]->length != 0) {
      pSent->pRequests[i] = ppRequests[i];
      bAny = true;
    }
  return bAny;
}

const char* NewCertificateRequestFailedText() {
  return OV_TEXT("Виникла помилка при формуванні запиту на формування нового сертифіката");
}

const char* CertificatesRequestFailedText() {
  return OV_TEXT("Виникла помилка при формуванні запиту на формування сертифікатів");
}

// First matches the certificate's key to a sent request, then climbs from issuer to issuer. For a
// chain of certificate, authority and root, round 0 verifies the certificate by the authority,
// round 1 the authority by the root, and round 2 finds the root signed by itself and returns 0.
DWORD CheckIssuedCertificate(IPKICertificate* pCertificate, const SentCertificateRequests& sent) {
  const TrustedListServices services = TheTrustedListServices();
  if (!services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = services.pFormats;
  // Tested before the chain: a properly issued certificate for some other key is still refused.
  if (pCertificate == nullptr || !MatchesSentRequest(pFormats, pCertificate, sent))
    return OV_ERROR_BAD_CERTIFICATE;
  // Up the chain to a root the store holds: each link signed by the next
  // and valid now. A self-issued certificate from the server vouches for
  // nothing.
  pCertificate->AddRef();
  // The holder releases its reference when it moves on, so one is added beforehand and the
  // caller's own stays untouched.
  PKIRef<IPKICertificate> current(pCertificate);
  // The bound also ends the climb when issuers refer to each other in a circle; running out of
  // rounds counts as no issuer found.
  for (int depth = 0; depth < kMaxIssuerChainDepth; ++depth) {
    if (!ValidNow(pFormats, current.get()))
      return OV_ERROR_CERTIFICATE_EXPIRED;
    // A root the store gave: its signature is its own.
    if (depth > 0 && pFormats->VerifyCertificateByIssuer(current.get(), current.get()))
      return 0;
    PKIRef<IPKICertificate> issuer;
    const DWORD r = FindIssuerCertificate(services, current.get(), nullptr, issuer.out(), nullptr);
    // The same end of the search is told apart by place: for the new certificate itself the issuer
    // is missing, further up the chain is broken.
    if (r == OV_ERROR_END_OF_ENUM)
      return depth == 0 ? OV_ERROR_CERTIFICATE_NOT_FOUND : OV_ERROR_BAD_CERTIFICATE;
    // Only a file store failure keeps its own code; the other failures count as an issuer that was
    // not found.
    if (r != 0 || !issuer)
      return r == OV_ERROR_FILE_STORE ? r : OV_ERROR_CERTIFICATE_NOT_FOUND;
    // Finding an issuer is not enough: its key must verify the signature before the climb goes on
    // from it.
    if (!pFormats->VerifyCertificateByIssuer(current.get(), issuer.get()))
      return OV_ERROR_BAD_CERTIFICATE;
    current = std::move(issuer);
  }
  return OV_ERROR_CERTIFICATE_NOT_FOUND;
}

// Fills the record with nothing but the subject type and the requests; the remaining fields are
// passed as null or zero. The four requests go in by position, so their order here must match the
// slots.
DWORD BuildNewCertificateRecord(const SentCertificateRequests& sent, Blob* pRecord) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || pRecord == nullptr)
    return OV_ERROR_DATA_FORMAT;
  const Blob* const* r = sent.pRequests;
  // True only with a signature request and no KEP request, in which case the one key is declared
  // for key agreement too.
  const BOOL bSignKeyAgrees = r[kNewSignCertificate] != nullptr && r[kNewKEPCertificate] == nullptr;
  if (!pFormats->WriteRegistrationData(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, kSubscriber, 0, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       r[kNewSignCertificate], r[kNewKEPCertificate], r[kNewRSACertificate],
                                       r[kNewECDSACertificate], FALSE, 0, nullptr, bSignKeyAgrees, nullptr, 0, 0,
                                       FALSE, 0, 0, 0, FALSE, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, pRecord))
    return OV_ERROR_DATA_FORMAT;
  return 0;
}

// Gives the signed level, with the RSA/ECDSA flag added when the key or the signing certificate
// calls for it. Below database version 6 the flag is never added, whatever the key.
DWORD ProtectionForNewCertificate(BOOL bInternationalKey, IPKICertificate* pSigningCertificate,
                                  DWORD dwDatabaseVersion) {
  const DWORD dwLevel = CMP_LEVEL_SIGNED;
  if (dwDatabaseVersion < 6)
    return dwLevel;
  bool bInternational = bInternationalKey != FALSE;
  DWORD dwCode = 0, dwSize = 0;
  SPKIFormats* pFormats = ThePKIFormats();
  // The certificate is looked at only if the key has not settled the matter; when its hash cannot
  // be read the answer stays the plain signed level. A hash code of 8, for example, adds the flag.
  if (!bInternational && pFormats != nullptr && pSigningCertificate != nullptr &&
      pFormats->GetCertificateHashAlgorithm(pSigningCertificate, &dwCode, &dwSize))
    bInternational = IsInternationalHash(dwCode);
  return bInternational ? dwLevel | CMP_PROTECTION_RSA_ECDSA : dwLevel;
}

// Reads and checks the complete reply, shows it, copies the wanted certificates and saves all of
// them. The caller's blobs are written last, after every save has succeeded, so a failure on the
// way hands out nothing.
DWORD ProcessNewCertificateReply(const Blob* pReply, HWND hParent, char* pszErrorText,
                                 const SentCertificateRequests& sent, Blob* pCertificates[kNewCertificateSlots],
                                 const void* pDialogContext) {
  const Reporter report = {hParent, pszErrorText, pDialogContext};
  const TrustedListServices services = TheTrustedListServices();
  if (!CMPServicesInitialized() || !services.bInitialized || services.pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = services.pFormats;
  // 1. A signed reply of a new-certificate type, with status 1.
  DWORD dwType = 0;
  AdapterBlob data;
  DWORD r = ProcessCMPReply(nullptr, nullptr, pReply, CMP_LEVEL_SIGNED, CMP_LEVEL_SIGNED, &dwType, nullptr, &data.b,
                            !DialogsAllowed(pDialogContext), hParent, pszErrorText, nullptr,
                            pDialogContext != nullptr);
  if (r != 0)
    return r;
  // A reply can be well signed and still answer another kind of request, so its type is checked
  // separately.
  if (dwType != CMP_REQUEST_NEW_CERTIFICATE && dwType != CMP_REQUEST_DEVICE_CERTIFICATE)
    return report(OV_ERROR_DATA_FORMAT, CMPTextWrongType());

  // Every certificate is read and checked before any of them is shown,
  // handed out or stored.
  struct Entry {
    Blob encoded;
    DWORD dwSlot;
    // Kept beside the bytes for the dialog, so nothing needs decoding twice.
    PKIRef<IPKICertificate> certificate;
  };
  std::vector<Entry> entries;
  // The number of certificates is not known beforehand; the loop ends at the first index for which
  // none is returned.
  for (DWORD i = 0;; ++i) {
    Blob encoded = {0, nullptr};
    DWORD dwKind = 0, dwFlag = 0;
    if (!pFormats->GetCAResponseCertificate(&data.b, i, &encoded, &dwKind, &dwFlag))
      break;
    Entry e = {encoded, 0, {}};
    if (!SlotOfEntry(dwKind, dwFlag, &e.dwSlot) || !pFormats->DecodeCertificate(&encoded, e.certificate.out()) ||
        !e.certificate)
      return report(OV_ERROR_DATA_FORMAT, ReplyCertificateText());
    // One certificate that fails the check ends the whole reply, including those that passed
    // before it.
    r = CheckIssuedCertificate(e.certificate.get(), sent);
    if (r != 0)
      return report(r, OV_TEXT("Отриманий від CMP-сервера новий сертифікат не пройшов перевірку"));
    entries.push_back(std::move(e));
  }
  // A reply of the right type without any certificate is an error, not an empty success.
  if (entries.empty())
    return report(OV_ERROR_DATA_FORMAT, ReplyCertificateText());

  // 2. The operator sees them, the further ones linked to the first.
  if (DialogsAllowed(pDialogContext)) {
    IPKICertificate* pFirst = entries[0].certificate.get();
    // Starts at 1, so a single certificate is shown without links.
    for (size_t i = 1; i < entries.size(); ++i)
      pFormats->LinkCertificate(&pFirst, entries[i].certificate.get());
    const char* pszTitle = entries.size() == 1 ? OV_TEXT("Отриманий новий сертифікат")
                                               : OV_TEXT("Отримані нові сертифікати");
    ShowCertificateDialog(pFirst, 0, const_cast<char*>(pszTitle), hParent);
  }

  // 3. Out to the caller and into the file store.
  Blob out[kNewCertificateSlots] = {};
  // Called on each failure below, since the copies belong to this function until the last loop
  // hands them over.
  auto freeOut = [&]() {
    for (Blob& b : out)
      pFormats->FreeBlob(&b);
  };
  for (const Entry& e : entries) {
    Blob* pWanted = pCertificates != nullptr ? pCertificates[e.dwSlot] : nullptr;
    // Skips a slot the caller did not ask for, and a second certificate for a slot already filled:
    // the first one wins. The skipped ones are still saved below.
    if (pWanted == nullptr || out[e.dwSlot].data != nullptr)
      continue;
    if (!pFormats->AllocBlob(&out[e.dwSlot], e.encoded.length)) {
      freeOut();
      return report(OV_ERROR_MEMORY, ReplyCertificateText());
    }
    memcpy(out[e.dwSlot].data, e.encoded.data, e.encoded.length);
  }
  for (const Entry& e : entries) {
    // Every entry is saved, wanted by the caller or not. A missing file store is a failure here,
    // even when the caller has asked for the bytes.
    if (services.pCertificates == nullptr || services.pCertificates->SaveCertificate(&e.encoded, nullptr) != 0) {
      freeOut();
      return report(OV_ERROR_FILE_STORE,
                    OV_TEXT("Виникла помилка при імпорті отриманого від CMP-сервера нового сертифіката у файлове "
                            "сховище"));
    }
  }
  // A filled slot proves that the caller's array and that pointer are not null, as only wanted
  // slots were copied. The blobs pass to the caller, who frees them.
  for (DWORD i = 0; i < kNewCertificateSlots; ++i)
    if (out[i].data != nullptr)
      *pCertificates[i] = out[i];
  return 0;
}

// For callers that need the certificates only in the file store: with a null array nothing is
// copied out, while the checks, the dialog and the saves stay the same.
DWORD ProcessNewCertificateReplyChecked(const Blob* pReply, HWND hParent, char* pszErrorText,
                                        const SentCertificateRequests& sent, const void* pDialogContext) {
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  return ProcessNewCertificateReply(pReply, hParent, pszErrorText, sent, nullptr, pDialogContext);
}

// Completes the server address, port and, if asked, the e-mail, and with a key also loads its
// certificates from that server. The address and port buffers must have room for CMP_ADDRESS_SIZE
// and CMP_PORT_SIZE bytes, as they may be written to.
DWORD PrepareCMPServerForRequest(IPKIPrivateKey* pKey, IPKICertificate* pOwnCertificate, char* pszAddress,
                                 char* pszPort, char* pszEMail, HWND hParent, char* pszErrorText,
                                 const void* pDialogContext) {
  if (pszAddress == nullptr || pszPort == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  const BOOL bSilent = !DialogsAllowed(pDialogContext);
  // With both address and port given, the search still runs when an e-mail is wanted, because that
  // comes from the same call.
  if (pszAddress[0] == '\0' || pszPort[0] == '\0' || pszEMail != nullptr) {
    char szAddress[CMP_ADDRESS_SIZE] = "", szPort[CMP_PORT_SIZE] = "";
    const DWORD r = DetermineCMPServer(pOwnCertificate, nullptr, szAddress, szPort, pszEMail, bSilent, FALSE,
                                       hParent, pszErrorText, pDialogContext != nullptr);
    if (r != 0)
      return r;
    // The caller's own address and port stay.
    if (pszAddress[0] == '\0' || pszPort[0] == '\0') {
      CopyCMPText(pszAddress, CMP_ADDRESS_SIZE, szAddress);
      CopyCMPText(pszPort, CMP_PORT_SIZE, szPort);
    }
  }
  // Comes after the address is settled, since the download goes to that same server.
  if (pKey != nullptr) {
    const DWORD r = LoadCertificatesFromCMP(pKey, 0, nullptr, nullptr, pszAddress, pszPort, hParent, FALSE, nullptr,
                                            bSilent, FALSE, pszErrorText, pDialogContext);
    if (r != 0)
      return r;
  }
  return 0;
}

// Sends the finished request and processes the reply in one step. A failed exchange returns its
// code at once and leaves the caller's certificate blobs untouched.
DWORD ExchangeNewCertificateRequest(const char* pszAddress, const char* pszPort, const Blob* pRequest,
                                    const SentCertificateRequests& sent, Blob* pCertificates[kNewCertificateSlots],
                                    HWND hParent, char* pszErrorText, const void* pDialogContext) {
  CMPFrame frame;
  frame.pszAddress = pszAddress;
  frame.pszPort = pszPort;
  // Without a text when dialogs are off, by the same condition as DialogsAllowed.
  frame.pszProgressText = pDialogContext != nullptr || GetCertificateDialogs()
                              ? OV_TEXT("Формування нового сертифіката")
                              : nullptr;
  frame.bSilent = !DialogsAllowed(pDialogContext);
  frame.hParent = hParent;
  frame.pszErrorText = pszErrorText;
  frame.bDialogs = pDialogContext != nullptr;
  AdapterBlob reply;
  const DWORD r = CMPSendInFrame(frame, pszAddress, pszPort, pRequest, &reply.b);
  if (r != 0)
    return r;
  return ProcessNewCertificateReply(&reply.b, hParent, pszErrorText, sent, pCertificates, pDialogContext);
}

// Makes one signed request for a device's certificates from up to one key request per slot. The
// output blobs are emptied before the first test, so they are defined after every kind of failure.
DWORD MakeDeviceCertificate(const char* pszCommonName, const Blob* pRequests[kNewCertificateSlots],
                            const char* pszAddress, const char* pszPort, IPKIPrivateKey* pKey,
                            IPKICertificate* pCertificate, Blob* pCertificates[kNewCertificateSlots], HWND hParent,
                            char* pszErrorText, const void* pDialogContext) {
  const Reporter report = {hParent, pszErrorText, pDialogContext};
  for (DWORD i = 0; pCertificates != nullptr && i < kNewCertificateSlots; ++i)
    if (pCertificates[i] != nullptr)
      *pCertificates[i] = {0, nullptr};
  // 1.
  SPKIFormats* pFormats = ThePKIFormats();
  if (!CMPServicesInitialized() || pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  const NetEnvironment& net = TheNetEnvironment();
  if (net.IsOffline != nullptr && net.IsOffline())
    return OV_ERROR_OFFLINE_MODE;
  SentCertificateRequests sent;
  const bool bAny = CollectSentRequests(pRequests, &sent);
  // At least one usable request is needed, and both the private key and its certificate, which
  // sign the message. The name's length is tested here because it is later copied into a field of
  // fixed size.
  if (pszCommonName == nullptr || pszCommonName[0] == '\0' || strlen(pszCommonName) >= kCommonNameRoom || !bAny ||
      pKey == nullptr || pCertificate == nullptr)
    return report(OV_ERROR_BAD_PARAMETER, CertificatesRequestFailedText());
  char szAddress[257] = "", szPort[6] = "";
  // The buffer starts as an empty string, so strncat works as a bounded copy that also ends the
  // text with a zero; a longer address is cut to 256 characters.
  if (pszAddress != nullptr)
    strncat(szAddress, pszAddress, sizeof szAddress - 1);
  if (pszPort != nullptr)
    strncat(szPort, pszPort, sizeof szPort - 1);
  // Passes neither key nor e-mail buffer, so no certificates are loaded and the server is looked
  // up only when the address or port is empty.
  DWORD r = PrepareCMPServerForRequest(nullptr, pCertificate, szAddress, szPort, nullptr, hParent, pszErrorText,
                                       pDialogContext);
  if (r != 0)
    return r;
  // 2. The registration data: the device's name, the device key usage and
  // the requests.
  std::vector<BYTE> params(kDeviceRecordSize, 0);
  memcpy(params.data() + kCommonNameOffset, pszCommonName, strlen(pszCommonName));
  params[kVersionOffset] = 1;
  const Blob* const* q = sent.pRequests;
  AdapterBlob record;
  // The size of the key usage list takes in both of its closing zeros, the written one and the one
  // the compiler adds to the literal. The requests follow in slot order, with the same key
  // agreement rule as in BuildNewCertificateRecord.
  if (!pFormats->WriteRegistrationData(
          params.data(), nullptr, nullptr, nullptr, nullptr, reinterpret_cast<const BYTE*>(kDeviceKeyUsage),
          sizeof kDeviceKeyUsage, kSubscriber, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
          q[kNewSignCertificate], q[kNewKEPCertificate], q[kNewRSACertificate], q[kNewECDSACertificate], FALSE, 0,
          nullptr, q[kNewSignCertificate] != nullptr && q[kNewKEPCertificate] == nullptr, nullptr, 0, 0, FALSE, 0, 0,
          0, FALSE, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, &record.b))
    return report(OV_ERROR_DATA_FORMAT, CertificatesRequestFailedText());
  // 3. The signed request.
  AdapterBlob request;
  // Success without any bytes is treated as a failure too, so an empty message is never sent.
  if (!pFormats->BuildProtectedMessage(CMP_REQUEST_DEVICE_CERTIFICATE, 0, &record.b, 1, pKey, pCertificate, nullptr,
                                       &request.b) ||
      request.b.data == nullptr)
    return report(OV_ERROR_DATA_FORMAT, NewCertificateRequestFailedText());
  // 4.
  Blob* none[kNewCertificateSlots] = {nullptr, nullptr, nullptr, nullptr};
  return ExchangeNewCertificateRequest(szAddress, szPort, &request.b, sent,
                                       pCertificates != nullptr ? pCertificates : none, hParent, pszErrorText,
                                       pDialogContext);
}
