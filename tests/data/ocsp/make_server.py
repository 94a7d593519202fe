#!/usr/bin/env python3
"""Writes (DER) a server certificate of the test CA with a DNS name and a
chosen start, for the file-store part of the server address choice.

make_server.py CA_PEM CA_KEY ocsp|tsp DNS START_DAYS OUT
START_DAYS is the start of validity in days from now (negative: past); the
certificate ends 30 days from now.
"""
import datetime
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def main():
    ca_pem, ca_key, kind, dns, start, out = sys.argv[1:7]
    ca = x509.load_pem_x509_certificate(open(ca_pem, "rb").read())
    signer = serialization.load_pem_private_key(open(ca_key, "rb").read(), None)
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.utcnow().replace(microsecond=0)
    usage = ExtendedKeyUsageOID.OCSP_SIGNING if kind == "ocsp" else ExtendedKeyUsageOID.TIME_STAMPING
    b = (x509.CertificateBuilder()
         .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, dns)]))
         .issuer_name(ca.subject)
         .public_key(key.public_key())
         .serial_number(x509.random_serial_number())
         .not_valid_before(now + datetime.timedelta(days=int(start)))
         .not_valid_after(now + datetime.timedelta(days=30))
         .add_extension(x509.ExtendedKeyUsage([usage]), critical=kind == "tsp")
         .add_extension(x509.SubjectAlternativeName([x509.DNSName(dns)]), critical=False)
         .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
         .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca.public_key()), critical=False))
    cert = b.sign(signer, hashes.SHA256())
    open(out, "wb").write(cert.public_bytes(serialization.Encoding.DER))


if __name__ == "__main__":
    main()
