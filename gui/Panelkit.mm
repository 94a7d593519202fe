#import "Panelkit.h"

#include <dlfcn.h>
#include <pthread.h>

namespace {

pthread_once_t s_bundleOnce = PTHREAD_ONCE_INIT;
NSBundle* s_bundle = nil;

// The bundle sits beside the library that holds this code, as a framework
// does on the system the suite came from.
void FindBundle() {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&FindBundle), &info) != 0 && info.dli_fname != nullptr) {
    NSString* library = [[NSFileManager defaultManager] stringWithFileSystemRepresentation:info.dli_fname
                                                                                    length:strlen(info.dli_fname)];
    NSString* path = [[[library stringByResolvingSymlinksInPath] stringByDeletingLastPathComponent]
        stringByAppendingPathComponent:@"Panelkit.framework"];
    BOOL bDirectory = NO;
    if ([[NSFileManager defaultManager] fileExistsAtPath:path isDirectory:&bDirectory] && bDirectory)
      s_bundle = [[NSBundle alloc] initWithPath:path];
  }
  [pool release];
}

}  // namespace

@implementation Panelkit

+ (NSBundle*) bundle {
  pthread_once(&s_bundleOnce, FindBundle);
  return s_bundle;
}

+ (NSString*) pathForResource: (NSString*)name {
  NSString* folder = [[self bundle] resourcePath];
  if (folder == nil || name == nil)
    return nil;
  return [folder stringByAppendingPathComponent:name];
}

+ (NSImage*) loadImage: (NSString*)name {
  NSString* path = [self pathForResource:name];
  if (path == nil || ![[NSFileManager defaultManager] isReadableFileAtPath:path])
    return nil;
  NSImage* image = [[[NSImage alloc] initWithContentsOfFile:path] autorelease];
  // A file that is there but holds no picture gives an empty image here.
  return [[image representations] count] > 0 ? image : nil;
}

@end

NSString* PNKLocalizedString(NSString* key) {
  NSString* text = [[Panelkit bundle] localizedStringForKey:key value:@"" table:nil];
  return [text length] > 0 ? text : key;
}
