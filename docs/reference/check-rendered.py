#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Opens the built reference in headless Chromium and checks what a reader
# sees, not what gtk-doc counted:
#
#   - every public symbol of the headers (function, macro, type, enum, struct)
#     has its own block in the details of its page, is listed in the page's
#     summary, and says "Since:" and the version it came with: for a
#     function, that of its node in src/libsev.map ("Since: 1.1" for
#     SEV_1.1), for any other symbol one of the map's versions;
#   - every field of a struct and every value of an enum stands in the
#     block's member table with a description;
#   - every code span, "double-quoted" text and other word with a backslash
#     or a printf % of a doc comment (format strings, messages, escapes)
#     appears in the rendered block as written (the language mark of a code
#     block, <!-- language="C" -->, is gtk-doc's, not text);
#   - every entry of the index stands under the letter of its name, read
#     without the library's prefix "sev";
#   - every GLib type and function in the pages is a link into GLib's
#     reference, and the link target exists.
#
# The DOM is what Chromium loaded (--dump-dom). Screenshots of the key pages
# go into OUT/screenshots for a person to look at.
#
# Usage: check-rendered.py HTML_DIR OUT_DIR INSTALLED_HTML_DIR HEADER...
# INSTALLED_HTML_DIR is where this reference is installed; relative links into
# other references are resolved from there when the build tree lacks them.
# Exits 77 (skipped) when no Chromium is on PATH.
import html.parser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

# The version nodes of the exported functions.
SYMBOL_MAP = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'src',
                          'libsev.map')


def read_versions(path):
    """The version each exported function came with ("1.1" for SEV_1.1)."""
    versions, node = {}, None
    with open(path) as f:
        for line in f:
            m = re.match(r'\s*SEV_(\d+)\.(\d+)\s*\{', line)
            if m:
                node = '%s.%s' % m.groups()
                continue
            m = re.match(r'\s*([A-Za-z_]\w*)\s*;', line)
            if m and node:
                versions[m.group(1)] = node
    return versions


VERSIONS = read_versions(SYMBOL_MAP)
SINCE = re.compile(r'^Since: *(\S+)', re.M)

# (file name, page, anchor): the pages and places that the fixes are about.
SCREENSHOTS = [
    ('errors.png', 'sev-Errors.html', ''),
    ('errors-macros.png', 'sev-Errors.html', 'sev-Errors.other_details'),
    ('schedule-struct.png', 'Schedule.html', 'Schedule-struct'),
    ('schedule-serialize.png', 'Schedule.html', 'schedule-serialize'),
    ('datetime-struct.png', 'DateTime.html', 'DateTime-struct'),
    ('datetime-get-string.png', 'DateTime.html', 'date-time-get-string'),
    ('datetime-set.png', 'DateTime.html', 'date-time-set'),
    ('index.png', 'api-index-full.html', ''),
]
WINDOW = (1280, 1000)

# The places the reference once got wrong, checked by name as well, so that
# a rewritten comment cannot make the general checks pass by saying less.
REQUIRED_SYMBOLS = ['SEV_ERROR', 'SEV_TYPE_ERROR', 'sev_error_get_type', 'Schedule', 'DateTime']
REQUIRED_TEXTS = [
    ('DateTime.html', '"%04d%02d%02dT%02d%02d%02d"'),
    ('DateTime.html', '"%04d-%02d-%02d %02d:%02d:%02d"'),
    ('DateTime.html', '"%4d%2d%2dT%2d%2d%2d"'),
    ('Schedule.html', '"\\\\"'),
]
REQUIRED_INDEX = [('date_time_new', 'D'), ('SEV_ERROR', 'E')]

# A page that did not paint compresses to a few kilobytes of white.
MIN_SCREENSHOT_BYTES = 20000

VOID_ELEMENTS = {'area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input',
                 'link', 'meta', 'param', 'source', 'track', 'wbr'}

failures = []


def fail(message):
    failures.append(message)


# --- Chromium -----------------------------------------------------------------

