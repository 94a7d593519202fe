// Key containers in the PFX (PKCS #12) form, and the opener and writer that
// choose among the container forms. The formats library does the PKCS #12
// work; here the keys become one key object and the certificates its
// certificate set. No password is ever tried but the caller's, and a PFX
// whose integrity code does not check with it is refused before any key is
// decrypted.

#include <cstring>
#include <vector>

#include "SecureBuffer.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/keys/PrivateKeys.h"

using namespace spkicms;
using spkikeys::ListOf;

namespace {

// The container kind marker a key read from a marked PFX carries.
const DWORD kKindMarker = 5;
const size_t kKindMarkerBytes = 8;
// The bit a container's word gets when the settings mark key attributes.
const ULONGLONG kMarkedWordBit = 0x80000000ULL;

// Container kinds.
const DWORD kKindOwnList = 1;
const DWORD kKindOwnSingle = 2;
const DWORD kKindPFX = 3;
const DWORD kKindPFXWithCertificates = 4;
const DWORD kKindLegacyBlob = 5;
const DWORD kKindJavaKeyStore = 6;

// The wrapped form: its magic, and the header and trailer lengths.
const BYTE kWrappedMagic[4] = {0x45, 0x6E, 0x69, 0x73};
const ULONGLONG kWrappedHeader = 17;


}  // namespace

