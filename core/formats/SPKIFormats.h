#ifndef OVSIGN_FORMATS_SPKIFORMATS_H
#define OVSIGN_FORMATS_SPKIFORMATS_H

// SPKIFormats: the one process-wide object through which the library builds
// and parses PKI structures, over the formats library asnforms. It holds the
// two provider facades, the library's interface and three option flags;
// everything else lives in the objects of the formats library.
//
// Conventions of every operation: the object comes first; results are 1 or 0
// unless said otherwise; objects obtained from the library are released on
// every path; a new object goes to the caller with one reference. Certificate
// operations take IPKICertificate objects made by DecodeCertificate. Output
// text buffers are 8-bit (Windows-1251) and sized by the callers.

#include <string>

#include "formats/ISPKIFormats.h"

struct AlgorithmParametersBinding;

class SPKIFormats final : public ISPKIFormats {
 public:
  // The library interface may be null: blobs then come from the C heap and
  // every structure operation fails.
  SPKIFormats(CSP* pCSP, CSPI* pCSPI, IPKIFormatsLibrary* pLibrary);
  ~SPKIFormats() = default;

#define SPKI_OP(position, Ret, Name, Params, Source) Ret Name Params override;
#define SPKI_PENDING(position, Name)
#define SPKI_RESERVED(position)
#include "formats/ISPKIFormats.def"
#undef SPKI_OP
#undef SPKI_PENDING
#undef SPKI_RESERVED

  CSPI* GetCSPI() const { return m_pCSPI; }
  // The SHA size in bits that the domain of a certificate of key kind 4
  // calls for; 0 when it cannot be read.
  DWORD ECDSAHashBits(IPKICertificate* pECDSACertificate);
  // Read by the key-container writers: the PFX form instead of the older one.
  uint32_t GetMakePFXContainer() const { return m_dwMakePFXContainer; }

  // National summer time: whether `time` (UTC when bUTC, else national local
  // time) lies in it, and the days it starts and ends in a year.
  BOOL IsSummerTime(const SYSTEMTIME* pTime, BOOL bUTC);

  // The bytes an envelope encrypts for a content cipher kind: GOST 28147
  // data as an encoded data object, for the block kinds the content with
  // its padding, anything else as it is (a new blob of the adapter).
  BOOL EnvelopeContentBytes(DWORD dwCipher, const Blob* pContent, BOOL bSigned, Blob* pOut);

  // DevelopEnvelopedDataWithPassword: the content key from the envelope's
  // password recipient, then the content as DecryptEnvelopedContent gives
  // it (the signed flag, the padding checked whole). False for a wrong
  // password as for any other failure.
  BOOL DevelopEnvelopedDataWithPassword(IPKIEnvelopedData* pEnvelopedData, LPCSTR pszPassword, BOOL* pbSigned,
                                        Blob* pContent);
  static void GetSummerTimeStart(WORD wYear, SYSTEMTIME* pTime);
  static void GetSummerTimeEnd(WORD wYear, SYSTEMTIME* pTime);

