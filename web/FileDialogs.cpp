/*
 * Holds the texts a dialog is set up with and puts the user's choice in their place once a panel
 * has answered. The public setters go through CopyLimited, which checks a text before it writes;
 * Show hands the held texts to the panel functions and changes the name or path only when they
 * succeed. OpenFileDialog owns a list of separately allocated paths, replaced through SetPaths,
 * while the other two keep fixed buffers.
 */
#include "FileDialogs.h"

#include <cstring>
#include <new>

#include "FilePanels.h"

namespace {

// CopyLimited copies a text of at most cchMax bytes into a buffer of
// cchMax + 1; a null or longer text leaves the buffer as it was.
template <size_t N>
BOOL CopyLimited(char (&sz)[N], const char* pszText) {
  // N counts the NUL, so the longest text accepted has N - 1 bytes; strnlen stops at N however
  // long the text is.
  if (pszText == nullptr || strnlen(pszText, N) >= N)
    return FALSE;
  memcpy(sz, pszText, strlen(pszText) + 1);
  return TRUE;
}

}  // namespace

// ---- OpenFileDialog -------------------------------------------------------

OpenFileDialog::~OpenFileDialog() {
  SetPaths(0, nullptr);
}

// Frees the held list and takes ownership of the new one, so the array and each path must come
// from new[] and nCount must match them.
void OpenFileDialog::SetPaths(INT nCount, char** ppszPaths) {
  for (INT i = 0; i < m_nCount; i++)
    delete[] m_ppszPaths[i];
  delete[] m_ppszPaths;
  m_nCount = nCount;
  m_ppszPaths = ppszPaths;
}

const char* OpenFileDialog::GetFileName() {
  return m_nCount > 0 ? m_ppszPaths[0] : nullptr;
}

BOOL OpenFileDialog::SetFileName(const char* pszFileName) {
  char sz[kRPCMaxPath + 1];
  if (!CopyLimited(sz, pszFileName))
    return FALSE;
  char** ppszPaths = new (std::nothrow) char*[1];
  char* pszCopy = ppszPaths != nullptr ? new (std::nothrow) char[strlen(sz) + 1] : nullptr;
  // A null here covers both allocations, as the second is not tried when the first fails.
  if (pszCopy == nullptr) {
    delete[] ppszPaths;
    return FALSE;
  }
  strcpy(pszCopy, sz);
  ppszPaths[0] = pszCopy;
  // Comes last: a failed allocation above leaves the old list whole.
  SetPaths(1, ppszPaths);
  return TRUE;
}

BOOL OpenFileDialog::SetDefaultFolder(const char* pszFolder) {
  return CopyLimited(m_szDefaultFolder, pszFolder);
}

BOOL OpenFileDialog::SetFilter(const char* pszFilter) {
  return CopyLimited(m_szFilter, pszFilter);
}

BOOL OpenFileDialog::Show(const char* pszMessage, const char* pszTitle, void* pWindow) {
  int nCount = 0;
  char** ppszPaths = nullptr;
  // The panel takes the title before the message, the reverse of Show's own order.
  if (!ShowOpenPanel(pszTitle, pszMessage, m_bMultipleSelection, m_szDefaultFolder, m_szFilter, pWindow, &nCount,
                     &ppszPaths))
    return FALSE;
  // A cancel arrives as 0 paths and no array, which also drops a name proposed earlier.
  SetPaths(nCount, ppszPaths);
  return TRUE;
}

// ---- SaveFileDialog -------------------------------------------------------

const char* SaveFileDialog::GetFileName() {
  return m_szFileName;
}

BOOL SaveFileDialog::SetFileName(const char* pszFileName) {
  return CopyLimited(m_szFileName, pszFileName);
}

BOOL SaveFileDialog::SetDefaultFolder(const char* pszFolder) {
  return CopyLimited(m_szDefaultFolder, pszFolder);
}

BOOL SaveFileDialog::SetFilter(const char* pszFilter) {
  return CopyLimited(m_szFilter, pszFilter);
}

BOOL SaveFileDialog::Show(const char* pszMessage, const char* pszTitle, void* pWindow) {
  // The panel writes into a buffer of its own: the proposed name stays
  // whole until a choice replaces it.
  char szChosen[kRPCMaxPath + 1];
  if (!ShowSavePanel(pszTitle, pszMessage, m_szFileName, m_szDefaultFolder, m_szFilter, pWindow, szChosen,
                     sizeof szChosen))
    return FALSE;
  // Both arrays have the same size. A cancel leaves an empty text, which clears the proposed name.
  memcpy(m_szFileName, szChosen, sizeof szChosen);
  return TRUE;
}

// ---- FolderDialog ---------------------------------------------------------

BOOL FolderDialog::SetPath(const char* pszPath) {
  return CopyLimited(m_szPath, pszPath);
}

BOOL FolderDialog::Show(const char* pszMessage, const char* pszTitle, void* pWindow) {
  char sz[kRPCMaxPath + 1];
  // The panel reads its start folder from this buffer and writes its answer there, so a copy keeps
  // m_szPath unchanged on failure.
  memcpy(sz, m_szPath, sizeof sz);
  if (!ShowFolderPanel(pszTitle, pszMessage, sz, sizeof sz, pWindow))
    return FALSE;
  memcpy(m_szPath, sz, sizeof sz);
  return TRUE;
}
