#ifndef OVSIGN_CERTIFICATES_CMPCERTIFICATEDOWNLOAD_H
#define OVSIGN_CERTIFICATES_CMPCERTIFICATEDOWNLOAD_H

// Certificates fetched from the authority's CMP server when the file store
// lacks them: those of a key's public-key identifiers, those that belong to
// a certificate (its issuers and servers), one by the 4-byte identifier of
// raw signatures, one by an NBU code, all of an organisation code. The
// requests and replies are unprotected messages.
//
// Nothing the server sends is trusted: every received certificate is
// checked (chain to an authority the file store holds, signatures,
// validity, status) before it is imported or handed out, whether or not it
// is saved, and a reply with one refused certificate brings in none.

#include <functional>

#include "certificates/cmp/CMPClient.h"
#include "formats/ISPKIFormats.h"
#include "winport.h"

// The state the downloads depend on: the "Mode" group's offline flag and
// the "FileStore" group's "SaveLoadedCerts" as the environments of the
// network facade and the key certificate search give them, and the "CMP"
// group's "Use".
bool CMPOffline();
bool CMPSaveLoadedCertificates();
bool CMPClientInUse();

// The request types of this file.
#define CMP_REQUEST_CERTIFICATES_OF_CERTIFICATE 12
#define CMP_REQUEST_CERTIFICATES_OF_KEYS 13
#define CMP_REQUEST_CERTIFICATE_BY_ID32 14
#define CMP_REQUEST_CERTIFICATE_BY_NBU_CODE 16
#define CMP_REQUEST_CERTIFICATES_BY_OCODE 21

// The longest codes the requests carry; longer ones are refused (2).
#define CMP_NBU_CODE_MAX 6
#define CMP_OCODE_MAX 32

// The request data of types 14, 16 and 21 (without the message envelope):
// the identifier (4 bytes); the NBU code's text and NUL in 0..6, the time
// at 7 and twelve zero bytes (35); the organisation code's text and NUL in
// 0..32 and four zero bytes (37). Adapter blobs; 0, 2 or 6.
DWORD BuildID32RequestData(DWORD dwID, Blob* pData);
DWORD BuildNBUCodeRequestData(const char* pszCode, const SYSTEMTIME* pTime, Blob* pData);
DWORD BuildOCodeRequestData(const char* pszCode, Blob* pData);

// BuildCertificatesRequest: the type-12 request for a certificate when one
// is given, else the type-13 request for the key's identifiers (the key
// object's, or up to four given ones). 0, or 33.
DWORD BuildCertificatesRequest(IPKIPrivateKey* pKey, DWORD dwCount, const BYTE* const* ppIDs,
                               IPKICertificate* pCertificate, Blob* pRequest);

// CheckReceivedCertificate: the check engine's answer for a certificate
// that came from outside the file store, at the time (null: now).
DWORD CheckReceivedCertificate(IPKICertificate* pCertificate, const SYSTEMTIME* pTime);
// CheckReceivedBundle: every certificate of a certificates-only message
// passes CheckReceivedCertificate; 33 when it does not decode or is empty.
DWORD CheckReceivedBundle(const Blob* pBundle);

// ProcessCertificatesReply: an unprotected reply of type 12, 13 or 21 with
// status 1 whose certificates all pass the check; with bSave they are
// imported into the file store (which must hold their issuers). The bundle
// goes to pBundle (an adapter blob) or is freed.
DWORD ProcessCertificatesReply(const Blob* pReply, HWND hParent, char* pszErrorText, BOOL bSave, Blob* pBundle,
                               BOOL bSilent, BOOL bHideErrors, const void* pDialogContext);
// ProcessCertificateReply: an unprotected reply of type 14 or 16 with one
// certificate that passes the check; saved with bSave.
DWORD ProcessCertificateReply(const Blob* pReply, HWND hParent, char* pszErrorText, BOOL bSave,
                              IPKICertificate** ppCertificate);
// ProcessCertificateReplyAt: the same with the certificate checked at the
// time of its use (null: now).
DWORD ProcessCertificateReplyAt(const Blob* pReply, HWND hParent, char* pszErrorText, BOOL bSave,
                                IPKICertificate** ppCertificate, const SYSTEMTIME* pTime);

// LoadCertificatesFromCMP: the certificates of a key (object, or a list of
// 32-byte identifiers) or of a certificate, from the server at the address
// (null: the settings'; several addresses may be ';'-separated, tried in
// order). 0, 1, 13, the address's, the exchange's or the reply's code.
DWORD LoadCertificatesFromCMP(IPKIPrivateKey* pKey, DWORD dwCount, const BYTE* const* ppIDs,
                              IPKICertificate* pCertificate, const char* pszAddress, const char* pszPort,
                              HWND hParent, BOOL bSave, Blob* pBundle, BOOL bSilent, BOOL bHideErrors,
                              char* pszErrorText, const void* pDialogContext);
DWORD LoadCertificateByID32FromCMP(DWORD dwID, const char* pszAddress, const char* pszPort, HWND hParent,
                                   char* pszErrorText, BOOL bSave, IPKICertificate** ppCertificate);
// LoadCertificateByID32FromCMPAt: the same, the certificate checked at the
// time of its use (null: now).
DWORD LoadCertificateByID32FromCMPAt(DWORD dwID, const char* pszAddress, const char* pszPort, HWND hParent,
                                     char* pszErrorText, BOOL bSave, IPKICertificate** ppCertificate,
                                     const SYSTEMTIME* pTime);
DWORD LoadCertificateByNBUCodeFromCMP(const char* pszCode, const SYSTEMTIME* pTime, const char* pszAddress,
                                      const char* pszPort, HWND hParent, char* pszErrorText, BOOL bSave,
                                      IPKICertificate** ppCertificate);
DWORD LoadCertificatesByOCodeFromCMP(const char* pszCode, const char* pszAddress, const char* pszPort, HWND hParent,
                                     BOOL bSave, Blob* pBundle);

// FindCertificateByID32OrCMP: the store's certificate of the identifier,
// fetched from the server when missing or unusable (asking first with
// dialogs on; saved with "SaveLoadedCerts", which also allows fetching its
// chain), then checked at the time when asked. 0 with a reference.
DWORD FindCertificateByID32OrCMP(DWORD dwID, IPKICertificate** ppCertificate, BOOL bCheck, const SYSTEMTIME* pTime,
                                 const char* pszAddress, const char* pszPort, HWND hParent);

// FindRawSignerCertificate: the stored certificate of a raw signature's
// identifier that `confirm` accepts (FindStoredRawSignerCertificate); when
// the store has none that is usable (50, 51) and the library is online, the
// one the CMP server gives for the identifier (asking first with dialogs
// on), which `confirm` must accept too before it is saved (with
// "SaveLoadedCerts"). The
// certificate is checked at the time (null: now). 0 with a reference; the
// store's result when no download is possible (9); else as the store search
// and the download.
DWORD FindRawSignerCertificate(DWORD dwID, const std::function<DWORD(IPKICertificate*)>& confirm,
                               IPKICertificate** ppCertificate, const SYSTEMTIME* pTime, HWND hParent);

#endif
