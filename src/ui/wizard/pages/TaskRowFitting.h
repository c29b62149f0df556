#pragma once
// The progress pages' sheet grows for task lists of more than 8 tasks: by
// the distance from the top of the task text (8069) to the bottom of the
// last task's label, and 10 pixels; the new height becomes the sheet's
// minimum height (also when the growth is negative), and the sheet is made
// that tall when the growth is positive. A list longer than the page's
// labels is measured at the last label that exists.

#include <cstddef>

class LoaderWizard;

namespace winlayer {
class PageBase;
}

// The growth in pixels (0 for 8 tasks or fewer).
int FitTaskRows(LoaderWizard& wizard, winlayer::PageBase& page, size_t taskCount);
