/*
 * Reads, verifies, adds and removes CMS signatures in a container. Reading goes through
 * SelectSigner, which loads the signature file of a signer into m_pStore and leaves the matching
 * items and the parsed manifest in members, so CheckManifest, VerifySign and RemoveSign depend on
 * a selection made just before. Signing takes unused names from NextNames and the bytes to sign
 * from Content. SignInto then gets the CMS from the key, while CreateSignerBegin gives out a
 * digest and CreateSignerEnd stores the CMS made from it elsewhere. The members describe the last
 * selection, so signing and removal clear the item pointers.
 */
#include "XSECASiCCAdES.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <xercesc/util/XMLString.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "XML.h"
#include "XMLNames.h"
#include "XMLText.h"
#include "XSECASiCManifest.h"
#include "XSECCryptoProviderImpl.h"

using namespace xmlnames;

namespace {

// The value has two uses. As a request to SelectSigner it means counting all signers; in
// m_qwLastSigner it means none counted, because adding 1 wraps to 0. The public methods that take
// a signer number therefore refuse it.
constexpr uint64_t kAllSigners = ~uint64_t(0);

using Buffer = ParserBytes;

// Digest of bytes by a hash type of the XML security layer; 7 for a type
// the bridge has no hash of.
DWORD Digest(unsigned uHashType, const BYTE* pb, uint64_t cb, std::vector<BYTE>* pDigest) {
  // HashOfType belongs to the bridge's own provider class, so with another provider installed the
  // cast gives null and the call ends as unsupported.
  const auto* pProvider = dynamic_cast<const XSECCryptoProviderImpl*>(XSECPlatformUtils::g_cryptoProvider);
  if (pProvider == nullptr || XSECHashTypeToURI(uHashType) == nullptr) return XML_UNSUPPORTED;
  unsigned char digest[256];
  unsigned int cbDigest = 0;
  try {
    std::unique_ptr<XSECCryptoHash> hash(pProvider->HashOfType(uHashType));
    if (!hash) return XML_UNSUPPORTED;
    // The layer hashes in unsigned int pieces.
    for (uint64_t done = 0; done < cb;) {
      // A piece is at most 1 GiB, which fits unsigned int: 2.5 GiB take three rounds of 1, 1 and
      // 0.5 GiB. Empty data skips the loop, and finish gives the digest of no bytes.
      const unsigned int n = (unsigned int)std::min<uint64_t>(cb - done, 1u << 30);
      hash->hash(const_cast<BYTE*>(pb) + done, n);
      done += n;
    }
    cbDigest = hash->finish(digest, sizeof digest);
  } catch (const XSECCryptoProviderException& e) {
    // The provider's own code is passed on, so this handler must stand before the general one.
    // Both keep exceptions from leaving a function that reports by return code.
    return e.GetCode();
  } catch (...) {
    return XML_PROVIDER_FAILED;
  }
  if (cbDigest == 0) return XML_PROVIDER_FAILED;
  try {
    pDigest->assign(digest, digest + cbDigest);
  } catch (...) {
    return XML_NO_MEMORY;
  }
  return XML_OK;
}

// The hash type a signer's key signs with, 0 for none.
unsigned KeyHashType(IXMLPrivateKey* pKey) {
  // Only keys of interface version 8 or later are asked for their hash. For older ones it follows
  // from the key type, and SignInto refuses the 0 of an unlisted type.
  if (pKey->GetVersion() >= 8) return XSECHashTypeFromXML(pKey->GetHashAlgorithm());
  switch (pKey->GetKeyType()) {
    case XML_KEY_RSA:
    case XML_KEY_ECDSA: return XSECHashTypeFromXML(XML_HASH_SHA256);
    case XML_KEY_DSTU4145: return XSEC_HASH_GOST34311;
    default: return 0;
  }
}

unsigned SelectorHashType(DWORD dwHash) {
  switch (dwHash) {
    case 1:
    case 2: return XSECHashTypeFromXML(XML_HASH_SHA256);
    case 3: return XSEC_HASH_GOST34311;
    case 4: return XSEC_HASH_DSTU7564_256;
    default: return 0;
  }
}

ParserText Copy(const XMLCh* psz) { return ParserText(xc::XMLString::replicate(psz)); }

// The formats pad to three digits but do not cut longer numbers: 7 gives "signature007.p7s" and
// 1000 gives "signature1000.p7s". Even a 20-digit number in the manifest format needs 46
// characters with the final zero, so 64 suffice.
ParserText Numbered(const char* pszFormat, uint64_t n) {
  char sz[64];
  snprintf(sz, sizeof sz, pszFormat, (unsigned long long)n);
  return XMLChFromUTF8(sz, strlen(sz));
}

}  // namespace

