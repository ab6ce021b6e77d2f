#!/usr/bin/env python3
"""Writes the generated C sources of the demo game for one version.

The demo's "Тарсения" simulates its realm with a few thousand small rule functions that
read and change the world (game.h), look up the game's tables and log messages. They are
generated from fixed seeds, so each version's sources are always the same.

Version 1.10 is 1.09a with the changes of a real release: some rules have new constants
(balance), some gained a statement, some were rewritten, a few were removed and new
ones were added; some messages were reworded and new ones added; unit and level tables
were rebalanced and extended. Every change moves the code and data after it, and
the functions that call a changed or removed rule change with it.

Usage: gamecode.py VERSION OUTDIR
Writes OUTDIR/rules.h, rules_0.c .. rules_7.c, registry.c, messages.c, tables.c and
version.h;
files whose contents are already right are left untouched.
"""
import argparse
import os
import sys

from outputs import write_if_changed
from prng import Rng
from words import (BUILDINGS, DYNASTIES, EVENTS, GUILDS, MONARCHS, PROVINCES, TROUBLES,
                   UNITS, UNITS_NEW)

VERSIONS = ("1.09a", "1.10")
SEED = "tarsenia"
MODULES = 8
RULES = 2400             # rule functions of 1.09a
MESSAGES = 900           # messages of 1.09a
NEW_MESSAGES = 40        # added in 1.10
LEVELS = 512
TERRAIN = 4096


class Rule:
    def __init__(self, name, index, change):
        self.name = name        # C function name
        self.index = index      # position among the 1.09a rules (new rules: the one before)
        self.change = change    # None, "tweak", "extend", "rewrite" or "new" (1.10 only)


def rule_plan(version):
    """The rules of `version` in link order."""
    plan = []
    for i in range(RULES):
        if version == "1.10" and Rng(SEED, "removed", i).chance(0.004):
            continue
        change = None
        if version == "1.10":
            pick = Rng(SEED, "changed", i)
            if pick.chance(0.05):
                change = pick.pick(("tweak", "tweak", "extend", "rewrite"))
        plan.append(Rule(f"rule_{i:04d}", i, change))
        if version == "1.10" and Rng(SEED, "added", i).chance(0.016):
            plan.append(Rule(f"rule_{i:04d}b", i, "new"))
    return plan


