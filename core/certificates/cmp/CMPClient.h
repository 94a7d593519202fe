#ifndef OVSIGN_CERTIFICATES_CMPCLIENT_H
#define OVSIGN_CERTIFICATES_CMPCLIENT_H

// The client of the certification authority's CMP server ("CMP-сервер
// ЦСК"): a message {u32 type, u32 second word, data} carried as plain data,
// signed, or signed and enveloped for the server, posted over HTTP through
// the network facade. Every CMP operation runs in one frame (RunCMPOperation):
// the state and offline tests, the server address, the request, a progress
// window, the exchange, and the checks of the reply: its protection level,
// the server's signature and certificate, its status, its type and size.
//
// A reply is taken only when its signature verifies under the CMP server's
// certificate and that certificate passes the full certificate check (it
// chains to an authority the library holds); an unprotected reply is taken
// only by operations that accept level 0. A reply of another type than the
// operation asked for is refused.
//
// Texts are Windows-1251. Error texts are the caller's buffers of at least
// CMP_ERROR_TEXT_SIZE bytes (may be null); reports go through ReportErrorEx
// and show a box only under the "show" rule: not silent, and dialogs wanted
// by the caller or certificate dialogs on.

#include <stddef.h>

#include "formats/ISPKIFormats.h"
#include "winport.h"

// Sizes of the address, port and e-mail outputs, terminator included.
#define CMP_ADDRESS_SIZE 257
#define CMP_PORT_SIZE 6
#define CMP_EMAIL_SIZE 257
#define CMP_ERROR_TEXT_SIZE 1025

// Protection levels of requests and replies; CMP_PROTECTION_RSA_ECDSA added
// to a request's level signs on the RSA/ECDSA path.
#define CMP_LEVEL_PLAIN 0
#define CMP_LEVEL_SIGNED 1
#define CMP_LEVEL_ENVELOPED 2
#define CMP_PROTECTION_RSA_ECDSA 0x10000000

// The processing status of a reply that went through.
#define CMP_STATUS_PROCESSED 1

// What the CMP client takes from the settings: its readers
// (CMPClientSettings.cpp) are put in place when the library is loaded; tests
// put their own. Null entries read as "no settings".
struct CMPEnvironment {
  // Copies the "CMP" group's Use, Address (CMP_ADDRESS_SIZE) and Port
  // (CMP_PORT_SIZE); FALSE when there are no settings.
  BOOL (*ReadCMPSettings)(UINT* pbUse, char* pszAddress, char* pszPort);
  // Puts the address and port into the group's cache and sets Use there;
  // nothing is written to the registry.
  void (*SetCMPSettingsCache)(const char* pszAddress, const char* pszPort);
};
CMPEnvironment& TheCMPEnvironment();

// CMPServicesInitialized: whether the certificate services are up (the
// formats object and the file store).
BOOL CMPServicesInitialized();

// CMPExchange posts the request to the server (protocol kind 1, the proxy
// in force, connection flag 0) and hands out a copy of the answer that the
// caller frees with SPKIFormats::FreeBlob (Blob{*pqwReplyLength,
// *ppReply}). 0; the facade's 1, 2, 5, 8; 6 when the copy cannot be
// allocated. On failure nothing is handed out.
DWORD CMPExchange(const char* pszAddress, const char* pszPort, const BYTE* pRequest, ULONGLONG qwRequestLength,
                  BYTE** ppReply, ULONGLONG* pqwReplyLength);

// ProcessCMPReply recognises the reply, refuses a level outside
// [dwLowestLevel, dwHighestLevel] (65534), checks the server's certificate
// and signature for levels 1 and 2 (develops level 2 with the own key and
// certificate), and hands out type, status and data. Without a status
// output any status but 1 fails (65534 for 8, 51 for 9, 33 otherwise) with
// the status text reported. The data (freed with FreeBlob) is empty for a
// reply of exactly 8 bytes; without a data output it is dropped. With an
// out server certificate, level 2 hands out the server's certificate (the
// caller releases it). Nothing is handed out on failure.
DWORD ProcessCMPReply(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pReply, DWORD dwLowestLevel,
                      DWORD dwHighestLevel, DWORD* pdwReplyType, DWORD* pdwStatus, Blob* pData, BOOL bSilent,
                      HWND hParent, char* pszErrorText, IPKICertificate** ppServerCertificate, BOOL bDialogs);

