/*
 * Keeps the admitted sites in two places, the registry subkeys and the list m_Sites, and tells
 * whether a URL is covered by one of them. The constructor fills the list once, after which
 * lookups read memory alone. Additions and deletions go to the registry first and to the list
 * second, under the same m_Lock that lookups take. EnumSites reads the registry afresh and so can
 * differ from CountSites when another object has written there.
 */
#include "OVSATrustedSitesList.h"

#include <strings.h>

#include <cstring>
#include <new>

namespace {

// The recognised scheme prefix of a text: 0 none, else its length.
size_t SchemeLength(const char* psz) {
  if (strncasecmp(psz, "http://", 7) == 0)
    return 7;
  if (strncasecmp(psz, "https://", 8) == 0)
    return 8;
  return 0;
}

}  // namespace

OVSATrustedSitesList::OVSATrustedSitesList(HKEY hRoot, const char* pszPath) : BaseSettings(0, nullptr) {
  // The base key must be set before the enumeration, which reads the subkeys under it.
  SetBaseRegKey(hRoot, pszPath);
  EnumSubKeys(nullptr, &m_Sites);
}

int OVSATrustedSitesList::CountSites() { return m_Sites.GetCount(); }

BOOL OVSATrustedSitesList::EnumSites(StringList** ppList) {
  if (ppList == nullptr)
    return FALSE;
  *ppList = nullptr;
  return EnumSubKeys(ppList) ? TRUE : FALSE;
}

BOOL OVSATrustedSitesList::IsSiteExists(const char* pszURL) {
  if (pszURL == nullptr)
    return FALSE;
  std::lock_guard<std::mutex> lock(m_Lock);
  for (int i = 0; i < m_Sites.GetCount(); ++i) {
    const char* pszName = m_Sites.GetString(i);
    if (pszName == nullptr)
      continue;
    if (strcmp(pszName, pszURL) == 0 || (strchr(pszName, '*') != nullptr && IsSiteMatch(pszURL, pszName)))
      return TRUE;
  }
  return FALSE;
}

BOOL OVSATrustedSitesList::IsSiteMatch(const char* pszURL, const char* pszPattern) {
  if (pszURL == nullptr || pszPattern == nullptr || strcmp(pszPattern, "*") == 0)
    return FALSE;
  const size_t nURLScheme = SchemeLength(pszURL);
  const size_t nPatternScheme = SchemeLength(pszPattern);
  // Without a scheme of its own a pattern stands for the secure one only.
  if (nPatternScheme != 0 ? nPatternScheme != nURLScheme : nURLScheme != 8)
    return FALSE;
  const char* pURL = pszURL + nURLScheme;
  const char* pPattern = pszPattern + nPatternScheme;
  long u = static_cast<long>(strlen(pURL)) - 1;
  long p = static_cast<long>(strlen(pPattern)) - 1;
  if (u < 0 || p < 0)
    return u < 0 && p < 0;
  while (p >= 0) {
    if (pPattern[p] == '*') {
      if (p == 0)
        return u >= 0;
      // Inside the pattern a "*" stands for the rest of one host label.
      while (u >= 0 && pURL[u] != '.')
        --u;
      if (u < 0)
        return FALSE;
      --p;
      continue;
    }
    if (u < 0 || pPattern[p] != pURL[u])
      return FALSE;
    --p;
    --u;
  }
  return u < 0;
}

BOOL OVSATrustedSitesList::AddSite(const char* pszSite) {
  // A backslash would make a key path of the name, not one subkey.
  if (pszSite == nullptr || *pszSite == '\0' || strlen(pszSite) > OVSA_MAX_PATH || strchr(pszSite, '\\') != nullptr)
    return FALSE;
  std::lock_guard<std::mutex> lock(m_Lock);
  if (!CreateSubKey(pszSite))
    return FALSE;
  // If the list can't take the name, the subkey is removed again so that both places agree.
  if (!m_Sites.AddItem(pszSite)) {
    DeleteSubKey(pszSite);
    return FALSE;
  }
  return TRUE;
}

BOOL OVSATrustedSitesList::DeleteSite(const char* pszSite) {
  if (pszSite == nullptr)
    return FALSE;
  std::lock_guard<std::mutex> lock(m_Lock);
  if (!DeleteSubKey(pszSite))
    return FALSE;
  return m_Sites.DeleteItem(pszSite, strlen(pszSite) + 1) ? TRUE : FALSE;
}

BOOL OVSATrustedSitesList::DeleteSites() {
  std::lock_guard<std::mutex> lock(m_Lock);
  BOOL ok = TRUE;
  for (int i = 0; i < m_Sites.GetCount() && ok; ++i) {
    const char* pszName = m_Sites.GetString(i);
    ok = pszName != nullptr && DeleteSubKey(pszName);
  }
  // After a failure the remaining subkeys still exist, so a new object reads those names back.
  m_Sites.Clear();
  return ok;
}

BOOL OVSATrustedSitesList::Copy(HKEY hRoot, const char* pszPath) { return OVSACopyKeyTree(this, hRoot, pszPath); }

BOOL OVSATrustedSitesListInitialize(HKEY hRoot, const char* pszPath, OVSATrustedSitesList** ppList) {
  if (ppList == nullptr)
    return FALSE;
  *ppList = nullptr;
  if (pszPath != nullptr && strlen(pszPath) > OVSA_MAX_PATH)
    return FALSE;
  // A null root means HKEY_LOCAL_MACHINE, and a null or empty path means the default one.
  OVSATrustedSitesList* p = new (std::nothrow) OVSATrustedSitesList(
      hRoot != nullptr ? hRoot : HKEY_LOCAL_MACHINE,
      pszPath != nullptr && *pszPath != '\0' ? pszPath : OVSA_TRUSTED_SITES_REG_PATH);
  if (p == nullptr)
    return FALSE;
  *ppList = p;
  return TRUE;
}
