// ov: own unit (file-local names shared with other files)
#include "cms/timestamps/TimeStampClient.h"

#include <string.h>

#include <utility>

#include "RefHolder.h"
#include "formats/AdapterBlob.h"
#include "SecureWipe.h"
#include "certificates/CertificateCheck.h"
#include "certificates/NetFacade.h"
#include "certificates/ServerAddresses.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/CryptoServices.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/timestamps/ValidationDataSteps.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"
#include "settings/SettingsStartup.h"

namespace {

using CertificateRef = ov::RefHolder<IPKICertificate>;
using SignedDataRef = ov::RefHolder<IPKISignedData>;
using SignerRef = ov::RefHolder<IPKISignerInfo>;

// Capacity in characters of the issuer name buffers in this unit. The adapter calls that fill them
// take no length argument, so a buffer passed to GetCertificateIssuerAndSerial or
// VerifyTimeStampSigner has to be declared with this size.
const DWORD kIssuerChars = 2048;
// The nonce of a request: 16 random bytes, positive, within the 20 bytes a
// token's information keeps.
const DWORD kNonceBytes = 16;
// A certificate purpose of the adapter: a server (2) of time stamps (2).
const ULONGLONG kServerType = 2;
const ULONGLONG kTimeStampServer = 2;

using TokenBlob = AdapterBlob;

// The request for a hash: the adapter's imprint, then a fresh nonce and the
// ask for the server's certificate.
DWORD BuildRequest(SPKIFormats* pFormats, ULONGLONG qwHashKind, DWORD dwHashSize, const BYTE* pHash,
                   const BYTE* pNonce, Blob* pRequest) {
  // The adapter builds a request holding just the imprint. It is decoded into an object again so
  // that the nonce and the certificate flag can be set, and the completed request is then encoded
  // into pRequest.
  TokenBlob imprint;
  BOOL bBuilt = FALSE;
  // dwHashSize means something different in each case: the GOST 34.311 call does not take it, SHA
  // passes it in bits (256 for SHA-256) and DSTU 7564 in bytes. GetTimeStampToken uses the same
  // units when it works out the imprint size.
  switch (qwHashKind) {
    case HASH_KIND_GOST34311: bBuilt = pFormats->MakeNationalTimeStampRequest(pHash, &imprint.b); break;
    case HASH_KIND_SHA: bBuilt = pFormats->CreateTimeStampRequest(dwHashSize, pHash, &imprint.b); break;
    case HASH_KIND_DSTU7564: bBuilt = pFormats->CreateTimeStampRequestObject(3, dwHashSize, pHash, &imprint.b); break;
    default: return OV_ERROR_NOT_SUPPORTED;
  }
  ov::RefHolder<IPKITimeStampRequest> request;
  // The conditions run left to right and stop at the first failure, so the request object is
  // touched only after it was decoded, and pRequest is written only once both fields are set.
  if (!bBuilt || !pFormats->DecodeTimeStampRequestObject(&imprint.b, request.out()) || !request ||
      request->SetNonce(pNonce, kNonceBytes) != 0 || request->SetCertReq(TRUE) != 0 || request->Encode(pRequest) != 0)
    return OV_ERROR_TIME_STAMP;
  return 0;
}

// ChooseServer: the certificate's access information when the settings let
// it, else the caller's address, else the TSP settings. 65 when none is
// known.
DWORD ChooseServer(const ValidationSources& src, IPKICertificate* pCertificate, LPCSTR pszAddress, LPCSTR pszPort,
                   char* pszServer, char* pszServerPort, BOOL* pbAddressFlag) {
  *pbAddressFlag = FALSE;
  // Starts as TRUE, so the certificate is consulted only after the settings have been read and say
  // that it may be.
  BOOL bForceSettings = TRUE;
  ServerAddressSettings settings = {};
  {
    // The settings are copied out under the lock and the lock ends with this block, so the
    // certificate lookup and the string copies below work on a private copy.
    SettingsLock lock;
    bForceSettings = src.scope.settings.pCaches->bForceUseTSPFromSettings != 0;
    settings = src.scope.settings.pCaches->TSP.Server;
  }
  // A certificate without a usable address is no error: the search goes on to the caller's address
  // and then to the settings. The flag is cleared again below because the lookup may have set it
  // before giving up.
  if (pCertificate != nullptr && !bForceSettings &&
      GetTSPServerAddress(pCertificate, pszServer, pszServerPort, pbAddressFlag) == 0 && pszServer[0] != 0)
    return 0;
  *pbAddressFlag = FALSE;
  if (pszAddress != nullptr && pszAddress[0] != 0) {
    // Using >= keeps one place for the terminating zero: with a buffer of SERVER_ADDRESS_SIZE
    // characters the longest accepted address is SERVER_ADDRESS_SIZE - 1. An address that is too
    // long is refused rather than cut, since a cut one could name another host.
    if (strlen(pszAddress) >= SERVER_ADDRESS_SIZE || (pszPort != nullptr && strlen(pszPort) >= SERVER_PORT_SIZE))
      return OV_ERROR_BAD_PARAMETER;
    strcpy(pszServer, pszAddress);
    // A missing port becomes an empty string, so the caller of ChooseServer gets a terminated
    // string in both buffers whenever it returns 0.
    strcpy(pszServerPort, pszPort != nullptr ? pszPort : "");
    *pbAddressFlag = TRUE;
    return 0;
  }
  // The last character of each array is forced to zero, so the strcpy calls below stop inside the
  // array even if the stored text fills it completely.
  settings.szAddress[sizeof(settings.szAddress) - 1] = 0;
  settings.szPort[sizeof(settings.szPort) - 1] = 0;
  if (settings.szAddress[0] == 0)
    return OV_ERROR_TIME_STAMP;
  strcpy(pszServer, settings.szAddress);
  strcpy(pszServerPort, settings.szPort);
  return 0;
}

// ExchangeRequest sends the request and takes the token out of the answer.
DWORD ExchangeRequest(SPKIFormats* pFormats, const char* pszServer, const char* pszPort, BOOL bAddressFlag,
                      const Blob* pRequest, Blob* pToken) {
  ProxySettings proxy = {};
  {
    // GetProxySettingsInUse returns a pointer into shared settings, so the contents are copied
    // while the lock is held. The lock is released before the request goes out, so a slow server
    // does not block other users of the settings. With no proxy in use the structure stays zeroed.
    SettingsLock lock;
    if (const ProxySettings* p = GetProxySettingsInUse())
      proxy = *p;
  }
  NetBlob request = {pRequest->length, pRequest->data};
  NetBlob answer = {0, nullptr};
  DWORD r = NetSendRequest(NET_KIND_TSP, &proxy, pszServer, pszPort, &request, &answer, bAddressFlag);
  // The copied proxy settings are wiped as soon as the exchange is over and before the result is
  // looked at, so the success and failure paths both leave no copy on the stack.
  ov::SecureWipe(&proxy, sizeof(proxy));
  if (r != 0) {
    NetFreeMemory(&answer);
    // A proxy authentication failure is passed on unchanged so that the caller can tell it apart;
    // other network errors are folded into the general time stamp error.
    return r == OV_ERROR_PROXY_AUTHENTICATION ? r : OV_ERROR_TIME_STAMP;
  }
  // This blob only borrows the memory of the answer. The answer may therefore be freed only after
  // DecodeTimeStampResponse has run, and the encoded blob must not be used after that.
  Blob encoded = {answer.cbData, answer.pbData};
  ov::RefHolder<IPKITimeStampResponse> response;
  BOOL bDecoded = encoded.data != nullptr && pFormats->DecodeTimeStampResponse(&encoded, response.out());
  NetFreeMemory(&answer);
  DWORD dwStatus = 0, dwDetail = 0;
  // A refusal (status above 1, "granted with modifications") carries no token.
  if (!bDecoded || !pFormats->GetTimeStampResponseInfo(response.get(), &dwStatus, &dwDetail, pToken) ||
      dwStatus > 1 || pToken->length == 0)
    return OV_ERROR_TSP_RESPONSE;
  return 0;
}

// The token must answer this request: its nonce, read right-aligned from
// the 20 bytes the token information keeps.
BOOL TokenCarriesNonce(SPKIFormats* pFormats, const Blob* pToken, const BYTE* pNonce) {
  SignedDataRef token;
  ov::RefHolder<IPKITSTInfo> info;
  BYTE nonce[20] = {};
  // A token that cannot be decoded, has no token information or has no readable nonce counts as
  // not matching, so the caller treats it like a wrong nonce.
  if (!pFormats->DecodeSignedDataWithFirstSigner(pToken, token.out()) ||
      !pFormats->GetTSTInfoFromToken(token.get(), info.out()) || !info || info->GetNonce(nonce) != 0)
    return FALSE;
  // Pads the nonce on the left to the width GetNonce fills: with 16 nonce bytes, expected[0..3]
  // stay zero and expected[4..19] hold the nonce. Comparing all 20 bytes also rejects a longer
  // number that merely ends in our nonce.
  BYTE expected[20] = {};
  memcpy(expected + sizeof(expected) - kNonceBytes, pNonce, kNonceBytes);
  return memcmp(nonce, expected, sizeof(nonce)) == 0;
}

// FindTokenCertificate: the certificate of the issuer and serial in the
// token's own certificate set (a new reference), or null.
IPKICertificate* FindTokenCertificate(SPKIFormats* pFormats, IPKISignedData* pToken, LPCSTR pszIssuer,
                                      const BYTE* pSerial) {
  DWORD dwCount = 0;
  if (pToken->GetCertificateCount(&dwCount) != 0)
    return nullptr;
  // The holder is declared inside the loop, so each certificate that does not match is released
  // before the next one is fetched. An entry that cannot be read is skipped and the search goes
  // on. Detach hands the reference of the match to the caller, who has to release it.
  for (DWORD i = 0; i < dwCount; ++i) {
    CertificateRef cert;
    char szIssuer[kIssuerChars];
    BYTE serial[20];
    // Issuer and serial must both match, because a serial number is unique only within its issuer.
    // Serials are compared as full 20-byte arrays.
    if (pToken->GetCertificate(i, cert.out()) == 0 && cert &&
        pFormats->GetCertificateIssuerAndSerial(cert.get(), szIssuer, serial, nullptr) &&
        strcmp(szIssuer, pszIssuer) == 0 && memcmp(serial, pSerial, 20) == 0)
      return cert.Detach();
  }
  return nullptr;
}

// TokenServerCertificate finds the certificate of a token's signer (the
// token's own set, else the file store) and checks it at the check time.
DWORD TokenServerCertificate(SPKIFormats* pFormats, IPKISignedData* pToken, LPCSTR pszIssuer, const BYTE* pSerial,
                             const SYSTEMTIME* pCheckTime, ULONGLONG qwFlags, CertificateRef& server) {
  // FindTokenCertificate returns a reference that is already counted, and CertificateRef takes it
  // over without adding another. An earlier value of `server` is replaced even when nothing is
  // found.
  server = CertificateRef(FindTokenCertificate(pFormats, pToken, pszIssuer, pSerial));
  BOOL bNoNetwork = (qwFlags & TIME_STAMP_CHECK_OPTION_4) != 0;
  BOOL bNoCRLCheck = (qwFlags & TIME_STAMP_CHECK_OPTION_8) != 0;
  // Being carried in the token proves nothing about a certificate, so it goes through
  // CheckCertificate like one from the store. Here the certificate is passed in through pChecked,
  // and issuer and serial stay null. On failure `server` still holds the certificate, so callers
  // must go by the return code.
  if (server) {
    IPKICertificate* pChecked = server.get();
    return CheckCertificate(nullptr, nullptr, 0, &pChecked, pCheckTime, 0, nullptr, bNoNetwork, bNoCRLCheck, nullptr,
                            nullptr);
  }
  // With a null certificate pointer the same function searches by issuer and serial and hands back
  // what it found. The holder takes that reference over only on success.
  IPKICertificate* pFound = nullptr;
  DWORD r = CheckCertificate(pszIssuer, pSerial, 0, &pFound, pCheckTime, 0, nullptr, bNoNetwork, bNoCRLCheck, nullptr,
                             nullptr);
  if (r == 0)
    server = CertificateRef(pFound);
  // The general "not found" code is translated, so a caller can tell that it is the time stamp
  // server's certificate that is missing. Other errors pass through as they are.
  return r == OV_ERROR_CERTIFICATE_NOT_FOUND ? OV_ERROR_TSP_CERTIFICATE_NOT_FOUND : r;
}

// The signer's digest kind and size, GOST 34.311 when they cannot be read.
void SignerDigest(SPKIFormats* pFormats, IPKISignerInfo* pSigner, ULONGLONG* pqwKind, DWORD* pdwSize) {
  DWORD dwKind = 0, dwSize = 0;
  // A kind of 0 is handled like a failed read. Kind and size are replaced together, so the 32
  // bytes of GOST 34.311 are never paired with another kind.
  if (!pFormats->GetSignerDigestInfo(pSigner, TRUE, &dwKind, &dwSize) || dwKind == 0) {
    dwKind = HASH_KIND_GOST34311;
    dwSize = 32;
  }
  *pqwKind = dwKind;
  *pdwSize = dwSize;
}

// Whether stamps are wanted for this kind and level; 0 with *pbWanted clear
// when nothing is to be added.
DWORD TimeStampWanted(const ValidationSources& src, DWORD dwKind, ULONGLONG qwSignLevel, BOOL* pbWanted) {
  *pbWanted = FALSE;
  // IsTimeStampingOn loads the settings and also requires online mode. Whatever error it gives is
  // reported as a settings error.
  BOOL bOn = FALSE;
  if (IsTimeStampingOn(src, &bOn) != 0)
    return OV_ERROR_READ_SETTINGS;
  // This comes before dwKind is examined, so while stamping is off even an unknown kind returns 0
  // with *pbWanted clear.
  if (!bOn)
    return 0;
  // The two kinds are governed by different things: a content stamp by its own option, regardless
  // of qwSignLevel, and a signature stamp by the effective level reaching SIGN_LEVEL_TIME_STAMP.
  if (dwKind == TIME_STAMP_CONTENT)
    *pbWanted = SignIncludeContentTimeStampOption();
  else if (dwKind == TIME_STAMP_SIGNATURE)
    *pbWanted = EffectiveSignLevel(qwSignLevel) >= SIGN_LEVEL_TIME_STAMP;
  else
    return OV_ERROR_BAD_PARAMETER;
  return 0;
}

// SignerStampWanted: the frame of the signer steps, whether a stamp of the
// kind is to be added and the adapter to add it with.
DWORD SignerStampWanted(const ValidationSources& src, IPKISignerInfo* pSigner, DWORD dwKind, ULONGLONG qwSignLevel,
                        SPKIFormats** ppFormats, BOOL* pbWanted) {
  *pbWanted = FALSE;
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  *ppFormats = src.scope.pFormats;
  // *ppFormats is filled before this test, so callers may use the adapter only when 0 is returned
  // and *pbWanted is set.
  if (*ppFormats == nullptr || pSigner == nullptr)
    return OV_ERROR_DATA_FORMAT;
  return TimeStampWanted(src, dwKind, qwSignLevel, pbWanted);
}

// AddToken puts a token into the signer: the content one as a signed
// attribute, the signature one (with its validation data at levels with bit
// 128) as an unsigned one.
template <class WithValidation>
DWORD AddToken(SPKIFormats* pFormats, IPKISignerInfo* pSigner, DWORD dwKind, ULONGLONG qwSignLevel, TokenBlob& token,
               WithValidation&& withValidation) {
  // An empty token is nothing to add and counts as success, leaving the signer unchanged.
  if (token.b.length == 0)
    return 0;
  if (dwKind == TIME_STAMP_CONTENT)
    return pFormats->AddSignerContentTimeStamp(pSigner, &token.b) ? 0 : OV_ERROR_DATA_FORMAT;
  // Only the signature stamp gets here, since the content one returned above. The validation data
  // goes into the token before the token is attached, and if that step fails the signer is left
  // without the stamp.
  if (EffectiveSignLevel(qwSignLevel) & SIGN_LEVEL_TOKEN_VALIDATION_BIT) {
    TokenBlob validated;
    DWORD r = withValidation(&token.b, &validated.b);
    if (r != 0)
      return r;
    // After the swap `token` holds the extended encoding and `validated` the earlier one, so each
    // blob still has exactly one owner. The caller's token is changed as well, because it was
    // passed by reference.
    std::swap(token.b, validated.b);
  }
  return pFormats->SetSignerSignatureTimeStamp(pSigner, &token.b) ? 0 : OV_ERROR_DATA_FORMAT;
}

// The SHA forms differ in how they read the signer and whom they ask.
using SignerHashInBits = BOOL (SPKIFormats::*)(IPKISignerInfo*, IPKICertificate*, DWORD*, BYTE*);
using SHATokenGetter = DWORD (*)(const ValidationSources&, IPKICertificate*, DWORD, const BYTE*, Blob*, SYSTEMTIME*,
                                 BOOL, LPCSTR, LPCSTR, BOOL, IPKICertificate**);

// AddSignerTimeStampSHA: the content's digest or the signature's hash in
// bits, stamped by `getToken`.
DWORD AddSignerTimeStampSHA(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                            DWORD dwKind, ULONGLONG qwSignLevel, BOOL bIncludeServerCertificate,
                            SignerHashInBits readDigest, SignerHashInBits hashSignature, SHATokenGetter getToken) {
  SPKIFormats* pFormats = nullptr;
  BOOL bWanted = FALSE;
  // Returning r serves both cases: an error code, or 0 when no stamp is wanted, in which case no
  // server is contacted.
  DWORD r = SignerStampWanted(src, pSigner, dwKind, qwSignLevel, &pFormats, &bWanted);
  if (r != 0 || !bWanted)
    return r;
  BYTE hash[64] = {};
  DWORD dwBits = 0;
  // A content stamp covers the digest of the content and a signature stamp the hash of the
  // signature value. Both readers share one signature, so the RSA and ECDSA forms differ just in
  // the member pointers they pass.
  SignerHashInBits read = dwKind == TIME_STAMP_CONTENT ? readDigest : hashSignature;
  // The size is in bits and 512 is what the 64-byte buffer can hold. For SHA-256 dwBits is 256,
  // and GetTimeStampToken later turns that into an imprint of 256 / 8 = 32 bytes.
  if (!(pFormats->*read)(pSigner, pCertificate, &dwBits, hash) || dwBits == 0 || dwBits > 512)
    return OV_ERROR_DATA_FORMAT;
  TokenBlob token;
  // No address or port is given, so ChooseServer decides between the certificate's access
  // information and the TSP settings. The token's time and the server certificate are not needed
  // here and stay null.
  r = getToken(src, pCertificate, dwBits, hash, &token.b, nullptr, TRUE, nullptr, nullptr, bIncludeServerCertificate,
               nullptr);
  if (r != 0)
    return r;
  return AddToken(pFormats, pSigner, dwKind, qwSignLevel, token, [&](const Blob* pIn, Blob* pOut) {
    return AddTimeStampTokenValidationDataEx(src, pIn, pOut, qwSignLevel);
  });
}

// The signer of a SignedData by the certificate, itself or its linked one
// of a key kind.
IPKICertificate* CertificateOfKind(SPKIFormats* pFormats, IPKICertificate* pCertificate, DWORD dwKeyKind,
                                   CertificateRef& hold) {
  // The result may point at the certificate kept in `hold`, so `hold` must live as long as the
  // result is used. Null means that the key kind could not be read or that there is no certificate
  // of the wanted kind.
  DWORD dwKind = 0;
  if (pCertificate == nullptr || pCertificate->GetPublicKeyKind(&dwKind) != 0)
    return nullptr;
  if (dwKind == dwKeyKind)
    return pCertificate;
  // Only the RSA lookup fills `hold`. For another wanted kind the linked certificate is returned
  // directly and `hold` stays empty.
  if (dwKeyKind == PKI_KEY_RSA)
    return pCertificate->GetRSACertificate(hold.out()) == 0 ? hold.get() : nullptr;
  return pFormats->GetLinkedCertificate(pCertificate);
}

// Finds the signer that belongs to the certificate and hands it to `add`. The signer is held for
// the duration of the call only, so `add` must not keep the pointer.
template <class AddToSigner>
DWORD AddSignedDataTimeStampFor(const ValidationSources& src, IPKISignedData* pSignedData,
                                IPKICertificate* pCertificate, AddToSigner&& add) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = src.scope.pFormats;
  SignerRef signer;
  // A null certificate ends here as a format error, which is also how AddSignedDataTimeStampOfKind
  // reports that no certificate of the wanted key kind exists.
  if (pFormats == nullptr || pSignedData == nullptr || pCertificate == nullptr ||
      !pFormats->FindSignerByCertificate(pSignedData, pCertificate, signer.out()) || !signer)
    return OV_ERROR_DATA_FORMAT;
  return add(signer.get());
}

