// SPDX-License-Identifier: GPL-3.0-or-later
// Text measurement for rows that grow with their texts.
#include "textfit.h"

#include <algorithm>
#include <cstdint>

namespace xlr {

namespace {

// Advance widths (1/1000 em) by Windows-1251 byte, from the metrics of
// Arial / Liberation Sans.
// Regular
const std::uint16_t kRegular[256] = {
    0,    0,   0,    0,   0,    0,    0,   0,   0,   0,   0,   0,    0,   0,    0,   0,   0,   0,    0,    0,
    0,    0,   0,    0,   0,    0,    0,   0,   0,   0,   0,   0,    278, 278,  355, 557, 557, 890,  667,  191,
    334,  334, 390,  584, 278,  334,  278, 278, 557, 557, 557, 557,  557, 557,  557, 557, 557, 557,  278,  278,
    584,  584, 584,  557, 1016, 667,  667, 723, 723, 667, 611, 778,  723, 278,  500, 667, 557, 834,  723,  778,
    667,  778, 723,  667, 611,  723,  667, 944, 667, 667, 611, 278,  278, 278,  470, 557, 334, 557,  557,  500,
    557,  557, 278,  557, 557,  223,  223, 500, 223, 834, 557, 557,  557, 557,  334, 500, 278, 557,  500,  723,
    500,  500, 500,  334, 260,  334,  584, 750, 865, 542, 223, 365,  334, 1000, 557, 557, 557, 1000, 1058, 334,
    1011, 583, 855,  719, 557,  223,  223, 334, 334, 351, 557, 1000, 557, 1000, 907, 334, 813, 438,  557,  553,
    278,  636, 500,  500, 557,  489,  260, 557, 668, 737, 719, 557,  584, 334,  737, 278, 400, 549,  278,  223,
    412,  577, 538,  334, 557,  1073, 511, 557, 223, 667, 500, 278,  667, 657,  667, 542, 678, 667,  924,  605,
    719,  719, 583,  657, 834,  723,  778, 719, 667, 723, 611, 636,  761, 667,  740, 667, 917, 938,  792,  886,
    657,  719, 1011, 723, 557,  573,  532, 365, 584, 557, 669, 459,  559, 559,  438, 584, 688, 553,  557,  542,
    557,  500, 459,  500, 823,  500,  573, 521, 803, 823, 625, 719,  521, 511,  750, 542,
};
// Bold
const std::uint16_t kBold[256] = {
    0,    0,   0,    0,   0,   0,    0,   0,   0,   0,   0,   0,    0,   0,    0,   0,   0,    0,    0,    0,
    0,    0,   0,    0,   0,   0,    0,   0,   0,   0,   0,   0,    278, 334,  475, 557, 557,  890,  723,  238,
    334,  334, 390,  584, 278, 334,  278, 278, 557, 557, 557, 557,  557, 557,  557, 557, 557,  557,  334,  334,
    584,  584, 584,  611, 976, 723,  723, 723, 723, 667, 611, 778,  723, 278,  557, 723, 611,  834,  723,  778,
    667,  778, 723,  667, 611, 723,  667, 944, 667, 667, 611, 334,  278, 334,  584, 557, 334,  557,  611,  557,
    611,  557, 334,  611, 611, 278,  278, 557, 278, 890, 611, 611,  611, 611,  390, 557, 334,  611,  557,  778,
    557,  557, 500,  390, 280, 390,  584, 750, 886, 567, 278, 417,  500, 1000, 557, 557, 557,  1000, 1094, 334,
    1063, 611, 875,  719, 611, 278,  278, 500, 500, 351, 557, 1000, 611, 1000, 969, 334, 907,  501,  611,  605,
    278,  623, 557,  557, 557, 487,  280, 557, 669, 737, 712, 557,  584, 334,  737, 276, 400,  549,  278,  278,
    447,  577, 557,  334, 557, 1115, 553, 557, 278, 667, 557, 282,  723, 719,  723, 567, 713,  667,  904,  627,
    719,  719, 611,  702, 834, 723,  778, 719, 667, 723, 611, 623,  854, 667,  731, 703, 1005, 1020, 870,  980,
    719,  712, 1032, 719, 557, 618,  615, 417, 635, 557, 709, 498,  615, 615,  501, 636, 740,  605,  611,  605,
    611,  557, 490,  557, 875, 557,  615, 581, 834, 844, 730, 855,  615, 553,  855, 584,
};

// The programs render with hinting and at screen resolution, where glyphs
// come out a little wider than their ideal widths: measure on the safe side.
constexpr double kWidthMargin = 1.06;
// Column widths are in characters of the default font's digit; Excel and
// LibreOffice turn them into slightly different points: take the narrower,
// less the cell's inner margins.
constexpr double kPointsPerChar = 5.25;
constexpr double kInnerMargins = 5.0;
// Line pitch as a share of the font size (Excel's 12.75 pt for 10 pt text),
// and the room above and below the lines.
constexpr double kLinePitch = 1.275;
constexpr double kRowPadding = 2.25;

double advance(unsigned char b, const CellFont &f) {
    const std::uint16_t w = (f.bold ? kBold : kRegular)[b == '\t' ? ' ' : b];
    return w * f.size / 1000.0 * kWidthMargin;
}

}  // namespace

double text_points(const char *text, std::size_t n, const CellFont &f) {
    double w = 0;
    for (std::size_t i = 0; i < n; ++i) w += advance(static_cast<unsigned char>(text[i]), f);
    return w;
}

namespace {

// Greedy line breaking at blanks and explicit breaks; with after_hyphens a
// line may also end after a hyphen inside a word, as LibreOffice does.
int count_lines(const char *text, std::size_t n, const CellFont &f, double width_pt, bool after_hyphens) {
    const double space = advance(' ', f);
    int lines = 1;
    double x = 0;       // width taken on the current line
    bool empty = true;  // nothing on the current line yet
    auto place = [&](const char *piece, std::size_t len, bool gap) {
        const double w = text_points(piece, len, f);
        if (empty || x + (gap ? space : 0) + w > width_pt) {
            if (!empty) ++lines;
            // A piece wider than the cell is broken between its letters.
            x = 0;
            for (std::size_t k = 0; k < len; ++k) {
                const double a = advance(static_cast<unsigned char>(piece[k]), f);
                if (x > 0 && x + a > width_pt) {
                    ++lines;
                    x = 0;
                }
                x += a;
            }
        } else {
            x += (gap ? space : 0) + w;
        }
        empty = false;
    };
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == '\n' || b == '\r') {
            // "\r\n" is one break.
            i += (b == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
            ++lines;
            x = 0;
            empty = true;
            continue;
        }
        if (b == ' ' || b == '\t') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < n && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' && text[end] != '\r') ++end;
        bool gap = true;
        for (std::size_t p = i; p < end;) {
            std::size_t q = p;
            while (q < end && !(after_hyphens && text[q] == '-' && q + 1 < end)) ++q;
            if (q < end) ++q;  // the hyphen stays on its line
            place(text + p, q - p, gap);
            gap = false;
            p = q;
        }
        i = end;
    }
    return lines;
}

}  // namespace

int text_lines(const char *text, std::size_t n, const CellFont &f, double width_pt) {
    return std::max(count_lines(text, n, f, width_pt, false), count_lines(text, n, f, width_pt, true));
}

double cell_points(double width_chars) { return std::max(1.0, width_chars * kPointsPerChar - kInnerMargins); }

double row_points(int lines, const CellFont &f) { return lines * f.size * kLinePitch + kRowPadding; }

}  // namespace xlr
