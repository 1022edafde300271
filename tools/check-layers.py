#!/usr/bin/env python3
"""Fails when a file of src/ includes a header of a layer above its own.

The layers and their order come from src/README.md: the numbered list after the line
"<!-- layers, from the bottom -->", each item naming its folders in backticks; folders of one
item are beside each other and may not include one another.
"""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
readme = (root / "src" / "README.md").read_text()
listing = readme.split("<!-- layers, from the bottom -->", 1)[1]
rank = {}
for item in re.findall(r"^(\d+)\. ((?:`[a-z]+` ?)+)", listing, re.MULTILINE):
    for folder in re.findall(r"`([a-z]+)`", item[1]):
        rank[folder] = int(item[0])

problems = []
for path in sorted((root / "src").rglob("*")):
    if path.suffix not in (".cpp", ".h"):
        continue
    own = path.relative_to(root / "src").parts[0]
    if own not in rank:
        problems.append(f"{path.relative_to(root)}: folder {own} is in no layer of src/README.md")
        continue
    for number, line in enumerate(path.read_text().splitlines(), 1):
        included = re.match(r'\s*#\s*include\s+"([a-z]+)/', line)
        if not included:
            continue
        folder = included.group(1)
        if folder not in rank:
            problems.append(f"{path.relative_to(root)}:{number}: {folder}/ is in no layer")
        elif folder != own and rank[folder] >= rank[own]:
            problems.append(f"{path.relative_to(root)}:{number}: {own}/ includes {folder}/, "
                            "which is not below it")

for problem in problems:
    print(problem)
print(f"layers: {len(problems)} includes against the order of src/README.md")
sys.exit(1 if problems else 0)
