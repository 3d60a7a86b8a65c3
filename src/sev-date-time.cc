/* sev - scheduled events */
#include <sev/sev-date-time.h>
