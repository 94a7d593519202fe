#ifndef PNK_MESSAGEBOXHANDLER_H
#define PNK_MESSAGEBOXHANDLER_H

// The operating-system layer's message boxes, shown as Panelkit boxes.

#ifdef __cplusplus
extern "C" {
#endif

// PNKInstallMessageBoxHandler makes winport's MessageBox and MessageBoxW show
// a Panelkit box on the main thread, from any thread, and answer with the
// button pressed (IDYES, IDNO ...); the buttons keep the order of the box's
// kind, its first one the default. A box that cannot be shown (no display,
// no application, the main thread taking no work, no window) answers 0,
// which no caller takes for consent. GUI programs call it once their
// application object exists.
void PNKInstallMessageBoxHandler(void);

#ifdef __cplusplus
}
#endif

#endif
