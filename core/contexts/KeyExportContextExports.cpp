// The exports that tell of a key context's key and let it out: its entries'
// identifiers and key information, its keys as key containers or one PFX
// (to memory or to a new file), and the certificate of an identifier. Each
// is a frame over the key context's own operation; identifiers cross the C
// interface as the 96-character texts and lists of KeyIdentifierTexts.h.

#include <vector>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "contexts/ContextFrames.h"
#include "contexts/KeyIdentifierTexts.h"
#include "contexts/PrivateKeyContext.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/CtxRegistriesStartup.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "keys/CAPrivateKeyManager.h"
#include "keys/KeyExportSupport.h"

namespace {

// These texts are functions, so OV_TEXT is evaluated at each call and not once when the library
// loads.
const char* KeyInfoText() { return OV_TEXT("Виникла помилка при отриманні інформації про особистий ключ"); }
const char* ExportText() { return OV_TEXT("Виникла помилка при експорті особистого ключа"); }
const char* KeyFileText() { return OV_TEXT("Виникла помилка при записі файла з особистим ключем"); }

// The key context of the handle in its owner's table: a handle no registry
// holds is reported with the export's text, a key context its owner no
// longer holds with the body's.
template <class Body>
DWORD WithKeyContext(void* hKeyContext, const char* pszExportText, const char* pszBodyText, Body&& body) noexcept {
  // Two lookups run in turn: the registry gives the owner of the handle, then the owner's key
  // table gives the key context itself. Body runs only when both succeed, and its result becomes
  // the export's result.
  return WithChildOwner(PrivateKeyContextRegistry, hKeyContext, pszExportText,
                        [&](OVContext& owner, void* hChild) -> DWORD {
                          // The handle is looked up again under the owner, because the key context
                          // may be gone from the table although the registry still named its
                          // owner.
                          OVObject* pChild = owner.AcquireChild(OVContext::kKeyTable, hChild);
                          if (pChild == nullptr)
                            return CtxFail(pszBodyText, OV_ERROR_BAD_PARAMETER);
                          // The hold spans the whole call of body, so the key context stays usable
                          // until body has returned its result.
                          CtxHold hold{pChild};
                          // The cast has no check at run time; it relies on kKeyTable holding
                          // nothing but private key contexts.
                          return body(owner, *static_cast<OVPrivateKeyContext*>(pChild));
                        });
}

// A block the caller asked for is handed out, else freed; 0.
DWORD HandOutOrFree(Blob* pBlob, BYTE** ppData, DWORD* pdwLength) {
  // Both pointers are needed, since a block without its length is of no use to the caller. With
  // only one given, neither is written, the block is freed here, and the result is still 0.
  if (ppData == nullptr || pdwLength == nullptr)
    ThePKIFormats()->FreeBlob(pBlob);
  else
    HandOutBlob(pBlob, ppData, pdwLength);
  return 0;
}

// A key container block that leaves through a file: written to a new
// private file, then wiped and freed whatever happened.
DWORD WriteKeyFile(const char* pszFileName, BYTE* pData, DWORD dwLength) {
  // The result is kept and not returned at once, so that a failed write also passes through the
  // wipe and the free below.
  const int bWritten = WriteNewPrivateFile(pszFileName, pData, dwLength);
  // The wipe has to come before the free: afterwards the memory is no longer ours to write, and
  // the key container would stay behind in the heap.
  ov::SecureWipe(pData, dwLength);
  FormatsFreeMemory(pData);
  return bWritten ? 0 : CtxFileFault(KeyFileText());
}

// Shared by the memory and the file export. Errors of the identifier are reported here with the
// export text, while a result of the key context's own operation is passed on unchanged.
DWORD ExportContainer(OVPrivateKeyContext& key, const char* pszPassword, const char* pszKeyID, BYTE** ppData,
                      DWORD* pdwLength) {
  BYTE id[kKeyIDBytes];
  if (pszKeyID == nullptr)
    return CtxFail(ExportText(), OV_ERROR_BAD_PARAMETER);
  // Text shorter than the full form is right-aligned: "AB cd" gives thirty zero bytes, then AB and
  // CD. Text that is no identifier, such as "zz", ends here with 33.
  if (!ParseKeyIDText(key.GetOwner()->GetPKIFormats(), pszKeyID, id))
    return CtxFail(ExportText(), OV_ERROR_DATA_FORMAT);
  Blob container = {0, nullptr};
  if (const DWORD r = key.ExportKeyContainer(pszPassword, 1, id, &container, IsExportSilent()))
    return r;
  return HandOutOrFree(&container, ppData, pdwLength);
}

// The u32 option is every key's word whether its own identifier names its
// certificate; the option value whether the certificates go in with their
// chains.
DWORD ExportPFX(OVPrivateKeyContext& key, const char* pszPassword, DWORD dwOption, DWORD dwCount,
                DWORD dwWithCertificates, const char* pszKeyIDs, BYTE** ppData, DWORD* pdwLength) {
  // The identifiers lie end to end without separators, kKeyIDBytes for each, in the order of the
  // list.
  std::vector<BYTE> ids;
  // The count must agree with the list: a count one above the number of items is refused, as is a
  // count of 1 with a null list. This comes before the flags are made, so their size rests on a
  // count the list has borne out.
  if (const DWORD r = ParseKeyIDList(key.GetOwner()->GetPKIFormats(), pszKeyIDs, dwCount, &ids))
    return CtxFail(ExportText(), r);
  // One word for each identifier, parallel to ids: a count of 2 with option 1 gives {1, 1}.
  const std::vector<uint32_t> flags(dwCount, dwOption);
  Blob pfx = {0, nullptr};
  // Any nonzero value counts as yes, so 2 is passed on as TRUE.
  if (const DWORD r = key.ExportKeyContainerPFX(pszPassword, dwCount, ids.data(), flags.data(),
                                                dwWithCertificates != 0 ? TRUE : FALSE, &pfx, IsExportSilent()))
    return r;
  return HandOutOrFree(&pfx, ppData, pdwLength);
}

}  // namespace