// SHATokenOfKind: a SHA token whose server the certificate of the key kind
// names (the certificate itself or its linked one).
DWORD SHATokenOfKind(const ValidationSources& src, DWORD dwKeyKind, IPKICertificate* pCertificate, DWORD dwHashBits,
                     const BYTE* pHash, Blob* pToken, SYSTEMTIME* pTokenTime, BOOL bCheckServer, LPCSTR pszAddress,
                     LPCSTR pszPort, BOOL bIncludeServerCertificate, IPKICertificate** ppServerCertificate) {
  SPKIFormats* pFormats = src.scope.pFormats;
  CertificateRef hold;
  // A null result is allowed here, unlike in AddSignedDataTimeStampOfKind: the certificate only
  // serves to name a server, and without it ChooseServer falls back to the given address or the
  // settings.
  IPKICertificate* pServerOf =
      pFormats != nullptr ? CertificateOfKind(pFormats, pCertificate, dwKeyKind, hold) : nullptr;
  return GetTimeStampToken(src, pServerOf, HASH_KIND_SHA, dwHashBits, pHash, pToken, pTokenTime, bCheckServer,
                           pszAddress, pszPort, bIncludeServerCertificate, ppServerCertificate);
}

using SignerTimeStamper = DWORD (*)(const ValidationSources&, IPKISignerInfo*, IPKICertificate*, DWORD, ULONGLONG,
                                    BOOL);