class BodyWriter:
    """Writes one rule's body from two streams: `shape` picks the statements, `values`
    their constants. A tweak keeps the shape and draws new values; a rewrite draws both
    anew; an extension keeps both and adds a statement from a stream of its own."""

    def __init__(self, rule, callable_rules, message_count):
        variant = rule.change in ("rewrite",)
        self.shape = Rng(SEED, "shape", rule.name, "1.10" if variant else "")
        tweaked = rule.change in ("tweak", "rewrite")
        self.values = Rng(SEED, "values", rule.name, "1.10" if tweaked else "")
        self.rule = rule
        self.callable = callable_rules
        self.messages = message_count
        self.called = False
        self.loop = False

    def callee(self, shape):
        """A rule that exists in this version and comes before this one, or None."""
        if self.rule.index == 0 or self.called:
            return None
        index = shape.below(self.rule.index)
        while index >= 0 and f"rule_{index:04d}" not in self.callable:
            index -= 1  # the wanted rule was removed: call the one before it
        if index < 0:
            return None
        self.called = True  # one call per rule, so a call chain never fans out
        return f"rule_{index:04d}"

    def statement(self, shape, v):
        kind = shape.below(12)
        if kind == 0:
            return f"x = x * {v.between(3, 97) | 1} + (a >> {v.between(1, 7)});"
        if kind == 1:
            return f"y ^= kUnitStats[(b + {v.below(256)}) & 31].attack * {v.between(2, 9)};"
        if kind == 2:
            return (f"if (x > {v.between(10, 5000)}) x -= w->provinces[(a + {v.below(64)}) & 63].wealth;"
                    f" else x += {v.between(1, 300)};")
        if kind == 3:
            self.loop = True
            return f"for (i = 0; i < {v.between(2, 9)}; ++i) y += w->army[(i + b) & 15] >> {v.between(0, 4)};"
        if kind == 4:
            name = self.callee(shape)
            if name:
                return f"x += {name}(w, x & {v.pick((63, 127, 255, 1023))}, b + {v.between(1, 99)});"
            return f"w->treasury += x % {v.between(3, 31)};"
        if kind == 5:
            return f"w->treasury += x % {v.between(3, 31)};"
        if kind == 6:
            return f"if (w->log_level > {v.between(2, 5)}) game_log(w, kMessages[{v.below(self.messages)}], x);"
        if kind == 7:
            return (f"switch ((x ^ y) & 7) {{ case 0: x += {v.between(1, 999)}; break; "
                    f"case 1: y -= {v.between(1, 999)}; break; case 2: x ^= y; break; "
                    f"case 3: y = x >> {v.between(1, 5)}; break; case 4: x = x * {v.between(2, 13)}; break; "
                    f"case 5: w->prestige += {v.between(1, 9)}; break; "
                    f"case 6: x -= kTerrainCost[(y + {v.below(TERRAIN)}) & {TERRAIN - 1}]; break; "
                    f"default: y += {v.between(1, 99)}; }}")
        if kind == 8:
            limit = v.between(100, 100000)
            return f"x = clamp(x, -{limit}, {limit});"
        if kind == 9:
            return f"w->provinces[b & 63].unrest += (x > {v.between(50, 900)}) - (y < -{v.between(50, 900)});"
        if kind == 10:
            return f"y = (y * {v.between(3, 61)} + x) ^ kLevelCurve[(a + {v.below(LEVELS)}) & {LEVELS - 1}];"
        mask = v.pick((3, 7, 15, 31))
        return (f"if ((x & {mask}) == {v.below(mask + 1)}) "
                f"{{ w->provinces[(y >> 2) & 63].population += {v.between(1, 40)}; x >>= 1; }}")

    def body(self):
        count = self.shape.between(4, 9)
        lines = [self.statement(self.shape, self.values) for _ in range(count)]
        if self.rule.change == "extend":
            extra = Rng(SEED, "extension", self.rule.name)
            lines.insert(extra.below(len(lines) + 1), self.statement(extra, extra))
        start = f"int x = a ^ {self.values.below(65536)}, y = b + {self.values.below(4096)};"
        if self.loop:
            start += " int i;"
        return [start] + lines + ["return x + y;"]


