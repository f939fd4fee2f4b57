"""What a machine-readable copyright file says (DEP-5: .reuse/dep5, and
Debian's /usr/share/doc/PACKAGE/copyright where it is in that form).

The file is paragraphs parted by blank lines, each of fields: a name, a
colon and a value, whose continuation lines begin with a blank.  A Files
paragraph gives the patterns of the files it speaks of, their holders and
their licence, whose first line is its name and whose further lines, if
any, its text; a stand-alone License paragraph gives the text of a licence
that Files paragraphs name.  Of the Files paragraphs that match a file, the
last one counts, as the format has the most specific one last.
"""

import re


def paragraphs(text):
    """The paragraphs of the text, each a dict of its fields: the first
    line's value stripped, the continuation lines kept as they stand.  A
    line that is neither a field nor a continuation belongs to no field."""
    result = []
    for block in re.split(r"\n\s*\n", text):
        fields, last = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and last:
                fields[last] += "\n" + line
            elif ":" in line:
                last, value = line.split(":", 1)
                fields[last] = value.strip()
            else:
                last = None
        result.append(fields)
    return result


def holders(paragraph):
    """The holders that a paragraph's Copyright field names, one a line."""
    return [line.strip() for line in paragraph.get("Copyright", "").splitlines() if line.strip()]


def licence_name(paragraph):
    return paragraph.get("License", "").split("\n")[0].strip()


def files(paragraphs):
    """The Files paragraphs, in order: each its patterns, its holders and
    the name of its licence."""
    return [(p["Files"].split(), holders(p), licence_name(p)) for p in paragraphs if "Files" in p]


def matches(pattern, path):
    """Whether a Files pattern matches a path: * is any text, slashes too,
    and ? one character; nothing else is special."""
    return re.fullmatch(re.escape(pattern).replace(r"\*", ".*").replace(r"\?", "."),
                        path) is not None


def terms_of(paragraphs, path):
    """The last Files paragraph that matches the path, as files() gives
    it, or None."""
    found = None
    for patterns, names, licence in files(paragraphs):
        if any(matches(p, path) for p in patterns):
            found = (patterns, names, licence)
    return found


def licence(paragraphs, name):
    """The text of the licence called name, and the Copyright field of its
    paragraph as it stands (empty where it has none); None where no
    paragraph gives that licence with a text.  The name may be an SPDX
    identifier, whose case does not count.  The text is the field's further
    lines less their one leading blank, a line of "." standing for an empty
    one."""
    for p in paragraphs:
        lines = p.get("License", "").split("\n")
        if lines[0].strip().lower() == name.lower() and len(lines) > 1:
            body = "\n".join(l[1:] if l.startswith(" ") else l for l in lines[1:])
            return re.sub(r"(?m)^\.$", "", body), p.get("Copyright", "")
    return None


def source_url(text, paragraphs):
    """The upstream's address: the Source of a DEP-5 file's header, where
    its first line gives one, or else the first URL in the text."""
    source = paragraphs[0].get("Source", "").split("\n")[0].split() if paragraphs else []
    if text.startswith("Format:") and source:
        return source[0]
    found = re.search(r"(?:https?|ftp)://[^\s<>()]+", text)
    return found.group(0) if found else None