XSECASiCCAdES::~XSECASiCCAdES() {
  if (m_pStore != nullptr) m_pStore->Release();
}

DWORD XSECASiCCAdES::Release() {
  delete this;
  return 0;
}

// The test works by counting. Zero flags describe a finished container, which needs a signature
// file; nonzero flags describe one that is still being signed.
bool XSECASiCCAdES::PassesTest(DWORD dwType, DWORD dwFlags) const {
  const XSECASiCURIResolverImpl& c = *m_pContainer;
  const size_t nSignatureFiles = c.GetSignatureFilesCount();
  if (dwFlags == 0 && nSignatureFiles == 0) return false;
  if (c.GetItemsCount() == 0) return false;
  const DWORD dwDeclared = c.GetContainerType();
  if (dwDeclared != ASiCContainerNone && dwDeclared != dwType) return false;
  const size_t nMimetypes = c.CountEntriesMatching(mimetype);
  if (dwType == ASiCContainerS) {
    // Flags turn the expected count around: reading wants exactly one signature file, nonzero
    // flags want none. A signed ASiC-S container therefore does not pass with flags set.
    if (c.GetItemsCount() != 1 || nSignatureFiles != (dwFlags == 0 ? 1u : 0u) || c.GetMetaFilesCount() > 1)
      return false;
    if (dwFlags == 0 && c.FindEntry(MetaInfSignatureP7s) == nullptr && c.FindEntry(MetaInfTimestampTst) == nullptr)
      return false;
    // The mimetype entry is the one meta file ASiC-S may have. If it is absent, both counts must
    // be 0.
    return c.GetMetaFilesCount() == nMimetypes;
  }
  if (c.GetMetaFilesCount() == 0) return false;
  const size_t nSigned = c.CountEntriesMatching(MetaInfPatternSignatureP7s) + c.CountEntriesMatching(MetaInfPatternTimestamp);
  const size_t nManifests = c.GetASiCManifestsCount();
  // With flags, the manifest of a signature being made may wait for it.
  if (nManifests != nSigned && !(dwFlags != 0 && nManifests == nSigned + 1)) return false;
  // The sums must leave no file over. Two signatures with two manifests and a mimetype entry need
  // 2 signature files and 2 + 1 = 3 meta files; one further meta file makes the test fail.
  return nSigned == nSignatureFiles && c.GetMetaFilesCount() == nMimetypes + nManifests;
}

// A type once set, by the constructor or by an earlier success, is not tested again, and hint and
// flags then have no effect. A later call with (0, 0) thus succeeds even if the type was accepted
// without signatures.
DWORD XSECASiCCAdES::DetermineType(DWORD dwHint, DWORD dwFlags) {
  return ASiCDetermineType(&m_dwType, dwHint, [&](DWORD dwType) { return PassesTest(dwType, dwFlags); });
}

BOOL XSECASiCCAdES::Load(DWORD dwTypeHint, DWORD dwFlags) {
  return DetermineType(dwTypeHint, dwFlags) == XML_OK ? TRUE : FALSE;
}

DWORD XSECASiCCAdES::GetASiCType(DWORD* pdwType) {
  if (DWORD r = DetermineType(0, 0)) return r;
  if (pdwType != nullptr) *pdwType = m_dwType;
  return XML_OK;
}

