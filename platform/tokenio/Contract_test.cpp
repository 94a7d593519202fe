// The classes of the contract hold every operation at the position its list
// gives: callers on the other side of the library call them by position.

#include <gtest/gtest.h>

#include <cstddef>

#include "VirtualSlot.h"
#include "tokenio/KeyMediaInterface.h"

namespace {

// The list file is expanded with the two macros defined here, so each entry turns into one check
// that the member's virtual slot equals the position written beside it. An operation inserted or
// moved in the interface shifts the slots after it, and the checks for those fail too.
TEST(TokenioContract, DeviceTypeOperationsSitAtTheirSlots) {
#define KM_OP(position, ret, name, params) EXPECT_EQ(ovtest::VirtualSlot(&IKMDeviceType::name), position) << #name;
#define KM_RESERVED(position) EXPECT_EQ(ovtest::VirtualSlot(&IKMDeviceType::Reserved##position), position);
#include "tokenio/IKMDeviceType.def"
#undef KM_OP
#undef KM_RESERVED
}

// This list covers several interfaces, so each entry also carries its owner, which the macros
// paste into the interface name. The begin and end markers expand to nothing because only the
// operations have slots to compare.
TEST(TokenioContract, ExtensionOperationsSitAtTheirSlots) {
#define KMX_IFACE_BEGIN(owner, text)
#define KMX_IFACE_END(owner)
#define KMX_OP(owner, position, ret, name, params) \
  EXPECT_EQ(ovtest::VirtualSlot(&I##owner::name), position) << #owner "." #name;
#define KMX_RESERVED(owner, position) EXPECT_EQ(ovtest::VirtualSlot(&I##owner::Reserved##position), position) << #owner;
#include "tokenio/KMExtensions.def"
#undef KMX_IFACE_BEGIN
#undef KMX_IFACE_END
#undef KMX_OP
#undef KMX_RESERVED
}

TEST(TokenioContract, ExtensionNamesAreTheOnesAskedFor) {
  EXPECT_STREQ(kKMNamedKeyExtension, "NamedKeyExtension");
  EXPECT_STREQ(kKMInterfaceExtension, "InterfaceExtension");
  EXPECT_STREQ(kKMDeviceInfoExtension, "DeviceInfoExtension");
  EXPECT_STREQ(kKMSOExtension, "SOExtension");
  EXPECT_STREQ(kKMAliasExtension, "AliasExtension");
  EXPECT_STREQ(kKMClientsExtension, "ClientsExtension");
}

TEST(TokenioContract, TheInfoRecordStartsWithItsFlags) {
  // The offsets 16 and 24 leave exactly eight bytes for the first pointer, so these numbers hold
  // for a build with 64-bit pointers.
  EXPECT_EQ(offsetof(KMDeviceInfo, dwFlags), 0u);
  EXPECT_EQ(offsetof(KMDeviceInfo, pKeyDevice), 16u);
  EXPECT_EQ(offsetof(KMDeviceInfo, pRandomSource), 24u);
  EXPECT_EQ(sizeof(KMDeviceInfo), 128u);
}

}  // namespace
