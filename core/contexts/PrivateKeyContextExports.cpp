// The exports that read or open a private key into a new key context of a
// library context, free key contexts and hand out their own certificates.
// Each is a frame over the key context's method; the reading itself is the
// one the library's current key is read with.

#include "SecureWipe.h"
#include "contexts/ContextFrames.h"
#include "contexts/PrivateKeyContext.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"

namespace {

// Shared by the four reading exports; opening a key on a device passes its own text to the same
// frame.
const char* ReadText() { return OV_TEXT("Виникла помилка при зчитуванні особистого ключа"); }
const char* OwnCertificateText() { return OV_TEXT("Виникла помилка при отриманні сертифіката особистого ключа"); }

// Resets the flag alone, so the other fields keep what they held and mean nothing while isFilled
// is 0. The reading exports call this before entering the frame: a read that fails early, even on
// the context handle, then can't leave a flag set by a previous read. A null pointer is accepted,
// as the owner record is optional.
void ClearOwnerInfo(OrvelOwnerInfo* pOwnerInfo) {
  if (pOwnerInfo != nullptr)
    pOwnerInfo->isFilled = 0;
}

// The read frame: a new key context of the library context, loaded by
// `load`, entered into the owner's key table and the registry.
template <class Load>
DWORD ReadIntoKeyContext(void* hContext, void** phKeyContext, const char* pszMessage, Load&& load) noexcept {
  // The lambdas capture locals and parameters by reference, so they are valid only while this call
  // is running and must not be stored.
  return WithLibraryContext(hContext, pszMessage, [&](OVContext& context) -> DWORD {
    return CreateChild<OVPrivateKeyContext>(
        PrivateKeyContextRegistry, OVContext::kKeyTable, context, phKeyContext, pszMessage,
        [&](OVPrivateKeyContext& key) -> DWORD {
          // The options start from the library context's own settings, but the UI mode is then
          // overwritten from the library-wide state, so it is the same for every context. Keep
          // this order, or the context's value would win.
          KeyReadOptions options = KeyReadOptions::Of(context);
          options.bUIMode = TheLibraryState().UIMode() != 0;
          return load(key, options);
        });
  });
}

// The own-certificate frame: the certificate `find` gives, handed out as the
// context's extended record and encoding.
template <class Find>
DWORD HandOutOwnCertificate(void* hKeyContext, OrvelCertificateInfoEx** ppInfo, BYTE** ppData, DWORD* pdwLength,
                            Find&& find) noexcept {
  // Looks the handle up in the same registry and table that ReadIntoKeyContext enters keys into.
  // The owner is needed beside the key because the owner's method produces the record and the
  // encoding.
  return WithChild<OVPrivateKeyContext>(
      PrivateKeyContextRegistry, OVContext::kKeyTable, hKeyContext, OwnCertificateText(),
      [&](OVContext& owner, OVPrivateKeyContext& key) -> DWORD {
        IPKICertificate* pCertificate = nullptr;
        const DWORD r = find(key, &pCertificate);
        // The finder's code goes back unchanged, without passing through CtxFail. This return
        // comes before the holder exists, so a finder must not leave a reference in pCertificate
        // together with an error.
        if (r != 0)
          return r;
        // Holds the certificate until the lambda ends, so a successful and a failed handing out
        // both leave through the same cleanup.
        ov::RefHolder<IPKICertificate> held(pCertificate);
        const DWORD dwHanded = owner.GetCertificateInfoExAndData(pCertificate, ppInfo, ppData, pdwLength);
        return dwHanded == 0 ? 0 : CtxFail(OwnCertificateText(), dwHanded);
      });
}

}  // namespace

OV_EXPORT OVErrorCode OVCtxReadPrivateKey(void* hContext, const OrvelKeyMedia* pKeyMedia, void** phKeyContext,
                                          OrvelOwnerInfo* pOwnerInfo) {
  ClearOwnerInfo(pOwnerInfo);
  return ReadIntoKeyContext(hContext, phKeyContext, ReadText(),
                            [&](OVPrivateKeyContext& key, const KeyReadOptions& options) {
                              return key.ReadPrivateKey(pKeyMedia, options, pOwnerInfo);
                            });
}

// The caller keeps ownership of pData: it is neither wiped nor freed here, unlike the buffer that
// OVCtxReadPrivateKeyFile loads for itself.
OV_EXPORT OVErrorCode OVCtxReadPrivateKeyBinary(void* hContext, const BYTE* pData, DWORD dwDataLength,
                                                const char* pszPassword, void** phKeyContext,
                                                OrvelOwnerInfo* pOwnerInfo) {
  ClearOwnerInfo(pOwnerInfo);
  return ReadIntoKeyContext(hContext, phKeyContext, ReadText(),
                            [&](OVPrivateKeyContext& key, const KeyReadOptions& options) {
                              return key.ReadPrivateKeyBinary(pData, dwDataLength, pszPassword, options, pOwnerInfo);
                            });
}

