#include "RPCResultClasses.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "RPCCertificateClasses.h"
#include "RefHolder.h"

using ov::RefHolder;

static_assert(sizeof(OrvelTimeInfo) == 52 && offsetof(OrvelTimeInfo, time) == 16 &&
                  offsetof(OrvelTimeInfo, signTimeStamp) == 36,
              "time info layout");
static_assert(sizeof(OrvelSignInfo) == 164 && offsetof(OrvelSignInfo, isTimeAvail) == 140 &&
                  offsetof(OrvelSignInfo, time) == 148,
              "sign info layout");
// The sign info begins with the owner info's fields, in its layout.
static_assert(offsetof(OrvelSignInfo, issuer) == offsetof(OrvelOwnerInfo, issuer) &&
                  offsetof(OrvelSignInfo, subjDRFOCode) == offsetof(OrvelOwnerInfo, subjDRFOCode) &&
                  offsetof(OrvelSignInfo, isTimeAvail) == sizeof(OrvelOwnerInfo),
              "owner part of the sign info");
static_assert(sizeof(OrvelKeyMediaDeviceInfo) == 48 && offsetof(OrvelKeyMediaDeviceInfo, deviceNameAlias) == 8 &&
                  offsetof(OrvelKeyMediaDeviceInfo, leftPasswordAttempts) == 24 &&
                  offsetof(OrvelKeyMediaDeviceInfo, isUAKeysExists) == 44,
              "device info layout");
static_assert(sizeof(OrvelRemsigSignHashResult) == 48 && offsetof(OrvelRemsigSignHashResult, pszHash) == 16 &&
                  offsetof(OrvelRemsigSignHashResult, pszStatus) == 40,
              "remote signing result layout");
static_assert(sizeof(OrvelSCClientStatistic) == 40 && offsetof(OrvelSCClientStatistic, activeSessions) == 8 &&
                  offsetof(OrvelSCClientStatistic, protectedData) == 32,
              "secure channel statistic layout");

