// ov: own unit (file-local names shared with other files)
// The exports of the device contexts (OVDevCtx*): the enumeration cursors,
// the opens, the personalization of a device with a system's public key,
// its data objects and their signed updates, its password and the keys
// made on it. A handle is used only after the device-context registry has
// found it, held for the call.

#include <string.h>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "certificates/CertificateCheck.h"
#include "cms/signing/RawSignatures.h"
#include "contexts/ContextKeyFrame.h"
#include "contexts/DeviceContext.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/GUIDialogs.h"

namespace {

// The data object of the system public key, and the update counter's.
const BYTE kSystemKeyTag = 0xD4;
const BYTE kCounterTag = 0xD6;
// The signature of an update: the national provider's record, whole.
const DWORD kUpdateSignatureSize = kBareSignatureMax;
static_assert(kUpdateSignatureSize == 152, "the update signature keeps its size");
// The public key of a system certificate, the longest the formats give.
const DWORD kSystemKeyMax = 1024;

const char* EnumText() {
  return OV_TEXT("Виникла помилка при переліченні пристроїв");
}
const char* PersonalizationText() {
  return OV_TEXT("Виникла помилка при персоналізації пристрою");
}
const char* ReadText() {
  return OV_TEXT("Виникла помилка при зчитуванні даних з пристрою");
}
const char* SignText() {
  return OV_TEXT("Виникла помилка при підписі даних для оновлення у пристрої");
}
const char* SystemCheckText() {
  return OV_TEXT("Виникла помилка при перевірці сертифіката системи");
}

// Library memory for the buffers handed to the caller. A size of zero still asks for one byte, so
// null can only mean failure and an empty result has a real pointer.
void* Alloc(DWORD dwSize) {
  SPKIFormats* pFormats = ThePKIFormats();
  return pFormats != nullptr ? pFormats->AllocMemory(dwSize != 0 ? dwSize : 1) : nullptr;
}

// The null test also protects the formats pointer: a block that is not null came from Alloc, which
// needed the formats to make it.
void Free(void* p) {
  if (p != nullptr)
    ThePKIFormats()->FreeMemory(p);
}

// The public key of a system certificate that passes the certificate
// check: 0; 50 not decodable or without a key (reported with
// `pszKeyText`); the check's code, reported with the system check's text.
DWORD SystemPublicKey(const BYTE* pCertificate, DWORD dwSize, const char* pszDecodeText, const char* pszKeyText,
                      BYTE* pKey, DWORD* pdwKeyLength) {
  // The steps run in a fixed order: decode, check, then extract, so no key leaves a certificate
  // that failed its check. The caller's pKey must have room for kSystemKeyMax bytes, since the
  // function assumes that size and is not told another.
  SPKIFormats* pFormats = ThePKIFormats();
  ov::RefHolder<IPKICertificate> certificate;
  const Blob der = {dwSize, const_cast<BYTE*>(pCertificate)};
  if (pFormats == nullptr || pCertificate == nullptr || dwSize == 0 ||
      !pFormats->DecodeCertificate(&der, certificate.out()) || !certificate)
    return CtxFail(pszDecodeText, OV_ERROR_BAD_CERTIFICATE);
  // CheckCertificate takes a list, here of one entry. The pointer is borrowed; the holder keeps
  // its reference until the function returns.
  IPKICertificate* pChecked = certificate.get();
  if (const DWORD r =
          CheckCertificate(nullptr, nullptr, 0, &pChecked, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr))
    return CtxFail(SystemCheckText(), r);
  // The formats adapter gives the key's length in bytes already.
  DWORD dwLength = kSystemKeyMax;
  // The length goes in as the room in pKey and comes back as the key's size. Zero or more than
  // 1024 is refused, so callers can pass the length on without a test of their own.
  if (!pFormats->GetCertificatePublicKey(certificate.get(), pKey, &dwLength) || dwLength == 0 ||
      dwLength > kSystemKeyMax)
    return CtxFail(pszKeyText, OV_ERROR_BAD_CERTIFICATE);
  *pdwKeyLength = dwLength;
  return 0;
}

// The two outputs of EndPersonalization: a data object of at most 8 bytes.
// 0 and the length; 19 refused; a longer object gives its length only.
DWORD ReadShortObject(IPFUDeviceExtension* pExtension, BYTE bTag, BYTE (&object)[8], DWORD* pdwLength) {
  // The length is the buffer's room going in and the object's size coming out. A refusal counts as
  // an error only while that size is 8 or less: a refused read that reports 12 returns 0 with
  // length 12, and the caller must then leave the object's bytes alone.
  DWORD dwLength = sizeof object;
  if (!pExtension->GetData(bTag, object, &dwLength) && dwLength <= sizeof object)
    return OV_ERROR_READ_PRIVATE_KEY;
  *pdwLength = dwLength;
  return 0;
}

// The size values a key generation passes to the device.
DWORD FirstKeySize(DWORD dwKind) {
  // Kinds count from 1, so kind 2 gives 257. Zero stands for an unknown kind, and the key
  // generation turns it into a bad-parameter error.
  static const DWORD sizes[] = {191, 257, 301};
  return dwKind >= 1 && dwKind <= 3 ? sizes[dwKind - 1] : 0;
}
DWORD SecondKeySize(DWORD dwKind) {
  // This table is shorter than the first: kind 3 is valid there but gives zero here.
  static const DWORD sizes[] = {257, 431};
  return dwKind >= 1 && dwKind <= 2 ? sizes[dwKind - 1] : 0;
}

}  // namespace

