#ifndef OV_AGENT_OVSATRUSTEDSITESLIST_H
#define OV_AGENT_OVSATRUSTEDSITESLIST_H

// The web sites that may use the signing agent without asking: one subkey
// of "TrustedSites" per site (its name is the site text or a pattern with
// "*"), and the list of those names as they were when the object was made,
// changed only through the object itself.

#include <mutex>

#include "OVSASettings.h"

#define OVSA_TRUSTED_SITES_REG_PATH OVSA_REG_PATH "\\TrustedSites"

class OVSATrustedSitesList : public BaseSettings {
 public:
  OVSATrustedSitesList(HKEY hRoot, const char* pszPath);

  int CountSites();
  BOOL IsSitesExists() { return CountSites() > 0; }
  // EnumSites: the subkey names as the registry holds them now, in a new
  // list the caller deletes; 1 on success.
  BOOL EnumSites(StringList** ppList);
  // IsSiteExists: the URL equals a name byte for byte, or a name with "*"
  // covers it (IsSiteMatch).
  BOOL IsSiteExists(const char* pszURL);
  // IsSiteMatch: whether the pattern covers the URL. The lone "*" covers
  // nothing, and a pattern without a scheme covers only "https://" URLs.
  static BOOL IsSiteMatch(const char* pszURL, const char* pszPattern);
  // AddSite creates the subkey and appends the name (at most 1040
  // characters); 1, or 0 with nothing left behind.
  BOOL AddSite(const char* pszSite);
  // DeleteSite deletes the subkey and the entry of the same bytes; 1 when
  // both went.
  BOOL DeleteSite(const char* pszSite);
  // DeleteSites deletes the subkey of every name first to last, stopping at
  // the first failure, and empties the list in any case; 1 when all went.
  BOOL DeleteSites();
  void GetRegKey(HKEY* phRoot, char* pszPath) { GetBaseRegKey(phRoot, pszPath); }
  void SetRegKey(HKEY hRoot, const char* pszPath) { SetBaseRegKey(hRoot, pszPath); }
  BOOL Copy(HKEY hRoot, const char* pszPath);

 private:
  std::mutex m_Lock;
  StringList m_Sites;
};

// OVSATrustedSitesListInitialize: as OVSASettingsInitialize, the default
// path the agent's "TrustedSites"; the new object has read the list.
BOOL OVSATrustedSitesListInitialize(HKEY hRoot, const char* pszPath, OVSATrustedSitesList** ppList);

#endif