namespace {

constexpr UINT kCodePage = 1251;

const RPCFieldRule kTimeInfoRows[] = {
    RPC_UINT64("version", OrvelTimeInfo, version),
    RPC_FLAG("isTimeAvail", OrvelTimeInfo, isTimeAvail),
    RPC_FLAG("isTimeStamp", OrvelTimeInfo, isTimeStamp),
    RPC_TIME("time", OrvelTimeInfo, time),
    RPCReadFromVersion(2, RPC_FLAG("isSignTimeStampAvail", OrvelTimeInfo, isSignTimeStampAvail)),
    RPCReadFromVersion(2, RPC_TIME("signTimeStamp", OrvelTimeInfo, signTimeStamp)),
};
const RPCClassRule kTimeInfoClass = {"OrvelTimeInfo", 2, 2, sizeof(OrvelTimeInfo), offsetof(OrvelTimeInfo, version),
                                     FALSE, kTimeInfoRows, sizeof kTimeInfoRows / sizeof kTimeInfoRows[0]};

using Device = OrvelKeyMediaDeviceInfo;
const RPCFieldRule kDeviceInfoRows[] = {
    RPC_UINT64("version", Device, version),
    RPC_TEXT("deviceNameAlias", Device, deviceNameAlias),
    RPCFromVersion(2, RPC_FLAG("isDeviceNameAliasAvailable", Device, isDeviceNameAliasAvailable)),
    RPCFromVersion(2, RPC_FLAG("isPasswordAttemptsAvailable", Device, isPasswordAttemptsAvailable)),
    RPCFromVersion(2, RPC_UINT64("leftPasswordAttempts", Device, leftPasswordAttempts)),
    RPCFromVersion(2, RPC_UINT64("maxPasswordAttempts", Device, maxPasswordAttempts)),
    RPCFromVersion(2, RPC_FLAG("isUAKeysAvailable", Device, isUAKeysAvailable)),
    RPCFromVersion(2, RPC_FLAG("isUAKeysExists", Device, isUAKeysExists)),
};
const RPCClassRule kDeviceInfoClass = {"OrvelKeyMediaDeviceInfo", 1, 1, sizeof(Device), offsetof(Device, version),
                                       FALSE, kDeviceInfoRows, sizeof kDeviceInfoRows / sizeof kDeviceInfoRows[0]};

using Remsig = OrvelRemsigSignHashResult;
const RPCFieldRule kRemsigRows[] = {
    RPC_UINT64("version", Remsig, version),       RPC_UINT64("error", Remsig, error),
    RPC_TEXT("hash", Remsig, pszHash),            RPC_TEXT("signature", Remsig, pszSignature),
    RPC_UINT64("statusCode", Remsig, statusCode), RPC_TEXT("status", Remsig, pszStatus),
};
const RPCClassRule kRemsigClass = {"OrvelRemsigSignHashResult", 1, 1, sizeof(Remsig), kRPCNoVersionField, FALSE,
                                   kRemsigRows, sizeof kRemsigRows / sizeof kRemsigRows[0]};

const RPCFieldRule kStatisticRows[] = {
    RPC_UINT64("activeSessions", OrvelSCClientStatistic, activeSessions),
    RPC_UINT64("gatedSessions", OrvelSCClientStatistic, gatedSessions),
    RPC_UINT64("unprotectedData", OrvelSCClientStatistic, unprotectedData),
    RPC_UINT64("protectedData", OrvelSCClientStatistic, protectedData),
};
const RPCClassRule kStatisticClass = {"OrvelSCClientStatistic", 1, 1, sizeof(OrvelSCClientStatistic),
                                      kRPCNoVersionField, FALSE, kStatisticRows,
                                      sizeof kStatisticRows / sizeof kStatisticRows[0]};

// Nullable byte members are JSON null without bytes.
BOOL SetNullableBinary(IRPCObject* pFields, const char* pszName, const BYTE* pbData, DWORD cbData) {
  return pbData == nullptr ? pFields->SetNull(pszName) : pFields->SetBinary(pszName, pbData, cbData);
}

BOOL SetByteArrayList(JSONRPCMessage* pMessage, IRPCObject* pFields, const char* pszName, DWORD dwCount,
                      const BYTE* const* ppbData, const DWORD* pcbData) {
  RefHolder<IRPCArray> array;
  return WriteByteArrayList(pMessage, dwCount, ppbData, pcbData, array.out()) && pFields->SetArray(pszName, array.get());
}

BOOL WriteSignerClass(JSONRPCMessage* pMessage, const char* pszClassName, const OrvelSignInfo* pInfo,
                      const BYTE* pbData, DWORD cbData, IRPCItem* pTarget) {
  if (pInfo == nullptr)
    return FALSE;
  OrvelOwnerInfo owner;
  memcpy(&owner, pInfo, sizeof owner);
  OrvelTimeInfo time = {};
  time.version = 1;
  time.isTimeAvail = pInfo->isTimeAvail;
  time.isTimeStamp = pInfo->isTimeStamp;
  time.time = pInfo->time;
  RefHolder<IRPCObject> fields;
  return pMessage != nullptr && pMessage->CreateObject(fields.out()) &&
         WriteRecordMember(pMessage, kOwnerInfoClass, &owner, kCodePage, "ownerInfo", fields.get()) &&
         WriteRecordMember(pMessage, kTimeInfoClass, &time, kCodePage, "timeInfo", fields.get()) &&
         SetNullableBinary(fields.get(), "data", pbData, cbData) &&
         WriteObjectHeader(pMessage, pszClassName, 1, fields.get(), pTarget);
}

BOOL ReadSignerClass(JSONRPCMessage* pMessage, const char* pszClassName, IRPCObject* pObject, OrvelSignInfo* pInfo) {
  if (pInfo == nullptr)
    return FALSE;
  memset(pInfo, 0, sizeof *pInfo);
  ULONGLONG qwVersion = 0;
  RefHolder<IRPCObject> fields, owner, time;
  OrvelOwnerInfo ownerInfo = {};
  OrvelTimeInfo timeInfo = {};
  if (!ReadObjectHeader(pMessage, pszClassName, pObject, &qwVersion, fields.out()) || qwVersion > 1 ||
      !fields->GetObject("ownerInfo", owner.out()) || !fields->GetObject("timeInfo", time.out()) ||
      !ReadRecord(pMessage, kTimeInfoClass, time.get(), &timeInfo) ||
      !ReadRecord(pMessage, kOwnerInfoClass, owner.get(), &ownerInfo))
    return FALSE;
  memcpy(pInfo, &ownerInfo, sizeof ownerInfo);
  pInfo->isTimeAvail = timeInfo.isTimeAvail;
  pInfo->isTimeStamp = timeInfo.isTimeStamp;
  pInfo->time = timeInfo.time;
  return TRUE;
}

}  // namespace