// Needs a handle from OVDevCtxEnumVirtual, whose last step chose the type; on a context without
// such a step the call fails with 2.
OVSIGN_API OVErrorCode OVDevCtxEnum(void* hContext, char* pszDeviceName) {
  return WithDeviceContext(hContext, EnumText(),
                           [&](OVDeviceContext& context) { return context.EnumDevices(pszDeviceName); });
}

// The handle is both input and output: null starts a new enumeration, and a handle from an earlier
// call moves that one on. The caller must therefore set it to null before the first call.
OVSIGN_API OVErrorCode OVDevCtxEnumVirtual(void** phContext, char* pszTypeName) {
  return CtxExport([&]() -> DWORD {
    if (phContext == nullptr)
      return CtxFail(EnumText(), OV_ERROR_BAD_PARAMETER);
    if (*phContext != nullptr)
      return WithDeviceContext(*phContext, EnumText(),
                               [&](OVDeviceContext& context) { return context.EnumVirtual(pszTypeName); });
    // A new cursor is registered only when its first step finds a type.
    OVDeviceContext* pCursor = new (std::nothrow) OVDeviceContext();
    if (pCursor == nullptr)
      return CtxFail(EnumText(), OV_ERROR_MEMORY);
    // The reference is for the length of this call and goes to the hold. The registry keeps one of
    // its own, so the handle remains valid after the function returns.
    pCursor->AddRef();
    CtxHold hold{pCursor};
    // With no type to offer, the very first call already returns the end code 7, and the caller's
    // handle stays null with nothing to close.
    if (const DWORD r = pCursor->EnumVirtual(pszTypeName))
      return r;
    // Registered before the handle is written, so the caller does not see a handle that later
    // calls would fail to find.
    if (!DeviceContextRegistry()->Add(pCursor))
      return CtxFail(EnumText(), OV_ERROR_MEMORY);
    *phContext = pCursor;
    return 0;
  });
}

OVSIGN_API OVErrorCode OVDevCtxOpen(const char* pszTypeName, const char* pszDeviceName, const char* pszPassword,
                                    void** phContext) {
  return CreateDeviceContext(
      phContext, [&](OVDeviceContext& context) { return context.Open(pszTypeName, pszDeviceName, pszPassword); });
}

