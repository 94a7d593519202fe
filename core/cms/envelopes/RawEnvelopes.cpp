// ov: own unit (file-local names shared with other files)
#include "cms/envelopes/RawEnvelopes.h"

#include <string.h>

#include "SecureWipe.h"
#include "certificates/CertificateLookups.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/sessions/SessionProtocol.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "ovsign.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"

namespace {

constexpr DWORD kKeyBytes = DSTU4145_PUBLIC_KEY_SIZE;
constexpr DWORD kSBoxSize = 64;
constexpr DWORD kWrappedSize = 44;
// A raw envelope starts with the sender's identifier (bytes 0 to 3), the IV (4 to 11) and the
// wrapped one-time key (12 to 55, as 12 + 44 = 56). Multi-session data uses the same first two
// fields but keeps the client count in bytes 52 to 55.
constexpr DWORD kIDOffset = 0, kIVOffset = 4, kWrappedOffset = 12, kCountOffset = 52;
// In multi-session data the encrypted 32-byte key and 8-byte IV of the session take bytes 12 to
// 51, ending where the count begins: 12 + 40 = 52.
constexpr DWORD kSessionKeyOffset = 12, kSessionMaterialSize = 40;
// Mode of the own key-agreement material: sending, or receiving.
constexpr DWORD kSending = 1, kReceiving = 0;

using Secret = SessionSecret<64>;

// Releases the parameters on every way out of Read. Copying is disabled, since two holders of one
// pointer would release it twice.
struct ParametersHold {
  IPKIKeyParameters* p = nullptr;
  ParametersHold() = default;
  ParametersHold(const ParametersHold&) = delete;
  ParametersHold& operator=(const ParametersHold&) = delete;
  ~ParametersHold() {
    if (p != nullptr)
      p->Release();
  }
};

// The key agreement of the own key with one other party: both keys as the
// provider takes them, both S-box sets and the curve both share.
struct Agreement {
  SPKIFormats* pFormats;
  CSP* pCSP;
  BYTE own[kKeyBytes] = {};
  BYTE peer[kKeyBytes] = {};
  // Content is encrypted with the sender's set, and the one-time key is wrapped with the
  // receiver's. So the sender uses ownSBox for content and peerSBox in Wrap, while the receiver
  // uses peerSBox for content and ownSBox in Unwrap.
  BYTE ownSBox[kSBoxSize] = {};
  BYTE peerSBox[kSBoxSize] = {};
  // Filled by Read, which must have returned 0 before Wrap or Unwrap is called.
  DSTU4145Parameters parameters = {};
  DSTU4145ParametersRecord record = {};
  explicit Agreement(const OperationScope& scope) : pFormats(scope.pFormats), pCSP(scope.pCSP) {}
  Agreement(const Agreement&) = delete;
  Agreement& operator=(const Agreement&) = delete;
  ~Agreement() { ov::SecureWipe(own, sizeof own); }

