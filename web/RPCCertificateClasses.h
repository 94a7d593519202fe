#ifndef OV_WEB_RPCCERTIFICATECLASSES_H
#define OV_WEB_RPCCERTIFICATECLASSES_H

// The classes of certificates, their owners, CRLs and certificate requests:
// the core library's records as pages see them. Texts are Windows-1251 but
// where a writer takes the service's string code page; null texts are
// written as "". Every writer sets pTarget only when all of it was built.

#include "RPCFieldRules.h"
#include "ovsign.h"

extern const RPCClassRule kOwnerInfoClass;
extern const RPCClassRule kCertificateInfoExClass;

// "OrvelOwnerInfo". ReadOwnerInfo allocates the texts (at most the limits of
// the class); the record is freed with FreeOwnerInfoTexts, never with the
// core library's free export.
BOOL WriteOwnerInfo(JSONRPCMessage* pMessage, const OrvelOwnerInfo* pInfo, IRPCItem* pTarget);
BOOL ReadOwnerInfo(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelOwnerInfo* pInfo);
void FreeOwnerInfoTexts(OrvelOwnerInfo* pInfo);

// "OrvelCRLInfo" and "OrvelCRLDetailedInfo".
BOOL WriteCRLInfo(JSONRPCMessage* pMessage, const OrvelCRLInfo* pInfo, IRPCItem* pTarget);
BOOL WriteCRLDetailedInfo(JSONRPCMessage* pMessage, const OrvelCRLDetailedInfo* pInfo, IRPCItem* pTarget);

// "OrvelCertificateInfo", always Windows-1251.
BOOL WriteCertificateInfo(JSONRPCMessage* pMessage, const OrvelCertificateInfo* pInfo, IRPCItem* pTarget);
// "OrvelCertificateInfoEx" of class version 9, with the members of the
// record's own version; its texts but "subjUNZR", "subjCountry",
// "fingerprint" and "subjUserID" in dwStringCodePage.
BOOL WriteCertificateInfoEx(JSONRPCMessage* pMessage, const OrvelCertificateInfoEx* pInfo, UINT dwStringCodePage,
                            IRPCItem* pTarget);
// WriteCertificateInfoExList sets pTarget to an array of one class object
// per record of the list, in order (none: an empty array).
BOOL WriteCertificateInfoExList(JSONRPCMessage* pMessage, const CertificateInfoList* pList, UINT dwStringCodePage,
                                IRPCItem* pTarget);
// "OrvelCertificate": the record as "infoEx" and the encoded certificate.
BOOL WriteCertificate(JSONRPCMessage* pMessage, const OrvelCertificateInfoEx* pInfo, const BYTE* pbCertificate,
                      DWORD cbCertificate, UINT dwStringCodePage, IRPCItem* pTarget);
// WriteCertificateElement sets the element dwIndex of pArray to that class.
BOOL WriteCertificateElement(JSONRPCMessage* pMessage, const OrvelCertificateInfoEx* pInfo, const BYTE* pbCertificate,
                             DWORD cbCertificate, UINT dwStringCodePage, IRPCArray* pArray, DWORD dwIndex);

// "OrvelRequestInfo" of class version 4: the request, its type and default
// file name, then the record's members of its own version.
BOOL WriteRequestInfo(JSONRPCMessage* pMessage, const BYTE* pbRequest, DWORD cbRequest, DWORD dwRequestType,
                      const char* pszDefaultFileName, const OrvelRequestInfo* pInfo, IRPCItem* pTarget);
// WriteRequestInfoElement sets the element dwIndex of pArray to that class.
BOOL WriteRequestInfoElement(JSONRPCMessage* pMessage, const BYTE* pbRequest, DWORD cbRequest, DWORD dwRequestType,
                             const char* pszDefaultFileName, const OrvelRequestInfo* pInfo, IRPCArray* pArray,
                             DWORD dwIndex);

// ReadOrvelInfo fills the user-info record of a new key's requests from an
// "OrvelInfo" of class version 0 to 3; "UNZR" and "country" only from 3.
BOOL ReadOrvelInfo(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelInfo* pInfo);

// "OrvelParams"; the pass phrase is written as "".
BOOL WriteOrvelParams(JSONRPCMessage* pMessage, const OrvelParams* pParams, IRPCItem* pTarget);

#endif
