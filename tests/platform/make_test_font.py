#!/usr/bin/env python3
"""Writes the small TrueType fonts the gdi32 font tests read.

usage: make_test_font.py OUT.ttf FAMILY

Glyphs are rectangles (so their bitmaps are known shapes): "I" a tall bar,
"A" and "V" with a 'kern' pair (-100 units), "B" with a variant glyph
selected by the sequence B U+E0101 (cmap format 14), and the astral
character U+20B9F. 1000 units per em; winAscent 800, winDescent 200.
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import newTable
from fontTools.ttLib.tables._k_e_r_n import KernTable_format_0


def rect(x0, y0, x1, y1):
    pen = TTGlyphPen(None)
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()
    return pen.glyph()


def empty():
    return TTGlyphPen(None).glyph()


def main():
    out, family = sys.argv[1], sys.argv[2]
    order = [".notdef", "space", "I", "A", "V", "B", "B.var", "astral"]
    glyphs = {
        ".notdef": rect(50, 0, 450, 700),
        "space": empty(),
        "I": rect(100, 0, 300, 700),
        "A": rect(50, 0, 550, 700),
        "V": rect(50, 100, 550, 700),
        "B": rect(100, 0, 500, 700),
        "B.var": rect(100, 0, 200, 500),
        "astral": rect(0, -100, 900, 800),
    }
    advances = {".notdef": 500, "space": 250, "I": 400, "A": 600, "V": 600, "B": 600, "B.var": 600, "astral": 1000}
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x20: "space", 0x49: "I", 0x41: "A", 0x56: "V", 0x42: "B", 0x20B9F: "astral"},
                         uvs=[(0x42, 0xE0101, "B.var")])
    fb.setupGlyf(glyphs)
    metrics = {}
    for name in order:
        glyph = glyphs[name]
        glyph.recalcBounds(fb.font["glyf"])
        metrics[name] = (advances[name], getattr(glyph, "xMin", 0))
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=800, descent=-200, lineGap=0)
    fb.setupNameTable({"familyName": family, "styleName": "Regular"})
    fb.setupOS2(usWinAscent=800, usWinDescent=200, sTypoAscender=800, sTypoDescender=-200, sTypoLineGap=0,
                xAvgCharWidth=550, usWeightClass=400)
    fb.setupPost()
    kern = newTable("kern")
    kern.version = 0
    sub = KernTable_format_0()
    sub.version = 0
    sub.coverage = 1
    sub.kernTable = {("A", "V"): -100}
    kern.kernTables = [sub]
    fb.font["kern"] = kern
    fb.save(out)


if __name__ == "__main__":
    main()
