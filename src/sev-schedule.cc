/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * The Schedule object and the functions that make it, read and change its
 * fields, and write it into the byte stream and read it back. In this
 * order:
 *
 *   id rule     the characters an id may hold (id_is_allowed)
 *   object      the GObject type's class and instance functions, and the
 *               checks and the constructor the file form shares
 *               (fields_are_allowed, schedule_take)
 *   interface   the exported functions, in the order of sev-schedule.h,
 *               the wire form last; the VEVENT check is in sev-vevent.cc,
 *               the file form in sev-schedule-file.cc
 */
#include <sev/sev-schedule.h>

#include <sev/sev-marshall.h>

#include "sev-private.h"
#include "sev-schedule-private.h"

#include <glib.h>
#include <glib-object.h>

namespace
{

bool
id_is_allowed (const char *id)
{
  if (*id == '\0')
    return false;
  for (const char *p = id; *p != '\0'; p++)
    {
      if (!g_ascii_isalnum (*p) && *p != '-' && *p != '_' && *p != '.')
        return false;
    }
  return true;
}

GObjectClass *schedule_parent_class = nullptr;

void
schedule_finalize (GObject *object)
{
  Schedule *schedule = reinterpret_cast<Schedule *> (object);

  g_free (schedule->id);
  g_free (schedule->nice_name);
  g_free (schedule->vevent);

  schedule_parent_class->finalize (object);
}

void
schedule_class_init (gpointer klass, gpointer)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);

  schedule_parent_class = static_cast<GObjectClass *> (g_type_class_peek_parent (klass));
  object_class->finalize = schedule_finalize;
}

void
schedule_init (GTypeInstance *instance, gpointer)
{
  Schedule *schedule = reinterpret_cast<Schedule *> (instance);

  schedule->id = nullptr;
  schedule->nice_name = nullptr;
  schedule->vevent = nullptr;
}

} // namespace

bool
sev::fields_are_allowed (const gchar *id, const gchar *vevent, GError **error)
{
  if (id != nullptr && !id_is_allowed (id))
    {
      g_set_error_literal (error, SEV_ERROR, SCHEDULE_INV_ID_STRING_ERR,
                           "specified id string contains unallowed characters");
      return false;
    }
  return schedule_validate_vevent (vevent, error);
}

Schedule *
sev::schedule_take (gchar *id, gchar *nice_name, gchar *vevent)
{
  Schedule *schedule = schedule_new ();
  schedule->id = id;
  schedule->nice_name = nice_name;
  schedule->vevent = vevent;
  return schedule;
}

GType
schedule_get_type (void)
{
  static gsize type_id = 0;

  if (g_once_init_enter (&type_id))
    {
      GType id = g_type_register_static_simple (
        G_TYPE_OBJECT, g_intern_static_string ("Schedule"), sizeof (ScheduleClass),
        schedule_class_init, sizeof (Schedule), schedule_init, static_cast<GTypeFlags> (0));
      g_once_init_leave (&type_id, id);
    }
  return type_id;
}

Schedule *
schedule_new (void)
{
  return static_cast<Schedule *> (g_object_new (SEV_TYPE_SCHEDULE, nullptr));
}

Schedule *
schedule_new_full (const gchar *id, const gchar *nice_name, const gchar *vevent, GError **error)
{
  if (!sev::fields_are_allowed (id, vevent, error))
    return nullptr;
  return sev::schedule_take (g_strdup (id), g_strdup (nice_name), g_strdup (vevent));
}

const gchar *
schedule_get_id (Schedule *schedule)
{
  g_return_val_if_fail (SEV_IS_SCHEDULE (schedule), nullptr);
  return schedule->id;
}

const gchar *
schedule_get_nice_name (Schedule *schedule)
{
  g_return_val_if_fail (SEV_IS_SCHEDULE (schedule), nullptr);
  return schedule->nice_name;
}

const gchar *
schedule_get_vevent (Schedule *schedule)
{
  g_return_val_if_fail (SEV_IS_SCHEDULE (schedule), nullptr);
  return schedule->vevent;
}

void
schedule_set_id (Schedule *schedule, const gchar *id)
{
  g_return_if_fail (SEV_IS_SCHEDULE (schedule));
  /* Copy first: the new id may be the old one. */
  gchar *copy = g_strdup (id);
  g_free (schedule->id);
  schedule->id = copy;
}

void
schedule_marshall (GArray *array, Schedule *schedule)
{
  g_return_if_fail (array != nullptr);
  g_return_if_fail (SEV_IS_SCHEDULE (schedule));
  /* the record's three strings, with one growth of the stream */
  const gchar *const fields[] = { schedule->id, schedule->nice_name, schedule->vevent };
  sev::marshall_strings (array, fields, G_N_ELEMENTS (fields));
}

GArray *
schedule_marshall_list (GList *schedules)
{
  for (GList *l = schedules; l != nullptr; l = l->next)
    g_return_val_if_fail (SEV_IS_SCHEDULE (l->data), nullptr);
  GArray *stream = marshall_create_array ();
  marshall_32bit (stream, g_list_length (schedules));
  for (GList *l = schedules; l != nullptr; l = l->next)
    schedule_marshall (stream, static_cast<Schedule *> (l->data));
  return stream;
}

Schedule *
schedule_unmarshall (GArray *array, guint *offset)
{
  g_return_val_if_fail (array != nullptr, nullptr);
  g_return_val_if_fail (offset != nullptr, nullptr);
  Schedule *schedule = schedule_new ();

  /* The peer's strings are taken as they are: no id or VEVENT check. */
  schedule->id = unmarshall_string (array, offset);
  schedule->nice_name = unmarshall_string (array, offset);
  schedule->vevent = unmarshall_string (array, offset);
  return schedule;
}
