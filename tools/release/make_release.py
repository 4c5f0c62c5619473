#!/usr/bin/env python3
"""Lays out a release from one Windows build's bin folder.

    make_release.py --bin build/win/bin --key KEY.pem --out DIR [--check]

DIR/shop/    what goes into the shop's program folder: ZuCIDDaemon.exe and
             ZuCID_Update.exe (the daemon writes its own Config.ini)
DIR/server/  the update server's tree:
    Update/ZuCID/AutoUpdate/DuZODAruvU.inf + .cab   the daemon package:
        ZuCIDDaemon.exe.uTmp, ZuCID_Update\\ZuCID_Update.exe
    Update/ZuCID/_ExeFile/ZuCID_UpdateV.inf + .cab  the updater package:
        ZuCID_Update.exe

A manifest holds "#version=N", N being the minor field of the program's file
version, and "#signature=<Base64 r||s>" over its cabinet, with CR LF line ends.
Cabinets are MSZIP. --check verifies every manifest against its cabinet and
the key's public half afterwards.

Needs gcab and openssl on PATH. The private key is only ever handed to openssl
by its path: it is neither read here nor copied into DIR.
"""
import argparse
import base64
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import textwrap

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sign_package  # noqa: E402

DAEMON_EXE = "ZuCIDDaemon.exe"
UPDATER_EXE = "ZuCID_Update.exe"

DAEMON_MANIFEST = "Update/ZuCID/AutoUpdate/DuZODAruvU.inf"
DAEMON_PACKAGE = "Update/ZuCID/AutoUpdate/DuZODAruvU.cab"
UPDATER_MANIFEST = "Update/ZuCID/_ExeFile/ZuCID_UpdateV.inf"
UPDATER_PACKAGE = "Update/ZuCID/_ExeFile/ZuCID_UpdateV.cab"

# SubjectPublicKeyInfo of a P-256 key up to its point 04||X||Y.
P256_SPKI_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200")

RT_VERSION = 16
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD


class ReleaseError(Exception):
    pass


# --- the file version of a Windows program -------------------------------------

