// The events log names a certificate's owner by the subject that the formats
// adapter reads, while the adapter exists.

#include <gtest/gtest.h>

#include <cstring>

#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/testing/SPKIFormatsTestSupport.h"
#include "settings/CAEventsLog.h"

namespace {

TEST(EventsLogOwner, SubjectOfTheCertificateObject) {
  ASSERT_EQ(FormatsCreate(), 0u);
  spkitest::Bytes der = spkitest::Certificate(spkitest::kRSA, {});
  Blob blob = {der.size(), der.data()};
  IPKICertificate* pCertificate = nullptr;
  ASSERT_TRUE(ThePKIFormats()->DecodeCertificate(&blob, &pCertificate));
  char owner[4096] = "x";
  void* p = pCertificate;
  EXPECT_TRUE(GetCertificateOwner(nullptr, &p, owner));
  EXPECT_STREQ(owner, "C=UA, O=Test Org, CN=Test Subject");
  // Only the object form names an owner.
  EXPECT_FALSE(GetCertificateOwner(der.data(), &p, owner));
  EXPECT_STREQ(owner, "");
  pCertificate->Release();
  FormatsDestroy();
  p = reinterpret_cast<void*>(owner);
  EXPECT_FALSE(GetCertificateOwner(nullptr, &p, owner));
}

}  // namespace
