#ifndef OVSIGN_SETTINGS_EVENTSLOGSTARTUP_H
#define OVSIGN_SETTINGS_EVENTSLOGSTARTUP_H

// The events-log entry points that initialisation and finalisation use.
#include "settings/CAEventsLog.h"

#endif
