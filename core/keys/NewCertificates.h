#ifndef OVSIGN_KEYS_NEWCERTIFICATES_H
#define OVSIGN_KEYS_NEWCERTIFICATES_H

// Renewing the operator's certificates without leaving the library: new
// keys are generated (onto the current key's medium, another medium, or into
// a container handed back), a new-certificate request (CMP type 1) is signed
// with the current key and sent to the CA's CMP server, and the issued
// certificates come back in the same exchange, are checked and stored
// (certificates/CMPNewCertificates.h). The same frame serves requests the
// caller already built.

#include "certificates/cmp/CMPNewCertificates.h"
#include "formats/ISPKIFormats.h"
#include "winport.h"

struct OrvelKeyMedia;

// The settings value of the password that protects the short-lived
// intermediate key container of a renewal in place (protected storage
// value; the installation's default when it is not set).
#define OV_INTERMEDIATE_KEY_PASSWORD_SETTING "CMPIntermediateKeyPassword"

// GetIntermediateKeyPassword writes that password (the setting, else the
// installation's default) into a buffer of cbPassword bytes; the caller
// wipes it.
void GetIntermediateKeyPassword(char* pszPassword, size_t cbPassword);

// Everything one renewal is asked for. Blobs are formats blobs (FreeBlob);
// null outputs are not made, and outputs are filled only on success.
struct NewCertificateArguments {
  // The new key replaces the current one on the current key's medium.
  BOOL bInPlace = FALSE;
  // The current key: a key object with its certificate, else its container
  // with the password, else its medium (null: the operator chooses).
  IPKIPrivateKey* pKey = nullptr;
  IPKICertificate* pCertificate = nullptr;
  const Blob* pContainer = nullptr;
  const char* pszPassword = nullptr;
  const OrvelKeyMedia* pKeyMedia = nullptr;
  const char* pszNamedKey = nullptr;
  const char* pszNamedKeyLabel = nullptr;
  // The new keys (the key-generation kinds and folders).
  DWORD dwDSTUKeyType = 0;
  DWORD dwSignatureKind = 0;
  DWORD dwKeyAgreementKind = 0;  // 0: no separate key-agreement key
  const char* pszDSTUDirectory = nullptr;
  DWORD dwInternational = 0;
  DWORD dwRSAKind = 0;
  const char* pszRSADirectory = nullptr;
  DWORD dwECDSAKind = 0;
  const char* pszECDSADirectory = nullptr;
  // The certificate whose key parameters the certificate kinds take, and
  // the source of the new national key's PRNG S-box with them (or null).
  IPKICertificate* pParametersCertificate = nullptr;
  IPKIGeneratorSeed* pPRNGSource = nullptr;
  // Where the new key goes when not in place: this medium, else the
  // container output under the new password.
  const OrvelKeyMedia* pNewKeyMedia = nullptr;
  const char* pszNewNamedKey = nullptr;
  const char* pszNewNamedKeyLabel = nullptr;
  const char* pszNewPassword = nullptr;
  Blob* pNewContainer = nullptr;
  // The CMP server (either may be null: DetermineCMPServer).
  const char* pszAddress = nullptr;
  const char* pszPort = nullptr;
  // Outputs: the request sent, the issued certificates by kind, and the
  // name under which the caller may keep the request (1,041 bytes).
  Blob* pRequest = nullptr;
  Blob* pCertificates[kNewCertificateSlots] = {nullptr, nullptr, nullptr, nullptr};
  char* pszRequestFileName = nullptr;
  HWND hParent = nullptr;
  char* pszErrorText = nullptr;
  const void* pDialogContext = nullptr;
};

// MakeNewCertificate: the whole renewal. 1 not initialised, 13 offline, 2
// bad arguments, 9 a dialog is needed and not allowed, 12 the operator
// cancelled, 33, 49, 6, 65534, and those of key reading and generation and
// of the CMP exchange; every failure but 12 is reported. On failure the
// generated keys are released and no output is left.
DWORD MakeNewCertificate(const NewCertificateArguments& a);

// GenerateKeysAndRequest: the part of MakeNewCertificate before the exchange:
// the current key, the server, the version gates, the new keys and the
// signed request. The request comes back in *pRequest (required), the
// server's address and port into the buffers (257 and 6 bytes), the sent
// certificate requests into *pSent (their blobs are the caller's to free
// with FreeSentRequests), and the new container and request file name into
// the arguments' outputs.
DWORD GenerateKeysAndRequest(const NewCertificateArguments& a, Blob* pRequest, char* pszAddress, char* pszPort,
                             Blob pSent[kNewCertificateSlots]);
// GenerateKeysAndRequestChecked clears the outputs, then 1 when the
// certificate services are not initialised, else GenerateKeysAndRequest.
DWORD GenerateKeysAndRequestChecked(const NewCertificateArguments& a, Blob* pRequest, char* pszAddress,
                                    char* pszPort, Blob pSent[kNewCertificateSlots]);
void FreeSentRequests(Blob pSent[kNewCertificateSlots]);

// MakeNewCertificateRequest signs a new-certificate request (type 1) for the
// certificate requests with the key and certificate at the protection level
// into *pRequest (empty on entry). Given an intermediate request instead
// (*pRequest filled, the current key's request for an intermediate key),
// it completes that one: the registration data of the requests and the
// intermediate key's signature value over it become attributes of the
// key's signer, which signs again. bRestore: a key on a device that cannot
// be bound to the providers gives 65534. 0, 33, 65534, or the binding's
// code, reported.
DWORD MakeNewCertificateRequest(BOOL bRestore, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                const SentCertificateRequests& sent, DWORD dwProtection,
                                IPKIPrivateKey* pIntermediateKey, Blob* pRequest, HWND hParent, char* pszErrorText,
                                const void* pDialogContext);

// MakeNewOwnCertificateWithCR has the CA issue certificates for requests the
// caller built, with a request signed by the key and its own certificate:
// 1, 13, 2 without a request, then the CMP exchange's codes.
DWORD MakeNewOwnCertificateWithCR(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszAddress,
                                  const char* pszPort, const Blob* pRequests[kNewCertificateSlots],
                                  Blob* pCertificates[kNewCertificateSlots], HWND hParent, char* pszErrorText,
                                  const void* pDialogContext);

// The older argument forms. MakeNewCertificateForKey needs the in-place flag
// or a current key source (a key object, container or medium), else 2 with
// "Виникла помилка при генерації особистого ключа".
DWORD MakeNewCertificateForKey(const NewCertificateArguments& a);
DWORD GenerateKeysAndRequestForKey(const NewCertificateArguments& a, Blob* pRequest);

#endif