  // 0, or 33 when either side cannot agree keys or their curves differ.
  DWORD Read(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwMode, IPKICertificate* pPeer) {
    if (pFormats == nullptr || pCSP == nullptr)
      return OV_ERROR_CRYPTO;
    ParametersHold ownParameters, peerParameters;
    // Holds the point as GetRecipientKeyAgreementData gives it; the loop at the end copies or
    // reverses it into peer. With dwPeer 33 and a curve that is not little-endian, peer[0] takes
    // peerKey[32].
    BYTE peerKey[kKeyBytes] = {};
    DWORD dwOwn = 0, dwPeer = 0;
    if (!pFormats->GetSenderKeyAgreementData(dwMode, FALSE, pKey, pCertificate, own, &dwOwn, &ownParameters.p,
                                             ownSBox, nullptr) ||
        !pFormats->GetRecipientKeyAgreementData(0, pPeer, peerKey, &dwPeer, &peerParameters.p, peerSBox) ||
        ownParameters.p == nullptr || peerParameters.p == nullptr ||
        !pFormats->CompareKeyParameters(ownParameters.p, peerParameters.p))
      return OV_ERROR_DATA_FORMAT;
    PKIDSTU4145Curve curve;
    if (ownParameters.p->GetParameters(&curve, nullptr, nullptr) != 0 ||
        !spkicms::RecordsOfCurve(curve, parameters, record) ||
        pCSP->DSTU4145CheckParameters(&parameters, &record) != CSP_OK)
      return OV_ERROR_DATA_FORMAT;
    // Bytes needed for one field element, rounded up: m = 257 gives 264 / 8 = 33. A peer key
    // shorter than that is refused below.
    const DWORD dwWidth = (curve.m + 7) / 8;
    if (dwOwn == 0 || dwOwn > kKeyBytes || dwPeer < dwWidth || dwPeer > kKeyBytes)
      return OV_ERROR_DATA_FORMAT;
    // The provider takes the point little-endian.
    for (DWORD i = 0; i < dwPeer; ++i)
      peer[i] = curve.littleEndian ? peerKey[i] : peerKey[dwPeer - 1 - i];
    return 0;
  }
  // The one-time key wrapped for the peer, under its S-box set.
  DWORD Wrap(const BYTE* pUKM, BYTE* pKEK, BYTE* pWrapped) {
    // The callers pass the 8-byte IV of the content as pUKM, so the receiver needs the same IV for
    // the unwrap and for the content. pKEK is the key to wrap, and pWrapped receives 44 bytes.
    return pCSP != nullptr && pCSP->ECDHUAWrapSharedKey(&parameters, &record, own, peer, 1, pUKM, 8, peerSBox,
                                                        nullptr, peerSBox, pKEK, pWrapped) == CSP_OK
               ? 0
               : OV_ERROR_CRYPTO;
  }
  // The one-time key the peer wrapped for us, under our S-box set.
  DWORD Unwrap(const BYTE* pUKM, const BYTE* pWrapped, BYTE* pKEK) {
    // Works on a copy, so the provider cannot alter the caller's envelope.
    BYTE wrapped[kWrappedSize];
    memcpy(wrapped, pWrapped, sizeof wrapped);
    return pCSP != nullptr && pCSP->ECDHUAUnwrapSharedKey(&parameters, &record, own, peer, 1, pUKM, 8, ownSBox,
                                                          nullptr, ownSBox, wrapped, pKEK) == CSP_OK
               ? 0
               : OV_ERROR_CRYPTO;
  }
};

// The identifier of the own certificate (its linked one when it has one)
// or of another: bytes 16 to 19 of its serial number.
bool IdentifierOf(SPKIFormats* pFormats, IPKICertificate* pCertificate, bool bLinked, BYTE* pID) {
  IPKICertificate* pLinked = nullptr;
  if (bLinked && pCertificate->GetKeyAgreementCertificate(&pLinked) == 0 && pLinked != nullptr)
    pCertificate = pLinked;
  char szIssuer[2056] = {};
  BYTE serial[20] = {};
  const bool bRead = pFormats != nullptr && pFormats->GetCertificateIssuerAndSerial(pCertificate, szIssuer, serial,
                                                                                    nullptr);
  // pCertificate may point to this same object, so the release has to wait until the serial number
  // has been read.
  if (pLinked != nullptr)
    pLinked->Release();
  if (bRead)
    memcpy(pID, serial + 16, 4);
  return bRead;
}

// The store's certificate of an identifier, checked now.
DWORD CertificateOfIdentifier(const CertificateLookupServices& lookups, SPKIFormats* pFormats, const BYTE* pID,
                              IPKICertificate** ppCertificate) {
  // Puts the four bytes back where IdentifierOf took them from and leaves the rest zero, so that
  // GetSerialNumberTail can derive the number to search by.
  BYTE serial[20] = {};
  memcpy(serial + 16, pID, 4);
  return FindCertificateByID32(lookups, pFormats->GetSerialNumberTail(serial), ppCertificate,
                               1, nullptr, 0);
}

// Encrypts in place under a fresh one-time key and IV, drawn by the provider.
DWORD EncryptWithNewKey(CSP* pCSP, BYTE* pData, DWORD dwSize, const BYTE* pSBox, BYTE* pKEK, BYTE* pIV) {
  // An empty message leaves pData just past the header, at the end of the block, so a local byte
  // stands in. The call is still made with size 0, because the header needs the key and IV it
  // draws.
  BYTE none = 0;
  return pCSP != nullptr && pCSP->GOST28147EncryptDataGOFBNewKey(dwSize != 0 ? pData : &none, dwSize, pSBox, pKEK,
                                                                 pIV) == CSP_OK
             ? 0
             : OV_ERROR_CRYPTO;
}

// Little-endian: 02 01 00 00 gives 258. The casts come before the shifts, so a top byte of 0x80 or
// more is not shifted into the sign of an int.
uint32_t GetU32(const BYTE* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

}  // namespace

DWORD RawEnvelopData(const OperationScope& scope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pRecipient,
                     const Blob* pData, Blob* pOut) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = scope.pFormats;
  // The length limit keeps header plus data within 32 bits, so the DWORD cast at the encryption
  // loses nothing. Empty data is allowed.
  if (pKey == nullptr || pCertificate == nullptr || pRecipient == nullptr || pData == nullptr ||
      (pData->data == nullptr && pData->length != 0) || pData->length > 0xFFFFFFFFULL - kRawHeaderSize ||
      pOut == nullptr || pFormats == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  Agreement agreement(scope);
  if (DWORD r = agreement.Read(pKey, pCertificate, kSending, pRecipient))
    return r;
  BYTE id[4];
  if (!IdentifierOf(pFormats, pCertificate, true, id))
    return OV_ERROR_DATA_FORMAT;
  Blob out = {0, nullptr};
  if (!pFormats->AllocBlob(&out, kRawHeaderSize + pData->length))
    return OV_ERROR_MEMORY;
  memcpy(out.data + kIDOffset, id, 4);
  if (pData->length != 0)
    memcpy(out.data + kRawHeaderSize, pData->data, pData->length);
  Secret kek;
  // The order matters: this call writes the fresh IV straight into the header, and Wrap below
  // takes it from there. The data already copied behind the header is encrypted in place.
  DWORD r = EncryptWithNewKey(scope.pCSP, out.data + kRawHeaderSize, (DWORD)pData->length, agreement.ownSBox, kek.b,
                              out.data + kIVOffset);
  if (r == 0)
    r = agreement.Wrap(out.data + kIVOffset, kek.b, out.data + kWrappedOffset);
  if (r != 0) {
    ov::SecureWipe(out.data, out.length);
    pFormats->FreeBlob(&out);
    return r;
  }
  *pOut = out;
  return 0;
}

DWORD RawDevelopData(const OperationScope& scope, const CertificateLookupServices& lookups, IPKIPrivateKey* pKey,
                     IPKICertificate* pCertificate, const Blob* pEnvelope, Blob* pOut, IPKICertificate** ppSender,
                     bool* pbSearchFailed) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = scope.pFormats;
  CSP* pCSP = scope.pCSP;
  // Cleared before the argument checks, so the caller finds null after a failed check or a failure
  // in a later step.
  if (ppSender != nullptr)
    *ppSender = nullptr;
  if (pKey == nullptr || pCertificate == nullptr || pEnvelope == nullptr || pEnvelope->data == nullptr ||
      pOut == nullptr || ppSender == nullptr || pFormats == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (pEnvelope->length < kRawHeaderSize || pEnvelope->length > 0xFFFFFFFFULL)
    return OV_ERROR_DATA_FORMAT;
  if (pCSP == nullptr)
    return OV_ERROR_CRYPTO;
  const BYTE* p = pEnvelope->data;
  IPKICertificate* pSender = nullptr;
  if (DWORD r = CertificateOfIdentifier(lookups, pFormats, p + kIDOffset, &pSender)) {
    // The flag is raised here but not lowered anywhere in this function, so the caller must start
    // it at false.
    if (pbSearchFailed != nullptr)
      *pbSearchFailed = true;
    return r;
  }
  Agreement agreement(scope);
  // From here pSender is owned, so failures do not return at once but pass through r to the single
  // exit that releases it. The later steps run only while r is 0.
  DWORD r = agreement.Read(pKey, pCertificate, kReceiving, pSender);
  // Only the sender's own key opens what it wrapped: that, not the four
  // bytes, names it.
  Secret kek;
  if (r == 0)
    r = agreement.Unwrap(p + kIVOffset, p + kWrappedOffset, kek.b);
  Blob out = {0, nullptr};
  const ULONGLONG n = pEnvelope->length - kRawHeaderSize;
  if (r == 0 && !pFormats->AllocBlob(&out, n))
    r = OV_ERROR_MEMORY;
  // With n = 0 there is nothing to decrypt, but the unwrap above has still had to succeed.
  if (r == 0 && n != 0) {
    memcpy(out.data, p + kRawHeaderSize, n);
    if (pCSP->GOST28147DecryptDataGOFB(out.data, (DWORD)n, agreement.peerSBox, kek.b, p + kIVOffset) != CSP_OK) {
      ov::SecureWipe(out.data, out.length);
      pFormats->FreeBlob(&out);
      r = OV_ERROR_CRYPTO;
    }
  }
  if (r != 0) {
    pSender->Release();
    return r;
  }
  *pOut = out;
  *ppSender = pSender;
  return 0;
}

DWORD CreateServerRawMultiSession(const OperationScope& scope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate, SessionState** ppState) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  CSP* pCSP = scope.pCSP;
  SPKIFormats* pFormats = scope.pFormats;
  if (ppState != nullptr)
    *ppState = nullptr;
  if (pKey == nullptr || pCertificate == nullptr || ppState == nullptr || pFormats == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (pCSP == nullptr)
    return OV_ERROR_CRYPTO;
  SessionStateHold state;
  state.p = NewSessionState(pKey, pCertificate);
  if (state.p == nullptr)
    return OV_ERROR_MEMORY;
  BYTE sbox[kSBoxSize];
  // Asks for the S-box set only, hence the null outputs. The client decrypts with the set it reads
  // from the server's certificate, so the two have to agree.
  if (!pFormats->GetSenderKeyAgreementData(kSending, FALSE, pKey, pCertificate, nullptr, nullptr, nullptr, sbox,
                                           nullptr))
    return OV_ERROR_DATA_FORMAT;
  {
    AlgorithmParametersBinding binding;
    AlgorithmParametersBinding::BindCSP(&binding, pCSP, reinterpret_cast<IPKIParameterObject*>(pKey), 1, 1);
    if (binding.GenerateRandom(state.p->EncryptKey, 32) != CSP_OK ||
        binding.GenerateRandom(state.p->EncryptIV, 8) != CSP_OK)
      return OV_ERROR_CRYPTO;
  }
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSP(&binding, pCSP, nullptr, 1, 1);
  if (binding.GOST28147EncryptDataBegin(sbox, state.p->EncryptKey, state.p->EncryptIV, FALSE,
                                        reinterpret_cast<GOST28147Context**>(&state.p->pEncryptContext)) != CSP_OK)
    return OV_ERROR_CRYPTO;
  // Both directions share one key, but only an encryption context is opened, as the server is the
  // side that encrypts.
  memcpy(state.p->DecryptKey, state.p->EncryptKey, 32);
  state.p->qwPositionCounter = 0;
  *ppState = state.Detach();
  return 0;
}

DWORD MakeRawMultiSessionHeader(const OperationScope& scope, SessionState* pState, DWORD dwCount, Blob* pData, BYTE* pIV, BYTE* pKEK) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = scope.pFormats;
  // Dividing instead of multiplying avoids overflow: a count that passes gives a block size that
  // fits in 32 bits. The caller supplies room for 8 bytes at pIV and 32 at pKEK.
  if (pState == nullptr || pState->pPrivateKey == nullptr || pData == nullptr || pIV == nullptr || pKEK == nullptr ||
      pFormats == nullptr || dwCount > (0xFFFFFFFFULL - kRawHeaderSize) / kRawClientEntrySize)
    return OV_ERROR_BAD_PARAMETER;
  BYTE id[4], sbox[kSBoxSize];
  if (!IdentifierOf(pFormats, pState->pCertificate, true, id) ||
      !pFormats->GetSenderKeyAgreementData(kSending, FALSE, pState->pPrivateKey, pState->pCertificate, nullptr,
                                           nullptr, nullptr, sbox, nullptr))
    return OV_ERROR_DATA_FORMAT;
  Blob data = {0, nullptr};
  if (!pFormats->AllocBlob(&data, kRawHeaderSize + (ULONGLONG)kRawClientEntrySize * dwCount))
    return OV_ERROR_MEMORY;
  memset(data.data, 0, data.length);
  memcpy(data.data + kIDOffset, id, 4);
  memcpy(data.data + kSessionKeyOffset, pState->EncryptKey, 32);
  memcpy(data.data + kSessionKeyOffset + 32, pState->EncryptIV, 8);
  // Little-endian, as GetU32 reads it: 258 clients give 02 01 00 00. Bytes 52 to 55 lie outside
  // the 40 encrypted bytes, so the count stays readable.
  for (int i = 0; i < 4; ++i)
    data.data[kCountOffset + i] = (BYTE)(dwCount >> (8 * i));
  // Until this succeeds the block holds the session key in clear, so a failure wipes it before
  // freeing.
  if (DWORD r = EncryptWithNewKey(scope.pCSP, data.data + kSessionKeyOffset, kSessionMaterialSize, sbox, pKEK, pIV)) {
    ov::SecureWipe(data.data, data.length);
    pFormats->FreeBlob(&data);
    return r;
  }
  memcpy(data.data + kIVOffset, pIV, 8);
  *pData = data;
  return 0;
}

