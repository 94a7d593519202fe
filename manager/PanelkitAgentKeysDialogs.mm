// The interactive import's dialogs over Panelkit: the manager's boxes with
// its caption, and the progress window over the main window.

#import "Panelkit.h"
#import "PNKMessageBoxWindowController.h"
#import "PNKProcessStateWindowController.h"

#include "AgentKeysDialogs.h"

namespace {

// The icon the manager's progress window shows while it imports.
const NSInteger kImportIconType = 12;

// The manager's texts are keys of the application's table; an absent
// entry shows the key.
NSString* Text(const char* pszText) {
  NSString* key = [NSString stringWithUTF8String:pszText != nullptr ? pszText : ""];
  return [[NSBundle mainBundle] localizedStringForKey:key value:key table:nil];
}

NSString* Caption() { return PNKLocalizedString(@"Повідомлення оператору"); }

class PanelkitAgentKeysDialogs final : public IAgentKeysDialogs {
 public:
  explicit PanelkitAgentKeysDialogs(NSWindow* pParent) : m_pParent(pParent) {}
  bool ShowPrompt(const char* pszText) override {
    return [PNKMessageBoxWindowController showConfirmDialog:Text(pszText) caption:Caption() parentWindow:m_pParent];
  }
  void ShowError(const char* pszText) override {
    [PNKMessageBoxWindowController showError:Text(pszText) caption:Caption() parentWindow:m_pParent];
  }
  void ShowProgress(const char* pszText) override {
    [[PNKProcessStateWindowController shared] showWithMessage:Text(pszText)
                                                      caption:Caption()
                                                     iconType:kImportIconType
                                                 parentWindow:m_pParent];
  }
  void HideProgress() override { [[PNKProcessStateWindowController shared] hide]; }

 private:
  NSWindow* m_pParent;
};

}  // namespace

IAgentKeysDialogs* NewPanelkitAgentKeysDialogs(void* pParentWindow) {
  return new PanelkitAgentKeysDialogs(static_cast<NSWindow*>(pParentWindow));
}
