#ifndef PNK_LOGINITEMMANAGER_H
#define PNK_LOGINITEMMANAGER_H

// An application among the programs the user's session starts. On this
// system the session's list is the XDG autostart folder
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart): an item's entry is
// the file "OVSAManager.desktop" there, and it counts as the item's when the
// file exists and its Exec= names the item's program.

#import <Foundation/Foundation.h>

@interface PNKLoginItem : NSObject {
  NSURL* m_url;
}
// The program as a file URL. The system the suite came from names an
// application by its bundle; here a program is its executable file.
- (NSURL*) url;
- (void) setUrl: (NSURL*)url;
// +applicationItem: the running program (made once).
+ (PNKLoginItem*) applicationItem;
+ (PNKLoginItem*) itemWithURL: (NSURL*)url;
@end

@interface PNKLoginItemManager : NSObject
+ (PNKLoginItemManager*) sharedManager;
// -getItemRef: the path of the item's entry when there is one that names the
// item's program, retained (the caller releases it); nil otherwise.
- (NSString*) getItemRef: (PNKLoginItem*)item;
- (BOOL) containsItem: (PNKLoginItem*)item;
// -addItem: writes the item's entry; YES when the entry then names the item.
// NO for a program path that an entry cannot hold (control characters).
- (BOOL) addItem: (PNKLoginItem*)item;
// -removeItem: removes the entry -getItemRef: finds, if any.
- (void) removeItem: (PNKLoginItem*)item;
@end

#endif