OVSIGN_API OVErrorCode OVDevCtxOpenVirtual(const char* pszTypeName, void** phContext) {
  return CreateDeviceContext(phContext, [&](OVDeviceContext& context) { return context.OpenVirtual(pszTypeName); });
}

OVSIGN_API OVErrorCode OVDevCtxOpenIDCard(const char* pszTypeName, const char* pszCardName, const char* pszAccess1,
                                          const char* pszAccess2, void** phContext) {
  return CreateDeviceContext(phContext, [&](OVDeviceContext& context) {
    return context.OpenIDCard(pszTypeName, pszCardName, pszAccess1, pszAccess2);
  });
}

OVSIGN_API OVErrorCode OVDevCtxOpenIDCardEx(const char* pszTypeName, const char* pszCardName, const char* pszAccess1,
                                            const char* pszAccess2, const char* pszAccess3, const char* pszAccess4,
                                            void** phContext) {
  return CreateDeviceContext(phContext, [&](OVDeviceContext& context) {
    return context.OpenIDCardEx(pszTypeName, pszCardName, pszAccess1, pszAccess2, pszAccess3, pszAccess4);
  });
}

OVSIGN_API OVErrorCode OVDevCtxOpenIDCardVirtual(const char* pszTypeName, void** phContext) {
  return CreateDeviceContext(phContext,
                             [&](OVDeviceContext& context) { return context.OpenIDCardVirtual(pszTypeName); });
}

OVSIGN_API OVErrorCode OVDevCtxGetIDCardVersionFromDevice(const char* pszTypeName, DWORD dwValue, DWORD* pdwVersion) {
  return CtxExport([&]() -> DWORD {
    // A local object, never in the registry: whatever device the call leaves in it is let go by
    // the destructor when the lambda ends.
    OVDeviceContext context;
    return context.GetIDCardVersionFromDevice(pszTypeName, dwValue, pdwVersion);
  });
}

// Gives no result to the caller. Closing the device is the work of the context's destructor, not
// of this function.
OVSIGN_API void OVDevCtxClose(void* hContext) {
  ReleaseObject(DeviceContextRegistry, hContext);
}

OVSIGN_API OVErrorCode OVDevCtxBeginPersonalization(void* hContext, DWORD dwValue1, DWORD dwValue2,
                                                    const BYTE* pCertificate, DWORD dwCertificateSize) {
  return WithDeviceContext(hContext, PersonalizationText(), [&](OVDeviceContext& context) -> DWORD {
    IPFUDeviceExtension* pExtension = context.DeviceExtension();
    // Open is what sets this extension. A virtual context or an enumeration cursor is in the
    // registry too, so a valid handle alone does not mean there is a device to personalize.
    if (pExtension == nullptr)
      return CtxFail(PersonalizationText(), OV_ERROR_NOT_SUPPORTED);
    BYTE key[kSystemKeyMax];
    DWORD dwKeyLength = 0;
    // The certificate is checked before the device is touched, so a bad one leaves the
    // personalization unstarted. Both text arguments are the same because this export does not
    // tell a decoding failure from a missing key.
    if (DWORD r = SystemPublicKey(pCertificate, dwCertificateSize, PersonalizationText(), PersonalizationText(), key,
                                  &dwKeyLength))
      return r;
    if (!pExtension->BeginPersonalization(dwValue1, dwValue2, key, dwKeyLength))
      return CtxFail(PersonalizationText(), OV_ERROR_KEY_MEDIA);
    return 0;
  });
}

