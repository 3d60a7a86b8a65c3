/* sev - scheduled events */
#ifndef SEV_MARSHALL_H
#define SEV_MARSHALL_H

#include <glib-object.h>
#include <sev/sev-visibility.h>

G_BEGIN_DECLS

G_END_DECLS

#endif /* SEV_MARSHALL_H */