// AddSignedDataTimeStampOfKind: the signer of the certificate of the key
// kind stamped by `stamp`, without the server certificate.
DWORD AddSignedDataTimeStampOfKind(const ValidationSources& src, DWORD dwKeyKind, IPKISignedData* pSignedData,
                                   IPKICertificate* pCertificate, DWORD dwKind, ULONGLONG qwSignLevel,
                                   SignerTimeStamper stamp) {
  SPKIFormats* pFormats = src.scope.pFormats;
  CertificateRef hold;
  // The certificate found here is used twice, to find the signer and then as the signer's
  // certificate in `stamp`, so `hold` has to stay in scope until the call below returns.
  IPKICertificate* pOfKind =
      pFormats != nullptr ? CertificateOfKind(pFormats, pCertificate, dwKeyKind, hold) : nullptr;
  return AddSignedDataTimeStampFor(src, pSignedData, pOfKind, [&](IPKISignerInfo* pSigner) {
    return stamp(src, pSigner, pOfKind, dwKind, qwSignLevel, FALSE);
  });
}

// The validation data of a token: decoded with its content and one signer,
// its server certificate checked and put in, the steps of the level, and
// the token encoded by `encode`.
template <class Encode>
DWORD WithTokenValidationData(const ValidationSources& src, const Blob* pToken, Blob* pOut, ULONGLONG qwSignLevel,
                              ULONGLONG qwHashKind, DWORD dwHashSize, DWORD dwKeyKind, Encode&& encode) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = src.scope.pFormats;
  SignedDataRef token;
  BOOL bContent = FALSE;
  DWORD dwSigners = 0;
  // Content and exactly one signer are required: the token information is read from the content,
  // and the steps below deal with a single server certificate.
  if (pFormats == nullptr || pToken == nullptr || pOut == nullptr ||
      !pFormats->DecodeSignedDataAny(0, pToken, token.out(), &bContent, &dwSigners) || !bContent || dwSigners != 1)
    return OV_ERROR_DATA_FORMAT;
  char szIssuer[kIssuerChars];
  BYTE serial[20];
  SYSTEMTIME time = {};
  // The time read here becomes the check time for the server's certificate, so the certificate is
  // judged as of the moment of stamping and not as of now.
  if (!pFormats->VerifyTimeStampSigner(token.get(), szIssuer, serial) ||
      !pFormats->GetTimeStampTokenInfo(token.get(), nullptr, nullptr, &time, nullptr, nullptr, nullptr, nullptr,
                                       nullptr))
    return OV_ERROR_DATA_FORMAT;
  CertificateRef server;
  // Flags of 0 leave both the no-network and the no-CRL option off, so this check is made without
  // either relaxation.
  DWORD r = TokenServerCertificate(pFormats, token.get(), szIssuer, serial, &time, 0, server);
  if (r != 0)
    return r;
  // The signature is verified before anything is added, so validation data is collected only for a
  // token whose signature matches the certificate just checked.
  if (!VerifyTokenSignature(pFormats, token.get(), server.get()))
    return OV_ERROR_BAD_SIGNATURE;
  DWORD dwKind = 0;
  // A dwKeyKind of 0 accepts a server key of any kind here and leaves the choice to `encode`. The
  // national form passes its own kind and so refuses RSA and ECDSA servers.
  if (server->GetPublicKeyKind(&dwKind) != 0 || (dwKeyKind != 0 && dwKind != dwKeyKind))
    return OV_ERROR_DATA_FORMAT;
  // The server certificate may have come from the file store. The token's own set is searched
  // again so that the certificate is added only when it is missing and no duplicate is made.
  CertificateRef present(FindTokenCertificate(pFormats, token.get(), szIssuer, serial));
  if (!present) {
    r = AddSignedDataCertificates(token.get(), server.get(), dwKind == PKI_KEY_NATIONAL, FALSE,
                                  dwKind == PKI_KEY_RSA, dwKind == PKI_KEY_ECDSA);
    if (r != 0)
      return r;
  }
  // Certificate data is added only after the revocation data succeeded. Both steps change the
  // decoded object alone; pOut is written by `encode` at the very end, so an earlier failure
  // leaves it as it was.
  r = AddSignedDataRevocationData(src, token.get(), server.get(), qwSignLevel, qwHashKind, dwHashSize);
  if (r == 0)
    r = AddSignedDataCertificateData(src, token.get(), server.get(), qwSignLevel, qwHashKind, dwHashSize);
  if (r != 0)
    return r;
  return encode(pFormats, token.get(), dwKind, pOut) ? 0 : OV_ERROR_DATA_FORMAT;
}

} // namespace

