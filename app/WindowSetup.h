#pragma once

class QApplication;

// The window program's set-up, before the window is made: setUpProcess,
// then the caption of its message boxes, its desktop entry, its icon and
// the fonts of the design. Shared with the benchmarks, so that both start
// the same way.
void setUpWindowProcess(QApplication &app);

// Before the QApplication: Windows' 125 % and 150 % stay the scale the
// user chose (not rounded to 100 % or 200 %); the window puts its controls
// on whole screen pixels at such a scale itself.
void setUpScaling();

// Makes Tahoma available where the system lacks it but carries a
// metric-compatible copy (Wine's, on Linux), so the design sizes hold, and
// gives the design's families their fallbacks: Segoe UI falls back to
// Tahoma, both to the system's sans.
void ensureDesignFonts();
