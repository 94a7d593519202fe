#import "PNKServiceManager.h"

#include <errno.h>
#include <pthread.h>

namespace {

pthread_once_t s_managerOnce = PTHREAD_ONCE_INIT;
PNKServiceManager* s_manager = nil;

void MakeManager() {
  s_manager = [[PNKServiceManager alloc] init];
}

BOOL NotSupported(NSError** error) {
  if (error != NULL) {
    NSDictionary* info = [NSDictionary dictionaryWithObject:@"not supported on this platform"
                                                     forKey:NSLocalizedDescriptionKey];
    *error = [NSError errorWithDomain:NSPOSIXErrorDomain code:ENOTSUP userInfo:info];
  }
  return NO;
}

}  // namespace

@implementation PNKService

- (NSString*) name {
  return m_name;
}

- (void) setName: (NSString*)name {
  [name retain];
  [m_name release];
  m_name = name;
}

+ (PNKService*) serviceWithName: (NSString*)name {
  PNKService* service = [[[PNKService alloc] init] autorelease];
  [service setName:name];
  return service;
}

- (void) dealloc {
  [m_name release];
  [super dealloc];
}

@end

@implementation PNKServiceManager

+ (PNKServiceManager*) sharedManager {
  pthread_once(&s_managerOnce, MakeManager);
  return s_manager;
}

- (BOOL) isServiceInstalled: (PNKService*)service {
  (void)service;
  return NO;
}

- (BOOL) installService: (PNKService*)service error: (NSError**)error {
  (void)service;
  return NotSupported(error);
}

- (BOOL) removeService: (PNKService*)service error: (NSError**)error {
  (void)service;
  return NotSupported(error);
}

- (BOOL) updateService: (PNKService*)service error: (NSError**)error {
  (void)service;
  return NotSupported(error);
}

- (BOOL) isServiceNeedToUpdate: (PNKService*)service {
  return ![self isServiceInstalled:service] || [self getServiceVersion:service] == nil;
}

- (NSString*) getServiceVersion: (PNKService*)service {
  (void)service;
  return nil;
}

- (NSString*) getServiceVersionWithPath: (NSString*)path {
  (void)path;
  return nil;
}

- (BOOL) authorize: (void**)authorization {
  (void)authorization;
  return NO;
}

@end