DWORD XSECASiCCAdES::GetSignType(DWORD* pdwType) {
  if (DWORD r = DetermineType(0, 0)) return r;
  if (pdwType != nullptr) *pdwType = ASiCSignCAdES;
  return XML_OK;
}

DWORD XSECASiCCAdES::NewStore() {
  if (m_pStore != nullptr) m_pStore->Release();
  // Cleared before the factory call, so that a failure there cannot leave a released store for the
  // destructor to release again.
  m_pStore = nullptr;
  return m_pFactory->CreateCAdESSignatureStore(&m_pStore);
}

// Finds a signer by its zero-based number across the container. With kAllSigners it selects nobody
// and walks through all signature files, leaving the number of the last signer in m_qwLastSigner.
DWORD XSECASiCCAdES::SelectSigner(uint64_t qwSigner) {
  if (DWORD r = DetermineType(0, 0)) return r;
  m_qwLastSigner = kAllSigners;
  m_pSignatureFile = m_pManifest = nullptr;
  // A new store for each selection keeps the reference names of an earlier signer from mixing with
  // those added below.
  if (DWORD r = NewStore()) return r;
  const bool bAll = qwSigner == kAllSigners;
  if (m_dwType == ASiCContainerS) {
    const XSECDataItem* pFile = m_pContainer->GetSignatureFile(0);
    const XSECDataItem* pData = m_pContainer->GetItem(0);
    if (pFile == nullptr || pData == nullptr) return XML_EMPTY;
    if (pFile->GetSize() > UINT32_MAX) return XML_BAD_DATA;
    if (DWORD r = m_pStore->SetSignedData(pFile->GetData(), (DWORD)pFile->GetSize())) return r;
    // Three signers give 2. No signers give all ones, which GetSignsCount turns back into 0.
    if (bAll)
      m_qwLastSigner = (uint64_t)m_pStore->GetSignersCount() - 1;
    else if (qwSigner > UINT32_MAX)
      return XML_EMPTY;
    else if (DWORD r = m_pStore->SelectSigner((DWORD)qwSigner))
      return r;
    else
      m_qwLastSigner = qwSigner;
    m_pSignatureFile = pFile;
    // ASiC-S has no manifest to list what is signed, so the data object's name is recorded as the
    // one reference. ASiCStoreCoversAll reads it from there.
    ParserText8 name = TranscodeFromXMLCh(pData->GetName(), s_dwCodePage);
    if (!name) return XML_NO_MEMORY;
    return m_pStore->AddReferenceName(name.get());
  }
  // The signers of each manifest's signature, in manifest order.
  for (size_t i = 0; i < m_pContainer->GetASiCManifestsCount(); ++i) {
    const XSECDataItem* pManifestEntry = m_pContainer->GetASiCManifest(i);
    // The member is used, not a local reader, because CheckManifest needs the parsed manifest
    // afterwards. The loop returns at the selected signer, so no later manifest replaces it.
    XSECASiCManifest& manifest = m_reader;
    ParserText signature;
    uint64_t nReferences = 0;
    if (pManifestEntry == nullptr || manifest.Parse(pManifestEntry->GetData(), pManifestEntry->GetSize()) ||
        manifest.GetSigReferenceURI(&signature) || manifest.GetDataObjectReferencesCount(&nReferences))
      return XML_BAD_DATA;
    // The signature file is the one the manifest refers to; matching numbers in the two file names
    // are not required.
    const XSECDataItem* pFile = m_pContainer->FindEntry(signature.get());
    if (pFile == nullptr) return XML_EMPTY;
    if (pFile->GetSize() > UINT32_MAX) return XML_BAD_DATA;
    if (DWORD r = m_pStore->SetSignedData(pFile->GetData(), (DWORD)pFile->GetSize())) return r;
    const uint64_t n = m_pStore->GetSignersCount();
    // The start value wraps to 0 for the first manifest. With files of 2 and 1 signers, number 2
    // is not below 2 in the first, so m_qwLastSigner becomes 1; the second starts at 2, and 2 - 2
    // = 0 selects its first signer.
    const uint64_t qwFirst = m_qwLastSigner + 1;
    // The test against qwFirst must precede the subtraction, which would wrap for a smaller
    // number.
    if (bAll || qwSigner < qwFirst || qwSigner - qwFirst >= n) {
      m_qwLastSigner += n;
      continue;
    }
    if (DWORD r = m_pStore->SelectSigner((DWORD)(qwSigner - qwFirst))) return r;
    // The CMS signs just the manifest, so the names of the covered objects have to come from the
    // manifest's references.
    for (uint64_t k = 0; k < nReferences; ++k) {
      ParserText uri;
      if (manifest.GetDataObjectReference(k, &uri, nullptr, nullptr, nullptr)) return XML_BAD_DATA;
      ParserText8 name = TranscodeFromXMLCh(uri.get(), s_dwCodePage);
      if (!name) return XML_NO_MEMORY;
      if (DWORD r = m_pStore->AddReferenceName(name.get())) return r;
    }
    m_qwLastSigner = qwSigner;
    m_pSignatureFile = pFile;
    m_pManifest = pManifestEntry;
    return XML_OK;
  }
  // Reaching the end is the normal result of a count, but for a requested number it means that
  // there are fewer signers.
  return bAll ? (DWORD)XML_OK : (DWORD)XML_EMPTY;
}

