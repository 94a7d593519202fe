#ifndef OV_COMMON_REGINTERFACE_H
#define OV_COMMON_REGINTERFACE_H

// The registry functions as the settings code reaches them: one table in a
// fixed order, so that another backend could stand in for winport's.

#include "winport/WPTypes.h"

struct RegInterface {
  LSTATUS (*pfnRegOpenKeyEx)(HKEY, LPCSTR, DWORD, REGSAM, PHKEY);
  LSTATUS (*pfnRegCreateKeyEx)(HKEY, LPCSTR, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY, LPDWORD);
  LSTATUS (*pfnRegCloseKey)(HKEY);
  LSTATUS (*pfnRegQueryValueEx)(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
  LSTATUS (*pfnRegSetValueEx)(HKEY, LPCSTR, DWORD, DWORD, const BYTE*, DWORD);
  LSTATUS (*pfnRegEnumKey)(HKEY, DWORD, LPSTR, DWORD);
  LSTATUS (*pfnRegEnumValue)(HKEY, DWORD, LPSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
  void* pReserved7;
  HKEY hLocalMachine;
  HKEY hCurrentUser;
  HKEY hUsers;
  LSTATUS (*pfnRegDeleteKey)(HKEY, LPCSTR);
  // Deletes a key with its subkeys; used instead of pfnRegDeleteKey when set.
  LSTATUS (*pfnRegDeleteTree)(HKEY, LPCSTR, DWORD, DWORD);
  LSTATUS (*pfnRegGetRegFilePath)(LPSTR, LPDWORD);
  LSTATUS (*pfnRegSetRegFilePath)(HKEY, LPCSTR);
};

extern RegInterface s_RegInterface;

// IsRegFileInterfaceAvailable: 0, there is no second backend.
int IsRegFileInterfaceAvailable();
// GetRegInterface: the one table, whatever is asked.
RegInterface* GetRegInterface(int bUseFile);

// Access masks of the settings code.
#define OV_REG_READ 9
#define OV_REG_WRITE 15
#define OV_REG_SECTION 6

#endif
