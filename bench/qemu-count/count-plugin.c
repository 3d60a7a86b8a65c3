/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A qemu-user plugin that counts the guest instructions executed between two
 * marker instructions, for the instruction-count benchmark of the MIPS
 * target (bench/qemu-count/README.md).
 *
 * The markers are no-ops the compiler never emits, "ori $zero, $zero, 0x5eb0"
 * (begin) and "ori $zero, $zero, 0x5eb1" (end), placed by the guest program
 * with the macros of count-markers.h. Each end marker appends one line to the
 * file named by the environment variable SEV_COUNT_FILE (or prints it when
 * that is unset): the number of instructions executed after the last begin
 * marker and before the end marker. The program being counted can read the
 * file back itself, which is how the driver turns counts into its table.
 *
 * Counting is per translation block, which qemu runs from its first
 * instruction to its last: a block adds its instruction count as it starts
 * (inline, no call), and a block holding a marker calls back, knowing from
 * the translation at which index the marker sits. That makes the count exact
 * for user-space code; the kernel's work in system calls is not counted.
 *
 * Debian's qemu-user ships no qemu-plugin.h, so the few functions and types
 * used here are declared as qemu 7.2 defines them (plugin API version 1);
 * the emulator exports the functions itself. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
typedef struct qemu_info_t qemu_info_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;

enum qemu_plugin_cb_flags
{
  QEMU_PLUGIN_CB_NO_REGS,
  QEMU_PLUGIN_CB_R_REGS,
  QEMU_PLUGIN_CB_RW_REGS,
};

enum qemu_plugin_op
{
  QEMU_PLUGIN_INLINE_ADD_U64,
};

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t) (qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*qemu_plugin_vcpu_udata_cb_t) (unsigned int vcpu_index, void *userdata);
typedef void (*qemu_plugin_udata_cb_t) (qemu_plugin_id_t id, void *userdata);

void qemu_plugin_register_vcpu_tb_trans_cb (qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_cb (struct qemu_plugin_tb *tb,
                                           qemu_plugin_vcpu_udata_cb_t cb,
                                           enum qemu_plugin_cb_flags flags,
                                           void *userdata);
void qemu_plugin_register_vcpu_tb_exec_inline (struct qemu_plugin_tb *tb,
                                               enum qemu_plugin_op op,
                                               void *ptr,
                                               uint64_t imm);
size_t qemu_plugin_tb_n_insns (const struct qemu_plugin_tb *tb);
struct qemu_plugin_insn *qemu_plugin_tb_get_insn (const struct qemu_plugin_tb *tb, size_t idx);
const void *qemu_plugin_insn_data (const struct qemu_plugin_insn *insn);
size_t qemu_plugin_insn_size (const struct qemu_plugin_insn *insn);
void qemu_plugin_register_atexit_cb (qemu_plugin_id_t id,
                                     qemu_plugin_udata_cb_t cb,
                                     void *userdata);
void qemu_plugin_outs (const char *string);

#define EXPORT __attribute__ ((visibility ("default")))

EXPORT int qemu_plugin_version = 1;

/* little-endian encodings of the two markers */
#define MARKER_BEGIN 0x34005eb0u
#define MARKER_END 0x34005eb1u

/* A block's size and its markers' places fit in a pointer's worth of bits:
 * qemu's blocks hold at most 512 instructions. */
#define FIELD_BITS 12
#define FIELD_MASK ((1u << FIELD_BITS) - 1)

static uint64_t executed;
static uint64_t begin_at;
static int have_begin;
static FILE *out;

static void
report (uint64_t count)
{
  char line[32];
  snprintf (line, sizeof line, "%llu\n", (unsigned long long) count);
  if (out != NULL)
    {
      fputs (line, out);
      fflush (out);
    }
  else
    qemu_plugin_outs (line);
}

/* A block with a marker: index + 1 of each marker in the field, 0 for none. */
static void
marker_block (unsigned int vcpu_index, void *userdata)
{
  uintptr_t packed = (uintptr_t) userdata;
  uint64_t n = packed & FIELD_MASK;
  unsigned begin = (packed >> FIELD_BITS) & FIELD_MASK;
  unsigned end = (packed >> (2 * FIELD_BITS)) & FIELD_MASK;

  (void) vcpu_index;
  /* An end before a begin in the same block closes the earlier interval. */
  if (end != 0 && (begin == 0 || end < begin) && have_begin)
    report (executed + (end - 1) - begin_at);
  if (begin != 0)
    {
      begin_at = executed + begin; /* the begin marker itself not counted */
      have_begin = 1;
      if (end > begin)
        report (executed + (end - 1) - begin_at);
    }
  executed += n;
}

static uint32_t
insn_word (const struct qemu_plugin_insn *insn)
{
  if (qemu_plugin_insn_size (insn) != 4)
    return 0;
  const uint8_t *b = qemu_plugin_insn_data (insn);
  return (uint32_t) b[0] | (uint32_t) b[1] << 8 | (uint32_t) b[2] << 16 | (uint32_t) b[3] << 24;
}

static void
translate (qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
  size_t n = qemu_plugin_tb_n_insns (tb);
  uintptr_t begin = 0, end = 0;

  (void) id;
  for (size_t i = 0; i < n; i++)
    {
      uint32_t word = insn_word (qemu_plugin_tb_get_insn (tb, i));
      if (word == MARKER_BEGIN && begin == 0)
        begin = i + 1;
      else if (word == MARKER_END && end == 0)
        end = i + 1;
    }
  if (begin == 0 && end == 0)
    qemu_plugin_register_vcpu_tb_exec_inline (tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, n);
  else
    qemu_plugin_register_vcpu_tb_exec_cb (
      tb, marker_block, QEMU_PLUGIN_CB_NO_REGS,
      (void *) (n | begin << FIELD_BITS | end << (2 * FIELD_BITS)));
}

static void
at_exit (qemu_plugin_id_t id, void *userdata)
{
  (void) id;
  (void) userdata;
  if (out != NULL)
    fclose (out);
}

EXPORT int
qemu_plugin_install (qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv)
{
  (void) info;
  (void) argc;
  (void) argv;
  const char *path = getenv ("SEV_COUNT_FILE");
  if (path != NULL && path[0] != '\0')
    {
      out = fopen (path, "w");
      if (out == NULL)
        {
          perror (path);
          return -1;
        }
    }
  qemu_plugin_register_vcpu_tb_trans_cb (id, translate);
  qemu_plugin_register_atexit_cb (id, at_exit, NULL);
  return 0;
}
