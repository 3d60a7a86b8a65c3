/* sev - scheduled events */
#ifndef SEV_DATE_TIME_H
#define SEV_DATE_TIME_H

#include <glib-object.h>
#include <sev/sev-visibility.h>

G_BEGIN_DECLS

G_END_DECLS

#endif /* SEV_DATE_TIME_H */
