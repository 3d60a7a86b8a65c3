/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Proves that the counting plugin counts exactly: loops of a known number
 * of instructions, between markers in the same block and in blocks of their
 * own, over few and many iterations. TAP on stdout. */
#include "count-markers.h"

static int failures;
static int tests;

static void
check (const char *name, uint64_t got, uint64_t want)
{
  tests++;
  if (got == want)
    printf ("ok %d %s: %llu\n", tests, name, (unsigned long long) got);
  else
    {
      printf ("not ok %d %s: counted %llu, executed %llu\n", tests, name, (unsigned long long) got,
              (unsigned long long) want);
      failures++;
    }
}

/* 1 + 4 k instructions: a move, then k rounds of four (the branch's delay
 * slot is executed). The begin marker shares its block with the move; the
 * end marker starts the block after the loop. */
static void __attribute__ ((noinline)) known_loop (uint32_t k)
{
  __asm__ __volatile__(".set push\n\t"
                       ".set noreorder\n\t"
                       "ori $0, $0, 0x5eb0\n\t"
                       "move $8, %0\n"
                       "1:\n\t"
                       "addiu $8, $8, -1\n\t"
                       "xor $9, $9, $8\n\t"
                       "bnez $8, 1b\n\t"
                       "nop\n\t"
                       "ori $0, $0, 0x5eb1\n\t"
                       ".set pop"
                       :
                       : "r"(k)
                       : "$8", "$9", "memory");
}

/* Straight code of exactly 3 instructions between markers in one block. */
static void __attribute__ ((noinline)) straight (void)
{
  __asm__ __volatile__(".set push\n\t"
                       ".set noreorder\n\t"
                       "ori $0, $0, 0x5eb0\n\t"
                       "addiu $8, $0, 1\n\t"
                       "addiu $8, $8, 1\n\t"
                       "addiu $8, $8, 1\n\t"
                       "ori $0, $0, 0x5eb1\n\t"
                       ".set pop"
                       :
                       :
                       : "$8", "memory");
}

int
main (void)
{
  static const uint32_t rounds[] = { 1, 2, 1000, 1000000 };
  char name[64];

  if (!sev_count_open ())
    return 2;
  SEV_COUNT_BEGIN ();
  SEV_COUNT_END ();
  check ("adjacent markers", sev_count_last (), 0);
  straight ();
  check ("three instructions in one block", sev_count_last (), 3);
  for (size_t i = 0; i < sizeof rounds / sizeof rounds[0]; i++)
    {
      known_loop (rounds[i]);
      snprintf (name, sizeof name, "loop of %u rounds", (unsigned) rounds[i]);
      check (name, sev_count_last (), 1 + 4 * (uint64_t) rounds[i]);
    }
  /* the same loop again, from the translations already made */
  known_loop (1000);
  check ("loop of 1000 rounds, translated before", sev_count_last (), 1 + 4 * 1000);
  printf ("1..%d\n", tests);
  return failures != 0;
}