DWORD XSECASiCCAdES::GetSignsCount(uint64_t* pqwCount) {
  if (DWORD r = SelectSigner(kAllSigners)) return r;
  if (pqwCount != nullptr) *pqwCount = m_qwLastSigner + 1;
  return XML_OK;
}

DWORD XSECASiCCAdES::CheckManifest() {
  const XSECASiCManifest& manifest = m_reader;
  uint64_t n = 0;
  // A manifest without references is refused, since it would tie the signature to no data at all.
  if (m_pManifest == nullptr || manifest.GetDataObjectReferencesCount(&n) || n == 0) return XML_BAD_DATA;
  for (uint64_t k = 0; k < n; ++k) {
    ParserText uri, method, value;
    if (manifest.GetDataObjectReference(k, &uri, nullptr, &method, &value)) return XML_NO_MEMORY;
    const XSECDataItem* pEntry = m_pContainer->FindEntry(uri.get());
    const unsigned uHashType = XSECHashTypeFromURI(method.get());
    if (pEntry == nullptr || uHashType == 0) return XML_EMPTY;
    std::vector<BYTE> digest;
    if (DWORD r = Digest(uHashType, pEntry->GetData(), pEntry->GetSize(), &digest)) return r;
    ParserBytes expected;
    DWORD cbExpected = 0;
    if (DWORD r = DecodeBase64FromXMLCh(m_pFactory, value.get(), &expected, &cbExpected)) return r;
    // The lengths are compared first, so memcmp cannot read past a decoded value that is shorter
    // than the digest.
    if (cbExpected != digest.size() || memcmp(expected.get(), digest.data(), digest.size()) != 0)
      return XML_INVALID_SIGNATURE;
  }
  return XML_OK;
}

DWORD XSECASiCCAdES::VerifySign(const BYTE*, uint64_t, uint64_t qwSigner, IXMLSignatureStore** ppStore) {
  if (qwSigner == kAllSigners) return XML_EMPTY;
  if (DWORD r = SelectSigner(qwSigner)) return r;
  const XSECDataItem* pContent = m_pContainer->GetItem(0);
  // ASiC-E needs both checks. The digests tie the data objects to the manifest and the CMS ties
  // the manifest to the signer; a changed object would leave the CMS check over the manifest
  // untouched.
  if (m_dwType == ASiCContainerE) {
    if (DWORD r = CheckManifest()) return r;
    pContent = m_pManifest;
  }
  if (pContent == nullptr) return XML_EMPTY;
  if (pContent->GetSize() > UINT32_MAX) return XML_BAD_DATA;
  if (DWORD r = m_pStore->VerifyData(pContent->GetData(), (DWORD)pContent->GetSize())) return r;
  if (ppStore == nullptr) return XML_OK;
  return m_pStore->GetObject(2, reinterpret_cast<void**>(ppStore));
}

