/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The error domain and its registered enumeration. */
#include <sev/sev.h>

#include "sev-messages.h"
#include "test-table.h"

/* Checks that the error domain's quark and its enumeration type are registered once and under the
   expected names. The codes table holds the expected values, names and nicks: test_enum compares
   the size of the registered enumeration with it, and test_enum_code looks up a single row in both
   directions. The race test makes its calls from several threads and so has to be the first test
   added in main. */
static void
test_quark (void)
{
  g_assert_cmpuint (sev_error_quark (), !=, 0);
  g_assert_cmpuint (sev_error_quark (), ==, sev_error_quark ());
  g_assert_cmpstr (g_quark_to_string (sev_error_quark ()), ==, NAME_ERROR_QUARK);
  /* Interning the same string again returns the existing quark, so equality ties the macro to this
     exact name. */
  g_assert_cmpuint (SEV_ERROR, ==, g_quark_from_string (NAME_ERROR_QUARK));
}

typedef struct
{
  gint value;
  const char *name;
  const char *nick;
} Code;

/* Row order matters, as a row's index must equal its code. A code added at the end also raises the
   maximum of 5 and the first unknown value, 6, in test_enum. */
static const Code codes[] = {
  { SCHEDULE_IPC_ERR, "SCHEDULE_IPC_ERR", "IPCError" },
  { SCHEDULE_FILE_ERR, "SCHEDULE_FILE_ERR", "FileError" },
  { SCHEDULE_UNKNOWN_ID_ERR, "SCHEDULE_UNKNOWN_ID_ERR", "UnknownIdError" },
  { SCHEDULE_PARSE_ERR, "SCHEDULE_PARSE_ERR", "InvalidScheduleFault" },
  { SCHEDULE_INV_ID_STRING_ERR, "SCHEDULE_INV_ID_STRING_ERR", "InvalidIdStringError" },
  { SCHEDULE_ALREADY_EXISTS_ERR, "SCHEDULE_ALREADY_EXISTS_ERR", "AlreadyExistsError" },
};

static void
test_enum (void)
{
  GType type = sev_error_get_type ();

  g_assert_cmpuint (type, !=, 0);
  g_assert_cmpuint (type, ==, sev_error_get_type ());
  g_assert_true (G_TYPE_IS_ENUM (type));
  g_assert_cmpstr (g_type_name (type), ==, NAME_ERROR_TYPE);

  GEnumClass *klass = g_type_class_ref (type);
  g_assert_cmpint (klass->minimum, ==, 0);
  g_assert_cmpint (klass->maximum, ==, 5);
  g_assert_cmpuint (klass->n_values, ==, G_N_ELEMENTS (codes));
  g_assert_null (g_enum_get_value (klass, 6));
  g_type_class_unref (klass);
}

/* Each code is registered under its name and nick; the codes count from 0
 * in the order of the table. */
static void
test_enum_code (gconstpointer data)
{
  const Code *code = data;
  GEnumClass *klass = g_type_class_ref (sev_error_get_type ());

  /* The subtraction gives the row's index, which works only while data points into codes itself;
     the fourth row must hold 3. */
  g_assert_cmpint (code->value, ==, (gint) (code - codes));
  GEnumValue *by_nick = g_enum_get_value_by_nick (klass, code->nick);
  GEnumValue *by_name = g_enum_get_value_by_name (klass, code->name);
  g_assert_nonnull (by_nick);
  g_assert_nonnull (by_name);
  g_assert_cmpint (by_nick->value, ==, code->value);
  g_assert_cmpint (by_name->value, ==, code->value);
  g_assert_cmpstr (g_enum_get_value (klass, code->value)->value_nick, ==, code->nick);
  g_type_class_unref (klass);
}

/* Each thread writes only to its own pair of types, so no lock is needed. */
static gpointer
register_types (gpointer data)
{
  GType *types = data;
  types[0] = sev_error_get_type ();
  types[1] = schedule_get_type ();
  return NULL;
}

/* The first calls may race; every thread must see the same types. */
static void
test_register_race (void)
{
  enum
  {
    n_threads = 16
  };
  GThread *threads[n_threads];
  GType types[n_threads][2];

  for (int i = 0; i < n_threads; i++)
    threads[i] = g_thread_new ("register", register_types, types[i]);
  /* Join every thread before reading: types lives on this stack frame, and a slot is certain to be
     filled only once its thread has ended. */
  for (int i = 0; i < n_threads; i++)
    g_thread_join (threads[i]);
  for (int i = 0; i < n_threads; i++)
    {
      g_assert_cmpuint (types[i][0], ==, sev_error_get_type ());
      g_assert_cmpuint (types[i][1], ==, schedule_get_type ());
    }
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, NULL);
  /* Registration races only before anything else has registered the types. */
  g_test_add_func ("/error/register-race", test_register_race);
  g_test_add_func ("/error/quark", test_quark);
  g_test_add_func ("/error/enum", test_enum);
  TEST_TABLE_ADD ("/error/enum/code", codes, test_enum_code);
  return g_test_run ();
}
