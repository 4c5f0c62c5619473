#!/usr/bin/env python3
"""The release script on built Windows programs: the tree it lays out, the
manifests' numbers, the cabinets' entries, the signatures against the public
key the test builds trust, its refusals, and the stand-in update server
serving the tree.

    release_test.py --daemon EXE --updater EXE --unversioned EXE
                    --update-server EXE [--wine WINE]

The two programs are copied with their fixed file version rewritten (file and
product version apart), so the numbers checked are the test's own.
--unversioned is a built program without a version resource. With --wine the
update server runs under Wine.
"""
import argparse
import base64
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from checks import check, outcome  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RELEASE_TOOLS = os.path.join(ROOT, "tools", "release")
MAKE_RELEASE = os.path.join(RELEASE_TOOLS, "make_release.py")
PRIVATE_KEY = os.path.join(ROOT, "tests", "data", "update_keys", "test_private.pem")
PUBLIC_HEX = os.path.join(ROOT, "tests", "data", "update_keys", "test_public.hex")
P256_SPKI_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200")

DAEMON_INF = "server/Update/ZuCID/AutoUpdate/DuZODAruvU.inf"
DAEMON_CAB = "server/Update/ZuCID/AutoUpdate/DuZODAruvU.cab"
UPDATER_INF = "server/Update/ZuCID/_ExeFile/ZuCID_UpdateV.inf"
UPDATER_CAB = "server/Update/ZuCID/_ExeFile/ZuCID_UpdateV.cab"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def with_file_version(source, target, file_version, product_version):
    """Copies a program with the numbers of its VS_FIXEDFILEINFO replaced."""
    data = bytearray(read(source))
    signature = struct.pack("<I", 0xFEEF04BD)
    at = data.find(signature)
    if at < 0 or data.find(signature, at + 1) >= 0:
        sys.exit(f"{source}: not exactly one fixed file version")

    def pair(v):
        return (v[0] << 16 | v[1]), (v[2] << 16 | v[3])

    struct.pack_into("<IIII", data, at + 8, *pair(file_version), *pair(product_version))
    write(target, data)


def run_release(bin_dir, out, key=PRIVATE_KEY, path=None, check_flag=False):
    env = dict(os.environ)
    if path is not None:
        env["PATH"] = path
    cmd = [sys.executable, MAKE_RELEASE, "--bin", bin_dir, "--key", key, "--out", out]
    return subprocess.run(cmd + (["--check"] if check_flag else []), env=env,
                          capture_output=True, text=True, stdin=subprocess.DEVNULL)


def public_pem(tmp):
    with open(PUBLIC_HEX) as f:
        point = bytes.fromhex(f.read().strip())
    b64 = base64.b64encode(P256_SPKI_PREFIX + point).decode()
    path = os.path.join(tmp, "test_public.pem")
    with open(path, "w") as f:
        f.write("-----BEGIN PUBLIC KEY-----\n")
        f.write("".join(b64[i:i + 64] + "\n" for i in range(0, len(b64), 64)))
        f.write("-----END PUBLIC KEY-----\n")
    return path


def verifies(pem, package, signature_b64, tmp):
    """openssl's word on a manifest's signature (r||s) over a package."""
    rs = base64.b64decode(signature_b64)

    def integer(b):
        b = b.lstrip(b"\0") or b"\0"
        b = b"\0" + b if b[0] & 0x80 else b
        return b"\x02" + bytes([len(b)]) + b

    body = integer(rs[:32]) + integer(rs[32:])
    sig = os.path.join(tmp, "sig.der")
    write(sig, b"\x30" + bytes([len(body)]) + body)
    return subprocess.run(["openssl", "dgst", "-sha256", "-verify", pem, "-signature", sig,
                           package], capture_output=True).returncode == 0


def cab_compression(path):
    """The compression type of each folder of a cabinet (1: MSZIP)."""
    data = read(path)
    folders, flags = struct.unpack_from("<HH", data, 0x1A)
    at = 0x24
    if flags & 0x4:  # reserved areas present
        header_reserve, folder_reserve = struct.unpack_from("<HB", data, at)
        at += 4 + header_reserve
    else:
        folder_reserve = 0
    types = []
    for _ in range(folders):
        types.append(struct.unpack_from("<H", data, at + 6)[0] & 0x0F)
        at += 8 + folder_reserve
    return types


def released_files(out):
    return sorted(os.path.relpath(os.path.join(d, n), out).replace(os.sep, "/")
                  for d, _, names in os.walk(out) for n in names)


