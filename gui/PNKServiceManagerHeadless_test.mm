// The privileged helper service has no counterpart here: every change is
// refused with its error, and nothing counts as installed.
#import "PNKServiceManager.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(ServiceManager, RefusesEveryChangeAsNotSupported) {
  PNKServiceManager* manager = [PNKServiceManager sharedManager];
  PNKService* service = [PNKService serviceWithName:@"com.velmorworks.helper"];
  struct Change {
    const char* name;
    std::function<BOOL(NSError**)> call;
  } changes[] = {
      {"install", [&](NSError** error) { return [manager installService:service error:error]; }},
      {"remove", [&](NSError** error) { return [manager removeService:service error:error]; }},
      {"update", [&](NSError** error) { return [manager updateService:service error:error]; }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    NSError* error = nil;
    EXPECT_FALSE(change.call(&error));
    ASSERT_NE(error, nil);
    EXPECT_EQ([error code], ENOTSUP);
    EXPECT_STREQ([[error localizedDescription] UTF8String], "not supported on this platform");
    EXPECT_FALSE(change.call(NULL));
  }
  EXPECT_FALSE([manager isServiceInstalled:service]);
  EXPECT_TRUE([manager isServiceNeedToUpdate:service]);
  EXPECT_EQ([manager getServiceVersion:service], nil);
  void* authorization = &authorization;
  EXPECT_FALSE([manager authorize:&authorization]);
  EXPECT_EQ(authorization, &authorization);
}

}  // namespace
