#pragma once

class QApplication;
class QWidget;

// The window program's set-up, before the window is made: setUpProcess,
// then the caption of its message boxes, its desktop entry, its icon and
// the fonts of the design. Shared with the benchmarks, so that both start
// the same way.
void setUpWindowProcess(QApplication &app);

// Loads the HTTP exchange (the module with libcurl and the libraries it
// brings) right after the window's first frame, so that the loader maps
// them after that frame rather than before main. A check started earlier
// loads it itself.
void loadExchangeAfterFirstFrame(QWidget &window);
