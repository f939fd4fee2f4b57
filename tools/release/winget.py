"""The winget manifests: matice-V-winget.tar.gz holds the four files of a
multi-file manifest at ManifestVersion 1.12.0, the one that the community
repository's validation takes, in the folder where that repository keeps
them (manifests/<first letter>/<publisher>/matice/<version>/): the version
manifest, the installer manifest, the default locale en-US and the locale
cs-CZ.  Each begins with the line that names its schema.

The installers are every Windows installer of the release: each NSIS
installer twice, for the user (/CurrentUser) and for the machine
(/AllUsers), and each MSI package, for the machine.  winget tells an
installed program by what Windows holds of it: an NSIS installer's
registration is the key matice of Uninstall, its ProductCode; an MSI
package's, the ProductCode and UpgradeCode that the package carries, read
from it here.  Where what Windows registers (its DisplayName, Publisher,
DisplayVersion) differs from the manifest's own name, publisher or
version, AppsAndFeaturesEntries says so, or winget would offer an upgrade
for ever.

What the manifests say of the program, in both languages, is the NAME
line of its manual pages; its copyright, the licence's.

The check: the tarball holds exactly what these would write from the
release's own files, which fails for a hash, a code or an address that is
not the release's.  CI's .ci/manifests proves the rest: the schemas,
what each installer registers under Wine, and each claim against the
files.
"""

import re
import subprocess
import unicodedata

from . import build as steps, installer, manifests, msi

# The check writes the manifests again, with the MSI packages' codes.
NEEDS = [("msiinfo", "msitools")]

MANIFEST_VERSION = "1.12.0"
SCHEMA = "https://aka.ms/winget-manifest.{}.1.12.0.schema.json"
NAME = "matice"
LICENSE = "ISC"
DEFAULT_LOCALE = "en-US"
# Each locale, and the manual page that says what the program does in it.
LOCALES = {"en-US": "man/matice.1", "cs-CZ": "man/cs/matice.1"}
# What an NSIS installer takes beside /S for each scope.
SCOPES = {"user": "/CurrentUser", "machine": "/AllUsers"}
# The registration of an NSIS installer, which installer.nsi writes: its key
# under Uninstall, which winget takes as its ProductCode, and its name.
NSIS_KEY = installer.REGISTRATION.rsplit("\\", 1)[1]
# A character that no segment of a PackageIdentifier may hold.
NOT_IN_ID = re.compile(r"[.\s\\/:*?\"<>|\x00-\x1f]")


def make_needs(platforms, root):
    # The MSI packages' codes are read from them.
    return [("msiinfo", "msitools"), ("gzip", "gzip")]


def identifier(vendor):
    """The PackageIdentifier, Publisher.matice as the community repository
    names packages: the publisher's name in ASCII letters, without what a
    segment cannot hold, at most 32 characters."""
    letters = unicodedata.normalize("NFKD", vendor).encode("ascii", "ignore").decode()
    segment = NOT_IN_ID.sub("", letters)[:32]
    if not segment:
        raise ValueError(f"the publisher {vendor} leaves nothing for a PackageIdentifier")
    return f"{segment}.{NAME}"


def folder_of(package, version):
    """The folder of the community repository that the manifests go in."""
    publisher = package.split(".", 1)[0]
    return f"manifests/{publisher[0].lower()}/{publisher}/{NAME}/{version}"


def header(kind):
    return (f"# yaml-language-server: $schema={SCHEMA.format(kind)}",)


def properties(exported):
    """The Property table of msiinfo export's output, name -> value."""
    table = {}
    for line in exported.replace("\r", "").split("\n")[3:]:
        name, tab, value = line.partition("\t")
        if tab:
            table[name] = value
    return table


def msi_registration(path):
    """What an MSI package registers: its codes, name, publisher and
    version, from its Property table."""
    done = subprocess.run(["msiinfo", "export", str(path), "Property"], capture_output=True,
                          text=True, encoding="utf-8", errors="replace")
    if done.returncode != 0:
        raise ValueError(f"msiinfo cannot read {path.name}: {done.stderr.strip()}")
    table = properties(done.stdout)
    wanted = ("ProductCode", "UpgradeCode", "ProductName", "Manufacturer", "ProductVersion")
    missing = [p for p in wanted if not table.get(p)]
    if missing:
        raise ValueError(f"{path.name} has no {', '.join(missing)}")
    return {"ProductCode": table["ProductCode"], "UpgradeCode": table["UpgradeCode"],
            "DisplayName": table["ProductName"], "Publisher": table["Manufacturer"],
            "DisplayVersion": table["ProductVersion"]}