BOOL SPKIFormats::CreateKeyContainerV2(IPKIKeyContainerV2** ppPFX) {
  if (!ppPFX) return FALSE;
  *ppPFX = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIKeyContainerV2> pfx;
    if (!m_pLibrary || m_pLibrary->CreateInstance(PKI_CLASS_PFX, PKI_IID_PFX, pfx.outVoid()) != 0 || !pfx)
      return FALSE;
    *ppPFX = pfx.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::DecodePFX(const Blob* pBlob, LPCSTR pszPassword, IPKIKeyContainerV2** ppPFX) {
  if (!ppPFX) return FALSE;
  *ppPFX = nullptr;
  if (!pBlob || !pBlob->data || !pBlob->length) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIKeyContainerV2> pfx;
    DWORD mac = 0;
    if (!CreateKeyContainerV2(pfx.out()) || pfx->Decode(pBlob) != 0 || pfx->HasMac(&mac) != 0) return FALSE;
    if (mac && pfx->VerifyMac(pszPassword) != 0) return FALSE;
    *ppPFX = pfx.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::GetPFXKey(IPKIKeyContainerV2* pPFX, LPCSTR pszPassword, DWORD dwIndex, IPKIPrivateKey** ppKey,
                            BOOL* pbHasID, BYTE* pID) {
  if (!ppKey) return FALSE;
  *ppKey = nullptr;
  if (!pPFX) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD hasId = 0;
    BYTE id[32];
    PKIRef<IPKIPrivateKey> key;
    if (pPFX->GetKey(pszPassword, dwIndex, key.out(), &hasId, id) != 0 || !key) return FALSE;
    if (pbHasID) *pbHasID = hasId ? TRUE : FALSE;
    if (pID) memcpy(pID, id, 32);
    *ppKey = key.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::GetPFXCertificate(IPKIKeyContainerV2* pPFX, LPCSTR pszPassword, DWORD dwIndex,
                                    IPKICertificate** ppCertificate) {
  if (!ppCertificate) return FALSE;
  *ppCertificate = nullptr;
  if (!pPFX) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    Blob der = {0, nullptr};
    if (pPFX->GetCertificate(pszPassword, dwIndex, &der) != 0) return FALSE;
    BOOL ok = DecodeCertificate(&der, ppCertificate);
    FreeBlob(&der);
    return ok;
  });
}

BOOL SPKIFormats::OpenPFX(const Blob* pBlob, LPCSTR pszPassword, BOOL bWrap, DWORD* pdwKind, IPKIPrivateKey** ppKey) {
  if (ppKey) *ppKey = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIKeyContainerV2> pfx;
    PKIRef<IPKIPrivateKey> key;
    if (!DecodePFX(pBlob, pszPassword, pfx.out()) || !CreatePrivateKeyObject(key.out())) return FALSE;
    PKIRef<IPKIPrivateKey3> list = ListOf(key.get());
    if (!list) return FALSE;
    DWORD keys = 0;
    for (;; ++keys) {
      PKIRef<IPKIPrivateKey> entry;
      BOOL hasId = FALSE;
      BYTE id[32];
      if (!GetPFXKey(pfx.get(), pszPassword, keys, entry.out(), &hasId, id)) break;
      if (list->AddEntry(entry.get(), hasId ? id : nullptr) != 0) return FALSE;
    }
    if (keys == 0) return FALSE;
    // The two values of the key media code, from whichever key bag has them.
    ov::SecureBytes value(1024);
    if (GetKeyContainerEntryValue1(key.get(), nullptr, value.data()) && !SetKeyContainerAttribute6(key.get(), value.data()))
      return FALSE;
    if (GetKeyContainerEntryValue2(key.get(), nullptr, value.data()) && !SetKeyContainerAttribute7(key.get(), value.data()))
      return FALSE;
    // The protected safes first (they need the password), then the plain
    // ones, each from index 0.
    DWORD certificates = 0;
    auto readCertificates = [&](LPCSTR password) {
      for (DWORD i = 0;; ++i) {
        Blob der = {0, nullptr};
        if (pfx->GetCertificate(password, i, &der) != 0) return true;
        DWORD r = list->AddCertificate(&der);
        FreeBlob(&der);
        if (r != 0) return false;
        ++certificates;
      }
    };
    if ((pszPassword && !readCertificates(pszPassword)) || !readCertificates(nullptr)) return FALSE;
    // A marked PFX marks the key, so that it is written marked again.
    PKIRef<IPKIPfxKeyAttributes> marking;
    ULONGLONG word = 0;
    if (pfx->QueryInterface(PKI_IID_PFX_KEY_ATTRIBUTES, marking.outVoid()) == 0 &&
        marking->GetKeyAttributeWord(&word) == 0 && word) {
      BYTE marker[kKindMarkerBytes];
      for (size_t i = 0; i < kKindMarkerBytes; ++i) marker[i] = (BYTE)(word >> (8 * i));
      Blob value = {kKindMarkerBytes, marker};
      if (!SetKeyContainerAttribute(key.get(), kKindMarker, &value)) return FALSE;
    }
    // With the wrap flag the keys take their positions, so that signing and
    // key agreement find them where they look.
    if (bWrap && !CheckKeyContainerKeys(key.get())) return FALSE;
    if (pdwKind) *pdwKind = certificates ? kKindPFXWithCertificates : kKindPFX;
    if (ppKey) *ppKey = key.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::OpenPFXContainer(const Blob* pBlob, LPCSTR pszPassword, IPKIPrivateKey** ppKey) {
  return OpenPFX(pBlob, pszPassword, TRUE, nullptr, ppKey);
}

BOOL SPKIFormats::AddKeyToPFX(IPKIKeyContainerV2* pPFX, IPKIPrivateKey* pKey, LPCSTR pszPassword, const BYTE* pID) {
  if (!pPFX || !pKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD national = 0, international = 0;
    if (!GetPrivateKeyFlags(pKey, &national, &international)) return FALSE;
    DWORD kind = national ? PKI_KEY_NATIONAL : (international & PKI_KEY_RSA) ? PKI_KEY_RSA : international;
    if (kind != PKI_KEY_NATIONAL && kind != PKI_KEY_RSA && kind != PKI_KEY_ECDSA) return FALSE;
    // RSA and ECDSA identifiers have 20 meaningful bytes.
    const DWORD idLength = kind == PKI_KEY_NATIONAL ? 32 : 20;
    // The PFX's word goes with every key bag, marked when the settings say
    // so; a PFX without one takes the key as it is.
    PKIRef<IPKIPfxKeyAttributes> marking;
    ULONGLONG word = 0;
    const bool bMarking = pPFX->QueryInterface(PKI_IID_PFX_KEY_ATTRIBUTES, marking.outVoid()) == 0 && marking;
    if (bMarking && marking->GetKeyAttributeWord(&word) != 0) return FALSE;
    // Without a word for the bag the key goes in as it is: the container
    // below only carries the word, and its key derivation (worked once to
    // seal it and once more to open it) would cost more than the PFX itself.
    if (!bMarking || (word == 0 && !m_dwMarkKeyAttributes))
      return pPFX->AddKey(pKey, kind, pszPassword, pID, pID ? idLength : 0) == 0;
    PKIRef<IPKIKeyContainer> container;
    if (!m_pLibrary ||
        m_pLibrary->CreateInstance(PKI_CLASS_KEY_CONTAINER, PKI_IID_KEY_CONTAINER, container.outVoid()) != 0 ||
        !container)
      return FALSE;
    PKIRef<IPKIKeyContainerWord> words;
    if (container->QueryInterface(PKI_IID_KEY_CONTAINER_WORD, words.outVoid()) != 0) return FALSE;
    const bool set = m_dwMarkKeyAttributes && words->SetAttributeWord(word | kMarkedWordBit) == 0;
    if (!set && word && words->SetAttributeWord(word) != 0) return FALSE;
    if (container->SetFormat(1) != 0 || container->Encrypt(pKey, pszPassword) != 0) return FALSE;
    return marking->AddKeyContainer(container.get(), pszPassword, pID, pID ? idLength : 0) == 0;
  });
}

BOOL SPKIFormats::AddKeysToPFX(IPKIKeyContainerV2* pPFX, IPKIPrivateKey* pKey, LPCSTR pszPassword) {
  if (!pPFX || !pKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The bags in their order, each key with its identifier or none.
    struct Bag {
      PKIRef<IPKIPrivateKey> key;
      bool hasId = false;
      BYTE id[32] = {0};
    };
    std::vector<Bag> bags;
    auto add = [&](PKIRef<IPKIPrivateKey>& key, const BYTE* id) {
      bags.emplace_back();
      bags.back().key = std::move(key);
      bags.back().hasId = id != nullptr;
      if (id) memcpy(bags.back().id, id, 32);
    };
    PKIRef<IPKIPrivateKey> list;
    if (IsKeyList(pKey)) {
      for (DWORD i = 0;; ++i) {
        PKIRef<IPKIPrivateKey> entry;
        BOOL hasId = FALSE;
        BYTE id[32];
        if (!GetKeyContainerEntryByIndex(pKey, i, entry.out(), nullptr, &hasId, id)) break;
        add(entry, hasId ? id : nullptr);
      }
      pKey->AddRef();
      *list.out() = pKey;
    } else {
      DWORD national = 0, international = 0;
      if (!GetPrivateKeyFlags(pKey, &national, &international)) return FALSE;
      if (national) {
        ULONGLONG signingBits = 0, agreementBits = 0;
        BYTE signingId[32], agreementId[32];
        PKIRef<IPKIPrivateKey> signing;
        if (!GetPrivateKeyInfo(pKey, &signingBits, &agreementBits, signingId, agreementId) ||
            !ExtractNationalSignatureKey(pKey, signing.out()))
          return FALSE;
        add(signing, signingId);
        if (agreementBits && memcmp(signingId, agreementId, 32) != 0) {
          PKIRef<IPKIPrivateKey> agreement;
          if (!ExtractNationalKeyAgreementKey(pKey, agreement.out())) return FALSE;
          add(agreement, agreementId);
        }
      }
      if (international & PKI_KEY_RSA) {
        DWORD length = 0;
        BYTE id[32];
        PKIRef<IPKIPrivateKey> rsa;
        if (!GetPrivateKeyRSAInfo(pKey, &length, id) || !ExtractRSAKey(pKey, rsa.out())) return FALSE;
        add(rsa, id);
      }
      if (international & PKI_KEY_ECDSA) {
        BOOL present = FALSE;
        BYTE id[32];
        PKIRef<IPKIPrivateKey> ecdsa;
        if (!GetECDSAKeyInfo(pKey, &present, id) || !ExtractECDSAKey(pKey, ecdsa.out())) return FALSE;
        add(ecdsa, id);
      }
    }
    if (bags.empty()) return FALSE;
    // The key's two values of the key media code ride on the last bag. The
    // extracted keys are copies; a key list's last entry keeps them, as the
    // list's entry values would.
    if (!list) {
      PKIRef<IPKIPrivateKey> holder;
      if (!CreatePrivateKeyObject(holder.out())) return FALSE;
      PKIRef<IPKIPrivateKey3> view = ListOf(holder.get());
      if (!view || view->AddEntry(bags.back().key.get(), nullptr) != 0) return FALSE;
      list = std::move(holder);
    }
    ov::SecureBytes value(1024);
    if (GetKeyContainerAttribute6(pKey, value.data()) && !SetKeyContainerEntryValue1(list.get(), nullptr, value.data()))
      return FALSE;
    if (GetKeyContainerAttribute7(pKey, value.data()) && !SetKeyContainerEntryValue2(list.get(), nullptr, value.data()))
      return FALSE;
    for (Bag& b : bags)
      if (!AddKeyToPFX(pPFX, b.key.get(), pszPassword, b.hasId ? b.id : nullptr)) return FALSE;
    return TRUE;
  });
}