DWORD XSECASiCCAdES::GetSignatureStore(uint64_t qwSigner, IXMLSignatureStore** ppStore) {
  if (qwSigner == kAllSigners) return XML_EMPTY;
  if (DWORD r = SelectSigner(qwSigner)) return r;
  if (ppStore == nullptr) return XML_OK;
  return m_pStore->GetObject(2, reinterpret_cast<void**>(ppStore));
}

DWORD XSECASiCCAdES::IsAllContentCovered(IXMLSignatureStore* pStore, BOOL* pbCovered) {
  if (pStore == nullptr || pbCovered == nullptr) return XML_EMPTY;
  *pbCovered = FALSE;
  // This method has to release the view it receives, so the result of the check is kept in r until
  // that is done.
  IXMLSignatureStore* pView = nullptr;
  if (DWORD r = pStore->GetObject(3, reinterpret_cast<void**>(&pView))) return r;
  DWORD r = XML_OK;
  // ASiC-S: one signature file, and so one signer's claim on the object.
  if (m_dwType != ASiCContainerS || m_pContainer->GetSignatureFilesCount() == 1)
    r = ASiCStoreCoversAll(pView, *m_pContainer, pbCovered);
  pView->Release();
  return r;
}

DWORD XSECASiCCAdES::Save(ZipBytes* ppbData, uint64_t* pcbData) { return m_pContainer->Save(ppbData, pcbData); }

DWORD XSECASiCCAdES::NextNames(ParserText* pSignature, ParserText* pManifest) const {
  if (m_dwType == ASiCContainerS) {
    *pSignature = Copy(MetaInfSignatureP7s);
    // The manifest name stays null for ASiC-S; the signing methods test it before they remove a
    // manifest after a failure.
    return *pSignature ? (DWORD)XML_OK : (DWORD)XML_NO_MEMORY;
  }
  if (m_dwType != ASiCContainerE) return XML_UNSUPPORTED;
  // Counting starts after the number of manifests and goes up until both names are free, so the
  // pair shares one number. With manifests 001 and 003 left, the search starts at 3, finds it
  // taken and gives 004; the gap at 002 is not filled.
  for (uint64_t n = m_pContainer->GetASiCManifestsCount() + 1;; ++n) {
    ParserText signature = Numbered("META-INF/signature%03llu.p7s", n);
    ParserText manifest = Numbered("META-INF/ASiCManifest%03llu.xml", n);
    if (!signature || !manifest) return XML_NO_MEMORY;
    if (m_pContainer->FindEntry(signature.get()) == nullptr && m_pContainer->FindEntry(manifest.get()) == nullptr) {
      *pSignature = std::move(signature);
      *pManifest = std::move(manifest);
      return XML_OK;
    }
  }
}

