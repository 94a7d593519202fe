#ifndef OVSIGN_REMOTE_SCCLIENTTESTSUPPORT_H
#define OVSIGN_REMOTE_SCCLIENTTESTSUPPORT_H

// What the secure channel tests share: free local ports and the gates' keys
// from the signing fixtures.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SigningFixtures.h"
#include "TempFolder.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"
#include "remote/RemoteStartup.h"
#include "formats/keys/SigningKeyEnvironment.h"

namespace scctest {

using ovtest::FixtureContainer;
using ovtest::FixtureUser;

// A port of 127.0.0.1 that nothing listens on just now.
inline WORD FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  bind(s, (sockaddr*)&a, sizeof a);
  getsockname(s, (sockaddr*)&a, &n);
  close(s);
  return ntohs(a.sin_port);
}

// The gate's key and certificate, read from the fixtures as the current key
// and held; the client's key is current again afterwards.
struct GateKey {
  HeldKey held;
  IPKIPrivateKey* pKey = nullptr;
  IPKICertificate* pCertificate = nullptr;
};

// The untrusted authority and its CRL in the store, or out of it again.
inline bool PutUntrustedAuthority(keytest::FixtureLibrary* pLibrary, bool bIn) {
  const ovtest::SigningFixtures* pFixtures = ovtest::SigningFixtures::Get();
  const std::string crls = pFixtures->Dir() + "/gates/untrusted-crl";
  const std::string store = pLibrary->StoreDir();
  const std::string script =
      bIn ? "cp '" + pFixtures->AuthorityCertificate(FixtureUser::NationalGateUntrusted) + "' '" + store +
                "/untrusted-ca.cer' && cp '" + crls + "'/* '" + store + "/'"
          : "rm -f '" + store + "/untrusted-ca.cer' && cd '" + crls + "' && for f in *; do rm -f '" + store +
                "'/\"$f\"; done";
  return ovtest::RunQuiet(script) == 0 && OVRefreshFileStore(TRUE) == 0;
}

inline bool OpenGateKey(keytest::FixtureLibrary* pLibrary, FixtureUser user, GateKey* pGate,
                        FixtureUser client = FixtureUser::NationalM257) {
  if (pLibrary->ReadKey(user, FixtureContainer::PFX) != 0)
    return false;
  pGate->held = TheSigningKeyEnvironment().HoldCurrentKey();
  pGate->pKey = pGate->held.Key();
  pGate->pCertificate = pGate->held.Certificate();
  return pLibrary->ReadKey(client, FixtureContainer::PFX) == 0 && pGate->held.Complete();
}

// The fixtures' library with the secure channel manager of its own: the
// crypto test components leave the manager out.
class ClientLibrarySuite : public keytest::FixtureLibrarySuite {
 protected:
  static void SetUpTestSuite() {
    keytest::FixtureLibrarySuite::SetUpTestSuite();
    if (!s_started)
      return;
    // The gates' certificates join the store, as a gate's own
    // key-agreement certificate must be found there to answer; the
    // untrusted gate's authority stays out.
    const ovtest::SigningFixtures* pFixtures = ovtest::SigningFixtures::Get();
    std::string copy;
    for (FixtureUser user :
         {FixtureUser::NationalGate, FixtureUser::NationalGatePlain, FixtureUser::NationalGateUntrusted})
      copy += "cp '" + pFixtures->Certificate(user) + "' '" + pFixtures->AgreementCertificate(user) + "' '" +
              s_library->StoreDir() + "/' && ";
    s_started = ovtest::RunQuiet(copy + "true") == 0 && OVRefreshFileStore(TRUE) == 0 && SCCManagerCreate() == 0;
  }
  static void TearDownTestSuite() {
    SCCManagerRelease();
    keytest::FixtureLibrarySuite::TearDownTestSuite();
  }
};

}  // namespace scctest

#endif
