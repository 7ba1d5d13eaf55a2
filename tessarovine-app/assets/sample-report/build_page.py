#!/usr/bin/env python3
"""Builds the built-in sample report page from the fictitious model in larkspur.toml and the page
template page.html, and writes it as a C++ source file holding the page as one constant.

Every figure the page shows (in tiles, prose, charts, chips and count lines) is counted here from
the rows themselves, and the build stops when the counts differ from the data's [expect] table.
"""

import argparse
import hashlib
import html
import pathlib
import re
import sys
import tomllib

VERDICTS = {  # class suffix, chip label, verdict label, count-line text
    "deletable": ("d", "Deletable", "deletable", "{} deletable"),
    "review": ("r", "Needs a look", "needs a look", "{} needing a look"),
    "live": ("l", "Kept", "kept", "{} kept"),
}
KINDS = [
    ("Shared shape", "same calculation over different fields"),
    ("Duplicated", "identical calculation written more than once"),
    ("Filtered variants", "base calculation plus filtered variants"),
]
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
RAW_DELIMITER = "tvpage"


class DataError(Exception):
    pass


def esc(text):
    return html.escape(str(text), quote=True)


def share(value, total):
    return int(100 * value / total + 0.5)


def plural(n, word):
    return f"{n} {word}" if n == 1 else f"{n} {word}s"


def expand_measures(data):
    """All measures in model order: dicts with name, table, table index, dax, verdict, base."""
    measures = []
    for index, table in enumerate(data["measure_table"]):
        overrides = table.get("variant_dax", {})
        for variant in table["variants"]:
            if variant not in data["variants"]:
                raise DataError(f"unknown variant {variant!r} in {table['name']}")
        for base, base_dax in table["bases"]:
            for variant in table["variants"]:
                template = overrides.get(variant, data["variants"][variant])
                measures.append({
                    "name": f"{base} {variant}" if variant else base,
                    "table": table["name"], "ti": index, "base": base, "variant": variant,
                    "dax": template.replace("{base}", base) if variant else base_dax,
                    "verdict": "deletable" if variant in table["dead"] else "live",
                })
        for key, verdict in (("extra", "live"), ("dead_extra", "deletable")):
            for name, dax in table.get(key, []):
                measures.append({"name": name, "table": table["name"], "ti": index, "base": name,
                                 "variant": None, "dax": dax, "verdict": verdict})
    by_name = {}
    for m in measures:
        if m["name"] in by_name:
            raise DataError(f"measure {m['name']!r} is defined twice")
        by_name[m["name"]] = m
    for name, reason in data["review"]:
        m = by_name.get(name)
        if m is None or m["verdict"] != "deletable":
            raise DataError(f"review entry {name!r} is not an unreferenced measure")
        m["verdict"] = "review"
        m["reason"] = reason
    return measures, by_name


def reference_text(kind, i, data, kept, holder):
    pages = data["pages"]
    page = pages[(i * 11 + 3) % len(pages)]
    if kind == "dax":
        other = kept[(kept.index(holder) + 1 + i % 17) % len(kept)]
        return f"DAX of [{other['name']}]"
    if kind == "visual":
        visual = hashlib.sha1(f"{holder['name']}/{i}".encode()).hexdigest()[:8]
        return f"visual field on {page} (visual {visual})"
    if kind == "rls":
        return f"RLS role {data['roles'][i % len(data['roles'])]}"
    if kind == "bookmark":
        return f"saved state of bookmark \u201c{data['bookmarks'][i % len(data['bookmarks'])]}\u201d"
    return {
        "filter": f"report filter on {page}",
        "sort": f"sort-by field of a visual on {page}",
        "title": f"dynamic title on {page}",
        "format": f"conditional formatting on {page}",
        "tooltip": f"tooltip of a visual on {page}",
        "drill": f"drillthrough filter on {page}",
    }[kind]


def assign_references(data, measures):
    """Deals every reference to a kept measure; every kept measure gets at least one."""
    kept = [m for m in measures if m["verdict"] == "live"]
    tokens = [k["key"] for k in data["reference_kinds"] for _ in range(k["count"])]
    if len(tokens) < len(kept):
        raise DataError("fewer references than kept measures")
    stride = 37
    while len(kept) % stride == 0:
        stride += 1
    for m in kept:
        m["refs"] = []
    for i, kind in enumerate(tokens):
        holder = kept[(i * stride) % len(kept)]
        holder["refs"].append(reference_text(kind, i, data, kept, holder))
    return tokens


