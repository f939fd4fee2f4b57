"""Makes an MSI package that wixl has built reproducible, in place.

wixl writes into the summary information stream the time of the build,
twice, and a PackageCode drawn at random; SOURCE_DATE_EPOCH does nothing to
either.  This sets both times to SOURCE_DATE_EPOCH and the PackageCode to a
UUID (version 5) named by the package's other contents: a SHA-256 of every
stream by its path, the summary's with its code blanked, so that the same
contents give the same code and other contents another, as Windows'
Installer wants of a PackageCode.  The stream keeps its size, so it is
written over where it lies (with Debian's python3-olefile), and nothing
else of the file changes.
"""

import hashlib
import struct
import uuid

SUMMARY = "\x05SummaryInformation"
PACKAGE_CODE, CREATED, SAVED = 9, 12, 13
VT_LPSTR, VT_FILETIME = 30, 64
# Seconds from 1601, where a FILETIME begins, to 1970, in its 100 ns steps.
EPOCH_1601 = 11644473600
# A GUID as its string: {8-4-4-4-12}, and its NUL.
GUID_SIZE = 39


class Unexpected(Exception):
    """A summary stream not as wixl writes it."""


def properties(data):
    """The offset in data of each property's value, by its id, and its type."""
    (section,) = struct.unpack_from("<I", data, 28 + 16)
    _, count = struct.unpack_from("<II", data, section)
    found = {}
    for i in range(count):
        pid, offset = struct.unpack_from("<II", data, section + 8 + 8 * i)
        (kind,) = struct.unpack_from("<I", data, section + offset)
        found[pid] = (section + offset + 4, kind)
    return found


def dated(summary, found, epoch):
    """Sets the summary's two times to epoch."""
    filetime = struct.pack("<Q", (epoch + EPOCH_1601) * 10_000_000)
    for pid in CREATED, SAVED:
        at, kind = found[pid]
        if kind != VT_FILETIME:
            raise Unexpected(f"property {pid} is of type {kind}")
        summary[at:at + 8] = filetime


def code_at(summary, found):
    """Where the PackageCode's 38 characters lie in the summary."""
    at, kind = found[PACKAGE_CODE]
    (size,) = struct.unpack_from("<I", summary, at)
    if kind != VT_LPSTR or size != GUID_SIZE:
        raise Unexpected("the PackageCode is no GUID string")
    return at + 4


def package_code(streams):
    """The PackageCode named by the streams, (path, bytes) in order of
    their paths, the summary's code blanked."""
    h = hashlib.sha256()
    for name, data in streams:
        h.update(struct.pack("<I", len(name)) + name.encode("utf-8", "surrogatepass"))
        h.update(struct.pack("<Q", len(data)) + data)
    return "{" + str(uuid.uuid5(uuid.NAMESPACE_OID, h.hexdigest())).upper() + "}"


def normalised(summary, epoch, others):
    """The summary stream normalised; others(summary) gives the streams
    of the package, this one as it is passed."""
    summary = bytearray(summary)
    found = properties(summary)
    dated(summary, found, epoch)
    at = code_at(summary, found)
    summary[at:at + GUID_SIZE - 1] = b"{" + b"0" * 36 + b"}"
    summary[at:at + GUID_SIZE - 1] = package_code(others(bytes(summary))).encode("ascii")
    return bytes(summary)


def normalise(path, epoch):
    import olefile

    ole = olefile.OleFileIO(path, write_mode=True)

    def streams(summary):
        for entry in sorted(ole.listdir(streams=True, storages=False)):
            name = "/".join(entry)
            yield name, summary if name == SUMMARY else ole.openstream(entry).read()

    ole.write_stream(SUMMARY, normalised(ole.openstream(SUMMARY).read(), epoch, streams))
    ole.close()
