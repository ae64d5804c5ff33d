#pragma once

/* Simple case mapping of Unicode code points.
 *
 * Two pairs of parallel arrays sorted by their key column: the lower-case
 * table maps a code point to its simple case folding (Unicode 15, status C
 * and S); the upper-case table maps a folded code point back to the letter
 * that upper-cases it (see tools/gen_unicode_case_tables.py). */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const uint32_t MINICMN_UNICODE_U2L_TABLE[]; /* keys */
extern const uint32_t MINICMN_UNICODE_LC_TABLE[];  /* lower-case partners */
extern const size_t MINICMN_UNICODE_LOWER_TABLE_SIZE;

extern const uint32_t MINICMN_UNICODE_L2U_TABLE[]; /* keys */
extern const uint32_t MINICMN_UNICODE_UC_TABLE[];  /* upper-case partners */
extern const size_t MINICMN_UNICODE_UPPER_TABLE_SIZE;

/* The partner of a code point, or the code point itself when it has none. */
uint32_t minicmn_UnicodeToLower(uint32_t code_point);
uint32_t minicmn_UnicodeToUpper(uint32_t code_point);

#ifdef __cplusplus
}
#endif
