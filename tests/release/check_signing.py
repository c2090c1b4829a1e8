#!/usr/bin/python3
"""A release signed with throwaway keys made here: a self-signed code-signing certificate and a
GnuPG key in a home of its own. The build is installed and packed with the keys, as `make
package` packs it, and from the archive as a user unpacks it: osslsigncode verifies each signed
file against the certificate, the signed module passes the module-file test, the signed probe's
self-test passes under Wine on it, SHA256SUMS inside holds the signed files, tools/strip-signature
gives back the bytes the build record holds, and those are the build's own unsigned files; gpg
verifies SHA256SUMS.asc beside the archive; the signed probe names the throwaway signer of the
signed module and says the build's plain one is not signed. Prints each file's signed and
unsigned size and hash.

    check_signing.py <source dir> <build dir> <platform> <module-file test arguments after the
        module...>"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import unittest
import zipfile

import pefile

SOURCE = BUILD = PLATFORM = None
MODULE_FILE_ARGUMENTS = []
SIGNED = ["bin/pathlyn.dll", "bin/pathlyn-probe.exe"]
SUBJECT = "CN=pathlyn throwaway signer"
# What the probe says of a module that the throwaway certificate signed: who, and no more.
SIGNED_BY = (f"Authenticode, signed by {SUBJECT} (whether this system trusts the signer is not "
             "checked)")


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


def digest(path):
    with open(path, "rb") as file:
        data = file.read()
    return len(data), hashlib.sha256(data).hexdigest()


class SignedRelease(unittest.TestCase):
    @classmethod
    def tearDownClass(cls):
        # gpg starts an agent for the throwaway home, which would outlive the test.
        run("gpgconf", "--kill", "gpg-agent", env=dict(os.environ, GNUPGHOME=cls.gnupg))

    @classmethod
    def setUpClass(cls):
        cls.work = os.path.join(BUILD, "signing-check")
        shutil.rmtree(cls.work, ignore_errors=True)
        keys, cls.gnupg = os.path.join(cls.work, "keys"), os.path.join(cls.work, "gnupg")
        os.makedirs(keys)
        os.makedirs(cls.gnupg, mode=0o700)
        cls.cert, key = os.path.join(keys, "cert.pem"), os.path.join(keys, "key.pem")
        made = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                   "-subj", "/CN=pathlyn throwaway signer", "-keyout", key, "-out", cls.cert,
                   "-addext", "extendedKeyUsage=codeSigning",
                   "-addext", "keyUsage=critical,digitalSignature")
        assert made.returncode == 0, made.stderr
        environment = dict(os.environ, GNUPGHOME=cls.gnupg)
        made = run("gpg", "--batch", "--passphrase", "", "--quick-gen-key",
                   "pathlyn throwaway <throwaway@example.invalid>", "ed25519", "sign", "1d",
                   env=environment)
        assert made.returncode == 0, made.stderr
        cls.tree = os.path.join(cls.work, PLATFORM)
        made = run("cmake", "--install", BUILD, "--prefix", cls.tree)
        assert made.returncode == 0, made.stdout + made.stderr
        cls.unsigned = {name: digest(os.path.join(cls.tree, name)) for name in SIGNED
                        if os.path.isfile(os.path.join(cls.tree, name))}
        cls.checksums = {name: pefile.PE(os.path.join(cls.tree, name), fast_load=True)
                         .OPTIONAL_HEADER.CheckSum for name in cls.unsigned}
        environment.update(PATHLYN_SIGN_KEY=key, PATHLYN_SIGN_CERT=cls.cert,
                           PATHLYN_SIGN_GPG_KEY="throwaway@example.invalid")
        cls.package = os.path.join(cls.work, "package")
        made = run("/usr/bin/python3", os.path.join(SOURCE, "sdk", "pack_release.py"),
                   cls.package, cls.tree, env=environment)
        assert made.returncode == 0, made.stdout + made.stderr
        print(made.stdout, end="")
        archive = next(name for name in os.listdir(cls.package) if name.endswith(".zip"))
        with zipfile.ZipFile(os.path.join(cls.package, archive)) as packed:
            packed.extractall(os.path.join(cls.work, "unpacked"))
        cls.unpacked = os.path.join(cls.work, "unpacked", archive[:-len(".zip")])

    def signed_files(self):
        names = [name for name in SIGNED if os.path.isfile(os.path.join(self.unpacked, name))]
        self.assertIn("bin/pathlyn.dll", names)
        return names

    def test_osslsigncode_verifies_each_signed_file(self):
        for name in self.signed_files():
            checked = run("osslsigncode", "verify", "-CAfile", self.cert,
                          "-in", os.path.join(self.unpacked, name))
            self.assertEqual(checked.returncode, 0, name + "\n" + checked.stdout + checked.stderr)
            self.assertIn("pathlyn throwaway signer", checked.stdout, name)
            size, sha = digest(os.path.join(self.unpacked, name))
            print(f"{name}: unsigned {self.unsigned[name][0]} bytes {self.unsigned[name][1]}, "
                  f"signed {size} bytes {sha}")

    def test_stripping_gives_the_recorded_bytes_which_are_the_build_s(self):
        checked = run(os.path.join(SOURCE, "tools", "strip-signature"), "--check", self.unpacked)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        for name in self.signed_files():
            self.assertRegex(checked.stdout, rf"(?m)^{re.escape(name)}: signed, signature "
                         r"removed(, checksum computed anew)?, the recorded bytes$")
            restored = os.path.join(self.work, os.path.basename(name))
            checksum = ["--checksum"] if self.checksums[name] else []
            stripped = run(os.path.join(SOURCE, "tools", "strip-signature"), *checksum,
                           os.path.join(self.unpacked, name), restored)
            self.assertEqual(stripped.returncode, 0, stripped.stderr)
            self.assertEqual(digest(restored), self.unsigned[name], name)

    def test_a_damaged_signature_is_refused_in_words(self):
        """A table that is not the end of the file, or no Authenticode one, or no image at all:
        nothing to restore exactly, so no output."""
        with open(os.path.join(self.unpacked, "bin", "pathlyn.dll"), "rb") as file:
            signed = file.read()
        table = pefile.PE(data=signed, fast_load=True).OPTIONAL_HEADER.DATA_DIRECTORY[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]].VirtualAddress
        other_revision = bytearray(signed)
        other_revision[table + 4] = 0x01
        cases = {"cut short": (signed[:-1], "is not the end of the file"),
                 "another revision": (bytes(other_revision), "no Authenticode signature"),
                 "no image": (b"BUILDINFO\r\n" * 20, "not a module or program")}
        for case, (data, words) in cases.items():
            damaged, output = (os.path.join(self.work, f"damaged.{suffix}") for suffix in "io")
            with open(damaged, "wb") as file:
                file.write(data)
            refused = run(os.path.join(SOURCE, "tools", "strip-signature"), damaged, output)
            self.assertEqual(refused.returncode, 1, case)
            self.assertIn(words, refused.stderr, case)
            self.assertFalse(os.path.exists(output), case)

    def test_sums_inside_hold_the_signed_files(self):
        checked = run("sha256sum", "--strict", "-c", "SHA256SUMS", cwd=self.unpacked)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        for name in self.signed_files():
            self.assertIn(f"{name}: OK", checked.stdout)

    def test_gpg_verifies_the_sums_beside_the_archive(self):
        checked = run("gpg", "--batch", "--verify", "SHA256SUMS.asc", "SHA256SUMS",
                      cwd=self.package, env=dict(os.environ, GNUPGHOME=self.gnupg))
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertIn("Good signature", checked.stderr)
        with open(os.path.join(self.package, "SHA256SUMS.asc"), encoding="ascii") as signature:
            self.assertTrue(signature.read().startswith("-----BEGIN PGP SIGNATURE-----"))

    def test_signed_module_passes_the_module_file_test(self):
        checked = run("/usr/bin/python3",
                      os.path.join(SOURCE, "tests", "module", "check_module_file.py"),
                      os.path.join(self.unpacked, "bin", "pathlyn.dll"), *MODULE_FILE_ARGUMENTS)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def run_probe(self, *arguments):
        """The signed probe under Wine, in the unpacked archive's bin folder."""
        probe = os.path.join(self.unpacked, "bin", "pathlyn-probe.exe")
        if not os.path.isfile(probe):
            self.skipTest(f"the {PLATFORM} tree has no probe")
        environment = dict(os.environ, PATHLYN_PREFIX_ROOT=os.path.join(BUILD, "wine-prefixes"),
                           PATHLYN_PREFIX="signing", PATHLYN_WINEARCH=PLATFORM, LC_ALL="C.UTF-8",
                           WINEDLLOVERRIDES="")
        wine_run = os.path.join(SOURCE, "tools", "wine-run")
        try:
            return run(wine_run, probe, *arguments, cwd=os.path.dirname(probe),
                       env=environment, timeout=240)
        finally:
            run(wine_run, "--end", env=environment)

    def test_signed_probe_s_self_test_passes_on_the_signed_module(self):
        checked = self.run_probe("--self-test")
        self.assertEqual(checked.returncode, 0, checked.stdout[-3000:] + checked.stderr[-2000:])
        self.assertIn(f"\nsignature {SIGNED_BY}\n", checked.stdout)
        print(checked.stdout.strip().splitlines()[-1])

    def test_the_probe_names_the_signer_of_the_signed_module_alone(self):
        plain = os.path.join(BUILD, "bin", "pathlyn.dll")
        cases = {"pathlyn.dll": (SIGNED_BY, {"state": "signed", "signer": SUBJECT}),
                 "Z:" + plain.replace("/", "\\"): ("not signed",
                                                    {"state": "not signed", "signer": None})}
        for module, (line, field) in cases.items():
            with self.subTest(module=module):
                text = self.run_probe("--module", module)
                self.assertEqual(text.returncode, 0, text.stderr)
                self.assertEqual(text.stdout.splitlines()[1], "signature              " + line)
                print(text.stdout.splitlines()[1])
                report = self.run_probe("--json", "--module", module)
                self.assertEqual(report.returncode, 0, report.stderr)
                self.assertEqual(json.loads(report.stdout)["signature"], field)

    def test_a_damaged_signature_is_said_to_be_unreadable(self):
        """The loader takes the module whatever its signature holds; the probe says what it
        cannot read, in words, and still reports."""
        with open(os.path.join(self.unpacked, "bin", "pathlyn.dll"), "rb") as file:
            signed = file.read()
        table = pefile.PE(data=signed, fast_load=True).OPTIONAL_HEADER.DATA_DIRECTORY[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]].VirtualAddress
        other_revision, spoiled = bytearray(signed), bytearray(signed)
        other_revision[table + 4] = 0x01
        spoiled[table + 8:table + 40] = bytes(32)
        cases = {"other revision": (other_revision, "its certificate table is not a whole "
                                                    "Authenticode signature"),
                 "spoiled message": (spoiled, "its signature cannot be read: "),
                 "past the end": (signed[:-8], "its certificate table is not a whole")}
        for case, (data, words) in cases.items():
            with self.subTest(case=case):
                damaged = os.path.join(self.work, "damaged.dll")
                with open(damaged, "wb") as file:
                    file.write(data)
                report = self.run_probe("--json", "--module", "Z:" + damaged.replace("/", "\\"))
                self.assertEqual(report.returncode, 0, report.stderr)
                signature = json.loads(report.stdout)["signature"]
                self.assertEqual((signature["state"], signature["signer"]), ("unreadable", None))
                self.assertTrue(signature["error"].startswith(words), signature)
                print(f"{case}: {signature['error']}")


if __name__ == "__main__":
    SOURCE, BUILD, PLATFORM = sys.argv[1:4]
    MODULE_FILE_ARGUMENTS = sys.argv[4:]
    del sys.argv[1:]
    unittest.main(verbosity=2)
