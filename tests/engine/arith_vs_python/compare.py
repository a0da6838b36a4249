#!/usr/bin/env python3
"""Differential check of the arithmetic replies against Python's pure-Python
decimal module (_pydecimal, whose power is correctly rounded).

Generates random expression trees, writes each as a segment, evaluates the
tree with _pydecimal in the 60-digit context (each operation rounding once,
numbers exact), writes the expected reply, and compares with the driver's.
Usage: compare.py DRIVER [COUNT] [SEED]
"""
import os
import random
import shlex
import subprocess
import sys

import _pydecimal as D

APOLOGY = "对不起，我不能解析这个数学问题。"
CTX = D.Context(prec=60, rounding=D.ROUND_HALF_EVEN, Emax=999999, Emin=-999999, clamp=0,
                traps=[D.InvalidOperation, D.DivisionByZero, D.Overflow])
WIDE = D.Context(prec=D.MAX_PREC, Emax=D.MAX_EMAX, Emin=D.MIN_EMIN)


def literal(rng):
    kind = rng.random()
    if kind < 0.1:
        return "0"
    if kind < 0.15:
        return "".join(rng.choice("123456789") for _ in range(65))
    if kind < 0.2:  # close to one
        return "1." + "0" * rng.randint(0, 70) + str(rng.randint(1, 999))
    whole = str(rng.randint(0, 10 ** rng.randint(1, 20)))
    if rng.random() < 0.4:
        whole += "." + "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 12)))
    return whole


def exponent(rng):
    return rng.choice(["2", "3", "10", "0.5", "1.5", "-1", "-2", "-0.5", "2.25", "0.1", "-3.7",
                       "13", "100", "0.333", str(rng.randint(-40, 40)),
                       literal(rng)[:6].rstrip("."),
                       "-" + str(rng.randint(0, 999)) + "." + str(rng.randint(1, 99999)),
                       str(rng.randint(0, 99)) + "." + str(rng.randint(1, 10 ** 15))])


def build(rng, depth):
    """Returns (text, evaluate) where evaluate() gives the Decimal or raises."""
    if depth == 0 or rng.random() < 0.3:
        text = literal(rng)
        return text, lambda: D.Decimal(text)
    op = rng.choice(["+", "-", "*", "/", "//", "**", "u-", "u+"])
    if op in ("u-", "u+"):
        t, f = build(rng, depth - 1)
        sign = op[1]
        func = (lambda: CTX.minus(f())) if sign == "-" else (lambda: CTX.plus(f()))
        return sign + wrap(t), func
    lt, lf = build(rng, depth - 1)
    if op == "**":
        rt = exponent(rng)
        rf = (lambda rt=rt: D.Decimal(rt))
    else:
        rt, rf = build(rng, depth - 1)
    fn = {"+": CTX.add, "-": CTX.subtract, "*": CTX.multiply, "/": CTX.divide,
          "//": CTX.divide_int, "**": CTX.power}[op]
    return wrap(lt) + op + wrap(rt), lambda: fn(lf(), rf())


def wrap(t):
    return t if t.replace(".", "").isdigit() else "(" + t + ")"


def result_text(d):
    if d.is_infinite():
        return "-Infinity" if d.is_signed() else "Infinity"
    q = d.quantize(D.Decimal("1E-50"), rounding=D.ROUND_HALF_EVEN, context=WIDE)
    s = format(q, "f")
    if "." in s:
        s = s.rstrip("0").rstrip(".")
    return s


def expected(text, func):
    try:
        return text + "等于" + result_text(func()) + "。"
    except (D.InvalidOperation, D.DivisionByZero, D.Overflow):
        return APOLOGY


def main():
    driver = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 20260101)
    cases = []
    for _ in range(count):
        text, func = build(rng, rng.randint(1, 4))
        cases.append((text, expected(text, func)))
    # A Windows driver runs under Wine (TOVIX_RUN_WITH="wine ...").
    command = shlex.split(os.environ.get("TOVIX_RUN_WITH", "")) + [driver]
    out = subprocess.run(command, input="\n".join(t for t, _ in cases) + "\n",
                         capture_output=True, text=True, check=True).stdout.split("\n")
    bad = 0
    for (text, want), got in zip(cases, out):
        if got != want:
            bad += 1
            if bad <= 10:
                print("MISMATCH", text, "\n  want", want[:300], "\n  got ", got[:300])
    print(f"{count - bad}/{count} replies agree")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
