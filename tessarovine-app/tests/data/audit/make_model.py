#!/usr/bin/env python3
"""Writes model.pbix, the small Power BI file the audit tests and the window test work on:
two tables (three columns), two measures, one relationship, five container parts, its layout
and model schema in UTF-16 LE as Power BI writes them.

usage: make_model.py OUT.pbix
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

with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("Version", "1.28".encode("utf-16-le"))
    z.writestr("[Content_Types].xml", '<?xml version="1.0" encoding="utf-8"?><Types/>')
    z.writestr("Report/Layout", json.dumps(layout).encode("utf-16-le"))
    z.writestr("DataModelSchema", json.dumps(schema).encode("utf-16-le"))
    z.writestr("Metadata", "{}".encode("utf-16-le"))
