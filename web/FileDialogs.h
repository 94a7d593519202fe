#ifndef OV_WEB_FILEDIALOGS_H
#define OV_WEB_FILEDIALOGS_H

// The dialogs a file method shows to let the user pick a path: made for one
// request, given the proposed name, the filter and the start folder, shown,
// read and dropped. Filters, titles and messages are Windows-1251, paths
// and names UTF-8. Every setter refuses (0, the old value kept) a null
// text or one over its limit. A cancelled panel is no failure: the dialog
// then has no name (open) or an empty one (save, folder). Show fails when
// no panel could be shown or the chosen path does not fit in kRPCMaxPath
// bytes.

#include "RPCPaths.h"
#include "winport.h"

// The longest filter a dialog keeps, in bytes.
constexpr DWORD kRPCMaxFilter = kRPCMaxPath - 1;

class FileDialog {
 public:
  // GetFileName: the chosen (or proposed) file, or null.
  virtual const char* GetFileName() = 0;
  virtual BOOL SetFileName(const char* pszFileName) = 0;
  virtual BOOL SetDefaultFolder(const char* pszFolder) = 0;
  // SetFilter takes the "description|*.ext;*.ext|..." form.
  virtual BOOL SetFilter(const char* pszFilter) = 0;
  // Show runs the panel (pWindow null: over the screen); on success the
  // chosen file replaces the held name.
  virtual BOOL Show(const char* pszMessage, const char* pszTitle, void* pWindow) = 0;
  virtual ~FileDialog() = default;
};

class OpenFileDialog final : public FileDialog {
 public:
  OpenFileDialog() = default;
  OpenFileDialog(const OpenFileDialog&) = delete;
  OpenFileDialog& operator=(const OpenFileDialog&) = delete;
  ~OpenFileDialog() override;
  // GetFileName: the first path chosen, or null when there is none.
  const char* GetFileName() override;
  // SetFileName makes the list one copy of the text.
  BOOL SetFileName(const char* pszFileName) override;
  BOOL SetDefaultFolder(const char* pszFolder) override;
  BOOL SetFilter(const char* pszFilter) override;
  BOOL Show(const char* pszMessage, const char* pszTitle, void* pWindow) override;

 private:
  void SetPaths(INT nCount, char** ppszPaths);

  char m_szFilter[kRPCMaxFilter + 1] = {};
  char m_szDefaultFolder[kRPCMaxPath + 1] = {};
  INT m_nCount = 0;
  char** m_ppszPaths = nullptr;
  // Never turned on by the service: the panel is asked for one file.
  BOOL m_bMultipleSelection = FALSE;
};

class SaveFileDialog final : public FileDialog {
 public:
  // GetFileName: the name buffer, never null.
  const char* GetFileName() override;
  BOOL SetFileName(const char* pszFileName) override;
  BOOL SetDefaultFolder(const char* pszFolder) override;
  BOOL SetFilter(const char* pszFilter) override;
  BOOL Show(const char* pszMessage, const char* pszTitle, void* pWindow) override;

 private:
  char m_szFileName[kRPCMaxPath + 1] = {};
  char m_szFilter[kRPCMaxFilter + 1] = {};
  char m_szDefaultFolder[kRPCMaxPath + 1] = {};
};

class FolderDialog {
 public:
  BOOL SetPath(const char* pszPath);
  const char* GetPath() const { return m_szPath; }
  // Show starts the panel in the held folder and replaces it with the one
  // chosen.
  BOOL Show(const char* pszMessage, const char* pszTitle, void* pWindow);

 private:
  char m_szPath[kRPCMaxPath + 1] = {};
};

#endif