def layout_and_manifests(out, daemon, updater, result):
    check(result.returncode == 0, f"make_release succeeds ({result.stderr.strip()})")
    check(released_files(out) == sorted([
        "shop/ZuCIDDaemon.exe", "shop/ZuCID_Update.exe",
        DAEMON_INF, DAEMON_CAB, UPDATER_INF, UPDATER_CAB]), "the tree holds the six files")
    check(read(os.path.join(out, "shop/ZuCIDDaemon.exe")) == read(daemon)
          and read(os.path.join(out, "shop/ZuCID_Update.exe")) == read(updater),
          "the shop folder holds the two programs unchanged")
    # The daemon is 2.18.3.4 (product 9.99), the updater 3.7.0.0: minor fields.
    for inf, number in ((DAEMON_INF, 18), (UPDATER_INF, 7)):
        text = read(os.path.join(out, inf)).decode("ascii")
        check(re.fullmatch(rf"#version={number}\r\n#signature=[A-Za-z0-9+/]{{86}}==\r\n", text)
              is not None, f"{inf} reads #version={number} and a signature, CR LF")


def cabinets(out, daemon, updater, tmp):
    expected = {
        DAEMON_CAB: {"ZuCIDDaemon.exe.uTmp": daemon, "ZuCID_Update/ZuCID_Update.exe": updater},
        UPDATER_CAB: {"ZuCID_Update.exe": updater},
    }
    for cab, entries in expected.items():
        path = os.path.join(out, cab)
        listed = subprocess.run(["gcab", "-t", path], capture_output=True, text=True).stdout
        check(sorted(listed.split()) == sorted(n.replace("/", "\\") for n in entries),
              f"{cab} lists {', '.join(entries)}")
        check(cab_compression(path) == [1], f"{cab} is MSZIP")
        into = os.path.join(tmp, os.path.basename(cab) + ".x")
        os.makedirs(into)
        subprocess.run(["gcab", "-x", "-C", into, path], check=True, capture_output=True)
        unpacked = [os.path.join(into, *name.split("/")) for name in entries]
        check(all(os.path.isfile(u) and read(u) == read(source)
                  for u, source in zip(unpacked, entries.values())), f"{cab} unpacks to the programs")


