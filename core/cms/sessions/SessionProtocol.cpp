/*
 * Sets up a session in three messages and, in a second form, in one. The client sends a signed
 * random; the server verifies it, makes the session keys and returns them with both randoms,
 * signed and enveloped to the client's key-agreement certificate; the client checks its own
 * random, loads the keys and confirms with both randoms, which the server compares with its own
 * copies. SessionState carries randoms, keys, cipher kind and peer names between the steps, so the
 * steps must run in that order on the same state. The one-message form serves a client without a
 * key: it makes the keys itself and envelopes them to the server.
 */
#include "cms/sessions/SessionProtocol.h"

#include <string.h>

#include <string>

#include "SecureWipe.h"
#include "certificates/CertificateCheck.h"
#include "certificates/CertificateFinders.h"
#include "certificates/TrustedListChecks.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/envelopes/EnvelopedDataBuilder.h"
#include "cms/envelopes/EnvelopedDataDevelop.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/verification/SignatureVerification.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"
#include "providers/ProviderStartup.h"
#include "settings/CAEventsLog.h"

namespace {

constexpr DWORD kClientAuthenticationEvent = 9;
constexpr ULONGLONG kKeyAgreementUsage = 16;
// Content ciphers of the key envelopes: GOST 28147 and DSTU 7624.
constexpr DWORD kEnvelopeGOST28147 = 2;
constexpr DWORD kEnvelopeDSTU7624 = 9;
// Issuer and subject texts, and an authority key identifier.
constexpr size_t kTextBytes = 2056;
constexpr size_t kKeyIDBytes = 64;

// The signing of every session message: no time stamp, so no server is
// asked in the middle of a set-up.
constexpr ULONGLONG kSessionSignLevel = SIGN_LEVEL_BASIC;

// An adapter blob wiped and freed at scope end.
struct SecretBlob {
  Blob b = {0, nullptr};
  SecretBlob() = default;
  SecretBlob(const SecretBlob&) = delete;
  SecretBlob& operator=(const SecretBlob&) = delete;
  ~SecretBlob() { Free(); }
  // Wipes before freeing, because the memory leaves this object's control afterwards. Clearing b
  // lets callers free early, as ClientStep2 does once the keys are loaded, and leaves the
  // destructor an empty blob.
  void Free() {
    ov::SecureWipe(b.data, b.length);
    if (SPKIFormats* f = ThePKIFormats())
      f->FreeBlob(&b);
    b = {0, nullptr};
  }
};

// A certificate reference released at scope end unless handed on.
struct CertificateHold {
  IPKICertificate* p = nullptr;
  CertificateHold() = default;
  CertificateHold(const CertificateHold&) = delete;
  CertificateHold& operator=(const CertificateHold&) = delete;
  ~CertificateHold() { Reset(); }
  // Takes over the caller's reference without adding one. A caller that keeps its own reference
  // must call AddRef first, as ServerStep1 does when one certificate fills two holds.
  void Reset(IPKICertificate* pNew = nullptr) {
    if (p != nullptr)
      p->Release();
    p = pNew;
  }
  // Hands the reference to the caller, who must release it; with p null the destructor has nothing
  // left to release.
  IPKICertificate* Detach() {
    IPKICertificate* q = p;
    p = nullptr;
    return q;
  }
};

// A zeroed stack buffer of the extended record's size, wiped at scope end on each return path. It
// serves for the key records and for the confirmation.
struct LocalRecord {
  BYTE b[kSessionKeyRecordExSize] = {};
  LocalRecord() = default;
  LocalRecord(const LocalRecord&) = delete;
  LocalRecord& operator=(const LocalRecord&) = delete;
  ~LocalRecord() { ov::SecureWipe(b, sizeof b); }
};

// Reads little-endian whatever the host's byte order: the bytes 01 02 00 00 give 0x0201, which is
// 513. The caller must have checked that four bytes are there.
uint32_t GetU32(const BYTE* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Constant-time comparison of two randoms.
bool SameRandom(const BYTE* a, const BYTE* b) {
  // Differing bits of all bytes gather in d, with no early exit, so the time taken does not tell
  // where the first difference is. Both arguments must point to kSessionRandomSize bytes.
  BYTE d = 0;
  for (DWORD i = 0; i < kSessionRandomSize; ++i)
    d |= a[i] ^ b[i];
  return d == 0;
}

// Returns the check's own code, 0 when the certificate passes. The check takes the address of a
// pointer, so it gets a local copy and cannot change the caller's variable.
DWORD CheckNow(IPKICertificate* pCertificate) {
  IPKICertificate* pSlot = pCertificate;
  return CheckCertificate(nullptr, nullptr, 0, &pSlot, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr);
}

// The hash kind and size a certificate's hash algorithm gives the session's
// signing: GOST 34.311, else DSTU 7564 with 32 bytes. FALSE when unreadable.
BOOL SigningHashOf(SPKIFormats* pFormats, IPKICertificate* pCertificate, ULONGLONG* pqwKind, DWORD* pdwSize) {
  // The size the certificate reports is read but not used. Code 1 gives GOST 34.311 with size 0,
  // and any other code gives DSTU 7564 with 32.
  DWORD dwCode = 0, dwSize = 0;
  if (!pFormats->GetCertificateHashAlgorithm(pCertificate, &dwCode, &dwSize))
    return FALSE;
  *pqwKind = dwCode == 1 ? HASH_KIND_GOST34311 : HASH_KIND_DSTU7564;
  *pdwSize = dwCode == 1 ? 0 : 32;
  return TRUE;
}

// Issuer text, authority key identifier and subject text of a certificate.
struct Identity {
  // Both strings are zero-filled buffers of fixed size for the readers to write into. Their size()
  // stays kTextBytes whatever the text, so they must be used through c_str() and compared up to
  // the terminator.
  std::string issuer = std::string(kTextBytes, '\0');
  std::string subject = std::string(kTextBytes, '\0');
  BYTE authorityKeyID[kKeyIDBytes] = {};
  DWORD dwKeyKind = 0;
  // False if any of the three reads fails; the fields may then be partly filled and must not be
  // compared.
  bool Read(SPKIFormats* pFormats, IPKICertificate* pCertificate) {
    return pFormats->GetCertificateIssuerAndSerial(pCertificate, &issuer[0], nullptr, authorityKeyID) &&
           pFormats->GetCertificateSubjectInfo(pCertificate, &subject[0], nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr) &&
           pCertificate->GetPublicKeyKind(&dwKeyKind) == 0;
  }
};

// Whether a key-agreement certificate belongs to the signer's: issued by
// the same authority (issuer name and authority key identifier) to the same
// subject, for a key of the same kind, with the key-agreement usage. A
// subject name alone would let any authority's certificate stand in.
bool IsLinkedCompanion(SPKIFormats* pFormats, IPKICertificate* pSigner, IPKICertificate* pCandidate) {
  Identity signer, candidate;
  // The null test must come first, since the later calls use the candidate. A failed read on
  // either side counts as not linked, so an unreadable certificate is not taken for a match.
  if (pCandidate == nullptr || !pFormats->CertificateHasKeyUsage(kKeyAgreementUsage, pCandidate) ||
      !signer.Read(pFormats, pSigner) || !candidate.Read(pFormats, pCandidate))
    return false;
  // The identifiers are compared over all 64 bytes. Both buffers start zeroed, so bytes that the
  // reader leaves unwritten compare equal.
  return strcmp(signer.issuer.c_str(), candidate.issuer.c_str()) == 0 &&
         strcmp(signer.subject.c_str(), candidate.subject.c_str()) == 0 &&
         memcmp(signer.authorityKeyID, candidate.authorityKeyID, sizeof signer.authorityKeyID) == 0 &&
         signer.dwKeyKind == candidate.dwKeyKind;
}

// The key-agreement certificate of a verified signer: the signer itself
// when it also agrees keys, else a companion linked to it (the one given,
// the one the certificate object carries, or the store's), checked now.
// 0 (a reference out); 51 none; the check's code.
DWORD LinkedAgreementCertificate(SPKIFormats* pFormats, IPKICertificate* pSigner, IPKICertificate* pGiven,
                                 IPKICertificate** ppOut) {
  *ppOut = nullptr;
  uint32_t dwBoth = 0;
  // A failed usage read is no error here: the search goes on to a separate companion. ServerStep1
  // is stricter and refuses the client's message in that case.
  if (pFormats->CertificateHasSignatureAndAgreementUsage(pSigner, &dwBoth) && dwBoth) {
    // The caller releases what it gets, so the signer needs a reference of its own even though it
    // is handed back as its own companion.
    pSigner->AddRef();
    *ppOut = pSigner;
    return 0;
  }
  // Holds the code to return if no candidate fits. It starts as "not found" and takes the code of
  // a failed check, so a companion that exists but was refused is not reported as absent.
  DWORD dwLast = OV_ERROR_CERTIFICATE_NOT_FOUND;
  // Tests the link before running the certificate check, so an unrelated certificate does not
  // change dwLast. On success it adds a reference, because the holds below release theirs when
  // this function returns.
  auto tryCandidate = [&](IPKICertificate* pCandidate) -> bool {
    if (!IsLinkedCompanion(pFormats, pSigner, pCandidate))
      return false;
    const DWORD r = CheckNow(pCandidate);
    if (r != 0) {
      dwLast = r;
      return false;
    }
    pCandidate->AddRef();
    *ppOut = pCandidate;
    return true;
  };
  // Candidates are tried in the order given, attached, stored, and the first that is linked and
  // passes the check wins.
  if (pGiven != nullptr && tryCandidate(pGiven))
    return 0;
  CertificateHold attached;
  if (pSigner->GetKeyAgreementCertificate(&attached.p) == 0 && attached.p != nullptr && tryCandidate(attached.p))
    return 0;
  Identity signer;
  if (!signer.Read(pFormats, pSigner))
    return dwLast;
  // The store's finder checks what it finds; a refusal there is the
  // check's code, not an absence.
  CertificateHold stored;
  // The search goes by subject name, key kind and usage, which does not prove the same issuer. The
  // result therefore still goes through tryCandidate.
  const DWORD dwFound = FindCertificateBySubjectName(TheTrustedListServices(), signer.subject.c_str(),
                                                     signer.dwKeyKind, kKeyAgreementUsage, &stored.p, nullptr, 0);
  if (dwFound == 0 && tryCandidate(stored.p))
    return 0;
  // "Not found" from the store does not replace an earlier code. If the attached companion was
  // linked but failed its check with code X and the store has none, the caller gets X.
  if (dwFound != 0 && dwFound != OV_ERROR_CERTIFICATE_NOT_FOUND)
    dwLast = dwFound;
  return dwLast;
}

// The issuer and serial stored here are what CreateServerSessionStep2 compares the confirmation's
// signer with, and the subject goes into its log entry.
void SetPeerFields(SPKIFormats* pFormats, SessionState* pState, IPKICertificate* pPeer) {
  pFormats->GetCertificateIssuerAndSerial(pPeer, pState->szPeerIssuer, pState->PeerSerial, nullptr);
  pFormats->GetCertificateSubjectInfo(pPeer, pState->szPeerSubject, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// Envelopes the content with the options to one recipient into pOut.
DWORD SealForPeer(const Blob* pContent, const EnvelopeOptions& options, IPKICertificate* pPeer, Blob* pOut) {
  IPKIEnvelopedData* pEnvelope = nullptr;
  DWORD r = MakeEnvelopedData(pContent, options, &pEnvelope);
  if (r == 0)
    r = AddEnvelopeRecipient(pEnvelope, pPeer);
  if (r == 0)
    r = FinishEnvelopedData(pEnvelope, pOut);
  // Runs after a failed step too, since the envelope object may exist although adding the
  // recipient or finishing did not succeed.
  if (pEnvelope != nullptr)
    pEnvelope->Release();
  return r;
}

// Signs the content with the own key (no certificate added) and envelopes
// it to the peer's key-agreement certificate.
DWORD SignAndSealForPeer(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pContent,
                         ULONGLONG qwHashKind, DWORD dwHashSize, DWORD dwAlgorithm, IPKICertificate* pPeer,
                         Blob* pOut, BOOL bAddCertificate = FALSE) {
  // Zeroed first, so options not set below stay off. Among them is bDynamicKey: the sender here
  // uses its own key, unlike in CreateClientDynamicKeySession.
  EnvelopeOptions options = {};
  options.bAddCertificate = bAddCertificate;
  options.bSign = TRUE;
  options.pKey = pKey;
  options.pCertificate = pCertificate;
  options.bNoContentTimeStamp = TRUE;
  options.qwSignLevel = kSessionSignLevel;
  options.qwHashKind = qwHashKind;
  options.dwHashSize = dwHashSize;
  options.dwAlgorithm = dwAlgorithm;
  return SealForPeer(pContent, options, pPeer, pOut);
}

// What the develop of a session envelope gives: the content (an adapter
// blob), the sender's certificate (the verified signer when the content was
// signed), and whether it came with a one-time sender key.
struct Developed {
  SecretBlob content;
  CertificateHold signer;
  BOOL bSigned = FALSE;
  BOOL bDynamic = FALSE;
};

DWORD DevelopSessionEnvelope(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pEnvelope,
                             const Blob* pSenderCertificate, Developed* pOut) {
  // The outputs point straight into pOut, so its holders wipe the content and release the
  // certificate even when the develop or a later check fails.
  DevelopOutputs out = {};
  out.pContent = &pOut->content.b;
  out.pbSigned = &pOut->bSigned;
  out.ppSender = &pOut->signer.p;
  out.pbDynamicKey = &pOut->bDynamic;
  const DWORD r = DevelopDataWithKey(pEnvelope, pKey, pCertificate, out, pSenderCertificate, nullptr, 0);
  // Only a signed content names its sender as a checked signer.
  if (r == 0 && !pOut->bSigned)
    pOut->signer.Reset();
  return r;
}

// Checks the server's key record, copies the server's random, loads the keys and starts the
// ciphers. It also gives the hash and envelope cipher for the confirmation. The content's length
// tells the two record forms apart: exactly kSessionKeyRecordSize is the GOST 28147 form, and
// anything else must be the extended one.
DWORD StartClientFromRecord(SessionState* pState, const Blob& content, ULONGLONG* pqwHashKind, DWORD* pdwHashSize,
                            DWORD* pdwAlgorithm) {
  const BYTE* p = content.data;
  if (content.length == kSessionKeyRecordSize) {
    pState->qwKind = kSessionKindGOST28147;
    // The server must return the random this client sent. A record made for another session fails
    // here, before any key is copied from it.
    if (!SameRandom(p + 32, pState->OwnRandom))
      return OV_ERROR_AUTHENTICATION_DATA;
    memcpy(pState->PeerRandom, p, 32);
    // The first key and IV in the record, at 64 and 96, decrypt on the client, and the second
    // pair, at 104 and 136, encrypts. The two sides must hold the pairs crosswise, or neither
    // could read the other. The last copy ends at byte 144.
    memcpy(pState->DecryptKey, p + 64, 32);
    memcpy(pState->DecryptIV, p + 96, 8);
    memcpy(pState->EncryptKey, p + 104, 32);
    memcpy(pState->EncryptIV, p + 136, 8);
    BYTE sbox[64];
    DWORD r = GetSessionSBox(pState, sbox);
    if (r == 0)
      r = StartSessionCiphersGOST(pState, sbox);
    // Runs whether or not the ciphers started, so the S-box does not stay on the stack after a
    // failure.
    ov::SecureWipe(sbox, sizeof sbox);
    *pqwHashKind = HASH_KIND_GOST34311;
    *pdwHashSize = 0;
    *pdwAlgorithm = kEnvelopeGOST28147;
    return r;
  }
  // The minimum length is tested first because GetU32 and the fixed offsets below read from the
  // content. The record also states its own length, which must equal what arrived, so truncated or
  // extended content is refused.
  if (content.length < kSessionKeyRecordExSize || GetU32(p) != content.length)
    return OV_ERROR_AUTHENTICATION_DATA;
  // A kind outside this range is refused before it reaches the state or TakeSessionKeysDSTU.
  const uint32_t dwKind = GetU32(p + 4);
  if (dwKind < kSessionKindDSTU7624_256 || dwKind > kSessionKindDSTU8845_512)
    return OV_ERROR_AUTHENTICATION_DATA;
  pState->qwKind = dwKind;
  // The extended record has the length at 0, the kind at 4, the server's random at 8 and the
  // client's at 40. The key material therefore starts at 8 + 32 + 32 = 72, which is the offset
  // passed below.
  if (!SameRandom(p + 40, pState->OwnRandom))
    return OV_ERROR_AUTHENTICATION_DATA;
  memcpy(pState->PeerRandom, p + 8, 32);
  *pqwHashKind = HASH_KIND_DSTU7564;
  *pdwHashSize = 32;
  *pdwAlgorithm = kEnvelopeDSTU7624;
  return TakeSessionKeysDSTU(pState, p + 72);
}

DWORD ClientStep2(SPKIFormats* pFormats, SessionState* pState, const Blob* pAnswer, Blob* pConfirmation,
                  CertificateHold* pPeer) {
  // An answer signed around the envelope: its signer stands for the server
  // when the envelope's content is not signed itself.
  SecretBlob envelope;
  // Stays empty when the answer is a bare envelope; then the signer of the envelope's content must
  // name the server.
  CertificateHold outerSigner;
  const Blob* pEnvelope = pAnswer;
  // Zero means that the blob is signed data. The unwrapped envelope stays in the SecretBlob above,
  // which must outlive pEnvelope.
  if (IsSignedDataBlob(pAnswer) == 0) {
    if (DWORD r = VerifySignedDataCore(pAnswer, nullptr, 0, kVerifyData | kVerifyNowWithoutStamp, &envelope.b,
                                       nullptr, 0, &outerSigner.p, nullptr, nullptr, nullptr, nullptr, nullptr))
      return r;
    pEnvelope = &envelope.b;
  }
  Developed developed;
  if (DWORD r = DevelopSessionEnvelope(pState->pPrivateKey, pState->pCertificate, pEnvelope, nullptr, &developed))
    return r;
  // The signer of the inner content takes precedence over the outer one. If neither is there,
  // nobody vouches for the keys and the answer is refused before a key is loaded.
  pPeer->Reset(developed.signer.p != nullptr ? developed.signer.Detach() : outerSigner.Detach());
  if (pPeer->p == nullptr)
    return OV_ERROR_AUTHENTICATION_DATA;
  SetPeerFields(pFormats, pState, pPeer->p);

  ULONGLONG qwHashKind = 0;
  DWORD dwHashSize = 0, dwAlgorithm = 0;
  if (DWORD r = StartClientFromRecord(pState, developed.content.b, &qwHashKind, &dwHashSize, &dwAlgorithm))
    return r;
  // The keys are now in the state, so the plain record is wiped here and does not stay in memory
  // through the certificate search and the signing.
  developed.content.Free();
  // A null pConfirmation asks for the keys and the peer alone. The ciphers are already started by
  // then.
  if (pConfirmation == nullptr)
    return 0;

  // The server's verified certificate may serve for signatures alone, while the envelope needs one
  // that agrees keys.
  CertificateHold agreement;
  if (DWORD r = LinkedAgreementCertificate(pFormats, pPeer->p, nullptr, &agreement.p))
    return r;
  LocalRecord confirmation;
  // The client's random goes first and the server's second. From the server's side these are
  // PeerRandom and OwnRandom, the order in which CreateServerSessionStep2 compares them.
  memcpy(confirmation.b, pState->OwnRandom, 32);
  memcpy(confirmation.b + 32, pState->PeerRandom, 32);
  const Blob content = {kSessionConfirmationSize, confirmation.b};
  // Hash and cipher follow the form of the record received, not the client's own certificate.
  return SignAndSealForPeer(pState->pPrivateKey, pState->pCertificate, &content, qwHashKind, dwHashSize,
                            dwAlgorithm, agreement.p, pConfirmation);
}

DWORD ServerStep1(SPKIFormats* pFormats, SessionState* pState, const Blob* pClientMessage, Blob* pAnswer,
                  CertificateHold* pClient) {
  SecretBlob content;
  CertificateHold companion;
  // Gives the signed content, the client's verified certificate and the companion that came with
  // it. CreateClientSessionStep1 attaches that companion when it signs.
  if (DWORD r = VerifySignedDataCore(pClientMessage, nullptr, 0, kVerifyData | kVerifyNowWithoutStamp, &content.b,
                                     nullptr, 0, &pClient->p, nullptr, nullptr, nullptr, &companion.p, nullptr))
    return r;
  // The message must hold exactly one random: a shorter one would make the copy below read past
  // its end, and a longer one is not accepted either.
  if (content.b.length != kSessionRandomSize)
    return OV_ERROR_BAD_PARAMETER;
  memcpy(pState->PeerRandom, content.b.data, kSessionRandomSize);
  content.Free();

  uint32_t dwBoth = 0;
  if (!pFormats->CertificateHasSignatureAndAgreementUsage(pClient->p, &dwBoth))
    return OV_ERROR_DATA_FORMAT;
  CertificateHold agreement;
  if (dwBoth) {
    // pClient and agreement each release one reference, so the shared certificate needs a second
    // one.
    pClient->p->AddRef();
    agreement.Reset(pClient->p);
  } else {
    // Only a key-agreement certificate of the client's own, checked as
    // its certificate is.
    if (!IsLinkedCompanion(pFormats, pClient->p, companion.p))
      return OV_ERROR_DATA_FORMAT;
    // The link shows whose certificate it is, not that it is still valid, so the check follows
    // before any key is enveloped to it.
    if (DWORD r = CheckNow(companion.p))
      return r;
    agreement.Reset(companion.Detach());
  }
  SetPeerFields(pFormats, pState, pClient->p);

  // The hash of the client's signature decides the cipher. A message signed with GOST 34.311 gets
  // GOST 28147, and any other hash gets DSTU 7624 with the 256 kind.
  if (pState->qwKind == kSessionKindChosenByServer) {
    ULONGLONG qwSignedWith = 0;
    if (DWORD r = GetSignedDataSignerHashKind(pClientMessage, 0, nullptr, TRUE, &qwSignedWith, nullptr))
      return r;
    pState->qwKind = qwSignedWith == HASH_KIND_GOST34311 ? kSessionKindGOST28147 : kSessionKindDSTU7624_256;
  }
  LocalRecord record;
  Blob recordBlob = {0, record.b};
  ULONGLONG qwHashKind = HASH_KIND_DSTU7564;
  DWORD dwHashSize = 32, dwAlgorithm = kEnvelopeDSTU7624;
  DWORD r = 0;
  switch (pState->qwKind) {
    case kSessionKindGOST28147:
      r = GenerateSessionKeysGOST(pState, TRUE, nullptr);
      BuildSessionKeyRecordGOST(pState, record.b);
      recordBlob.length = kSessionKeyRecordSize;
      qwHashKind = HASH_KIND_GOST34311;
      dwHashSize = 0;
      dwAlgorithm = kEnvelopeGOST28147;
      break;
    case kSessionKindDSTU7624_256:
    case kSessionKindDSTU7624_512:
    case kSessionKindDSTU8845_256:
    case kSessionKindDSTU8845_512:
      // Relies on the numeric order of the kinds: within these four cases, those up to
      // kSessionKindDSTU7624_512 are DSTU 7624 and the higher ones DSTU 8845.
      r = pState->qwKind <= kSessionKindDSTU7624_512 ? GenerateSessionKeysDSTU7624(pState, TRUE)
                                                     : GenerateSessionKeysDSTU8845(pState, TRUE);
      BuildSessionKeyRecord(pState, record.b);
      recordBlob.length = kSessionKeyRecordExSize;
      break;
    default:
      return OV_ERROR_BAD_PARAMETER;
  }
  // A failed key generation ends here, so the record built in the switch is not sealed or sent;
  // its buffer is wiped on return.
  if (r != 0)
    return r;
  DWORD dwCode = 0, dwSize = 0;
  if (!pFormats->GetCertificateHashAlgorithm(agreement.p, &dwCode, &dwSize))
    return OV_ERROR_BAD_CERTIFICATE;
  // The recipient's certificate can change how the record is protected, but not the session's
  // cipher. With kind DSTU7624_256 and hash code 1, the record still carries DSTU 7624 keys, yet
  // it is signed with GOST 34.311 and enveloped with GOST 28147.
  if (dwCode == 1) {
    qwHashKind = HASH_KIND_GOST34311;
    dwHashSize = 0;
    dwAlgorithm = kEnvelopeGOST28147;
  }
  return SignAndSealForPeer(pState->pPrivateKey, pState->pCertificate, &recordBlob, qwHashKind, dwHashSize,
                            dwAlgorithm, agreement.p, pAnswer);
}

// Both GOST 28147 contexts of a dynamic-key state from its record's keys.
DWORD StartDynamicContexts(CSP* pCSP, SessionState* pState, const BYTE* pSBox, bool bGenerate) {
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSP(&binding, pCSP, nullptr, 1, 1);
  auto** ppEncrypt = reinterpret_cast<GOST28147Context**>(&pState->pEncryptContext);
  auto** ppDecrypt = reinterpret_cast<GOST28147Context**>(&pState->pDecryptContext);
  // When generating, the calls themselves fill the key and IV fields of the state: the client sets
  // no keys beforehand and copies them into its record afterwards. Otherwise the fields must
  // already hold the keys from the client's record.
  if (bGenerate) {
    // In gamma mode encrypting and decrypting are one transformation.
    if (binding.GOST28147EncryptDataBegin(pSBox, pState->EncryptKey, pState->EncryptIV, TRUE, ppEncrypt) != CSP_OK ||
        binding.GOST28147EncryptDataBegin(pSBox, pState->DecryptKey, pState->DecryptIV, TRUE, ppDecrypt) != CSP_OK)
      return OV_ERROR_CRYPTO;
  } else if (binding.GOST28147EncryptDataBegin(pSBox, pState->EncryptKey, pState->EncryptIV, FALSE, ppEncrypt) !=
                 CSP_OK ||
             binding.GOST28147DecryptDataBegin(pSBox, pState->DecryptKey, pState->DecryptIV, ppDecrypt) != CSP_OK) {
    return OV_ERROR_CRYPTO;
  }
  // Both contexts are new, so the position count starts from zero with them.
  pState->qwPositionCounter = 0;
  return 0;
}

}  // namespace

DWORD CreateClientSessionStep1(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, Blob* pMessage,
                               SessionState** ppState) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = ThePKIFormats();
  CSP* pCSP = ProviderFacades::National();
  // Cleared before the parameter checks, so a later failure leaves the caller with null and not
  // with a stale pointer.
  if (ppState != nullptr)
    *ppState = nullptr;
  if (pKey == nullptr || pCertificate == nullptr || pMessage == nullptr || ppState == nullptr || pFormats == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  CertificateHold linked;
  // The server envelopes its answer, so the client needs a key-agreement certificate, linked or
  // its own. Without one the set-up could not finish, and it stops before anything is sent.
  if (!(pCertificate->GetKeyAgreementCertificate(&linked.p) == 0 && linked.p != nullptr) &&
      !pFormats->CertificateHasKeyUsage(kKeyAgreementUsage, pCertificate))
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  ULONGLONG qwHashKind = 0;
  DWORD dwHashSize = 0;
  if (!SigningHashOf(pFormats, pCertificate, &qwHashKind, &dwHashSize))
    return OV_ERROR_BAD_PARAMETER;
  // Owns the state until Detach at the end, so an early return does not leak it.
  SessionStateHold state;
  state.p = NewSessionState(pKey, pCertificate);
  if (state.p == nullptr)
    return OV_ERROR_MEMORY;
  if (pCSP == nullptr)
    return OV_ERROR_CRYPTO;
  {
    // The binding lives just for this block and is gone before the key is used for signing.
    AlgorithmParametersBinding binding;
    AlgorithmParametersBinding::BindCSP(&binding, pCSP, reinterpret_cast<IPKIParameterObject*>(pKey), 1, 1);
    if (binding.GenerateRandom(state.p->OwnRandom, kSessionRandomSize) != CSP_OK)
      return OV_ERROR_CRYPTO;
  }
  // Points into the state, without a copy. The random travels signed but not enveloped: it is no
  // secret, and it ties the server's answer to this request.
  const Blob random = {kSessionRandomSize, state.p->OwnRandom};
  if (DWORD r = MakeSignedData(pKey, nullptr, pCertificate, kSessionSignLevel,
                               SIGNED_DATA_DATA_MODE | SIGNED_DATA_NO_CONTENT_TIME_STAMP | SIGNED_DATA_ADD_CERTIFICATE |
                                   SIGNED_DATA_ADD_LINKED_CERTIFICATE,
                               qwHashKind, 32, &random, nullptr, nullptr, pMessage))
    return r;
  *ppState = state.Detach();
  return 0;
}

DWORD CreateServerSessionStep1(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pClientMessage,
                               Blob* pAnswer, IPKICertificate** ppClientCertificate, SessionState** ppState,
                               ULONGLONG qwKind) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = ThePKIFormats();
  if (ppState != nullptr)
    *ppState = nullptr;
  if (ppClientCertificate != nullptr)
    *ppClientCertificate = nullptr;
  // The upper bound lets kSessionKindChosenByServer through, which ServerStep1 replaces with a
  // real kind before its switch.
  if (pKey == nullptr || pCertificate == nullptr || pClientMessage == nullptr || pClientMessage->data == nullptr ||
      pAnswer == nullptr || ppClientCertificate == nullptr || ppState == nullptr || pFormats == nullptr ||
      qwKind > kSessionKindChosenByServer)
    return OV_ERROR_BAD_PARAMETER;
  SessionStateHold state;
  state.p = NewSessionState(pKey, pCertificate);
  if (state.p == nullptr)
    return OV_ERROR_MEMORY;
  state.p->qwKind = qwKind;
  CertificateHold client;
  const DWORD r = ServerStep1(pFormats, state.p, pClientMessage, pAnswer, &client);
  // Success is logged with the client's certificate. On failure that one may be missing or
  // unverified, so the server's own is logged instead.
  LogCertificateEvent(kClientAuthenticationEvent, r, nullptr, r == 0 ? client.p : pCertificate);
  if (r != 0)
    return r;
  *ppClientCertificate = client.Detach();
  *ppState = state.Detach();
  return 0;
}

DWORD CreateClientSessionStep2(SessionState* pState, const Blob* pAnswer, Blob* pConfirmation,
                               IPKICertificate** ppPeerCertificate) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = ThePKIFormats();
  if (ppPeerCertificate != nullptr)
    *ppPeerCertificate = nullptr;
  // The key test also refuses a state from CreateClientDynamicKeySession, which is made without a
  // key. pConfirmation is not tested, because null is allowed there.
  if (pState == nullptr || pState->pPrivateKey == nullptr || pAnswer == nullptr || pAnswer->data == nullptr ||
      ppPeerCertificate == nullptr || pFormats == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  CertificateHold peer;
  const DWORD r = ClientStep2(pFormats, pState, pAnswer, pConfirmation, &peer);
  // After a failure the peer is not established, so the entry names the client's own certificate.
  // The state stays with the caller in either case.
  LogCertificateEvent(kClientAuthenticationEvent, r, nullptr, r == 0 ? peer.p : pState->pCertificate);
  if (r != 0)
    return r;
  *ppPeerCertificate = peer.Detach();
  return 0;
}

DWORD CreateServerSessionStep2(SessionState* pState, const Blob* pConfirmation) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = ThePKIFormats();
  if (pState == nullptr || pState->pPrivateKey == nullptr || pConfirmation == nullptr ||
      pConfirmation->data == nullptr || pFormats == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  Developed developed;
  DWORD r = DevelopSessionEnvelope(pState->pPrivateKey, pState->pCertificate, pConfirmation, nullptr, &developed);
  if (r == 0) {
    // Signed by the client the session was set up with, naming both randoms.
    char szIssuer[kTextBytes] = {};
    BYTE serial[20] = {};
    const Blob& c = developed.content.b;
    // The tests run in a needed order: unsigned content leaves the signer null, and the length
    // must be right before 64 bytes are compared. Issuer and serial together name one certificate,
    // so a valid signature by some other client is refused.
    if (developed.signer.p == nullptr ||
        !pFormats->GetCertificateIssuerAndSerial(developed.signer.p, szIssuer, serial, nullptr) ||
        strcmp(szIssuer, pState->szPeerIssuer) != 0 || memcmp(serial, pState->PeerSerial, sizeof serial) != 0 ||
        c.length != kSessionConfirmationSize || !SameRandom(c.data, pState->PeerRandom) ||
        !SameRandom(c.data + 32, pState->OwnRandom))
      r = OV_ERROR_AUTHENTICATION_DATA;
  }
  // Logs refusals as well as successes, under the subject that ServerStep1 stored, because the
  // confirmation's own signer may be missing or someone else.
  LogEventWithOwner(kClientAuthenticationEvent, r, pState->szPeerSubject);
  return r;
}

DWORD CreateClientDynamicKeySession(IPKICertificate* pServerCertificate, Blob* pMessage, SessionState** ppState) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = ThePKIFormats();
  CSP* pCSP = ProviderFacades::National();
  if (ppState != nullptr)
    *ppState = nullptr;
  if (pServerCertificate == nullptr || pMessage == nullptr || ppState == nullptr || pFormats == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  SessionStateHold state;
  state.p = NewSessionState(nullptr, nullptr);
  if (state.p == nullptr)
    return OV_ERROR_MEMORY;
  LocalRecord record;
  // The S-box goes into the record first, since the contexts need it to start. Its place is 32 + 8
  // + 32 + 8 = 80, right after two keys and two IVs.
  if (pCSP == nullptr || !pCSP->Parameters()->GetStandardSBox(0, record.b + 80))
    return OV_ERROR_CRYPTO;
  if (DWORD r = StartDynamicContexts(pCSP, state.p, record.b + 80, true))
    return r;
  // Copied after the contexts start, because that is when the keys come into being. The client's
  // encrypting pair goes first.
  memcpy(record.b, state.p->EncryptKey, 32);
  memcpy(record.b + 32, state.p->EncryptIV, 8);
  memcpy(record.b + 40, state.p->DecryptKey, 32);
  memcpy(record.b + 72, state.p->DecryptIV, 8);
  const Blob content = {kSessionKeyRecordSize, record.b};
  // Unsigned, from a one-time sender key: the client holds no key.
  EnvelopeOptions options = {};
  options.bDynamicKey = TRUE;
  options.qwSignLevel = kSessionSignLevel;
  options.qwHashKind = HASH_KIND_GOST34311;
  options.dwAlgorithm = kEnvelopeGOST28147;
  if (DWORD r = SealForPeer(&content, options, pServerCertificate, pMessage))
    return r;
  // The peer here is the certificate the caller named. The server proves nothing in this exchange;
  // it can use the session if it can open the envelope.
  SetPeerFields(pFormats, state.p, pServerCertificate);
  *ppState = state.Detach();
  return 0;
}

DWORD CreateServerDynamicKeySession(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pMessage,
                                    SessionState** ppState) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = ThePKIFormats();
  CSP* pCSP = ProviderFacades::National();
  if (ppState != nullptr)
    *ppState = nullptr;
  if (pKey == nullptr || pCertificate == nullptr || pMessage == nullptr || pMessage->data == nullptr ||
      ppState == nullptr || pFormats == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  Developed developed;
  DWORD r = DevelopSessionEnvelope(pKey, pCertificate, pMessage, nullptr, &developed);
  // This form must be unsigned and come from a one-time sender key. Signed content, or a sender
  // with a lasting key, belongs to another kind of exchange.
  if (r == 0 && (developed.bSigned || !developed.bDynamic))
    r = OV_ERROR_DATA_FORMAT;
  // Must pass before the fixed offsets below are read. From here on, failures are carried in r and
  // not returned at once, so that the log call further down records them too.
  if (r == 0 && developed.content.b.length != kSessionKeyRecordSize)
    r = OV_ERROR_AUTHENTICATION_DATA;
  SessionStateHold state;
  if (r == 0) {
    state.p = NewSessionState(pKey, pCertificate);
    r = state.p != nullptr ? 0 : OV_ERROR_MEMORY;
  }
  if (r == 0 && pCSP == nullptr)
    r = OV_ERROR_CRYPTO;
  if (r == 0) {
    const BYTE* p = developed.content.b.data;
    // Crosswise to the client's record: the pair at 0 and 32 encrypts there and decrypts here, and
    // the pair at 40 and 72 does the reverse. The S-box comes from the message too, at 80.
    memcpy(state.p->DecryptKey, p, 32);
    memcpy(state.p->DecryptIV, p + 32, 8);
    memcpy(state.p->EncryptKey, p + 40, 32);
    memcpy(state.p->EncryptIV, p + 72, 8);
    r = StartDynamicContexts(pCSP, state.p, p + 80, false);
  }
  // The client has no certificate in this form, so the server's own is logged for success and
  // failure alike.
  LogCertificateEvent(kClientAuthenticationEvent, r, nullptr, pCertificate);
  if (r != 0)
    return r;
  *ppState = state.Detach();
  return 0;
}

void SetSessionPeerFields(SessionState* pState, IPKICertificate* pPeer) {
  // Without the formats object the peer fields stay as they were, and the caller gets no sign of
  // it.
  if (SPKIFormats* pFormats = ThePKIFormats())
    SetPeerFields(pFormats, pState, pPeer);
}

DWORD SealSessionContent(const Blob* pContent, const EnvelopeOptions& options, IPKICertificate* pPeer, Blob* pOut) {
  return SealForPeer(pContent, options, pPeer, pOut);
}

DWORD SignAndSealSessionRecord(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pContent,
                               IPKICertificate* pPeer, Blob* pOut) {
  // The hash and cipher are fixed to the GOST pair here, whatever the certificates say. The last
  // argument adds the signer's certificate, which the set-up messages above leave out.
  return SignAndSealForPeer(pKey, pCertificate, pContent, HASH_KIND_GOST34311, 0, kEnvelopeGOST28147, pPeer, pOut,
                            TRUE);
}
