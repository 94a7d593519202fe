// The questions and file-system permissions of a session.
//
// Every path is compared in its resolved form: a link inside a granted
// folder that leads out of it is not covered by the grant, and a relative
// path never is. The whole-file-system grant still asks that the path
// resolve. Only an explicit Yes grants, and nothing is remembered of a box
// that failed or could not be shown.
#include <cstdio>
#include <cstring>

#include "OVRPCSession.h"
#include "RPCPaths.h"
#include "RPCQuestions.h"

namespace {

const char* const kKeyOperationWords[] = {"автентифікації", "підпису", "шифрування", "шифрування"};

BOOL IsCovered(StringList* pAllowed, const char* pszResolved) {
  if (pAllowed->FindItem(pszResolved, strlen(pszResolved) + 1) != nullptr)
    return TRUE;
  char szFolder[kRPCMaxPath + 1];
  return GetFolderOfPath(pszResolved, szFolder) && pAllowed->FindItem(szFolder, strlen(szFolder) + 1) != nullptr
             ? TRUE
             : FALSE;
}

}  // namespace

BOOL OVRPCSession::AskUser(const char* pszText, UINT dwCodePage) {
  return ShowServiceBox(pszText, kRPCQuestionStyle, dwCodePage) == IDYES;
}

BOOL OVRPCSession::CheckFileAccess(const char* pszPath, DWORD dwMode, char* pszResolved) {
  // The default session is shared by every page that sends no session:
  // whatever one of them were granted would be granted to all.
  if (IsDefault() || (dwMode != RPC_PATH_FILE && dwMode != RPC_PATH_FOLDER))
    return FALSE;
  char szResolved[kRPCMaxPath + 1];
  if (!ResolvePath(pszPath, szResolved, dwMode))
    return FALSE;
  // The caller opens what was allowed, not a second reading of the path.
  const auto Allow = [&] {
    if (pszResolved != nullptr)
      strcpy(pszResolved, szResolved);
    return TRUE;
  };
  UINT dwState = GetPermissionState();
  if (dwState == kRPCPermissionGranted)
    return Allow();
  if (dwState == kRPCPermissionNotAsked) {
    char szText[kRPCQuestionBytes];
    if (!ServiceText1251("Web-сайт запитує повний дозвіл на доступ до файлової системи. Дозволити?", szText,
                         sizeof szText))
      return FALSE;
    const int nAnswer = ShowServiceBox(szText, kRPCQuestionStyle);
    if (nAnswer == IDYES) {
      m_dwPermissionState.store(kRPCPermissionGranted, std::memory_order_relaxed);
      return Allow();
    }
    // A box that was not shown or failed is no answer: ask again next time.
    if (nAnswer == IDNO)
      m_dwPermissionState.store(kRPCPermissionRefused, std::memory_order_relaxed);
  }
  if (IsCovered(&m_AllowedPaths, szResolved))
    return Allow();
  // Asked in the path's own code page: a name Windows-1251 cannot write is
  // still named as it is.
  char szText[kRPCQuestionBytes];
  const int n = snprintf(szText, sizeof szText, "Web-сайт запитує дозвіл на доступ до %s %s. Дозволити?",
                         dwMode == RPC_PATH_FOLDER ? "папки" : "файлу", pszPath);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof szText || !AskUser(szText, kRPCPathCodePage))
    return FALSE;
  // Allowed for this call even when the grant cannot be stored. The path
  // stored is the one resolved before the question, not a second reading.
  m_AllowedPaths.AddItem(szResolved);
  return Allow();
}

BOOL OVRPCSession::AddAllowedPath(const char* pszPath, DWORD dwMode) {
  if (IsDefault() || pszPath == nullptr || *pszPath == '\0' || (dwMode != RPC_PATH_FILE && dwMode != RPC_PATH_FOLDER))
    return FALSE;
  char szResolved[kRPCMaxPath + 1];
  if (!ResolvePath(pszPath, szResolved, dwMode))
    return FALSE;
  return m_AllowedPaths.AddItem(szResolved);
}

BOOL OVRPCSession::AskPrivateKeyUsage(const char* pszSiteName, DWORD dwOperation) {
  if (dwOperation > kRPCKeyUseEnveloping)
    return FALSE;
  // A named session is bound to its page's Origin, so the question names
  // that and nothing the page wrote; the default session has only the
  // Origin its caller takes from the request.
  const char* pszSite = IsDefault() ? pszSiteName : GetOrigin();
  if (pszSite == nullptr || *pszSite == '\0')
    return FALSE;
  char szWord[64];
  char szText[kRPCQuestionBytes];
  if (!ServiceText1251(kKeyOperationWords[dwOperation], szWord, sizeof szWord) ||
      !FormatServiceQuestion("Web-сайт %s запитує дозвіл на використання ос. ключа для %s. Дозволити?", pszSite, szWord,
                      szText))
    return FALSE;
  return AskUser(szText);
}
