"""The keys of a release and their pass phrases: which signing the caller's
variables ask for, that each key file is there and outside the source tree
(whose tarball would publish it), that it is a key of the right kind, and
its pass phrase, asked for at the terminal once, before the build, so that
the build then runs unattended; and the signature of SHA256SUMS.

MATICE_MINISIGN_KEY names a minisign secret key; MATICE_AUTHENTICODE_CERT
and MATICE_AUTHENTICODE_KEY a certificate and its key (PEM), or
MATICE_AUTHENTICODE_SIGNATURES a folder of the signatures of a signed
release instead; MATICE_AUTHENTICODE_TSA a time-stamping authority, which
stamps the signatures that the key makes; MATICE_OPENPGP_KEY an armoured
OpenPGP secret key, which signs the RPM (openpgp.py)."""

import base64
import os
import re
import subprocess
import tempfile
import termios
from pathlib import Path

from .build import Failure

SIGNERS = {"minisign": [("minisign", "minisign")],
           "signatures": [("osslsigncode", "osslsigncode")],
           "key": [("osslsigncode", "osslsigncode"), ("openssl", "openssl")],
           "openpgp": [("gpg", "gpg"), ("gpgconf", "gpgconf"), ("gpg-agent", "gpg-agent")]}


URL = re.compile(r'https?://[^"\s]+', re.ASCII)


def check_url(variable, value):
    if not URL.fullmatch(value):
        raise Failure(f"{variable} is {value}, not an http or https URL")


def inside(path, root):
    """Whether path lies in the tree root, where it would reach the source
    tarball."""
    return (os.path.realpath(path) + "/").startswith(os.path.realpath(root) + "/")


def authenticode_mode(cert, key, signatures):
    """How the Windows programs are signed, from which variables are set:
    "key" with the certificate and key, "signatures" with the signatures
    of a signed release, None unsigned.  Signing is all or nothing."""
    if signatures:
        if cert or key:
            raise Failure("MATICE_AUTHENTICODE_SIGNATURES takes the place of a certificate and key")
        return "signatures"
    if cert and key:
        return "key"
    if cert or key:
        raise Failure("MATICE_AUTHENTICODE_CERT and MATICE_AUTHENTICODE_KEY go together")
    return None


def check_key_file(variable, path, root):
    """The key file that the variable names is there, and outside the tree."""
    if not os.path.isfile(path):
        raise Failure(f"{variable}: no such file: {path}")
    if inside(path, root):
        raise Failure(f"{variable} lies in the source tree; keep it elsewhere")


def check_key_files(env, root):
    """The keys' files are there, and outside the tree; the signers that
    they need."""
    needs = []
    if env.get("MATICE_MINISIGN_KEY"):
        check_key_file("MATICE_MINISIGN_KEY", env["MATICE_MINISIGN_KEY"], root)
        needs += SIGNERS["minisign"]
    mode = authenticode_mode(env.get("MATICE_AUTHENTICODE_CERT"), env.get("MATICE_AUTHENTICODE_KEY"),
                             env.get("MATICE_AUTHENTICODE_SIGNATURES"))
    if mode == "signatures":
        folder = env["MATICE_AUTHENTICODE_SIGNATURES"]
        if not os.path.isdir(folder):
            raise Failure(f"MATICE_AUTHENTICODE_SIGNATURES: no such folder: {folder}")
    elif mode == "key":
        for file in env["MATICE_AUTHENTICODE_CERT"], env["MATICE_AUTHENTICODE_KEY"]:
            if not os.path.isfile(file):
                raise Failure(f"no such file: {file}")
        if inside(env["MATICE_AUTHENTICODE_KEY"], root):
            raise Failure("MATICE_AUTHENTICODE_KEY lies in the source tree; keep it elsewhere")
    if mode:
        needs += SIGNERS[mode]
    if env.get("MATICE_OPENPGP_KEY"):
        check_key_file("MATICE_OPENPGP_KEY", env["MATICE_OPENPGP_KEY"], root)
        needs += SIGNERS["openpgp"] + [("rpmsign", "rpm")]
    tsa = env.get("MATICE_AUTHENTICODE_TSA")
    if tsa:
        if not env.get("MATICE_AUTHENTICODE_CERT"):
            raise Failure("MATICE_AUTHENTICODE_TSA stamps the signatures of "
                          "MATICE_AUTHENTICODE_CERT and MATICE_AUTHENTICODE_KEY")
        check_url("MATICE_AUTHENTICODE_TSA", tsa)
    return mode, needs


def key_kind(decoded):
    """What the decoded second line of a minisign key file is: "secret" or
    "encrypted" for a secret key, as bytes 3 and 4 say how it is
    encrypted; "public"; or None.  A secret key is 158 bytes, a public one
    42, each beginning Ed."""
    if decoded is None or not decoded.startswith(b"Ed"):
        return None
    if len(decoded) == 158:
        return "secret" if decoded[2:4] == b"\0\0" else "encrypted"
    if len(decoded) == 42:
        return "public"
    return None


