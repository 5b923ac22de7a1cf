#!/usr/bin/env python3
"""The help page as a browser would load it: every link and image inside the
page or beside it resolves, the page says it is UTF-8 and Japanese, and it
links to nothing on the network (it must work on a LAN with no internet).

    python3 dist-files/tests/help_page_test.py PAGE...
"""

import html.parser
import os
import sys
import unittest
import urllib.parse

PAGES = []


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.ids = set()
        self.refs = []  # (tag, attribute, value, line)
        self.lang = None
        self.charset = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if "id" in attrs:
            self.ids.add(attrs["id"])
        if tag == "a" and "name" in attrs:
            self.ids.add(attrs["name"])
        if tag == "html":
            self.lang = attrs.get("lang")
        if tag == "meta" and "charset" in attrs:
            self.charset = attrs["charset"].lower()
        for attribute in ("href", "src", "srcset", "poster", "data"):
            if attrs.get(attribute) is not None:
                value = attrs[attribute]
                if attribute == "srcset":
                    for candidate in value.split(","):
                        self.refs.append((tag, attribute, candidate.split()[0],
                                          self.getpos()[0]))
                else:
                    self.refs.append((tag, attribute, value, self.getpos()[0]))


def broken_references(path):
    """Each reference of the page at path that does not resolve, as text."""
    with open(path, encoding="utf-8") as f:
        page = Page()
        page.feed(f.read())
    folder = os.path.dirname(os.path.abspath(path))
    broken = []
    for tag, attribute, value, line in page.refs:
        where = "%s:%d <%s %s=%r>" % (os.path.basename(path), line, tag, attribute, value)
        url = urllib.parse.urlsplit(value)
        if url.scheme or url.netloc:
            broken.append(where + ": points off the page's folder")
            continue
        if url.path:
            target = os.path.normpath(os.path.join(folder, urllib.parse.unquote(url.path)))
            if os.path.commonpath([target, folder]) != folder:
                broken.append(where + ": leaves the page's folder")
            elif not os.path.isfile(target):
                broken.append(where + ": no such file")
            continue
        if url.fragment and url.fragment not in page.ids:
            broken.append(where + ": no element with this id")
    return page, broken


class HelpPageTest(unittest.TestCase):
    def test_every_link_and_image_resolves(self):
        for path in PAGES:
            with self.subTest(page=path):
                page, broken = broken_references(path)
                self.assertEqual(broken, [])
                self.assertGreater(len(page.refs), 10, "the table of contents is there")
                self.assertEqual(page.charset, "utf-8")
                self.assertEqual(page.lang, "ja")

    def test_the_checker_finds_what_is_broken(self):
        # A page beside this script, with one fault of each kind.
        import tempfile
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "img"))
            open(os.path.join(folder, "img", "here.png"), "wb").close()
            page = os.path.join(folder, "index.htm")
            with open(page, "w", encoding="utf-8") as f:
                f.write('<html lang="ja"><meta charset="UTF-8"><h2 id="a">見出し</h2>'
                        '<a href="#a">ok</a><a href="#missing">x</a>'
                        '<img src="img/here.png"><img src="img/gone.png">'
                        '<a href="../outside.htm">x</a><a href="https://example.com/">x</a>'
                        '<img srcset="img/here.png 1x, img/gone2.png 2x"></html>')
            _, broken = broken_references(page)
        self.assertEqual(len(broken), 5, broken)
        for value in ("#missing", "img/gone.png", "../outside.htm", "https://example.com/",
                      "img/gone2.png"):
            self.assertTrue(any(repr(value) in b for b in broken), (value, broken))


if __name__ == "__main__":
    PAGES.extend(a for a in sys.argv[1:] if not a.startswith("-"))
    unittest.main(argv=[sys.argv[0]] + [a for a in sys.argv[1:] if a.startswith("-")],
                  verbosity=2)