class _Image:
    """Bounds-checked little-endian reads from a PE file's bytes."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = f.read()

    def fail(self, what):
        raise ReleaseError(f"{self.path}: {what}")

    def u16(self, at):
        if at < 0 or at + 2 > len(self.data):
            self.fail("not a Windows program (truncated)")
        return struct.unpack_from("<H", self.data, at)[0]

    def u32(self, at):
        if at < 0 or at + 4 > len(self.data):
            self.fail("not a Windows program (truncated)")
        return struct.unpack_from("<I", self.data, at)[0]


def file_version(path):
    """The fixed file version (major, minor, build, revision) of the Windows
    program at `path`, from its RT_VERSION resource."""
    img = _Image(path)
    if img.data[:2] != b"MZ":
        img.fail("not a Windows program")
    pe = img.u32(0x3C)
    if img.data[pe:pe + 4] != b"PE\0\0":
        img.fail("not a Windows program")
    section_count = img.u16(pe + 6)
    optional_size = img.u16(pe + 20)
    optional = pe + 24
    magic = img.u16(optional)
    if magic == 0x10B:
        directories = optional + 96
    elif magic == 0x20B:
        directories = optional + 112
    else:
        img.fail("not a Windows program (unknown optional header)")
    directory_count = img.u32(directories - 4)
    resource_rva = img.u32(directories + 2 * 8) if directory_count > 2 else 0
    if resource_rva == 0:
        img.fail("has no version resource (no resources at all)")

    sections = optional + optional_size

    def offset(rva):
        for i in range(section_count):
            s = sections + 40 * i
            virtual_size, address = img.u32(s + 8), img.u32(s + 12)
            raw_size, raw_at = img.u32(s + 16), img.u32(s + 20)
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_at + (rva - address)
        img.fail(f"resource address {rva:#x} lies in no section")

    root = offset(resource_rva)

    def entries(directory):
        count = img.u16(directory + 12) + img.u16(directory + 14)
        for i in range(count):
            yield img.u32(directory + 16 + 8 * i), img.u32(directory + 20 + 8 * i)

    def subdirectory(target):
        if not target & 0x80000000:
            img.fail("malformed resource directory")
        return root + (target & 0x7FFFFFFF)

    # Type, then name, then language; a program carries one version resource.
    version_type = next((t for n, t in entries(root) if n == RT_VERSION), None)
    if version_type is None:
        img.fail("has no version resource")
    names = list(entries(subdirectory(version_type)))
    if not names:
        img.fail("has no version resource")
    languages = list(entries(subdirectory(names[0][1])))
    if not languages or languages[0][1] & 0x80000000:
        img.fail("malformed version resource")
    data_entry = root + languages[0][1]
    at, size = offset(img.u32(data_entry)), img.u32(data_entry + 4)

    # VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO\0",
    # padding to 32 bits, then VS_FIXEDFILEINFO.
    key = "VS_VERSION_INFO\0".encode("utf-16-le")
    value_length = img.u16(at + 2)
    fixed = at + (6 + len(key) + 3) // 4 * 4
    if (img.data[at + 6:at + 6 + len(key)] != key or value_length < 52 or size < fixed - at + 52
            or img.u32(fixed) != FIXED_FILE_INFO_SIGNATURE):
        img.fail("its version resource holds no fixed file version")
    high, low = img.u32(fixed + 8), img.u32(fixed + 12)
    return high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF


# --- the key ---------------------------------------------------------------------

def public_point(key):
    """The key's public point 04||X||Y (65 bytes); fails unless `key` is an
    unencrypted P-256 private key."""
    if not os.path.isfile(key):
        raise ReleaseError(f"no key file {key}")
    r = subprocess.run(["openssl", "ec", "-in", key, "-passin", "pass:", "-pubout",
                        "-outform", "DER", "-conv_form", "uncompressed"],
                       stdin=subprocess.DEVNULL, capture_output=True)
    if r.returncode != 0:
        raise ReleaseError(f"{key} is not a private key openssl can read without a passphrase")
    der = r.stdout
    if not der.startswith(P256_SPKI_PREFIX) or len(der) != len(P256_SPKI_PREFIX) + 65:
        raise ReleaseError(f"{key} is not a P-256 (prime256v1) key")
    return der[len(P256_SPKI_PREFIX):]


def public_pem(point):
    b64 = base64.b64encode(P256_SPKI_PREFIX + point).decode("ascii")
    return "-----BEGIN PUBLIC KEY-----\n" + "\n".join(textwrap.wrap(b64, 64)) + \
        "\n-----END PUBLIC KEY-----\n"


def sign(key, package):
    try:
        return sign_package.sign(key, package)
    except subprocess.CalledProcessError as e:
        lines = e.stderr.decode(errors="replace").strip().splitlines()
        raise ReleaseError(f"openssl could not sign with {key}: "
                           f"{lines[0] if lines else 'exit ' + str(e.returncode)}")
    except (ValueError, IndexError):
        raise ReleaseError(f"{key} did not make an ECDSA signature")


def der_integer(value):
    body = value.lstrip(b"\0") or b"\0"
    if body[0] & 0x80:
        body = b"\0" + body
    return b"\x02" + bytes([len(body)]) + body


def rs_to_der(rs):
    body = der_integer(rs[:32]) + der_integer(rs[32:])
    return b"\x30" + bytes([len(body)]) + body


# --- packages and manifests ------------------------------------------------------

def make_cabinet(cabinet, entries):
    """An MSZIP cabinet of `entries` (name inside the cabinet, with '/' between
    folders -> source file), folders kept."""
    with tempfile.TemporaryDirectory(prefix="zucid-cab-") as stage:
        for name, source in entries.items():
            target = os.path.join(stage, *name.split("/"))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(source, target)
        # gcab stores each path as given, relative to its working folder.
        r = subprocess.run(["gcab", "-c", "-z", os.path.abspath(cabinet), *entries],
                           cwd=stage, stdin=subprocess.DEVNULL, capture_output=True)
    if r.returncode != 0:
        lines = r.stderr.decode(errors="replace").strip().splitlines()
        raise ReleaseError(f"gcab could not make {cabinet}: "
                           f"{lines[0] if lines else 'exit ' + str(r.returncode)}")


def manifest_text(version, signature):
    return f"#version={version}\r\n#signature={signature}\r\n"


def read_manifest(path):
    """(version, signature) by the readers' rule: lines trimmed of characters
    up to the blank, the last "#version=" and "#signature=" lines count."""
    version, signature = -1, ""
    with open(path, "rb") as f:
        text = f.read().decode("ascii")
    for line in text.replace("\r\n", "\n").replace("\r", "\n").split("\n"):
        line = line.strip("".join(chr(c) for c in range(33)))
        if line.startswith("#version="):
            rest = line[len("#version="):]
            version = int(rest) if rest.lstrip("+-").isdigit() else -1
        elif line.startswith("#signature="):
            signature = line[len("#signature="):].strip()
    return version, signature


def verify(package, signature, pem_path):
    """True when `signature` (Base64 r||s) is the key's over `package`."""
    try:
        rs = base64.b64decode(signature, validate=True)
    except ValueError:
        return False
    if len(rs) != 64:
        return False
    with tempfile.TemporaryDirectory(prefix="zucid-sig-") as tmp:
        der = os.path.join(tmp, "signature.der")
        with open(der, "wb") as f:
            f.write(rs_to_der(rs))
        r = subprocess.run(["openssl", "dgst", "-sha256", "-verify", pem_path, "-signature", der,
                            package], stdin=subprocess.DEVNULL, capture_output=True)
    return r.returncode == 0


