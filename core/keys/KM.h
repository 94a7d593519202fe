#ifndef OVSIGN_KEYS_KM_H
#define OVSIGN_KEYS_KM_H

// KM binds the key-media library tokenio and carries the password policy
// and the key-kind names; the dialog library calls the same object while
// the operator types a new password.

#include "authui/KeyMediaObjects.h"
#include "winport.h"

class IKMDeviceType;

typedef DWORD (*KMEnumDeviceTypesProc)(DWORD dwIndex, char* pszName);
typedef IKMDeviceType* (*KMGetInterfaceProc)(const char* pszTypeName);
typedef void (*KMFinalizeProc)();

// The default limits the password texts name when no check ran before.
#define KM_DEFAULT_MIN_PASSWORD_LENGTH 8
#define KM_DEFAULT_MAX_PASSWORD_LENGTH 42
#define KM_DEFAULT_KEYBOARD_RUN 3

class KM final : public IKM {
 public:
  KM() = default;
  ~KM();
  KM(const KM&) = delete;
  KM& operator=(const KM&) = delete;

  DWORD LacksKeyboardRun(const char* pszUpperPassword, const char* pszRow, DWORD dwRunLength) override;
  // Load binds tokenio from the library's own folder (never through a search
  // path): 1 when bound, also when it already was; 0 when the file or one of
  // KMEnumDeviceTypes and KMGetInterface is missing (nothing stays loaded).
  DWORD Load() override;
  // Unload calls KMFinalize when tokenio has it and frees the library.
  void Unload() override;
  DWORD CheckPassword(const char* pszPassword, DWORD dwMinLength, DWORD dwMaxLength, DWORD dwRunLength) override;
  void GetKeyKindName(DWORD dwKind, char* pszBuffer, BOOL bLowerCase, BOOL bIdentifier) override;
  void GetPasswordCheckText(DWORD dwMask, char* pszBuffer) override;
  DWORD Reserved6() override { return 0; }
  DWORD Reserved7() override { return 0; }
  DWORD Reserved8() override { return 0; }

  // The texts of a mask for the given limits into cbBuffer bytes.
  static void FormatPasswordCheckText(DWORD dwMask, DWORD dwMinLength, DWORD dwMaxLength, DWORD dwRunLength,
                                      char* pszBuffer, size_t cbBuffer);

  // tokenio's entry points while loaded; 1 when KMEnumDeviceTypes cannot run.
  DWORD EnumDeviceTypes(DWORD dwIndex, char* pszName) const;
  // A new device-type object of tokenio for the name, or null.
  IKMDeviceType* GetInterface(const char* pszTypeName) const;
  bool Loaded() const { return m_hModule != nullptr; }

 private:
  HMODULE m_hModule = nullptr;
  KMEnumDeviceTypesProc m_pfnEnumDeviceTypes = nullptr;
  KMGetInterfaceProc m_pfnGetInterface = nullptr;
  KMFinalizeProc m_pfnFinalize = nullptr;
};

// KeyMediaLibraryPath: where tokenio is loaded from, an absolute path
// (OwnFolderLibraryPath of the bound file name, frame/OutsideLibraries.h).
// False when no folder is known.
bool KeyMediaLibraryPath(char* pszPath, size_t cbPath);

#endif