BOOL SPKIFormats::AddCertificatesToPFX(IPKIKeyContainerV2* pPFX, IPKISignedData* pBundle, BOOL bNational,
                                       LPCSTR pszPassword) {
  if (!pPFX || !pBundle) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD count = 0;
    if (pBundle->GetCertificateCount(&count) != 0) return FALSE;
    if (count == 0) return TRUE;
    // No national algorithm protects a PFX here: both sets are the same.
    (void)bNational;
    for (DWORD i = 0; i < count; ++i) {
      PKIRef<IPKICertificate> cert;
      Blob der = {0, nullptr};
      if (pBundle->GetCertificate(i, cert.out()) != 0 || !cert || cert->Encode(&der) != 0) return FALSE;
      DWORD r = pPFX->AddCertificate(&der);
      FreeBlob(&der);
      if (r != 0) return FALSE;
    }
    return pPFX->SealCertificates(pszPassword) == 0;
  });
}

BOOL SPKIFormats::SealPFX(IPKIKeyContainerV2* pPFX, BOOL bNational, LPCSTR pszPassword, Blob* pBlob) {
  if (!pPFX || !pBlob) return FALSE;
  (void)bNational;
  return SPKIGuard(FALSE, [&]() -> BOOL { return pPFX->SetMac(pszPassword) == 0 && pPFX->Encode(pBlob) == 0; });
}