OVSIGN_API OVErrorCode OVDevCtxContinuePersonalization(void* hContext, BYTE bValue, DWORD dwValue1, DWORD dwValue2) {
  return WithDeviceContext(hContext, PersonalizationText(), [&](OVDeviceContext& context) -> DWORD {
    IPFUDeviceExtension* pExtension = context.DeviceExtension();
    if (pExtension == nullptr)
      return CtxFail(PersonalizationText(), OV_ERROR_NOT_SUPPORTED);
    // Belongs between the begin and end calls on the same handle. The context does not record
    // which step was reached, so keeping the order is up to the caller.
    if (!pExtension->ContinuePersonalization(bValue, dwValue1, dwValue2))
      return CtxFail(PersonalizationText(), OV_ERROR_WRITE_PRIVATE_KEY);
    return 0;
  });
}

OVSIGN_API OVErrorCode OVDevCtxEndPersonalization(void* hContext, BYTE* pbKeyVersion, WORD* pwCounter) {
  return WithDeviceContext(hContext, PersonalizationText(), [&](OVDeviceContext& context) -> DWORD {
    IPFUDeviceExtension* pExtension = context.DeviceExtension();
    if (pExtension == nullptr)
      return CtxFail(PersonalizationText(), OV_ERROR_NOT_SUPPORTED);
    // The end comes first and the reads follow. If a read fails afterwards, the call returns an
    // error although the device has already accepted the end of the personalization.
    if (!pExtension->EndPersonalization())
      return CtxFail(PersonalizationText(), OV_ERROR_KEY_MEDIA);
    BYTE object[8] = {};
    DWORD dwLength = 0;
    // Both outputs are optional, and a null pointer saves the read. The key version is the second
    // byte of the system key's object.
    if (pbKeyVersion != nullptr) {
      if (DWORD r = ReadShortObject(pExtension, kSystemKeyTag, object, &dwLength))
        return CtxFail(PersonalizationText(), r);
      // An object longer than the buffer is no error: the output stays.
      if (dwLength > sizeof object)
        return 0;
      *pbKeyVersion = object[1];
    }
    // The counter is stored low byte first: the bytes 0x34 0x12 give 0x34 | 0x12 << 8 = 0x1234,
    // which is 4660.
    if (pwCounter != nullptr) {
      if (DWORD r = ReadShortObject(pExtension, kCounterTag, object, &dwLength))
        return CtxFail(PersonalizationText(), r);
      if (dwLength > sizeof object)
        return 0;
      *pwCounter = WORD(object[0] | object[1] << 8);
    }
    return 0;
  });
}

OVSIGN_API OVErrorCode OVDevCtxChangePassword(void* hContext, const char* pszNewPassword) {
  const char* pszText = OV_TEXT("Виникла помилка при зміні паролю доступу до пристрою");
  return WithDeviceContext(hContext, pszText, [&](OVDeviceContext& context) -> DWORD {
    // Tests the extension and not the device pointer, which a virtual context has as well. Open
    // sets both together, so the device used below is not null.
    if (context.DeviceExtension() == nullptr)
      return CtxFail(pszText, OV_ERROR_NOT_SUPPORTED);
    // Refused, not cut: a cut password would lock the device under a
    // password its owner never typed.
    if (pszNewPassword == nullptr || strnlen(pszNewPassword, kDevicePasswordMax + 1) > kDevicePasswordMax)
      return CtxFail(pszText, OV_ERROR_BAD_PARAMETER);
    // The device is named by the copy that Open made. An empty new password passes the length test
    // above and is left for the device to decide on.
    if (context.Device()->ChangePassword(context.DeviceName(), pszNewPassword) != 0)
      return CtxFail(pszText, OV_ERROR_KEY_MEDIA);
    return 0;
  });
}

