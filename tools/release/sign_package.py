#!/usr/bin/env python3
"""Signs an update package: prints the Base64 of r||s (ECDSA P-256 over the
package's SHA-256) made with the given private key by the openssl command."""
import base64
import subprocess
import sys


def read_der_integer(der: bytes, at: int):
    if der[at] != 0x02:
        raise ValueError("not a DER integer")
    length = der[at + 1]
    value = der[at + 2:at + 2 + length]
    return int.from_bytes(value, "big"), at + 2 + length


def der_to_rs(der: bytes) -> bytes:
    if der[0] != 0x30:
        raise ValueError("not a DER sequence")
    at = 2 if der[1] < 0x80 else 2 + (der[1] & 0x7F)
    r, at = read_der_integer(der, at)
    s, _ = read_der_integer(der, at)
    return r.to_bytes(32, "big") + s.to_bytes(32, "big")


def sign(private_key: str, package: str) -> str:
    der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", private_key, package],
                         check=True, capture_output=True).stdout
    return base64.b64encode(der_to_rs(der)).decode("ascii")


def main() -> int:
    if len(sys.argv) != 3:
        print("usage: sign_package.py PRIVATE_KEY.pem PACKAGE", file=sys.stderr)
        return 2
    print(sign(sys.argv[1], sys.argv[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
