/*
 * Runs the signing agent and decides which origins may talk to it. Start loads the settings and
 * the site list, then opens the RPCServer with the agent as its delegate; Stop undoes this in
 * reverse. IsSiteTrusted looks in the list first and otherwise puts the question to the user
 * through Ask. m_AskLock guards the sets of origins being asked and refused, which let parallel
 * requests share one answer.
 */
#include "OVSignAgent.h"

#include <cstring>
#include <new>

namespace {

constexpr size_t kMaxAskedOrigin = 256;
constexpr int kMaxBoxText = 1025;
constexpr UINT kSiteBoxStyle = 0x70044;

const wchar_t kCaption[] = L"Велмор Орвел-1. Агент підпису";
const wchar_t kQuestionBefore[] = L"Web-сайт ";
const wchar_t kQuestionAfter[] =
    L" запитує дозвіл на взаємодію з агентом підпису. Дозволити (URL-адресу сайту буде додано до списку дозволених)?";

// The star isn't among the accepted characters, so an origin stored after a Yes can't act as a
// pattern; a slash fails too, which keeps paths out.
bool IsHostText(const char* psz) {
  if (*psz == '\0')
    return false;
  for (; *psz != '\0'; ++psz) {
    const char c = *psz;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == ':' || c == '[' || c == ']';
    if (!ok)
      return false;
  }
  return true;
}

bool IsPortText(const char* psz) {
  const size_t n = strlen(psz);
  return n >= 1 && n <= 5 && strspn(psz, "0123456789") == n;
}

}  // namespace

bool IsAdmissibleOrigin(const char* pszOrigin) {
  if (pszOrigin == nullptr)
    return false;
  if (strncmp(pszOrigin, "https://", 8) == 0)
    return IsHostText(pszOrigin + 8);
  // Plain HTTP only from the computer itself.
  if (strncmp(pszOrigin, "http://localhost", 16) != 0)
    return false;
  const char* pszRest = pszOrigin + 16;
  return *pszRest == '\0' || (*pszRest == ':' && IsPortText(pszRest + 1));
}

// The destructor calls Stop, so a running agent is shut down first; the pointer is dead
// afterwards.
DWORD OVSignAgent::Release() {
  delete this;
  return 0;
}

BOOL OVSignAgent::LoadSettings() {
  if (!OVSASettingsInitialize(nullptr, nullptr, &m_pSettings))
    return FALSE;
  HKEY hRoot = nullptr;
  char szPath[OV_SETTINGS_PATH_SIZE] = "";
  m_pSettings->GetRegKey(&hRoot, szPath);
  if (!OVSATrustedSitesListInitialize(hRoot, nullptr, &m_pTrustedSites)) {
    FreeSettings();
    return FALSE;
  }
  return TRUE;
}

void OVSignAgent::FreeSettings() {
  delete m_pSettings;
  m_pSettings = nullptr;
  delete m_pTrustedSites;
  m_pTrustedSites = nullptr;
}

// Returns 0 when running, 4 when the settings can't be loaded or are incomplete, 2 when the server
// can't start.
ULONGLONG OVSignAgent::Start() {
  if (m_bRunning)
    Stop();
  if (!LoadSettings())
    return 4;
  OVSA_SETTINGS_COMMON common;
  if (!m_pSettings->GetCommon(&common)) {
    FreeSettings();
    return 4;
  }
  {
    std::lock_guard<std::mutex> lock(m_AskLock);
    m_Refused.clear();
  }
  m_pServer = new (std::nothrow) RPCServer();
  if (m_pServer != nullptr) {
    // Set before Start, because requests can arrive as soon as the listeners are open.
    m_pServer->SetDelegate(this);
    m_pServer->SetMaxRequestSize(m_pSettings->GetMaxRequestSize());
    if (m_pServer->Start("127.0.0.1", common.szHTTPPort, common.szHTTPSPort, common.szPrivKeyPath)) {
      m_bRunning = 1;
      return 0;
    }
    m_pServer->Release();
    m_pServer = nullptr;
  }
  FreeSettings();
  return 2;
}

void OVSignAgent::Stop() {
  if (!m_bRunning)
    return;
  // The server goes first, since its requests read m_pTrustedSites, which FreeSettings deletes.
  m_pServer->Stop();
  m_pServer->Release();
  m_pServer = nullptr;
  FreeSettings();
  m_bRunning = 0;
}

BOOL OVSignAgent::IsClientAllowed(const char* pszAddress) {
  return pszAddress != nullptr && strcmp(pszAddress, "127.0.0.1") == 0;
}

BOOL OVSignAgent::IsSiteTrusted(const char* pszOrigin) {
  if (pszOrigin == nullptr || m_pTrustedSites == nullptr || !IsAdmissibleOrigin(pszOrigin))
    return FALSE;
  if (m_pTrustedSites->IsSiteExists(pszOrigin))
    return TRUE;
  if (strlen(pszOrigin) > kMaxAskedOrigin)
    return FALSE;
  const std::string origin = pszOrigin;
  {
    // A second request of an origin being asked waits for that answer.
    std::unique_lock<std::mutex> lock(m_AskLock);
    m_AskDone.wait(lock, [&] { return m_Asking.count(origin) == 0; });
    // After a wait the other request's answer is found in m_Refused or in the list; if its box
    // failed it is in neither, and this request asks.
    if (m_Refused.count(origin) != 0)
      return FALSE;
    if (m_pTrustedSites->IsSiteExists(pszOrigin))
      return TRUE;
    m_Asking.insert(origin);
  }
  // The lock is released here because Ask takes it to record a refusal, and one thread can't lock
  // a std::mutex twice.
  const BOOL bAdmitted = Ask(pszOrigin);
  {
    std::lock_guard<std::mutex> lock(m_AskLock);
    m_Asking.erase(origin);
  }
  m_AskDone.notify_all();
  return bAdmitted;
}

// Ask shows the question; only Yes admits and stores the site, and only an
// answer of the user makes a refusal stick.
BOOL OVSignAgent::Ask(const char* pszOrigin) {
  if (!WPIsMessageBoxHandlerInstalled())
    return FALSE;
  wchar_t wszOrigin[kMaxBoxText + 1];
  const int n = MultiByteToWideChar(1251, 0, pszOrigin, -1, wszOrigin, kMaxBoxText);
  if (n <= 0)
    return FALSE;
  std::wstring text = kQuestionBefore;
  text += wszOrigin;
  text += kQuestionAfter;
  const int nAnswer = MessageBoxW(nullptr, text.c_str(), kCaption, kSiteBoxStyle);
  if (nAnswer == IDYES) {
    m_pTrustedSites->AddSite(pszOrigin);
    return TRUE;
  }
  // An answer of 0 means the box failed, so the refusal isn't kept; No and Cancel are.
  if (nAnswer != 0) {
    std::lock_guard<std::mutex> lock(m_AskLock);
    m_Refused.insert(pszOrigin);
  }
  return FALSE;
}

// The object comes back stopped; the caller runs Start and ends with Release.
extern "C" OVSIGNAGENT_API BOOL OVSignAgentGetInterface(IOVSignAgent** ppAgent) {
  if (ppAgent == nullptr)
    return FALSE;
  *ppAgent = new (std::nothrow) OVSignAgent();
  return *ppAgent != nullptr;
}
