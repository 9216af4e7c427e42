"""The link check of README.md and docs/: the project's own documents pass it, and on
a small tree of its own it finds each kind of broken link and passes the rest."""
import importlib.util
import pathlib
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
loader_spec = importlib.util.spec_from_file_location("check_doc_links", ROOT / "scripts" / "check-doc-links.py")
check = importlib.util.module_from_spec(loader_spec)
loader_spec.loader.exec_module(check)

# (a line of docs/a.md, the problem it must show, or None)
CASES = [
    ("[b](b.md)", None),
    ("[b's part](b.md#the-frame-format)", None),
    ("[here](#a-heading)", None),
    ("[up](../README.md)", None),
    ("[folder](../src)", None),
    ("![picture](pic.svg)", None),
    ("[web](https://example.org/none.md)", None),
    ("`[in a span](gone.md)`", None),
    ("    [indented code](gone.md)", None),
    ("[gone](gone.md)", "docs/a.md:3: gone.md: no such file"),
    ("[wrong case](B.md)", "docs/a.md:3: B.md: no such file"),
    ("[no part](b.md#nowhere)", "docs/a.md:3: b.md#nowhere: no such heading"),
    ("[no heading here](#nowhere)", "docs/a.md:3: #nowhere: no such heading"),
]


def make_tree(root, line):
    (root / "docs").mkdir()
    (root / "src").mkdir()
    (root / "README.md").write_text("# Top\n\n[docs](docs/a.md)\n", encoding="utf-8")
    (root / "docs" / "a.md").write_text(f"# A heading\n\n{line}\n\n```\n[fenced](gone.md)\n```\n", encoding="utf-8")
    (root / "docs" / "b.md").write_text("# B\n\n## The `frame` format\n", encoding="utf-8")
    (root / "docs" / "pic.svg").write_text("<svg/>", encoding="utf-8")


class DocLinks(unittest.TestCase):
    def test_project_documents_resolve(self):
        self.assertEqual(check.broken_links(ROOT), [])

    def test_each_kind_of_link(self):
        for line, problem in CASES:
            with self.subTest(line=line), tempfile.TemporaryDirectory() as tmp:
                root = pathlib.Path(tmp)
                make_tree(root, line)
                self.assertEqual(check.broken_links(root), [problem] if problem else [])


if __name__ == "__main__":
    unittest.main()