 private:
  // Name-to-text: a wide text of the library into an 8-bit output.
  BOOL WideToText(const wchar_t* pszWide, LPSTR pszOut);
  BOOL TextToWide(LPCSTR pszText, std::wstring& wide);
  BOOL GetAuthorityKeyID(IPKICertificate* pCertificate, BOOL* pbPresent, BYTE* pKeyID);
  BOOL GetSubjectKeyID(IPKICertificate* pCertificate, BYTE* pKeyID);
  BOOL ReadECDSAPublicKey(IPKICertificate* pCertificate, BYTE* pKey, ULONGLONG* pLength);
  BOOL ReadSubjectNameAttributes(IPKICertificate* pCertificate, LPSTR pszAddress, LPSTR pszEMail, LPSTR pszEDRPOU,
                                 LPSTR pszDRFO);
  // The six-row subject attribute search (street address, e-mail, the
  // NTRUA-, TAXUA-, TINUA- and PASUA- codes) over a name object.
  BOOL ReadNameAttributes(IPKIName* pName, LPSTR pszAddress, LPSTR pszEMail, LPSTR pszEDRPOU, LPSTR pszDRFO);
  BOOL RequestRSAKeyIdentifier(IPKICertificateRequest* pRequest, BYTE* pKeyID);
  BOOL RequestDenseKeyIdentifier(IPKICertificateRequest* pRequest, BYTE* pKeyID);
  BOOL OpenRequestForEditing(const Blob* pRequest, IPKICertificateRequestEditor** ppEditor, DWORD* pdwKind);
  // A national envelope developed for the own key; the originator's key
  // from its certificate, else from the key record (bytes as
  // GetRecipientKeyAgreementData gives them), else from the envelope.
  BOOL DevelopNationalEnvelope(IPKIEnvelopedData* pEnvelopedData, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                               IPKICertificate* pSenderCertificate, const BYTE* pOriginatorKey,
                               DWORD dwOriginatorKeyLength, BOOL* pbSigned, Blob* pContent);
  // A copy of national key parameters that keeps a binding's set.
  BOOL BoundKeyParameters(IPKIKeyParameters* pParameters, AlgorithmParametersBinding* pBinding,
                          IPKIKeyParameters** ppBound);
  // Signs the request of a key only the dense form holds with the key's
  // dense value (its key-agreement one when bAgreement), over DSTU 7564 of
  // dwHashBytes, with the provider set the key is bound to.
  BOOL SignDenseRequest(IPKIPrivateKey* pKey, BOOL bAgreement, IPKICertificateRequestDense* pRequest,
                        DWORD dwHashBytes);
  BOOL SignEditedRequest(IPKIPrivateKey* pKey, IPKICertificateRequestEditor* pRequest, DWORD dwKind,
                         DWORD dwHashVariant, DWORD dwHashBytes, uint32_t dwUsageBoth, uint32_t dwUsageEncryptionOnly);
  // Subject alternative names into their texts (several e-mail or DNS names
  // joined with ";"); null names leave them empty.
  BOOL ReadAltNameTexts(IPKIGeneralNames* pNames, LPSTR pszAddress, LPSTR pszPhone, LPSTR pszDNS, LPSTR pszEMail,
                        LPSTR pszUPN);
  // The seven subject directory codes (EDRPOU, DRFO, NBU, SPFM, O, OU, user).
  BOOL ReadDirectoryCodeTexts(IPKIDirectoryAttributes* pAttributes, LPSTR pszCodes[7]);
  BOOL FindNameValue(IPKIName* pName, LPCSTR pszOID, DWORD dwIndex, BOOL* pbFound, LPSTR pszValue);
  BOOL ReadExtKeyUsageFlags(IPKICertificate* pCertificate, DWORD* pdwFlags, BOOL* pbCA);
  BOOL MatchesSubjectType(ULONGLONG type, ULONGLONG subtype, IPKICertificate* pCertificate, BOOL bDVCSIsServer);
  BOOL AddHours(const SYSTEMTIME* pIn, SYSTEMTIME* pOut, LONGLONG hours);
  // The encoded SubjectPublicKeyInfo of a certificate or request.
  BOOL GetOwnerPublicKeyInfo(IPKIObject* pOwner, Blob* pBlob);
  // The two families of CMP search records; values: operation, parameter,
  // reserved. The out blob is written only on success.
  BOOL BuildCMPKeyRecord(IPKIPrivateKey* pKey, int32_t nCount, const BYTE* const* ppIdentifiers,
                         const uint32_t values[3], Blob* pOut);
  BOOL BuildCMPCertificateRecord(IPKICertificate* pCertificate, const uint32_t values[3], Blob* pOut);