OVSIGN_API OVErrorCode OVDevCtxGetData(void* hContext, BYTE bTag, BYTE** ppData, DWORD* pdwLength) {
  return WithDeviceContext(hContext, ReadText(), [&](OVDeviceContext& context) -> DWORD {
    if (pdwLength == nullptr)
      return CtxFail(ReadText(), OV_ERROR_BAD_PARAMETER);
    IPFUDeviceExtension* pExtension = context.DeviceExtension();
    if (pExtension == nullptr)
      return CtxFail(ReadText(), OV_ERROR_NOT_SUPPORTED);
    // The first of two reads: without a buffer the device gives only the length. A caller that
    // passes no ppData gets this length and no memory is allocated.
    DWORD dwLength = 0;
    if (!pExtension->GetData(bTag, nullptr, &dwLength))
      return CtxFail(ReadText(), OV_ERROR_READ_PRIVATE_KEY);
    if (ppData == nullptr) {
      *pdwLength = dwLength;
      return 0;
    }
    auto* pData = static_cast<BYTE*>(Alloc(dwLength));
    if (pData == nullptr)
      return CtxFail(ReadText(), OV_ERROR_MEMORY);
    // Passed in as the block's size and returned as what was read. If the object shrank from 40 to
    // 32 bytes between the reads, the caller gets length 32; if it grew past 40, the read is
    // refused, as the block cannot hold it.
    DWORD dwRead = dwLength;
    if (!pExtension->GetData(bTag, pData, &dwRead) || dwRead > dwLength) {
      // The block still belongs to this function, since the caller's pointer is written only after
      // a good read.
      Free(pData);
      return CtxFail(ReadText(), OV_ERROR_READ_PRIVATE_KEY);
    }
    *ppData = pData;
    *pdwLength = dwRead;
    return 0;
  });
}

OVSIGN_API OVErrorCode OVDevCtxUpdateData(void* hContext, BYTE bValue, WORD wValue, BYTE bTag, const BYTE* pData,
                                          DWORD dwLength, const BYTE* pSignature, DWORD dwSignatureLength) {
  return WithDeviceContext(hContext, ReadText(), [&](OVDeviceContext& context) -> DWORD {
    const char* pszText = OV_TEXT("Виникла помилка при оновленні даних у пристрої");
    IPFUDeviceExtension* pExtension = context.DeviceExtension();
    if (pExtension == nullptr)
      return CtxFail(pszText, OV_ERROR_NOT_SUPPORTED);
    // An empty update may come without a data pointer, but the signature pointer is required.
    // Signature and length go to the device unchanged; OVDevCtxSignData makes one of 152 bytes.
    if ((pData == nullptr && dwLength != 0) || pSignature == nullptr)
      return CtxFail(pszText, OV_ERROR_BAD_PARAMETER);
    if (!pExtension->UpdateData(bValue, wValue, bTag, pData, dwLength, pSignature, dwSignatureLength))
      return CtxFail(pszText, OV_ERROR_WRITE_PRIVATE_KEY);
    return 0;
  });
}