DWORD AddRawMultiSessionClient(const OperationScope& scope, SessionState* pState, DWORD dwIndex, IPKICertificate* pClient, Blob* pData,
                               const BYTE* pIV, const BYTE* pKEK) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  // Checks that the end of entry dwIndex lies inside the block. Adding 1ULL forces 64-bit
  // arithmetic; in 32 bits index 0xFFFFFFFF would wrap to 0 and pass.
  if (pState == nullptr || pClient == nullptr || pData == nullptr || pData->data == nullptr || pIV == nullptr ||
      pKEK == nullptr || kRawHeaderSize + (ULONGLONG)kRawClientEntrySize * (dwIndex + 1ULL) > pData->length)
    return OV_ERROR_BAD_PARAMETER;
  BYTE* pEntry = pData->data + kRawHeaderSize + (ULONGLONG)kRawClientEntrySize * dwIndex;
  // The certificate is taken as given, without following a link, whereas the client searches for
  // the identifier of its linked certificate when it has one. In that case the linked certificate
  // is the one to list.
  if (!IdentifierOf(scope.pFormats, pClient, false, pEntry))
    return OV_ERROR_DATA_FORMAT;
  Agreement agreement(scope);
  if (DWORD r = agreement.Read(pState->pPrivateKey, pState->pCertificate, kSending, pClient))
    return r;
  Secret kek;
  memcpy(kek.b, pKEK, 32);
  return agreement.Wrap(pIV, kek.b, pEntry + 4);
}