DWORD XSECASiCCAdES::WriteManifest(unsigned uHashType, const ASiCNames* pNames, const XMLCh* pszSignature,
                                   const XMLCh* pszManifest) {
  // A local manifest leaves m_reader and its parsed content alone.
  XSECASiCManifest manifest;
  if (manifest.StartDocument() || manifest.AddSigReference(pszSignature)) return XML_NO_MEMORY;
  const ASiCNames& names = pNames != nullptr ? *pNames : m_pContainer->GetItemNames();
  const XMLCh* pszMethod = XSECHashTypeToURI(uHashType);
  if (pszMethod == nullptr) return XML_UNSUPPORTED;
  // Names must belong to data objects, and one unknown name ends the call. The container is not
  // changed until all digests are made, so a failure in this loop leaves no partial manifest
  // behind.
  for (const ParserText& name : names) {
    const XSECDataItem* pItem = m_pContainer->FindItem(name.get());
    if (pItem == nullptr) return XML_BAD_DATA;
    std::vector<BYTE> digest;
    if (DWORD r = Digest(uHashType, pItem->GetData(), pItem->GetSize(), &digest)) return r;
    ParserText text;
    if (DWORD r = EncodeBase64ToXMLCh(m_pFactory, digest.data(), (DWORD)digest.size(), &text)) return r;
    if (manifest.AddDataObjectReference(pItem->GetName(), pItem->GetMimeType(), pszMethod, text.get()))
      return XML_NO_MEMORY;
  }
  BYTE* pb = nullptr;
  uint64_t cb = 0;
  if (manifest.Serialize(&pb, &cb)) return XML_NO_MEMORY;
  Buffer bytes(pb);
  try {
    return m_pContainer->AddEntry(pszManifest, nullptr, pb, cb, XSECDataItemCopy) == XML_OK ? (DWORD)XML_OK
                                                                                         : (DWORD)XML_NO_MEMORY;
  } catch (...) {
    return XML_NO_MEMORY;
  }
}

DWORD XSECASiCCAdES::Content(unsigned uHashType, const ASiCNames* pNames, const XMLCh* pszSignature,
                             const XMLCh* pszManifest, const XSECDataItem** ppContent) {
  if (m_dwType == ASiCContainerS) {
    if (m_pContainer->GetItemsCount() != 1) return XML_BAD_DATA;
    const XSECDataItem* pItem = m_pContainer->GetItem(0);
    // A name list is accepted for ASiC-S only if it holds exactly the name of the single data
    // object; null stands for that object too.
    if (pNames != nullptr && (pNames->size() != 1 || !xc::XMLString::equals((*pNames)[0].get(), pItem->GetName())))
      return XML_BAD_DATA;
    *ppContent = pItem;
    return XML_OK;
  }
  // Both refusals prevent a manifest without references, which CheckManifest would later reject.
  if (pNames == nullptr && m_pContainer->GetItemsCount() == 0) return XML_BAD_DATA;
  if (pNames != nullptr && pNames->empty()) return XML_BAD_DATA;
  if (DWORD r = WriteManifest(uHashType, pNames, pszSignature, pszManifest)) return r;
  *ppContent = m_pContainer->FindEntry(pszManifest);
  // The content is the entry in the container, because the buffer WriteManifest serialized into is
  // gone by now.
  return *ppContent != nullptr ? (DWORD)XML_OK : (DWORD)XML_NO_MEMORY;
}

DWORD XSECASiCCAdES::SignInto(IXMLPrivateKey* pKey, DWORD dwLevel, const ASiCNames* pNames) {
  ParserText signature, manifestName;
  if (DWORD r = NextNames(&signature, &manifestName)) return r;
  if (pKey->GetVersion() <= 5) return XML_UNSUPPORTED;
  const unsigned uHashType = KeyHashType(pKey);
  // The hash must be known in both numberings: Digest takes the security layer's type, SignEx the
  // XML one.
  if (uHashType == 0 || XMLHashTypeFromXSEC(uHashType) == 0) return XML_UNSUPPORTED;
  m_pSignatureFile = m_pManifest = nullptr;
  const XSECDataItem* pContent = nullptr;
  if (DWORD r = Content(uHashType, pNames, signature.get(), manifestName.get(), &pContent)) return r;
  std::vector<BYTE> digest;
  // From here errors are collected in r and not returned at once, so that the end of the method
  // can take back a manifest that Content has already stored.
  DWORD r = Digest(uHashType, pContent->GetData(), pContent->GetSize(), &digest);
  BYTE* pbSigned = nullptr;
  DWORD cbSigned = 0;
  if (r == XML_OK)
    r = pKey->SignEx(XMLHashTypeFromXSEC(uHashType), digest.data(), (DWORD)digest.size(), dwLevel, &pbSigned,
                     &cbSigned);
  if (r == XML_OK) {
    try {
      r = m_pContainer->AddEntry(signature.get(), nullptr, pbSigned, cbSigned, XSECDataItemCopy) == XML_OK
              ? (DWORD)XML_OK
              : (DWORD)XML_NO_MEMORY;
    } catch (...) {
      r = XML_NO_MEMORY;
    }
    // The key allocated this buffer, so it goes back through the factory, and does so even when
    // adding the entry failed.
    m_pFactory->FreeMemory(pbSigned, cbSigned);
  }
  // A manifest whose signature was not made goes again.
  if (r != XML_OK && manifestName) m_pContainer->RemoveEntry(manifestName.get());
  return r;
}