def dead_tables(data):
    tables = []
    for t in data["dead_table"]:
        names = [c.strip() for c in t["dead"].split(",")]
        if len(set(names)) != len(names) or len(names) > t["columns"]:
            raise DataError(f"dead columns of {t['name']} are repeated or too many")
        every = len(names) == t["columns"]
        if t.get("held_by") and not every:
            raise DataError(f"{t['name']} is held back but has live columns")
        standing = ("held" if t.get("held_by") else "candidate") if every else "stays"
        tables.append({**t, "names": names, "every": every, "standing": standing})
    # Tables whose every column is dead first, then by how many columns are dead, most first.
    tables.sort(key=lambda t: (not t["every"], -len(t["names"])))
    return tables


def functions(data, by_name):
    table_names = []
    result = []
    for f in data["function"]:
        if f["table"] not in table_names:
            table_names.append(f["table"])
        if "variant" in f:
            sites = [(m, f["call"].replace("{base}", m["base"])) for m in by_name.values()
                     if m["table"] == f["table"] and m["variant"] == f["variant"]]
        else:
            sites = []
            for site in f["sites"]:
                name, arg = (site, "") if isinstance(site, str) else site
                if name not in by_name:
                    raise DataError(f"call site {name!r} of {f['name']} is not a measure")
                sites.append((by_name[name], f["call"].replace("{arg}", arg)))
        for m, _ in sites:
            if m["table"] != f["table"] or m["verdict"] != "live":
                raise DataError(f"call site {m['name']!r} of {f['name']} is not kept in {f['table']}")
            if f["kind"] == 1 and m["dax"] != f["body"]:
                raise DataError(f"{m['name']!r} does not repeat the body of {f['name']}")
        if len(sites) < 2:
            raise DataError(f"{f['name']} replaces fewer than two measures")
        saved = sum(len(m["dax"]) for m, _ in sites) - sum(len(call) for _, call in sites)
        if saved <= 0:
            raise DataError(f"{f['name']} saves no characters")
        definition = f"FUNCTION {f['name']} = ( {f['params']} ) =>\n    {f['body']}".replace("(  )", "( )")
        result.append({**f, "sites": sites, "saved": saved, "definition": definition})
    for f in result:
        f["ti"] = table_names.index(f["table"])
    return result, table_names


def svg_bar(segments, total, label):
    """One 720 by 78 bar; segments are (letter, value, colour class). Narrow ones are lettered above."""
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 720 78" role="img" aria-label="{esc(label)}">']
    cumulative = 0
    last_out = -100.0
    for letter, value, colour, gap_before in segments:
        x0 = 720 * cumulative / total
        cumulative += value
        x1 = 720 * cumulative / total
        width = x1 - x0
        parts.append(f'<rect class="{colour}" x="{x0:.2f}" y="22" width="{width:.2f}" height="40"/>')
        if gap_before:
            parts.append(f'<line class="tick" x1="{x0:.2f}" y1="16" x2="{x0:.2f}" y2="68"/>')
        centre = x0 + width / 2
        if width >= 16:
            parts.append(f'<text x="{centre:.2f}" y="46">{letter}</text>')
        else:
            x = max(centre, last_out + 11)
            last_out = x
            parts.append(f'<line class="tick" x1="{centre:.2f}" y1="14" x2="{centre:.2f}" y2="22"/>')
            parts.append(f'<text class="out" x="{x:.2f}" y="11">{letter}</text>')
    parts.append("</svg>")
    return "".join(parts)


def legend_item(letter, name, value, total, colour):
    return (f'<li><span class="sw s-{colour[2:]}">{letter}</span><span>{esc(name)}</span>'
            f'<span class="v">{value}</span><span class="sh">{share(value, total)}%</span></li>')


