"""Signs manifests with the test key pairs of tests/keys, through openssl (never through the
launcher's own code), for the end-to-end scenarios and the benchmarks. Not for releases."""
import base64
import os
import subprocess
import tempfile

KEYS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "keys")
TEST_SIGNING_KEY = os.path.join(KEYS_DIR, "update-test.pem")
P256_NUMBER_SIZE = 32
# DER of an EC private key (RFC 5915) on P-256 around d and the point X||Y, as openssl reads it.
EC_KEY_START = bytes.fromhex("30770201010420")
EC_KEY_CURVE = bytes.fromhex("a00a06082a8648ce3d030107a144034200")


def pem_of_key_pair(path):
    """A PEM file (deleted by the caller) for a key pair file of KvoPublish (base64 of X||Y||d)."""
    raw = base64.b64decode(open(path, "rb").read().strip())
    point, secret = raw[:2 * P256_NUMBER_SIZE], raw[2 * P256_NUMBER_SIZE:]
    der = EC_KEY_START + secret + EC_KEY_CURVE + b"\x04" + point
    text = b"-----BEGIN EC PRIVATE KEY-----\n" + base64.encodebytes(der) + b"-----END EC PRIVATE KEY-----\n"
    handle, pem = tempfile.mkstemp(suffix=".pem")
    with os.fdopen(handle, "wb") as out:
        out.write(text)
    return pem


def sign_manifest(document, key_pair=None):
    """`document` followed by its signature comment "<!-- KvoSignature: BASE64 -->", made with the
    test key, or with the KvoPublish key pair file `key_pair` (NAME.private)."""
    pem = pem_of_key_pair(key_pair) if key_pair else TEST_SIGNING_KEY
    try:
        der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", pem], input=document,
                             capture_output=True, check=True).stdout
    finally:
        if key_pair:
            os.remove(pem)
    # SEQUENCE { INTEGER r, INTEGER s }, each integer big-endian, possibly with a leading zero.
    numbers, at = [], 2 + (der[1] & 0x7F if der[1] & 0x80 else 0)
    for _ in range(2):
        length = der[at + 1]
        numbers.append(int.from_bytes(der[at + 2:at + 2 + length], "big").to_bytes(P256_NUMBER_SIZE, "big"))
        at += 2 + length
    return document + b"<!-- KvoSignature: " + base64.b64encode(b"".join(numbers)) + b" -->\r\n"
