/*
 * Holds the entries of an ASiC container and sorts them by name into data objects, signature files
 * and META-INF files. Load, AddEntry and clone all pass their items through Sort, which fills the
 * lists. m_entries holds the items, m_dataObjects refers to their bytes, and the other lists hold
 * names that NamedEntry looks up again through FindEntry. A change to the entries therefore has to
 * reach the lists too, as in Sort, RemoveEntry and Clear.
 */
#include "XSECASiCURIResolverImpl.h"

#include <cstring>
#include <new>
#include <string>

#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLString.hpp>

#include "URIEscaping.h"
#include "XMLNames.h"
#include "XSECODFManifest.h"
#include "ovdsig/XMLProviders.h"

using namespace xmlnames;

namespace {

const char kManifestName[] = "META-INF/manifest.xml";
// Both texts are 31 bytes long. GetContainerType relies on this, as it compares the entry's size
// with the length of the first one only.
const char kMimeASiCS[] = "application/vnd.etsi.asic-s+zip";
const char kMimeASiCE[] = "application/vnd.etsi.asic-e+zip";

// The name's non-empty parts between "/".
std::vector<std::u16string> NameParts(const XMLCh* pszName) {
  std::vector<std::u16string> parts;
  std::u16string part;
  for (const XMLCh* p = pszName; *p != 0; ++p) {
    if (*p != u'/') {
      part.push_back(*p);
      continue;
    }
    if (!part.empty()) parts.push_back(part);
    part.clear();
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

bool Equals(const std::u16string& text, const XMLCh* psz) { return text == std::u16string(psz); }

// The parameter is unsigned for a reason: as negative values, the bytes of non-ASCII UTF-8
// characters would be below 0x20 and count as control characters.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

XSECASiCURIResolverImpl::XSECASiCURIResolverImpl(const uint8_t* pbData, uint64_t cbData) { Load(pbData, cbData); }

// Remembering the last star is enough, so there is no recursion. For "abcabd" against "*abd" the
// star first takes nothing and "ab" matches; "c" fails against "d", so the star takes "a", then
// "ab", then "abc", after which "abd" matches to the end.
bool XSECASiCURIResolverImpl::MatchesWildcard(const XMLCh* pszName, const XMLCh* pszPattern) {
  if (pszName == nullptr || pszPattern == nullptr) return false;
  const XMLCh* n = pszName;
  const XMLCh* p = pszPattern;
  const XMLCh* pStar = nullptr;
  const XMLCh* nStar = nullptr;
  while (*n != 0) {
    if (*p == u'*') {
      pStar = p++;
      nStar = n;
    } else if (*p != 0 && (*p == u'?' || *p == *n)) {
      ++p;
      ++n;
    } else if (pStar != nullptr) {
      // Back to the last star, which takes one character more.
      p = pStar + 1;
      n = ++nStar;
    } else {
      return false;
    }
  }
  while (*p == u'*') ++p;
  return *p == 0;
}

bool XSECASiCURIResolverImpl::IsSafeEntryName(const char* pszName) {
  if (pszName == nullptr || *pszName == 0 || *pszName == '/') return false;
  const size_t cch = strlen(pszName);
  // A drive ("C:") reads as an absolute path on some systems.
  if (cch >= 2 && pszName[1] == ':' && ((pszName[0] | 0x20) >= 'a' && (pszName[0] | 0x20) <= 'z')) return false;
  size_t partStart = 0;
  // The loop goes one step past the last character, so that the terminator closes the last part
  // and "a/.." is refused like "../a". Only a whole part of two dots counts: "a..b.txt" passes.
  for (size_t i = 0; i <= cch; ++i) {
    const unsigned char c = (unsigned char)pszName[i];
    if (i < cch && (c == '\\' || IsControl(c))) return false;
    if (i == cch || c == '/') {
      if (i - partStart == 2 && pszName[partStart] == '.' && pszName[partStart + 1] == '.') return false;
      partStart = i + 1;
    }
  }
  return true;
}

// Goes by the name alone. An ASiC manifest lands on two lists, m_metaFiles and m_asicManifests,
// and a META-INF name that fits no known form is a data object. The item itself goes to m_entries
// last, whatever its kind.
void XSECASiCURIResolverImpl::Sort(std::unique_ptr<XSECDataItem> item) {
  const XMLCh* pszName = item->GetName();
  const std::vector<std::u16string> parts = NameParts(pszName);
  bool bData = false, bMeta = false, bManifest = false, bSignature = false;
  if (parts.empty()) {
    bData = true;
  } else if (parts.size() == 1) {
    bMeta = Equals(parts[0], mimetype);
    bData = !bMeta;
  } else if (!Equals(parts[0], META_INF)) {
    bData = true;
  } else if (Equals(parts[1], manifest_xml) || Equals(parts[1], metadata_xml) ||
             Equals(parts[1], container_xml)) {
    bMeta = true;
  } else if (MatchesWildcard(parts[1].c_str(), PatternASiCManifest)) {
    bMeta = bManifest = true;
  } else if (MatchesWildcard(parts[1].c_str(), PatternTimestamp) ||
             MatchesWildcard(parts[1].c_str(), PatternSignatureP7s) ||
             MatchesWildcard(parts.back().c_str(), PatternSignaturesXml)) {
    // The XML signatures pattern is tried on the last part of the name, so
    // "META-INF/sub/x_signatures_1.xml" counts too; the other patterns look only at the part right
    // after META-INF.
    bSignature = true;
  } else {
    bData = true;
  }
  auto copy = [&]() {
    ParserText name(xc::XMLString::replicate(pszName));
    if (!name) throw xc::OutOfMemoryException();
    return name;
  };
  // Every list grows first: a failed push must not part them.
  m_entries.reserve(m_entries.size() + 1);
  m_dataObjects.reserve(m_dataObjects.size() + 1);
  if (bData) {
    // The alias refers to the item's bytes. They stay in place when the item goes into m_entries,
    // since only the pointer moves.
    std::unique_ptr<XSECDataItem> alias(
        new XSECDataItem(pszName, item->GetMimeType(), item->GetData(), item->GetSize(), XSECDataItemRefer));
    ParserText name = copy();
    // With room made in both lists, the two pushes cannot throw, so an index means the same object
    // in each.
    m_dataObjectNames.reserve(m_dataObjectNames.size() + 1);
    m_dataObjects.push_back(std::move(alias));
    m_dataObjectNames.push_back(std::move(name));
  }
  if (bMeta) m_metaFiles.push_back(copy());
  if (bManifest) m_asicManifests.push_back(copy());
  if (bSignature) m_signatureFiles.push_back(copy());
  // The whole name is compared, so "a/mimetype" is not moved to the front. Save writes in list
  // order, which makes "mimetype" the archive's first entry.
  if (xc::XMLString::equals(pszName, mimetype))
    m_entries.insert(m_entries.begin(), std::move(item));
  else
    m_entries.push_back(std::move(item));
}

DWORD XSECASiCURIResolverImpl::AddEntry(const XMLCh* pszName, const XMLCh* pszMimeType, const uint8_t* pbData,
                                        uint64_t cbData, uint32_t dwMode) {
  // Repeated and path-like names are not refused here; Save fails on them later.
  Sort(std::unique_ptr<XSECDataItem>(new XSECDataItem(pszName, pszMimeType, pbData, cbData, dwMode)));
  return XML_OK;
}

void XSECASiCURIResolverImpl::Clear() {
  // The data objects refer to bytes held through m_entries, so they go first.
  m_dataObjects.clear();
  m_dataObjectNames.clear();
  m_signatureFiles.clear();
  m_metaFiles.clear();
  m_asicManifests.clear();
  m_entries.clear();
}

XSECURIResolver* XSECASiCURIResolverImpl::clone() {
  // The lists are rebuilt and not copied, because the data objects must refer to the clone's own
  // items. If a copy throws, the unique_ptr frees the half-built clone.
  std::unique_ptr<XSECASiCURIResolverImpl> copy(new XSECASiCURIResolverImpl());
  // Sorting again gives the same lists: the sort depends on the name only.
  for (const std::unique_ptr<XSECDataItem>& item : m_entries)
    copy->Sort(std::unique_ptr<XSECDataItem>(new XSECDataItem(*item)));
  return copy.release();
}

const XSECDataItem* XSECASiCURIResolverImpl::GetItem(size_t index) const {
  return index < m_dataObjects.size() ? m_dataObjects[index].get() : nullptr;
}

// Searches the data objects only, while FindEntry searches all entries. Both compare names
// exactly, including case.
const XSECDataItem* XSECASiCURIResolverImpl::FindItem(const XMLCh* pszName) const {
  if (pszName == nullptr) return nullptr;
  for (const std::unique_ptr<XSECDataItem>& item : m_dataObjects)
    if (xc::XMLString::equals(item->GetName(), pszName)) return item.get();
  return nullptr;
}

size_t XSECASiCURIResolverImpl::CountEntriesMatching(const XMLCh* pszPattern) const {
  size_t n = 0;
  for (const std::unique_ptr<XSECDataItem>& item : m_entries)
    if (MatchesWildcard(item->GetName(), pszPattern)) ++n;
  return n;
}

const XSECDataItem* XSECASiCURIResolverImpl::FindEntry(const XMLCh* pszName) const {
  if (pszName == nullptr) return nullptr;
  for (const std::unique_ptr<XSECDataItem>& item : m_entries)
    if (xc::XMLString::equals(item->GetName(), pszName)) return item.get();
  return nullptr;
}

// Both outs are optional, so a null ppbData asks for the size alone. An empty entry gives a
// one-byte buffer and size 0.
DWORD XSECASiCURIResolverImpl::GetEntryData(const XMLCh* pszName, ZipBytes* ppbData, uint64_t* pcbData) const {
  const XSECDataItem* pItem = FindEntry(pszName);
  if (pItem == nullptr) return XML_EMPTY;
  if (ppbData != nullptr) {
    ZipBytes pb(new (std::nothrow) uint8_t[pItem->GetSize() != 0 ? pItem->GetSize() : 1]);
    if (!pb) return XML_NO_MEMORY;
    if (pItem->GetSize() != 0) memcpy(pb.get(), pItem->GetData(), pItem->GetSize());
    *ppbData = std::move(pb);
  }
  if (pcbData != nullptr) *pcbData = pItem->GetSize();
  return XML_OK;
}

const XSECDataItem* XSECASiCURIResolverImpl::NamedEntry(const std::vector<ParserText>& names, size_t index) const {
  return index < names.size() ? FindEntry(names[index].get()) : nullptr;
}

bool XSECASiCURIResolverImpl::Holds(const std::vector<ParserText>& names, const XMLCh* pszURI) {
  if (pszURI == nullptr) return false;
  // The lists hold plain names but a reference is percent-encoded: "a%20b" has to become "a b"
  // before it is compared.
  ParserText name = UnescapeURI(pszURI);
  if (!name) return false;
  for (const ParserText& held : names)
    if (xc::XMLString::equals(held.get(), name.get())) return true;
  return false;
}

DWORD XSECASiCURIResolverImpl::Load(const uint8_t* pbData, uint64_t cbData) {
  Clear();
  XSECZipArchive archive;
  uint64_t qwCount = 0;
  if (archive.OpenForRead(pbData, cbData) != XSECZipOK || archive.GetEntriesCount(&qwCount) != XSECZipOK)
    return XML_BAD_DATA;
  XSECODFManifest manifest;
  bool bManifest = false;
  ZipBytes pbManifest;
  uint64_t cbManifest = 0;
  // Read ahead of the loop, because it gives the media types of entries that may stand before it.
  // Without a manifest the types are null; one that does not parse refuses the container.
  if (archive.ReadEntryAlloc(kManifestName, &pbManifest, &cbManifest) == XSECZipOK) {
    if (manifest.Parse(pbManifest.get(), cbManifest) != XML_OK) return XML_BAD_DATA;
    bManifest = true;
  }
  // Save refuses names of kZipNameChars bytes or more, which leaves room for the terminator here.
  char szName[kZipNameChars];
  for (uint64_t i = 0; i < qwCount; ++i) {
    BOOL bDirectory = FALSE;
    ZipBytes pb;
    uint64_t cb = 0;
    ParserText name;
    bool bRight = archive.GetEntryByIndex(i, szName, &bDirectory, &pb, &cb) == XSECZipOK;
    const size_t cchName = bRight ? strlen(szName) : 0;
    const bool bSkipped = bRight && (bDirectory || (cchName != 0 && szName[cchName - 1] == '/'));
    if (bRight && !bSkipped) {
      // The order matters: FindEntry finds nothing for a null name, so a failed conversion has to
      // be caught before it or it would pass as a new name.
      bRight = IsSafeEntryName(szName) && (name = XMLChFromUTF8(szName, cchName)) != nullptr &&
               FindEntry(name.get()) == nullptr;
    }
    if (!bRight) {
      // One bad entry refuses the whole container, so the entries already added go as well.
      Clear();
      return XML_BAD_DATA;
    }
    if (bSkipped) continue;
    ParserText type = bManifest ? manifest.FindMediaType(name.get()) : nullptr;
    // Copied, because pb is freed at the end of this pass.
    AddEntry(name.get(), type.get(), pb.get(), cb, XSECDataItemCopy);
  }
  return XML_OK;
}

DWORD XSECASiCURIResolverImpl::Save(ZipBytes* ppbData, uint64_t* pcbData) const {
  XSECZipArchive archive;
  if (archive.OpenForWrite(6) != XSECZipOK) return XML_NO_MEMORY;
  for (const std::unique_ptr<XSECDataItem>& item : m_entries) {
    std::string name;
    if (!UTF8FromXMLCh(item->GetName(), name)) return XML_NO_MEMORY;
    // Nothing is written that a load would refuse.
    if (name.size() >= kZipNameChars || !IsSafeEntryName(name.c_str())) return XML_NO_MEMORY;
    // Stored without compression, "mimetype" can be read at a fixed place: as first entry without
    // an extra field, its text starts at byte 38, after a 30-byte local header and the 8-byte
    // name.
    const DWORD r = xc::XMLString::equals(item->GetName(), mimetype)
                        ? archive.WriteEntryStored(name.c_str(), item->GetData(), item->GetSize())
                        : archive.WriteEntry(name.c_str(), item->GetData(), item->GetSize());
    if (r != XSECZipOK) return XML_NO_MEMORY;
  }
  return archive.GetArchive(ppbData, pcbData) == XSECZipOK ? (DWORD)XML_OK : (DWORD)XML_NO_MEMORY;
}

const char* XSECASiCURIResolverImpl::MimetypeText(DWORD dwType) {
  if (dwType == ASiCContainerS) return kMimeASiCS;
  return dwType == ASiCContainerE ? kMimeASiCE : nullptr;
}

DWORD XSECASiCURIResolverImpl::GetContainerType() const {
  const XSECDataItem* pItem = FindEntry(mimetype);
  // The size has to be exact: the type's text followed by a line feed has 32 bytes and gives
  // ASiCContainerNone.
  if (pItem == nullptr || pItem->GetSize() != strlen(kMimeASiCS)) return ASiCContainerNone;
  if (memcmp(pItem->GetData(), kMimeASiCS, pItem->GetSize()) == 0) return ASiCContainerS;
  if (memcmp(pItem->GetData(), kMimeASiCE, pItem->GetSize()) == 0) return ASiCContainerE;
  return ASiCContainerNone;
}

void XSECASiCURIResolverImpl::RemoveEntry(const XMLCh* pszName) {
  auto eraseName = [pszName](std::vector<ParserText>& names) {
    for (auto it = names.begin(); it != names.end(); ++it)
      if (xc::XMLString::equals(it->get(), pszName)) {
        names.erase(it);
        return;
      }
  };
  // The data object goes before its entry, whose bytes it refers to.
  for (auto it = m_dataObjects.begin(); it != m_dataObjects.end(); ++it)
    if (xc::XMLString::equals((*it)->GetName(), pszName)) {
      m_dataObjects.erase(it);
      break;
    }
  eraseName(m_dataObjectNames);
  eraseName(m_signatureFiles);
  eraseName(m_metaFiles);
  eraseName(m_asicManifests);
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
    if (xc::XMLString::equals((*it)->GetName(), pszName)) {
      m_entries.erase(it);
      return;
    }
}