BOOL WriteTimeInfo(JSONRPCMessage* pMessage, const OrvelTimeInfo* pInfo, IRPCItem* pTarget) {
  return WriteRecord(pMessage, kTimeInfoClass, pInfo, kCodePage, pTarget);
}

BOOL ReadTimeInfo(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelTimeInfo* pInfo) {
  return ReadRecord(pMessage, kTimeInfoClass, pObject, pInfo);
}

BOOL WriteSignInfo(JSONRPCMessage* pMessage, const OrvelSignInfo* pInfo, const BYTE* pbData, DWORD cbData,
                   IRPCItem* pTarget) {
  return WriteSignerClass(pMessage, "OrvelSignInfo", pInfo, pbData, cbData, pTarget);
}

BOOL ReadSignInfo(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelSignInfo* pInfo) {
  return ReadSignerClass(pMessage, "OrvelSignInfo", pObject, pInfo);
}

BOOL WriteSenderInfo(JSONRPCMessage* pMessage, const OrvelSenderInfo* pInfo, const BYTE* pbData, DWORD cbData,
                     IRPCItem* pTarget) {
  return WriteSignerClass(pMessage, "OrvelSenderInfo", pInfo, pbData, cbData, pTarget);
}

BOOL ReadSenderInfo(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelSenderInfo* pInfo) {
  return ReadSignerClass(pMessage, "OrvelSenderInfo", pObject, pInfo);
}

void FreeSignInfoTexts(OrvelSignInfo* pInfo) {
  if (pInfo == nullptr)
    return;
  OrvelOwnerInfo owner;
  memcpy(&owner, pInfo, sizeof owner);
  FreeOwnerInfoTexts(&owner);
  memset(pInfo, 0, sizeof *pInfo);
}

BOOL WriteSignInfoText(const OrvelSignInfo* pInfo, IRPCItem* pTarget) {
  if (pInfo == nullptr || pTarget == nullptr)
    return FALSE;
  char szTime[32];
  snprintf(szTime, sizeof szTime, "\n%.2hu.%.2hu.%.4hu %.2hu:%.2hu:%.2hu", pInfo->time.wDay, pInfo->time.wMonth,
           pInfo->time.wYear, pInfo->time.wHour, pInfo->time.wMinute, pInfo->time.wSecond);
  try {
    const std::string text = std::string(pInfo->subject != nullptr ? pInfo->subject : "") + szTime;
    return pTarget->SetString(text.c_str(), kCodePage);
  } catch (...) {
    return FALSE;
  }
}

BOOL WritePrivateKeyInfo(JSONRPCMessage* pMessage, const BYTE* pbPrivateKey, DWORD cbPrivateKey,
                         const BYTE* pbPrivateKeyInfo, DWORD cbPrivateKeyInfo, IRPCItem* pTarget) {
  RefHolder<IRPCObject> fields;
  return pMessage != nullptr && pMessage->CreateObject(fields.out()) &&
         SetNullableBinary(fields.get(), "privateKey", pbPrivateKey, cbPrivateKey) &&
         SetNullableBinary(fields.get(), "privateKeyInfo", pbPrivateKeyInfo, cbPrivateKeyInfo) &&
         WriteObjectHeader(pMessage, "OrvelPrivateKeyInfo", 1, fields.get(), pTarget);
}

BOOL WriteJKSPrivateKey(JSONRPCMessage* pMessage, const BYTE* pbPrivateKey, DWORD cbPrivateKey,
                        DWORD dwCertificates, const BYTE* const* ppbCertificates, const DWORD* pcbCertificates,
                        IRPCItem* pTarget) {
  RefHolder<IRPCObject> fields;
  return pMessage != nullptr && pMessage->CreateObject(fields.out()) &&
         fields->SetBinary("privateKey", pbPrivateKey, pbPrivateKey != nullptr ? cbPrivateKey : 0) &&
         SetByteArrayList(pMessage, fields.get(), "certificates", dwCertificates, ppbCertificates, pcbCertificates) &&
         WriteObjectHeader(pMessage, "OrvelJKSPrivateKey", 1, fields.get(), pTarget);
}