// ProcessCMPReplyChecked: 1 while the certificate services are down, else
// ProcessCMPReply without the server certificate and the dialog wish.
DWORD ProcessCMPReplyChecked(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pReply,
                             DWORD dwLowestLevel, DWORD dwHighestLevel, DWORD* pdwReplyType, DWORD* pdwStatus,
                             Blob* pData, BOOL bSilent, HWND hParent, char* pszErrorText);

// ReportCMPStatus reports "Результат обробки запиту CMP-сервером ЦСК:\n"
// and the status text under the code.
void ReportCMPStatus(DWORD dwCode, DWORD dwStatus, char* pszErrorText, BOOL bShow, HWND hParent);

// GetCMPServerAddress: the settings' address and port when Use is set;
// otherwise, when dialogs are allowed (the caller's bContextDialogs or the
// certificate dialogs, and not silent), the DNS names of a server
// certificate the operator chooses, with port "80", which then stay in the
// settings cache. 0; 9 no dialogs; 12 refused (not reported); the dialog's
// code; 50 the chosen certificate cannot be read.
DWORD GetCMPServerAddress(char* pszAddress, char* pszPort, HWND hParent, char* pszErrorText, BOOL bSilent,
                          DWORD dwReserved, BOOL bContextDialogs);

// ---- the frame of one operation --------------------------------------------

// Where and how an operation runs.
struct CMPFrame {
  // The caller's server; null: GetCMPServerAddress.
  const char* pszAddress = nullptr;
  const char* pszPort = nullptr;
  // Operations that took the address themselves return a failure of
  // GetCMPServerAddress unreported.
  BOOL bAddressUnreported = FALSE;
  // The progress window's text (kind 13), shown while certificate dialogs
  // are on; null: no window.
  const char* pszProgressText = nullptr;
  BOOL bSilent = FALSE;
  HWND hParent = nullptr;
  char* pszErrorText = nullptr;
  // The caller's dialog wish (a context's own UI mode).
  BOOL bDialogs = FALSE;
};

// The request of an operation.
struct CMPRequest {
  DWORD dwType = 0;
  const Blob* pData = nullptr;
  // A level (CMP_LEVEL_*) and its flags (CMP_PROTECTION_RSA_ECDSA).
  DWORD dwProtection = CMP_LEVEL_PLAIN;
  IPKIPrivateKey* pKey = nullptr;
  IPKICertificate* pCertificate = nullptr;
  // The recipient of level 2.
  IPKICertificate* pServerCertificate = nullptr;
  // Null: "Виникла помилка при формуванні запиту до CMP-сервера ЦСК".
  const char* pszBuildErrorText = nullptr;
};

// What an operation accepts of the reply.
struct CMPReplyRules {
  DWORD dwLowestLevel = CMP_LEVEL_PLAIN;
  DWORD dwHighestLevel = CMP_LEVEL_PLAIN;
  // The reply types accepted; none given: the request's type.
  const DWORD* pTypes = nullptr;
  size_t nTypes = 0;
  // The caller judges the status itself (CMPReply::dwStatus); otherwise any
  // status but 1 fails as in ProcessCMPReply.
  BOOL bTakeStatus = FALSE;
  // The data's size must lie in [qwMinSize, qwMaxSize] when bCheckSize.
  BOOL bCheckSize = FALSE;
  ULONGLONG qwMinSize = 0;
  ULONGLONG qwMaxSize = 0;
  // Hand out the server's certificate of a level 2 reply.
  BOOL bServerCertificate = FALSE;
};

// A reply that passed: freed with FreeCMPReply.
struct CMPReply {
  DWORD dwType = 0;
  DWORD dwStatus = 0;
  Blob data = {0, nullptr};
  IPKICertificate* pServerCertificate = nullptr;
};
void FreeCMPReply(CMPReply* pReply);

// The frame's texts, shared by every CMP operation: the server address,
// the request build, the exchange, a reply of another type, a reply that
// cannot be parsed.
const char* CMPTextAddress();
const char* CMPTextBuild();
const char* CMPTextExchange();
const char* CMPTextWrongType();
const char* CMPTextParse();

// CMPReportShown: the "show" rule of the frame's reports.
BOOL CMPReportShown(const CMPFrame& frame);
// ReportCMPError reports the message under the code by the frame's rule and
// returns the code.
DWORD ReportCMPError(const CMPFrame& frame, DWORD dwCode, const char* pszMessage);

// CMPFrameStart: 1 while the certificate services are down, 13 offline;
// then the frame's server (or GetCMPServerAddress, its failure reported
// with "Виникла помилка при визначенні параметрів CMP-сервера ЦСК" unless
// bAddressUnreported) into the two outputs.
DWORD CMPFrameStart(const CMPFrame& frame, char* pszAddress, char* pszPort);