DWORD XSECASiCCAdES::Sign(IXMLPrivateKey* pKey, DWORD dwLevel) {
  if (pKey == nullptr) return XML_EMPTY;
  // The type is not determined here: it must come from the constructor or an earlier successful
  // Load, otherwise the call is unsupported.
  if (m_dwType != ASiCContainerS && m_dwType != ASiCContainerE) return XML_UNSUPPORTED;
  // An ASiC-S container has room for one signature file.
  if (m_dwType == ASiCContainerS && m_pContainer->GetSignatureFilesCount() != 0) return XML_UNSUPPORTED;
  return SignInto(pKey, dwLevel, nullptr);
}

DWORD XSECASiCCAdES::AppendSign(IXMLPrivateKey* pKey, DWORD dwLevel, const ASiCNames* pNames) {
  if (pKey == nullptr) return XML_EMPTY;
  // The result can be ignored, because a failure leaves the type at none and the next line refuses
  // that. ASiC-S is refused as well, having no place for a second signature file.
  DetermineType(0, 0);
  if (m_dwType != ASiCContainerE) return XML_UNSUPPORTED;
  return SignInto(pKey, dwLevel, pNames);
}

DWORD XSECASiCCAdES::CreateSignerBegin(IXMLCertificate*, DWORD dwHash, const ASiCNames* pNames, XMLCh* pszFileName,
                                       BYTE** ppbToBeSigned, uint64_t* pcbToBeSigned) {
  // Flag 1 accepts a container that has no signature yet, which is the usual state before the
  // first one.
  if (m_dwType == ASiCContainerNone) DetermineType(0, 1);
  if (m_dwType != ASiCContainerS && m_dwType != ASiCContainerE) return XML_UNSUPPORTED;
  if (m_dwType == ASiCContainerS && m_pContainer->GetSignatureFilesCount() != 0) return XML_UNSUPPORTED;
  const unsigned uHashType = SelectorHashType(dwHash);
  if (uHashType == 0) return XML_BAD_PARAMETER;
  ParserText signature, manifestName;
  if (DWORD r = NextNames(&signature, &manifestName)) return r;
  // Using >= leaves room for the final zero. The check stands before Content so that a name too
  // long for the buffer does not leave a manifest in the container.
  if (pszFileName != nullptr && xc::XMLString::stringLen(signature.get()) >= kZipNameChars) return XML_BAD_DATA;
  m_pSignatureFile = m_pManifest = nullptr;
  const XSECDataItem* pContent = nullptr;
  if (DWORD r = Content(uHashType, pNames, signature.get(), manifestName.get(), &pContent)) return r;
  std::vector<BYTE> digest;
  DWORD r = Digest(uHashType, pContent->GetData(), pContent->GetSize(), &digest);
  BYTE* pb = nullptr;
  if (r == XML_OK && ppbToBeSigned != nullptr) {
    // The caller receives this buffer and must free it through the Xerces memory manager, not with
    // delete.
    pb = static_cast<BYTE*>(xc::XMLPlatformUtils::fgMemoryManager->allocate(digest.size()));
    memcpy(pb, digest.data(), digest.size());
  }
  if (r != XML_OK) {
    // On success the manifest stays in the container without its signature. With one signature
    // present there are then two manifests, the surplus PassesTest allows when flags are set.
    if (manifestName) m_pContainer->RemoveEntry(manifestName.get());
    return r;
  }
  if (ppbToBeSigned != nullptr) *ppbToBeSigned = pb;
  if (pcbToBeSigned != nullptr) *pcbToBeSigned = digest.size();
  if (pszFileName != nullptr) xc::XMLString::copyString(pszFileName, signature.get());
  return XML_OK;
}

