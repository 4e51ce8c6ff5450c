// SPDX-License-Identifier: GPL-3.0-or-later
// How much room a text takes in a cell: advance widths of the templates'
// font (Arial, served on Linux by Liberation Sans with the same metrics),
// line breaking at blanks as the spreadsheet programs do, and the row
// height that shows every line.  Used to let rows grow with wrapped texts.
#ifndef XLREPORT_TEXTFIT_H
#define XLREPORT_TEXTFIT_H

#include <cstddef>

namespace xlr {

struct CellFont {
    double size = 10;  // points
    bool bold = false;
    bool wrap = false;  // the cell's style wraps its text
};

// Width of one line of Windows-1251 text, in points.
double text_points(const char *text, std::size_t n, const CellFont &f);
// Lines a text takes when wrapped into a cell of the given inner width:
// breaks at blanks, explicit line breaks, and inside a word wider than the cell.
int text_lines(const char *text, std::size_t n, const CellFont &f, double width_pt);
// Usable width, in points, of columns whose widths (in characters) sum to width_chars.
double cell_points(double width_chars);
// Row height that shows the given number of lines.
double row_points(int lines, const CellFont &f);

}  // namespace xlr

#endif