def check_release(server, expected, point):
    """Fails unless every manifest below `server` announces the expected
    version (manifest path -> number) and its signature verifies its cabinet
    with the public key `point`."""
    with tempfile.TemporaryDirectory(prefix="zucid-pub-") as tmp:
        pem = os.path.join(tmp, "public.pem")
        with open(pem, "w") as f:
            f.write(public_pem(point))
        for manifest, package in ((DAEMON_MANIFEST, DAEMON_PACKAGE),
                                  (UPDATER_MANIFEST, UPDATER_PACKAGE)):
            version, signature = read_manifest(os.path.join(server, manifest))
            if version != expected[manifest]:
                raise ReleaseError(f"check: {manifest} announces {version}, "
                                   f"not {expected[manifest]}")
            if not verify(os.path.join(server, package), signature, pem):
                raise ReleaseError(f"check: the signature in {manifest} does not verify {package}")


# --- the release -----------------------------------------------------------------

def make_release(bin_dir, key, out, check):
    for tool in ("gcab", "openssl"):
        if shutil.which(tool) is None:
            raise ReleaseError(f"{tool} not found on PATH")
    daemon = os.path.join(bin_dir, DAEMON_EXE)
    updater = os.path.join(bin_dir, UPDATER_EXE)
    for exe in (daemon, updater):
        if not os.path.isfile(exe):
            raise ReleaseError(f"no {os.path.basename(exe)} in {bin_dir}")
    daemon_version = file_version(daemon)
    updater_version = file_version(updater)
    point = public_point(key)
    if os.path.exists(out) and (not os.path.isdir(out) or os.listdir(out)):
        raise ReleaseError(f"{out} exists and is not an empty folder")

    made_out = not os.path.exists(out)
    shop = os.path.join(out, "shop")
    server = os.path.join(out, "server")
    try:
        os.makedirs(shop)
        for exe in (daemon, updater):
            shutil.copy2(exe, shop)

        packages = (
            # When the daemon itself unpacks this package (its updater is
            # missing), every entry lands in the program folder as named: its
            # own running exe cannot be overwritten, so it travels as .uTmp,
            # and the updater drops the suffix when it applies the package.
            (DAEMON_MANIFEST, DAEMON_PACKAGE, daemon_version[1],
             {DAEMON_EXE + ".uTmp": daemon, "ZuCID_Update/" + UPDATER_EXE: updater}),
            (UPDATER_MANIFEST, UPDATER_PACKAGE, updater_version[1], {UPDATER_EXE: updater}),
        )
        for manifest, package, version, entries in packages:
            cabinet = os.path.join(server, package)
            os.makedirs(os.path.dirname(cabinet), exist_ok=True)
            make_cabinet(cabinet, entries)
            with open(os.path.join(server, manifest), "w", newline="") as f:
                f.write(manifest_text(version, sign(key, cabinet)))
        if check:
            check_release(server, {m: v for m, _, v, _ in packages}, point)
    except BaseException:
        for made in (shop, server):
            shutil.rmtree(made, ignore_errors=True)
        if made_out:
            shutil.rmtree(out, ignore_errors=True)
        raise

    def dotted(v):
        return ".".join(map(str, v))

    print(f"{DAEMON_EXE} {dotted(daemon_version)}: update version {daemon_version[1]}")
    print(f"{UPDATER_EXE} {dotted(updater_version)}: update version {updater_version[1]}")
    print(f"shop folder:   {shop}")
    print(f"update server: {server}")
    print(f"signed for ZUCID_UPDATE_PUBLIC_KEY={point.hex()}")
    if check:
        print("checked: both signatures verify with that key")


def main():
    ap = argparse.ArgumentParser(description="Lays out the shop folder and the update "
                                             "server's tree from a Windows build.")
    ap.add_argument("--bin", required=True, help="the Windows build's bin folder")
    ap.add_argument("--key", required=True, help="the release's P-256 private key (PEM)")
    ap.add_argument("--out", required=True, help="a new or empty folder")
    ap.add_argument("--check", action="store_true",
                    help="verify the manifests against the cabinets afterwards")
    args = ap.parse_args()
    try:
        make_release(args.bin, args.key, args.out, args.check)
    except ReleaseError as e:
        print(f"make_release: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"make_release: {e.filename or ''}: {e.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