OV_EXPORT OVErrorCode OVCtxEnumPrivateKeyInfo(void* hKeyContext, DWORD dwIndex, BYTE** ppKeyInfo,
                                              DWORD* pdwKeyInfoLength, DWORD* pdwKeyIDsCount, char** ppszKeyIDs) {
  return WithKeyContext(hKeyContext, KeyInfoText(), KeyInfoText(),
                        [&](OVContext& owner, OVPrivateKeyContext& key) -> DWORD {
                          // An entry has at most four identifiers.
                          BYTE ids[4 * kKeyIDBytes] = {};
                          // Goes in as the room in ids, counted in identifiers, and comes back as
                          // the number the entry has; the list and the caller's count are both
                          // made from it.
                          DWORD dwCount = 4;
                          ULONGLONG qwUsage = 0;
                          // An index beyond the entries ends here, before any output of the caller
                          // is touched.
                          if (const DWORD r = key.EnumKeyInfo(dwIndex, &dwCount, ids, &qwUsage))
                            return r;
                          // The key information is made only if both its pointers are given, so a
                          // caller can ask for the list or the count alone.
                          const bool bInfo = ppKeyInfo != nullptr && pdwKeyInfoLength != nullptr;
                          Blob info = {0, nullptr};
                          if (bInfo) {
                            CAPrivateKeyManager manager;
                            if (const DWORD r = manager.GetPrivateKeyInfo(key.GetPrivateKeyForUsage(0), &info,
                                                                          IsExportSilent(), nullptr))
                              return r;
                          }
                          char* pszList = nullptr;
                          if (ppszKeyIDs != nullptr) {
                            // This is the last step that can return an error, and outputs are
                            // written only after it. The key information already made has no owner
                            // yet, so it is freed before the error goes out.
                            if (const DWORD r = MakeKeyIDList(owner.GetPKIFormats(), ids, dwCount, &pszList)) {
                              owner.GetPKIFormats()->FreeBlob(&info);
                              return CtxFail(KeyInfoText(), r);
                            }
                            *ppszKeyIDs = pszList;
                          }
                          if (bInfo)
                            HandOutBlob(&info, ppKeyInfo, pdwKeyInfoLength);
                          if (pdwKeyIDsCount != nullptr)
                            *pdwKeyIDsCount = dwCount;
                          return 0;
                        });
}

OV_EXPORT OVErrorCode OVCtxExportPrivateKeyContainer(void* hKeyContext, const char* pszPassword,
                                                     const char* pszKeyID, BYTE** ppContainer,
                                                     DWORD* pdwContainerLength) {
  return WithKeyContext(hKeyContext, ExportText(), ExportText(), [&](OVContext&, OVPrivateKeyContext& key) {
    return ExportContainer(key, pszPassword, pszKeyID, ppContainer, pdwContainerLength);
  });
}

OV_EXPORT OVErrorCode OVCtxExportPrivateKeyContainerFile(void* hKeyContext, const char* pszPassword,
                                                         const char* pszKeyID, const char* pszFileName) {
  return WithKeyContext(hKeyContext, ExportText(), ExportText(), [&](OVContext&, OVPrivateKeyContext& key) -> DWORD {
    // Both locals are passed as outputs, so a successful export always hands its block over, and
    // WriteKeyFile then wipes and frees it. The file is not touched until the export has
    // succeeded.
    BYTE* pData = nullptr;
    DWORD dwLength = 0;
    if (const DWORD r = ExportContainer(key, pszPassword, pszKeyID, &pData, &dwLength))
      return r;
    return WriteKeyFile(pszFileName, pData, dwLength);
  });
}