def signatures(out, tmp):
    pem = public_pem(tmp)

    def signature(inf):
        return read(os.path.join(out, inf)).decode().split("#signature=")[1].strip()

    daemon_sig, updater_sig = signature(DAEMON_INF), signature(UPDATER_INF)
    daemon_cab, updater_cab = os.path.join(out, DAEMON_CAB), os.path.join(out, UPDATER_CAB)
    check(verifies(pem, daemon_cab, daemon_sig, tmp) and verifies(pem, updater_cab, updater_sig, tmp),
          "both signatures verify with the public key the test builds trust")
    check(not verifies(pem, updater_cab, daemon_sig, tmp),
          "the daemon manifest's signature does not verify the updater package")
    changed = os.path.join(tmp, "changed.cab")
    data = bytearray(read(daemon_cab))
    data[len(data) // 2] ^= 0x01
    write(changed, data)
    check(not verifies(pem, changed, daemon_sig, tmp), "a changed cabinet fails verification")

    # --check on a tree whose cabinet was changed after signing.
    sys.dont_write_bytecode = True
    sys.path.insert(0, RELEASE_TOOLS)
    import make_release
    server = os.path.join(tmp, "server-copy")
    shutil.copytree(os.path.join(out, "server"), server)
    shutil.copy(changed, os.path.join(server, os.path.relpath(DAEMON_CAB, "server")))
    with open(PUBLIC_HEX) as f:
        point = bytes.fromhex(f.read().strip())
    try:
        make_release.check_release(server, {make_release.DAEMON_MANIFEST: 18,
                                            make_release.UPDATER_MANIFEST: 7}, point)
        caught = ""
    except make_release.ReleaseError as e:
        caught = str(e)
    check("does not verify" in caught and "DuZODAruvU" in caught,
          f"the self-check finds the changed daemon package ({caught})")


def no_key_leak(out, outputs):
    text = read(PRIVATE_KEY).decode()
    body = "".join(l for l in text.splitlines() if not l.startswith("-----"))
    pieces = [l.encode() for l in text.splitlines() if not l.startswith("-----")]
    pieces.append(base64.b64decode(body))
    in_files = any(p in read(os.path.join(out, f)) for f in released_files(out) for p in pieces)
    in_output = any(p.decode(errors="ignore") in o for o in outputs for p in pieces[:-1])
    check(not in_files and not in_output, "the private key is in no released file and no output")


def serves(out, server_exe, wine, tmp):
    folder = os.path.join(out, "server")
    if wine:
        folder = "Z:" + os.path.abspath(folder).replace("/", "\\")
    cmd = ([wine] if wine else []) + [server_exe, "--folder", folder, "--port", "0"]
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    first = []
    reader = threading.Thread(target=lambda: first.append(p.stdout.readline()), daemon=True)
    reader.start()
    reader.join(120)
    try:
        m = re.match(r"listening on (http://\S+)", first[0] if first else "")
        if not check(m is not None, "the stand-in update server starts on the tree"):
            return
        for path in (DAEMON_INF, DAEMON_CAB, UPDATER_INF):
            url = m.group(1) + "/" + path[len("server/"):]
            with urllib.request.urlopen(url, timeout=30) as r:
                got = r.read()
            check(got == read(os.path.join(out, path)), f"GET {url[len(m.group(1)):]} serves it")
    finally:
        p.terminate()
        try:
            p.wait(30)
        except subprocess.TimeoutExpired:
            p.kill()


def refusals(daemon, updater, unversioned, tmp):
    no_gcab = os.path.join(tmp, "path-openssl-only")
    no_openssl = os.path.join(tmp, "path-gcab-only")
    for folder, tool in ((no_gcab, "openssl"), (no_openssl, "gcab")):
        os.makedirs(folder)
        os.symlink(shutil.which(tool), os.path.join(folder, tool))
    p384 = os.path.join(tmp, "p384.pem")
    subprocess.run(["openssl", "ecparam", "-name", "secp384r1", "-genkey", "-noout", "-out", p384],
                   check=True, capture_output=True)
    public_only = public_pem(tmp)
    text = os.path.join(tmp, "readme.txt")
    write(text, b"not a program\r\n")

    def bin_with(updater_exe):
        folder = tempfile.mkdtemp(dir=tmp, prefix="bin-")
        shutil.copy(daemon, os.path.join(folder, "ZuCIDDaemon.exe"))
        if updater_exe:
            shutil.copy(updater_exe, os.path.join(folder, "ZuCID_Update.exe"))
        return folder

    cases = [
        # what, bin folder, key, PATH, says
        ("no updater", bin_with(None), PRIVATE_KEY, None, "no ZuCID_Update.exe in"),
        ("no version resource", bin_with(unversioned), PRIVATE_KEY, None, "has no version resource"),
        ("not a program", bin_with(text), PRIVATE_KEY, None, "not a Windows program"),
        ("no key file", bin_with(updater), os.path.join(tmp, "none.pem"), None, "no key file"),
        ("a public key", bin_with(updater), public_only, None, "not a private key"),
        ("a P-384 key", bin_with(updater), p384, None, "not a P-256"),
        ("no gcab", bin_with(updater), PRIVATE_KEY, no_gcab, "gcab not found"),
        ("no openssl", bin_with(updater), PRIVATE_KEY, no_openssl, "openssl not found"),
    ]
    outputs = []
    for what, bin_dir, key, path, says in cases:
        out = os.path.join(tmp, "refused")
        r = run_release(bin_dir, out, key=key, path=path)
        outputs += [r.stdout, r.stderr]
        lines = r.stderr.splitlines()
        check(r.returncode == 1 and len(lines) == 1 and says in lines[0] and not os.path.exists(out),
              f"refused, {what}: {r.stderr.strip()}")

    taken = os.path.join(tmp, "taken")
    os.makedirs(taken)
    write(os.path.join(taken, "keep.txt"), b"keep")
    r = run_release(bin_with(updater), taken)
    outputs += [r.stdout, r.stderr]
    check(r.returncode == 1 and "not an empty folder" in r.stderr
          and os.listdir(taken) == ["keep.txt"], f"refused, a used out folder: {r.stderr.strip()}")
    return outputs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--daemon", required=True)
    ap.add_argument("--updater", required=True)
    ap.add_argument("--unversioned", required=True)
    ap.add_argument("--update-server", required=True)
    ap.add_argument("--wine")
    args = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="zucid-release-")
    try:
        bin_dir = os.path.join(tmp, "bin")
        os.makedirs(bin_dir)
        daemon = os.path.join(bin_dir, "ZuCIDDaemon.exe")
        updater = os.path.join(bin_dir, "ZuCID_Update.exe")
        with_file_version(args.daemon, daemon, (2, 18, 3, 4), (9, 99, 0, 0))
        with_file_version(args.updater, updater, (3, 7, 0, 0), (9, 99, 0, 0))

        out = os.path.join(tmp, "release")
        result = run_release(bin_dir, out, check_flag=True)
        print(result.stdout, end="")
        layout_and_manifests(out, daemon, updater, result)
        if result.returncode == 0:
            cabinets(out, daemon, updater, tmp)
            signatures(out, tmp)
            serves(out, args.update_server, args.wine, tmp)
        outputs = [result.stdout, result.stderr]
        outputs += refusals(args.daemon, updater, args.unversioned, tmp)
        no_key_leak(out, outputs)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
