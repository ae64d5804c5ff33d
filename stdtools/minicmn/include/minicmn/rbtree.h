#pragma once

/* Ordered map of (key, value) pointer pairs, a red-black tree.
 *
 * The map stores copies made by the copy callbacks and owns them: it releases
 * them with the release callbacks when a key is replaced and when the map is
 * deleted. minicmn_dup_nop and minicmn_rel_nop suit a map that only borrows.
 * A map is used by one thread at a time. */

#include <stddef.h>

#include "minicmn/data_model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Negative, zero or positive, as strcmp. */
typedef int (*minicmn_CompareFunc)(const void* a, const void* b);

typedef struct _minicmn_rbtree minicmn_rbtree;

/* A new empty map; NULL when memory is exhausted. */
minicmn_rbtree* minicmn_rbnew(minicmn_CompareFunc compare, minicmn_DupFunc copy_key,
                              minicmn_DupFunc copy_value, minicmn_RelFunc release_key,
                              minicmn_RelFunc release_value);

/* Stores copies of key and value; a key already present has its old key and
 * value released and replaced. Returns 0, or -1 (map unchanged) when memory
 * is exhausted. */
int minicmn_rbinsert(minicmn_rbtree* tree, const void* key, const void* value);

/* The value stored for key, or NULL. */
void* minicmn_rbfind(const minicmn_rbtree* tree, const void* key);

/* Number of entries. */
size_t minicmn_rbsize(const minicmn_rbtree* tree);

/* Releases every key and value and the map; NULL is ignored. */
void minicmn_rbdelete(minicmn_rbtree* tree);

#ifdef __cplusplus
}
#endif
