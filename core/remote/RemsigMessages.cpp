/*
 * Translates between the JSON members of the remote signing protocol and the client's own
 * structures and buffers. Writers add members to an object the caller has created and stop at the
 * first failure, so after false the object may be half filled and is fit only to be dropped. Texts
 * in Windows-1251 pass through RemsigTextHolder on the way out, and hashes go out as Base64.
 * Readers work on the inner object of an opened reply and check kind or length before they fill
 * the caller's buffers. Nothing here sends or encrypts.
 */
#include "remote/RemsigMessages.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "RefHolder.h"
#include "formats/SPKIFormats.h"
#include "frame/FrameText.h"

namespace {

using JSONObjectRef = ov::RefHolder<IJSONObject>;
using JSONArrayRef = ov::RefHolder<IJSONArray>;
using JSONStringRef = ov::RefHolder<IJSONString>;
using JSONValueRef = ov::RefHolder<IJSONValue>;

bool AddBase64(SPKIFormats* pFormats, IJSONArray* pArray, const Blob& blob) {
  RemsigTextHolder text(pFormats);
  return text.FromBlob(blob) && pArray->AddText(text.get());
}

}  // namespace

// The conversion runs first, so a text that cannot be converted leaves the object as it was.
bool RemsigSetText(SPKIFormats* pFormats, IJSONObject* pObject, const char* pszName, const char* pszText) {
  RemsigTextHolder text(pFormats);
  return text.FromWin1251(pszText) && pObject->SetText(pszName, text.get());
}

void RemsigDefaultOriginator(char* pszText, size_t cbText) {
  // Emptied before anything can fail, so an early return still leaves a terminated string; cbText
  // must be at least 1.
  pszText[0] = '\0';
  // The whole name fits and is terminated before it is cut to what the
  // description takes.
  char szHost[HOST_NAME_MAX + 1] = "";
  if (gethostname(szHost, sizeof szHost) != 0)
    return;
  // POSIX does not promise a terminator when gethostname truncates, so the last byte is set by
  // hand.
  szHost[HOST_NAME_MAX] = '\0';
  // "accounting-server-01" becomes "accounting-serv"; a name under 15 characters ends at its own
  // terminator and is not changed.
  szHost[REMSIG_HOST_NAME_CHARS] = '\0';
  snprintf(pszText, cbText, OV_TEXT("Назва РС: %s."), szHost);
}

void RemsigFormatTime(const SYSTEMTIME* pTime, char* pszText, size_t cbText) {
  SYSTEMTIME now;
  if (pTime == nullptr) {
    GetLocalTime(&now);
    pTime = &now;
  }
  // The result takes 19 characters and a terminator, so 20 bytes for a four-digit year; month 3 is
  // written as "03".
  snprintf(pszText, cbText, "%04hd-%02hd-%02hd %02hd:%02hd:%02hd", short(pTime->wYear), short(pTime->wMonth),
           short(pTime->wDay), short(pTime->wHour), short(pTime->wMinute), short(pTime->wSecond));
}

bool RemsigWriteIds(SPKIFormats* pFormats, IJSONObject* pObject, const char* pszClientId,
                    const char* pszOperationId) {
  // A null operation id leaves the member out, which is what RemsigAcquireOperationId needs,
  // having no id yet.
  return RemsigSetText(pFormats, pObject, "clientId", pszClientId) &&
         (pszOperationId == nullptr || RemsigSetText(pFormats, pObject, "operationId", pszOperationId));
}

bool RemsigWriteHeader(SPKIFormats* pFormats, IJSONObject* pObject, const char* pszClientId,
                       const char* pszOperationId, const char* pszOriginator, const char* pszOperation,
                       const SYSTEMTIME* pTime) {
  char szTime[32];
  RemsigFormatTime(pTime, szTime, sizeof szTime);
  // Declared outside the branch because pszOriginator may point into it until the member is
  // written.
  char szOriginator[128];
  if (pszOriginator == nullptr) {
    RemsigDefaultOriginator(szOriginator, sizeof szOriginator);
    pszOriginator = szOriginator;
  }
  // A null originator was replaced by the default, while a null operation just drops its member.
  // The time is plain ASCII and needs no conversion.
  return RemsigWriteIds(pFormats, pObject, pszClientId, pszOperationId) && pObject->SetText("time", szTime) &&
         RemsigSetText(pFormats, pObject, "originatorDescription", pszOriginator) &&
         (pszOperation == nullptr || RemsigSetText(pFormats, pObject, "operationDescription", pszOperation));
}

bool RemsigWriteKeyParameters(SPKIFormats* pFormats, IJSONObject* pObject, const RemsigKeyParameters& key) {
  if (key.pszNationalName == nullptr && key.pszInternationalName == nullptr)
    return false;
  // Built as a separate object and attached last, so a failure on the way adds nothing to pObject.
  JSONObjectRef parameters;
  if (!JSONObject::Create(parameters.out()))
    return false;
  if (key.pszNationalName != nullptr) {
    // When the signing key also serves key agreement, its length is sent twice: with
    // dwSignKeyLength 257, "uaKEPKeyLength" is 257 whatever dwKeyAgreementKeyLength holds.
    const DWORD dwKEP = key.bSignKeyForKeyAgreement ? key.dwSignKeyLength : key.dwKeyAgreementKeyLength;
    if (!RemsigSetText(pFormats, parameters.get(), "uaAlgorithmName", key.pszNationalName) ||
        !parameters->SetInteger("uaDSKeyLength", key.dwSignKeyLength) ||
        !parameters->SetBoolean("useDSKeyAsKEP", key.bSignKeyForKeyAgreement ? TRUE : FALSE) ||
        !parameters->SetInteger("uaKEPKeyLength", dwKEP))
      return false;
  }
  if (key.pszInternationalName != nullptr &&
      (!RemsigSetText(pFormats, parameters.get(), "internationalAlgorithmName", key.pszInternationalName) ||
       !parameters->SetInteger("internationalKeyLength", key.dwInternationalKeyLength)))
    return false;
  return pObject->SetObject("keyParameters", parameters.get());
}

