#!/usr/bin/python3
"""Signs a release with the releaser's keys, named by the environment:

    PATHLYN_SIGN_KEY, PATHLYN_SIGN_CERT  a PEM private key and its certificate: the module and the
                                         probe of each tree get Authenticode signatures
    PATHLYN_SIGN_TIMESTAMP_URL           optional: an RFC 3161 time-stamp server for them
    PATHLYN_SIGN_GPG_KEY                 a key of the GnuPG keyring (GNUPGHOME is respected): the
                                         SHA256SUMS beside the archives gets SHA256SUMS.asc

Each signed file is taken only when tools/strip-signature gives its unsigned bytes back, so the
build record's hashes stay the proof of the rebuild."""

import os
import subprocess
import sys
import tempfile

import pefile

PROJECT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STRIP = os.path.join(PROJECT, "tools", "strip-signature")
# What gets an Authenticode signature in a tree, where the tree has it.
SIGNED = ["bin/pathlyn.dll", "bin/pathlyn-probe.exe"]


def keys():
    """The keys the environment names, by what they sign; empty without any."""
    found = {}
    key, cert = os.environ.get("PATHLYN_SIGN_KEY"), os.environ.get("PATHLYN_SIGN_CERT")
    if bool(key) != bool(cert):
        sys.exit("pack_release: PATHLYN_SIGN_KEY and PATHLYN_SIGN_CERT sign together: "
                 "set both, or neither")
    if key:
        for name, path in (("PATHLYN_SIGN_KEY", key), ("PATHLYN_SIGN_CERT", cert)):
            if not os.path.isfile(path):
                sys.exit(f"pack_release: {name} names {path}, which is no file")
        found.update(key=key, cert=cert)
        if os.environ.get("PATHLYN_SIGN_TIMESTAMP_URL"):
            found["timestamp"] = os.environ["PATHLYN_SIGN_TIMESTAMP_URL"]
    if os.environ.get("PATHLYN_SIGN_GPG_KEY"):
        found["gpg"] = os.environ["PATHLYN_SIGN_GPG_KEY"]
    return found


def run(command, what):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        sys.exit(f"pack_release: {what} failed ({done.returncode}):\n{done.stdout}")


def has_checksum(image):
    """Whether an unsigned image's header carries a checksum."""
    return pefile.PE(data=image, fast_load=True).OPTIONAL_HEADER.CheckSum != 0


def sign_file(path, keys):
    with open(path, "rb") as file:
        unsigned = file.read()
    # Beside the file, so that the signed copy replaces it on the same file system.
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(path))) as work:
        signed, restored = os.path.join(work, "signed"), os.path.join(work, "restored")
        command = ["osslsigncode", "sign", "-certs", keys["cert"], "-key", keys["key"],
                   "-h", "sha256", "-n", "pathlyn", "-in", path, "-out", signed]
        if "timestamp" in keys:
            command[-4:-4] = ["-ts", keys["timestamp"]]
        run(command, f"osslsigncode sign {path}")
        # GNU ld sets a checksum, lld none; the signer sets one either way.
        checksum = ["--checksum"] if has_checksum(unsigned) else []
        run([STRIP, *checksum, signed, restored], f"strip-signature {path}")
        with open(restored, "rb") as file:
            if file.read() != unsigned:
                sys.exit(f"pack_release: {path} signed does not strip back to its unsigned "
                         "bytes; it is left unsigned")
        os.replace(signed, path)


def sign_tree(tree, keys):
    for name in SIGNED:
        path = os.path.join(tree, name)
        if os.path.isfile(path):
            sign_file(path, keys)
            print(f"pathlyn: signed {os.path.relpath(path)}")


def sign_sums(sums, keys):
    run(["gpg", "--batch", "--yes", "--local-user", keys["gpg"], "--armor", "--detach-sign",
         "--output", sums + ".asc", sums], f"gpg --detach-sign {sums}")
    print(f"pathlyn: signed {os.path.relpath(sums)} into SHA256SUMS.asc")