def find_chromium():
    for name in ('chromium', 'chromium-browser'):
        path = shutil.which(name)
        if path:
            return path
    return None


def run_chromium(chromium, scratch, args, url):
    """Runs one headless Chromium with a fresh profile; returns its stdout."""
    profile = tempfile.mkdtemp(prefix='profile-', dir=scratch)
    command = [chromium, '--headless', '--disable-gpu', '--disable-quic',
               '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync',
               # Containers often give /dev/shm too little room for it.
               '--disable-dev-shm-usage',
               '--user-data-dir=' + profile]
    # Chromium refuses to run as root inside its sandbox.
    if os.geteuid() == 0:
        command.append('--no-sandbox')
    command += args + [url]
    try:
        result = subprocess.run(command, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=120, check=False)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    if result.returncode != 0:
        sys.exit('chromium failed (%d) on %s:\n%s'
                 % (result.returncode, url, result.stderr.decode(errors='replace')))
    return result.stdout.decode('utf-8')


def file_url(path):
    return 'file://' + os.path.abspath(path)


# --- A small DOM from Chromium's serialisation ----------------------------------

class Element:
    def __init__(self, tag, attrs, parent):
        self.tag = tag
        self.attrs = dict(attrs)
        self.parent = parent
        self.children = []

    def classes(self):
        return self.attrs.get('class', '').split()

    def iter(self):
        yield self
        for child in self.children:
            if isinstance(child, Element):
                yield from child.iter()

    def text(self):
        return ''.join(c if isinstance(c, str) else c.text() for c in self.children)

    def find_all(self, tag=None, cls=None):
        return [e for e in self.iter()
                if (tag is None or e.tag == tag) and (cls is None or cls in e.classes())]

    def ancestor(self, tag=None, cls=None):
        e = self.parent
        while e is not None:
            if (tag is None or e.tag == tag) and (cls is None or cls in e.classes()):
                return e
            e = e.parent
        return None


