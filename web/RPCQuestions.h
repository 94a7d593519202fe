#ifndef OV_WEB_RPCQUESTIONS_H
#define OV_WEB_RPCQUESTIONS_H

// The boxes the service shows the user: its Yes/No questions and its one
// warning, all under the service's caption. winport answers a box with its
// default button when no handler is installed, and for a Yes/No question
// that is Yes, a consent nobody gave: so no box is shown without a handler,
// and only an explicit Yes (IDYES) counts as one.

#include "winport.h"

// Yes and No, the information icon, foreground, default desktop only,
// topmost, service notification.
constexpr UINT kRPCQuestionStyle = 0x270044;
// As the questions, with No the default button: for the questions whose
// Yes cannot be undone.
constexpr UINT kRPCActionQuestionStyle = kRPCQuestionStyle | 0x100;
// OK and the warning icon, otherwise as the questions.
constexpr UINT kRPCWarningStyle = 0x270030;
// The longest text a box shows, in characters.
constexpr DWORD kRPCMaxBoxText = 1024;

// ShowServiceBox converts the text of the code page (Windows-1251 unless
// given) and shows it with the style;
// the button the handler answered, or 0 without a box for a text that does
// not convert or is longer than kRPCMaxBoxText, or when no handler is
// installed. A handler that fails answers 0 itself.
int ShowServiceBox(const char* pszText, UINT uStyle, UINT dwCodePage = 1251);

// ServiceText1251 writes the Windows-1251 form of a UTF-8 literal into a
// buffer of cbOut bytes; 0 when a character has no Windows-1251 form or it
// does not fit.
BOOL ServiceText1251(const char* pszUtf8, char* pszOut, DWORD cbOut);

// The size of a buffer for a formatted question in Windows-1251.
constexpr DWORD kRPCQuestionBytes = kRPCMaxBoxText * 2 + 1;

// FormatServiceQuestion fills pszOut (kRPCQuestionBytes) with a UTF-8
// template holding two %s, given two Windows-1251 texts; 0 when the result
// would be longer than a box shows.
BOOL FormatServiceQuestion(const char* pszTemplate, const char* pszFirst, const char* pszSecond, char* pszOut);

class OVRPCSession;

// AskOriginAction asks whether the page may do what pszAction (a UTF-8
// phrase, "знищення ос. ключа") names: the question names the session's
// Origin, or for the default session pszOrigin (the request's). 1 only for
// an explicit Yes; No is the default button, and a missing session or
// Origin, a text that does not fit or a failing box refuse without asking
// again. Never remembered.
BOOL AskOriginAction(OVRPCSession* pSession, const char* pszOrigin, const char* pszAction);

#endif