bool RemsigWriteSign(SPKIFormats* pFormats, IJSONObject* pObject, const RemsigSignRequest& sign,
                     const char* pszToken) {
  // A single hash wins: when pHash is set, the list and its descriptions are ignored.
  if (sign.pHash != nullptr) {
    RemsigTextHolder hash(pFormats);
    if (!hash.FromBlob(*sign.pHash) || !pObject->SetText("hash", hash.get()))
      return false;
  } else {
    JSONArrayRef hashes;
    if (!JSONArray::Create(hashes.out()))
      return false;
    for (DWORD i = 0; i < sign.dwHashCount; ++i)
      if (!AddBase64(pFormats, hashes.get(), sign.pHashes[i]))
        return false;
    if (!pObject->SetArray("hashes", hashes.get()))
      return false;
    if (sign.pszDescriptions != nullptr) {
      JSONArrayRef descriptions;
      if (!JSONArray::Create(descriptions.out()))
        return false;
      // For "A\0BC\0\0" p moves by 2, then by 3, and stops at the empty text. An empty description
      // therefore cannot be sent, as it would end the list.
      for (const char* p = sign.pszDescriptions; *p != '\0'; p += strlen(p) + 1) {
        RemsigTextHolder text(pFormats);
        if (!text.FromWin1251(p) || !descriptions->AddText(text.get()))
          return false;
      }
      if (!pObject->SetArray("operationDescriptions", descriptions.get()))
        return false;
    }
  }
  return RemsigSetText(pFormats, pObject, "signatureAlgorithmName", sign.pszAlgorithm) &&
         RemsigSetText(pFormats, pObject, "signatureFormat", sign.pszFormat) &&
         (pszToken == nullptr || pszToken[0] == '\0' || pObject->SetText("token", pszToken));
}

bool RemsigReadStatus(IJSONObject* pInner, ULONGLONG* pqwStatus) {
  JSONValueRef value;
  return pInner != nullptr && pInner->GetValue("status", value.out()) && value && value->IsNumber() &&
         value->GetInteger(pqwStatus);
}

bool RemsigReadOperationId(IJSONObject* pInner, char* pszOperationId) {
  JSONStringRef hold;
  const char* psz = RemsigGetText(pInner, "operationId", hold.out());
  // The count stops at 89, so a longer text yields 89 and is refused, and 88 proves that the
  // terminator lies within the 89 bytes copied.
  if (psz == nullptr || strnlen(psz, REMSIG_OPERATION_ID_SIZE) != REMSIG_OPERATION_ID_CHARS)
    return false;
  memcpy(pszOperationId, psz, REMSIG_OPERATION_ID_SIZE);
  return true;
}

void RemsigReadToken(IJSONObject* pInner, char* pszToken) {
  pszToken[0] = '\0';
  JSONStringRef hold;
  const char* psz = RemsigGetText(pInner, "token", hold.out());
  if (psz != nullptr && strnlen(psz, 37) == 36)
    memcpy(pszToken, psz, 37);
}

bool RemsigReadBlobArray(IJSONObject* pInner, const char* pszName, RemsigBlobListHolder* pList) {
  JSONArrayRef array;
  // An empty array is a failure, because callers take success with an empty list to mean that the
  // operation is still running.
  return pInner != nullptr && pInner->GetArray(pszName, array.out()) && array && array->GetCount() != 0 &&
         pList->FromJSONArray(array.get());
}

bool RemsigReadSignature(IJSONObject* pInner, RemsigBlobHolder* pSignature) {
  JSONStringRef hold;
  const char* psz = RemsigGetText(pInner, "signature", hold.out());
  return psz != nullptr && psz[0] != '\0' && pSignature->FillBase64(psz);
}

bool RemsigReadApplicationServerId(SPKIFormats* pFormats, IJSONObject* pInner, char* pszId) {
  JSONStringRef hold;
  const char* psz = RemsigGetText(pInner, "applicationServerId", hold.out());
  RemsigTextHolder id(pFormats);
  if (psz == nullptr)
    return false;
  char* pConverted = RemsigConvertText(pFormats, psz, CP_UTF8, 1251);
  if (pConverted == nullptr)
    return false;
  // The length is measured after conversion: 32 Cyrillic letters are 64 bytes in UTF-8 but 32 in
  // Windows-1251, and so fit with their terminator.
  const size_t n = strlen(pConverted);
  const bool bFits = n < REMSIG_APPLICATION_SERVER_ID_SIZE;
  if (bFits)
    memcpy(pszId, pConverted, n + 1);
  pFormats->FreeMemory(pConverted);
  return bFits;
}

bool RemsigReadTokenObject(IJSONObject* pInner, RemsigBlobHolder* pToken) {
  JSONObjectRef token;
  const char* psz = nullptr;
  size_t cch = 0;
  // The raw text is copied while the token object is still held, so the blob does not depend on
  // the reply afterwards.
  return pInner != nullptr && pInner->GetObject("token", token.out()) && token &&
         token->GetRawText(&psz, &cch) && psz != nullptr && pToken->Copy(reinterpret_cast<const BYTE*>(psz), cch);
}
