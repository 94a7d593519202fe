#ifndef PNK_PANELKIT_H
#define PNK_PANELKIT_H

// The framework's bundle: its artwork, window files and table of texts. On
// this system the bundle is the folder Panelkit.framework beside the library.

#import <AppKit/AppKit.h>

@interface Panelkit : NSObject

// +bundle: the framework bundle, found once; nil when it is not beside the
// library.
+ (NSBundle*) bundle;
// +pathForResource: the bundle's resource folder with `name` appended; nil
// without a bundle.
+ (NSString*) pathForResource: (NSString*)name;
// +loadImage: a new image read from the resource `name` (autoreleased); nil
// when the file is missing or unreadable.
+ (NSImage*) loadImage: (NSString*)name;

@end

#ifdef __cplusplus
extern "C" {
#endif

// PNKLocalizedString: the text for `key` (a Ukrainian text) in the bundle's
// table for the user's language; the key itself when there is none.
NSString* PNKLocalizedString(NSString* key);

#ifdef __cplusplus
}
#endif

#endif
