#pragma once
// The folder the tests that talk to the openssl command line work in, and
// the test signers they make there with it.

#include <functional>
#include <string>
#include <vector>

#include "TempFolder.h"

namespace ovtest {

using OpenSSLFolder = TempFolder;

// A test CA and, for each kind ("rsa", "rsa1024", "ec", "ec384"), a signer
// certificate (kind.pem, kind.der) with its key (kind.key, PKCS #8 in
// kind.p8) issued by it, for digital signature and non-repudiation.
bool MakeOpenSSLSigners(const OpenSSLFolder& dir, const std::vector<std::string>& kinds);

// Fills `dir` with the files `make` writes into a folder of its own: made once
// per build tree and day under the name `set` (ctest runs each test in a
// process of its own), copied from there by every later process. Change `set`
// when `make` changes.
bool MakeOncePerBuildTree(const OpenSSLFolder& dir, const std::string& set,
                          const std::function<bool(const OpenSSLFolder&)>& make);

}  // namespace ovtest
