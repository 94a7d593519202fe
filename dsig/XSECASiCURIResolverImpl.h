#ifndef OVDSIG_XSECASICURIRESOLVERIMPL_H
#define OVDSIG_XSECASICURIRESOLVERIMPL_H

// The model of an ASiC container: every entry of the ZIP archive, sorted
// into data objects, signature files and META-INF files. It is also the URI
// resolver of the container's signatures: the XAdES engine sees the data
// objects as its items, and a reference reaches only an entry of the
// container.
//
// A loaded container never holds two entries of one name (other ZIP
// readers take the last copy and would see other content) nor a name that
// reads as a path outside the container: entry names are never paths.

#include <cstdint>
#include <memory>
#include <vector>

#include "XMLText.h"
#include "XSECDataItem.h"
#include "XSECXAdESURIResolverImpl.h"
#include "XSECZipArchive.h"

// Container types, as the "mimetype" entry declares them.
enum ASiCContainerType : DWORD {
  ASiCContainerNone = 0,
  ASiCContainerS = 1,
  ASiCContainerE = 2,
};

class XSECASiCURIResolverImpl : public XSECXAdESURIResolverImpl {
 public:
  XSECASiCURIResolverImpl() = default;
  // From a container's bytes; a container that does not load is empty.
  XSECASiCURIResolverImpl(const uint8_t* pbData, uint64_t cbData);
  ~XSECASiCURIResolverImpl() override = default;

  XSECURIResolver* clone() override;
  DWORD AddItem(const XMLCh* pszName, const XMLCh* pszMimeType, const uint8_t* pbData, uint64_t cbData,
                uint32_t dwMode) override {
    return AddEntry(pszName, pszMimeType, pbData, cbData, dwMode);
  }
  // The items are the data objects.
  size_t GetItemsCount() const override { return m_dataObjects.size(); }
  const XSECDataItem* GetItem(size_t index) const override;
  const XSECDataItem* FindItem(const XMLCh* pszName) const override;
  const std::vector<std::unique_ptr<XSECDataItem>>& GetItems() const override { return m_dataObjects; }
  const std::vector<ParserText>& GetItemNames() const override { return m_dataObjectNames; }

  // AddEntry makes an item (XSECDataItem's modes) and sorts it; "mimetype"
  // goes first. It throws what the item's constructor throws.
  DWORD AddEntry(const XMLCh* pszName, const XMLCh* pszMimeType, const uint8_t* pbData, uint64_t cbData,
                 uint32_t dwMode);
  size_t GetEntriesCount() const { return m_entries.size(); }
  // CountEntriesMatching: entries whose whole name matches the pattern.
  size_t CountEntriesMatching(const XMLCh* pszPattern) const;
  const XSECDataItem* FindEntry(const XMLCh* pszName) const;
  // GetEntryData: a copy of the entry's bytes; 4 for no such entry.
  DWORD GetEntryData(const XMLCh* pszName, ZipBytes* ppbData, uint64_t* pcbData) const;

  size_t GetSignatureFilesCount() const { return m_signatureFiles.size(); }
  const XSECDataItem* GetSignatureFile(size_t index) const { return NamedEntry(m_signatureFiles, index); }
  bool IsSignatureFile(const XMLCh* pszURI) const { return Holds(m_signatureFiles, pszURI); }
  size_t GetMetaFilesCount() const { return m_metaFiles.size(); }
  const XSECDataItem* GetMetaFile(size_t index) const { return NamedEntry(m_metaFiles, index); }
  bool IsMetaFile(const XMLCh* pszURI) const { return Holds(m_metaFiles, pszURI); }
  size_t GetASiCManifestsCount() const { return m_asicManifests.size(); }
  const XSECDataItem* GetASiCManifest(size_t index) const { return NamedEntry(m_asicManifests, index); }

  // Load replaces the content by the entries of a ZIP archive; 0 or 5.
  DWORD Load(const uint8_t* pbData, uint64_t cbData);
  // Save writes every entry in order as a new archive; 0 or 6 (also for
  // two entries of one name, or a name Load would refuse).
  DWORD Save(ZipBytes* ppbData, uint64_t* pcbData) const;
  // GetContainerType: from the "mimetype" entry.
  DWORD GetContainerType() const;
  // RemoveEntry removes the first entry of that name from every list.
  void RemoveEntry(const XMLCh* pszName);

  // MimetypeText: what "mimetype" holds for a container type (no line
  // end), or null.
  static const char* MimetypeText(DWORD dwType);
  // MatchesWildcard: "*" any run (also of "/"), "?" one character, all
  // else itself; the whole name against the whole pattern.
  static bool MatchesWildcard(const XMLCh* pszName, const XMLCh* pszPattern);
  // IsSafeEntryName: a UTF-8 name that reads as a plain relative name
  // everywhere: no "..", no leading "/", no "\", no drive, no control
  // character.
  static bool IsSafeEntryName(const char* pszName);

 protected:
  // A reference reaches any entry of the container.
  const XSECDataItem* FindResolvable(const XMLCh* pszName) const override { return FindEntry(pszName); }

 private:
  void Sort(std::unique_ptr<XSECDataItem> item);
  void Clear();
  const XSECDataItem* NamedEntry(const std::vector<ParserText>& names, size_t index) const;
  static bool Holds(const std::vector<ParserText>& names, const XMLCh* pszURI);

  std::vector<std::unique_ptr<XSECDataItem>> m_entries;
  // Items that only refer to the bytes of their entries.
  std::vector<std::unique_ptr<XSECDataItem>> m_dataObjects;
  std::vector<ParserText> m_dataObjectNames;
  std::vector<ParserText> m_signatureFiles;
  std::vector<ParserText> m_metaFiles;
  std::vector<ParserText> m_asicManifests;
};

#endif
