#import "PNKMessageBoxWindowController.h"

#import "Panelkit.h"

#include "PNKMainThread.h"
#include "PNKMessageBoxShow.h"

namespace {

NSString* StringOf(const char* psz) {
  NSString* text = psz != nullptr ? [NSString stringWithUTF8String:psz] : nil;
  return text != nil ? text : @"";
}

}  // namespace

int PNKShowLocalizedBox(const char* pszText, const char* pszCaption, const char* pszImageName,
                        const char* const* ppszButtonKeys, int count, int focusedIndex) {
  if (!PNKCanShowWindows() || count < 1 || count > 3)
    return -1;
  PNKThreadScope scope;
  NSString* titles[3] = {nil, nil, nil};
  for (int i = 0; i < count; ++i)
    titles[i] = PNKLocalizedString(StringOf(ppszButtonKeys[i]));
  NSString* caption = StringOf(pszCaption);
  NSInteger index = [PNKMessageBoxWindowController showMessageBox:StringOf(pszText)
                                                          caption:[caption length] > 0 ? caption : nil
                                                        imageName:StringOf(pszImageName)
                                                    defaultButton:titles[0]
                                                  alternateButton:titles[1]
                                                      otherButton:titles[2]
                                               focusedButtonIndex:focusedIndex
                                                     parentWindow:nil];
  return index >= 0 && index < count ? static_cast<int>(index) : -1;
}
