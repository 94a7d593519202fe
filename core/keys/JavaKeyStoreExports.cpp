// ov: own unit (file-local names shared with other files)
// The exports that list the private-key entries of a Java KeyStore and take
// one out: its protected key as the store holds it and its certificate
// chain. The store itself is read by the formats adapter, which never reads
// outside the bytes given.

#include <string.h>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ExportGuard.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "keys/KeyExportSupport.h"
#include "ovsign.h"

namespace {

// Each file export loads its file into a StoreFile and hands the bytes to the in-memory export of
// the same purpose, so the lookup exists once. Taking a key goes header, entry, key, certificates,
// each step working on the blob an earlier one filled. What the caller receives is copied into
// memory of the formats object: the certificate arrays go back through OVFreeCertificatesArray,
// which TakeCertificates also uses to undo a half-filled result. Key and certificates can be asked
// for separately, and neither is handed out unless the whole call succeeds.
const char* TakeFailedText() { return OV_TEXT("Виникла помилка при отриманні ключа з ключового контейнера Java"); }

// A store file's bytes for the length of an export, wiped after.
class StoreFile {
 public:
  // A null name skips the read and leaves m_bRead false, so callers see it exactly like a file
  // that could not be read.
  explicit StoreFile(const char* pszFileName) {
    m_bRead = pszFileName != nullptr && ReadFileData(pszFileName, &m_pData, &m_dwSize, 0);
  }
  // The wipe has to come before delete[], while the buffer still belongs to this object. The
  // buffer must come from new[], as it is released with delete[].
  ~StoreFile() {
    if (m_pData != nullptr)
      ov::SecureWipe(m_pData, m_dwSize);
    delete[] m_pData;
  }
  // A copy would share m_pData, and both destructors would then wipe and delete the same buffer.
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;
  bool Read() const { return m_bRead; }
  const BYTE* Data() const { return m_pData; }
  DWORD Size() const { return m_dwSize; }

 private:
  BYTE* m_pData = nullptr;
  DWORD m_dwSize = 0;
  bool m_bRead = false;
};

// The certificates of a bundle, each in library memory.
DWORD TakeCertificates(SPKIFormats* pFormats, const Blob* pBundle, DWORD* pdwCount, BYTE*** pppCertificates,
                       DWORD** ppdwLengths) {
  ov::RefHolder<IPKISignedData> bundle;
  if (!pFormats->DecodeSignedData(pBundle, bundle.out()) || !bundle)
    return OV_ERROR_DATA_FORMAT;
  DWORD dwCount = 0;
  // The count is found by asking for rising indexes until one fails: with two certificates,
  // indexes 0 and 1 succeed, 2 fails and dwCount stays 2.
  for (ov::RefHolder<IPKICertificate> c; pFormats->GetSignedDataCertificate(bundle.get(), dwCount, c.out()) && c;)
    ++dwCount;
  // An empty bundle still gets arrays of one element, so a null pointer here means only that
  // memory ran out. Such a call succeeds with a count of 0.
  auto** ppCertificates = static_cast<BYTE**>(pFormats->AllocMemory((dwCount ? dwCount : 1) * sizeof(BYTE*)));
  auto* pdwLengths = static_cast<DWORD*>(pFormats->AllocMemory((dwCount ? dwCount : 1) * sizeof(DWORD)));
  if (ppCertificates == nullptr || pdwLengths == nullptr) {
    pFormats->FreeMemory(ppCertificates);
    pFormats->FreeMemory(pdwLengths);
    return OV_ERROR_MEMORY;
  }
  // Both arrays are zeroed because the cleanup below walks all dwCount slots, including those the
  // loop never reached. Without this it would free garbage pointers.
  memset(ppCertificates, 0, (dwCount ? dwCount : 1) * sizeof(BYTE*));
  memset(pdwLengths, 0, (dwCount ? dwCount : 1) * sizeof(DWORD));
  DWORD r = 0;
  for (DWORD i = 0; i < dwCount && r == 0; ++i) {
    ov::RefHolder<IPKICertificate> certificate;
    Blob encoded = {0, nullptr};
    if (!pFormats->GetSignedDataCertificate(bundle.get(), i, certificate.out()) || !certificate ||
        certificate->Encode(&encoded) != 0) {
      r = OV_ERROR_MEMORY;
      break;
    }
    // The copy lets the encoded blob be freed at once and gives the caller memory that does not
    // depend on the bundle. A zero length still asks for one byte, so null keeps meaning a failed
    // allocation.
    ppCertificates[i] = static_cast<BYTE*>(pFormats->AllocMemory(encoded.length ? encoded.length : 1));
    if (ppCertificates[i] != nullptr) {
      memcpy(ppCertificates[i], encoded.data, encoded.length);
      pdwLengths[i] = static_cast<DWORD>(encoded.length);
    } else {
      r = OV_ERROR_MEMORY;
    }
    // Reached after a good copy and after a failed allocation alike, so the encoding is released
    // on both paths.
    pFormats->FreeBlob(&encoded);
  }
  if (r != 0) {
    // The outputs have not been written yet, so a failure at the third of five certificates frees
    // the two copies and both arrays and leaves the caller's values as they were.
    OVFreeCertificatesArray(dwCount, ppCertificates, pdwLengths);
    return r;
  }
  *pdwCount = dwCount;
  *pppCertificates = ppCertificates;
  *ppdwLengths = pdwLengths;
  return 0;
}

}  // namespace

