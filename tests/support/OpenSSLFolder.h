#pragma once
// The folder the tests that talk to the openssl command line work in, and
// the test signers they make there with it.

#include <string>
#include <vector>

#include "TempFolder.h"

namespace ovtest {

using OpenSSLFolder = TempFolder;

// A test CA and, for each kind ("rsa", "rsa1024", "ec", "ec384"), a signer
// certificate (kind.pem, kind.der) with its key (kind.key, PKCS #8 in
// kind.p8) issued by it, for digital signature and non-repudiation.
bool MakeOpenSSLSigners(const OpenSSLFolder& dir, const std::vector<std::string>& kinds);

}  // namespace ovtest