OVSIGN_API OVErrorCode OVDevCtxSignData(void* hContext, void* hKeyContext, DWORD dwValue1, DWORD dwValue2,
                                        BYTE bValue, WORD wValue, BYTE bTag, const BYTE* pData, DWORD dwLength,
                                        BYTE** ppSignature, DWORD* pdwSignatureLength) {
  return WithDeviceContext(hContext, SignText(), [&](OVDeviceContext& context) -> DWORD {
    return WithSigningKey(hKeyContext, SignText(), false, [&](const CtxSigningKey& key) -> DWORD {
      // Signing needs the extension of a virtual context, so it works without a device being open;
      // applying the update with OVDevCtxUpdateData needs a context from OVDevCtxOpen. The two
      // calls therefore use different handles.
      IPFUExtension* pExtension = context.VirtualExtension();
      if (pExtension == nullptr)
        return CtxFail(SignText(), OV_ERROR_NOT_SUPPORTED);
      if (pData == nullptr && dwLength != 0)
        return CtxFail(SignText(), OV_ERROR_BAD_PARAMETER);
      BYTE hash[kGOST34311HashSize] = {};
      DWORD dwSecond = 0;
      // Done before the question below, so the operator is not asked about an update that cannot
      // be prepared.
      if (!pExtension->PrepareUpdate(dwValue1, dwValue2, bValue, wValue, bTag, pData, dwLength, hash, &dwSecond))
        return CtxFail(SignText(), OV_ERROR_KEY_MEDIA);
      // The value the device prepared cannot be shown: the operator says
      // yes to signing an update at all, and nothing signs without it.
      const DWORD dwAnswer = ShowSecureConfirmDialog(
          0, nullptr, OV_TEXT("Підписати особистим ключем оновлення даних пристрою?"), nullptr);
      // The dialog's code is returned as it is, without a CtxFail here. The private key has not
      // been read at this point, so a refusal leaves it untouched.
      if (dwAnswer != 0)
        return dwAnswer;
      BareSigningKey signing;
      // Of the keys in the context, the one for DSTU 4145 is taken; a key that cannot be read ends
      // as a data-format error.
      if (signing.Read(key.KeyFor(kCtxAlgorithmDSTU4145), false) != 0)
        return CtxFail(SignText(), OV_ERROR_DATA_FORMAT);
      BareSignature signature;
      // The hash from PrepareUpdate is what gets signed. It was made from the tag and the other
      // values together with the data, so hashing pData alone would not be a substitute.
      if (signing.SignHash(hash, &signature) != 0)
        return CtxFail(SignText(), OV_ERROR_CRYPTO);
      auto* pBlock = static_cast<BYTE*>(Alloc(kUpdateSignatureSize));
      if (pBlock == nullptr)
        return CtxFail(SignText(), OV_ERROR_MEMORY);
      // The whole fixed-size record is copied, so the length reported below is 152 for every
      // signature.
      memcpy(pBlock, signature.value, kUpdateSignatureSize);
      // Without an output pointer the block is freed at once, though the operator was asked and
      // the signature was made. The length is still reported if wanted.
      if (ppSignature != nullptr)
        *ppSignature = pBlock;
      else
        Free(pBlock);
      if (pdwSignatureLength != nullptr)
        *pdwSignatureLength = kUpdateSignatureSize;
      return 0;
    });
  });
}

OVSIGN_API OVErrorCode OVDevCtxUpdateSystemPublicKey(void* hContext, BYTE bValue, WORD wValue,
                                                     const BYTE* pCertificate, DWORD dwCertificateSize,
                                                     const BYTE* pSignature, DWORD dwSignatureLength) {
  return CtxExport([&]() -> DWORD {
    const char* pszText = OV_TEXT("Виникла помилка при оновленні відкритого ключа системи у пристрої");
    BYTE key[kSystemKeyMax];
    DWORD dwKeyLength = 0;
    // Runs before the handle is looked up, so a bad certificate is reported even when the handle
    // is bad too. Later failures carry the texts of OVDevCtxUpdateData and not the one above.
    if (DWORD r = SystemPublicKey(pCertificate, dwCertificateSize, pszText, pszText, key, &dwKeyLength))
      return r;
    return OVDevCtxUpdateData(hContext, bValue, wValue, kSystemKeyTag, key, dwKeyLength, pSignature,
                              dwSignatureLength);
  });
}

OVSIGN_API OVErrorCode OVDevCtxSignSystemPublicKey(void* hContext, void* hKeyContext, DWORD dwValue1,
                                                   DWORD dwValue2, BYTE bValue, WORD wValue,
                                                   const BYTE* pCertificate, DWORD dwCertificateSize,
                                                   BYTE** ppSignature, DWORD* pdwSignatureLength) {
  return CtxExport([&]() -> DWORD {
    BYTE key[kSystemKeyMax];
    DWORD dwKeyLength = 0;
    // Extracts the key through the same function as OVDevCtxUpdateSystemPublicKey, so the bytes
    // signed here are the bytes sent there for the same certificate. Change the extraction for
    // both or for neither.
    if (DWORD r = SystemPublicKey(pCertificate, dwCertificateSize,
                                  OV_TEXT("Виникла помилка при підписі відкритого ключа для оновлення у пристрої"),
                                  OV_TEXT("Виникла помилка при підписі відкритого для оновлення у пристрої"), key,
                                  &dwKeyLength))
      return r;
    return OVDevCtxSignData(hContext, hKeyContext, dwValue1, dwValue2, bValue, wValue, kSystemKeyTag, key,
                            dwKeyLength, ppSignature, pdwSignatureLength);
  });
}