// VerifyTokenSignature checks the one signer of a token with the server's
// certificate. National signers that name only GOST 34.311 are read as such
// (the adapter's own token check asks for a stated digest).
BOOL VerifyTokenSignature(SPKIFormats* pFormats, IPKISignedData* pToken, IPKICertificate* pServer) {
  DWORD dwKeyKind = 0;
  if (pServer->GetPublicKeyKind(&dwKeyKind) != 0)
    return FALSE;
  // RSA and ECDSA servers need no special reading of the digest, so the adapter's general check
  // handles them. The rest of the function is for national keys.
  if (dwKeyKind != PKI_KEY_NATIONAL)
    return pFormats->VerifySignedDataByCertificate(pServer, pToken);
  SignerRef signer;
  DWORD dwKind = 0, dwSize = 0;
  if (pToken->GetSigner(0, signer.out()) != 0 || !pFormats->GetSignerDigestInfo(signer.get(), TRUE, &dwKind, &dwSize))
    return FALSE;
  if (dwKind == HASH_KIND_GOST34311)
    return pFormats->VerifySignerWithData(pToken, 0, nullptr, pServer, nullptr);
  // A national signer with a digest other than GOST 34.311 or DSTU 7564 is refused, as is one
  // whose digest cannot be read above.
  return dwKind == HASH_KIND_DSTU7564 && pFormats->VerifySignerFull(pToken, 0, nullptr, pServer, 3, dwSize, nullptr);
}

