#ifndef OVSIGN_CMS_NATIONALSTORETESTSUPPORT_H
#define OVSIGN_CMS_NATIONALSTORETESTSUPPORT_H

// The national parties (SigningTestSupport.h) in a started library whose
// real file store trusts their authority, with the signing frame's current
// key the test party: what the signing exports sign there the verification
// exports verify.

#include <gtest/gtest.h>

#include <string>

#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "cms/signing/SigningExportFrame.h"
#include "cms/testing/SigningTestSupport.h"
#include "library/testing/FileStoreLibraryTestSupport.h"

namespace cmstest {

// StartNationalStore starts the library over a store folder (its CRL check
// off: the authority publishes none), makes the parties on the curve and
// puts the authority in the store; the caller has made sure of the real
// file store (filestoretest::UseRealFileStore).
inline ::testing::AssertionResult StartNationalStore(const std::string& storeDir, const std::string& curve,
                                                     NationalPki& pki) {
  if (!filestoretest::WriteSettings(storeDir, {"", 0, 0, 0, 0, 0, 0, 3600}))
    return ::testing::AssertionFailure() << "the settings were not written";
  if (OVInitialize() != 0)
    return ::testing::AssertionFailure() << "the library did not start";
  ::testing::AssertionResult made = pki.Make(curve);
  if (!made)
    return made;
  Blob ca = AsBlob(pki.Authority().der);
  if (TheStoreCertificates()->SaveCertificate(&ca, nullptr) != 0)
    return ::testing::AssertionFailure() << "the authority is not in the store";
  return ::testing::AssertionSuccess();
}

// UseTestPartyKey makes the party (CurrentTestParty, changed by the test as
// it likes) the frame's usable current key; it gives the frame's entries
// back for RestoreSigningKey.
inline SigningKeyEnvironment UseTestPartyKey(Party* pParty) {
  const SigningKeyEnvironment saved = TheSigningKeyEnvironment();
  TheSigningKeyEnvironment() = {CurrentTestKey, [](const HeldKey&) { return DWORD(0); }, [] { return BOOL(FALSE); }};
  CurrentTestParty() = pParty;
  return saved;
}
inline void RestoreSigningKey(const SigningKeyEnvironment& saved) {
  CurrentTestParty() = nullptr;
  TheSigningKeyEnvironment() = saved;
}

}  // namespace cmstest

#endif