def entries(own, registered):
    """AppsAndFeaturesEntries: what Windows registers where it differs from
    the manifest's own, and the UpgradeCode, which only there has a
    place; none where nothing differs."""
    entry = {k: registered[k] for k in ("DisplayName", "Publisher", "DisplayVersion")
             if registered[k] != own[k]}
    if registered.get("UpgradeCode"):
        entry["UpgradeCode"] = registered["UpgradeCode"]
    return {"AppsAndFeaturesEntries": [entry]} if entry else {}


def installers(facts, registration_of_msi):
    """The Installers list: each platform's NSIS installer for each scope,
    then its MSI package."""
    own = {"DisplayName": NAME, "Publisher": facts.vendor, "DisplayVersion": facts.version}
    found = []
    for p in facts.having("installer"):
        name = facts.name("installer", p)
        nsis = {"DisplayName": NAME, "Publisher": facts.vendor,
                "DisplayVersion": facts.version}
        for scope, switch in SCOPES.items():
            found.append({
                "Architecture": msi.ARCHES[p.name].machine, "InstallerType": "nullsoft",
                "Scope": scope, "InstallerUrl": facts.url(name),
                "InstallerSha256": facts.sha256(name).upper(),
                "InstallerSwitches": {"Silent": "/S", "SilentWithProgress": "/S", "Custom": switch},
                # It refuses to install for all users without the rights.
                **({"ElevationRequirement": "elevationRequired"} if scope == "machine" else {}),
                "ProductCode": NSIS_KEY, **entries(own, nsis)})
    for p in facts.having("msi"):
        name = facts.name("msi", p)
        registered = registration_of_msi(facts.path(name))
        found.append({
            "Architecture": msi.ARCHES[p.name].machine, "InstallerType": "msi",
            "Scope": "machine", "InstallerUrl": facts.url(name),
            "InstallerSha256": facts.sha256(name).upper(),
            "ProductCode": registered["ProductCode"], **entries(own, registered)})
    return found


def texts(facts, registration_of_msi=msi_registration):
    """The manifests, path in the tarball -> text."""
    package = identifier(facts.vendor)
    common = {"PackageIdentifier": package, "PackageVersion": facts.version}
    end = {"ManifestVersion": MANIFEST_VERSION}
    copyright = manifests.copyright_of(manifests.source_file(facts, "LICENSE"))
    said = {locale: manifests.sentence(manifests.summary(manifests.source_file(facts, page)))
            for locale, page in LOCALES.items()}
    folder = folder_of(package, facts.version)
    found = {
        f"{package}.yaml": manifests.yaml(
            {**common, "DefaultLocale": DEFAULT_LOCALE, "ManifestType": "version", **end},
            header("version")),
        f"{package}.installer.yaml": manifests.yaml(
            {**common, "Commands": [NAME], "ReleaseDate": manifests.date_of(facts.epoch),
             "Installers": installers(facts, registration_of_msi),
             "ManifestType": "installer", **end}, header("installer")),
    }
    for locale in LOCALES:
        kind = "defaultLocale" if locale == DEFAULT_LOCALE else "locale"
        own = {"Publisher": facts.vendor, "PublisherUrl": facts.homepage, "PackageName": NAME,
               "PackageUrl": facts.homepage, "License": LICENSE, "Copyright": copyright}
        found[f"{package}.locale.{locale}.yaml"] = manifests.yaml(
            {**common, "PackageLocale": locale, **own, "ShortDescription": said[locale],
             **({"Moniker": NAME} if kind == "defaultLocale" else {}),
             "ManifestType": kind, **end}, header(kind))
    return {f"{folder}/{name}": text for name, text in found.items()}


def write(facts, out):
    """Writes the tarball into the folder out; its path."""
    return manifests.write_tarball("winget", texts, facts, out)


def make(build):
    """After every other kind, whose files it hashes."""
    steps.made(build, write(manifests.of_build(build), build.work))


def check(release):
    manifests.check_tarball(release, "winget", texts)


def main(argv):
    return manifests.main(argv, "winget", write)