OVSIGN_API OVErrorCode OVEnumJKSPrivateKeys(const BYTE* pbKeyStore, DWORD dwKeyStoreLength, DWORD dwIndex,
                                            char** ppszAlias) {
  return OVExport({{pbKeyStore, dwKeyStoreLength}}, [&]() -> DWORD {
    SPKIFormats* pFormats = ThePKIFormats();
    // This check stands before the first write through ppszAlias, and it is the one case reported
    // as a bad parameter.
    if (ppszAlias == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    *ppszAlias = nullptr;
    if (pFormats == nullptr || pbKeyStore == nullptr)
      return OV_ERROR_END_OF_ENUM;
    const Blob store = {dwKeyStoreLength, const_cast<BYTE*>(pbKeyStore)};
    // Each false from the adapter becomes the end of the enumeration, so a caller's loop over
    // rising indexes simply stops there.
    return pFormats->EnumJavaKeyStoreAliases(&store, dwIndex, ppszAlias) ? 0 : OV_ERROR_END_OF_ENUM;
  });
}

OVSIGN_API OVErrorCode OVEnumJKSPrivateKeysFile(const char* pszFileName, DWORD dwIndex, char** ppszAlias) {
  return OVExport([&]() -> DWORD {
    // Cleared here as well, because a failed read returns before the inner export gets to clear
    // it. A null ppszAlias is passed on and refused there.
    if (ppszAlias != nullptr)
      *ppszAlias = nullptr;
    StoreFile file(pszFileName);
    if (!file.Read())
      return OV_ERROR_BAD_PARAMETER;
    return OVEnumJKSPrivateKeys(file.Data(), file.Size(), dwIndex, ppszAlias);
  });
}

OVSIGN_API OVErrorCode OVGetJKSPrivateKey(const BYTE* pbKeyStore, DWORD dwKeyStoreLength, const char* pszAlias,
                                          BYTE** ppbPrivateKey, DWORD* pdwPrivateKeyLength,
                                          DWORD* pdwCertificatesCount, BYTE*** pppbCertificates,
                                          DWORD** ppdwCertificatesLength) {
  return OVExport({{pbKeyStore, dwKeyStoreLength}}, [&]() -> DWORD {
    // The key pointers form one group and the three certificate pointers another. One null in a
    // group switches the whole group off, and its other pointers are then left untouched.
    const bool bKey = ppbPrivateKey != nullptr && pdwPrivateKeyLength != nullptr;
    const bool bCertificates =
        pdwCertificatesCount != nullptr && pppbCertificates != nullptr && ppdwCertificatesLength != nullptr;
    if (bKey) {
      *ppbPrivateKey = nullptr;
      *pdwPrivateKeyLength = 0;
    }
    if (bCertificates) {
      *pdwCertificatesCount = 0;
      *pppbCertificates = nullptr;
      *ppdwCertificatesLength = nullptr;
    }
    SPKIFormats* pFormats = ThePKIFormats();
    const Blob store = {dwKeyStoreLength, const_cast<BYTE*>(pbKeyStore)};
    DWORD dwVersion = 0;
    Blob entries = {0, nullptr}, entry = {0, nullptr}, key = {0, nullptr}, bundle = {0, nullptr};
    // The order matters: the header gives the version and the entries, the alias picks one entry,
    // and key and certificates are read from that entry. The first failure ends the chain, and an
    // unknown alias gets the same code as a damaged store. The certificates must be readable even
    // when only the key was asked for.
    if (pFormats == nullptr || pbKeyStore == nullptr ||
        !pFormats->ReadJavaKeyStoreHeader(&store, &dwVersion, nullptr, &entries) ||
        !pFormats->FindJavaKeyStoreEntry(dwVersion, pszAlias, &entries, &entry) ||
        !pFormats->GetJavaKeyStoreEntryKey(&entry, &key) ||
        !pFormats->GetJavaKeyStoreEntryCertificates(dwVersion, &entry, &bundle)) {
      ReportError(OV_TEXT("Виникла помилка при розборі ключового контейнера Java"), OV_ERROR_DATA_FORMAT, IsExportSilent());
      return OV_ERROR_DATA_FORMAT;
    }
    BYTE* pKey = nullptr;
    if (bKey) {
      pKey = static_cast<BYTE*>(pFormats->AllocMemory(key.length ? key.length : 1));
      if (pKey == nullptr) {
        pFormats->FreeBlob(&bundle);
        ReportError(TakeFailedText(), OV_ERROR_MEMORY, IsExportSilent());
        return OV_ERROR_MEMORY;
      }
      memcpy(pKey, key.data, key.length);
    }
    DWORD r = 0;
    if (bCertificates)
      r = TakeCertificates(pFormats, &bundle, pdwCertificatesCount, pppbCertificates, ppdwCertificatesLength);
    // Freed before r is looked at, so success and failure both release the bundle.
    pFormats->FreeBlob(&bundle);
    if (r != 0) {
      if (pKey != nullptr) {
        // The key copy was never handed out, so it is wiped and freed here. The certificate
        // outputs still hold the null and 0 set at the start.
        ov::SecureWipe(pKey, key.length);
        pFormats->FreeMemory(pKey);
      }
      ReportError(TakeFailedText(), r, IsExportSilent());
      return r;
    }
    if (bKey) {
      *ppbPrivateKey = pKey;
      *pdwPrivateKeyLength = static_cast<DWORD>(key.length);
    }
    return 0;
  });
}

OVSIGN_API OVErrorCode OVGetJKSPrivateKeyFile(const char* pszFileName, const char* pszAlias, BYTE** ppbPrivateKey,
                                              DWORD* pdwPrivateKeyLength, DWORD* pdwCertificatesCount,
                                              BYTE*** pppbCertificates, DWORD** ppdwCertificatesLength) {
  return OVExport([&]() -> DWORD {
    StoreFile file(pszFileName);
    if (!file.Read()) {
      ReportError(OV_TEXT("Виникла помилка при зчитуванні файла з ключовим контейнером Java"), OV_ERROR_BAD_PARAMETER,
                  IsExportSilent());
      return OV_ERROR_BAD_PARAMETER;
    }
    // The file object lives until this call has returned, so the bytes stay valid throughout and
    // are wiped afterwards.
    return OVGetJKSPrivateKey(file.Data(), file.Size(), pszAlias, ppbPrivateKey, pdwPrivateKeyLength,
                              pdwCertificatesCount, pppbCertificates, ppdwCertificatesLength);
  });
}

OVSIGN_API void OVFreeCertificatesArray(DWORD dwCount, BYTE** ppbCertificates, DWORD* pdwCertificatesLength) {
  OVGuardVoid([&] {
    SPKIFormats* pFormats = ThePKIFormats();
    // The memory belongs to the formats object, so nothing is done while the library is not
    // initialized.
    if (!TheLibraryState().Initialized() || pFormats == nullptr)
      return;
    if (ppbCertificates != nullptr) {
      // dwCount must be the count returned with the array, since each slot below it is read and
      // freed.
      for (DWORD i = 0; i < dwCount; ++i) {
        pFormats->FreeMemory(ppbCertificates[i]);
        ppbCertificates[i] = nullptr;
      }
      pFormats->FreeMemory(ppbCertificates);
    }
    // The lengths are freed whether or not an array was given, so a caller who freed the
    // certificates separately can still return them here.
    pFormats->FreeMemory(pdwCertificatesLength);
  });
}