def decoded_key(path):
    """The second line of a key file, decoded, or None."""
    try:
        lines = Path(path).read_bytes().split(b"\n")
        return base64.b64decode(lines[1], validate=True) if len(lines) > 1 else None
    except (ValueError, OSError):
        return None


def passphrase(file, what, tool="tools/dist"):
    """Asks the pass phrase of the key file at the terminal, once, so that
    the tool then runs unattended.  What was typed ahead of the prompt
    counts, as it did for the shell's read."""
    try:
        tty = open("/dev/tty", "r+b", buffering=0)
    except OSError:
        raise Failure(f"{file} is encrypted, and there is no terminal to ask its pass phrase at")
    with tty:
        tty.write(f"{tool}: the pass phrase of {file}, {what}: ".encode())
        before = termios.tcgetattr(tty)
        quiet = termios.tcgetattr(tty)
        quiet[3] &= ~termios.ECHO
        termios.tcsetattr(tty, termios.TCSADRAIN, quiet)
        try:
            line = tty.readline()
        finally:
            termios.tcsetattr(tty, termios.TCSADRAIN, before)
            tty.write(b"\n")
    return line.rstrip(b"\n").decode(errors="surrogateescape")


def minisign_passphrase(key, env):
    """The pass phrase of the minisign key, empty for one without, once a
    probe shows that minisign signs with it."""
    kind = key_kind(decoded_key(key))
    if kind == "public":
        raise Failure(f"MATICE_MINISIGN_KEY names a minisign public key, {key}; it takes the secret key")
    if kind is None:
        raise Failure(f"MATICE_MINISIGN_KEY names no minisign secret key: {key}")
    phrase = passphrase(key, "which signs SHA256SUMS") if kind == "encrypted" else ""
    with tempfile.TemporaryDirectory() as probe:
        (Path(probe) / "probe").write_text("probe\n")
        done = subprocess.run(["minisign", "-S", "-l", "-s", key, "-m", f"{probe}/probe", "-t", "probe"],
                              input=f"{phrase}\n".encode(), capture_output=True, env=env)
    if done.returncode != 0:
        raise Failure(f"minisign cannot sign with {key}: a wrong pass phrase?")
    return phrase


def authenticode_passphrase(cert, key, env):
    """The pass phrase of the Authenticode key, empty for one without,
    once openssl reads the key with it and finds it the certificate's."""
    def openssl(*argv, extra=None):
        return subprocess.run(["openssl", *argv], capture_output=True, env={**env, **(extra or {})})
    if openssl("x509", "-in", cert, "-noout", "-pubkey").returncode != 0:
        raise Failure(f"MATICE_AUTHENTICODE_CERT names no PEM certificate: {cert}")
    text = Path(key).read_text(encoding="utf-8", errors="replace")
    if not re.search(r"(?m)^-----BEGIN [A-Z ]*PRIVATE KEY-----$", text):
        raise Failure(f"MATICE_AUTHENTICODE_KEY names no PEM private key: {key}")
    phrase = passphrase(key, "which signs the Windows programs") if "ENCRYPTED" in text else ""
    public = openssl("pkey", "-in", key, "-passin", "env:MATICE_AUTHENTICODE_PASSPHRASE", "-pubout",
                     extra={"MATICE_AUTHENTICODE_PASSPHRASE": phrase})
    if public.returncode != 0:
        raise Failure(f"openssl cannot read {key}: a wrong pass phrase?")
    if public.stdout.rstrip(b"\n") != openssl("x509", "-in", cert, "-noout", "-pubkey").stdout.rstrip(b"\n"):
        raise Failure("MATICE_AUTHENTICODE_KEY is not the key of MATICE_AUTHENTICODE_CERT")
    return phrase


def unlocked(env):
    """Each key checked, and its pass phrase asked for once, here, so that
    the build then runs unattended: minisign's, which it takes on its
    standard input, is returned; tools/authenticode's goes into
    MATICE_AUTHENTICODE_PASSPHRASE."""
    minisign = env.get("MATICE_MINISIGN_KEY")
    phrase = minisign_passphrase(minisign, env) if minisign else None
    if env.get("MATICE_AUTHENTICODE_CERT"):
        env["MATICE_AUTHENTICODE_PASSPHRASE"] = authenticode_passphrase(
            env["MATICE_AUTHENTICODE_CERT"], env["MATICE_AUTHENTICODE_KEY"], env)
    return phrase


def sign_sums(root, key, phrase, version, env):
    """Signs dist/SHA256SUMS.  The trusted comment is the one that minisign
    would otherwise date, so the same key and sources give the same
    signature."""
    done = subprocess.run(["minisign", "-S", "-l", "-s", key, "-m", "dist/SHA256SUMS",
                           "-x", "dist/SHA256SUMS.minisig", "-t", f"matice {version}"],
                          cwd=root, input=f"{phrase}\n".encode(), capture_output=True, env=env)
    if done.returncode != 0:
        raise Failure(f"minisign could not sign dist/SHA256SUMS: "
                      f"{(done.stdout + done.stderr).decode(errors='replace').rstrip()}")