def charts(counts, kinds, ref_total, missed):
    n = counts["measures"]
    verdict_segments = [("A", "deletable", counts["deletable"], "f-safe"),
                        ("B", "needs a look", counts["review"], "f-review"),
                        ("C", "kept", counts["live"], "f-live")]
    first = "\n".join([
        '<figure class="chart">',
        f'<div class="chart-head"><h3>Disposition</h3><span class="total">{n} measures</span></div>',
        svg_bar([(l, v, c, False) for l, _, v, c in verdict_segments], n,
                f"Disposition of {n} measures: " + ", ".join(f"{l} {name} {v}" for l, name, v, _ in verdict_segments)),
        "<figcaption>A verdict scale, read left to right: what can go, what needs a decision, what is staying.</figcaption>",
        '<ol class="legend">' + "".join(legend_item(l, name, v, n, c) for l, name, v, c in verdict_segments) + "</ol>",
        "</figure>"])
    segments, items = [], []
    groups = [(True, "A page-only scan would MISS these", "f-miss"), (False, "A page-only scan would find these", "f-seen")]
    letter = 0
    for missed_group, title, colour in groups:
        members = [k for k in kinds if k["missed"] == missed_group]
        group_total = sum(k["count"] for k in members)
        items.append(f'<li class="grp-h">{esc(title)} · {group_total} · {share(group_total, ref_total)}%</li>')
        for i, k in enumerate(members):
            segments.append((LETTERS[letter], k["count"], colour, i == 0 and letter > 0))
            items.append(legend_item(LETTERS[letter], k["name"], k["count"], ref_total, colour))
            letter += 1
    second = "\n".join([
        '<figure class="chart">',
        f'<div class="chart-head"><h3>What holds the kept measures alive</h3><span class="total">{ref_total} references</span></div>',
        svg_bar(segments, ref_total, f"{ref_total} references hold kept measures alive; {missed} of them a page-only scan would miss"),
        f"<figcaption>Left of the line: the {missed} references that a reading of the report pages alone never sees. Right of it: the {ref_total - missed} it does.</figcaption>",
        '<ol class="legend">' + "".join(items) + "</ol>",
        "</figure>"])
    return first + "\n" + second


def chip_row(label, group, options):
    chips = "".join(f'<label for="{group}-{key}">{esc(text)}<i>{count}</i></label>' for key, text, count in options)
    return f'<div class="chips"><span>{esc(label)}</span>{chips}</div>'


