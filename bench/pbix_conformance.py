#!/usr/bin/env python3
"""Conformance of pbix-decode over a folder of real Power BI files.

usage: pbix_conformance.py PBIX_DECODE CORPUS_DIR

Runs `PBIX_DECODE --print-json` on every file of CORPUS_DIR/files and checks each line against a
reading of the same file with Python's zipfile and json: the outcome (request, or the error the
content calls for), size, digest, parts, layout and the model's counts. The counts are also set
beside CORPUS_DIR/MANIFEST.tsv, whose column count leaves out each table's row-number column.
Exits 1 when any file disagrees."""
import csv
import hashlib
import json
import os
import subprocess
import sys
import zipfile

from pbix_decode_baseline import part_text


def reference(path):
    data = open(path, "rb").read()
    z = zipfile.ZipFile(path)
    names = list(dict.fromkeys(i.filename for i in z.infolist()))
    if "Report/Layout" not in names:
        return {"error": "error: no Report/Layout part in the pbix"}
    layout = json.loads(part_text(z.read("Report/Layout")).lstrip("\ufeff"))
    tables, row_numbers = [], 0
    relationships = 0
    if "DataModelSchema" in names:
        try:
            model = json.loads(part_text(z.read("DataModelSchema")).lstrip("\ufeff")).get("model", {})
        except ValueError:
            model = {}
        tables = model.get("tables", [])
        relationships = len(model.get("relationships", []))
        row_numbers = sum(c.get("type") == "rowNumber" for t in tables for c in t.get("columns", []))
    return {
        "byte_len": len(data),
        "sha256": hashlib.sha256(data).hexdigest(),
        "parts": names,
        "layout": layout,
        "tables": len(tables),
        "columns": sum(len(t.get("columns", [])) for t in tables),
        "row_numbers": row_numbers,
        "measures": sum(len(t.get("measures", [])) for t in tables),
        "relationships": relationships,
    }


def main():
    tool, corpus = sys.argv[1], sys.argv[2]
    folder = os.path.join(corpus, "files")
    files = sorted(os.listdir(folder))
    paths = [os.path.join(folder, f) for f in files]
    lines = subprocess.run([tool, "--print-json", *paths], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    manifest = {row["local_name"]: row for row in
                csv.DictReader(open(os.path.join(corpus, "MANIFEST.tsv")), delimiter="\t")}
    failures = 0
    print(f"{'file':62} {'tables':>6} {'columns':>7} {'measures':>8} {'rels':>5} {'parts':>5}  "
          "manifest t/c/m/r  verdict")
    for name, path, line in zip(files, paths, lines):
        ref = reference(path)
        m = manifest.get(name, {})
        problems = []
        if "error" in ref:
            problems += [] if line == ref["error"] else [f"expected {ref['error']!r}, got {line[:80]!r}"]
            print(f"{name:62} {line}  {'ok' if not problems else 'FAIL: ' + '; '.join(problems)}")
            failures += bool(problems)
            continue
        if line.startswith("error: "):
            print(f"{name:62} {line}  FAIL: expected a request")
            failures += 1
            continue
        got = json.loads(line)
        model = got["model"]
        counts = {
            "tables": len(model["tables"]),
            "columns": sum(len(t["columns"]) for t in model["tables"]),
            "measures": len(model["measures"]),
            "relationships": len(model["relationships"]),
        }
        for key, value in counts.items():
            if value != ref[key]:
                problems.append(f"{key} {value} != zipfile's {ref[key]}")
        if got["source"]["byte_len"] != ref["byte_len"] or got["source"]["sha256"] != ref["sha256"]:
            problems.append("size or digest differ")
        if [p["name"] for p in got["parts"]] != ref["parts"]:
            problems.append("parts differ")
        if got["report_layout"] != ref["layout"]:
            problems.append("layout differs")
        if m:
            # "-" marks a file without a model schema.
            expected = tuple(0 if m[k] == "-" else int(m[k])
                             for k in ("tables", "columns", "measures", "relationships"))
            seen = (counts["tables"], counts["columns"] - ref["row_numbers"], counts["measures"],
                    counts["relationships"])
            if expected != seen:
                problems.append(f"manifest {expected} != {seen}")
        failures += bool(problems)
        print(f"{name:62} {counts['tables']:6} {counts['columns']:7} {counts['measures']:8} "
              f"{counts['relationships']:5} {len(got['parts']):5}  "
              f"{m.get('tables')}/{m.get('columns')}/{m.get('measures')}/{m.get('relationships')}"
              f"  {'ok' if not problems else 'FAIL: ' + '; '.join(problems)}")
    print(f"{len(files)} files, {len(files) - failures} agree, {failures} disagree")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
