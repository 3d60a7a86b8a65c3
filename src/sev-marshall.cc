/* sev - scheduled events */
#include <sev/sev-marshall.h>