def build(data, template):
    measures, by_name = expand_measures(data)
    tokens = assign_references(data, measures)
    columns = dead_tables(data)
    funcs, func_tables = functions(data, by_name)
    kinds = data["reference_kinds"]
    file_name = f"{data['model']}.pbix"

    counts = {"measures": len(measures)}
    for verdict in VERDICTS:
        counts[verdict] = sum(m["verdict"] == verdict for m in measures)
    ref_total = len(tokens)
    missed = sum(k["count"] for k in kinds if k["missed"])
    dead_total = sum(len(t["names"]) for t in columns)
    kind_counts = [sum(f["kind"] == k for f in funcs) for k in range(len(KINDS))]
    actual = {"measures": counts["measures"], "deletable": counts["deletable"], "review": counts["review"],
              "kept": counts["live"], "pages": len(data["pages"]), "dead_columns": dead_total,
              "dead_tables": len(columns), "functions": len(funcs), "references": ref_total, "missed": missed}
    if actual != data["expect"]:
        raise DataError(f"figures differ from [expect]: {actual}")
    measure_tables = [t["name"] for t in data["measure_table"]]

    parts = {"file_name": esc(file_name), "file_path": esc(data["folder"] + file_name)}

    tiles = [("safe", counts["deletable"], "Deletable"), ("review", counts["review"], "Needs a look"),
             ("live", counts["live"], "Kept"), ("", len(data["pages"]), "Pages scanned"),
             ("", dead_total, "Dead columns"), ("", len(funcs), "Functions proposed")]
    parts["stats"] = ('<ul class="stats">' + "".join(
        f'<li class="stat{" " + c if c else ""}"><b>{v}</b><span>{label}</span></li>' for c, v, label in tiles) + "</ul>")

    missed_names = [k["name"] for k in kinds if k["missed"]]
    seen_names = [k["name"] for k in kinds if not k["missed"]]
    sites_total = sum(len(f["sites"]) for f in funcs)
    parts["lede"] = "\n".join(f"<p>{p}</p>" for p in [
        f"Of the {counts['measures']} measures in {esc(data['model'])}, <strong>{counts['deletable']} can be deleted</strong>: "
        f"nothing in the file reaches them. {counts['live']} stay because something does, and {counts['review']} need a look: "
        f"nothing references them, but their names are written where a person may rely on them. "
        f"{dead_total} columns across {len(columns)} tables are read by nothing at all.",
        f"The {ref_total} references that keep measures alive sit in {esc(', '.join(missed_names[:-1]))} and "
        f"{esc(missed_names[-1])}, as well as in {esc(' and '.join(seen_names))}. {missed} of them lie outside what a "
        f"reading of the {len(data['pages'])} report pages shows, so a clean-up guided by the pages alone would delete "
        f"measures those references still need, and break the titles, formats, tooltips, roles and bookmarks that use them.",
        f"{len(funcs)} calculations repeat closely enough to fold into shared DAX functions: {kind_counts[0]} are the "
        f"{KINDS[0][1]}, {kind_counts[1]} an {KINDS[1][1]} and {kind_counts[2]} a {KINDS[2][1]}. Together they turn "
        f"{sites_total} measures into one-line calls.",
        "What this audit does not claim: a published model can be used from outside this file, by other reports, "
        "workbooks and tools that query it directly. Nothing in one file shows those uses, so a measure or column that only "
        "they reach is counted here as reached by nothing."])
    parts["charts"] = charts(counts, kinds, ref_total, missed)

    # Every radio control, each before all that it governs.
    controls = [("view", "v", ["m", "c", "p"]), ("fm", "fm", ["a", "d", "r", "l"]),
                ("tm", "tm", ["a"] + [str(i) for i in range(len(measure_tables))]),
                ("fp", "fp", ["a"] + [str(i) for i in range(len(KINDS))]),
                ("tp", "tp", ["a"] + [str(i) for i in range(len(func_tables))])]
    parts["controls"] = "\n".join(
        "".join(f'<input type="radio" class="ctl" name="{name}" id="{prefix}-{key}"{" checked" if i == 0 else ""}>'
                for i, key in enumerate(keys)) for name, prefix, keys in controls)
    parts["tabs"] = ('<nav class="tabs">'
                     f'<label for="v-m">Measures<span class="n">{counts["measures"]}</span></label>'
                     f'<label for="v-c">Dead columns<span class="n">{dead_total}</span></label>'
                     f'<label for="v-p">Functions<span class="n">{len(funcs)}</span></label></nav>')

    parts["measure_chips"] = "\n".join([
        chip_row("Verdict", "fm", [("a", "All", counts["measures"])] +
                 [(VERDICTS[v][0], VERDICTS[v][1], counts[v]) for v in VERDICTS] ),
        chip_row("Table", "tm", [("a", "Every table", counts["measures"])] +
                 [(str(i), name, sum(m["ti"] == i for m in measures)) for i, name in enumerate(measure_tables)])])
    parts["measure_count"] = ('<p class="ct" id="ct-m">'
                              f'<span class="n-a">{counts["measures"]} measures</span>' +
                              "".join(f'<span class="n-{VERDICTS[v][0]}">{VERDICTS[v][3].format(counts[v])}</span>' for v in VERDICTS) +
                              '<span class="n-t">, narrowed to one table</span></p>')
    rows = []
    for m in measures:
        if m["verdict"] == "live":
            evidence, refs = esc(" · ".join(m["refs"])), len(m["refs"])
        elif m["verdict"] == "review":
            evidence = f'<span class="why">Needs a look: {esc(m["reason"])}.</span><pre>{esc(m["dax"])}</pre>'
            refs = 0
        else:
            evidence, refs = f'<span class="why">Nothing reaches it.</span><pre>{esc(m["dax"])}</pre>', 0
        rows.append(f'<tr class="q-{m["verdict"] if m["verdict"] != "live" else "live"} t{m["ti"]}">'
                    f'<td data-col="Measure">{esc(m["name"])}</td><td data-col="Table">{esc(m["table"])}</td>'
                    f'<td data-col="Verdict"><span class="verdict">{VERDICTS[m["verdict"]][2]}</span></td>'
                    f'<td data-col="Evidence" class="ev">{evidence}</td><td data-col="Refs" class="refs">{refs}</td></tr>')
    parts["measure_rows"] = "\n".join(rows)

    flagged = [t for t in columns if t["every"]]
    candidates = [esc(t["name"]) for t in flagged if t["standing"] == "candidate"]
    held = [esc(t["name"]) for t in flagged if t["standing"] == "held"]
    flag = f"{plural(len(flagged), 'table')} with no column that anything reads: "
    flag += f"{' and '.join(candidates)} can go whole"
    if held:
        flag += f"; {' and '.join(held)} {'is' if len(held) == 1 else 'are'} held back"
    parts["column_flag"] = f'<p class="flag">{flag}.</p>'
    parts["column_count"] = f'<p class="ct" id="ct-c">{dead_total} dead columns across {len(columns)} tables</p>'
    standings = {"candidate": "Every column dead, candidate", "held": "Every column dead, held back", "stays": "Table stays"}
    groups = []
    for t in columns:
        reasons = list(t["reasons"]) + ([t["held_by"]] if t.get("held_by") else [])
        groups.append(
            f'<details class="grp"><summary><b>{esc(t["name"])}</b><span>{len(t["names"])}</span>'
            f'<span>{t["columns"]}</span><span class="std-{t["standing"]}">{standings[t["standing"]]}</span></summary>'
            f'<div class="body"><h4>Why</h4><ul>{"".join(f"<li>{esc(r)}</li>" for r in reasons)}</ul>'
            f'<h4>Dead columns ({len(t["names"])})</h4><ul class="cols">{"".join(f"<li>{esc(c)}</li>" for c in t["names"])}</ul></div></details>')
    parts["column_groups"] = "\n".join(groups)

    parts["function_chips"] = "\n".join([
        chip_row("What repeats", "fp", [("a", "All", len(funcs))] +
                 [(str(k), KINDS[k][0], kind_counts[k]) for k in range(len(KINDS))]),
        chip_row("Table", "tp", [("a", "Every table", len(funcs))] +
                 [(str(i), name, sum(f["ti"] == i for f in funcs)) for i, name in enumerate(func_tables)])])
    spans = []
    for k in ["a"] + [str(i) for i in range(len(KINDS))]:
        for t in ["a"] + [str(i) for i in range(len(func_tables))]:
            n = sum((k == "a" or f["kind"] == int(k)) and (t == "a" or f["ti"] == int(t)) for f in funcs)
            text = f"{len(funcs)} proposed functions" if k == t == "a" else f"{n} of {len(funcs)} proposed functions"
            spans.append(f'<span class="c-{k}-{t}">{text}</span>')
    parts["function_count"] = f'<p class="ct" id="ct-p">{"".join(spans)}</p>'
    groups = []
    for f in funcs:
        sites = "".join(f'<li><code>[{esc(m["name"])}]</code> becomes <code>{esc(call)}</code></li>' for m, call in f["sites"])
        groups.append(
            f'<details class="grp fn k{f["kind"]} p{f["ti"]}"><summary><b>{esc(f["name"])}</b>'
            f'<span>{KINDS[f["kind"]][0]}</span><span>{len(f["sites"])} edits → 1</span>'
            f'<span>{f["saved"]:,}</span><small>{esc(f["risks"])}</small></summary>'
            f'<div class="body"><p>{esc(KINDS[f["kind"]][1][0].upper() + KINDS[f["kind"]][1][1:])}, in {esc(f["table"])}.</p>'
            f'<h4>Measures that become call sites ({len(f["sites"])})</h4><ul class="sites">{sites}</ul>'
            f'<h4>The function</h4><pre>{esc(f["definition"])}</pre></div></details>')
    parts["function_groups"] = "\n".join(groups)

    parts["boundary"] = "\n".join(f"<p>{p}</p>" for p in [
        "One file cannot show who uses its model from outside: once the model is published, other reports, "
        "workbooks, paginated reports and tools that query the model directly can reach any measure or column. "
        "Before deleting, ask whether the published model has such consumers, and check its usage where it is hosted.",
        f"Everything above was read from the DataModelSchema part and the report layout of {esc(file_name)}: "
        f"{len(measure_tables)} tables holding measures, the {len(data['pages'])} report pages with their visuals, filters, "
        "bookmarks and roles. No data rows were read, and nothing was run against the model."])

    control_rules = control_css(controls, measure_tables, func_tables)
    page = re.sub(r"\{\{(\w+)\}\}", lambda match: control_rules if match.group(1) == "control_rules" else parts[match.group(1)],
                  template)
    return page.rstrip("\n")