def rules_sources(version):
    plan = rule_plan(version)
    names = {rule.name for rule in plan}
    messages = MESSAGES + (NEW_MESSAGES if version == "1.10" else 0)
    modules = [[] for _ in range(MODULES)]
    for rule in plan:
        # New rules may log the new messages; the others keep to the old ones.
        writer = BodyWriter(rule, names, messages if rule.change == "new" else MESSAGES)
        lines = writer.body()
        text = f"int {rule.name}(struct world *w, int a, int b)\n{{\n"
        text += "".join(f"    {line}\n" for line in lines) + "}\n"
        modules[rule.index * MODULES // RULES].append(text)
    files = {}
    header = "/* Generated by demo/gen/gamecode.py: the rules of version " + version + ". */\n"
    files["rules.h"] = (header + "#ifndef RULES_H\n#define RULES_H\n#include \"game.h\"\n" +
                        "".join(f"int {rule.name}(struct world *w, int a, int b);\n" for rule in plan) +
                        "#endif\n")
    for number, texts in enumerate(modules):
        files[f"rules_{number}.c"] = header + "#include \"rules.h\"\n\n" + "\n".join(texts)
    files["registry.c"] = (header + "#include \"rules.h\"\n\nconst rule_fn kRules[] = {\n" +
                           "".join(f"    {rule.name},\n" for rule in plan) + "};\n" +
                           "const int kRuleCount = sizeof kRules / sizeof kRules[0];\n")
    return files


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


MESSAGE_FORMS = (
    "Провинция {p} охвачена {t}: казна теряет %d золотых.",
    "Монарх {m} заключил союз с домом {d}; престиж растёт на %d.",
    "Войска монарха {m} вступили в провинцию {p} (%d полков).",
    "В провинции {p} собран урожай: %d мер зерна.",
    "Гильдия {g} требует снизить подати до %d.",
    "Посол дома {d} прибыл ко двору с дарами (%d).",
    "{p}: построен {b}, содержание %d в год.",
    "Летописец отмечает: {e} в провинции {p} (ход %d).",
    "Казна монарха {m} пополнена на %d золотых.",
    "Бунт в провинции {p} подавлен; потери %d.",
)
NEW_MESSAGE_FORMS = (
    "Новый монарх {m} из дома {d} вступил на престол (ход %d).",
    "Гильдия {g} открыла подворье в провинции {p}: доход %d.",
)


def message(rng, forms):
    form = rng.pick(forms)
    return form.format(p=rng.pick(PROVINCES), t=rng.pick(TROUBLES), m=rng.pick(MONARCHS),
                       d=rng.pick(DYNASTIES), g=rng.pick(GUILDS), b=rng.pick(BUILDINGS),
                       e=rng.pick(EVENTS))


def messages_source(version):
    texts = []
    for m in range(MESSAGES):
        reworded = version == "1.10" and Rng(SEED, "reworded", m).chance(0.04)
        texts.append(message(Rng(SEED, "message", m, "1.10" if reworded else ""), MESSAGE_FORMS))
    if version == "1.10":
        texts += [message(Rng(SEED, "new message", m), NEW_MESSAGE_FORMS) for m in range(NEW_MESSAGES)]
    return ("/* Generated by demo/gen/gamecode.py: the messages of version " + version + ". */\n"
            "#include \"game.h\"\n\nconst char *const kMessages[] = {\n" +
            "".join(f"    {c_string(text)},\n" for text in texts) + "};\n" +
            "const int kMessageCount = sizeof kMessages / sizeof kMessages[0];\n")


def tables_source(version):
    new = version == "1.10"
    out = ["/* Generated by demo/gen/gamecode.py: the tables of version " + version + ". */",
           "#include \"game.h\"", "", "const struct unit_stats kUnitStats[] = {"]
    units = UNITS + (UNITS_NEW if new else [])
    for u, name in enumerate(units):
        rebalanced = new and Rng(SEED, "rebalanced unit", u).chance(0.2)
        r = Rng(SEED, "unit", u, "1.10" if rebalanced else "")
        out.append(f"    {{{r.between(1, 40)}, {r.between(1, 40)}, {r.between(10, 400)}, "
                   f"{r.between(1, 8)}, {r.between(1, 30)}, {c_string(name)}}},")
    out += ["};", "const int kUnitCount = sizeof kUnitStats / sizeof kUnitStats[0];", ""]
    out.append("const char *const kProvinceNames[64] = {")
    out += [f"    {c_string(name)}," for name in PROVINCES[:64]]
    out += ["};", "", f"const int kLevelCurve[{LEVELS}] = {{"]
    # 1.10 flattens the curve above level 300.
    levels = [100 + level * level * 3 // 2 if not (new and level > 300) else 100 + 300 * 300 * 3 // 2 + (level - 300) * 700
              for level in range(LEVELS)]
    out += ["    " + ", ".join(str(v) for v in levels[row:row + 12]) + "," for row in range(0, LEVELS, 12)]
    out += ["};", "", f"const unsigned char kTerrainCost[{TERRAIN}] = {{"]
    terrain = bytearray(Rng(SEED, "terrain").bytes(TERRAIN))
    if new:
        fixes = Rng(SEED, "terrain fixes")
        for _ in range(24):
            terrain[fixes.below(TERRAIN)] = fixes.below(256)
    out += ["    " + ", ".join(str(v) for v in terrain[row:row + 24]) + "," for row in range(0, TERRAIN, 24)]
    out += ["};", ""]
    return "\n".join(out)


def version_header(version):
    parts = {"1.09a": "1,9,1,0", "1.10": "1,10,0,0"}[version]
    return ("/* Generated by demo/gen/gamecode.py. */\n"
            f"#define TARSENIA_VERSION \"{version}\"\n"
            f"#define TARSENIA_FILEVERSION {parts}\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("version", choices=VERSIONS)
    parser.add_argument("outdir")
    args = parser.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    files = rules_sources(args.version)
    files["messages.c"] = messages_source(args.version)
    files["tables.c"] = tables_source(args.version)
    files["version.h"] = version_header(args.version)
    for name, text in files.items():
        write_if_changed(os.path.join(args.outdir, name), text.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
