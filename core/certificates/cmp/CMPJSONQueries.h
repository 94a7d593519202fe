#ifndef OVSIGN_CERTIFICATES_CMPJSONQUERIES_H
#define OVSIGN_CERTIFICATES_CMPJSONQUERIES_H

// The CMP server's table queries: the certificates of a subject by its NBU
// code or e-mail address, listed and then downloaded one by one by serial
// number. The JSON text travels without envelope or signature, so every
// downloaded certificate is checked (chain to a held authority, validity,
// status) before it is used, saved or not, and an answer is read within
// fixed bounds.

#include "certificates/cmp/CMPJSON.h"
#include "formats/ISPKIFormats.h"
#include "winport.h"

// The bounds of an answer: its size and the rows taken from it.
#define CMP_JSON_ANSWER_MAX (8u << 20)
#define CMP_JSON_ROWS_MAX 64

// JSONQueryExchange sends the request to the server (null address: the
// settings') and hands out the answer whose type equals the request's (the
// caller releases it). 0; 6 the request cannot be written; 33 an answer
// that is not one; the address's and the exchange's codes.
DWORD JSONQueryExchange(JSONRequest* pRequest, const char* pszAddress, const char* pszPort,
                        JSONResponse** ppResponse, HWND hParent, char* pszErrorText);

// GetCertificateBySNFromCMP: the one certificate of the serial number text
// (an adapter blob), checked at the time (null: now) and saved with bSave.
// 0; 1; 13; 6; 33; 49; 51 none or several; the check's code.
DWORD GetCertificateBySNFromCMP(const char* pszSerial, const char* pszAddress, const char* pszPort, Blob* pCertificate,
                                HWND hParent, char* pszErrorText, BOOL bSave, const SYSTEMTIME* pTime = nullptr);

// ListAndDownloadCertificates: the rows of a "ListCertificates" answer of
// the key type, having every bit of the key-usage mask and ending no
// earlier than the time (0 or null: any), each downloaded, as a
// certificates-only bundle (an adapter blob); with bImport also imported
// into the file store. 0; 1; 13; 6; 33; 51 no row; the downloads' codes.
DWORD ListAndDownloadCertificates(JSONRequest* pRequest, DWORD dwKeyType, ULONGLONG qwKeyUsage,
                                  const SYSTEMTIME* pTime, const char* pszAddress, const char* pszPort,
                                  Blob* pCertificates, HWND hParent, char* pszErrorText, BOOL bImport);

DWORD GetCertificatesByNBUCodeFromCMP(const char* pszCode, DWORD dwKeyType, ULONGLONG qwKeyUsage,
                                      const SYSTEMTIME* pTime, const char* pszAddress, const char* pszPort,
                                      Blob* pCertificates, HWND hParent, char* pszErrorText, BOOL bImport);
DWORD GetCertificatesByEMailFromCMP(const char* pszEMail, DWORD dwKeyType, ULONGLONG qwKeyUsage,
                                    const SYSTEMTIME* pTime, const char* pszAddress, const char* pszPort,
                                    Blob* pCertificates, HWND hParent, char* pszErrorText, BOOL bImport);

#endif
