#!/usr/bin/env python3
"""The baseline of bench/run-pbix-decode: the work of decode_pbix done with Python's standard
library (zipfile, json, hashlib). Reads the file into memory, lists every entry, reads and parses
the report layout and the model schema, flattens the model into its tables, columns, measures
and relationships, and hashes the whole file; prints the counts as one JSON line.

usage: pbix_decode_baseline.py FILE"""
import hashlib
import io
import json
import sys
import zipfile


def part_text(data):
    """The text of a part: UTF-16 by its byte-order mark, or by a zero byte in the first pair
    when it has none (as the model schema is written); UTF-8 otherwise."""
    if data[:2] == b"\xff\xfe":
        return data[2:].decode("utf-16-le", "replace")
    if data[:2] == b"\xfe\xff":
        return data[2:].decode("utf-16-be", "replace")
    if len(data) >= 2 and data[0] != 0 and data[1] == 0:
        return data.decode("utf-16-le", "replace")
    if len(data) >= 2 and data[0] == 0 and data[1] != 0:
        return data.decode("utf-16-be", "replace")
    return data.decode("utf-8", "replace")


def parsed(data):
    return json.loads(part_text(data).lstrip("\ufeff"))


def objects(value):
    """The object elements of an array, each other element as an empty object."""
    return [v if isinstance(v, dict) else {} for v in value] if isinstance(value, list) else []


def text(value):
    return value if isinstance(value, str) else ""


def expression(value):
    if isinstance(value, list):
        return "\n".join(v for v in value if isinstance(v, str))
    return text(value)


def flat_model(schema):
    model = schema.get("model") if isinstance(schema, dict) else None
    if not isinstance(model, dict):
        return [], [], []
    tables, measures = [], []
    for table in objects(model.get("tables")):
        name = text(table.get("name"))
        columns = [(text(c.get("name")), text(c.get("dataType")), "expression" in c)
                   for c in objects(table.get("columns"))]
        tables.append((name, columns, table.get("isHidden") is True))
        measures += [(text(m.get("name")), name, expression(m.get("expression")))
                     for m in objects(table.get("measures"))]
    relationships = [(text(r.get("fromTable")), text(r.get("fromColumn")), text(r.get("toTable")),
                      text(r.get("toColumn")), r.get("isActive") is not False)
                     for r in objects(model.get("relationships"))]
    return tables, measures, relationships


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    archive = zipfile.ZipFile(io.BytesIO(data))
    parts = [(entry.filename, entry.file_size) for entry in archive.infolist()]
    layout = parsed(archive.read("Report/Layout"))  # inflated and CRC-checked on the way
    try:
        schema = parsed(archive.read("DataModelSchema"))
    except (KeyError, ValueError):
        schema = None
    tables, measures, relationships = flat_model(schema)
    print(json.dumps({"sha256": hashlib.sha256(data).hexdigest(),
                      "parts": len(parts),
                      "pages": len(layout.get("sections", [])) if isinstance(layout, dict) else 0,
                      "tables": len(tables),
                      "columns": sum(len(columns) for _, columns, _ in tables),
                      "measures": len(measures),
                      "relationships": len(relationships)}))


if __name__ == "__main__":
    main(sys.argv[1])
