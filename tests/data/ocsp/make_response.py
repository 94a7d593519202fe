#!/usr/bin/env python3
"""Writes a signed OCSP response (DER) about one certificate, with times
and a nonce of the test's choosing, for answers openssl's responder cannot
give (an old one, one with another nonce).

make_response.py CERT ISSUER SIGNER KEY OUT [--nonce HEX] [--this-update SECONDS]
                 [--next-update SECONDS|none] [--revoked SECONDS] [--forge] [--no-certs]
Times are offsets in seconds from now (negative: in the past); the next
update defaults to a day after this update. --forge changes a byte of the
signature; --no-certs leaves the signer's certificate out.
"""
import argparse
import datetime

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.x509 import ocsp


def main():
    p = argparse.ArgumentParser()
    for name in ("cert", "issuer", "signer", "key", "out"):
        p.add_argument(name)
    p.add_argument("--nonce")
    p.add_argument("--this-update", type=int, default=0)
    p.add_argument("--next-update", default="86400")
    p.add_argument("--revoked", type=int)
    p.add_argument("--forge", action="store_true")
    p.add_argument("--no-certs", action="store_true")
    a = p.parse_args()
    load = lambda path: x509.load_pem_x509_certificate(open(path, "rb").read())
    cert, issuer, signer = load(a.cert), load(a.issuer), load(a.signer)
    key = serialization.load_pem_private_key(open(a.key, "rb").read(), None)
    now = datetime.datetime.utcnow().replace(microsecond=0)
    this_update = now + datetime.timedelta(seconds=a.this_update)
    next_update = None if a.next_update == "none" else this_update + datetime.timedelta(seconds=int(a.next_update))
    status, revoked_at, reason = ocsp.OCSPCertStatus.GOOD, None, None
    if a.revoked is not None:
        status = ocsp.OCSPCertStatus.REVOKED
        revoked_at = now + datetime.timedelta(seconds=a.revoked)
        reason = x509.ReasonFlags.key_compromise
    b = ocsp.OCSPResponseBuilder().add_response(cert, issuer, hashes.SHA1(), status, this_update, next_update,
                                                revoked_at, reason)
    b = b.responder_id(ocsp.OCSPResponderEncoding.NAME, signer)
    if signer != issuer and not a.no_certs:
        b = b.certificates([signer])
    if a.nonce:
        b = b.add_extension(x509.OCSPNonce(bytes.fromhex(a.nonce)), critical=False)
    response = b.sign(key, hashes.SHA256())
    der = bytearray(response.public_bytes(serialization.Encoding.DER))
    if a.forge:
        at = bytes(der).find(response.signature)
        der[at + len(response.signature) // 2] ^= 1
    open(a.out, "wb").write(bytes(der))


if __name__ == "__main__":
    main()