DWORD IsTimeStampingOn(const ValidationSources& src, BOOL* pbOn) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (pbOn == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // The lock is held to the end of the function, so the two flags are read from the same settings
  // that LoadSettings has just brought up to date. On an error *pbOn is not written.
  SettingsLock lock;
  DWORD r = LoadSettings(FALSE);
  if (r != 0)
    return r;
  *pbOn = src.scope.settings.pCaches->TSP.bGetStamps && !src.scope.settings.pCaches->Mode.bOffline;
  return 0;
}

// Obtains a token in a fixed order: build a request with a fresh nonce, choose the server,
// exchange, compare the nonce, check the token fully, compare the imprint. The outputs for the
// token and the server certificate are filled only after all of this, so pToken is untouched on
// failure, while pTokenTime may already be set by CheckTimeStampToken.
DWORD GetTimeStampToken(const ValidationSources& src, IPKICertificate* pCertificate, ULONGLONG qwHashKind,
                        DWORD dwHashSize, const BYTE* pHash, Blob* pToken, SYSTEMTIME* pTokenTime, BOOL bCheckServer,
                        LPCSTR pszAddress, LPCSTR pszPort, BOOL bIncludeServerCertificate,
                        IPKICertificate** ppServerCertificate) {
  // The server is always checked: a token is never taken on trust.
  (void)bCheckServer;
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = src.scope.pFormats;
  if (pFormats == nullptr || pHash == nullptr || pToken == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // Cleared early so that a caller who releases this pointer after an error finds null and not an
  // old value.
  if (ppServerCertificate != nullptr)
    *ppServerCertificate = nullptr;
  if (qwHashKind != HASH_KIND_GOST34311 && qwHashKind != HASH_KIND_SHA && qwHashKind != HASH_KIND_DSTU7564)
    return OV_ERROR_NOT_SUPPORTED;
  // Brings the three size conventions to bytes: GOST 34.311 is 32 whatever was passed, SHA with
  // 256 gives 256 / 8 = 32, and DSTU 7564 with 32 stays 32. This is the size the token's imprint
  // is later compared with.
  DWORD dwImprintSize =
      qwHashKind == HASH_KIND_GOST34311 ? 32 : qwHashKind == HASH_KIND_SHA ? dwHashSize / 8 : dwHashSize;
  // The upper limit is the size of the imprint buffer used for the comparison below. A SHA size
  // under 8 bits divides to 0 and is refused as well.
  if (dwImprintSize == 0 || dwImprintSize > 64)
    return OV_ERROR_TIME_STAMP;
  DWORD r = 0;
  {
    // The lock covers just the loading. It must not extend over the rest of the function, which
    // waits for a network answer.
    SettingsLock lock;
    r = LoadSettings(FALSE);
  }
  if (r != 0)
    return r;
  BYTE nonce[kNonceBytes];
  r = GenerateRandomBytes(nonce, sizeof(nonce));
  if (r != 0)
    return OV_ERROR_TIME_STAMP;
  // Clearing the top bit keeps the number positive, and setting the lowest bit keeps the first
  // byte from being zero: 0x80 becomes 0x01 and 0xFF becomes 0x7F. The encoded integer thus always
  // needs exactly 16 bytes, with no sign byte and no dropped leading zeros.
  nonce[0] = (BYTE)((nonce[0] & 0x7F) | 0x01);
  TokenBlob request;
  r = BuildRequest(pFormats, qwHashKind, dwHashSize, pHash, nonce, &request.b);
  if (r != 0)
    return r;
  char szServer[SERVER_ADDRESS_SIZE] = "";
  char szPort[SERVER_PORT_SIZE] = "";
  BOOL bAddressFlag = FALSE;
  r = ChooseServer(src, pCertificate, pszAddress, pszPort, szServer, szPort, &bAddressFlag);
  if (r != 0)
    return r;
  TokenBlob token;
  r = ExchangeRequest(pFormats, szServer, szPort, bAddressFlag, &request.b, &token.b);
  if (r != 0)
    return r;
  // A replayed or misrouted answer does not carry our nonce.
  if (!TokenCarriesNonce(pFormats, &token.b, nonce))
    return OV_ERROR_TSP_RESPONSE;
  DWORD dwKind = 0, dwSize = 0;
  BYTE imprint[64] = {};
  // Must be null going in: CheckTimeStampToken reads it as an optional certificate supplied by the
  // caller, and hands one back only when it was null.
  IPKICertificate* pServer = nullptr;
  r = CheckTimeStampToken(src, nullptr, nullptr, nullptr, &token.b, pTokenTime, &dwKind, &dwSize, imprint,
                          TIME_STAMP_CHECK_FULL, &pServer);
  // Takes over the returned reference before the result is tested, so each return below releases
  // it.
  CertificateRef server(pServer);
  if (r != 0)
    return r;
  // The nonce ties the answer to this request, and this comparison ties it to the hash: a
  // correctly signed token over other data, or with another digest kind or size, is refused.
  if (dwKind != qwHashKind || dwSize != dwImprintSize || memcmp(imprint, pHash, dwImprintSize) != 0)
    return OV_ERROR_TSP_RESPONSE;
  if (bIncludeServerCertificate) {
    SignedDataRef decoded;
    char szIssuer[kIssuerChars];
    BYTE serial[20];
    if (!pFormats->DecodeSignedDataAny(0, &token.b, decoded.out(), nullptr, nullptr) ||
        !pFormats->GetCertificateIssuerAndSerial(server.get(), szIssuer, serial, nullptr))
      return OV_ERROR_DATA_FORMAT;
    // The token is encoded again only if the server certificate is missing from it. Otherwise the
    // bytes received from the server are handed on unchanged.
    CertificateRef present(FindTokenCertificate(pFormats, decoded.get(), szIssuer, serial));
    if (!present) {
      TokenBlob encoded;
      if (AddSignedDataCertificates(decoded.get(), server.get(), TRUE, FALSE, FALSE, FALSE) != 0 ||
          !pFormats->EncodeSignedData(decoded.get(), nullptr, nullptr, &encoded.b))
        return OV_ERROR_DATA_FORMAT;
      std::swap(token.b, encoded.b);
    }
  }
  // The caller gets a clone of its own, since `server` releases its reference on return. The clone
  // comes before token.Release, so if it fails the token is still owned here and is freed.
  if (ppServerCertificate != nullptr && !pFormats->CloneCertificate(server.get(), ppServerCertificate))
    return OV_ERROR_DATA_FORMAT;
  *pToken = token.Release();
  return 0;
}

DWORD GetTimeStampTokenGOST34311(const ValidationSources& src, IPKICertificate* pCertificate, const BYTE* pHash,
                                 Blob* pToken, SYSTEMTIME* pTokenTime, BOOL bCheckServer, LPCSTR pszAddress,
                                 LPCSTR pszPort, BOOL bIncludeServerCertificate,
                                 IPKICertificate** ppServerCertificate) {
  return GetTimeStampToken(src, pCertificate, HASH_KIND_GOST34311, 32, pHash, pToken, pTokenTime, bCheckServer,
                           pszAddress, pszPort, bIncludeServerCertificate, ppServerCertificate);
}

DWORD GetTimeStampTokenSHA(const ValidationSources& src, IPKICertificate* pCertificate, DWORD dwHashBits,
                           const BYTE* pHash, Blob* pToken, SYSTEMTIME* pTokenTime, BOOL bCheckServer,
                           LPCSTR pszAddress, LPCSTR pszPort, BOOL bIncludeServerCertificate,
                           IPKICertificate** ppServerCertificate) {
  // dwHashBits is in bits, as GetTimeStampToken expects for the SHA kind. The RSA kind only
  // decides which certificate names the server, not what key the server has to sign with.
  return SHATokenOfKind(src, PKI_KEY_RSA, pCertificate, dwHashBits, pHash, pToken, pTokenTime, bCheckServer, pszAddress,
                        pszPort, bIncludeServerCertificate, ppServerCertificate);
}

DWORD GetTimeStampTokenSHAForECDSA(const ValidationSources& src, IPKICertificate* pCertificate, DWORD dwHashBits,
                                   const BYTE* pHash, Blob* pToken, SYSTEMTIME* pTokenTime, BOOL bCheckServer,
                                   LPCSTR pszAddress, LPCSTR pszPort, BOOL bIncludeServerCertificate,
                                   IPKICertificate** ppServerCertificate) {
  return SHATokenOfKind(src, PKI_KEY_ECDSA, pCertificate, dwHashBits, pHash, pToken, pTokenTime, bCheckServer,
                        pszAddress, pszPort, bIncludeServerCertificate, ppServerCertificate);
}

// Checks a token in steps: decode it, read its information and signer, settle on the server
// certificate, check that certificate's purpose, verify the signature, then compare the expected
// values. The outputs are written only after the last step, so a caller's variables keep their
// values on failure.
DWORD CheckTimeStampToken(const ValidationSources& src, LPCSTR pszIssuer, const BYTE* pServerSerial,
                          const BYTE* pTokenSerial, const Blob* pToken, SYSTEMTIME* pTime, DWORD* pdwImprintKind,
                          DWORD* pdwImprintSize, BYTE* pImprint, ULONGLONG qwFlags,
                          IPKICertificate** ppServerCertificate) {
  SPKIFormats* pFormats = src.scope.pFormats;
  SignedDataRef token;
  if (pFormats == nullptr || pToken == nullptr || pToken->data == nullptr ||
      !pFormats->DecodeSignedDataWithFirstSigner(pToken, token.out()) || !token)
    return OV_ERROR_DATA_FORMAT;
  SYSTEMTIME time = {};
  ULONGLONG qwKind = 0, qwSize = 0;
  BYTE imprint[64] = {};
  BYTE tokenSerial[20] = {};
  // The size comes from the token, that is from outside. Limiting it to the 64-byte buffer here is
  // what the memcpy into pImprint further down relies on.
  if (!pFormats->GetTimeStampTokenInfo(token.get(), nullptr, nullptr, &time, &qwKind, &qwSize, imprint, tokenSerial,
                                       nullptr) ||
      qwSize > sizeof(imprint))
    return OV_ERROR_DATA_FORMAT;
  char szIssuer[kIssuerChars];
  BYTE serial[20];
  if (!pFormats->VerifyTimeStampSigner(token.get(), szIssuer, serial))
    return OV_ERROR_DATA_FORMAT;
  CertificateRef server;
  // This parameter works both ways: on entry it must point to null or to a certificate the caller
  // already holds, so it may not be left uninitialised.
  IPKICertificate* pGiven = ppServerCertificate != nullptr ? *ppServerCertificate : nullptr;
  if (pGiven != nullptr) {
    char szGivenIssuer[kIssuerChars];
    BYTE givenSerial[20];
    // A supplied certificate is used only if its issuer and serial are those of the token's
    // signer; otherwise it is ignored and the normal search runs. A match is not put through
    // CheckCertificate here.
    if (pFormats->GetCertificateIssuerAndSerial(pGiven, szGivenIssuer, givenSerial, nullptr) &&
        strcmp(szGivenIssuer, szIssuer) == 0 && memcmp(givenSerial, serial, 20) == 0) {
      // The caller keeps its own reference, so one is added for the holder, which would otherwise
      // release the caller's.
      pGiven->AddRef();
      server = CertificateRef(pGiven);
    }
  }
  if (!server) {
    DWORD r = TokenServerCertificate(pFormats, token.get(), szIssuer, serial, &time, qwFlags, server);
    if (r != 0)
      return r;
  }
  // A valid certificate is not enough: its extended key usage must allow time stamping, so a
  // certificate issued for another purpose cannot vouch for a time.
  if (!pFormats->CheckCertificateExtKeyUsage(kServerType, kTimeStampServer, server.get()))
    return OV_ERROR_TSP_CERTIFICATE_INVALID;
  if (!VerifyTokenSignature(pFormats, token.get(), server.get()))
    return OV_ERROR_BAD_SIGNATURE;
  // Each expected value is optional and null means "do not compare". A mismatch is reported with
  // the same code as a bad signature.
  if ((pszIssuer != nullptr && strcmp(pszIssuer, szIssuer) != 0) ||
      (pServerSerial != nullptr && memcmp(pServerSerial, serial, 20) != 0) ||
      (pTokenSerial != nullptr && memcmp(pTokenSerial, tokenSerial, 20) != 0))
    return OV_ERROR_BAD_SIGNATURE;
  if (pTime != nullptr)
    *pTime = time;
  if (pdwImprintKind != nullptr)
    *pdwImprintKind = (DWORD)qwKind;
  if (pdwImprintSize != nullptr)
    *pdwImprintSize = (DWORD)qwSize;
  // Only qwSize bytes are copied, so the caller's buffer needs room for up to 64 bytes and what
  // lies beyond the imprint is not cleared.
  if (pImprint != nullptr)
    memcpy(pImprint, imprint, (size_t)qwSize);
  // The reference passes to the caller only if it supplied no certificate. Otherwise its pointer
  // stays as it was, even when another certificate was used, and the holder releases the one from
  // here.
  if (ppServerCertificate != nullptr && *ppServerCertificate == nullptr)
    *ppServerCertificate = server.Detach();
  return 0;
}

DWORD CheckTimeStamp(const ValidationSources& src, LPCSTR pszIssuer, const BYTE* pServerSerial,
                     const BYTE* pTokenSerial, const Blob* pToken, SYSTEMTIME* pTime, DWORD* pdwImprintKind,
                     DWORD* pdwImprintSize, BYTE* pImprint, BOOL bFullCheck, BOOL bOption4, BOOL bOption8) {
  ULONGLONG qwFlags = (bFullCheck ? TIME_STAMP_CHECK_FULL : 0) | (bOption4 ? TIME_STAMP_CHECK_OPTION_4 : 0) |
                      (bOption8 ? TIME_STAMP_CHECK_OPTION_8 : 0);
  // With null for the certificate, the server's certificate is looked up and checked on each call
  // and is not handed back.
  return CheckTimeStampToken(src, pszIssuer, pServerSerial, pTokenSerial, pToken, pTime, pdwImprintKind, pdwImprintSize,
                             pImprint, qwFlags, nullptr);
}

DWORD AddSignerTimeStamp(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                         DWORD dwKind, ULONGLONG qwSignLevel, BOOL bIncludeServerCertificate, ULONGLONG qwHashKind,
                         DWORD dwHashSize) {
  SPKIFormats* pFormats = nullptr;
  BOOL bWanted = FALSE;
  DWORD r = SignerStampWanted(src, pSigner, dwKind, qwSignLevel, &pFormats, &bWanted);
  if (r != 0 || !bWanted)
    return r;
  ULONGLONG qwKind = qwHashKind;
  DWORD dwSize = dwHashSize;
  // A content stamp must cover the digest the signer already holds, so the caller's kind is
  // ignored for it. For a signature stamp the caller's kind counts, and 0 means "the same as the
  // signer's".
  if (dwKind == TIME_STAMP_CONTENT || qwKind == 0)
    SignerDigest(pFormats, pSigner, &qwKind, &dwSize);
  // Only the two national digests pass here. A signer whose digest is of a SHA kind ends with a
  // parameter error, as AddSignerTimeStampRSA and AddSignerTimeStampECDSA serve those.
  if (qwKind == HASH_KIND_GOST34311)
    dwSize = 32;
  else if (qwKind != HASH_KIND_DSTU7564)
    return OV_ERROR_BAD_PARAMETER;
  BYTE hash[64] = {};
  BOOL bRead = FALSE;
  if (dwKind == TIME_STAMP_CONTENT) {
    if (qwKind == HASH_KIND_GOST34311) {
      bRead = pFormats->GetSignerContentHash(pSigner, pCertificate, hash);
    } else {
      DWORD dwReadKind = 0, dwReadSize = 0;
      bRead = pFormats->GetSignerMessageDigestEx(pSigner, pCertificate, &dwReadKind, &dwReadSize, hash) &&
              dwReadSize <= 64;
      // The size actually read replaces the earlier one, because it goes into the request and into
      // the validation data and must describe the bytes now in `hash`.
      dwSize = dwReadSize;
    }
  } else {
    bRead = qwKind == HASH_KIND_GOST34311 ? pFormats->HashSignerSignature(pSigner, pCertificate, hash)
                                          : pFormats->HashSignerSignatureEx(pSigner, pCertificate, 3, dwSize, hash);
  }
  if (!bRead)
    return OV_ERROR_DATA_FORMAT;
  TokenBlob token;
  r = GetTimeStampToken(src, pCertificate, qwKind, dwSize, hash, &token.b, nullptr, TRUE, nullptr, nullptr,
                        bIncludeServerCertificate, nullptr);
  if (r != 0)
    return r;
  // The lambda sees qwKind and dwSize as settled above, so the validation data uses the same
  // digest as the stamp. AddToken runs it for a signature stamp at levels with the validation bit,
  // not for a content stamp.
  return AddToken(pFormats, pSigner, dwKind, qwSignLevel, token, [&](const Blob* pIn, Blob* pOut) {
    return AddTimeStampTokenValidationData(src, pIn, pOut, qwSignLevel, qwKind, dwSize);
  });
}

DWORD AddSignerTimeStampRSA(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                            DWORD dwKind, ULONGLONG qwSignLevel, BOOL bIncludeServerCertificate) {
  return AddSignerTimeStampSHA(src, pSigner, pCertificate, dwKind, qwSignLevel, bIncludeServerCertificate,
                               &SPKIFormats::GetSignerMessageDigestWithBits, &SPKIFormats::HashSignerSignatureRSA,
                               GetTimeStampTokenSHA);
}

DWORD AddSignerTimeStampECDSA(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                              DWORD dwKind, ULONGLONG qwSignLevel, BOOL bIncludeServerCertificate) {
  return AddSignerTimeStampSHA(src, pSigner, pCertificate, dwKind, qwSignLevel, bIncludeServerCertificate,
                               &SPKIFormats::GetSignerMessageDigestECDSA, &SPKIFormats::HashSignerSignatureECDSA,
                               GetTimeStampTokenSHAForECDSA);
}

DWORD AddSignedDataTimeStamp(const ValidationSources& src, IPKISignedData* pSignedData, IPKICertificate* pCertificate,
                             DWORD dwKind, ULONGLONG qwSignLevel, ULONGLONG qwHashKind, DWORD dwHashSize) {
  // The server certificate is not asked for here (the FALSE below), so a token that came without
  // it is attached without it unless the level adds validation data.
  return AddSignedDataTimeStampFor(src, pSignedData, pCertificate, [&](IPKISignerInfo* pSigner) {
    return AddSignerTimeStamp(src, pSigner, pCertificate, dwKind, qwSignLevel, FALSE, qwHashKind, dwHashSize);
  });
}

DWORD AddSignedDataTimeStampRSA(const ValidationSources& src, IPKISignedData* pSignedData,
                                IPKICertificate* pCertificate, DWORD dwKind, ULONGLONG qwSignLevel) {
  return AddSignedDataTimeStampOfKind(src, PKI_KEY_RSA, pSignedData, pCertificate, dwKind, qwSignLevel,
                                      AddSignerTimeStampRSA);
}

DWORD AddSignedDataTimeStampECDSA(const ValidationSources& src, IPKISignedData* pSignedData,
                                  IPKICertificate* pCertificate, DWORD dwKind, ULONGLONG qwSignLevel) {
  return AddSignedDataTimeStampOfKind(src, PKI_KEY_ECDSA, pSignedData, pCertificate, dwKind, qwSignLevel,
                                      AddSignerTimeStampECDSA);
}

DWORD AddTimeStampTokenValidationData(const ValidationSources& src, const Blob* pToken, Blob* pOut,
                                      ULONGLONG qwSignLevel, ULONGLONG qwHashKind, DWORD dwHashSize) {
  // Restricting the key kind to national ones matches the encoder in the lambda, so a token from
  // an RSA or ECDSA server ends as a format error before any data is added.
  return WithTokenValidationData(src, pToken, pOut, qwSignLevel, qwHashKind, dwHashSize, PKI_KEY_NATIONAL,
                                 [](SPKIFormats* pFormats, IPKISignedData* pSignedData, DWORD, Blob* pEncoded) {
                                   return pFormats->EncodeSignedData(pSignedData, nullptr, nullptr, pEncoded);
                                 });
}

DWORD AddTimeStampTokenValidationDataEx(const ValidationSources& src, const Blob* pToken, Blob* pOut,
                                        ULONGLONG qwSignLevel) {
  // Any key kind is let in, and the encoder is then picked by the kind of the server's key. For a
  // kind other than ECDSA or RSA the lambda returns FALSE, which WithTokenValidationData reports
  // as a format error.
  return WithTokenValidationData(
      src, pToken, pOut, qwSignLevel, HASH_KIND_SHA, 0, 0,
      [](SPKIFormats* pFormats, IPKISignedData* pSignedData, DWORD dwKind, Blob* pEncoded) -> BOOL {
        if (dwKind == PKI_KEY_ECDSA)
          return pFormats->EncodeSignedDataECDSA(pSignedData, nullptr, nullptr, pEncoded);
        if (dwKind == PKI_KEY_RSA)
          return pFormats->EncodeSignedDataRSA(pSignedData, nullptr, nullptr, pEncoded);
        return FALSE;
      });
}

DWORD CheckTimeStampToken(LPCSTR pszIssuer, const BYTE* pServerSerial, const BYTE* pTokenSerial, const Blob* pToken,
                          SYSTEMTIME* pTime, DWORD* pdwImprintKind, DWORD* pdwImprintSize, BYTE* pImprint,
                          ULONGLONG qwFlags, IPKICertificate** ppServerCertificate) {
  // The form for callers without sources of their own: WithLibrarySources provides them for the
  // duration of the lambda, and the arguments go to the overload above with their meaning
  // unchanged, including the two-way certificate pointer.
  return WithLibrarySources([&](const ValidationSources& src) {
    return CheckTimeStampToken(src, pszIssuer, pServerSerial, pTokenSerial, pToken, pTime, pdwImprintKind,
                               pdwImprintSize, pImprint, qwFlags, ppServerCertificate);
  });
}
