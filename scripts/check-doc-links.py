#!/usr/bin/env python3
"""Checks that every relative link in README.md and docs/*.md leads somewhere: to a
file or folder of the tree, and, when it names a heading (#...), to a heading of that
Markdown file. Links to web addresses are not followed. Exits 1 and names each broken
link; run from anywhere: python3 scripts/check-doc-links.py [ROOT]"""
import pathlib
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"`[^`]*`")


def prose_lines(text, keep_spans=False):
    """The lines outside fenced and indented code blocks, with code spans blanked out
    unless asked to keep them."""
    fenced = False
    for number, line in enumerate(text.split("\n"), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if fenced or line.startswith("    ") or line.startswith("\t"):
            continue
        yield number, line if keep_spans else CODE_SPAN.sub("", line)


def slug(heading):
    """The anchor a Markdown heading gets, as GitHub makes it."""
    text = CODE_SPAN.sub(lambda m: m.group(0)[1:-1], heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found = set()
    for _, line in prose_lines(path.read_text(encoding="utf-8"), keep_spans=True):
        match = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if match:
            found.add(slug(match.group(1)))
    return found


def broken_links(root):
    root = pathlib.Path(root)
    documents = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    problems = []
    for document in documents:
        if not document.exists():
            continue
        for number, line in prose_lines(document.read_text(encoding="utf-8")):
            for target in LINK.findall(line):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                    continue  # a web address or mail link
                where = f"{document.relative_to(root)}:{number}: {target}"
                path_part, _, fragment = target.partition("#")
                path = (document.parent / path_part).resolve() if path_part else document
                if not path.exists():
                    problems.append(f"{where}: no such file")
                elif fragment and path.suffix == ".md" and fragment not in anchors(path):
                    problems.append(f"{where}: no such heading")
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    problems = broken_links(root)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
