#pragma once

/* Common layout of every reference-counted object of the C layer.
 *
 * Such an object is allocated with malloc() and begins with a
 * minicmn_DataModelHeader. minicmn_DataFree() drops one reference: it calls
 * the release function, which returns the remaining count (0: the memory is
 * freed by minicmn_DataFree, > 0: still referenced, < 0: broken object, the
 * process aborts). A release function frees everything the object owns but
 * not the object's own memory. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef intptr_t (*minicmn_ReleaseFunc)(void* object);

typedef struct _minicmn_DataModelHeader {
    minicmn_ReleaseFunc release;
    void* object;
    /* Only changed through minicmn_DataModelIncRef/DecRef. */
    int64_t ref_count;
} minicmn_DataModelHeader;

/* Copy and release callbacks of the containers (ordered map, list). */
typedef void* (*minicmn_DupFunc)(const void* value);
typedef void (*minicmn_RelFunc)(void* value);

/* Sets up a header with reference count 1. */
void minicmn_DataModelInit(minicmn_DataModelHeader* header, minicmn_ReleaseFunc release, void* object);

/* Atomic increment and decrement; both return the new count. */
static inline int64_t minicmn_DataModelIncRef(minicmn_DataModelHeader* header) {
    return __atomic_add_fetch(&header->ref_count, 1, __ATOMIC_RELAXED);
}

static inline int64_t minicmn_DataModelDecRef(minicmn_DataModelHeader* header) {
    return __atomic_sub_fetch(&header->ref_count, 1, __ATOMIC_ACQ_REL);
}

static inline int64_t minicmn_DataModelRefCount(const minicmn_DataModelHeader* header) {
    return __atomic_load_n(&header->ref_count, __ATOMIC_ACQUIRE);
}

/* Drops one reference of any data-model object; a null object is ignored. */
void minicmn_DataFree(void* object);

/* Identity copy and no-op release for containers that only borrow their items. */
void* minicmn_dup_nop(const void* value);
void minicmn_rel_nop(void* value);

#ifdef __cplusplus
}
#endif
