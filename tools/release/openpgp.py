"""The publisher's OpenPGP key, which signs the apt and dnf repository and
every RPM in it: an armoured secret key, RSA 4096, as apt's verifier and
EL9's rpm both take it (rpm there verifies RSA, not Ed25519).

unlocked(path, tool) imports it into a gpg home of its own, in a temporary
folder, never the user's keyring, and yields a Key there: its fingerprint,
its key id and its creation time.  A key that is missing, unreadable, public
or of another kind is refused (build.Failure) before anything is signed.  An
encrypted key's pass phrase is asked at the terminal, once, as tools/dist
asks minisign's, and only that home's agent keeps it, in memory; without a
terminal, as in CI, the key must have none.

Every signature is made by the primary key at a time that the caller fixes,
and never before the key was made (gpg refuses to sign then), so the same
key, bytes and time give the same signature: RSA's signatures hold no
randomness.  sign() signs a file, detached or clear-signed, in armour;
sign_rpm() an RPM in place, with rpm's own header signature.  Beside them,
rpm_signer() names the key that signed an RPM, rpm_verifies() checks its
signature with a public key alone, and rpm_signed_as() puts a signed
RPM's signature on an unsigned one, which gives the signed one's very
bytes where both were built alike."""

import contextlib
import os
import re
import shutil
import struct
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

from . import keys
from .build import PATH, Failure

NEEDS = keys.SIGNERS["openpgp"]
RPM_NEEDS = [("rpmsign", "rpm"), ("rpm", "rpm")]
RSA = "1"
BITS = 4096
# An RPM begins with a lead of 96 bytes, then the signature header, in
# 8-byte units.
LEAD = 96
HEADER_MAGIC = b"\x8e\xad\xe8\x01"
# OpenPGP keeps times in 32 bits.
LAST_TIME = 2**32 - 1


@dataclass(frozen=True)
class Key:
    """An unlocked key, and the gpg home that holds it."""
    home: Path
    fingerprint: str
    keyid: str
    created: int


def environment(home):
    return {"PATH": PATH, "GNUPGHOME": str(home), "LC_ALL": "C.UTF-8", "TZ": "UTC"}


def gpg(home, *argv, input=None):
    return subprocess.run(["gpg", "--homedir", str(home), "--batch", "--no-tty", *argv],
                          input=input, capture_output=True, env=environment(home))


def keys_of(listing):
    """The secret and public primary keys of gpg's --with-colons listing,
    each as its fields and the fingerprint of the line below it."""
    found, last = [], None
    for line in listing.decode(errors="replace").splitlines():
        fields = line.split(":")
        if fields[0] in ("sec", "pub"):
            found.append([fields, ""])
        elif fields[0] == "fpr" and found and last in ("sec", "pub") and len(fields) > 9:
            found[-1][1] = fields[9]
        last = fields[0]
    return found


def judged(path, keys):
    """The one secret key of the file, as (fingerprint, key id, creation
    time), or the reason that it is refused."""
    if not keys:
        raise Failure(f"MATICE_OPENPGP_KEY names no OpenPGP key: {path}")
    if len(keys) > 1:
        raise Failure(f"MATICE_OPENPGP_KEY holds {len(keys)} keys, not one: {path}")
    fields, fingerprint = keys[0]
    fields += [""] * (12 - len(fields))
    if fields[0] != "sec":
        raise Failure(f"MATICE_OPENPGP_KEY names a public key, {path}; it takes the secret key")
    if fields[3] != RSA or fields[2] != str(BITS):
        raise Failure(f"MATICE_OPENPGP_KEY is no RSA {BITS} key, which apt and EL9's rpm "
                      f"both verify: {path}")
    if fields[1] in ("r", "e", "d"):
        raise Failure(f"MATICE_OPENPGP_KEY is revoked or expired: {path}")
    if "s" not in fields[11]:
        raise Failure(f"MATICE_OPENPGP_KEY cannot sign: {path}")
    created = int(fields[5]) if fields[5].isdigit() else -1
    if not 0 <= created <= LAST_TIME or not fingerprint:
        raise Failure(f"MATICE_OPENPGP_KEY: gpg reads no creation time or fingerprint: {path}")
    return fingerprint, fields[4], created