BOOL SPKIFormats::WriteKeyContainerV2(IPKIPrivateKey* pKey, IPKISignedData* pBundle, LPCSTR pszPassword,
                                      IPKIKeyContainerV2** ppPFX, Blob* pBlob) {
  if (ppPFX) *ppPFX = nullptr;
  if (!ppPFX && !pBlob) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BOOL national = FALSE;
    PKIRef<IPKIKeyContainerV2> pfx;
    if ((pKey && !HasNationalKey(pKey, &national)) || !CreateKeyContainerV2(pfx.out())) return FALSE;
    if (pKey && !AddKeysToPFX(pfx.get(), pKey, pszPassword)) return FALSE;
    if (pBundle && !AddCertificatesToPFX(pfx.get(), pBundle, national, pszPassword)) return FALSE;
    if (pBlob && !SealPFX(pfx.get(), national, pszPassword, pBlob)) return FALSE;
    if (ppPFX) *ppPFX = pfx.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::CreateKeyContainer(IPKIPrivateKey* pKey, LPCSTR pszPassword, Blob* pBlob) {
  if (!pKey || !pBlob || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIKeyContainer> container;
    return m_pLibrary->CreateInstance(PKI_CLASS_KEY_CONTAINER, PKI_IID_KEY_CONTAINER, container.outVoid()) == 0 &&
           container && container->SetFormat(0) == 0 && container->Encrypt(pKey, pszPassword) == 0 &&
           container->Encode(pBlob) == 0;
  });
}

BOOL SPKIFormats::OpenOwnKeyContainer(const Blob* pBlob, LPCSTR pszPassword, BOOL bWrap, BOOL* pbDecoded,
                                      DWORD* pdwKind, IPKIPrivateKey** ppKey) {
  *pbDecoded = FALSE;
  PKIRef<IPKIKeyContainer> container;
  if (!m_pLibrary ||
      m_pLibrary->CreateInstance(PKI_CLASS_KEY_CONTAINER, PKI_IID_KEY_CONTAINER, container.outVoid()) != 0 ||
      !container || container->Decode(pBlob) != 0)
    return FALSE;
  *pbDecoded = TRUE;
  PKIRef<IPKIPrivateKey> key;
  if (container->Decrypt(pszPassword, 1, key.out()) != 0 && container->Decrypt(pszPassword, 2, key.out()) != 0)
    return FALSE;
  // The key-list marker: the decrypted key holds entries.
  PKIRef<IPKIPrivateKey3> list = ListOf(key.get());
  DWORD entries = 0;
  if (!list || list->GetEntryCount(&entries) != 0) return FALSE;
  *pdwKind = entries ? kKindOwnList : kKindOwnSingle;
  if (bWrap && !entries) {
    PKIRef<IPKIPrivateKey> wrapped;
    PKIRef<IPKIPrivateKey3> wrappedList;
    if (!CreatePrivateKeyObject(wrapped.out()) || !(wrappedList = ListOf(wrapped.get())) ||
        wrappedList->AddEntry(key.get(), nullptr) != 0)
      return FALSE;
    *ppKey = wrapped.Detach();
    return TRUE;
  }
  *ppKey = key.Detach();
  return TRUE;
}

