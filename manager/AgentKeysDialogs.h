#ifndef OV_MANAGER_AGENTKEYSDIALOGS_H
#define OV_MANAGER_AGENTKEYSDIALOGS_H

// What the interactive import of the agent's CA shows, in plain C++ types:
// the Objective-C side that shows it never sees winport's BOOL.

// The texts of the manager's boxes and progress window (UTF-8).
extern const char kAgentKeysImportFailedPrompt[];
extern const char kAgentKeysImportProgress[];
extern const char kAgentKeysSettingsWriteFailed[];

// The manager's message boxes and its progress window over the main window.
class IAgentKeysDialogs {
 public:
  // ShowPrompt asks Yes or No; true for Yes.
  virtual bool ShowPrompt(const char* pszText) = 0;
  virtual void ShowError(const char* pszText) = 0;
  virtual void ShowProgress(const char* pszText) = 0;
  virtual void HideProgress() = 0;
  virtual ~IAgentKeysDialogs() = default;
};

// NewPanelkitAgentKeysDialogs: the dialogs as Panelkit shows them, over the
// window given (an NSWindow*, or null), freed with delete; built where the
// GUI is.
IAgentKeysDialogs* NewPanelkitAgentKeysDialogs(void* pParentWindow);

#endif