BOOL WritePrivateKeyInfoEx(JSONRPCMessage* pMessage, DWORD dwKeyType, DWORD dwKeyUsage, const char* pszKeyIDs,
                           INT nTrustedKeyIDs, IRPCItem* pTarget) {
  RefHolder<IRPCObject> fields;
  RefHolder<IRPCArray> keyIDs;
  return pMessage != nullptr && pMessage->CreateObject(fields.out()) && fields->SetUInt64("keyType", dwKeyType) &&
         fields->SetUInt64("keyUsage", dwKeyUsage) && WriteMultiString(pMessage, pszKeyIDs, keyIDs.out()) &&
         fields->SetArray("keyIDs", keyIDs.get()) && fields->SetBoolean("isTrustedKeyIDs", nTrustedKeyIDs == 1) &&
         WriteObjectHeader(pMessage, "OrvelPrivateKeyInfoEx", 1, fields.get(), pTarget);
}

BOOL WriteMakeCertificateResult(JSONRPCMessage* pMessage, const BYTE* pbPrivateKey, DWORD cbPrivateKey,
                                DWORD dwCertificates, const BYTE* const* ppbCertificates,
                                const DWORD* pcbCertificates, const BYTE* pbCMPRequest, DWORD cbCMPRequest,
                                IRPCItem* pTarget) {
  RefHolder<IRPCObject> fields;
  return pMessage != nullptr && pMessage->CreateObject(fields.out()) &&
         SetNullableBinary(fields.get(), "privateKey", pbPrivateKey, cbPrivateKey) &&
         SetByteArrayList(pMessage, fields.get(), "certificates", dwCertificates, ppbCertificates, pcbCertificates) &&
         fields->SetBinary("cmpRequest", pbCMPRequest, pbCMPRequest != nullptr ? cbCMPRequest : 0) &&
         WriteObjectHeader(pMessage, "OrvelMakeCertificateResult", 1, fields.get(), pTarget);
}

BOOL WriteKeyMediaDeviceInfo(JSONRPCMessage* pMessage, const OrvelKeyMediaDeviceInfo* pInfo, IRPCItem* pTarget) {
  return WriteRecord(pMessage, kDeviceInfoClass, pInfo, kCodePage, pTarget);
}

BOOL WriteRemsigSignHashResult(JSONRPCMessage* pMessage, const OrvelRemsigSignHashResult* pResult, IRPCItem* pTarget) {
  return WriteRecord(pMessage, kRemsigClass, pResult, kCodePage, pTarget);
}

BOOL WriteRemsigSignHashResults(JSONRPCMessage* pMessage, OrvelRemsigSignHashResult* const* ppResults, DWORD dwCount,
                                IRPCItem* pTarget) {
  return WriteRecordList(pMessage, kRemsigClass, ppResults, dwCount, kCodePage, pTarget);
}

BOOL WriteTransportHeader(JSONRPCMessage* pMessage, DWORD dwReceiptNumber, const BYTE* pbCryptoData,
                          DWORD cbCryptoData, IRPCItem* pTarget) {
  RefHolder<IRPCObject> fields;
  return pMessage != nullptr && pMessage->CreateObject(fields.out()) &&
         fields->SetUInt64("receiptNumber", dwReceiptNumber) &&
         SetNullableBinary(fields.get(), "cryptoData", pbCryptoData, cbCryptoData) &&
         WriteObjectHeader(pMessage, "OrvelTransportHeader", 1, fields.get(), pTarget);
}

BOOL WriteCryptoHeader(JSONRPCMessage* pMessage, const char* pszCAType, DWORD dwHeaderType, DWORD dwHeaderSize,
                       const BYTE* pbCryptoData, DWORD cbCryptoData, IRPCItem* pTarget) {
  RefHolder<IRPCObject> fields;
  return pMessage != nullptr && pMessage->CreateObject(fields.out()) &&
         fields->SetString("caType", pszCAType, kCodePage) && fields->SetUInt64("headerType", dwHeaderType) &&
         fields->SetUInt64("headerSize", dwHeaderSize) &&
         SetNullableBinary(fields.get(), "cryptoData", pbCryptoData, cbCryptoData) &&
         WriteObjectHeader(pMessage, "OrvelCryptoHeader", 1, fields.get(), pTarget);
}

BOOL WriteSCClientStatistic(JSONRPCMessage* pMessage, const OrvelSCClientStatistic* pStatistic, IRPCItem* pTarget) {
  return WriteRecord(pMessage, kStatisticClass, pStatistic, kCodePage, pTarget);
}
