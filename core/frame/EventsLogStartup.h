#ifndef OVSIGN_FRAME_EVENTSLOGSTARTUP_H
#define OVSIGN_FRAME_EVENTSLOGSTARTUP_H

// The events-log entry points that initialisation and finalisation use.
#include "frame/CAEventsLog.h"

#endif