DWORD CreateClientRawMultiSession(const OperationScope& scope, const CertificateLookupServices& lookups,
                                  IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData,
                                  SessionState** ppState, IPKICertificate** ppServer) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  CSP* pCSP = scope.pCSP;
  SPKIFormats* pFormats = scope.pFormats;
  if (ppState != nullptr)
    *ppState = nullptr;
  if (ppServer != nullptr)
    *ppServer = nullptr;
  if (pKey == nullptr || pCertificate == nullptr || pData == nullptr || pData->data == nullptr || ppState == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (pCSP == nullptr)
    return OV_ERROR_CRYPTO;
  const BYTE* p = pData->data;
  if (pData->length < kRawHeaderSize)
    return OV_ERROR_DATA_FORMAT;
  // The count comes from the data, so it is checked against the length before the entries are
  // read. The 64-bit type keeps the product from wrapping. Bytes after the last entry are ignored.
  const ULONGLONG qwCount = GetU32(p + kCountOffset);
  if (pData->length < kRawHeaderSize + kRawClientEntrySize * qwCount)
    return OV_ERROR_DATA_FORMAT;
  BYTE id[4];
  if (!IdentifierOf(pFormats, pCertificate, true, id))
    return OV_ERROR_DATA_FORMAT;
  const BYTE* pEntry = nullptr;
  // Takes the first entry with the own identifier; a later duplicate is not tried, even if the
  // first fails to unwrap. A count of 0 ends as not a recipient.
  for (ULONGLONG i = 0; i < qwCount && pEntry == nullptr; ++i) {
    const BYTE* e = p + kRawHeaderSize + kRawClientEntrySize * i;
    if (memcmp(e, id, 4) == 0)
      pEntry = e;
  }
  if (pEntry == nullptr)
    return OV_ERROR_NOT_A_RECIPIENT;
  IPKICertificate* pServer = nullptr;
  if (DWORD r = CertificateOfIdentifier(lookups, pFormats, p + kIDOffset, &pServer))
    return r;
  // Releases the server's certificate on the early returns below, until its pointer is handed to
  // the caller.
  struct ServerHold {
    IPKICertificate* p;
    ~ServerHold() {
      if (p != nullptr)
        p->Release();
    }
  } server = {pServer};
  Agreement agreement(scope);
  if (DWORD r = agreement.Read(pKey, pCertificate, kReceiving, pServer))
    return r;
  Secret kek, material;
  if (DWORD r = agreement.Unwrap(p + kIVOffset, pEntry + 4, kek.b))
    return r;
  memcpy(material.b, p + kSessionKeyOffset, kSessionMaterialSize);
  BYTE iv[8];
  memcpy(iv, p + kIVOffset, 8);
  if (pCSP->GOST28147DecryptDataGOFB(material.b, kSessionMaterialSize, agreement.peerSBox, kek.b, iv) != CSP_OK)
    return OV_ERROR_CRYPTO;
  SessionStateHold state;
  state.p = NewSessionState(pKey, pCertificate);
  if (state.p == nullptr)
    return OV_ERROR_MEMORY;
  memcpy(state.p->DecryptKey, material.b, 32);
  memcpy(state.p->DecryptIV, material.b + 32, 8);
  memcpy(state.p->EncryptKey, material.b, 32);
  memcpy(state.p->EncryptIV, material.b + 32, 8);
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSP(&binding, pCSP, nullptr, 1, 1);
  if (binding.GOST28147DecryptDataBegin(agreement.peerSBox, state.p->DecryptKey, state.p->DecryptIV,
                                        reinterpret_cast<GOST28147Context**>(&state.p->pDecryptContext)) != CSP_OK)
    return OV_ERROR_CRYPTO;
  state.p->qwPositionCounter = 0;
  SetSessionPeerFields(state.p, pServer);
  // Clearing server.p passes ownership to the caller. Without ppServer the holder releases the
  // certificate on return.
  if (ppServer != nullptr)
    *ppServer = server.p, server.p = nullptr;
  *ppState = state.Detach();
  return 0;
}