// Loads the whole file into memory and then follows the same path as OVCtxReadPrivateKeyBinary.
// The file is read inside the frame's loader, so it is not touched unless the frame gets as far as
// calling it.
OV_EXPORT OVErrorCode OVCtxReadPrivateKeyFile(void* hContext, const char* pszFileName, const char* pszPassword,
                                              void** phKeyContext, OrvelOwnerInfo* pOwnerInfo) {
  ClearOwnerInfo(pOwnerInfo);
  return ReadIntoKeyContext(hContext, phKeyContext, ReadText(),
                            [&](OVPrivateKeyContext& key, const KeyReadOptions& options) -> DWORD {
                              BYTE* pData = nullptr;
                              DWORD dwSize = 0;
                              // An empty file is unreadable too.
                              if (pszFileName == nullptr || !ReadFileData(pszFileName, &pData, &dwSize, 0)) {
                                // A null name short-circuits the test before ReadFileData is
                                // called, and ends in the same message and code as a file that
                                // can't be read.
                                ReportError(OV_TEXT("Виникла помилка при зчитуванні файла з особистим ключем"), 0,
                                            FALSE);
                                return OV_ERROR_BAD_PARAMETER;
                              }
                              // The result is kept rather than returned at once, because the
                              // buffer must be cleaned up whether or not the key was read.
                              const DWORD r = key.ReadPrivateKeyBinary(pData, dwSize, pszPassword, options,
                                                                       pOwnerInfo);
                              // The buffer holds the private key file's contents, so it is wiped
                              // before being freed; after delete[] the memory could no longer be
                              // touched.
                              ov::SecureWipe(pData, dwSize);
                              delete[] pData;
                              return r;
                            });
}

OV_EXPORT OVErrorCode OVCtxReadNamedPrivateKey(void* hContext, const OrvelKeyMedia* pKeyMedia, const char* pszName,
                                               const char* pszLabel, void** phKeyContext,
                                               OrvelOwnerInfo* pOwnerInfo) {
  ClearOwnerInfo(pOwnerInfo);
  return ReadIntoKeyContext(hContext, phKeyContext, ReadText(),
                            [&](OVPrivateKeyContext& key, const KeyReadOptions& options) {
                              return key.ReadNamedPrivateKey(pKeyMedia, pszName, pszLabel, options, pOwnerInfo);
                            });
}

// Takes no owner record, so there is nothing to clear first.
OV_EXPORT OVErrorCode OVCtxOpenPrivateKey(void* hContext, const OrvelKeyMedia* pKeyMedia, void** phKeyContext) {
  return ReadIntoKeyContext(hContext, phKeyContext, OV_TEXT("Виникла помилка при відкритті особистого ключа"),
                            [&](OVPrivateKeyContext& key, const KeyReadOptions& options) {
                              return key.OpenKeyOnDevice(pKeyMedia, options);
                            });
}

// Must name the same registry and table as the creation in ReadIntoKeyContext. It returns nothing,
// so the caller isn't told whether the handle was found.
OV_EXPORT void OVCtxFreePrivateKey(void* hKeyContext) {
  ReleaseChild(PrivateKeyContextRegistry, OVContext::kKeyTable, hKeyContext);
}

OV_EXPORT OVErrorCode OVCtxGetOwnCertificate(void* hKeyContext, DWORD dwKeyKind, DWORD dwKeyUsage,
                                             OrvelCertificateInfoEx** ppInfo, BYTE** ppData, DWORD* pdwLength) {
  return HandOutOwnCertificate(hKeyContext, ppInfo, ppData, pdwLength,
                               [&](OVPrivateKeyContext& key, IPKICertificate** ppCertificate) {
                                 return key.GetOwnCertificate(dwKeyKind, dwKeyUsage, ppCertificate);
                               });
}

// Selects by position where OVCtxGetOwnCertificate selects by key kind and usage. The code
// EnumOwnCertificates gives for an index without a certificate reaches the caller as it is,
// through the early return in HandOutOwnCertificate.
OV_EXPORT OVErrorCode OVCtxEnumOwnCertificates(void* hKeyContext, DWORD dwIndex, OrvelCertificateInfoEx** ppInfo,
                                               BYTE** ppData, DWORD* pdwLength) {
  return HandOutOwnCertificate(hKeyContext, ppInfo, ppData, pdwLength,
                               [&](OVPrivateKeyContext& key, IPKICertificate** ppCertificate) {
                                 return key.EnumOwnCertificates(dwIndex, ppCertificate);
                               });
}
