#pragma once
// The opening of an `openssl ca` configuration for a test CA kept in its
// own folder: database, serial and CRL number files there, ca.pem and
// ca.key, SHA-256, certificates for 30 days and CRLs for 7, and the
// extensions of issued certificates in a section named ee_ext. It ends
// inside [CA_default], so a test can add lines to that section before its
// own sections.

namespace ovtest {

inline constexpr const char* kOpenSSLCADefaults = R"([ca]
default_ca = CA_default
[CA_default]
dir = .
database = index.txt
new_certs_dir = .
certificate = ca.pem
private_key = ca.key
serial = serial
crlnumber = crlnumber
default_md = sha256
default_days = 30
default_crl_days = 7
policy = pol
unique_subject = no
x509_extensions = ee_ext
)";

}  // namespace ovtest