BOOL SPKIFormats::OpenWrappedKeyContainer(const Blob* pBlob, LPCSTR pszPassword, DWORD* pdwKind,
                                          IPKIPrivateKey** ppKey) {
  if (ppKey) *ppKey = nullptr;
  if (!pBlob || !pBlob->data || pBlob->length < kWrappedHeader || memcmp(pBlob->data, kWrappedMagic, 4) != 0)
    return FALSE;
  ULONGLONG trailer = (ULONGLONG)pBlob->data[7] | ((ULONGLONG)pBlob->data[8] << 8);
  if (trailer > pBlob->length - kWrappedHeader || pBlob->length - kWrappedHeader - trailer == 0) return FALSE;
  Blob inner = {pBlob->length - kWrappedHeader - trailer, pBlob->data + kWrappedHeader};
  return OpenKeyContainerEx(&inner, pszPassword, TRUE, pdwKind, ppKey);
}

BOOL SPKIFormats::OpenKeyContainerEx(const Blob* pBlob, LPCSTR pszPassword, BOOL bWrap, DWORD* pdwKind,
                                     IPKIPrivateKey** ppKey) {
  if (ppKey) *ppKey = nullptr;
  if (!pBlob || !pBlob->data || !pBlob->length || !ppKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD kind = 0;
    // A blob that is the system's own container opens with the password or
    // not at all: a wrong password is never tried as another form.
    BOOL own = FALSE;
    if (OpenOwnKeyContainer(pBlob, pszPassword, bWrap, &own, &kind, ppKey)) {
      if (pdwKind) *pdwKind = kind;
      return TRUE;
    }
    if (own) return FALSE;
    if (OpenPFX(pBlob, pszPassword, bWrap, &kind, ppKey)) {
      if (pdwKind) *pdwKind = kind;
      return TRUE;
    }
    // A Java KeyStore with all its keys under the one password, a legacy
    // blob, then a Java KeyStore's first private key alone.
    if (OpenJavaKeyStoreContainer(pBlob, pszPassword, ppKey)) {
      if (pdwKind) *pdwKind = kKindJavaKeyStore;
      return TRUE;
    }
    if (OpenLegacyKeyContainer(pBlob, pszPassword, ppKey)) {
      if (pdwKind) *pdwKind = kKindLegacyBlob;
      return TRUE;
    }
    if (GetJavaKeyStorePrivateKey(pBlob, nullptr, pszPassword, ppKey, nullptr)) {
      if (pdwKind) *pdwKind = kKindJavaKeyStore;
      return TRUE;
    }
    if (OpenWrappedKeyContainer(pBlob, pszPassword, &kind, ppKey)) {
      if (pdwKind) *pdwKind = kind;
      return TRUE;
    }
    return FALSE;
  });
}

BOOL SPKIFormats::WriteKeyContainerOfKind(DWORD dwKind, IPKIPrivateKey* pKey, LPCSTR pszPassword, Blob* pBlob) {
  if (!pKey || !pBlob) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (dwKind == kKindOwnList || dwKind == kKindOwnSingle) {
      // A key list takes its keys' positions before it is written.
      if (dwKind == kKindOwnList && IsKeyList(pKey) && !CheckKeyContainerKeys(pKey)) return FALSE;
      return CreateKeyContainer(pKey, pszPassword, pBlob);
    }
    BOOL has = FALSE;
    if (!HasPrivateKey(pKey, &has) || !has) return FALSE;
    PKIRef<IPKISignedData> bundle;
    if (dwKind == kKindPFXWithCertificates) {
      // The key object's own certificate set.
      PKIRef<IPKIPrivateKey3> list = ListOf(pKey);
      DWORD count = 0;
      if (!list || list->GetCertificateCount(&count) != 0 ||
          m_pLibrary->CreateInstance(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, bundle.outVoid()) != 0 || !bundle)
        return FALSE;
      for (DWORD i = 0; i < count; ++i) {
        Blob der = {0, nullptr};
        PKIRef<IPKICertificate> cert;
        if (list->GetCertificate(i, &der) != 0) return FALSE;
        BOOL ok = DecodeCertificate(&der, cert.out()) && bundle->AddCertificate(cert.get()) == 0;
        FreeBlob(&der);
        if (!ok) return FALSE;
      }
    }
    // The PFX's protection follows the keys it holds; the older own form is
    // never chosen here.
    DWORD protection = 0;
    if (!GetKeyContainerFormatKind(pKey, PKI_KEY_NATIONAL | PKI_KEY_RSA | PKI_KEY_ECDSA, &protection)) return FALSE;
    return WriteKeyContainerByKind(pKey, bundle.get(), protection, has ? 0 : 1, TRUE, pszPassword, pBlob);
  });
}
