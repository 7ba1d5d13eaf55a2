#!/usr/bin/env python3
"""Writes the small Power BI files the audit tests and the window test work on.

model.pbix (the default): two tables (three columns), two measures, one relationship, five
container parts, its layout and model schema in UTF-16 LE as Power BI writes them.

The other kinds are shaped like the files Power BI Desktop saves:
  compressed-model  a .pbix whose model is only in the compressed DataModel part (no
                    DataModelSchema), with the parts such a file carries beside it;
  no-model          a report without a model of its own (it connects to a published dataset);
  damaged-schema    model.pbix with its DataModelSchema cut short, so that it is not JSON;
  large-layout      model.pbix with a report layout of about 11 MB, so that the request posted
                    for it is larger than what a socket buffers.

usage: make_model.py OUT.pbix [KIND]
"""
import json
import sys
import zipfile

layout = {"id": 0, "sections": [{"name": "ReportSection", "displayName": "Overview"}]}
schema = {
    "name": "Fixture",
    "model": {
        "tables": [
            {
                "name": "Sales",
                "columns": [
                    {"name": "Amount", "dataType": "decimal"},
                    {"name": "CustomerKey", "dataType": "int64"},
                ],
                "measures": [
                    {"name": "Total Sales", "expression": "SUM(Sales[Amount])"},
                    {"name": "Order Count", "expression": "COUNTROWS(Sales)"},
                ],
            },
            {"name": "Customer", "columns": [{"name": "CustomerKey", "dataType": "int64"}]},
        ],
        "relationships": [
            {
                "fromTable": "Sales",
                "fromColumn": "CustomerKey",
                "toTable": "Customer",
                "toColumn": "CustomerKey",
            }
        ],
    },
}

CONTENT_TYPES = '<?xml version="1.0" encoding="utf-8"?><Types/>'


def utf16(value):
    return json.dumps(value).encode("utf-16-le")


def write_model(z, layout_value=layout, schema_bytes=None):
    z.writestr("Version", "1.28".encode("utf-16-le"))
    z.writestr("[Content_Types].xml", CONTENT_TYPES)
    z.writestr("Report/Layout", utf16(layout_value))
    z.writestr("DataModelSchema", utf16(schema) if schema_bytes is None else schema_bytes)
    z.writestr("Metadata", "{}".encode("utf-16-le"))


def compressed_model(z):
    # Power BI stores DataModel uncompressed in the ZIP: it is an XPress9 backup of its own.
    header = "This backup was created using XPress9 compression.".encode("utf-16-le")
    body = bytes((i * 131 + i // 251) & 0xFF for i in range(4096))
    z.writestr("Version", "1.28".encode("utf-16-le"))
    z.writestr("[Content_Types].xml", CONTENT_TYPES)
    z.writestr(zipfile.ZipInfo("DataModel"), header + body, zipfile.ZIP_STORED)
    z.writestr("DiagramLayout", utf16({"version": "1.1.0", "diagrams": []}))
    z.writestr("Report/Layout", utf16(layout))
    z.writestr("Settings", utf16({"Version": 4}))
    z.writestr("Metadata", utf16({"Version": 5, "CreatedFrom": "Cloud"}))
    z.writestr("SecurityBindings", bytes(range(64)))


def no_model(z):
    z.writestr("Version", "1.28".encode("utf-16-le"))
    z.writestr("[Content_Types].xml", CONTENT_TYPES)
    z.writestr("Connections", json.dumps({"Version": 1, "RemoteArtifacts": []}))
    z.writestr("Report/Layout", utf16(layout))
    z.writestr("Settings", utf16({"Version": 4}))
    z.writestr("Metadata", utf16({"Version": 5}))


def damaged_schema(z):
    whole = utf16(schema)
    write_model(z, schema_bytes=whole[: len(whole) // 2])


def large_layout(z):
    visuals = [{"x": 0, "y": 0, "config": "{\"name\":\"visual\"}"}] * 120000
    write_model(z, {"id": 0, "sections": [{"name": "ReportSection", "visualContainers": visuals}]})


KINDS = {
    "model": write_model,
    "compressed-model": compressed_model,
    "no-model": no_model,
    "damaged-schema": damaged_schema,
    "large-layout": large_layout,
}

with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    KINDS[sys.argv[2] if len(sys.argv) > 2 else "model"](z)
