"""The page: it holds its files and nothing of another host; its script
holds the released module made asynchronous by the sources' web/asyncify,
byte for byte, which proves it no second build; its notices carry the
module's and those of the npm packages that it bundles.  Where tests/web
has its puppeteer-core, the page runs in the engines of its users'
browsers, as tests/web/page_test.js types into it.

It is made of the module (wasm.make) by web/build, which makes it
asynchronous and bundles it with the terminal and the WASI of the npm
packages of web/package-lock.json, whose notices follow the module's
(webcontents.py)."""

import base64
import json
import re

from . import build as steps, files, staged as lists, wasm, webcontents
from .archives import same_bytes
from .notices import WASI_NOTICES
from .staged import declared, listing_of

NEEDS = [("cmake", "cmake"), ("node", "nodejs"), ("wasm-opt", "binaryen")]
# The holders that the bundled packages' licences name.
HOLDERS = ("The xterm.js authors", "Yusuke Endoh")
LOCKFILE = "web/package-lock.json"
HOST = re.compile(r'(src|href)="([a-z]+:)?//[^"\n]*')
# A WebAssembly module in base64, as esbuild's binary loader puts it.
MODULE = re.compile(r"AGFzbQ[A-Za-z0-9+/=]*")


def top_of(version):
    return f"matice-{version}-web"


def expected_files(names, version):
    """The page's zip of the files names as listing() gives it unpacked:
    its files in one top folder."""
    return listing_of(f"{top_of(version)}/{f}" for f in names)


def hosts(html):
    """Each src or href of the page that names a host."""
    return [m.group(0) for m in HOST.finditer(html)]


def modules(script):
    """The modules in base64 in the script."""
    return MODULE.findall(script)


def failures(log):
    """The names of page_test.js's failed cases, as TAP's log gives them."""
    names = sorted({line[len("    not ok "):].split(" - ", 1)[1]
                    for line in log.split("\n")
                    if re.match(r"    not ok [0-9]* - ", line)})
    return "; ".join(names)


def reasons(log, count=4, width=160):
    """Why each case failed, as TAP's block below it says: its name and
    the first count lines of its error, each cut to width."""
    rows = log.split("\n")
    found = []
    for at, row in enumerate(rows):
        failed = re.match(r"( *)not ok [0-9]+ - (.*)$", row)
        if not failed:
            continue
        indent = " " * (len(failed.group(1)) + 2)
        block = []
        for line in rows[at + 1:]:
            if not line.startswith(indent) or line == indent + "...":
                break
            block.append(line[len(indent):])
        if "failureType: 'testCodeFailure'" not in block:
            continue
        error = next((i for i, line in enumerate(block) if line.startswith("error: ")), None)
        if error is None:
            continue
        value = block[error][len("error: "):]
        if value in ("|-", "|"):
            text = []
            for line in block[error + 1:]:
                if not line.startswith("  "):
                    break
                text.append(line.strip())
        else:
            text = [value.strip("'\"")]
        text = [line[:width] for line in text if line][:count]
        found.append(f"{failed.group(2)}: {' / '.join(text)}")
    return found


def engines(log):
    """The engines whose cases failed, as page_test.js names each of its
    suites (engine: what it runs), or "a browser" where none is named."""
    found = []
    for line in log.split("\n"):
        named = re.match(r"not ok [0-9]* - ([a-z]+): ", line)
        if named and named.group(1) not in found:
            found.append(named.group(1))
    return " and ".join(found) or "a browser"


def summary(log):
    """TAP's counts and duration, on one line."""
    return "".join(f"{line} " for line in log.split("\n")
                   if re.match(r"# (tests|pass|fail|duration_ms) ", line))


def unzip(release):
    def unpack(path, folder):
        return release.run(["cmake", "-E", "tar", "xf", path], cwd=folder,
                           stdout=None, stderr=None).returncode == 0
    return unpack


def bundled_notices(tree):
    """What the notices say of each npm package that the page bundles."""
    return webcontents.dependencies(json.loads((tree / LOCKFILE).read_text(encoding="utf-8")))


def check(release):
    for platform, name in release.each("web"):
        check_page(release, platform, name)


