#ifndef PNK_MESSAGEBOXSHOW_H
#define PNK_MESSAGEBOXSHOW_H

// The bridge from the box handler (C++, which speaks winport's types) to the
// boxes (Objective-C++, whose BOOL is not winport's): plain C types only.

#ifdef __cplusplus
extern "C" {
#endif

// PNKShowLocalizedBox shows a box with UTF-8 texts and `count` (1 to 3) button
// titles given as keys of the framework's table; the index of the button
// pressed, or -1 when the box could not be shown.
__attribute__((visibility("hidden"))) int PNKShowLocalizedBox(const char* pszText, const char* pszCaption,
                                                              const char* pszImageName,
                                                              const char* const* ppszButtonKeys, int count,
                                                              int focusedIndex);

#ifdef __cplusplus
}
#endif

#endif