// CMPSendInFrame sends a built request to the server the frame found, in a
// progress window; a failure is reported with "Виникла помилка при обміні
// даними з CMP-сервером ЦСК". 0 with the answer (freed with FreeBlob).
DWORD CMPSendInFrame(const CMPFrame& frame, const char* pszAddress, const char* pszPort, const Blob* pRequest,
                     Blob* pAnswer);

// RunCMPOperation: the whole frame. Builds the request (33, reported, when
// it cannot), exchanges it, processes the reply under the rules, refuses
// another type with 33 "Невірний тип відповіді від CMP-сервера ЦСК" and a
// size outside the rules with 33 "Невірний розмір відповіді від
// CMP-сервера ЦСК". 0 with the reply; on failure nothing is handed out.
DWORD RunCMPOperation(const CMPFrame& frame, const CMPRequest& request, const CMPReplyRules& rules,
                      CMPReply* pReply);

// ---- the CMP server's certificate and address ------------------------------

// FindCMPServerCertificateByAIA: the CMP server's certificate among those
// the own certificate's CA-issuers access point names, of the own key's
// kind, for digital signature and key agreement (the same certificate
// when two searches are needed). 0 with a new reference (released without
// an out argument); 33; the download's, the temporary store's or the
// search's code.
DWORD FindCMPServerCertificateByAIA(IPKICertificate* pOwnCertificate, IPKICertificate** ppServerCertificate,
                                    HWND hParent);

// FindCMPServerCertificate: by the access point, else (not silent) chosen
// by the operator. A failure is reported with "Виникла помилка при
// визначенні сертифіката CMP-сервера" (a box only when neither silent nor
// bNoReport and not 12). 0 with a new reference.
DWORD FindCMPServerCertificate(IPKICertificate* pOwnCertificate, IPKICertificate** ppServerCertificate,
                               BOOL bSilent, BOOL bNoReport, HWND hParent, char* pszErrorText);
// GetCMPServerCertificate: 1 while the certificate services are down, else
// FindCMPServerCertificate.
DWORD GetCMPServerCertificate(IPKICertificate* pOwnCertificate, IPKICertificate** ppServerCertificate,
                              BOOL bSilent, BOOL bNoReport, HWND hParent, char* pszErrorText);

// DetermineCMPServer: the address (DNS names ';'-joined), port "80" and
// e-mail of the server certificate (given, found by the access point or
// chosen), else the settings' address and port with an empty e-mail. 0; 4
// no server and Use off; 12 refused; the outputs given are filled on
// success only.
DWORD DetermineCMPServer(IPKICertificate* pOwnCertificate, IPKICertificate* pServerCertificate, char* pszAddress,
                         char* pszPort, char* pszEMail, BOOL bSilent, BOOL bNoReport, HWND hParent,
                         char* pszErrorText, BOOL bContextDialogs);
// LoadCMPServerCertificate: 1 while the certificate services are down, else
// DetermineCMPServer without a dialog context.
DWORD LoadCMPServerCertificate(IPKICertificate* pOwnCertificate, IPKICertificate* pServerCertificate,
                               char* pszAddress, char* pszPort, char* pszEMail, BOOL bSilent, BOOL bNoReport,
                               HWND hParent, char* pszErrorText);

// ChooseCMPServerCertificate lets the operator choose a certificate of the
// store in the list dialog titled "Сертифікат CMP-сервера ЦСК": 0 with a
// new reference; 12 refused; 9 without dialogs; 33 unreadable.
DWORD ChooseCMPServerCertificate(HWND hParent, IPKICertificate** ppCertificate);
// CopyCMPText copies a text into an output of cbOut bytes, cut to fit;
// nothing for a null output, empty for a null text.
void CopyCMPText(char* pszOut, size_t cbOut, const char* pszIn);

// ---- OVSelectCMPServer -----------------------------------------------------

// Sizes of SelectCMPServer's outputs, terminator included.
#define CMP_COMMON_NAME_SIZE 65

// SelectCMPServer: the common name (CMP_COMMON_NAME_SIZE) and DNS names
// (CMP_ADDRESS_SIZE) of a CMP-server certificate the operator chooses; each
// output may be null. 0; 12 cancelled (not reported); the dialog's code
// reported with "Виникла помилка при визначенні сертифіката"; 50 reported
// with "Виникла помилка при розборі сертифіката CMP-сервера".
DWORD SelectCMPServer(char* pszCommonName, char* pszDNS);

#endif
