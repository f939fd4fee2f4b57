"""Signs Windows programs and MSI packages with Authenticode, in place.

sign(): SHA-256, a certificate and key (PEM), and SOURCE_DATE_EPOCH as the
signing time, so that the same key and program give the same bytes; with a
time-stamping authority, each signature carries its RFC 3161 time stamp too,
which differs from one signing to the next.

attach(): a rebuild has no key, but it may have the signatures taken out of
a signed release: each program takes the one of them that was made for its
very bytes, so that the rebuild gives the release's signed files.  A
program that none fits stays unsigned, and so differs from the release's.

For tools/dist and the installer's build, which signs its uninstaller,
main() is tools/authenticode: each file named, by the environment's
MATICE_AUTHENTICODE_CERT and MATICE_AUTHENTICODE_KEY, MATICE_AUTHENTICODE_TSA
and MATICE_AUTHENTICODE_PASSPHRASE, which unlocks an encrypted key; or,
where MATICE_AUTHENTICODE_SIGNATURES names a folder of signatures, by
those.
"""

import os
import subprocess
import sys
from pathlib import Path

NEEDS = [("osslsigncode", "osslsigncode")]


def fits(verified):
    """Does osslsigncode verify's output find the digest that the signature
    signs to be the file's own, or for an MSI package the digest of its
    streams?  Whom to trust is not the question here."""
    last = {}
    for line in verified.split("\n"):
        for field in ("Current message digest", "Calculated message digest",
                      "Current DigitalSignature", "Calculated DigitalSignature"):
            if line.startswith(field) and line.split():
                last[field] = line.split()[-1]
    program = last.get("Current message digest", "")
    package = last.get("Current DigitalSignature", "")
    return ((program != "" and program == last.get("Calculated message digest")) or
            (package != "" and package == last.get("Calculated DigitalSignature")))


def sign(path, cert, key, epoch, tsa=None, passphrase=None, run=subprocess.run):
    """Signs the file path in place."""
    options = [*(["-ts", tsa] if tsa else []), *(["-readpass", "-"] if passphrase else [])]
    signed = f"{path}.signed"
    run(["osslsigncode", "sign", "-h", "sha256", "-n", "matice", *options, "-certs", str(cert),
         "-key", str(key), "-time", str(epoch), "-in", str(path), "-out", signed],
        input=f"{passphrase or ''}\n", text=True, stdout=subprocess.DEVNULL, check=True)
    os.replace(signed, path)


def attach(path, signatures, run=subprocess.run):
    """Gives the file path the first signature of the folder signatures
    that was made for it; whether one was."""
    signed = Path(f"{path}.signed")
    for signature in sorted(Path(signatures).iterdir(), key=lambda p: p.name.encode()):
        signed.unlink(missing_ok=True)
        # It checks the chain as well, which a rebuild cannot trust, so its
        # status does not say whether the signature fits.  Without a CA file
        # osslsigncode compares no digest.
        run(["osslsigncode", "attach-signature", "-CAfile", "/dev/null", "-sigin", str(signature),
             "-in", str(path), "-out", str(signed)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if signed.is_file():
            verified = run(["osslsigncode", "verify", "-CAfile", "/dev/null", "-in", str(signed)],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           errors="replace").stdout
            if fits(verified):
                os.replace(signed, path)
                return True
    signed.unlink(missing_ok=True)
    return False


def main(argv, env=os.environ, run=subprocess.run):
    signatures = env.get("MATICE_AUTHENTICODE_SIGNATURES")
    try:
        for path in argv:
            if not signatures:
                sign(path, env["MATICE_AUTHENTICODE_CERT"], env["MATICE_AUTHENTICODE_KEY"],
                     env["SOURCE_DATE_EPOCH"], env.get("MATICE_AUTHENTICODE_TSA"),
                     env.get("MATICE_AUTHENTICODE_PASSPHRASE"), run=run)
            elif not attach(path, signatures, run=run):
                print(f"tools/authenticode: no signature fits {path}, which stays unsigned",
                      file=sys.stderr)
    except subprocess.CalledProcessError as e:
        return e.returncode
    except KeyError as e:
        print(f"tools/authenticode: {e.args[0]} is not set", file=sys.stderr)
        return 1
    return 0