OV_EXPORT OVErrorCode OVCtxExportPrivateKeyPFXContainer(void* hKeyContext, const char* pszPassword, DWORD dwOption,
                                                        DWORD dwKeyIDsCount, DWORD dwWithCertificates,
                                                        const char* pszKeyIDs, BYTE** ppContainer,
                                                        DWORD* pdwContainerLength) {
  // The list is a run of zero-terminated items closed by an empty one: two identifiers in full
  // form take 97 + 97 + 1 = 195 bytes.
  return WithKeyContext(hKeyContext, ExportText(), ExportText(), [&](OVContext&, OVPrivateKeyContext& key) {
    return ExportPFX(key, pszPassword, dwOption, dwKeyIDsCount, dwWithCertificates, pszKeyIDs, ppContainer,
                     pdwContainerLength);
  });
}

OV_EXPORT OVErrorCode OVCtxExportPrivateKeyPFXContainerFile(void* hKeyContext, const char* pszPassword,
                                                            DWORD dwOption, DWORD dwKeyIDsCount,
                                                            DWORD dwWithCertificates, const char* pszKeyIDs,
                                                            const char* pszFileName) {
  return WithKeyContext(hKeyContext, ExportText(), ExportText(), [&](OVContext&, OVPrivateKeyContext& key) -> DWORD {
    BYTE* pData = nullptr;
    DWORD dwLength = 0;
    if (const DWORD r =
            ExportPFX(key, pszPassword, dwOption, dwKeyIDsCount, dwWithCertificates, pszKeyIDs, &pData, &dwLength))
      return r;
    return WriteKeyFile(pszFileName, pData, dwLength);
  });
}

OV_EXPORT OVErrorCode OVCtxGetCertificateFromPrivateKey(void* hKeyContext, const char* pszKeyID,
                                                        OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                                        DWORD* pdwCertificateLength) {
  // Used for an unknown handle and a bad identifier; a key context its owner no longer holds is
  // reported with the export text, and a failure to give out the certificate with a text of its
  // own.
  const char* pszText = OV_TEXT("Виникла помилка при отриманні сертифіката");
  return WithKeyContext(hKeyContext, pszText, ExportText(), [&](OVContext& owner, OVPrivateKeyContext& key) -> DWORD {
    BYTE id[kKeyIDBytes];
    // A missing identifier is the caller's fault, not the own certificate.
    if (pszKeyID == nullptr)
      return CtxFail(pszText, OV_ERROR_BAD_PARAMETER);
    if (!ParseKeyIDText(owner.GetPKIFormats(), pszKeyID, id))
      return CtxFail(pszText, OV_ERROR_DATA_FORMAT);
    IPKICertificate* pCertificate = nullptr;
    // A well-formed identifier that matches no certificate, such as "AB CD", fails here and leaves
    // the outputs as they were.
    if (const DWORD r = key.GetCertificateFromKey(id, &pCertificate))
      return r;
    // Holds the certificate until its information and data have been made from it, and lets it go
    // on every way out.
    ov::RefHolder<IPKICertificate> held(pCertificate);
    return CtxReported(OV_TEXT("Виникла помилка при отриманні сертифіката особистого ключа"),
                       owner.GetCertificateInfoExAndData(pCertificate, ppInfo, ppCertificate, pdwCertificateLength));
  });
}

OV_EXPORT OVErrorCode OVCtxGetPrivateKeyInfo(void* hKeyContext, BYTE** ppKeyInfo, DWORD* pdwKeyInfoLength) {
  const char* pszText = OV_TEXT("Виникла помилка при отриманні інформації про особистий ключ з носія ключової інформації");
  return WithKeyContext(hKeyContext, pszText, pszText, [&](OVContext&, OVPrivateKeyContext& key) -> DWORD {
    IPKIPrivateKey* pKey = key.GetPrivateKeyForUsage(0);
    // Checked before the manager is called, so a context without such a key is reported as a bad
    // parameter.
    if (pKey == nullptr)
      return CtxFail(pszText, OV_ERROR_BAD_PARAMETER);
    CAPrivateKeyManager manager;
    Blob info = {0, nullptr};
    if (const DWORD r = manager.GetPrivateKeyInfo(pKey, &info, IsExportSilent(), nullptr))
      return r;
    return HandOutOrFree(&info, ppKeyInfo, pdwKeyInfoLength);
  });
}
