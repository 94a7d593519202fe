#ifndef OV_WEB_RPCRESULTCLASSES_H
#define OV_WEB_RPCRESULTCLASSES_H

// The classes of what signing and key operations give back: signature
// times, signers and senders, private keys, made certificates, parsed
// headers, remote signing results and the secure channel's statistics.
// Byte members called nullable are null when no bytes came back.

#include "RPCFieldRules.h"
#include "ovsign.h"

// "OrvelTimeInfo" of class version 2. The reader takes class versions up to
// 2 and the sign time stamp only from a "version" of 2.
BOOL WriteTimeInfo(JSONRPCMessage* pMessage, const OrvelTimeInfo* pInfo, IRPCItem* pTarget);
BOOL ReadTimeInfo(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelTimeInfo* pInfo);

// "OrvelSignInfo" and "OrvelSenderInfo": the owner part, a time info of
// version 1 and the data that goes with the signature (nullable). The
// readers fill the owner part (freed with FreeSignInfoTexts), the flags and
// the time.
BOOL WriteSignInfo(JSONRPCMessage* pMessage, const OrvelSignInfo* pInfo, const BYTE* pbData, DWORD cbData,
                   IRPCItem* pTarget);
BOOL ReadSignInfo(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelSignInfo* pInfo);
BOOL WriteSenderInfo(JSONRPCMessage* pMessage, const OrvelSenderInfo* pInfo, const BYTE* pbData, DWORD cbData,
                     IRPCItem* pTarget);
BOOL ReadSenderInfo(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelSenderInfo* pInfo);
void FreeSignInfoTexts(OrvelSignInfo* pInfo);
// WriteSignInfoText sets pTarget to the subject, a line feed and the time.
BOOL WriteSignInfoText(const OrvelSignInfo* pInfo, IRPCItem* pTarget);

// "OrvelPrivateKeyInfo": both members nullable.
BOOL WritePrivateKeyInfo(JSONRPCMessage* pMessage, const BYTE* pbPrivateKey, DWORD cbPrivateKey,
                         const BYTE* pbPrivateKeyInfo, DWORD cbPrivateKeyInfo, IRPCItem* pTarget);
// "OrvelJKSPrivateKey": the key and its certificates.
BOOL WriteJKSPrivateKey(JSONRPCMessage* pMessage, const BYTE* pbPrivateKey, DWORD cbPrivateKey,
                        DWORD dwCertificates, const BYTE* const* ppbCertificates, const DWORD* pcbCertificates,
                        IRPCItem* pTarget);
// "OrvelPrivateKeyInfoEx": the key identifiers from a multi-string;
// "isTrustedKeyIDs" is true only for a flag of 1.
BOOL WritePrivateKeyInfoEx(JSONRPCMessage* pMessage, DWORD dwKeyType, DWORD dwKeyUsage, const char* pszKeyIDs,
                           INT nTrustedKeyIDs, IRPCItem* pTarget);
// "OrvelMakeCertificateResult": the new key (nullable), the certificates and
// the CMP request ("" when none).
BOOL WriteMakeCertificateResult(JSONRPCMessage* pMessage, const BYTE* pbPrivateKey, DWORD cbPrivateKey,
                                DWORD dwCertificates, const BYTE* const* ppbCertificates,
                                const DWORD* pcbCertificates, const BYTE* pbCMPRequest, DWORD cbCMPRequest,
                                IRPCItem* pTarget);
// "OrvelKeyMediaDeviceInfo", with the members of the record's version.
BOOL WriteKeyMediaDeviceInfo(JSONRPCMessage* pMessage, const OrvelKeyMediaDeviceInfo* pInfo, IRPCItem* pTarget);
// "OrvelRemsigSignHashResult", one record or an array of them.
BOOL WriteRemsigSignHashResult(JSONRPCMessage* pMessage, const OrvelRemsigSignHashResult* pResult, IRPCItem* pTarget);
BOOL WriteRemsigSignHashResults(JSONRPCMessage* pMessage, OrvelRemsigSignHashResult* const* ppResults, DWORD dwCount,
                                IRPCItem* pTarget);
// "OrvelTransportHeader" and "OrvelCryptoHeader"; the data after the
// header nullable.
BOOL WriteTransportHeader(JSONRPCMessage* pMessage, DWORD dwReceiptNumber, const BYTE* pbCryptoData,
                          DWORD cbCryptoData, IRPCItem* pTarget);
BOOL WriteCryptoHeader(JSONRPCMessage* pMessage, const char* pszCAType, DWORD dwHeaderType, DWORD dwHeaderSize,
                       const BYTE* pbCryptoData, DWORD cbCryptoData, IRPCItem* pTarget);
// "OrvelSCClientStatistic"; the record's version is not written.
BOOL WriteSCClientStatistic(JSONRPCMessage* pMessage, const OrvelSCClientStatistic* pStatistic, IRPCItem* pTarget);

#endif