class TreeBuilder(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Element('#document', [], None)
        self.current = self.root

    def handle_starttag(self, tag, attrs):
        element = Element(tag, attrs, self.current)
        self.current.children.append(element)
        if tag not in VOID_ELEMENTS:
            self.current = element

    def handle_startendtag(self, tag, attrs):
        self.current.children.append(Element(tag, attrs, self.current))

    def handle_endtag(self, tag):
        e = self.current
        while e is not None and e.tag != tag:
            e = e.parent
        if e is not None and e.parent is not None:
            self.current = e.parent

    def handle_data(self, data):
        self.current.children.append(data)


def parse_dom(text):
    builder = TreeBuilder()
    builder.feed(text)
    builder.close()
    return builder.root


def squash(text):
    return ' '.join(text.split())


# --- What the headers declare ---------------------------------------------------

DOC_BLOCK = re.compile(r'/\*\*\n(.*?)\*/', re.DOTALL)
COMMENT = re.compile(r'/\*.*?\*/', re.DOTALL)


class Header:
    def __init__(self, path):
        with open(path, encoding='utf-8') as f:
            text = f.read()
        self.name = os.path.basename(path)
        self.blocks = []  # (symbol or SECTION:name, text of the block)
        for m in DOC_BLOCK.finditer(text):
            lines = [re.sub(r'^\s*\* ?', '', line) for line in m.group(1).split('\n')]
            first = lines[0].strip()
            self.blocks.append((first[:-1] if first.endswith(':') else first,
                                '\n'.join(lines[1:])))
        code = COMMENT.sub('', text)
        self.functions = re.findall(r'\bSEV_API\b[^;(]*?\b(\w+)\s*\(', code)
        self.macros = [name for name in re.findall(r'^#define\s+(\w+)', code, re.M)
                       if not name.endswith('_H')]
        self.callbacks = re.findall(r'\btypedef\b[^;{]*?\(\s*\*\s*(\w+)\s*\)', code)
        self.structs = {}  # name: field names
        self.enums = {}  # name: value names
        for m in re.finditer(r'^typedef\s+(struct|union|enum)\b[^{;]*\{(.*?)^\}\s*(\w+)\s*;',
                             code, re.M | re.S):
            body = m.group(2)
            if m.group(1) == 'enum':
                self.enums[m.group(3)] = re.findall(r'^\s*([A-Z][A-Z0-9_]*)\b', body, re.M)
            else:
                self.structs[m.group(3)] = re.findall(r'(\w+)\s*(?:\[[^\]]*\])?\s*;', body)

    def since(self, symbol):
        """The "Since: X.Y" of the symbol's comment, or None."""
        for name, text in self.blocks:
            if name == symbol:
                m = SINCE.search(text)
                return m.group(0) if m else None
        return None

    def symbols(self):
        return (self.functions + self.macros + self.callbacks
                + list(self.structs) + list(self.enums))


# --- The checks ----------------------------------------------------------------

def read_devhelp(html_dir):
    """Maps each symbol name to its page and anchor, and lists the pages."""
    tree = ET.parse(os.path.join(html_dir, 'sev.devhelp2'))
    ns = {'d': 'http://www.devhelp.net/book'}
    anchors = {}
    for keyword in tree.getroot().iterfind('.//d:keyword', ns):
        if keyword.get('type') == 'member' or keyword.get('type') == 'constant':
            continue
        name = re.sub(r'^(enum|struct|union) ', '', keyword.get('name'))
        name = re.sub(r'\s*\(\)$', '', name)
        page, _, anchor = keyword.get('link').partition('#')
        anchors[name] = (page, anchor)
    pages = [sub.get('link') for sub in tree.getroot().iterfind('.//d:sub', ns)]
    return anchors, pages


def find_anchor(dom, anchor):
    for e in dom.iter():
        if e.tag == 'a' and e.attrs.get('name') == anchor:
            return e
    return None


def check_symbol(symbol, anchors, doms, since):
    if symbol not in anchors:
        fail('%s is not in the reference' % symbol)
        return None
    page, anchor = anchors[symbol]
    dom = doms[page]
    mark = find_anchor(dom, anchor)
    block = mark.ancestor('div', 'refsect2') if mark is not None else None
    if block is None:
        fail('%s: no block of its own in %s (anchor %s)' % (symbol, page, anchor))
        return None
    listed = [a for a in dom.find_all('a')
              if a.attrs.get('href', '').endswith('#' + anchor)
              and a.ancestor('td', 'function_name') is not None]
    if not listed:
        fail('%s: not listed in the summary of %s' % (symbol, page))
    if symbol in VERSIONS:
        wanted = ['Since: ' + VERSIONS[symbol]]
    else:
        wanted = sorted('Since: ' + v for v in set(VERSIONS.values()))
    said = [squash(p.text()) for p in block.find_all('p', 'since')]
    if not any(w in said for w in wanted):
        fail('%s: its block in %s does not say "%s"' % (symbol, page, '" or "'.join(wanted)))
    return block


def check_members(symbol, block, names, kind):
    rows = {}
    for name_cell in block.find_all('td', kind + '_member_name'):
        row = name_cell.ancestor('tr')
        description = [td for td in row.find_all('td', kind + '_member_description')]
        field = name_cell.find_all('em', 'structfield') if kind == 'struct' else [name_cell]
        shown = squash(field[0].text()) if field else ''
        rows[shown] = squash(description[0].text()) if description else ''
    for name in names:
        if name not in rows:
            fail('%s: member %s is not shown' % (symbol, name))
        elif not rows[name]:
            fail('%s: member %s has no description' % (symbol, name))


def literal_texts(paragraph):
    """The texts of a comment paragraph that gtk-doc must not rewrite.

    Code spans, double-quoted texts, and any other word holding a backslash
    or a % that does not start a %CONSTANT reference.
    """
    flat = ' '.join(re.sub(r'<!--.*?-->', ' ', paragraph).split())
    texts = re.findall(r'`([^`]+)`', flat)
    rest = re.sub(r'`[^`]+`', ' ', flat)
    if rest.count('"') % 2:
        return None
    texts += re.findall(r'"[^"]*"', rest)
    rest = re.sub(r'"[^"]*"', ' ', rest)
    texts += [word.strip(',.;:()') for word in rest.split()
              if '\\' in word or re.search(r'%(?![A-Z])', word)]
    return texts


def check_literal_texts(header, rendered):
    """Checks each block's literal texts against the rendered text of that block."""
    count = 0
    for symbol, text in header.blocks:
        if symbol not in rendered:
            continue  # reported already
        shown = rendered[symbol]
        for paragraph in re.split(r'\n\s*\n', text):
            texts = literal_texts(paragraph)
            if texts is None:
                fail('%s: %s: unbalanced double quotes in the comment' % (header.name, symbol))
                continue
            for literal in texts:
                count += 1
                if ' '.join(literal.split()) not in shown:
                    fail('%s: %s: %s is not shown as written' % (header.name, symbol, literal))
    return count


def description_of(dom):
    for e in dom.iter():
        if e.tag == 'a' and e.attrs.get('name', '').endswith('.description'):
            section = e.ancestor('div', 'refsect1')
            if section is not None:
                return section
    return None


def check_index(dom):
    letter = None
    entries = {}
    for e in dom.iter():
        if e.tag == 'h3' and 'title' in e.classes():
            letter = squash(e.text())
        elif e.tag == 'dt':
            links = e.find_all('a')
            if not links:
                continue
            name = squash(links[0].text())
            entries[name] = letter
            expected = re.sub(r'^sev_?', '', name, flags=re.I)[:1].upper()
            if letter != expected:
                fail('index: %s stands under %s, not under %s' % (name, letter, expected))
    return entries


GLIB_NAME = re.compile(r'^(g[a-z0-9]+|G[A-Z][A-Za-z0-9]+|g_\w+\(\))$')


def resolve(href, html_dir, installed_html_dir):
    path, _, fragment = href.partition('#')
    if path.startswith('file://'):
        path = path[len('file://'):]
    candidates = [path] if os.path.isabs(path) else [
        os.path.normpath(os.path.join(html_dir, path)),
        os.path.normpath(os.path.join(installed_html_dir, path))]
    for candidate in candidates:
        if os.path.isfile(candidate):
            return candidate, fragment
    return None, fragment


def check_glib_links(doms, section_pages, html_dir, installed_html_dir):
    linked = set()
    targets = {}
    for page in section_pages:
        for e in doms[page].iter():
            classes = e.classes()
            if not ({'type', 'returnvalue', 'function'} & set(classes)):
                continue
            name = squash(e.text())
            if not GLIB_NAME.match(name):
                continue
            link = e if e.tag == 'a' else e.ancestor('a')
            href = link.attrs.get('href') if link is not None else None
            if not href:
                fail('%s: %s is not a link' % (page, name))
                continue
            linked.add(name)
            targets[href] = '%s: %s' % (page, name)
    for href, where in sorted(targets.items()):
        target, fragment = resolve(href, html_dir, installed_html_dir)
        if target is None:
            fail('%s links to %s, which does not exist' % (where, href))
            continue
        with open(target, encoding='utf-8', errors='replace') as f:
            content = f.read()
        if fragment and ('name="%s"' % fragment) not in content \
                and ('id="%s"' % fragment) not in content:
            fail('%s links to %s, which has no anchor %s' % (where, target, fragment))
    for name in ('GArray', 'GList', 'GError', 'GDate', 'GObject', 'gboolean', 'gchar', 'g_free()'):
        if name not in linked:
            fail('%s is nowhere a link into the GLib reference' % name)
    return len(linked), len(targets)


def take_screenshots(chromium, scratch, html_dir, out_dir):
    shots = os.path.join(out_dir, 'screenshots')
    os.makedirs(shots, exist_ok=True)
    for name, page, anchor in SCREENSHOTS:
        url = file_url(os.path.join(html_dir, page))
        if anchor:
            # A headless screenshot of a page scrolled to an anchor comes out
            # blank; a frame scrolled to the anchor inside a page that is not
            # scrolled shows it.
            frame = os.path.join(scratch, name + '.html')
            with open(frame, 'w', encoding='utf-8') as f:
                f.write('<!DOCTYPE html><html><body style="margin:0;overflow:hidden">'
                        '<iframe src="%s#%s" style="border:0;width:100vw;height:100vh">'
                        '</iframe></body></html>\n' % (url, anchor))
            url = file_url(frame)
        path = os.path.join(shots, name)
        run_chromium(chromium, scratch, ['--hide-scrollbars',
                                         '--window-size=%d,%d' % WINDOW,
                                         '--screenshot=' + path], url)
        with open(path, 'rb') as f:
            data = f.read()
        if not data.startswith(b'\x89PNG\r\n\x1a\n') or len(data) < MIN_SCREENSHOT_BYTES:
            fail('%s: the screenshot of %s#%s is missing or blank (%d bytes)'
                 % (path, page, anchor, len(data)))
    return shots


def main(argv):
    if len(argv) < 5:
        sys.exit('usage: check-rendered.py HTML_DIR OUT_DIR INSTALLED_HTML_DIR HEADER...')
    html_dir, out_dir, installed_html_dir = argv[1:4]
    headers = [Header(path) for path in argv[4:]]

    chromium = find_chromium()
    if chromium is None:
        print('SKIP: no chromium on PATH (Debian package chromium)')
        return 77

    os.makedirs(out_dir, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix='scratch-', dir=out_dir)
    try:
        anchors, pages = read_devhelp(html_dir)
        dom_dir = os.path.join(out_dir, 'dom')
        os.makedirs(dom_dir, exist_ok=True)
        doms = {}
        for page in pages:
            text = run_chromium(chromium, scratch, ['--dump-dom'],
                                file_url(os.path.join(html_dir, page)))
            with open(os.path.join(dom_dir, page), 'w', encoding='utf-8') as f:
                f.write(text)
            doms[page] = parse_dom(text)

        symbols = 0
        literals = 0
        section_pages = []
        for header in headers:
            header_pages = set()
            rendered = {}
            for symbol in header.symbols():
                symbols += 1
                block = check_symbol(symbol, anchors, doms, header.since(symbol))
                if symbol in anchors:
                    header_pages.add(anchors[symbol][0])
                if block is None:
                    continue
                rendered[symbol] = squash(block.text())
                if symbol in header.structs:
                    check_members(symbol, block, header.structs[symbol], 'struct')
                if symbol in header.enums:
                    check_members(symbol, block, header.enums[symbol], 'enum')
            if len(header_pages) != 1:
                fail('%s: its symbols stand on %d pages, not one: %s'
                     % (header.name, len(header_pages), ', '.join(sorted(header_pages))))
                continue
            page = header_pages.pop()
            section_pages.append(page)
            description = description_of(doms[page])
            for symbol, _ in header.blocks:
                if symbol.startswith('SECTION:') and description is not None:
                    rendered[symbol] = squash(description.text())
            literals += check_literal_texts(header, rendered)

        entries = check_index(doms['api-index-full.html'])
        checked = [s for header in headers for s in header.symbols()]
        for symbol in REQUIRED_SYMBOLS:
            if symbol not in checked:
                fail('%s is not declared in the headers given' % symbol)
        for page, text in REQUIRED_TEXTS:
            if text not in squash(doms[page].text()):
                fail('%s does not show %s' % (page, text))
        for name, letter in REQUIRED_INDEX:
            if entries.get(name) != letter:
                fail('index: %s is not under %s' % (name, letter))
        glib_names, glib_targets = check_glib_links(doms, section_pages, html_dir,
                                                    installed_html_dir)
        shots = take_screenshots(chromium, scratch, html_dir, out_dir)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print('%d public symbols, %d literal texts, %d index entries, %d GLib names '
          '(%d link targets) checked in the DOM of %d pages; screenshots in %s'
          % (symbols, literals, len(entries), glib_names, glib_targets, len(doms), shots))
    for message in failures:
        print('FAIL: ' + message)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