def passphrase(file, tool):
    """Asks the pass phrase of the key file at the terminal, once."""
    return keys.passphrase(file, "which signs the RPMs and the repository", tool)


def encrypted(home, path):
    """Whether the key's secret parts are protected by a pass phrase."""
    packets = gpg(home, "--list-packets", str(path))
    # A packet's details are indented; a user ID, which may say anything,
    # is not.
    return re.search(rb"(?m)^\s.*(S2K|protected\])", packets.stdout) is not None


def preset(home, fingerprint, phrase):
    """Gives the home's agent the pass phrase of the key, which it then
    keeps in memory alone: a file would outlive a run that is killed."""
    listing = gpg(home, "--with-colons", "--with-keygrip", "--list-secret-keys", fingerprint).stdout
    grips = [line.split(":")[9] for line in listing.decode(errors="replace").splitlines()
             if line.startswith("grp:")]
    env = environment(home)
    libexec = subprocess.run(["gpgconf", "--list-dirs", "libexecdir"], capture_output=True,
                             text=True, env=env).stdout.strip()
    subprocess.run(["gpgconf", "--homedir", str(home), "--launch", "gpg-agent"], capture_output=True,
                   env=env)
    if not grips or subprocess.run(
            [os.path.join(libexec, "gpg-preset-passphrase"), "--preset", grips[0]],
            input=phrase.encode(errors="surrogateescape"), capture_output=True, env=env).returncode:
        raise Failure("gpg-agent takes no pass phrase for MATICE_OPENPGP_KEY")


def signs(key):
    probe = gpg(key.home, "--pinentry-mode", "error", "--local-user", f"{key.fingerprint}!",
                "--detach-sign", "--output", "-", input=b"probe\n")
    return probe.returncode == 0 and probe.stdout


@contextlib.contextmanager
def unlocked(path, tool="tools/repository", ask=passphrase):
    """The key of the armoured file at path, unlocked in a gpg home of its
    own, which is gone, its agent too, once the block ends."""
    try:
        Path(path).read_bytes()
    except OSError as e:
        raise Failure(f"MATICE_OPENPGP_KEY: cannot read {path}: {e.strerror}")
    home = Path(tempfile.mkdtemp(prefix="matice-gpg-"))
    try:
        os.chmod(home, 0o700)
        (home / "gpg-agent.conf").write_text("allow-preset-passphrase\n")
        shown = gpg(home, "--with-colons", "--import-options", "show-only", "--import", str(path))
        fingerprint, keyid, created = judged(path, keys_of(shown.stdout))
        if gpg(home, "--import", str(path)).returncode != 0:
            raise Failure(f"gpg cannot import MATICE_OPENPGP_KEY: {path}")
        if encrypted(home, path):
            preset(home, fingerprint, ask(path, tool))
        key = Key(home, fingerprint, keyid, created)
        if not signs(key):
            raise Failure(f"gpg cannot sign with {path}: a wrong pass phrase?")
        yield key
    finally:
        subprocess.run(["gpgconf", "--homedir", str(home), "--kill", "gpg-agent"],
                       capture_output=True, env=environment(home))
        shutil.rmtree(home, ignore_errors=True)


def signing_time(key, epoch):
    """The time of a signature of what was made at epoch: then, or when the
    key was made if that is later."""
    if not 0 <= epoch <= LAST_TIME:
        raise Failure(f"the time {epoch} lies outside OpenPGP's")
    return max(epoch, key.created)


def options(key, epoch):
    """gpg's options for a signature of the key at the time for epoch."""
    return ["--pinentry-mode", "error", "--faked-system-time", f"{signing_time(key, epoch)}!",
            "--digest-algo", "SHA256",
            "--local-user", f"{key.fingerprint}!"]


