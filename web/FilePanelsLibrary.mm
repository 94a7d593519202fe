// The panel library the service library loads under a GUI host: Panelkit's
// panels behind its one export.
#include "FilePanels.h"

namespace {

const FilePanelTable kPanels = {&ShowOpenPanel, &ShowSavePanel, &ShowFolderPanel};

}  // namespace

extern "C" __attribute__((visibility("default"))) const FilePanelTable* OVWebGetFilePanels() { return &kPanels; }