OVSIGN_API OVErrorCode OVDevCtxGeneratePrivateKey(void* hContext, DWORD dwFirstKind, DWORD dwSecondKind,
                                                  BYTE** ppBuffer1, DWORD* pdwLength1, BYTE** ppBuffer2,
                                                  DWORD* pdwLength2) {
  const char* pszText = OV_TEXT("Виникла помилка при генерації особистого ключа");
  return WithDeviceContext(hContext, pszText, [&](OVDeviceContext& context) -> DWORD {
    // This extension is optional, so it can be null even though the device opened without an
    // error.
    IKeysExtension* pKeys = context.KeysExtension();
    if (pKeys == nullptr)
      return CtxFail(pszText, OV_ERROR_NOT_SUPPORTED);
    const DWORD dwSize1 = FirstKeySize(dwFirstKind);
    const DWORD dwSize2 = SecondKeySize(dwSecondKind);
    // Kinds and output pointers are all tested before the device is asked, so a bad call makes no
    // keys that nobody could receive.
    if (dwSize1 == 0 || dwSize2 == 0 || ppBuffer1 == nullptr || pdwLength1 == nullptr || ppBuffer2 == nullptr ||
        pdwLength2 == nullptr)
      return CtxFail(pszText, OV_ERROR_BAD_PARAMETER);
    BYTE* pDevice1 = nullptr;
    BYTE* pDevice2 = nullptr;
    DWORD dwLength1 = 0, dwLength2 = 0;
    // On failure the device may have filled one buffer and not the other, so each is freed on its
    // own test. They belong to the keys extension and must go back through its FreeMemory, not
    // through Free.
    if (!pKeys->GenerateKeys(dwSize1, dwSize2, &pDevice1, &dwLength1, &pDevice2, &dwLength2)) {
      if (pDevice1 != nullptr)
        pKeys->FreeMemory(pDevice1);
      if (pDevice2 != nullptr)
        pKeys->FreeMemory(pDevice2);
      return CtxFail(pszText, OV_ERROR_KEY_MEDIA);
    }
    // The results are copied into library memory, so the caller's buffers do not depend on the
    // device object and can outlive the context.
    auto* pOut1 = static_cast<BYTE*>(Alloc(dwLength1));
    // The second block is tried only after the first succeeded, so a second pointer that is not
    // null proves that both exist. The tests below rely on this.
    auto* pOut2 = pOut1 != nullptr ? static_cast<BYTE*>(Alloc(dwLength2)) : nullptr;
    if (pOut2 != nullptr) {
      // A buffer of length zero may come with a null pointer, which memcpy must not be given.
      if (dwLength1 != 0)
        memcpy(pOut1, pDevice1, dwLength1);
      if (dwLength2 != 0)
        memcpy(pOut2, pDevice2, dwLength2);
    }
    // The device's buffers are freed before the allocation result is judged, so success and
    // failure share this one place.
    if (pDevice1 != nullptr)
      pKeys->FreeMemory(pDevice1);
    if (pDevice2 != nullptr)
      pKeys->FreeMemory(pDevice2);
    // The first block may exist without the second; Free accepts null for the case where neither
    // does. The caller's four outputs are written only past this point, so a failed call leaves
    // them as they were.
    if (pOut2 == nullptr) {
      Free(pOut1);
      return CtxFail(pszText, OV_ERROR_MEMORY);
    }
    *ppBuffer1 = pOut1;
    *pdwLength1 = dwLength1;
    *ppBuffer2 = pOut2;
    *pdwLength2 = dwLength2;
    return 0;
  });
}