def sign(key, source, target, epoch, clear=False):
    """Writes target, the armoured signature of the file source: a
    detached one, or with clear the file itself clear-signed."""
    mode = "--clearsign" if clear else "--detach-sign"
    done = gpg(key.home, *options(key, epoch), "--yes", "--armor", mode, "--output", str(target),
               str(source))
    if done.returncode != 0:
        raise Failure(f"gpg cannot sign {source}: {done.stderr.decode(errors='replace').strip()}")


def public(key):
    """The armoured public key."""
    done = gpg(key.home, "--armor", "--export-options", "export-minimal", "--export",
               key.fingerprint)
    if done.returncode != 0 or not done.stdout:
        raise Failure("gpg cannot export the public key of MATICE_OPENPGP_KEY")
    return done.stdout.decode("ascii")


def rpm_signer(path):
    """The key id that signs the RPM's header, lower case, or None."""
    done = subprocess.run(["rpm", "-qp", "--nosignature", "--qf", "%{RSAHEADER:pgpsig}", str(path)],
                          capture_output=True, text=True, env={"PATH": PATH, "LC_ALL": "C.UTF-8"})
    if done.returncode != 0:
        raise Failure(f"rpm cannot read {path}")
    if done.stdout == "(none)":
        return None
    return done.stdout.rsplit("Key ID ", 1)[-1].strip().lower()


def sign_rpm(key, path, epoch):
    """Signs the RPM at path in place with rpm's own header signature, at
    the time for epoch (the SOURCE_DATE_EPOCH of its build), so that the
    same RPM and key give the same signed bytes."""
    extra = " ".join(["--batch", "--no-tty", *options(key, epoch)[:4]])
    done = subprocess.run(
        ["rpmsign", "--addsign", "--define", "__gpg /usr/bin/gpg",
         "--define", f"_gpg_path {key.home}", "--define", f"_gpg_name {key.fingerprint}!",
         "--define", "_gpg_digest_algo sha256", "--define", f"_gpg_sign_cmd_extra_args {extra}",
         str(path)],
        stdin=subprocess.DEVNULL, capture_output=True, env=environment(key.home))
    if done.returncode != 0 or rpm_signer(path) != key.keyid.lower():
        raise Failure(f"rpmsign cannot sign {path}: {done.stderr.decode(errors='replace').strip()}")


def rpm_verifies(public_key, path):
    """Whether rpm, with the armoured public key alone in a database of its
    own, finds the RPM's signature and digests good."""
    with tempfile.TemporaryDirectory() as scratch:
        (Path(scratch) / "key.asc").write_text(public_key, encoding="ascii")
        env = {"PATH": PATH, "LC_ALL": "C.UTF-8"}
        db = ["--dbpath", f"{scratch}/db"]
        if subprocess.run(["rpm", *db, "--import", f"{scratch}/key.asc"],
                          capture_output=True, env=env).returncode != 0:
            return False
        done = subprocess.run(["rpm", *db, "-Kv", str(path)], capture_output=True, text=True,
                              env=env)
        return done.returncode == 0 and "Signature, key ID" in done.stdout


def rpm_split(data):
    """An RPM's bytes as its lead and signature header, which rpmsign
    rewrites in the space that rpmbuild reserves for it, and the header
    and payload that the signature covers, which it leaves.  ValueError
    where data is no RPM."""
    if len(data) < LEAD + 16 or data[LEAD:LEAD + 4] != HEADER_MAGIC:
        raise ValueError("no RPM signature header")
    count, size = struct.unpack(">II", data[LEAD + 8:LEAD + 16])
    end = LEAD + 16 + 16 * count + size
    end += -end % 8
    if end > len(data):
        raise ValueError("the RPM signature header runs past the end")
    return data[:end], data[end:]


def rpm_signed_as(unsigned, signed):
    """The unsigned RPM's bytes with the signature of the signed one: the
    signed one's very bytes where both were built alike, as a rebuild
    without the key can show."""
    return rpm_split(signed)[0] + rpm_split(unsigned)[1]