  // The signed-data families differ only in how they sign: these run the
  // shared steps with the signing of one key kind.
  enum class SignKind { National, RSA, ECDSA };
  BOOL SignLastSignerOfKind(SignKind kind, IPKISignedData* pSignedData, IPKIPrivateKey* pKey,
                            IPKICertificate* pCertificate);
  BOOL WrapSignedDataOfKind(SignKind kind, IPKISignedData* pSignedData, IPKIPrivateKey* pKey,
                            IPKICertificate* pCertificate, IPKIContentInfo** ppContentInfo);
  BOOL EncodeSignedDataOfKind(SignKind kind, BOOL bRaw, IPKISignedData* pSignedData, IPKIPrivateKey* pKey,
                              IPKICertificate* pCertificate, Blob* pEncoded);
  BOOL WrapSignedDataForStreamOfKind(SignKind kind, IPKISignedData* pSignedData, IPKIPrivateKey* pKey,
                                     IPKICertificate* pCertificate, ULONGLONG qwContentLength,
                                     IPKIContentInfo** ppContentInfo);
  BOOL SplitContentInfoOfKind(SignKind kind, IPKISignedData* pSignedData, IPKIPrivateKey* pKey,
                              IPKICertificate* pCertificate, ULONGLONG qwContentLength, Blob* pEncoded,
                              ULONGLONG* pqwContentOffset);
  BOOL SplitSignedDataOfKind(SignKind kind, IPKISignedData* pSignedData, IPKIPrivateKey* pKey,
                             IPKICertificate* pCertificate, ULONGLONG qwContentLength, Blob* pEncoded,
                             ULONGLONG* pqwContentOffset);
  BOOL SignSignerAndEncodeOfKind(SignKind kind, IPKISignerInfo* pSigner, IPKIPrivateKey* pKey,
                                 IPKICertificate* pCertificate, Blob* pEncoded);
  BOOL CreateObject(DWORD dwClass, DWORD dwInterface, void** ppObject);
  // Key usage digital signature or, failing that, non-repudiation.
  BOOL CanSign(IPKICertificate* pCertificate);
  // The signing-certificate reference of a signer against a certificate:
  // one entry, its hash recomputed, issuer and serial when it names them.
  // bSHAOnly reads the SHA form alone (RSA, ECDSA); otherwise the GOST
  // form first, then the SHA form.
  BOOL CheckSignerReference(IPKISignerInfo* pSigner, IPKISignedData* pSignedData, IPKICertificate* pCertificate,
                            BOOL bSHAOnly);
  BOOL ReadCertificateSBox(IPKICertificate* pCertificate, BYTE* pSBox);
  // The ECDSA point and domain record of a certificate of key kind 4.
  BOOL ReadECDSAKeyAndDomain(IPKICertificate* pCertificate, BYTE* pKey, DWORD* pdwLength, BYTE* pDomain);
  // The signature of a certificate checked with the key of its issuer, of
  // whichever key kind the issuer has.
  BOOL VerifyCertificateSignature(IPKICertificate* pCertificate, IPKICertificate* pIssuer);
  // The originator of a key-agreement recipient info into records; the
  // content key of the own entry unwrapped from the own and originator records.
  BOOL ReadEnvelopeOriginator(IPKIKeyAgreeRecipientInfo* pInfo, RecipientRecord* pWho, PublicKeyAgreementRecord* pKey);
  // The system's own key container: `*pbDecoded` tells whether the blob
  // is one, so that a wrong password is not tried as another form.
  BOOL OpenOwnKeyContainer(const Blob* pBlob, LPCSTR pszPassword, BOOL bWrap, BOOL* pbDecoded, DWORD* pdwKind,
                           IPKIPrivateKey** ppKey);
  // The own key is the key object, or without one the key the binding
  // stands for.
  BOOL UnwrapOwnContentKey(IPKIEnvelopedData* pEnvelopedData, IPKIPrivateKey* pKey, AlgorithmParametersBinding* pBinding,
                           IPKICertificate* pCertificate, IPKICertificate* pOriginatorCertificate);

  // A DER content put into a national SignedData of that type, signed and
  // wrapped as a ContentInfo; the content blob is freed.
  BOOL SignEncodedContent(LPCSTR pszContentType, Blob* pContent, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                          Blob* pOut);
  // The signer of a SignedData checked with the certificate by its key
  // kind; national signers by GOST 34.311 only, or by the hash they name.
  BOOL VerifySignerByKeyKind(IPKISignedData* pSignedData, IPKICertificate* pCertificate, BOOL bAnyNationalHash);
  // Issuer text and serial of a SignedData with exactly one signer.
  BOOL GetOnlySignerIssuer(IPKISignedData* pSignedData, LPSTR pszIssuer, BYTE* pSerial);
  BOOL ReadDVCSResponse(IPKISignedData* pSignedData, IPKIDVCSResponse** ppResponse);
  BOOL NameFromText(LPCSTR pszText, IPKIName** ppName);
  // An empty text for no name.
  BOOL NameToText(IPKIName* pName, LPSTR pszText);
  CSP* m_pCSP;
  CSPI* m_pCSPI;
  IPKIFormatsLibrary* m_pLibrary;
  uint32_t m_dwMakePFXContainer = 0;
  uint32_t m_dwUseUTCTime = 0;
  uint32_t m_dwMarkKeyAttributes = 0;
};

#endif