DWORD XSECASiCCAdES::CreateSignerEnd(DWORD dwLevel, const XMLCh* pszFileName, const BYTE* pbValue,
                                     uint64_t cbValue) {
  // Only a CMS signature file not yet in the container: the name came from
  // the first step.
  if (pszFileName == nullptr || !XSECASiCURIResolverImpl::MatchesWildcard(pszFileName, MetaInfPatternSignatureP7s) ||
      m_pContainer->FindEntry(pszFileName) != nullptr)
    return XML_BAD_DATA;
  // The store takes a DWORD length, so a larger value would be cut off by the cast below.
  if (pbValue == nullptr || cbValue == 0 || cbValue > UINT32_MAX) return XML_BAD_DATA;
  m_pSignatureFile = m_pManifest = nullptr;
  if (DWORD r = NewStore()) return r;
  if (m_pStore->GetVersion() <= 6) return XML_UNSUPPORTED;
  if (DWORD r = m_pStore->SetSignedData(pbValue, (DWORD)cbValue)) return r;
  // Several signers, or none, are not the one signature the first step
  // prepared.
  if (m_pStore->GetSignersCount() != 1) return XML_BAD_DATA;
  BYTE* pbRaised = nullptr;
  DWORD cbRaised = 0;
  // A signature already at the wanted level or above is stored exactly as passed in; pbRaised then
  // stays null and the choice below falls on pbValue.
  if (m_pStore->GetSignLevel() < dwLevel)
    if (DWORD r = m_pStore->RaiseSignLevel(dwLevel, &pbRaised, &cbRaised)) return r;
  const BYTE* pb = pbRaised != nullptr ? pbRaised : pbValue;
  const uint64_t cb = pbRaised != nullptr ? cbRaised : cbValue;
  DWORD r = XML_NO_MEMORY;
  try {
    r = m_pContainer->AddEntry(pszFileName, nullptr, pb, cb, XSECDataItemCopy) == XML_OK ? (DWORD)XML_OK
                                                                                        : (DWORD)XML_NO_MEMORY;
  } catch (...) {
    r = XML_NO_MEMORY;
  }
  if (pbRaised != nullptr) m_pFactory->FreeMemory(pbRaised, cbRaised);
  // This store was loaded with the new value and not by a selection, so it is dropped; the next
  // SelectSigner makes its own.
  m_pStore->Release();
  m_pStore = nullptr;
  return r;
}

DWORD XSECASiCCAdES::RemoveSign(uint64_t qwSigner) {
  if (qwSigner == kAllSigners) return XML_EMPTY;
  if (DWORD r = SelectSigner(qwSigner)) return r;
  // Removal works on whole files. With two signers in one CMS it would take the other one away
  // too, so it is refused.
  if (m_pStore->GetSignersCount() != 1) return XML_UNSUPPORTED;
  // The names are copied because they belong to the items that are about to be removed.
  ParserText file = Copy(m_pSignatureFile->GetName());
  ParserText manifest = m_pManifest != nullptr ? Copy(m_pManifest->GetName()) : nullptr;
  if (!file || (m_pManifest != nullptr && !manifest)) return XML_NO_MEMORY;
  m_pSignatureFile = m_pManifest = nullptr;
  m_pContainer->RemoveEntry(file.get());
  // The manifest goes together with its signature. If it stayed, manifests would outnumber
  // signatures and PassesTest without flags would fail on the next opening.
  if (manifest) m_pContainer->RemoveEntry(manifest.get());
  return XML_OK;
}