def control_css(controls, measure_tables, func_tables):
    rules = []
    on = "{color:var(--ink);border-bottom-color:var(--accent)}"
    rules.append(",".join(f"#v-{k}:checked~.pane .tabs label[for=v-{k}]" for k in "mcp") + on)
    chips = [(f"fm-{k}", "pn-m") for k in "adrl"] + [(f"tm-{k}", "pn-m") for k in ["a"] + [str(i) for i in range(len(measure_tables))]]
    chips += [(f"fp-{k}", "pn-p") for k in ["a"] + [str(i) for i in range(len(KINDS))]]
    chips += [(f"tp-{k}", "pn-p") for k in ["a"] + [str(i) for i in range(len(func_tables))]]
    rules.append(",".join(f"#{c}:checked~.{p} label[for={c}]" for c, p in chips) +
                 "{background:var(--ink);border-color:var(--ink);color:var(--ground)}")
    rules.append(",".join(f"#{c}:checked~.{p} label[for={c}] i" for c, p in chips) + "{color:inherit;opacity:.75}")
    focus = [(f"v-{k}", "pane") for k in "mcp"] + chips
    rules.append(",".join(f"#{c}:focus-visible~.{p} label[for={c}]" for c, p in focus) + "{outline:2px solid var(--accent);outline-offset:2px}")
    rules.append(",".join(f"#fm-{VERDICTS[v][0]}:checked~.pn-m tbody tr:not(.q-{v})" for v in VERDICTS) +
                 "," + ",".join(f"#tm-{i}:checked~.pn-m tbody tr:not(.t{i})" for i in range(len(measure_tables))) + "{display:none}")
    rules.append(",".join(f"#fm-{k}:checked~.pn-m .ct .n-{k}" for k in "adrl") + ",#tm-a:not(:checked)~.pn-m .ct .n-t{display:inline}")
    rules.append(",".join(f"#fp-{k}:checked~.pn-p .grp:not(.k{k})" for k in range(len(KINDS))) + "," +
                 ",".join(f"#tp-{t}:checked~.pn-p .grp:not(.p{t})" for t in range(len(func_tables))) + "{display:none}")
    rules.append(",".join(f"#fp-{k}:checked~#tp-{t}:checked~.pn-p .ct .c-{k}-{t}"
                          for k in ["a"] + [str(i) for i in range(len(KINDS))]
                          for t in ["a"] + [str(i) for i in range(len(func_tables))]) + "{display:inline}")
    return "\n".join(rules)


def cpp_source(page):
    if f"){RAW_DELIMITER}\"" in page:
        raise DataError("the page holds the raw-string delimiter")
    return ("// Generated from assets/sample-report by build_page.py at build time.\n"
            '#include "tessarovine/app/sample_report.hpp"\n\n'
            "namespace tessarovine::app {\n"
            f'const std::string_view kSampleReportPage = R"{RAW_DELIMITER}({page}){RAW_DELIMITER}";\n'
            "}  // namespace tessarovine::app\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--data", required=True, type=pathlib.Path)
    parser.add_argument("--template", required=True, type=pathlib.Path)
    parser.add_argument("--cpp", required=True, type=pathlib.Path)
    args = parser.parse_args()
    try:
        with args.data.open("rb") as f:
            data = tomllib.load(f)
        page = build(data, args.template.read_text(encoding="utf-8"))
        source = cpp_source(page)
    except (DataError, tomllib.TOMLDecodeError, KeyError) as error:
        print(f"build_page.py: {error}", file=sys.stderr)
        return 1
    args.cpp.parent.mkdir(parents=True, exist_ok=True)
    temporary = args.cpp.with_suffix(".tmp")
    temporary.write_text(source, encoding="utf-8")
    temporary.replace(args.cpp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