def check_page(release, platform, name):
    folder = release.unpack(name, unzip(release))
    if folder is None:
        release.fault(name, "does not unpack")
        return
    page = folder / top_of(release.version)
    found = release.listing(folder)
    if found != expected_files(declared(release.tree, "web"), release.version):
        release.fault(name, f"holds {found}")
    if not (page / "matice.js").is_file():
        return
    if (page / "index.html").is_file():
        named = hosts((page / "index.html").read_text(encoding="utf-8", errors="surrogateescape"))
        if named:
            release.fault(name, "its index.html names another host: " + "".join(f"{h} " for h in named))
    readme = release.readme()
    if readme and not same_bytes(readme.parent / "LICENSE", page / "LICENSE.txt"):
        release.fault(name, "holds another licence than the sources'")
    check_module(release, platform, name, page / "matice.js")
    notices = page / "THIRD-PARTY-NOTICES.txt"
    release.notices(name, notices, WASI_NOTICES + bundled_notices(release.tree) + HOLDERS)
    release.program(name, page / "matice.js", notices)
    check_in_browsers(release, name, page)


def check_module(release, platform, name, script):
    found = modules(script.read_text(encoding="utf-8", errors="surrogateescape"))
    module = files.name_of("module", release.version, platform)
    if len(found) != 1:
        release.fault(name, f"its script holds {len(found)} modules, not one")
        return
    if not release.has(module):
        return
    asyncified = release.scratch / "asyncified.wasm"
    made = release.run([release.tree / "web/asyncify", release.path(module), asyncified],
                       stdout=None, stderr=None).returncode == 0
    try:
        bundled = base64.b64decode(found[0])
    except ValueError:
        bundled = None
    if not (made and bundled == asyncified.read_bytes()):
        release.fault(name, f"its script holds another module than {module} "
                      "made asynchronous by web/asyncify")


def check_in_browsers(release, name, page):
    if not (release.tree / "tests/web/node_modules/puppeteer-core").is_dir():
        release.leave_out("the page in its browsers: npm ci --prefix tests/web installs its puppeteer-core")
        return
    test = release.run(["node", release.tree / "tests/web/page_test.js", page], merge=True)
    if test.returncode != 0:
        failed = failures(test.stdout)
        tail = "".join(f"{l} " for l in test.stdout.rstrip("\n").split("\n")[-3:])
        release.fault(name, f"fails in {engines(test.stdout)}: {failed or tail}")
        for reason in reasons(test.stdout):
            release.say(f"  {reason}")
    release.say(summary(test.stdout))


# The make side.

def make_needs(platforms, root):
    # binaryen makes its module asynchronous, esbuild bundles it.
    return [("esbuild", "esbuild"), ("wasm-opt", "binaryen")]


def page_contents(module_contents, meta, lockfile, modules):
    """What the page holds, as contents.json, and the notices of its npm
    packages."""
    lock = json.loads(lockfile.read_text(encoding="utf-8"))
    found = webcontents.packages(json.loads(meta.read_text(encoding="utf-8")), lock, str(modules))
    module = json.loads(module_contents.read_text(encoding="utf-8"))
    return webcontents.contents(module, found), webcontents.notices(found)


def make(build):
    """After wasm.make, whose module and notices it takes.  web/build
    writes its build/ files into work/web, and the page's folder is staged
    from the list alone."""
    p = wasm.wasi(build)
    archive = steps.top("web", build)
    built = build.work / "web"
    module = build.work / steps.name("module", build, p)
    steps.logged(build, "web", ["web/build", module, built, build.web_modules])
    try:
        found, notices = page_contents(build.work / "contents" / f"{p.release}.json",
                                       build.work / "web.meta.json",
                                       build.root / LOCKFILE, build.web_modules)
    except (webcontents.Unknown, OSError, ValueError, KeyError) as e:
        raise steps.Failure("cannot say what the page holds", f"{e}\n")
    (build.work / "contents" / "web.json").write_text(found, encoding="utf-8")
    module_notices = (build.stage / "package" / "THIRD-PARTY-NOTICES").read_bytes()
    (built / "THIRD-PARTY-NOTICES.txt").write_bytes(module_notices + b"\n" + notices.encode("utf-8"))
    staged = build.stage / archive
    try:
        lists.stage(build.root, "web", built, staged)
    except (OSError, ValueError) as e:
        raise steps.Failure(f"cannot stage the page: {e}")
    steps.program(build, f"{archive}.zip", f"{archive}/matice.js", staged / "matice.js", "web")
    steps.pack_zip(build, "web", "web", archive)
