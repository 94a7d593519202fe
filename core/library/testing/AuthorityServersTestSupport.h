#ifndef OVSIGN_LIBRARY_AUTHORITYSERVERSTESTSUPPORT_H
#define OVSIGN_LIBRARY_AUTHORITYSERVERSTESTSUPPORT_H

// For tests of a started library against an openssl authority made in a
// folder (index.txt, ca.pem, ocsp.pem and .key, tsa.pem and .key,
// tsa.cnf): its OCSP responder and time-stamp server on 127.0.0.1, named in
// the settings with time stamping and OCSP on.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LocalServer.h"
#include "TempFolder.h"
#include "ovsign.h"
#include "settings/CASettings.h"
#include "settings/SettingsStartup.h"

namespace filestoretest {

struct AuthorityServers {
  std::unique_ptr<ovtest::LocalServer> ocsp, tsa;

  // Start: call with ASSERT_NO_FATAL_FAILURE.
  void Start(const ovtest::TempFolder& pki) {
    ocsp = std::make_unique<ovtest::LocalServer>(std::vector<std::string>{
        "ocsp", "/ocsp", pki.Path("index.txt"), pki.Path("ca.pem"), pki.Path("ocsp.pem"), pki.Path("ocsp.key")});
    tsa = std::make_unique<ovtest::LocalServer>(
        std::vector<std::string>{"tsa", "/tsp", pki.Path("tsa.pem"), pki.Path("tsa.key"), pki.Path("tsa.cnf")});
    ASSERT_FALSE(ocsp->Port().empty());
    ASSERT_FALSE(tsa->Port().empty());
    SettingsLock lock;
    TSPSettings tsp = {};
    tsp.bGetStamps = 1;
    strcpy(tsp.Server.szAddress, "127.0.0.1/tsp");
    strcpy(tsp.Server.szPort, tsa->Port().c_str());
    OCSPSettings status = {};
    status.bUse = 1;
    strcpy(status.Server.szAddress, "127.0.0.1/ocsp");
    strcpy(status.Server.szPort, ocsp->Port().c_str());
    ASSERT_TRUE(TheSettingsCaches().pCASettings->SetTSPSettings(&tsp));
    ASSERT_TRUE(TheSettingsCaches().pCASettings->SetOCSPSettings(&status));
    ASSERT_EQ(LoadSettings(TRUE), 0u);
  }
};

}  // namespace filestoretest

#endif
